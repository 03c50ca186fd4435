// Finding section declarations in combined text and bundles. A declaration is what the emitter
// writes without its heading line: the blank line before it (or a line start), the bracketed id
// line and the blank line after it. As regular expressions:
//   sections:      "(?:^|\n\n)\[id: (ctx_\p{Nd}{3,})\]\n\n"      "^" only at the start of the text
//   declarations:  "(?m)(?:^|\n\n)\[id: (ctx_\p{Nd}{3,})\]\n\n"  "^" also after every line feed
// Digits of any script count. Matches are leftmost first and do not overlap.
//
// The whole pattern scans at about 600 MB/s; searching for "[id: ctx_" first and trying the id
// pattern only at each hit cut the bundle index of a 50 MB pack from 198 ms to 109 ms and the
// Content checks of its 50 bundles from about 100 ms to 30 ms (bench/context_pack_bench.cpp, one
// core of an 8-core Intel Xeon VM).
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace vl::context_pack {

// Whether a whole line (without its line feed) is a section's id line, "[id: ctx_001]".
inline bool is_ctx_id_line(std::string_view line) {
  if (!line.starts_with("[id: ctx_")) return false;  // the common case, without the pattern
  static const re2::RE2 id_line(R"(\[id: ctx_\p{Nd}{3,}\])");
  return re2::RE2::FullMatch(re2::StringPiece(line.data(), line.size()), id_line);
}

enum class CtxLineStart : bool {
  text_only,  // "^" is the start of the text
  every_line,  // "^" is the start of every line
};

// Calls fn(whole match, ctx id) for each declaration.
template <class Fn>
void for_each_ctx_declaration(std::string_view text, CtxLineStart line_start, Fn&& fn) {
  static const re2::RE2 id_line(R"(\[id: (ctx_\p{Nd}{3,})\]\n\n)");
  constexpr std::string_view head = "[id: ctx_";
  const re2::StringPiece whole_text(text.data(), text.size());
  std::size_t consumed = 0;  // where the previous match ended
  std::size_t search = 0;
  for (;;) {
    const std::size_t at = text.find(head, search);
    if (at == std::string_view::npos) return;
    search = at + 1;
    // "\n\n" before the bracket starts the match two bytes earlier (the leftmost choice);
    // Otherwise "^" must hold at the bracket.
    std::size_t start;
    if (at >= consumed + 2 && text[at - 1] == '\n' && text[at - 2] == '\n') {
      start = at - 2;
    } else if (at == 0 || (line_start == CtxLineStart::every_line && text[at - 1] == '\n')) {
      start = at;
    } else {
      continue;
    }
    re2::StringPiece groups[2];
    if (!id_line.Match(whole_text, at, text.size(), re2::RE2::ANCHOR_START, groups, 2)) continue;
    const std::size_t end = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
    fn(text.substr(start, end - start), std::string_view(groups[1].data(), groups[1].size()));
    consumed = end;
    search = end;
  }
}

}  // namespace vl::context_pack
