// The patterns that find section declarations in combined text and bundles. Both match the
// emitter's declaration without its heading line: the blank line before it (or the start of the
// text), the bracketed id line and the blank line after it. Digits of any script count, as the
// declarations have always been read.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace vl::context_pack {

// "^" is only the start of the text.
inline const re2::RE2& ctx_section_pattern() {
  static const re2::RE2 pattern(R"((?:^|\n\n)\[id: (ctx_\p{Nd}{3,})\]\n\n)");
  return pattern;
}

// "^" is also the start of every line.
inline const re2::RE2& ctx_declaration_pattern() {
  static const re2::RE2 pattern(R"((?m)(?:^|\n\n)\[id: (ctx_\p{Nd}{3,})\]\n\n)");
  return pattern;
}

// Calls fn(whole match, ctx id) for each match, leftmost first and not overlapping; "^" keeps
// its meaning against the whole text.
template <class Fn>
void for_each_ctx_match(const re2::RE2& pattern, std::string_view text, Fn&& fn) {
  re2::StringPiece groups[2];
  std::size_t pos = 0;
  while (pos <= text.size() &&
         pattern.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), re2::RE2::UNANCHORED, groups, 2)) {
    const std::string_view whole(groups[0].data(), groups[0].size());
    fn(whole, std::string_view(groups[1].data(), groups[1].size()));
    pos = static_cast<std::size_t>(whole.data() - text.data()) + whole.size();
  }
}

}  // namespace vl::context_pack
