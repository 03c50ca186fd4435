// What every converter shares: the call options, the result record and its status, the
// front matter with its scalar quoting, tags, summaries, section records and the
// "# Conversion Failed" document.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "model/conversion_issue.hpp"

namespace vl::core {

// The kind of a conversion problem (stored as one byte; JSON form its snake_case code).
using model::ConversionErrorKind;
std::string_view conversion_error_kind_code(ConversionErrorKind kind);  // "corrupt_document"
std::string_view conversion_error_kind_name(ConversionErrorKind kind);  // "CorruptDocument"

// The options of one converter call. Texts are the caller's; converters read them only.
struct ConversionOptions {
  // Exactly "llm_body" asks for the body alone; anything else gives the full document.
  std::string output_profile = "llm_full";
  // Both ids present: the result carries one section record.
  std::optional<std::string> file_id;
  std::optional<std::string> author_id;
  // Anonymisation is refused by the router before any converter runs.
  bool anonymize = false;
  std::optional<std::vector<json::Value>> anonymization_rules;
  std::optional<std::int32_t> file_version;
  // Lower-case hex SHA-256 of the source file; used as the section hash when present.
  std::optional<std::string> content_hash;
  // The conversion's local time as "%Y-%m-%d %H:%M:%S", asked once per conversion. Empty means
  // the system clock; tests fix it.
  std::function<std::string()> clock;
  // The caller's cancel flag (the build's): a conversion in a worker is stopped when it is set.
  const std::atomic<bool>* cancel = nullptr;
  // How far a long conversion is (parts done, parts in all; pages of a PDF read in ranges),
  // called on the thread that waits for the conversion. Empty: nobody asks.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // Told once the conversion has ended, its document or its failure ready, on the thread that
  // waits for it: the files of one call end in whatever order their workers finish them.
  std::function<void()> ended;
};

// The version of what the converters write. Raise it with every change that alters a converted
// text for the same input: a rebuild then converts every file again instead of reusing the
// individual documents of an older version.
inline constexpr std::string_view converter_version = "2";

inline constexpr std::string_view body_only_profile = "llm_body";
bool wants_body_only(const ConversionOptions& options);
// The one timestamp of a conversion: the options' clock, else the local time now.
std::string conversion_timestamp(const ConversionOptions& options);
std::string local_timestamp_now();
// The same form of a given time.
std::string local_timestamp(std::chrono::system_clock::time_point time);

// The content statistics of one PDF page.
struct PageContentStats {
  std::uint64_t text_chars = 0;     // non-white-space characters of the page's text
  std::uint64_t content_bytes = 0;  // raw lengths of the page's content streams
  std::uint32_t page_number = 0;    // from 1, in page-tree order
  bool filter_by_reference = false; // a content stream names its filter indirectly
  bool decode_failed = false;       // a content stream of the page does not decode
};

struct PdfPageReport {
  std::vector<PageContentStats> pages;
  std::uint64_t page_count = 0;
  std::uint64_t repaired_streams = 0;  // content streams whose indirect filters were repaired
};

struct SectionRecord {
  std::string section_id;  // file id + ":0"
  std::string file_id;
  std::string author_id;
  std::string section_hash;  // the content hash, else SHA-256 of the markdown
  std::optional<std::int32_t> file_version;
  std::int32_t section_index = 0;
  std::int32_t char_start = 0;
  std::int32_t char_end = 0;  // Unicode scalar values of the markdown
  std::int32_t token_estimate = 0;
};

// One replacement made in a document. No converter produces one.
struct RedactionEntry {
  std::string original;
  std::string replacement;
  std::string rule_id;
  std::int64_t offset = 0;
};

struct ConversionSuccess {
  std::string content;  // a copy of the markdown
  std::vector<std::string> warnings;
  std::optional<PdfPageReport> page_report;
};

struct ConversionPartial {
  std::string content;
  std::vector<std::string> warnings;
  std::string reason;  // a code ("xlsx_empty_body") or a sentence
  std::optional<PdfPageReport> page_report;
  ConversionErrorKind kind = ConversionErrorKind::unknown;
};

struct ConversionFailed {
  std::string message;  // the user text; also the failure document's "Reason" line
  std::vector<std::string> warnings;
  ConversionErrorKind kind = ConversionErrorKind::unknown;
};

// What a conversion came to, with its details (the records keep only its `model::ConversionStatus`).
using ConversionOutcome = std::variant<ConversionSuccess, ConversionPartial, ConversionFailed>;

// The outcome of a status as the records write it: success, partial or failed.
model::ConversionStatus conversion_status_value(const ConversionOutcome& status);
std::string_view conversion_status_code(const ConversionOutcome& status);  // "success"...
// The issue kind of a partial or failed status; none for success.
std::optional<ConversionErrorKind> conversion_status_kind(const ConversionOutcome& status);

struct ConvertedDocument {
  std::string markdown;
  std::vector<SectionRecord> sections;  // zero or one
  std::vector<RedactionEntry> redactions;
  std::optional<std::string> issue_code;
  ConversionOutcome status;
};

// The issues written into `issue_code`, with their kinds and user texts: model/issues.def.
using model::ConversionIssue;
using model::issue_code;
using model::issue_kind;
using model::issue_text;

// Results with `content` = a copy of the markdown, no warnings and no page report.
ConvertedDocument success_document(std::string markdown, const ConversionOptions& options);
ConvertedDocument partial_document(std::string markdown, const ConversionOptions& options,
                                   std::string reason, ConversionErrorKind kind,
                                   std::optional<std::string> issue_code);
// The failed result: `message` is the user text, there is no content copy.
ConvertedDocument failed_document(std::string markdown, const ConversionOptions& options,
                                  std::string message, ConversionErrorKind kind,
                                  std::string issue_code);

// The front-matter form of a free-text value: bare when YAML reads it back as it stands,
// else in single quotes with inner quotes doubled.
std::string yaml_scalar(std::string_view value);

// The tag slug: ASCII letters lower-cased, digits and "_" kept, white space and "-" each
// one "-", everything else dropped, "-" trimmed, at most 80 characters.
std::string slugify_tag(std::string_view name);

// Drops empty tags, lower-cases ASCII letters, drops repeats keeping the first.
std::vector<std::string> clean_tags(std::vector<std::string> tags);

// The names of the folders that contain `path`, nearest first; ancestors without a name (a
// root) or with a name that is not valid UTF-8 are skipped.
std::vector<std::string> ancestor_folder_names(const std::filesystem::path& path);

// The shared tag list: format word, "needs_review", "region-" + slug of the nearest and of the
// outermost named folder (each when its slug is not empty), "source-" + slug of the title;
// then cleaned. `slug` is slugify_tag unless the format says otherwise.
std::vector<std::string> build_document_tags(
    const std::filesystem::path& path, std::string_view format_word, std::string_view title,
    const std::function<std::string(std::string_view)>& slug = slugify_tag);

// "{title} ({FORMAT}); ~{words} words; 1 section".
std::string build_document_summary(std::string_view title, std::string_view format_word,
                                   std::size_t words);
// "{title} ({FORMAT}); {code}": the summary of some formats' failure documents.
std::string build_failure_summary(std::string_view title, std::string_view format_word,
                                  std::string_view issue_code);

// The values of the nine front-matter keys. Extra lines (already formatted, without their
// line ends) go after `document_type` (DOCX) or after `summary` (EPUB).
struct FrontMatter {
  std::string title;
  std::string source_file;
  std::string timestamp;
  std::string document_type;
  std::vector<std::string> tags;
  std::string summary;
  std::vector<std::string> after_document_type;
  std::vector<std::string> after_summary;
};
// From "---\n" to the closing "---\n\n".
std::string write_front_matter(const FrontMatter& front_matter);

// `code` as a fenced code block tagged `language` (none when empty). The fence is one backtick
// longer than the longest run of backticks in the code, so no line of it can close the block.
std::string fenced_code_block(std::string_view code, std::string_view language);

// The last path component when it is valid UTF-8, else `fallback`.
std::string file_name_or(const std::filesystem::path& path, std::string_view fallback);
// The last component without its last extension ("notes.final" of notes.final.html; ".html"
// of .html), when valid UTF-8, else `fallback`.
std::string file_stem_or(const std::filesystem::path& path, std::string_view fallback);
// The text after the last "." of the file name, ASCII lower-cased; empty when the name has no
// dot, begins with its only dot, or the extension is not valid UTF-8.
std::string lower_extension(const std::filesystem::path& path);

// ceil(words / 0.75) in single precision, saturated to 32 bits.
std::int32_t estimate_tokens(std::string_view text);
// SHA-256 of the bytes, 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// Empty unless both ids are present, else the one section record over `markdown`.
std::vector<SectionRecord> build_document_sections(const ConversionOptions& options,
                                                   std::string_view markdown);

// "# Conversion Failed\n\n- Original filename: {}\n- Status: failed\n- Error code: {}\n- Reason: {}\n"
std::string conversion_failed_markdown(std::string_view file_name, ConversionErrorKind kind,
                                       std::string_view reason);
// The failed result around the "# Conversion Failed" document, the same under every profile.
ConvertedDocument write_failure_document(const std::filesystem::path& path, std::string_view reason,
                                         ConversionErrorKind kind, std::string_view issue_code,
                                         const ConversionOptions& options);
// The XML converter's failure: "xml_parse_error", CorruptDocument.
ConvertedDocument write_xml_failure_document(const std::filesystem::path& path,
                                             std::string_view reason,
                                             const ConversionOptions& options);

}  // namespace vl::core
