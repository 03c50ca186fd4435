/*
 * Turns the selected calibre and EPUB books of a project into documents of its pack. Both kinds
 * run through process_books: it plans every key from the databases on the build's own thread, has
 * the ready books resolved and, unless summaries are on, converted ahead, then finishes them one
 * by one in selection order. The resolving and converting functions take the run as const;
 * records, progress and documents come from the build's thread. The plan's kind decides whether a
 * failure stays with its book or ends the build. Cancellation is looked at before each book and
 * again after its conversion.
 */
#include "commands/pack_build/processing/book_items.hpp"
#include "context_pack/markdown_name.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/combining/entry_order.hpp"
#include "commands/pack_build/combining/front_matter.hpp"
#include "utils/log.hpp"
#include "commands/pack_build/pack_file_writer.hpp"
#include "commands/pack_build/processing/conversion_route.hpp"
#include "commands/pack_build/processing/text_normalisation.hpp"
#include "commands/pack_build/processing/item_documents.hpp"
#include "commands/pack_build/processing/item_failures.hpp"
#include "commands/pack_build/processing/local_processing.hpp"
#include "commands/pack_build/remote/ordered_prefetch.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "commands/knowledge/calibre_library.hpp"
#include "commands/knowledge/library_files.hpp"
#include "json/unicode.hpp"
#include "utils/database.hpp"
#include "utils/local_source_path.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

constexpr std::string_view epub_retry_hint =
    "If you have a readable copy of this book (e.g., a epub-format-free EPUB or a PDF), use the Books UI to select an "
    "alternate file for this `epub://\u2026` URI and re-run Tresk.\n";
// Serves both ways a selection can lose its book: no row for it in calibre_books, or a library
// that holds no such id or another title or authors under it.
constexpr std::string_view book_not_in_library = "the book is no longer in the calibre library";

std::string book_display_name(std::string_view title, std::string_view authors) {
  return fmt::format("Book: {} \u2014 {}", title, authors);
}

// The whole text has to be a number that fits 64 bits: "12" and "+12" give 12, while "12a", "+"
// and an empty text give none. The plus is taken off first because from_chars does not accept it,
// and the end is tested because from_chars stops at the first foreign character without an error.
std::optional<std::int64_t> parse_book_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Exactly one slash is wanted: "abc/12" gives "abc" and "12", while "abc" and "abc/12/3" give
// none. A half may come back empty, so the callers look at the id themselves: parse_book_id
// refuses an empty one and plan_epub_item tests for it.
std::optional<std::pair<std::string, std::string>> split_book_key(std::string_view rest) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

// "converted" is false just for the placeholder of a failed EPUB conversion, whose author then has
// the role "unknown".
FrontMatterInput book_front_matter(const BuildRun& run, const std::string& key, const std::string& title,
                                   const std::string& authors, bool converted) {
  FrontMatterInput fm = item_front_matter(run, "book", key, title);
  fm.author = authors;
  fm.author_role = converted ? "author" : "unknown";
  return fm;
}

// The book's text with the library's authors on its author line when its package names none:
// the line under the title heading then reads "**Author:** Unknown".
std::string with_library_authors(std::string body, std::string_view authors) {
  // The language label belongs to the match, so an author line of another shape is left as it
  // stands. A body opening with "# T" and an empty line has its heading end at 3 and is compared
  // from 5; a body without such a heading comes back unchanged.
  constexpr std::string_view unknown = "**Author:** Unknown **Language:** ";
  const std::string_view known = vl::text::trim(authors);
  if (known.empty() || known == "Unknown") return body;
  const std::size_t heading_end = body.starts_with("# ") ? body.find("\n\n") : std::string::npos;
  if (heading_end == std::string::npos || body.compare(heading_end + 2, unknown.size(), unknown) != 0) return body;
  body.replace(heading_end + 2, unknown.size(), fmt::format("**Author:** {} **Language:** ", known));
  return body;
}

