#include "commands/pack_build/output/kept_outputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "utils/file_io.hpp"

namespace vl::commands::build {

namespace {

constexpr std::string_view time_keys[] = {"generated_at: ", "generated_on: ", "**Generated on:** "};

bool time_character(char c) {
  return (c >= '0' && c <= '9') || c == 'T' || c == 'Z' || c == ':' || c == '.' || c == '+' || c == '-' || c == ' ' ||
         c == '"';
}

// The file's whole text into `buffer`; false when it is no regular file of `size` bytes.
bool read_exactly(const std::filesystem::path& path, std::size_t size, std::string& buffer) {
  const utils::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size) {
    return false;
  }
  buffer.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd.get(), buffer.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // Grown since it was looked at: not the file that was measured.
  char extra = 0;
  return ::read(fd.get(), &extra, 1) == 0;
}

// `old_text` and `new_text` line by line, the same but for time lines.
bool same_lines_but_for_times(std::string_view old_text, std::string_view new_text) {
  while (!old_text.empty() || !new_text.empty()) {
    const std::size_t a = old_text.find('\n');
    const std::size_t b = new_text.find('\n');
    if ((a == std::string_view::npos) != (b == std::string_view::npos)) return false;
    if (!same_but_for_time(old_text.substr(0, a), new_text.substr(0, b))) return false;
    if (a == std::string_view::npos) return true;
    old_text.remove_prefix(a + 1);
    new_text.remove_prefix(b + 1);
  }
  return true;
}

}  // namespace

bool same_but_for_time(std::string_view a, std::string_view b) {
  if (a == b) return true;
  for (const std::string_view key : time_keys) {
    // The key after an indent alone, as the time lines of front matter and headers are written.
    const std::size_t at = a.find_first_not_of(' ');
    if (at == std::string_view::npos || a.substr(at, key.size()) != key ||
        b.substr(0, at + key.size()) != a.substr(0, at + key.size())) {
      continue;
    }
    const std::string_view ta = a.substr(at + key.size());
    const std::string_view tb = b.substr(at + key.size());
    return !ta.empty() && !tb.empty() && std::all_of(ta.begin(), ta.end(), time_character) &&
           std::all_of(tb.begin(), tb.end(), time_character);
  }
  return false;
}

bool holds_but_for_times(const std::filesystem::path& path, std::span<const std::string_view> pieces, std::size_t timed,
                         std::string& buffer) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  if (!read_exactly(path, size, buffer)) return false;
  std::string_view old_text = buffer;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const std::string_view old_piece = old_text.substr(0, piece.size());
    // A time of another width moves what follows it: that file is written anew.
    if (i < timed ? !same_lines_but_for_times(old_piece, piece) : old_piece != piece) return false;
    old_text.remove_prefix(piece.size());
  }
  return true;
}

}  // namespace vl::commands::build
