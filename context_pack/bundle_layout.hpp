// The body of a bundle file: the front block, "## Content" with the part's combined text, the
// Machine-Oriented Appendix and the For Human Readers section, in this order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::context_pack {

inline constexpr std::string_view content_heading = "## Content\n\n";
inline constexpr std::string_view appendix_heading = "## Machine-Oriented Appendix\n\n";
inline constexpr std::string_view human_readers_heading = "## For Human Readers\n\n";
// Opens the AI summary block at the end of a document section.
inline constexpr std::string_view ai_summary_marker = "\n\n---\n\n**AI Summary**\n\n";

// The four texts unchanged between the fixed headings, then one line feed if the result does not
// end with one.
std::string assemble_bundle_body(std::string_view front_block, std::string_view content, std::string_view appendix,
                                 std::string_view human_readers);
// The same, the content being the pieces one after another, so a part is not joined first.
std::string assemble_bundle_body(std::string_view front_block, std::span<const std::string_view> content,
                                 std::string_view appendix, std::string_view human_readers);
// The same into `out`, its earlier text replaced: a caller that writes one bundle after another
// keeps the room, whose fresh pages cost more than the copy.
void assemble_bundle_body_into(std::string& out, std::string_view front_block, std::span<const std::string_view> content,
                               std::string_view appendix, std::string_view human_readers);
// The four traversal lines of the instructions block.
std::vector<std::string> default_traversal();
// The For Human Readers text: 560 bytes, no final line feed.
std::string overview_text();
// The text after the last AI summary marker, trimmed; none when absent or blank.
std::optional<std::string> extract_ai_summary(std::string_view section);

}  // namespace vl::context_pack