// The book success path shared by calibre and EPUB items.
void write_book_document(BuildRun& run, const std::string& key, const std::string& title, const std::string& authors,
                         std::string text, std::string_view kind, const fs::path& made_from) {
  // This has to come before the front matter is put in front: the author line is looked for under
  // a heading that starts the text, and with anything ahead of it the match would fail.
  text = with_library_authors(std::move(text), authors);
  std::string document;
  if (run.consent().include_metadata) {
    document = build_individual_front_matter(run.consent(), book_front_matter(run, key, title, authors, true),
                                             run.display_paths, run.request.now);
  }
  document += text;
  append_notice(run.consent(), document);
  // The joined title and authors are the same text finish_epub gives to title_stem for its
  // placeholder, so a change to one belongs in the other.
  store_item_document(run, key, title + " " + authors, std::move(document), fmt::format("{} book file", kind), true,
                      utils::path_text(made_from));
}

// Called from the prefetch as well as from the build's own thread, so it records and logs nothing
// itself: a failure's message goes back in the result, and the finishing functions report it.
Result<std::string> convert_book(const BuildRun& run, const fs::path& path) {
  VL_TRY(core::ConvertedDocument converted,
         convert_local_file_with_summary(path, remote_conversion_options(run), run.summaries_requested(),
                                         run.local_ai_allowed()));
  // A protected or damaged book gives a failure document: that is no conversion of the book.
  if (const auto* failed = std::get_if<core::ConversionFailed>(&converted.status)) return fail_text(failed->message);
  return drop_fence_before_generated_header(normalize_with_integrity(utils::path_text(path), converted.markdown));
}

// A path that cannot be examined counts as missing, since the error code is dropped. Markdown
// files count as usable according to the project's own setting.
bool is_usable_book_file(const BuildRun& run, const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && is_supported_local_file(path, run.project.convert_markdown_sources);
}

