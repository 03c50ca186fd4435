// Word-level helpers of the PDF converter.
#include "varnelith_core/pdf/text_units.hpp"

namespace vl::core::pdf {

std::uint64_t count_non_white_space(std::string_view s) {
  std::uint64_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto [white, length] = text::white_space_at(s, pos);
    if (!white) ++n;
    // Steps by whole characters, so one of several bytes counts once.
    pos += length;
  }
  return n;
}

// Lines differing only in spacing share a key: "  Page \t 3 " gives "Page 3". A blank line gives
// an empty key.
std::string line_key(std::string_view line) {
  std::string key;
  for_each_word(line, [&](std::string_view word) {
    if (!key.empty()) key.push_back(' ');
    key.append(word);
  });
  return key;
}

}  // namespace vl::core::pdf
