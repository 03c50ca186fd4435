// A local text file as a converted document: body by extension, front matter, title heading.
#include "varnelith_core/local/local.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "utils/text.hpp"
#include "utils/text_encoding.hpp"
#include "varnelith_core/local/local_internal.hpp"
#include "varnelith_core/source_file.hpp"

namespace vl::core {

namespace {

// The parent folder's name for the summary's "; in {folder}": none for a root or a name
// that is not valid UTF-8.
std::optional<std::string> parent_folder_name(const std::filesystem::path& path) {
  // The empty fallback is also the "no name" marker tested next, so changing it would put a
  // made-up folder into summaries. A bare relative path such as "notes.md" has an empty parent
  // path.
  std::string name = file_name_or(path.parent_path(), "");
  if (name.empty()) return std::nullopt;
  return name;
}

// The fence language of a source or log file, by extension; none for the other local formats.
std::optional<std::string_view> code_language(std::string_view extension) {
  // Matching is exact, so callers pass the extension in lower case and without its dot. A pair
  // here also makes that extension convertible, since convert_local_document asks this table. It
  // asks before its "tsv" branch, so a "tsv" entry would turn those tables into fenced code.
  static constexpr std::pair<std::string_view, std::string_view> languages[] = {
      {"js", "javascript"}, {"ts", "typescript"}, {"jsx", "jsx"},   {"tsx", "tsx"},   {"json", "json"},
      {"css", "css"},       {"vbs", "vbscript"},  {"log", "text"},  {"applescript", "applescript"},
  };
  for (const auto& [ext, language] : languages) {
    if (ext == extension) return language;
  }
  return std::nullopt;
}

LocalConversionError message_error(std::string text) {
  return {LocalConversionError::Kind::message, std::move(text)};
}

}  // namespace

// The meaning of detail depends on kind: a bare extension for unsupported_extension, a complete
// text for message. With detail "xyz" the first gives "unsupported file extension for local
// conversion: xyz".
std::string LocalConversionError::display_text() const {
  if (kind == Kind::unsupported_extension) {
    return "unsupported file extension for local conversion: " + detail;
  }
  return detail;
}

std::string wrap_local_conversion_error(const std::filesystem::path& path,
                                        const LocalConversionError& error) {
  return fmt::format("[varnelith] Local conversion failed for {}: {}", path.string(),
                     error.display_text());
}

Result<std::string> read_text_file_lossy(const std::filesystem::path& path) {
  VL_TRY(const std::string bytes, read_source_bytes(path));
  // The trimmed text is copied into its own string before the decoded temporary ends with this
  // statement.
  return std::string(text::trim(text::decode_text_lossy(bytes)));
}

LocalConversionResult convert_local_document(const std::filesystem::path& path,
                                             const ConversionOptions& options) {
  const std::string extension = lower_extension(path);
  std::string body;
  if (extension == "md" || extension == "liquid" || extension == "txt") {
    auto text = read_text_file_lossy(path);
    if (!text) return message_error(std::move(text).error().text);
    body = std::move(text).value();
  } else if (extension == "csv") {
    auto text = read_text_file_lossy(path);
    if (!text) return message_error(std::move(text).error().text);
    body = local::render_csv_table(local::parse_csv(*text));
  } else if (const auto language = code_language(extension)) {
    auto text = read_text_file_lossy(path);
    if (!text) return message_error(std::move(text).error().text);
    body = fenced_code_block(*text, *language);
  } else if (extension == "tsv") {
    // Unlike the other branches, this one hands over the path, so the renderer does its own
    // reading and reports its own failure.
    auto table = render_delimited_table(path);
    if (!table) return message_error(std::move(table).error().text);
    body = std::move(table).value();
  } else {
    return LocalConversionError{LocalConversionError::Kind::unsupported_extension, extension};
  }
  // Trimming in the reader covers only the raw text; tables and fences are built after it. Both
  // output forms and the word count start from this trimmed body.
  body = std::string(text::trim(body));

  // Body-only output leaves before any metadata is built, so it has neither front matter nor title
  // heading.
  if (wants_body_only(options)) return success_document(std::move(body), options);

  const std::string title = file_stem_or(path, "untitled");
  FrontMatter fm;
  fm.title = title;
  fm.source_file = file_name_or(path, "unknown");
  fm.timestamp = conversion_timestamp(options);
  fm.document_type = extension;
  fm.tags = build_document_tags(path, extension, title, local_tag_slug);
  // Two more than the body's words: the count this format has always written.
  fm.summary = build_document_summary(title, extension, text::count_words(body) + 2);
  // The folder goes after the finished summary: a file in "reports" ends with "; in reports".
  if (const auto parent = parent_folder_name(path)) fm.summary += "; in " + *parent;

  std::string markdown = write_front_matter(fm);
  // The title heading is added even when the body already opens with one, unlike in
  // compose_pdf_document.
  markdown += "# " + title + "\n\n" + body;
  return success_document(std::move(markdown), options);
}

}  // namespace vl::core
