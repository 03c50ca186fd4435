// Listing a calibre library of 2,000 books with ordinary covers (JPEG, about 90 KB each), as the
// command answers it (records written as JSON): the first listing of a project (every cover
// thumbnailed, the cache written), a listing after calibre changed its catalogue (the cache is
// rebuilt, the thumbnails of unchanged covers are reused) and listings from the project's cache,
// with the sqlite3 shell running the same book query on the catalogue beside them. Run by hand:
//   ninja -C build knowledge_bench && build/bench/knowledge_bench [books]
//   build/bench/knowledge_bench --write-library HOME [books]   (only writes HOME/Calibre Library)
// The catalogue, with calibre's tables, and the covers are written to a temporary folder that is
// removed afterwards.
// Measured on the shared 8-core build machine (best of three; others building beside it), 2,000
// books: see bench/README.knowledge.md for the figures.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/knowledge/calibre_library.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "store/metadata_db.hpp"
#include "support/cover_images.hpp"
#include "utils/app_dirs.hpp"
#include "utils/database.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace k = vl::commands::knowledge;

constexpr int runs = 3;

template <class F>
double best_seconds(F&& f) {
  double best = 1e300;
  for (int n = 0; n < runs; ++n) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void check(const vl::Result<void>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().text.c_str());
    std::exit(1);
  }
}

void write_catalogue(const fs::path& library, int books) {
  fs::create_directories(library);
  auto c = vl::db::Connection::open(library / "metadata.db", vl::db::OpenMode::read_write_create);
  if (!c) std::exit(1);
  for (const char* sql :
       {"CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT NOT NULL, pubdate TIMESTAMP, path TEXT NOT NULL)",
        "CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL)",
        "CREATE TABLE books_authors_link (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, author INTEGER NOT NULL)",
        "CREATE TABLE data (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, format TEXT NOT NULL)",
        "CREATE INDEX books_authors_link_aidx ON books_authors_link (book)", "CREATE INDEX data_idx ON data (book)",
        "BEGIN"}) {
    check(c->execute(sql), sql);
  }
  std::vector<std::string> covers;
  for (std::uint32_t seed = 1; seed <= 16; ++seed) covers.push_back(vl::test::cover_image("jpeg", 750, 1125, false, 86, seed));
  std::printf("cover size %zu bytes\n", covers[0].size());
  for (int a = 1; a <= 2000; ++a) check(c->execute("INSERT INTO authors VALUES (?, ?)", {a, fmt::format("Author {}", a)}), "author");
  for (int b = 1; b <= books; ++b) {
    const std::string path = fmt::format("Author {}/Book {} ({})", b % 2000 + 1, b, b);
    check(c->execute("INSERT INTO books VALUES (?, ?, '2020-01-01 00:00:00+00:00', ?)",
                     {b, fmt::format("Book {} of the shelf", (b * 7919) % books), path}),
          "book");
    check(c->execute("INSERT INTO books_authors_link (book, author) VALUES (?, ?)", {b, b % 2000 + 1}), "link");
    if (b % 3 == 0) check(c->execute("INSERT INTO books_authors_link (book, author) VALUES (?, ?)", {b, (b + 7) % 2000 + 1}), "link");
    check(c->execute("INSERT INTO data (book, format) VALUES (?, 'EPUB')", {b}), "format");
    if (b % 2 == 0) check(c->execute("INSERT INTO data (book, format) VALUES (?, 'PDF')", {b}), "format");
    fs::create_directories(library / path);
    std::ofstream(library / path / "cover.jpg", std::ios::binary) << covers[static_cast<std::size_t>(b) % covers.size()];
  }
  check(c->execute("COMMIT"), "commit");
}

}  // namespace

int main(int argc, char** argv) {
  // `--write-library FOLDER [books]` only writes the library into FOLDER/"Calibre Library" and
  // keeps it, for the browser's measurement of the E-Books pane (frontend/e2e/ebooks-bench.mjs).
  if (argc > 2 && std::string_view(argv[1]) == "--write-library") {
    write_catalogue(fs::path(argv[2]) / "Calibre Library", argc > 3 ? std::atoi(argv[3]) : 2'000);
    return 0;
  }
  const int books = argc > 1 ? std::atoi(argv[1]) : 2'000;
  const fs::path root = fs::temp_directory_path() / fmt::format("vl-knowledge-bench-{}", ::getpid());
  ::setenv("APPDATA", (root / "appdata").c_str(), 1);
  const fs::path library = root / "Calibre Library";
  write_catalogue(library, books);
  const fs::path catalogue = library / "metadata.db";

  const std::string project = "bench-project";
  {
    auto c = vl::store::open_metadata_db(project);
    if (!c) return 1;
    check(c->execute("INSERT INTO projects (project_id, project_name, internal_folder_name, created_at, updated_at) VALUES (?, 'Bench', 'bench', "
                     "'2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')",
                     {project}),
          "project");
  }
  std::size_t listed = 0;
  std::size_t answer_bytes = 0;
  // As the command answers: the records written as JSON text.
  auto answer = [&] {
    auto list = k::list_calibre_catalogue(project, catalogue);
    if (!list) {
      std::fprintf(stderr, "%s\n", list.error().text.c_str());
      std::exit(1);
    }
    const std::size_t n = list->size();
    answer_bytes = vl::json::write_compact(vl::json::to_value(std::move(*list))).size();
    return n;
  };
  const fs::path thumbnails = *vl::utils::project_data_dir(project) / "knowledge_covers";
  const double cold = best_seconds([&] {
    auto c = vl::store::open_metadata_db(project);
    check(c->execute("DELETE FROM calibre_library_state"), "forget the cache");
    std::error_code ec;
    fs::remove_all(thumbnails, ec);
    listed = answer();
  });
  int changes = 0;
  const double changed = best_seconds([&] {
    fs::last_write_time(catalogue, fs::file_time_type::clock::now() + std::chrono::seconds(++changes * 10));
    if (answer() != listed) std::exit(1);
  });
  const double cached = best_seconds([&] {
    if (answer() != listed) std::exit(1);
  });
  const std::string query =
      "sqlite3 -readonly '" + catalogue.string() +
      "' \"SELECT books.id, books.title, books.pubdate, books.path, COALESCE(GROUP_CONCAT(authors.name, ', '), '') "
      "FROM books LEFT JOIN books_authors_link ON books_authors_link.book = books.id LEFT JOIN authors ON authors.id = "
      "books_authors_link.author GROUP BY books.id ORDER BY books.title COLLATE NOCASE\" > /dev/null";
  const double shell = best_seconds([&] {
    if (std::system(query.c_str()) != 0) std::exit(1);
  });
  std::printf(
      "%zu books: first listing %.3f s, after a catalogue change %.3f s, from the cache %.3f s; answer %.2f MB; "
      "sqlite3 shell, book query alone %.3f s\n",
      listed, cold, changed, cached, static_cast<double>(answer_bytes) / 1e6, shell);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
