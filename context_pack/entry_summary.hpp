// The one-line summary of a navigation entry: a lead (the first line of the body that reads like
// prose) and a suffix with the type, the source and two size counts; at most 200 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vl::context_pack {

inline constexpr std::size_t max_summary_bytes = 200;

std::string build_entry_summary(std::string_view text, std::string_view doc_type, std::string_view name,
                                std::string_view source);
std::string summary_lead_text(std::string_view text, std::string_view doc_type, std::string_view name);
// Leading '#' marks, asterisks, the first complete link and an enclosing pair of backticks go;
// white space is collapsed.
std::string strip_inline_markdown(std::string_view line);

}  // namespace vl::context_pack
