// Adobe Digital Editions detection and listing, and the EPUB overrides. A rebuilt listing keeps
// the row of a book's earlier EPUB id while the same file is listed again, so an item selected
// before the file was touched still resolves to that file.
#include "commands/knowledge/ade_library.hpp"

#include <set>
#include <tuple>
#include <utility>

#include "commands/knowledge/cover_thumbnail.hpp"
#include "commands/knowledge/epub_package.hpp"
#include "commands/knowledge/library_files.hpp"
#include "store/metadata_db.hpp"
#include "utils/app_dirs.hpp"
#include "utils/database.hpp"
#include "utils/file_io.hpp"
#include "utils/log.hpp"
#include "utils/source_uri.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::commands::knowledge {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view epub_uri_prefix = "epub://";

// The error_code overload reports a missing or unreadable path as false instead of throwing, which
// lets find_epub_files go on with the next entry.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // links followed
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Takes the last extension with its dot, in either case: "Book.EPUB" passes, "book.epub.zip" does
// not. An extension that is not valid UTF-8 is refused before it is lower-cased.
bool has_epub_extension(const fs::path& path) {
  const std::string extension = path.extension().native();
  return text::is_valid_utf8(extension) && text::ascii_lower(extension) == ".epub";
}

// The entries of a folder in listing order; entries that cannot be read are skipped.
std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, the same as a folder without entries.
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  // The error_code form of increment is used because ++ would throw. An error while stepping ends
  // the walk, and the entries gathered so far are returned.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

// When the path cannot be resolved the given one is used, so callers still have a path to
// fingerprint.
fs::path canonical_or_given(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// Carries one book from the reading threads to the insert. The record is what the caller of the
// listing receives; the two paths beside it go to the database row only.
struct ListedBook {
  model::EpubBook record;
  std::string file_path;
  std::optional<std::string> cover_cache_path;
};

// The book's cover file holds its thumbnail, never the full cover; the EPUB id changes with the
// file, so a cover file already there for this id is the same cover and is not decoded again.
std::pair<std::optional<std::string>, std::optional<std::string>> cover_thumbnail_file(const fs::path& covers,
                                                                                     std::string_view epub_id,
                                                                                     std::string_view cover) {
  const fs::path cover_file = covers / fmt::format("epub_{}.jpg", epub_id);
  // A kept file is used only if it begins with the JPEG start bytes FF D8 FF. An empty, cut off or
  // foreign file under this name fails the test and is made again from the cover.
  if (auto kept = utils::read_file_text(cover_file, max_cover_bytes); kept && kept->starts_with("\xFF\xD8\xFF")) {
    return {path_text(cover_file), image_data_url(cover_thumbnail_mime, *kept)};
  }
  std::optional<std::string> thumbnail = make_cover_thumbnail(cover);
  // The path and the data URL are returned together or not at all: if the thumbnail cannot be made
  // or written, both are empty and the book is listed without a cover.
  if (!thumbnail || !write_thumbnail_file(cover_file, *thumbnail)) return {};
  return {path_text(cover_file), image_data_url(cover_thumbnail_mime, *thumbnail)};
}

// Gives nothing only when the file cannot be stat'ed, since there is no id without its facts. A
// package that cannot be read still yields a book, with the fallback details made from the file.
std::optional<ListedBook> read_book(const fs::path& file, std::string_view project_id,
                                    std::string_view fingerprint) {
  const fs::path canonical = canonical_or_given(file);
  auto facts = read_file_facts(canonical);
  if (!facts) {
    utils::log_warning(fmt::format("[epub] Failed to fingerprint {}: Failed to stat {}: {}", path_text(file),
                                   path_text(canonical), facts.error().text));
    return std::nullopt;
  }
  ListedBook book;
  book.file_path = path_text(file);
  book.record.library_fingerprint = std::string(fingerprint);
  // The id comes from the resolved path, while file_path keeps the path as it was found. A link
  // and its target therefore get the same id, which the listing uses to drop the second one. It
  // has to be set before the cover step, because the cover's file name contains it.
  book.record.epub_id = file_fingerprint(path_text(canonical), *facts);

  EpubPackageInfo info = read_epub_package(file).value_or(fallback_epub_book(file));
  if (info.cover) {
    auto project_dir = utils::project_data_dir(project_id);
    if (!project_dir) {
      info = fallback_epub_book(file);
    } else {
      std::tie(book.cover_cache_path, book.record.cover_data_url) =
          cover_thumbnail_file(*project_dir / knowledge_covers_dir_name, book.record.epub_id, info.cover->bytes);
    }
  }
  book.record.title = std::move(info.title);
  book.record.authors = std::move(info.authors);
  book.record.pubdate = std::move(info.pubdate);
  book.record.page_count = info.page_count;
  return book;
}

// The books in the order found, read on a few threads (each opens its archive and decodes its cover).
std::vector<std::optional<ListedBook>> read_books(const std::vector<fs::path>& files, std::string_view project_id,
                                                  std::string_view fingerprint) {
  // Sized before the threads start, so each call writes its own slot and the vector never grows
  // under them. Slot i belongs to files[i], which keeps the order, and a book that failed leaves
  // its slot empty.
  std::vector<std::optional<ListedBook>> books(files.size());
  for_each_book(files.size(), 8, [&](std::size_t i) { books[i] = read_book(files[i], project_id, fingerprint); });
  return books;
}

// Removes the rows of this fingerprint whose file is no longer listed; a row of a file that is
// listed again stays, so its earlier EPUB id keeps resolving to the file.
Result<void> clear_unlisted_rows(db::Connection& c, std::string_view project_id, std::string_view fingerprint,
                                 const std::set<std::string>& listed_files) {
  // The ids are collected first and deleted after the scan has ended, because SQLite leaves it
  // open what a running SELECT sees when its own table is changed.
  std::vector<std::string> gone;
  auto scanned = db::for_each_row(
      c, "SELECT epub_id, file_path FROM epub_books WHERE project_id = ? AND library_fingerprint = ?",
      {project_id, fingerprint}, {"", "", ""}, [&](const db::Statement& row) -> Result<void> {
        VL_TRY(std::string id, row.text(0));
        VL_TRY(std::string file, row.text(1));
        // Compares the file path, not the id. If a.epub was stored under id X and now has id Y
        // after an edit, its path is still listed, so row X stays beside the new row Y. Were
        // a.epub gone, both rows would go.
        if (!listed_files.count(file)) gone.push_back(std::move(id));
        return {};
      });
  if (!scanned) return fail("Failed to clear cached epub_books: {}", scanned.error().text);
  if (gone.empty()) return {};
  auto remove = c.prepare("DELETE FROM epub_books WHERE project_id = ? AND library_fingerprint = ? AND epub_id = ?");
  if (!remove) return fail("Failed to clear cached epub_books: {}", remove.error().text);
  for (const std::string& id : gone) {
    // A statement that has run must be reset before SQLite accepts new bindings for it.
    remove->reset();
    auto deleted = remove->bind({project_id, fingerprint, id});
    // Runs only if binding worked, so the check below reports whichever of the two steps failed
    // first.
    if (deleted) deleted = remove->run();
    if (!deleted) return fail("Failed to clear cached epub_books: {}", deleted.error().text);
  }
  return {};
}

}  // namespace

