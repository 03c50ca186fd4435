// The parts of a converted document that every format writes the same way.
#include "varnelith_core/converted_document.hpp"
#include "utils/hash.hpp"
#include "context_pack/markdown_name.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <ctime>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "json/unicode.hpp"
#include "utils/text.hpp"

namespace vl::core {

namespace {

// strftime takes the format through data(), which needs a terminating NUL; the view has one
// because it is made from a string literal.
constexpr std::string_view timestamp_format = "%Y-%m-%d %H:%M:%S";
constexpr std::size_t max_tag_slug_chars = 80;

// A path component that names a folder or file: not a root, ".", ".." or empty.
std::optional<std::string> component_name(const std::filesystem::path& component) {
  // On POSIX native() is the stored bytes with no conversion, so the tests and the returned copy
  // see the name exactly as the file system has it.
  const std::string& s = component.native();
  if (s.empty() || s == "." || s == ".." || component.has_root_directory() || component.has_root_name()) {
    return std::nullopt;
  }
  // A POSIX file name may be any bytes. One that is not UTF-8 counts as no name, so it cannot get
  // into the Markdown or the tags built from these names.
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

// The file name as Path::file_name sees it: none for a path ending in "..", "." or a root.
std::optional<std::string> last_component(const std::filesystem::path& path) {
  // A path with a trailing slash, such as "a/b/", has an empty file name and so yields none;
  // file_name_or and file_stem_or then return their fallback.
  if (!path.has_filename()) return std::nullopt;
  return component_name(path.filename());
}

// Compares as size_t before the cast, because narrowing first could turn a large count negative:
// 3,000,000,000 gives 2,147,483,647.
std::int32_t saturate_i32(std::size_t n) {
  return n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(n);
}

}  // namespace

std::string_view conversion_error_kind_code(ConversionErrorKind kind) { return json::enum_text(kind); }
std::string_view conversion_error_kind_name(ConversionErrorKind kind) {
  return model::conversion_error_name(kind);
}

bool wants_body_only(const ConversionOptions& options) {
  return options.output_profile == body_only_profile;
}

std::string local_timestamp_now() { return local_timestamp(std::chrono::system_clock::now()); }

std::string local_timestamp(std::chrono::system_clock::time_point time) {
  const std::time_t now = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // localtime_r fills the caller's own struct, where localtime would share one static buffer
  // between threads.
  localtime_r(&now, &local);
  char buffer[32];
  // With a four-digit year the text takes 19 characters and a NUL, well within the buffer.
  // strftime returns the length without the NUL, or 0 when the text does not fit, which would give
  // an empty string.
  const std::size_t n = std::strftime(buffer, sizeof buffer, timestamp_format.data(), &local);
  return std::string(buffer, n);
}

std::string conversion_timestamp(const ConversionOptions& options) {
  // An empty std::function tests false; calling it would throw bad_function_call, so the test has
  // to come first.
  return options.clock ? options.clock() : local_timestamp_now();
}

model::ConversionStatus conversion_status_value(const ConversionOutcome& status) {
  if (std::holds_alternative<ConversionSuccess>(status)) return model::ConversionStatus::success;
  if (std::holds_alternative<ConversionPartial>(status)) return model::ConversionStatus::partial;
  // Failure is reached by elimination: an alternative added to ConversionOutcome would be reported
  // as failed until it gets its own test above.
  return model::ConversionStatus::failed;
}

std::string_view conversion_status_code(const ConversionOutcome& status) {
  return json::enum_text(conversion_status_value(status));
}

std::optional<ConversionErrorKind> conversion_status_kind(const ConversionOutcome& status) {
  if (const auto* p = std::get_if<ConversionPartial>(&status)) return p->kind;
  if (const auto* f = std::get_if<ConversionFailed>(&status)) return f->kind;
  return std::nullopt;
}

ConvertedDocument success_document(std::string markdown, const ConversionOptions& options) {
  ConvertedDocument doc;
  // The order matters: the section record and the content copy both read markdown, so it is moved
  // into the document last.
  doc.sections = build_document_sections(options, markdown);
  doc.status = ConversionSuccess{markdown, {}, std::nullopt};
  doc.markdown = std::move(markdown);
  return doc;
}

ConvertedDocument partial_document(std::string markdown, const ConversionOptions& options,
                                   std::string reason, ConversionErrorKind kind,
                                   std::optional<std::string> issue_code) {
  ConvertedDocument doc;
  doc.sections = build_document_sections(options, markdown);
  // Inside this function the parameter issue_code hides the model function of the same name;
  // failed_document has the same overlap.
  doc.issue_code = std::move(issue_code);
  // The values follow the member order of ConversionPartial: content, warnings, reason,
  // page_report, kind. A change of that order in the struct must be made here too.
  doc.status = ConversionPartial{markdown, {}, std::move(reason), std::nullopt, kind};
  doc.markdown = std::move(markdown);
  return doc;
}

ConvertedDocument failed_document(std::string markdown, const ConversionOptions& options,
                                  std::string message, ConversionErrorKind kind,
                                  std::string issue_code) {
  ConvertedDocument doc;
  // A failed document still gets its section record when both ids are set; hash, length and token
  // estimate are then those of the failure text, unless the options bring a content hash.
  doc.sections = build_document_sections(options, markdown);
  doc.issue_code = std::move(issue_code);
  doc.status = ConversionFailed{std::move(message), {}, kind};
  doc.markdown = std::move(markdown);
  return doc;
}

std::string yaml_scalar(std::string_view value) {
  // Nothing after the colon would read back as null rather than as an empty text. The test must
  // also precede value.front() below, which is undefined on an empty view.
  if (value.empty()) return "''";
  // Quoted: ":", a line feed or a single quote anywhere; a first byte "#" or "-";
  // a first byte that YAML reads as an indicator ([ { * & ! | > % @ ` " ? ,), a comment
  // start (white space then "#") or a carriage return, which would not read back as written.
  constexpr std::string_view indicators = "#-[{*&!|>%@`\"?,";
  // A "#" inside the value matters only after a space or tab: "C# notes" stays bare, while "Notes
  // #2" is quoted, since YAML would drop "#2" as a comment. "Plan: A" is quoted for its colon.
  const bool quote = value.find_first_of(":\n'\r") != std::string_view::npos ||
                     indicators.find(value.front()) != std::string_view::npos ||
                     value.find(" #") != std::string_view::npos ||
                     value.find("\t#") != std::string_view::npos;
  if (!quote) return std::string(value);
  std::string out = "'";
  // Doubling the quote is the one escape that YAML's single-quoted style has, so backslashes need
  // no care: It's due becomes 'It''s due'.
  out += text::replace_all(value, "'", "''");
  out += '\'';
  return out;
}

// Works on decoded characters, not bytes. Runs of "-" are not merged: "R&D - Q1" loses the "&" and
// becomes "rd---q1".
std::string slugify_tag(std::string_view name) {
  std::string slug;
  for (std::size_t pos = 0; pos < name.size();) {
    const text::Decoded d = text::decode_at(name, pos);
    pos += d.length;
    // An undecodable sequence turns into the replacement character, which matches none of the
    // branches below and so is dropped like other non-ASCII text.
    const char32_t c = d.valid ? d.value : text::replacement_character;
    if (c >= 'A' && c <= 'Z') {
      slug += unicode::ascii_lower(static_cast<char>(c));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      slug += static_cast<char>(c);
    } else if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-') {
      slug += '-';
    }
  }
  const std::size_t first = slug.find_first_not_of('-');
  // Nothing but dashes was kept, or nothing at all, as with a name wholly in a non-Latin script.
  // The empty result lets build_document_tags leave out the region tag.
  if (first == std::string::npos) return {};
  const std::size_t last = slug.find_last_not_of('-');
  slug = slug.substr(first, last - first + 1);
  // Every kept character is ASCII, so 80 bytes are 80 characters.
  if (slug.size() > max_tag_slug_chars) slug.resize(max_tag_slug_chars);
  return slug;
}

std::vector<std::string> clean_tags(std::vector<std::string> tags) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto& tag : tags) {
    if (tag.empty()) continue;
    std::string lower = text::ascii_lower(tag);
    // insert copies lower into the set, so moving it into the result afterwards is sound.
    // Comparing the lower-cased form makes "PDF" and "pdf" one tag, at the place of the first.
    if (seen.insert(lower).second) out.push_back(std::move(lower));
  }
  return out;
}

