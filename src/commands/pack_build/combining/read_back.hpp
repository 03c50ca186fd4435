// Recognising the program's own Markdown, and taking an individual document apart again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/consent.hpp"

namespace vl::commands::build {

// Far above any converted text; only a file that is not one of ours can be larger.
inline constexpr std::uint64_t max_individual_document_bytes = std::uint64_t{1} << 30;

// A Markdown file that this program wrote (individual document, combined output, index, bundle,
// converted document). False for anything unreadable.
bool is_generated_markdown(const std::filesystem::path& path);
// Whether is_generated_markdown would read the file at all: its name is a Markdown file's.
bool has_markdown_extension(const std::filesystem::path& path);
// The test of a text's marks. A rebuild whose listing a full check confirmed takes that check's
// verdicts as they were: a new mark here needs core::converter_version raised, so that no record
// stays confirmed under the old marks.
bool is_generated_markdown_text(std::string_view text);

struct SplitDocument {
  std::optional<std::string> front_matter;  // up to and including the closing "---\n"
  std::string body;
};
SplitDocument split_individual_front_matter(std::string_view text);

std::string strip_front_matter_containing(std::string_view text, std::string_view marker);
std::string strip_generated_header(std::string_view text);
std::string strip_notice_suffix(std::string_view text, const model::ConsentSettings& consent);
std::optional<std::string> parse_source_modified(std::string_view text);
// The generation time an individual document's front matter records, when it is one this program
// wrote (an RFC 3339 text).
std::optional<std::string> parse_generated_at(std::string_view text);

// The section text of an individual document in a combined output.
std::string combined_section_text(std::string_view document, const model::ConsentSettings& consent);
// The same text as a view of `document`, or of `storage` in the rare case that needs a joined text:
// combining thousands of documents copies none of them.
std::string_view combined_section_body(std::string_view document, const model::ConsentSettings& consent,
                                       std::string& storage);

}  // namespace vl::commands::build