// Looks in the folder and one level below: "x.epub" and "Sub/x.epub" are found, "Sub/Deep/x.epub"
// is not. A folder that cannot be read adds nothing, so the caller sees an empty result and not an
// error.
std::vector<fs::path> find_epub_files(const fs::path& folder) {
  std::vector<fs::path> found;
  // A link that leads out of the library is passed over: only the library's own files are read.
  const auto is_book = [&](const fs::path& file) {
    return is_file(file) && has_epub_extension(file) && lies_inside(folder, file);
  };
  for (const fs::path& entry : folder_entries(folder)) {
    // A file without the EPUB extension ends here and is not tried as a folder. Links are followed
    // by both tests, so a linked sub-folder is entered too, and is_book then decides on each file
    // by where it lies.
    if (is_file(entry)) {
      if (is_book(entry)) found.push_back(entry);
    } else if (is_folder(entry)) {
      for (const fs::path& inner : folder_entries(entry)) {
        if (is_book(inner)) found.push_back(inner);
      }
    }
  }
  return found;
}

// Takes the first of the two folders that holds at least one EPUB. An existing but empty "Digital
// Editions" is passed over, and "My Digital Editions" gets its turn.
Result<model::LibraryDetection> detect_ade_library_body() {
  VL_TRY(fs::path home, home_folder());
  for (std::string_view name : {"Digital Editions", "My Digital Editions"}) {
    const fs::path candidate = home / "Documents" / name;
    if (!is_folder(candidate) || find_epub_files(candidate).empty()) continue;
    // Hashes the folder's path alone, so adding or changing books leaves the fingerprint as it is.
    // That is what lets a later listing find the rows of the earlier one and keep the old ids that
    // still resolve.
    const std::string fingerprint = core::sha256_hex(path_text(canonical_or_given(candidate)));
    return model::LibraryDetection{true, path_text(candidate), fingerprint, std::nullopt};
  }
  return model::LibraryDetection{};
}

