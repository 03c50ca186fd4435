// Trimming by the Unicode White_Space property, for the "blank after trimming" rules of the records.
#pragma once

#include <string_view>

#include "json/unicode.hpp"

namespace vl::model {

// `text` without White_Space code points at either end; invalid UTF-8 is never trimmed.
inline std::string_view trim_white_space(std::string_view text) { return unicode::trim(text); }
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace vl::model
