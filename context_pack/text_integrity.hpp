// The text-integrity guard: the whitespace normalisation of a converted document, and the checks
// that it changed nothing but whitespace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace vl::context_pack {

// Line endings to "\n", trailing white space of each line removed, runs of blank lines to one
// empty line, a final line feed kept when there was one.
std::string canonical_normalize(std::string_view text);
// "normalized output does not match canonical normalize(before)", or "non-whitespace content
// changed during normalization (skeleton mismatch)".
Result<void> check_canonical_normalization(std::string_view before, std::string_view after);
// The second of those checks alone, for an `after` that is canonical_normalize(before) already.
Result<void> check_normalized_content(std::string_view before, std::string_view after);
// content_skeleton(a) == content_skeleton(b), without building either.
bool same_content_skeleton(std::string_view a, std::string_view b);
// In warn-only mode, a warning text when the skeletons differ.
std::optional<std::string> check_skeleton(std::string_view before, std::string_view after);
std::string content_skeleton(std::string_view text);
std::string normalize_line_endings(std::string_view text);

// VARNELITH_INTEGRITY_WARN_SKELETON, read once per process.
bool warn_skeleton_enabled();
// The rule behind it: "1", "on", "yes" or "true", trimmed, in any letter case.
bool warn_skeleton_value_enabled(std::optional<std::string_view> value);

}  // namespace vl::context_pack