// A file name from calibre's catalogue is one plain name: it never names a folder of its own.
bool is_plain_file_name(std::string_view name) {
  // A backslash is a separator on Windows, so it is refused along with the slash; a zero byte
  // would end the name early once the system reads it as a C string.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The file of a calibre book, or the item's message (steps of the catalogue lookup).
Result<fs::path> resolve_calibre_file(const fs::path& library, std::int64_t book_id, const std::string& title,
                                      const std::string& authors, bool convert_markdown) {
  const fs::path catalogue = library / "metadata.db";
  // Each call opens a connection of its own, so books resolved side by side share none. It is
  // read-only, as the catalogue belongs to calibre.
  auto opened = db::Connection::open(catalogue, db::OpenMode::read_only);
  if (!opened) return fail("open calibre db {}: {}", utils::path_text(catalogue), opened.error().text);
  db::Connection& calibre = *opened;
  auto book_path = db::query_single_row(calibre, "SELECT path FROM books WHERE id = ?", {book_id},
                                        [](const db::Statement& row) { return row.text(0); });
  if (!book_path) return fail("resolve calibre book path for {}: {}", book_id, book_path.error().text);
  // The folder comes from calibre's catalogue: it must stay inside the library.
  if (!knowledge::is_library_relative_path(*book_path)) {
    return fail("resolve calibre book path for {}: {} is not a folder inside the library", book_id, *book_path);
  }
  std::map<std::string, std::string> formats;
  auto rows = db::for_each_row(calibre, "SELECT format, name FROM data WHERE book = ?", {book_id},
                               {"prepare calibre formats query", "query calibre formats", "query calibre formats"},
                               [&](const db::Statement& row) -> Result<void> {
                                 VL_TRY(std::string format, row.text(0));
                                 VL_TRY(std::string name, row.text(1));
                                 // Lower-cased so that a catalogue's "EPUB" is found under "epub"
                                 // below. Should two rows differ only in case, the one read later
                                 // wins.
                                 formats[unicode::ascii_lower(format)] = std::move(name);
                                 return {};
                               });
  if (!rows) return std::move(rows).error();
  std::optional<std::string> chosen;
  // The order is the preference: a book held as PDF and EPUB is taken as EPUB. The choice rests on
  // the catalogue alone, so a chosen format whose file is missing fails the book and the next
  // format is not tried.
  for (std::string_view format : {"epub", "pdf", "docx", "txt", "md"}) {
    if (formats.contains(std::string(format))) {
      chosen = std::string(format);
      break;
    }
  }
  if (!chosen) return fail("no supported formats found for calibre book {} ({})", title, authors);
  const std::string& name = formats[*chosen];
  const fs::path folder = library / fs::path(*book_path);
  // The name "Some Book" with the format "epub" gives "Some Book.epub" in the book's folder. Until
  // the name has passed the plain-name test the candidate serves only the error message: an
  // absolute name would replace the folder when joined to it.
  fs::path candidate = folder / (name + "." + *chosen);
  if (!is_plain_file_name(name))
    return fail("calibre resolved file missing/unsupported: {}", utils::path_text(candidate));
  std::error_code ec;
  if (!fs::exists(candidate, ec)) {
    // Covers a catalogue name that already carries its ending: "Some Book.epub" first makes "Some
    // Book.epub.epub", and when that is not there the name is tried as it stands. The support test
    // below then judges whichever was found.
    const fs::path bare = folder / name;
    if (fs::exists(bare, ec)) candidate = bare;
  }
  if (!fs::exists(candidate, ec) || !is_supported_local_file(candidate, convert_markdown)) {
    return fail("calibre resolved file missing/unsupported: {}", utils::path_text(candidate));
  }
  // A link in the library must not lead the build to a file elsewhere.
  if (!knowledge::lies_inside(library, candidate)) {
    return fail("calibre book file leads outside the library (not read): {}", utils::path_text(candidate));
  }
  return candidate;
}

// What the project's database says of one book, read in selection order before the books are
// resolved and converted ahead on the cores.
struct BookPlan {
  // "malformed" is the default, so a planner answers an address it cannot split with an empty
  // plan. "ready" goes on to be resolved and converted, "item_fails" records this book's failure
  // and lets the build go on, and "ends_build" stops the whole build with the plan's error.
  enum class Kind { malformed, ready, ends_build, item_fails };
  Kind kind = Kind::malformed;
  std::string error;  // ends_build: the build's answer; item_fails: the item's reason
  std::string title;
  std::string authors;
  fs::path library;  // calibre: the library folder
  std::int64_t book_id = 0;
  fs::path chosen;  // EPUB: the override, else the cached file
};

BookPlan ends_build(std::string error) {
  BookPlan plan;
  plan.kind = BookPlan::Kind::ends_build;
  plan.error = std::move(error);
  return plan;
}

// A selected book is the book its library holds under that id only while title and authors
// still match what was listed: a library put in the old one's place numbers other books alike.
// The library's current title and authors then name it; anything else fails as that item.
BookPlan confirm_same_book(BookPlan plan) {
  // Library, id, title and authors must be filled in before the call. The comparison is exact, so
  // a title edited in calibre after the listing fails the book too. The listed title and authors
  // stay in the plan, from which process_books names the failed item.
  auto found = knowledge::find_calibre_book(plan.library, plan.book_id);
  if (found && *found && (*found)->title == plan.title && (*found)->authors == plan.authors) {
    plan.kind = BookPlan::Kind::ready;
    return plan;
  }
  plan.kind = BookPlan::Kind::item_fails;
  plan.error = found ? std::string(book_not_in_library) : found.error().text;
  return plan;
}

// What concerns every calibre book of the project ends the build: no database, no library path, a
// table that cannot be read. What concerns this book alone, a missing row or a book that no longer
// matches, fails only the item.
BookPlan plan_calibre_item(BuildRun& run, const std::string& key) {
  constexpr std::string_view prefix = "calibre://";
  const auto parts = split_book_key(std::string_view(key).substr(std::min(key.size(), prefix.size())));
  const std::optional<std::int64_t> book_id = parts ? parse_book_id(parts->second) : std::nullopt;
  if (!book_id) return {};
  if (!run.db) return ends_build(run.db_error);
  auto library =
      db::query_single_row(*run.db, "SELECT library_path FROM calibre_library_state WHERE project_id = ?",
                           {run.project.project_id}, [](const db::Statement& row) { return row.optional_text(0); });
  constexpr std::string_view no_library = "Calibre library not available for project (missing calibre_library_state)";
  if (!library && library.error().text == db::no_rows_text) return ends_build(std::string(no_library));
  if (!library) return ends_build(fmt::format("Failed to read calibre_library_state: {}", library.error().text));
  // Here the row exists but its path is null, which is answered like a missing row.
  if (!*library) return ends_build(std::string(no_library));
  BookPlan plan;
  auto found = db::query_single_row(
      *run.db,
      "SELECT title, authors FROM calibre_books WHERE project_id = ? AND library_fingerprint = ? AND book_id = ?",
      {run.project.project_id, parts->first, *book_id}, [&](const db::Statement& row) -> Result<void> {
        VL_TRY(plan.title, row.text(0));
        VL_TRY(plan.authors, row.text(1));
        return {};
      });
  plan.library = fs::path(**library);
  // Set before the missing row is dealt with, because the warning process_books writes for a
  // failed item names this id.
  plan.book_id = *book_id;
  // No row: nothing tells which book was selected, so none is taken for it.
  if (!found && found.error().text == db::no_rows_text) {
    plan.kind = BookPlan::Kind::item_fails;
    plan.error = std::string(book_not_in_library);
    return plan;
  }
  if (!found) return ends_build(fmt::format("Failed to read calibre_books cache: {}", found.error().text));
  return confirm_same_book(std::move(plan));
}

// An EPUB without a row in epub_books ends the build, where a calibre book without one fails
// alone; no plan made here is "item_fails". The book's own file is not tested yet: resolve_epub
// does that.
BookPlan plan_epub_item(BuildRun& run, const std::string& key) {
  constexpr std::string_view prefix = "epub://";
  const auto parts = split_book_key(std::string_view(key).substr(std::min(key.size(), prefix.size())));
  if (!parts || parts->second.empty()) return {};
  if (!run.db) return ends_build(run.db_error);
  BookPlan plan;
  std::string file_path;
  auto found = db::query_single_row(*run.db,
                                    "SELECT file_path, title, authors\nFROM epub_books\nWHERE project_id = ? AND "
                                    "library_fingerprint = ? AND epub_id = ?",
                                    {run.project.project_id, parts->first, parts->second},
                                    [&](const db::Statement& row) -> Result<void> {
                                      VL_TRY(file_path, row.text(0));
                                      VL_TRY(plan.title, row.text(1));
                                      VL_TRY(plan.authors, row.text(2));
                                      return {};
                                    });
  if (!found) return ends_build(fmt::format("Failed to resolve epub book: {}", found.error().text));
  // The override is stored under the whole address, the book's row under its two parts. Having no
  // override row is no failure and is told apart by the error's text; another error ends the
  // build, since it would be unknown which file was meant.
  auto override_path = db::query_single_row(
      *run.db, "SELECT override_file_path FROM epub_overrides WHERE project_id = ? AND epub_uri = ?",
      {run.project.project_id, key}, [](const db::Statement& row) { return row.text(0); });
  if (!override_path && override_path.error().text != db::no_rows_text) {
    return ends_build(fmt::format("Failed to read epub override: {}", override_path.error().text));
  }
  plan.kind = BookPlan::Kind::ready;
  plan.chosen = path_from_identifier(file_path);
  if (!override_path) return plan;
  // An override whose file is gone (or no longer a document) leaves the book its own file.
  const fs::path chosen = path_from_identifier(*override_path);
  // Settled while planning, so that resolve_epub, the progress line and the failure messages all
  // speak of the same path.
  if (is_usable_book_file(run, chosen)) {
    plan.chosen = chosen;
  } else {
    utils::log_warning(fmt::format("[varnelith] EPUB override file missing or unsupported, the book's own file is "
                                   "used: {}",
                                   utils::path_text(chosen)));
  }
  return plan;
}

// A book's file and its converted text, worked out ahead of the build's own thread.
struct PreparedBook {
  // Set when cancellation was seen before this book was begun. The file then still holds its
  // initial "not resolved" error, so this flag has to be tested before the file is, or the book
  // would be recorded as failed.
  bool cancelled = false;
  Result<fs::path> file = fail_text("not resolved");  // calibre: the resolution's message
  std::optional<Result<std::string>> text;            // none: to be converted on the build's thread
};

// Books are local files: their conversions use every core, as local files do, unless summaries
// go to the one local AI server, which takes them one at a time on the build's own thread.
template <class Resolve>
Result<void> process_books(BuildRun& run, const std::vector<std::string>& keys,
                           BookPlan (*plan_item)(BuildRun&, const std::string&), Resolve resolve,
                           const std::function<Result<void>(BuildRun&, const std::string&, std::size_t, const BookPlan&,
                                                            PreparedBook&)>& finish) {
  if (keys.empty()) return {};
  // The planners use the run's one database connection, so they are called here in turn and not
  // from the prefetch. The plans must be complete before the prefetch is made, which reads them by
  // reference; declared after them, it is also destroyed before them.
  std::vector<BookPlan> plans;
  for (const std::string& key : keys) plans.push_back(plan_item(run, key));
  const bool convert_ahead = !run.summaries_on();
  // hardware_concurrency may answer 0, and one worker is used then. On 8 cores this gives 8
  // workers and 16 as the next argument; with summaries on both are 0, and each text is left unset
  // for book_text to convert.
  const std::size_t workers = convert_ahead ? std::max(1u, std::thread::hardware_concurrency()) : 0;
  OrderedPrefetch<PreparedBook> prepared(keys.size(), workers, 2 * workers, [&](std::size_t i) {
    PreparedBook out;
    if (run.cancel.load(std::memory_order_relaxed)) {
      out.cancelled = true;
      return out;
    }
    // Such a plan has no file to resolve. The loop below handles it by its kind and does not take
    // this result.
    if (plans[i].kind != BookPlan::Kind::ready) return out;
    out.file = resolve(run, plans[i]);
    if (out.file && convert_ahead) out.text = convert_book(run, *out.file);
    return out;
  });
  for (std::size_t n = 0; n < keys.size(); ++n) {
    // Counted before any way out of this round, so a malformed or failed book uses up its number
    // too and the progress of those after it keeps its place.
    const std::size_t index = run.next_item++;
    if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
    const BookPlan& plan = plans[n];
    if (plan.kind == BookPlan::Kind::malformed) {
      record_failed_item(run, keys[n], keys[n], "not a book address");
      continue;
    }
    // Acted on only when its turn comes, although it was known from the planning: the books
    // selected before it are finished by then.
    if (plan.kind == BookPlan::Kind::ends_build) return fail_text(plan.error);
    if (plan.kind == BookPlan::Kind::item_fails) {
      // The title is empty when calibre_books had no row for the book; a display name made from it
      // would be the label with nothing in it.
      const std::string name = plan.title.empty() ? std::string() : book_display_name(plan.title, plan.authors);
      utils::log_warning(fmt::format("[varnelith] calibre book {}: {}", plan.book_id, plan.error));
      record_failed_remote_item(run, keys[n], name, plan.error);
      continue;
    }
    PreparedBook book = prepared.take(n);
    if (book.cancelled) return build_cancelled();
    VL_TRY_VOID(finish(run, keys[n], index, plan, book));
  }
  return {};
}

Result<fs::path> resolve_calibre(const BuildRun& run, const BookPlan& plan) {
  return resolve_calibre_file(plan.library, plan.book_id, plan.title, plan.authors,
                              run.project.convert_markdown_sources);
}

Result<fs::path> resolve_epub(const BuildRun& run, const BookPlan& plan) {
  // For an override this repeats the test made in planning; for the book's own file it is the
  // first. The text of this error is not shown, as finish_epub words its own message with the
  // path.
  if (!is_usable_book_file(run, plan.chosen)) return fail_text("missing or unsupported");
  return plan.chosen;
}

// The converted text of a resolved book: done ahead, or now.
Result<std::string> book_text(const BuildRun& run, PreparedBook& book) {
  // The file is dereferenced without a test, so a failed resolution must be dealt with before the
  // call. The text is moved out, so it can be asked for once per book.
  if (!book.text) book.text = convert_book(run, *book.file);
  return std::move(*book.text);
}

// A failed book is recorded and still answered with success, so that process_books goes on to the
// next; the one error returned here is the cancellation.
Result<void> finish_calibre(BuildRun& run, const std::string& key, std::size_t index, const BookPlan& plan,
                            PreparedBook& book) {
  run.collections.display_names[key] = book_display_name(plan.title, plan.authors);
  emit_file_progress(run, index, plan.title, key, "book");
  if (!book.file) {
    utils::log_warning(fmt::format("[varnelith] {}", book.file.error().text));
    record_failed_remote_item(run, key, plan.title, book.file.error().text);
    return {};
  }
  const fs::path file = *book.file;
  auto text = book_text(run, book);
  // Tested before the text's own error, so that a conversion that fails while the build is being
  // cancelled ends the build as cancelled and is not recorded as a failed book.
  if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
  if (!text) {
    utils::log_warning(fmt::format("[varnelith] Failed to convert calibre book {}: {}", plan.title, text.error().text));
    // The failure carries the path of the file that was tried; the one recorded above has none to
    // give, since no file was found.
    record_failed_remote_item(run, key, book_display_name(plan.title, plan.authors), text.error().text,
                              utils::path_text(file));
    return {};
  }
  write_book_document(run, key, plan.title, plan.authors, std::move(*text), "calibre", file);
  return {};
}

// Goes further than finish_calibre when record_failed_remote_item answers false: a missing file
// then leaves an entry in knowledge_failures, and a failed conversion leaves that entry and a
// placeholder document.
Result<void> finish_epub(BuildRun& run, const std::string& key, std::size_t index, const BookPlan& plan,
                         PreparedBook& book) {
  const std::string shown = utils::path_text(plan.chosen);
  const std::string label = book_display_name(plan.title, plan.authors);
  run.collections.display_names[key] = label;
  emit_file_progress(run, index, plan.title, shown, "epub");
  if (!book.file) {
    utils::log_warning(fmt::format("[varnelith] EPUB file missing/unsupported: {}", shown));
    if (!record_failed_remote_item(run, key, plan.title, fmt::format("file missing or unsupported: {}", shown), shown)) {
      run.collections.knowledge_failures[key] = fmt::format("{}: file missing or unsupported: {}", label, shown);
    }
    return {};
  }
  auto text = book_text(run, book);
  if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
  if (text) {
    write_book_document(run, key, plan.title, plan.authors, std::move(*text), "epub", plan.chosen);
    return {};
  }
  const std::string& e = text.error().text;
  utils::log_warning(fmt::format("[varnelith] Failed to convert epub book {}: {}", plan.title, e));
  // The last build's document of the book is worth more than a notice of this failure, when it
  // was made from the file this build took.
  if (record_failed_remote_item(run, key, plan.title, e, shown)) return {};
  run.collections.knowledge_failures[key] = fmt::format("{}: {}", label, e);
  // The same stem goes into output_filenames and into the name of the file written below, so the
  // key leads to the placeholder. Without metadata the placeholder begins directly with its
  // heading.
  const std::string stem = title_stem(run, plan.title + " " + plan.authors);
  run.project.output_filenames[key] = stem;
  std::string placeholder;
  if (run.consent().include_metadata) {
    placeholder =
        build_individual_front_matter(run.consent(), book_front_matter(run, key, plan.title, plan.authors, false),
                                      run.display_paths, run.request.now);
  }
  placeholder += fmt::format("# {}\n\n**Conversion failed.**\n\n{}\n\n\n---\n\n{}", context_pack::markdown_name(plan.title),
                             context_pack::markdown_name(e), epub_retry_hint);
  (void)write_pack_file(run.individual / (stem + ".md"), placeholder);  // the failure is already reported
  return {};
}

}  // namespace

// The planner, resolver and finisher belong together: each relies on the plan fields the one
// before it filled in, here library and book id. The run's item counter is not reset, so progress
// counts on from one kind of item to the next.
Result<void> process_calibre_items(BuildRun& run) {
  return process_books(run, run.detection.route.calibre_uris, plan_calibre_item, resolve_calibre, finish_calibre);
}

// Here the plan's chosen file is the field the three share; library and book id stay unset.
Result<void> process_epub_items(BuildRun& run) {
  return process_books(run, run.detection.route.epub_uris, plan_epub_item, resolve_epub, finish_epub);
}

}  // namespace vl::commands::build