// Detects the library, reads its books on threads, then replaces the project's rows and returns
// the same records it stored. The cached rows are not used as a shortcut: each call with a library
// present reads the files again.
Result<std::vector<model::EpubBook>> list_epub_books_body(std::string_view project_id) {
  VL_TRY(model::LibraryDetection detection, detect_ade_library_body());
  if (!detection.available) return std::vector<model::EpubBook>{};
  const std::vector<fs::path> files = find_epub_files(fs::path(*detection.library_path));
  // The folder is searched a second time after detection, and its files may have gone in between.
  // Returning here leaves the stored rows untouched.
  if (files.empty()) return std::vector<model::EpubBook>{};
  const std::string& fingerprint = *detection.library_fingerprint;
  // Taken once, so the library state and all book rows of this scan carry the same time.
  const std::string now = utils::rfc3339_utc_now();
  VL_TRY(db::Connection c, store::open_existing_metadata_db(project_id));

  if (auto state = c.execute(
          "INSERT INTO epub_library_state (project_id, library_path, library_fingerprint, last_scanned_at) "
          "VALUES (?, ?, ?, ?) ON CONFLICT(project_id) DO UPDATE SET library_path = excluded.library_path, "
          "library_fingerprint = excluded.library_fingerprint, last_scanned_at = excluded.last_scanned_at",
          {project_id, *detection.library_path, fingerprint, now});
      !state) {
    return fail("Failed to upsert epub_library_state: {}", state.error().text);
  }

  std::vector<ListedBook> listed;
  std::set<std::string> listed_files;
  // A link to a book of the library is the same book, with the same id: it is listed once.
  std::set<std::string> listed_ids;
  // The archives are read before the transaction begins, so the slow work does not hold the
  // database's write lock.
  for (std::optional<ListedBook>& book : read_books(files, project_id, fingerprint)) {
    if (book) {
      // The first path found for an id wins. The path of a duplicate is not added to listed_files
      // either, so a row stored earlier under that path counts as unlisted and is removed.
      if (!listed_ids.insert(book->record.epub_id).second) continue;
      listed_files.insert(book->file_path);
      listed.push_back(std::move(*book));
    }
  }
  // The rows change in one transaction: one commit for the whole library, not one per book.
  auto transaction = db::Transaction::begin(c, db::Transaction::Kind::immediate);
  // The immediate kind takes the write lock here, so another writer shows up as this failure and
  // not halfway through the changes.
  if (!transaction) return fail("Failed to clear cached epub_books: {}", transaction.error().text);
  VL_TRY_VOID(clear_unlisted_rows(c, project_id, fingerprint, listed_files));

  // OR REPLACE is needed because clear_unlisted_rows leaves the rows of listed files in place. An
  // unchanged book has the same id as before, and its old row is overwritten by the new one.
  auto insert = c.prepare(
      "INSERT OR REPLACE INTO epub_books (project_id, library_fingerprint, epub_id, file_path, title, authors, "
      "pubdate, page_count, cover_cache_path, cover_data_url, last_scanned_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insert) return fail("Failed to prepare epub_books insert: {}", insert.error().text);
  std::vector<model::EpubBook> books;
  for (ListedBook& book : listed) {
    const model::EpubBook& r = book.record;
    insert->reset();
    auto inserted = insert->bind({project_id, fingerprint, r.epub_id, book.file_path, r.title, r.authors, r.pubdate,
                                  r.page_count, book.cover_cache_path, r.cover_data_url, now});
    if (inserted) inserted = insert->run();
    if (!inserted) return fail("Failed to insert epub_books row: {}", inserted.error().text);
    // Has to come after the insert has run: r refers to this record, and the bound values are
    // taken from it.
    books.push_back(std::move(book.record));
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail("Failed to insert epub_books row: {}", committed.error().text);
  }
  return books;
}

// All checks come before the database is opened, so a refused call leaves an earlier override as
// it was. Setting an override for the same item again replaces its path and time, as a project has
// one row per item.
Result<void> set_epub_override_body(std::string_view project_id, std::string_view epub_uri,
                                    std::string_view override_file_path) {
  if (!epub_uri.starts_with(epub_uri_prefix)) return fail("Invalid epub_uri (must start with epub://)");
  // A NUL would end the path early where the file is opened: another file than the one stored.
  if (override_file_path.find('\0') != std::string_view::npos) {
    return fail("Failed to set the EPUB override: the file path contains a NUL character");
  }
  // A folder or a missing path is refused now, not later when the book is converted. The file may
  // still vanish afterwards, since only its path is stored.
  if (!is_file(fs::path(std::string(override_file_path)))) {
    return fail("Override file does not exist: {}", override_file_path);
  }
  const std::string now = utils::rfc3339_utc_now();
  VL_TRY(db::Connection c, store::open_existing_metadata_db(project_id));
  auto written = c.execute(
      "INSERT INTO epub_overrides (project_id, epub_uri, override_file_path, updated_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(project_id, epub_uri) DO UPDATE SET override_file_path = excluded.override_file_path, "
      "updated_at = excluded.updated_at",
      {project_id, epub_uri, override_file_path, now});
  if (!written) return fail("Failed to upsert epub_overrides: {}", written.error().text);
  return {};
}

// True when an override was removed, false when there was none; clearing twice is therefore not an
// error.
Result<bool> clear_epub_override_body(std::string_view project_id, std::string_view epub_uri) {
  VL_TRY(db::Connection c, store::open_existing_metadata_db(project_id));
  auto deleted = c.execute("DELETE FROM epub_overrides WHERE project_id = ? AND epub_uri = ?", {project_id, epub_uri});
  if (!deleted) return fail("Failed to delete epub_override: {}", deleted.error().text);
  // Counts the rows of the latest change on this connection, so no other write may come between
  // the delete and this call.
  return c.changes() > 0;
}

// The most recently set override comes first; a project without overrides gets an empty list.
Result<std::vector<model::EpubOverride>> list_epub_overrides_body(std::string_view project_id) {
  VL_TRY(db::Connection c, store::open_existing_metadata_db(project_id));
  std::vector<model::EpubOverride> overrides;
  VL_TRY_VOID(db::for_each_row(
      c,
      "SELECT epub_uri, override_file_path, updated_at FROM epub_overrides WHERE project_id = ? "
      "ORDER BY updated_at DESC",
      {project_id},
      {"Failed to prepare list_epub_overrides query", "Failed to query epub_overrides",
       "Failed to read epub_overrides row"},
      [&](const db::Statement& row) -> Result<void> {
        model::EpubOverride o;
        VL_TRY(o.epub_uri, row.text(0));
        VL_TRY(o.override_file_path, row.text(1));
        VL_TRY(o.updated_at, row.text(2));
        overrides.push_back(std::move(o));
        return {};
      }));
  return overrides;
}

// Looks the book up by the fingerprint and id inside the item's text, not by the library detected
// today, so no folder is searched. This is where the rows kept for earlier ids are used.
Result<EpubBookLocation> resolve_epub_book(std::string_view project_id, std::string_view epub_uri) {
  const auto ref = utils::parse_epub_book_uri(epub_uri);
  if (!ref) return fail("Failed to resolve EPUB book {}: not an EPUB item", epub_uri);
  VL_TRY(db::Connection c, store::open_existing_metadata_db(project_id));
  EpubBookLocation location;
  // The book's row is required even if an override exists, because title and authors come from it.
  // A missing row is a failure here, while a missing override further down is the normal case.
  auto row = db::query_single_row(
      c,
      "SELECT file_path, title, authors FROM epub_books WHERE project_id = ? AND library_fingerprint = ? AND "
      "epub_id = ?",
      {project_id, ref->library_fingerprint, ref->epub_id}, [&](const db::Statement& s) -> Result<void> {
        VL_TRY(std::string file, s.text(0));
        location.file = fs::path(file);
        VL_TRY(location.title, s.text(1));
        VL_TRY(location.authors, s.text(2));
        return {};
      });
  if (!row) return fail("Failed to resolve EPUB book {}: {}", epub_uri, row.error().text);
  // Overrides are keyed by the whole item text, so it must be the same text that
  // set_epub_override_body stored.
  auto override_path = db::query_single_row(
      c, "SELECT override_file_path FROM epub_overrides WHERE project_id = ? AND epub_uri = ?", {project_id, epub_uri},
      [](const db::Statement& s) { return s.text(0); });
  if (override_path) {
    // Replaces the file only. Title and authors stay those of the cached book.
    location.file = fs::path(*override_path);
    location.overridden = true;
  } else if (override_path.error().text != db::no_rows_text) {
    // Only the "no rows" error means that no override is set. Other errors must fail, or a
    // database problem would quietly convert the book's own file in place of the chosen one.
    return fail("Failed to resolve EPUB book {}: {}", epub_uri, override_path.error().text);
  }
  return location;
}

}  // namespace vl::commands::knowledge
