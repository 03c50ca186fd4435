// The white-space normalisation that every converted text passes before it is written: the text
// in its canonical form when the integrity check proves that no visible content changed, else as
// the converter gave it, with one diagnostic line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vl::commands::build {

// The switch TRESK_POSTPROCESS_TEXT, read once per process (unset: on).
bool postprocess_text_enabled();
// The switch for a given value of the variable (none: unset or not valid UTF-8).
bool postprocess_value_enabled(std::optional<std::string_view> value);

// The normalised text when the integrity check proves that no visible content changed, else the
// input with one diagnostic line. `label` names the item in those lines.
std::string normalize_with_integrity(std::string_view label, std::string_view markdown);
std::string normalize_with_integrity(std::string_view label, std::string_view markdown, bool enabled);

}  // namespace vl::commands::build
