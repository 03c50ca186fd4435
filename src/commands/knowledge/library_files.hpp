// What the e-book libraries share: the user's home folder, the facts of a file by which a library or
// a book is fingerprinted, and the data URL of a cover image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "json/result.hpp"
#include "utils/parallel_for.hpp"

namespace vl::commands::knowledge {

// HOME when it is set and valid UTF-8, else USERPROFILE on the same terms; else the failure
// "Could not determine home directory".
Result<std::filesystem::path> home_folder();

struct FileFacts {
  std::int64_t modified_seconds = 0;  // whole seconds since the Unix epoch; 0 before it
  std::uint64_t size = 0;
};

// stat() with links followed; the failure is the operating system's text.
Result<FileFacts> read_file_facts(const std::filesystem::path& path);

// Whether `path` names something that, with every link resolved, lies inside the folder `root`
// (its links resolved as well). Files of a library are opened only when this holds, so that a link
// in the library cannot lead the program to a file elsewhere.
bool lies_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// The path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// SHA-256 of "{path}:{mtime}:{size}" as 64 lower-case hex digits.
std::string file_fingerprint(std::string_view path, const FileFacts& facts);

// Covers from outside are capped before they are read: a bigger one is no cover.
inline constexpr std::uint64_t max_cover_bytes = std::uint64_t{10} << 20;

// At most this many threads read books at once, however many the machine has.
inline constexpr std::size_t max_book_threads = 16;

// Runs fn(i) for every book i below `count` on up to one thread per hardware thread (at most
// `max_book_threads`), one for every `per_thread` books: opening a book's archive or decoding its
// cover is slow enough to be a task of its own, and a first listing decodes thousands.
template <class Fn>
void for_each_book(std::size_t count, std::size_t per_thread, Fn fn) {
  const std::size_t threads = std::min<std::size_t>(
      {max_book_threads, std::max(1u, std::thread::hardware_concurrency()), (count + per_thread - 1) / per_thread});
  utils::parallel_for(count, threads, std::move(fn), 1);
}

// "data:{mime};base64,{standard base64 of the bytes}".
std::string image_data_url(std::string_view mime, std::string_view bytes);

}  // namespace vl::commands::knowledge