std::vector<std::string> ancestor_folder_names(const std::filesystem::path& path) {
  std::vector<std::string> names;
  // Without a file name, as in "/data/in/", the path itself is the folder; otherwise its last
  // component is the document and is left out.
  const std::filesystem::path parent = path.has_filename() ? path.parent_path() : path;
  for (const auto& component : parent) {
    if (auto name = component_name(component)) names.push_back(std::move(*name));
  }
  // A path iterates from the root down, so the list is reversed: /data/Reports/2024/q1.pdf gives
  // 2024, Reports, data.
  return {names.rbegin(), names.rend()};
}

std::vector<std::string> build_document_tags(
    const std::filesystem::path& path, std::string_view format_word, std::string_view title,
    const std::function<std::string(std::string_view)>& slug) {
  std::vector<std::string> tags{std::string(format_word), "needs_review"};
  const auto folders = ancestor_folder_names(path);
  if (!folders.empty()) {
    // With a single folder, front and back are the same element and its tag is added twice;
    // clean_tags below removes the repeat. For /data/Reports/2024/q1.pdf the tags are region-2024
    // and region-data; Reports gets none.
    for (const std::string* folder : {&folders.front(), &folders.back()}) {
      std::string s = slug(*folder);
      if (!s.empty()) tags.push_back("region-" + s);
    }
  }
  tags.push_back("source-" + slug(title));
  return clean_tags(std::move(tags));
}

