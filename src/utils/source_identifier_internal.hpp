// UTF-8 helpers shared by the identifier and path code here; they forward to the one text module.
#pragma once

#include <string>
#include <string_view>

#include "utils/text.hpp"

namespace vl::utils::source_identifier_detail {

// Length of the well-formed UTF-8 sequence at pos, or of its maximal invalid subpart.
inline std::size_t utf8_sequence_at(std::string_view s, std::size_t pos, bool& valid) {
  const auto d = text::decode_at(s, pos);
  valid = d.valid;
  return d.length;
}

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view s) { return text::decode_utf8_lossy(s); }

}  // namespace vl::utils::source_identifier_detail
