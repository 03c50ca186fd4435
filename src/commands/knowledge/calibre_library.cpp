// calibre detection, listing and cache. The catalogue is opened read-only with bound parameters;
// the cache is rebuilt in one transaction, so a failed rebuild leaves the previous cache in place
// rather than a part of the books behind the new fingerprint.
#include "commands/knowledge/calibre_library.hpp"

#include <utility>

#include "commands/knowledge/ade_library.hpp"
#include "commands/knowledge/cover_thumbnail.hpp"
#include "commands/knowledge/library_files.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "utils/app_dirs.hpp"
#include "utils/database.hpp"
#include "utils/file_io.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"

namespace vl::commands::knowledge {
namespace {

namespace fs = std::filesystem;

// calibre holds its write lock for several seconds while it saves a large change; a listing waits
// that out, up to this long, before it fails as "database is locked".
constexpr int catalogue_busy_timeout_ms = 20'000;

// Both users of the live catalogue rows, the listing and the lookups, open it here, so the wait
// for calibre's lock applies to each of their queries.
Result<db::Connection> open_catalogue(const fs::path& catalogue) {
  VL_TRY(db::Connection connection, db::Connection::open(catalogue, db::OpenMode::read_only));
  VL_TRY_VOID(connection.set_busy_timeout(catalogue_busy_timeout_ms));
  return connection;
}

// 1 when `books` has the column, 0 when not; a failed query is the caller's failure.
Result<bool> books_has_column(db::Connection& catalogue, std::string_view column) {
  // Asking the schema as a table lets the column name be bound as a value. Selecting the column
  // directly would fail to prepare where it does not exist, and that could not be told from a real
  // error.
  VL_TRY(db::Statement probe, catalogue.prepare("SELECT 1 FROM pragma_table_info('books') WHERE name = ?"));
  VL_TRY_VOID(probe.bind({column}));
  return probe.step();
}

// Prefers "pages", then "page_count", and falls back to the literal NULL. The query thus has six
// columns whatever the schema, and read_catalogue_row can read by fixed positions. The result is
// put into the SQL text by formatting, so it must stay one of these fixed literals.
Result<std::string_view> page_count_expression(db::Connection& catalogue) {
  auto pages = books_has_column(catalogue, "pages");
  auto page_count = books_has_column(catalogue, "page_count");
  if (!pages) return fail("Failed to inspect Calibre schema: {}", pages.error().text);
  if (!page_count) return fail("Failed to inspect Calibre schema: {}", page_count.error().text);
  if (*pages) return std::string_view("books.pages");
  if (*page_count) return std::string_view("books.page_count");
  return std::string_view("NULL");
}

// All or nothing: a null column, broken JSON, a value that is not an array or a single element
// that is not a string gives no list at all. "[]" is different and gives an empty list. Reads back
// what formats_to_json wrote.
std::optional<std::vector<std::string>> parse_formats(const std::optional<std::string>& formats_json) {
  if (!formats_json) return std::nullopt;
  auto parsed = json::parse(*formats_json);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> formats;
  for (const json::Value& v : parsed->as_array()) {
    if (!v.is_string()) return std::nullopt;
    formats.push_back(v.as_string());
  }
  return formats;
}

// The formats epub and pdf become ["epub","pdf"]; a book without formats becomes "[]", not null.
std::string formats_to_json(const std::vector<std::string>& formats) {
  std::vector<json::Value> items;
  for (const auto& f : formats) items.emplace_back(f);
  return json::write_compact(json::Value(std::move(items)));
}

// Filters by fingerprint as well as project, because rebuild_cache keeps selected rows of earlier
// library states in the same table. Those must not show up in the current listing. The order is by
// title without regard to ASCII case, as in the catalogue query, so a cached listing is sorted
// like a fresh one.
Result<std::vector<model::CalibreBook>> cached_books(db::Connection& project_db, std::string_view project_id,
                                                     std::string_view fingerprint) {
  std::vector<model::CalibreBook> books;
  auto prepared = project_db.prepare(
      "SELECT library_fingerprint, book_id, title, authors, pubdate, page_count, cover_data_url, formats_json "
      "FROM calibre_books WHERE project_id = ? AND library_fingerprint = ? ORDER BY title COLLATE NOCASE ASC");
  if (!prepared) return fail("Failed to prepare calibre_books query: {}", prepared.error().text);
  if (auto bound = prepared->bind({project_id, fingerprint}); !bound) {
    return fail("Failed to query calibre_books: {}", bound.error().text);
  }
  for (;;) {
    auto stepped = prepared->step();
    if (!stepped) return fail("Failed to query calibre_books: {}", stepped.error().text);
    if (!*stepped) break;
    const db::Statement& row = *prepared;
    model::CalibreBook book;
    // The lambda gives VL_TRY a scope to return from, so a failure in any of the eight columns
    // ends up in the single check below and gets the same prefix.
    auto read = [&]() -> Result<void> {
      VL_TRY(book.library_fingerprint, row.text(0));
      VL_TRY(book.book_id, row.int64(1));
      VL_TRY(book.title, row.text(2));
      VL_TRY(book.authors, row.text(3));
      VL_TRY(book.pubdate, row.optional_text(4));
      VL_TRY(book.page_count, row.optional_int64(5));
      VL_TRY(book.cover_data_url, row.optional_text(6));
      VL_TRY(auto formats_json, row.optional_text(7));
      // Formats that cannot be parsed cost the book its format list, not the whole listing.
      book.formats = parse_formats(formats_json);
      return {};
    }();
    if (!read) return fail("Failed to read calibre_books row: {}", read.error().text);
    books.push_back(std::move(book));
  }
  return books;
}

// The formats of one book, lower-cased; unreadable values are skipped and a failed step ends the list.
Result<std::vector<std::string>> book_formats(db::Statement& query, std::int64_t book_id) {
  // One prepared statement serves all books, so the position and state left by the previous book
  // must be cleared before the next id is bound.
  query.reset();
  if (auto bound = query.bind({book_id}); !bound) return fail("Failed to query formats: {}", bound.error().text);
  std::vector<std::string> formats;
  for (;;) {
    auto stepped = query.step();
    if (!stepped || !*stepped) break;
    auto value = query.text(0);
    if (value) formats.push_back(text::unicode_lower(*value));
  }
  return formats;
}

// One row of the query in list_calibre_catalogue, with the fields in the order of its columns. The
// path is the book's folder relative to the library, as calibre stores it, and is checked before
// it is joined to anything.
struct CatalogueRow {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> pubdate;
  std::optional<std::int64_t> page_count;
  std::string path;
  std::string authors;
};

// Reads by position 0 to 5: id, title, pubdate, page count, path, authors. Changing the SELECT
// means changing these numbers too. The first column that cannot be read fails the row, and with
// it the rebuild.
Result<CatalogueRow> read_catalogue_row(const db::Statement& row) {
  CatalogueRow out;
  // Names the column in the error, so a failed rebuild tells which value was unreadable.
  auto with = [](std::string_view what, Error e) { return fail("Failed to read calibre {}: {}", what, e.text); };
  auto id = row.int64(0);
  if (!id) return with("book_id", std::move(id).error());
  out.id = *id;
  auto title = row.text(1);
  if (!title) return with("title", std::move(title).error());
  out.title = std::move(*title);
  auto pubdate = row.optional_text(2);
  if (!pubdate) return with("pubdate", std::move(pubdate).error());
  // calibre writes its "unknown" date as the year 101 (0101-01-01T00:00:00+00:00): no date at all.
  if (*pubdate && (pubdate->value().starts_with("0101-") || text::trim(pubdate->value()).empty())) pubdate->reset();
  out.pubdate = std::move(*pubdate);
  auto pages = row.optional_int64(3);
  if (!pages) return with("page_count", std::move(pages).error());
  out.page_count = *pages;
  auto path = row.text(4);
  if (!path) return with("path", std::move(path).error());
  out.path = std::move(*path);
  auto authors = row.text(5);
  if (!authors) return with("authors", std::move(authors).error());
  out.authors = std::move(*authors);
  return out;
}

// The cover thumbnails of the books, made on a few threads: decoding covers is the slow part of
// a rebuild, and a cover already thumbnailed (same file, time and size) is only read back.
std::vector<std::optional<std::string>> book_covers(const fs::path& library_folder,
                                                    const std::vector<CatalogueRow>& rows,
                                                    const fs::path& covers_folder) {
  // Sized before the threads start: each call fills the slot of its own row, and a book without a
  // usable cover leaves it empty.
  std::vector<std::optional<std::string>> covers(rows.size());
  for_each_book(rows.size(), 16, [&](std::size_t i) {
    covers[i] = calibre_cover_data_url(library_folder, rows[i].path, covers_folder);
  });
  return covers;
}

// The calibre items of the project's selection as a JSON array text; "[]" when the project's
// settings cannot be read (then no earlier row is kept).
std::string selected_calibre_keys(std::string_view project_id) {
  json::Array keys;
  if (auto project = store::load_project_metadata(project_id)) {
    for (const std::string& item : project->selected_paths) {
      if (item.starts_with("calibre://")) keys.emplace_back(item);
    }
  }
  return json::write_compact(json::Value(std::move(keys)));
}

// Steps 9 to 13 of a rebuild inside the caller's transaction.
Result<std::vector<model::CalibreBook>> rebuild_cache(db::Connection& project_db, db::Connection& catalogue,
                                                      std::string_view project_id, const fs::path& library_folder,
                                                      std::string_view fingerprint, db::Statement& book_query,
                                                      const fs::path& covers_folder) {
  // The rows of earlier states that the selection still names stay, without their covers: they
  // are what a build knows of the book it was given, to tell it from another under the same id.
  if (auto cleared = project_db.execute(
          "DELETE FROM calibre_books WHERE project_id = ? AND (library_fingerprint = ? OR "
          "('calibre://' || library_fingerprint || '/' || book_id) NOT IN (SELECT value FROM json_each(?)))",
          {project_id, fingerprint, selected_calibre_keys(project_id)});
      !cleared) {
    // Two kinds of rows are gone by now: those of the current fingerprint, which are written anew
    // below, and earlier ones that the selection does not name. With keys of "[]" the second part
    // matches all earlier rows.
    return fail("Failed to clear cached calibre_books: {}", cleared.error().text);
  }
  // Needs no fingerprint because at this point only kept rows of earlier states are left. It must
  // run before the inserts, or it would wipe the covers of the new rows as well.
  if (auto thinned = project_db.execute("UPDATE calibre_books SET cover_data_url = NULL WHERE project_id = ?",
                                        {project_id});
      !thinned) {
    return fail("Failed to clear cached calibre_books: {}", thinned.error().text);
  }
  const std::string now = utils::rfc3339_utc_now();
  // Written in the same transaction as the books. The stored fingerprint is what makes the next
  // listing trust the cache, so it may not be committed without the rows that belong to it.
  if (auto state = project_db.execute(
          "INSERT INTO calibre_library_state (project_id, library_path, library_fingerprint, last_scanned_at) "
          "VALUES (?, ?, ?, ?) ON CONFLICT(project_id) DO UPDATE SET library_path = excluded.library_path, "
          "library_fingerprint = excluded.library_fingerprint, last_scanned_at = excluded.last_scanned_at",
          {project_id, path_text(library_folder), fingerprint, now});
      !state) {
    return fail("Failed to upsert calibre_library_state: {}", state.error().text);
  }
  // A plain INSERT is enough, since the rows of this fingerprint were deleted above. Two rows for
  // one book would be an error and not a silent replacement.
  auto insert = project_db.prepare(
      "INSERT INTO calibre_books (project_id, library_fingerprint, book_id, title, authors, pubdate, page_count, "
      "cover_data_url, formats_json, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insert) return fail("Failed to prepare calibre_books insert: {}", insert.error().text);
  auto formats_query = catalogue.prepare("SELECT format FROM data WHERE book = ? ORDER BY format");
  if (!formats_query) return fail("Failed to prepare formats query: {}", formats_query.error().text);

  // The two lists run in parallel: rows[i] and formats[i] are the same book, and covers[i] joins
  // them later. Both are appended together, after both reads have worked.
  std::vector<CatalogueRow> rows;
  std::vector<std::vector<std::string>> formats;
  for (;;) {
    // Steps the statement that the caller prepared. A read error in the middle fails the rebuild;
    // ending the loop instead would store a shortened library as complete.
    auto stepped = book_query.step();
    if (!stepped) return fail("Failed to read row: {}", stepped.error().text);
    if (!*stepped) break;
    VL_TRY(CatalogueRow row, read_catalogue_row(book_query));
    VL_TRY(std::vector<std::string> book_formats_list, book_formats(*formats_query, row.id));
    rows.push_back(std::move(row));
    formats.push_back(std::move(book_formats_list));
  }
  // Started once the list is complete, so the threads read a vector that no longer changes. The
  // catalogue statements have been used on this thread alone.
  std::vector<std::optional<std::string>> covers = book_covers(library_folder, rows, covers_folder);

  std::vector<model::CalibreBook> books;
  books.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    CatalogueRow& row = rows[i];
    // Built while formats[i] still holds its strings; they are moved into the result at the end of
    // this pass.
    const std::string formats_json = formats_to_json(formats[i]);
    insert->reset();
    auto inserted = insert->bind({project_id, fingerprint, row.id, row.title, row.authors, row.pubdate,
                                  row.page_count, covers[i], formats_json, now});
    if (inserted) inserted = insert->run();
    if (!inserted) return fail("Failed to insert calibre_books row: {}", inserted.error().text);
    // The moves come after the insert has run, because the bound values are taken from the same
    // strings. The members are filled by position, so their order must follow model::CalibreBook.
    books.push_back(model::CalibreBook{std::string(fingerprint), row.id, std::move(row.title),
                                       std::move(row.authors), std::move(row.pubdate), row.page_count,
                                       std::move(covers[i]), std::move(formats[i])});
  }
  return books;
}

}  // namespace

model::LibraryDetection detection_not_found() { return model::LibraryDetection{}; }

// Three outcomes. Without a file the library is simply not found. A file that cannot be opened is
// reported as unavailable, with its path and the reason for the user. Otherwise the library is
// available, with a fingerprint that changes when the file's facts do, which is what triggers a
// rebuild.
Result<model::LibraryDetection> detect_calibre_catalogue(const fs::path& catalogue) {
  if (!read_file_facts(catalogue)) return detection_not_found();
  const std::string path = path_text(catalogue);
  // The connection is only a test and is closed again at the end of this statement.
  if (auto opened = db::Connection::open(catalogue, db::OpenMode::read_only); !opened) {
    return model::LibraryDetection{false, path, std::nullopt,
                                   fmt::format("Cannot open Calibre database: {}", opened.error().text)};
  }
  // The facts are read again after the open test, so the fingerprint describes the file as it is
  // now. If it vanished in between, that is a failure and not "not found".
  auto facts = read_file_facts(catalogue);
  if (!facts) return fail("Failed to stat {}: {}", path, facts.error().text);
  return model::LibraryDetection{true, path, file_fingerprint(path, *facts), std::nullopt};
}

Result<model::LibraryDetection> detect_calibre_library_body() {
  VL_TRY(fs::path home, home_folder());
  return detect_calibre_catalogue(home / calibre_library_folder_name / calibre_catalogue_name);
}

// Serves the cache while the catalogue's fingerprint equals the stored one, and otherwise rebuilds
// it. An unavailable library gives an empty list and leaves the cached rows alone.
Result<std::vector<model::CalibreBook>> list_calibre_catalogue(std::string_view project_id, const fs::path& catalogue) {
  VL_TRY(model::LibraryDetection detection, detect_calibre_catalogue(catalogue));
  if (!detection.available) return std::vector<model::CalibreBook>{};
  const std::string fingerprint = *detection.library_fingerprint;
  // calibre keeps the book folders beside the catalogue file, so its parent is the base for the
  // relative book paths.
  const fs::path library_folder = catalogue.parent_path();

  VL_TRY(db::Connection project_db, store::open_existing_metadata_db(project_id));
  auto stored = db::query_single_row(project_db,
                                     "SELECT library_fingerprint FROM calibre_library_state WHERE project_id = ?",
                                     {project_id}, [](const db::Statement& s) { return s.optional_text(0); });
  if (stored) {
    // The quick path: no catalogue query and no cover work. A stored null does not equal the
    // fingerprint and leads to a rebuild.
    if (*stored == fingerprint) return cached_books(project_db, project_id, fingerprint);
  } else if (stored.error().text != db::no_rows_text) {
    // No state row means that this project has not listed a library yet, and the code goes on to a
    // rebuild. Other errors stop here.
    return fail("Failed to read calibre_library_state: {}", stored.error().text);
  }

  // The catalogue is opened and its query prepared before the project's transaction begins. A
  // failure up to there leaves the cache untouched and has not held the project's write lock.
  auto opened = open_catalogue(catalogue);
  if (!opened) return fail("Failed to open Calibre DB: {}", opened.error().text);
  db::Connection& source = *opened;
  VL_TRY(std::string_view page_count, page_count_expression(source));
  // The left joins keep books without authors, and COALESCE turns their missing list into an empty
  // text. GROUP BY folds the joined rows back into one per book: a book linked to Ann and Bob
  // gives two rows and becomes "Ann, Bob".
  auto book_query = source.prepare(fmt::format(
      "SELECT books.id, books.title, books.pubdate, {}, books.path, "
      "COALESCE(GROUP_CONCAT(authors.name, ', '), '') FROM books "
      "LEFT JOIN books_authors_link ON books_authors_link.book = books.id "
      "LEFT JOIN authors ON authors.id = books_authors_link.author "
      "GROUP BY books.id ORDER BY books.title COLLATE NOCASE ASC",
      page_count));
  if (!book_query) return fail("Failed to prepare Calibre books query: {}", book_query.error().text);
  if (auto bound = book_query->bind({}); !bound) return fail("Failed to query Calibre books: {}", bound.error().text);

  // Takes the write lock at once, so a competing writer is met here, before any row has been
  // deleted.
  auto transaction = db::Transaction::begin(project_db, db::Transaction::Kind::immediate);
  if (!transaction) return fail("Failed to clear cached calibre_books: {}", transaction.error().text);
  VL_TRY(fs::path project_folder, utils::project_data_dir(project_id));
  VL_TRY(auto books, rebuild_cache(project_db, source, project_id, library_folder, fingerprint, *book_query,
                                   project_folder / knowledge_covers_dir_name));
  // Up to this point the earlier cache is still the stored one; the new rows and the new
  // fingerprint become visible together.
  if (auto committed = transaction->commit(); !committed) {
    return fail("Failed to insert calibre_books row: {}", committed.error().text);
  }
  return books;
}

Result<std::vector<model::CalibreBook>> list_calibre_books_body(std::string_view project_id) {
  VL_TRY(fs::path home, home_folder());
  return list_calibre_catalogue(project_id, home / calibre_library_folder_name / calibre_catalogue_name);
}

// Judges the text alone, without touching the disk, and counts both slashes as separators.
// "Ann/Title (12)" and "a..b" pass; an empty path, "/x", "C:\x" and "a/../b" do not. Links are
// beyond it, so a caller that reads files needs lies_inside as well.
bool is_library_relative_path(std::string_view book_path) {
  if (book_path.empty() || book_path.front() == '/' || book_path.front() == '\\') return false;
  // The system calls that open a file stop at a NUL, so the opened path would be shorter than the
  // checked one.
  if (book_path.find('\0') != std::string_view::npos) return false;
  if (book_path.size() >= 2 && book_path[1] == ':') return false;
  std::size_t start = 0;
  // For "Ann/Book" the first pass finds the slash at 3, tests "Ann" and goes on at 4; the second
  // finds none, tests "Book" and stops. Whole segments are compared, so dots inside a name do no
  // harm.
  while (start <= book_path.size()) {
    const std::size_t end = book_path.find_first_of("/\\", start);
    const std::string_view segment =
        book_path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> calibre_cover_data_url(const fs::path& library_folder, std::string_view book_path,
                                                  const fs::path& thumbnails_folder) {
  if (!is_library_relative_path(book_path)) return std::nullopt;
  static constexpr std::string_view candidates[] = {"cover.jpg", "cover.jpeg", "cover.png"};
  const fs::path folder = library_folder / fs::path(std::string(book_path));
  for (std::string_view name : candidates) {
    const fs::path file = folder / name;
    // The path check above sees only the text. This one drops a cover that a link leads out of the
    // library.
    if (!read_file_facts(file) || !lies_inside(library_folder, file)) continue;
    if (auto thumbnail = cover_file_thumbnail_data_url(file, thumbnails_folder, max_cover_bytes)) return thumbnail;
  }
  return std::nullopt;
}

// Combines three sources: the library folder from the project's stored state, title and authors
// from the cached rows, and the book's folder from the catalogue as it is now. A book missing from
// the cache or from the catalogue is a failure.
Result<CalibreBookLocation> resolve_calibre_book(std::string_view project_id, std::int64_t book_id) {
  VL_TRY(db::Connection project_db, store::open_existing_metadata_db(project_id));
  VL_TRY(std::optional<std::string> library,
         db::query_single_row(project_db, "SELECT library_path FROM calibre_library_state WHERE project_id = ?",
                              {project_id}, [](const db::Statement& s) { return s.optional_text(0); }));
  // The state row exists but holds no path. A missing row has already failed in the query above.
  if (!library) return fail("Failed to resolve calibre book {}: no library folder", book_id);
  CalibreBookLocation location;
  // The state stores the folder, not the catalogue file, so the catalogue's name is appended again
  // when it is opened below.
  location.library_folder = fs::path(*library);
  auto cached = db::query_single_row(
      project_db, "SELECT title, authors FROM calibre_books WHERE project_id = ? AND book_id = ? LIMIT 1",
      {project_id, book_id}, [&](const db::Statement& s) -> Result<void> {
        VL_TRY(location.title, s.text(0));
        VL_TRY(location.authors, s.text(1));
        return {};
      });
  if (!cached) return fail("Failed to resolve calibre book {}: {}", book_id, cached.error().text);
  VL_TRY(db::Connection catalogue, open_catalogue(location.library_folder / calibre_catalogue_name));
  // The path is not in the cache and is read fresh, so a folder that calibre renamed after the
  // last listing is still found.
  VL_TRY(std::string path, db::query_single_row(catalogue, "SELECT path FROM books WHERE id = ?", {book_id},
                                                [](const db::Statement& s) { return s.text(0); }));
  // Must precede the join: with an absolute right side, fs::path's operator/ discards the left
  // one, so "/lib" / "/x" is "/x".
  if (!is_library_relative_path(path)) return fail("Failed to resolve calibre book {}: path outside the library", book_id);
  location.book_folder = location.library_folder / fs::path(path);
  return location;
}

// Separates three cases for the caller: an error when the catalogue cannot be read, an empty
// optional when it has no such book, and the title with its authors otherwise. It needs no project
// and no cache.
Result<std::optional<CalibreBookTitle>> find_calibre_book(const fs::path& library_folder, std::int64_t book_id) {
  const fs::path catalogue = library_folder / calibre_catalogue_name;
  auto opened = open_catalogue(catalogue);
  if (!opened) return fail("open calibre db {}: {}", path_text(catalogue), opened.error().text);
  CalibreBookTitle found;
  // GROUP BY matters even for a single id. An aggregate query without it returns one row when
  // nothing matches, with a null title, and a missing book would not show up as "no rows".
  auto row = db::query_single_row(*opened,
                                  "SELECT books.title, COALESCE(GROUP_CONCAT(authors.name, ', '), '') FROM books "
                                  "LEFT JOIN books_authors_link ON books_authors_link.book = books.id "
                                  "LEFT JOIN authors ON authors.id = books_authors_link.author "
                                  "WHERE books.id = ? GROUP BY books.id",
                                  {book_id}, [&](const db::Statement& s) -> Result<void> {
                                    VL_TRY(found.title, s.text(0));
                                    VL_TRY(found.authors, s.text(1));
                                    return {};
                                  });
  // Has to be tested before the general failure, because a missing book also arrives as an error
  // from query_single_row.
  if (!row && row.error().text == db::no_rows_text) return std::optional<CalibreBookTitle>();
  if (!row) return fail("look up calibre book {}: {}", book_id, row.error().text);
  return std::optional<CalibreBookTitle>(std::move(found));
}

}  // namespace vl::commands::knowledge