std::string build_document_summary(std::string_view title, std::string_view format_word,
                                   std::size_t words) {
  return fmt::format("{} ({}); ~{} words; 1 section", title, text::ascii_upper(format_word), words);
}

std::string build_failure_summary(std::string_view title, std::string_view format_word,
                                  std::string_view issue_code) {
  return fmt::format("{} ({}); {}", title, text::ascii_upper(format_word), issue_code);
}

std::string write_front_matter(const FrontMatter& fm) {
  std::string out = "---\n";
  out += "title: " + yaml_scalar(fm.title) + "\n";
  out += "source_file: " + yaml_scalar(fm.source_file) + "\n";
  // The timestamp and the document type skip yaml_scalar, as do the extra lines, so callers must
  // pass text that is already valid there: no single quote in the timestamp, for example.
  out += "converted_on: '" + fm.timestamp + "'\n";
  out += "document_type: " + fm.document_type + "\n";
  for (const auto& line : fm.after_document_type) out += line + "\n";
  out += "tags:\n";
  for (const auto& tag : fm.tags) out += "- " + yaml_scalar(tag) + "\n";
  out += "summary: " + yaml_scalar(fm.summary) + "\n";
  for (const auto& line : fm.after_summary) out += line + "\n";
  out += "generated_by_varnelith: true\n";
  out += "generator: Varnelith\n";
  out += "generated_on: '" + fm.timestamp + "'\n";
  out += "---\n\n";
  return out;
}

std::string file_name_or(const std::filesystem::path& path, std::string_view fallback) {
  auto name = last_component(path);
  return name ? *name : std::string(fallback);
}

std::string file_stem_or(const std::filesystem::path& path, std::string_view fallback) {
  auto name = last_component(path);
  if (!name) return std::string(fallback);
  const std::size_t dot = name->rfind('.');
  // A leading dot belongs to the name and does not start an extension.
  if (dot == std::string::npos || dot == 0) return *name;
  return name->substr(0, dot);
}

