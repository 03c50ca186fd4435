// An EPUB book as a converted document: the archive opened and tested for protection, the
// package document found through container.xml, and every spine chapter rendered in reading
// order under the book's title, authors and language.
#include "varnelith_core/epub/epub.hpp"
#include "context_pack/markdown_name.hpp"

#include <fstream>

#include <fmt/format.h>

#include "utils/text.hpp"
#include "varnelith_core/epub/epub_internal.hpp"
#include "varnelith_core/html/html.hpp"
#include "varnelith_core/html/html_internal.hpp"

namespace vl::core {

namespace {

constexpr std::string_view format_word = "epub";
constexpr std::string_view default_file_name = "unknown.epub";
// Stands in for the title when the path gives no stem; `default_name` does the same for the tags
// and the summary.
constexpr std::string_view default_title = "book";
constexpr std::string_view default_name = "epub";
constexpr std::string_view default_authors = "Unknown";
constexpr std::string_view default_language = "unknown";
constexpr std::string_view container_entry = "META-INF/container.xml";

// Runs of space, tab, line feed and carriage return as one space, then trimmed of Unicode white space.
std::string normalize_heading(std::string_view s) { return std::string(text::trim(normalize_html_text(s))); }

using html::child_at;
using html::children_of;
using html::is_element;
using html::is_text;

using html::walk_below;
using html::WalkStep;

// The text pieces below an element joined with single spaces, normalised.
std::string element_text(const GumboNode& element) {
  std::string out;
  walk_below(element, [&](const GumboNode& child, std::size_t) {
    if (!is_text(child)) return WalkStep::descend;
    // The space keeps pieces split by markup apart: <h1>One<br/>Two</h1> gives "One Two", not
    // "OneTwo". Any doubled spaces are folded by normalize_heading at the end.
    if (!out.empty()) out += ' ';
    out += html::text_of(child);
    return WalkStep::skip;
  });
  return normalize_heading(out);
}

// The heading text of a chapter: of the first h1, else of the first h2, the first h3, the
// title, whichever is not blank.
std::optional<std::string> chapter_heading(const HtmlDocument& document) {
  constexpr GumboTag order[] = {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_TITLE};
  // Parallel to `order`: slot i holds the first element with tag order[i], so one walk finds all
  // four candidates and the choice is made afterwards by rank, not by place in the document.
  const GumboNode* first[std::size(order)] = {};
  walk_below(document.document(), [&](const GumboNode& child, std::size_t) {
    if (!is_element(child)) return WalkStep::skip;
    for (std::size_t i = 0; i < std::size(order); ++i) {
      if (child.v.element.tag == order[i] && !first[i]) first[i] = &child;
    }
    return WalkStep::descend;
  });
  for (const GumboNode* element : first) {
    // Only the first element of each tag is a candidate: when the first h1 is blank, the first h2
    // is tried next, not a second h1.
    if (!element) continue;
    std::string heading = element_text(*element);
    if (!heading.empty()) return heading;
  }
  return std::nullopt;
}

std::string authors_of(const EpubPackage& package) {
  if (package.creators.empty()) return std::string(default_authors);
  return text::join(package.creators, ", ");
}

// One row for each of the three codes ("corrupt_epub", "unsupported_epub_structure", "drm_protected"):
// the kind is the code's, whichever row.
ConversionErrorKind failure_kind(std::string_view code) {
  constexpr ConversionIssue own_issues[] = {ConversionIssue::epub_not_opened, ConversionIssue::epub_no_container,
                                            ConversionIssue::drm_protected};
  return model::issue_kind_among(code, own_issues);
}

}  // namespace

namespace epub {

std::string tighten_list_lines(std::string_view body) {
  // Views into `body`, one for each line without its line feed. An empty body gives one empty
  // line.
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = body.find('\n', start);
    lines.push_back(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const auto is_item = [](std::string_view line) { return text::trim_start(line).starts_with("- "); };
  std::string out;
  bool first = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Neighbours are looked up in the original lines, so just a lone blank line goes: "- a\n\n- b"
    // becomes "- a\n- b", while two blank lines in a row both stay, each having a blank neighbour.
    // Indented items count as items; numbered ones do not.
    const bool drop = i > 0 && i + 1 < lines.size() && text::trim(lines[i]).empty() && is_item(lines[i - 1]) &&
                      is_item(lines[i + 1]);
    if (drop) continue;
    // A flag rather than a test for empty `out`, because the first line may itself be empty and
    // still needs its line feed after it.
    if (!first) out += '\n';
    first = false;
    out += lines[i];
  }
  return std::string(text::trim(out));
}

std::optional<std::string> render_chapter_section(std::string_view xhtml, std::size_t position) {
  const HtmlDocument document = HtmlDocument::parse(xhtml);
  const std::string markdown = select_html_content_root(document);
  // Checked before the heading is looked for, so a chapter that has a title element but renders to
  // blank text gives no section.
  if (text::trim(markdown).empty()) return std::nullopt;

  const auto heading = chapter_heading(document);
  const std::string heading_line = heading ? "## " + *heading : fmt::format("## Chapter {}", position);

  // A chapter whose first line repeats its heading loses that line.
  const std::size_t first_break = markdown.find('\n');
  std::string_view first_line = std::string_view(markdown).substr(0, first_break);
  if (first_line.ends_with('\r')) first_line.remove_suffix(1);
  std::string first(text::trim(first_line));
  // An h1 renders as "# Intro" but the section heading is "## Intro", so the line is raised to the
  // same level before the comparison. A first line "### Intro" is left alone, does not match, and
  // stays in the body.
  if (first.size() > 1 && first.starts_with("# ")) first = "## " + std::string(text::trim(std::string_view(first).substr(2)));
  std::string_view body = markdown;
  if (first == text::trim(heading_line)) {
    // When the heading was the only line the body is empty, and the section is still returned with
    // its heading alone.
    body = first_break == std::string::npos ? std::string_view{} : std::string_view(markdown).substr(first_break + 1);
  }
  return heading_line + "\n\n" + tighten_list_lines(text::trim(body));
}

}  // namespace epub

std::vector<std::string> build_epub_tags(const std::filesystem::path& path) {
  return build_document_tags(path, format_word, file_stem_or(path, default_name));
}

std::string build_epub_summary(std::string_view name, std::size_t words) {
  return fmt::format("{} (EPUB); ~{} words; 1 section; in epub", name, words);
}

std::string write_epub_front_matter(std::string_view title, std::string_view file_name, std::string_view authors,
                                    std::string_view language, const std::vector<std::string>& tags,
                                    std::string_view summary, std::string_view timestamp) {
  FrontMatter fm;
  fm.title = title;
  fm.source_file = file_name;
  fm.timestamp = timestamp;
  fm.document_type = format_word;
  fm.tags = tags;
  fm.summary = summary;
  // These lines are handed over ready-made, so the texts from the book are turned into YAML
  // scalars here. All authors form one list item, already joined by the caller. The two nulls are
  // fields that EpubPackage does not carry.
  fm.after_summary = {"authors:", "- " + yaml_scalar(authors), "pubdate: null", "language: " + yaml_scalar(language),
                      "identifier: null"};
  return write_front_matter(fm);
}

ConvertedDocument build_epub_failure_document(const std::filesystem::path& path, const ConversionOptions& options,
                                              std::string_view code, std::string_view user_text) {
  const std::string title = file_stem_or(path, default_title);
  std::string markdown = "# " + title + "\n\n" + std::string(text::trim(user_text));
  if (!wants_body_only(options)) {
    // The front matter goes before the finished body, with the default author and language and a
    // count of 0 words, since nothing from the book is used here.
    markdown = write_epub_front_matter(title, file_name_or(path, default_file_name), default_authors, default_language,
                                       build_epub_tags(path), build_epub_summary(file_stem_or(path, default_name), 0),
                                       conversion_timestamp(options)) +
               markdown;
  }
  return failed_document(std::move(markdown), options, std::string(user_text), failure_kind(code), std::string(code));
}

ConvertedDocument convert_epub_to_markdown(const std::filesystem::path& path, const ConversionOptions& options,
                                           const EpubLimits& limits) {
  const auto failure = [&](ConversionIssue issue) {
    return build_epub_failure_document(path, options, issue_code(issue), issue_text(issue));
  };
  // Tried separately so that a file that cannot be opened is reported differently from one that
  // opens but is not a readable archive.
  if (!std::ifstream(path, std::ios::binary).is_open()) return failure(ConversionIssue::epub_not_opened);
  auto archive = utils::ZipArchive::open_file(path, limits.zip);
  if (!archive.ok()) return failure(ConversionIssue::epub_not_parsed);
  // Comes before any part of the book is read, so a protected book is reported as protected and
  // not as one with a missing or broken part.
  if (epub::is_drm_protected(*archive)) return failure(ConversionIssue::drm_protected);

  const auto container = read_zip_entry_text(*archive, container_entry);
  if (!container.ok()) return failure(ConversionIssue::epub_no_container);
  const auto package_path = epub::read_rootfile_path(*container);
  if (!package_path.ok()) return failure(ConversionIssue::epub_no_rootfile);
  const auto package_xml = read_zip_entry_text(*archive, *package_path);
  if (!package_xml.ok()) return failure(ConversionIssue::epub_no_package);
  const auto package = parse_epub_package(*package_xml, limits.max_spine_entries);
  if (!package.ok()) return failure(ConversionIssue::epub_bad_package);
  // Both are needed: the spine gives the order and the manifest turns each idref into an href.
  if (package->spine.empty() || package->manifest.empty()) {
    return failure(ConversionIssue::epub_empty_spine);
  }

  std::string chapters;
  std::size_t position = 0;
  for (const std::string& idref : package->spine) {
    // Counted before any chapter is skipped, so fallback headings follow the place in the spine:
    // if entry 2 is not in the manifest, entry 3 is still "Chapter 3".
    ++position;
    const auto item = package->manifest.find(idref);
    if (item == package->manifest.end()) continue;
    const auto xhtml = read_zip_entry_text(*archive, resolve_epub_href(*package_path, item->second));
    // One unreadable chapter costs only itself; the book fails later only if no chapter is left.
    // An idref listed twice is rendered twice.
    if (!xhtml.ok()) continue;
    const auto section = epub::render_chapter_section(*xhtml, position);
    if (!section) continue;
    const std::size_t separator = chapters.empty() ? 0 : 2;
    // `chapters` never grows past the limit, so the subtraction cannot wrap. With a limit of 100
    // and 60 bytes held, a section of 38 plus the separator of 2 just fits and one of 39 ends the
    // loop. It stops rather than skips, so no later chapter appears after a gap made by the limit.
    if (section->size() + separator > limits.max_markdown_bytes - chapters.size()) break;
    if (separator) chapters += "\n\n";
    chapters += *section;
  }
  // Also reached when the first section to be added is larger than the limit by itself.
  if (chapters.empty()) return failure(ConversionIssue::epub_no_chapters);

  const std::string title = package->title.value_or(file_stem_or(path, default_title));
  const std::string authors = authors_of(*package);
  const std::string language = package->language.value_or(std::string(default_language));
  // The three names pass through markdown_name for the body only; the front matter below takes the
  // plain texts.
  std::string body = fmt::format("# {}\n\n**Author:** {} **Language:** {}\n\n{}", context_pack::markdown_name(title),
                                 context_pack::markdown_name(authors), context_pack::markdown_name(language), chapters);
  if (wants_body_only(options)) return success_document(std::move(body), options);

  std::string markdown =
      write_epub_front_matter(title, file_name_or(path, default_file_name), authors, language, build_epub_tags(path),
                              build_epub_summary(file_stem_or(path, default_name), text::count_words(body)),
                              conversion_timestamp(options));
  markdown += body;
  return success_document(std::move(markdown), options);
}

}  // namespace vl::core
