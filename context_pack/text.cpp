// Text rules shared by the pack format.
#include "context_pack/text.hpp"

namespace vl::context_pack {

// Tests for blank text, splits lines and collapses white space, on top of the header's decoding,
// trimming and line walk.
bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  bool pending_space = false;
  while (i < text.size()) {
    const Decoded d = decode_at(text, i);
    if (is_white_space(d.value)) {
      // Only noted here and written before the next kept character, so leading and trailing white
      // space leave nothing behind.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

}  // namespace vl::context_pack