std::string lower_extension(const std::filesystem::path& path) {
  if (!path.has_filename()) return {};
  // Must be a copy: filename() returns a temporary path, and a reference to its native string
  // would dangle after this statement.
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return {};
  const std::string ext = name.substr(dot + 1);
  // Only the extension has to be UTF-8. A file whose stem holds other bytes still gets its
  // extension here, though file_stem_or falls back for it.
  if (!text::is_valid_utf8(ext)) return {};
  return text::ascii_lower(ext);
}

std::int32_t estimate_tokens(std::string_view text) {
  const std::size_t words = text::count_words(text);
  // For example, 100 words give 133.33, rounded up to 134, and 3 words give exactly 4.
  const float estimate = std::ceil(static_cast<float>(words) / 0.75f);
  // A float-to-int conversion out of range is undefined in C++: saturate by hand.
  if (std::isnan(estimate)) return 0;
  // The bound is 2^31, which a float holds exactly. The largest int32 is one less and has no float
  // form, hence ">=" against this value.
  if (estimate >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(estimate);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest sets length to the digest's real size, 32 bytes for SHA-256, so the hex text does
  // not take in the rest of the larger buffer.
  const int ok = EVP_Digest(bytes.data(), bytes.size(), digest, &length, utils::sha256_method(), nullptr);
  assert(ok == 1 && "SHA-256 is always available");
  (void)ok;
  return unicode::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::vector<SectionRecord> build_document_sections(const ConversionOptions& options,
                                                   std::string_view markdown) {
  if (!options.file_id || !options.author_id) return {};
  SectionRecord section;
  // The ":0" matches the default section_index of 0: the one section spans the whole text, from
  // char_start 0 to char_end.
  section.section_id = *options.file_id + ":0";
  section.file_id = *options.file_id;
  section.author_id = *options.author_id;
  // The two hashes cover different inputs, the source file or the converted text, so hashes made
  // with and without content_hash cannot be compared.
  section.section_hash = options.content_hash ? *options.content_hash : sha256_hex(markdown);
  section.file_version = options.file_version;
  // Counts characters, not bytes: "é" takes two bytes in UTF-8 but adds one.
  section.char_end = saturate_i32(text::count_scalar_values(markdown));
  section.token_estimate = estimate_tokens(markdown);
  return {std::move(section)};
}

std::string conversion_failed_markdown(std::string_view file_name, ConversionErrorKind kind,
                                       std::string_view reason) {
  // The file name and the reason are free text and go through markdown_name; the error name goes
  // in as it is.
  return fmt::format(
      "# Conversion Failed\n\n- Original filename: {}\n- Status: failed\n- Error code: {}\n- Reason: {}\n",
      context_pack::markdown_name(file_name), conversion_error_kind_name(kind), context_pack::markdown_name(reason));
}

ConvertedDocument write_failure_document(const std::filesystem::path& path, std::string_view reason,
                                         ConversionErrorKind kind, std::string_view issue_code,
                                         const ConversionOptions& options) {
  // The reason is used twice: through markdown_name in the document, and unchanged as the message
  // of the failed status.
  return failed_document(conversion_failed_markdown(file_name_or(path, "unknown"), kind, reason), options,
                         std::string(reason), kind, std::string(issue_code));
}

ConvertedDocument write_xml_failure_document(const std::filesystem::path& path,
                                             std::string_view reason,
                                             const ConversionOptions& options) {
  constexpr ConversionIssue issue = ConversionIssue::xml_parse_error;
  // Kind and code are both derived from the one issue constant, so they cannot disagree.
  return write_failure_document(path, reason, issue_kind(issue), issue_code(issue), options);
}

std::string fenced_code_block(std::string_view code, std::string_view language) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : code) {
    // Any other character, a line feed included, resets the run, so only adjacent backticks count,
    // wherever they stand in a line.
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // Three is the shortest fence Markdown accepts. Code with single backticks still gets 3, and
  // code holding a run of 3 gets 4.
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  std::string out = fence;
  out += language;
  out += '\n';
  out += code;
  // The closing fence must start its own line, so a missing last line feed is added. Empty code
  // needs none, as the opening line has just ended.
  if (!code.empty() && code.back() != '\n') out += '\n';
  out += fence;
  return out;
}

}  // namespace vl::core
