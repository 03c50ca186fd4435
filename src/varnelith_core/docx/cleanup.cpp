// The spaces that Word's run boundaries take from one paragraph's Markdown, put back: one pass
// over the emphasis markers, then six patterns in a fixed order. Every step only inserts spaces.
#include "varnelith_core/docx/docx.hpp"

#include <re2/re2.h>

#include <array>
#include <cassert>

#include "json/unicode.hpp"
#include "utils/text.hpp"

namespace vl::core {

namespace {

// A pass limit bounds the work on one paragraph: a rule with repeated passes stops at the first
// pass that changes nothing, and after eight passes in any case.
constexpr int max_passes = 8;

struct Rule {
  const RE2& (*pattern)();
  const char* rewrite;
  bool repeated;
  // A literal that every match contains: when the text lacks all of them the pattern cannot match.
  std::array<std::string_view, 2> needles;  // unused slots stay empty
};

// Each pattern is compiled on its first use; the function-local statics make concurrent first
// uses compile it once, and RE2 allows one compiled pattern to be matched from many threads.
#define VL_PATTERN(name, text)                        \
  const RE2& name() {                                 \
    static const RE2 pattern(text);                   \
    assert(pattern.ok() && "fixed pattern compiles"); \
    return pattern;                                   \
  }

VL_PATTERN(open_dquote_glue, "([a-zA-Z0-9])([\xE2\x80\x9C\"])([A-Za-z])")
VL_PATTERN(open_squote_glue, "([a-zA-Z0-9])(\xE2\x80\x98)([A-Za-z])")
VL_PATTERN(close_dquote_glue, "(\xE2\x80\x9D)([A-Za-z0-9])")
// A U+2019 after an ASCII letter or digit is an apostrophe (don’t, it’s), not a closing quote.
VL_PATTERN(close_squote_glue, "(^|[^A-Za-z0-9])(\xE2\x80\x99)([A-Za-z0-9])")
VL_PATTERN(trademark_glue, "([a-z])([A-Z][A-Za-z]{1,48})(\xE2\x84\xA2|\xC2\xAE)")
VL_PATTERN(comment_leading_space_regex, "([^" VL_WHITE_SPACE_CLASS R"(])(\[COMMENT))")

#undef VL_PATTERN

const Rule rules[] = {
    {open_dquote_glue, "\\1 \\2\\3", true, {"\xE2\x80\x9C", "\""}},
    {open_squote_glue, "\\1 \\2\\3", true, {"\xE2\x80\x98", {}}},
    {close_dquote_glue, "\\1 \\2", true, {"\xE2\x80\x9D", {}}},
    {close_squote_glue, "\\1\\2 \\3", true, {"\xE2\x80\x99", {}}},
    {trademark_glue, "\\1 \\2\\3", true, {"\xE2\x84\xA2", "\xC2\xAE"}},
    {comment_leading_space_regex, "\\1 \\2", false, {"[COMMENT", {}}},
};

bool contains_any(std::string_view text, const std::array<std::string_view, 2>& needles) {
  for (const auto n : needles) {
    if (!n.empty() && text.find(n) != std::string_view::npos) return true;
  }
  return false;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The walk writes "**" and "~~" in pairs around one span and escapes those characters inside it,
// so the markers alternate between opening and closing. Knowing which is which, the glue is
// mended without breaking a valid span: pattern rules would take the gap between two spans
// ("~~old~~ word ~~next~~") for a span of its own.
//   1. An opening marker after "," gets a space before it (a,**b** -> a, **b**).
//   2. An opening "**" right after a closing "~~" gets a space before it (~~old~~ **new**).
//   3. A closing marker followed by an ASCII letter gets a space after it; a closing "**" also
//      when followed by "(" (**Note** (see).
std::string repair_emphasis(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 8);
  bool bold_open = false;
  bool strike_open = false;
  std::size_t after_closing_strike = std::string::npos;  // out's size right after a closing "~~"
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (c == '\\' && i + 1 < in.size()) {
      out.append(in.substr(i, 2));
      i += 2;
      continue;
    }
    if ((c != '*' && c != '~') || i + 1 >= in.size() || in[i + 1] != c) {
      out += c;
      ++i;
      continue;
    }
    bool& open = c == '*' ? bold_open : strike_open;
    if (!open) {
      if ((!out.empty() && out.back() == ',') || (c == '*' && after_closing_strike == out.size())) out += ' ';
      out.append(2, c);
    } else {
      out.append(2, c);
      const char next = i + 2 < in.size() ? in[i + 2] : '\0';
      if (is_ascii_letter(next) || (c == '*' && next == '(')) out += ' ';
      if (c == '~') after_closing_strike = out.size();
    }
    open = !open;
    i += 2;
  }
  return out;
}

}  // namespace

std::string cleanup_docx_markdown(std::string_view input) {
  std::string text = input.find("**") != std::string_view::npos || input.find("~~") != std::string_view::npos
                         ? repair_emphasis(input)
                         : std::string(input);
  for (const Rule& rule : rules) {
    if (!contains_any(text, rule.needles)) continue;
    const int passes = rule.repeated ? max_passes : 1;
    // Every replacement inserts a space, so a pass that replaced nothing left the text unchanged.
    for (int pass = 0; pass < passes; ++pass) {
      if (RE2::GlobalReplace(&text, rule.pattern(), rule.rewrite) == 0) break;
    }
  }
  return text;
}

}  // namespace vl::core
