/*
 * Builds the Markdown index of a pack's knowledge: books, web sources, files and emails, under
 * front matter that names the combined files and gives the counts. Keys from the input pass
 * through one collector per kind. Those for books, web sources and files keep a key only if its
 * individual document is present, while emails go by the converted documents. The body is made
 * from the sorted lists without looking at the combined outputs, so it can be prepared apart from
 * the front matter, which needs their names. With no combined file there is no index, and writing
 * it then succeeds without touching the disk.
 */
#include "commands/pack_build/output/knowledge_index.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "commands/pack_build/output/combined_writer.hpp"
#include "commands/pack_build/pack_file_writer.hpp"
#include "commands/pack_build/combining/entry_order.hpp"
#include "commands/pack_build/combining/front_matter.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "context_pack/markdown_name.hpp"
#include "context_pack/scan_local_path.hpp"
#include "utils/email_thread_uri.hpp"
#include "utils/local_source_path.hpp"
#include "utils/parallel_for.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"

namespace vl::commands::build {
namespace fs = std::filesystem;

namespace {

// Fixed text, the same for every build. Which combined files there are is told by the front
// matter's list, taken from the outputs.
constexpr std::string_view instruction_paragraph =
    "This document is the authoritative index of the project's knowledge.\n"
    "It enumerates the contents of `knowledge.md`, `files.md`, and `emails.md`.\n\n"
    "When asked what is included in this archive, consult this index first.\n"
    "For detailed content, refer to the corresponding catalog.\n\n";
constexpr std::string_view book_prefix = "Book: ";
constexpr std::string_view web_prefix = "Web: ";
// An em dash with a space on each side, so a plain hyphen in a title does not split it. It is
// longer in bytes than in characters, hence the step over it by size().
constexpr std::string_view author_separator = " \u2014 ";

struct BookEntry {
  std::string title;
  std::string author;  // empty when the display name names none
  std::string source_uri;
};
// `path` holds the key itself, not the display path. The display form goes into `title`, by which
// the entries are sorted.
struct FileEntry {
  std::string title;
  std::string type_label;
  std::string path;
};


// A status that cannot be read counts as absent instead of throwing. This also runs inside the
// parallel loop of file_entries.
bool exists_on_disk(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

// Stable, by title in byte order: among equal titles the earlier entry stays first.
template <typename Entry>
void sort_index_entries(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.title < b.title; });
}

// A title on its one bold line: line breaks would end the list entry early.
std::string bold_title(std::string_view title) {
  // Quotes are escaped after markdown_name, so the backslashes added here do not pass through it.
  // entry_value leaves this step out.
  return text::replace_all(context_pack::markdown_name(title), "\"", "\\\"");
}

// A name, address or path after a list entry's label: on its line, as text.
std::string entry_value(std::string_view value) { return context_pack::markdown_name(value); }

// Gathers the names of all three categories in byte order, whatever order the categories come in.
// An empty result is what both text functions take as "no index".
std::vector<std::string> indexed_names(const model::CombinedOutputsInfo& outputs) {
  std::vector<std::string> names;
  for (const auto* list : {&outputs.files, &outputs.email, &outputs.knowledge}) {
    for (const model::OutputFileInfo& info : *list) names.push_back(info.filename);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Prepared display paths are used when the input has them, otherwise the name is worked out from
// the display roots.
std::string display_name(const KnowledgeIndexInput& input, std::string_view key) {
  if (input.display_paths) return document_display_name(key, input.collections.display_names, *input.display_paths);
  return document_display_name(key, input.collections.display_names, input.display_roots);
}

std::vector<BookEntry> book_entries(const KnowledgeIndexInput& input) {
  std::vector<BookEntry> books;
  for (const std::string& key : input.knowledge_keys) {
    if (!key.starts_with("calibre://") && !key.starts_with("epub://")) continue;
    // A key without its document is dropped here, before counting, so the front matter's number
    // matches the entries listed.
    if (!has_individual_document(input, key)) continue;
    const std::string d = display_name(input, key);
    // Starts with the whole display name as title and no author, which stands when the name lacks
    // the book prefix.
    BookEntry book{d, "", key};
    if (d.starts_with(book_prefix)) {
      // A view into `d`, which stays unchanged while the book's title is replaced. "Book: A — B —
      // C" gives the title "A — B" and the author "C".
      const std::string_view rest = std::string_view(d).substr(book_prefix.size());
      // The authors follow the last dash: a title may hold one of its own.
      if (const std::size_t at = rest.rfind(author_separator); at != std::string_view::npos) {
        book.title = std::string(text::trim(rest.substr(0, at)));
        book.author = std::string(text::trim(rest.substr(at + author_separator.size())));
      } else {
        // Without a separator the author stays empty, and the body then leaves out the author
        // line.
        book.title = std::string(rest);
      }
    }
    books.push_back(std::move(book));
  }
  sort_index_entries(books);
  return books;
}

// (title, URL) pairs.
std::vector<std::pair<std::string, std::string>> web_entries(const KnowledgeIndexInput& input) {
  std::vector<std::pair<std::string, std::string>> webs;
  for (const std::string& key : input.knowledge_keys) {
    if (!key.starts_with("web://")) continue;
    if (!has_individual_document(input, key)) continue;
    std::string title = display_name(input, key);
    if (title.starts_with(web_prefix)) title.erase(0, web_prefix.size());
    const auto url = input.collections.web_source_urls.find(key);
    webs.emplace_back(std::move(title), url != input.collections.web_source_urls.end() ? url->second : key);
  }
  sort_failure_entries(webs);
  return webs;
}

std::vector<FileEntry> file_entries(const KnowledgeIndexInput& input) {
  std::vector<FileEntry> files;
  for (const std::string& key : input.file_keys) {
    if (!has_individual_document(input, key)) continue;
    files.push_back({display_name(input, key), index_type_label(key), key});
  }
  // The unchanged files, nearly all of a rebuild's, on a few threads: each one's key, document and
  // title are looked up apart from the others' (one after another they were the longest wait of
  // a one-file rebuild's splitting). Their order stays the list's.
  std::vector<std::optional<FileEntry>> unchanged(input.unchanged_files.size());
  // hardware_concurrency may return 0 when the number is unknown, so at least one thread is asked
  // for and at most four: 0 gives 1, 16 gives 4.
  const std::size_t threads = std::min(std::max(1u, std::thread::hardware_concurrency()), 4u);
  // Each call writes only its own slot `k` of a vector sized beforehand, so no lock is needed.
  // Anything added to this body must bear running on several threads at once.
  utils::parallel_for(unchanged.size(), threads, [&](std::size_t k) {
    const fs::path& path = input.unchanged_files[k];
    std::string key = input.local_keys ? input.local_keys->of(path) : utils::local_path_key(path);
    if (!has_individual_document(input, key)) return;
    // A recorded display name wins over a path-based title, and only without one is the path
    // turned into its display form.
    const auto named = input.collections.display_names.find(key);
    std::string title = named != input.collections.display_names.end()
                            ? named->second
                            : input.display_paths ? input.display_paths->of(path)
                                                  : context_pack::display_path(path, input.display_roots);
    std::string type = index_type_label(key);
    // The key is moved last: the document check, the title and the type label above all read it.
    unchanged[k] = FileEntry{std::move(title), std::move(type), std::move(key)};
  }, 256);
  files.reserve(files.size() + unchanged.size());
  // Slots left empty belong to files without an individual document.
  for (std::optional<FileEntry>& entry : unchanged) {
    if (entry) files.push_back(std::move(*entry));
  }
  // The sort is stable, so among equal titles the files from `file_keys` come before the unchanged
  // ones, each group in its input order.
  sort_index_entries(files);
  return files;
}

bool is_thread_key(std::string_view key) {
  return key.starts_with(utils::gmail_message_uri_prefix) || utils::is_email_thread_uri(key);
}

// Unlike the other collectors this one does not ask for an individual document: a key counts when
// it is among the converted documents.
std::vector<std::string> email_names(const KnowledgeIndexInput& input) {
  const BuildCollections& c = input.collections;
  std::vector<std::string> names;
  // The processing order: threads and the attachments that follow them.
  for (const std::string& key : c.email_order) {
    if (c.converted_documents.count(key) == 0) continue;
    if (is_thread_key(key)) {
      // A thread is named from its key. An attachment takes its recorded name when there is one,
      // else a name derived from its key.
      names.push_back(email_thread_title(key));
    } else if (const auto info = c.doc_infos.find(key); info != c.doc_infos.end()) {
      names.push_back(info->second.name);
    } else {
      names.push_back(email_attachment_display_name(key));
    }
  }
  // Mail documents that the processing order does not hold.
  const std::set<std::string_view> ordered(c.email_order.begin(), c.email_order.end());
  for (const auto& [key, text] : c.converted_documents) {
    // Keys in the processing order were handled above and would be listed twice without this test.
    // The set holds views into `email_order`, which outlives it.
    if (ordered.count(key) != 0) continue;
    if (is_thread_key(key)) {
      names.push_back(email_thread_title(key));
    } else if (key.starts_with(utils::email_attachment_uri_prefix)) {
      names.push_back(email_attachment_display_name(key));
    }
  }
  // The final order is by name alone, so threads and their attachments do not stay together. Equal
  // names are kept and each is counted.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool has_individual_document(const KnowledgeIndexInput& input, const std::string& key) {
  // Documents already read are looked up first, which spares a disk access. The lookup compares
  // the native path text, so a path spelled differently falls through to the disk test.
  auto there = [&](const fs::path& document) {
    return (input.documents_read && input.documents_read->contains(document.native())) || exists_on_disk(document);
  };
  if (const auto status = input.collections.document_statuses.find(key);
      status != input.collections.document_statuses.end()) {
    // A recorded status decides alone: if its output path is not there, the answer is false and
    // `output_filenames` is not consulted.
    return there(fs::path(status->second.output_path));
  }
  if (const auto stem = input.output_filenames.find(key); stem != input.output_filenames.end()) {
    // The map holds names without extension: the stem "notes" is looked for as "notes.md" in the
    // individual folder.
    return there(input.individual / (stem->second + ".md"));
  }
  return false;
}

// Gives the label shown as a file's type, from the key's text alone, without opening the file.
// "docs/report.tar.gz" gives "GZ", since only the last extension counts, and "docs/Makefile" gives
// "File".
std::string index_type_label(std::string_view key) {
  if ((key.size() > 7 && key.starts_with("https://")) || key.find("drive") != std::string_view::npos) {
    return "Drive";
  }
  // The last component of the key read as a path (trailing separators do not make one).
  std::string_view name = key;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
#ifdef _WIN32
  // Windows paths may mix both separators, so what follows the last slash is cut again at the last
  // backslash.
  if (const std::size_t slash = name.rfind('\\'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
#endif
  const std::size_t dot = name.rfind('.');
  // A name that begins with its only dot (".profile") has no extension, and neither has "..".
  if (dot == std::string_view::npos || dot == 0 || name == "..") return "File";
  const std::string_view extension = name.substr(dot + 1);
  // Bytes that are not valid UTF-8 must not reach the index as a label.
  if (!text::is_valid_utf8(extension)) return "File";
  return text::ascii_upper(extension);
}

// Collects all four lists before writing, so the counts are those of the entries listed. A section
// with no entries is left out with its heading, though its count is still given as 0.
KnowledgeIndexBody knowledge_index_body(const KnowledgeIndexInput& input) {
  const std::vector<BookEntry> books = book_entries(input);
  const auto webs = web_entries(input);
  const std::vector<FileEntry> files = file_entries(input);
  const std::vector<std::string> emails = email_names(input);
  KnowledgeIndexBody body{.books = books.size(), .web_sources = webs.size(), .files = files.size(),
                          .emails = emails.size()};
  std::string& out = body.text;
  out += instruction_paragraph;
  if (!books.empty()) {
    out += "## Books\n\n";
    for (const BookEntry& book : books) {
      out += "- **" + bold_title(book.title) + "**\n";
      if (!book.author.empty()) out += "  - Author: " + entry_value(book.author) + "\n";
      out += "  - Source URI: " + entry_value(book.source_uri) + "\n";
    }
    out += "\n";
  }
  if (!webs.empty()) {
    out += "## Web Sources\n\n";
    for (const auto& [title, url] : webs) out += "- **" + bold_title(title) + "**\n  - URL: " + entry_value(url) + "\n";
    out += "\n";
  }
  if (!files.empty()) {
    out += "## Files\n\n";
    // Appended piece by piece: thousands of entries, each otherwise made whole in a string of its own.
    for (const FileEntry& file : files) {
      out += "- **";
      out += bold_title(file.title);
      out += "**\n  - Type: ";
      out += entry_value(file.type_label);
      out += "\n  - Path: ";
      out += entry_value(file.path);
      out += '\n';
    }
    out += "\n";
  }
  if (!emails.empty()) {
    out += "## Emails\n\n";
    for (const std::string& name : emails) out += "- **" + bold_title(name) + "**\n  - Participants: (see emails.md)\n";
    out += "\n";
  }
  return body;
}

// Puts the front matter before a body made earlier. Returns an empty text when the outputs hold no
// file, which callers must read as "write no index".
std::string knowledge_index_text(const model::CombinedOutputsInfo& outputs, const KnowledgeIndexBody& body,
                                 std::string_view generated_on) {
  const std::vector<std::string> names = indexed_names(outputs);
  if (names.empty()) return {};
  std::string out = "---\nvarnelith:\n  role: index\n  scope: project\n  indexes:\n";
  // Names are quoted as YAML strings, so characters with a meaning in YAML cannot break the front
  // matter.
  for (const std::string& name : names) out += "  - " + quote_yaml_string(name) + "\n";
  out += "  traversal_priority: high\n  counts:\n";
  out += fmt::format("    books: {}\n    web_sources: {}\n    files: {}\n    emails: {}\n", body.books,
                     body.web_sources, body.files, body.emails);
  out += "  generated_on: " + quote_yaml_string(generated_on) + "\n---\n\n";
  out += body.text;
  return out;
}

std::string knowledge_index_text(const KnowledgeIndexInput& input, std::string_view generated_on) {
  // Tested before the body is made, since collecting the entries may look up every document on
  // disk for a text that would then be dropped.
  if (indexed_names(input.outputs).empty()) return {};
  return knowledge_index_text(input.outputs, knowledge_index_body(input), generated_on);
}

Result<void> write_knowledge_index(const KnowledgeIndexInput& input, const fs::path& combined) {
  const std::string text = knowledge_index_text(input, utils::rfc3339_utc_now());
  // An empty text is success, not failure: nothing is written, and an index file already in the
  // folder is left as it is.
  if (text.empty()) return {};
  if (auto written = write_pack_file(combined / knowledge_index_file, text); !written) {
    return fail("Failed to write {}: {}", knowledge_index_file, written.error().text);
  }
  return {};
}

}  // namespace vl::commands::build
