// Outlook and MSO markup removed from raw bodies, and character references decoded. Every
// pattern runs on RE2, which matches in time linear in the text; RE2's \s and \d are ASCII
// only, so Unicode white space and digits are written out as classes.
#include "varnelith_core/email/email.hpp"

#include <re2/re2.h>

#include <cassert>
#include <charconv>
#include <cstdint>

#include "json/unicode.hpp"
#include "utils/text.hpp"
#include "varnelith_core/email/patterns.hpp"

namespace vl::core {

namespace {

// Each pattern is compiled on its first use; function-local statics make concurrent first uses
// compile it once, and one compiled RE2 may be matched from many threads.
#define VL_PATTERN(name, text)                        \
  const RE2& name() {                                 \
    static const RE2 pattern(text);                   \
    assert(pattern.ok() && #name " compiles");        \
    return pattern;                                   \
  }

VL_PATTERN(ie_conditional_regex, R"((?si)<!--\[if.*?<!\[endif\]-->)")
VL_PATTERN(style_block_regex, R"((?si)<style\b[^>]*>(.*?)</style>)")
VL_PATTERN(vml_rule_regex, R"((?is)[^{}]+\{[^}]*#default#VML[^}]*\})")
VL_PATTERN(mso_declaration_regex,
           "(?i)[" VL_WHITE_SPACE_CLASS "]*mso-[a-z0-9-]+[" VL_WHITE_SPACE_CLASS "]*:[" VL_WHITE_SPACE_CLASS
           "]*[^;\\r\\n]+;")
VL_PATTERN(empty_css_rule_regex, "(?is)[^{}]+\\{[" VL_WHITE_SPACE_CLASS "]*\\}")
// Leading blanks of the line are part of [^\r\n]*, so they need no class of their own.
VL_PATTERN(default_vml_line_regex, R"((?m)^[^\r\n]*#default#VML[^\r\n]*\r?\n?)")
VL_PATTERN(decimal_entity_regex, R"(&#(\p{Nd}+);)")
VL_PATTERN(hex_entity_regex, R"(&#x([0-9a-fA-F]+);)")

#undef VL_PATTERN

constexpr int max_css_passes = 48;

std::string remove_all(std::string_view text, const RE2& pattern) {
  return replace_matches(text, pattern, [](std::string&, const std::string_view*) {});
}

// The pass repeated on its own output until it changes nothing, at most max_css_passes times.
std::string remove_repeatedly(std::string text, const RE2& pattern) {
  for (int pass = 0; pass < max_css_passes; ++pass) {
    std::string next = remove_all(text, pattern);
    if (next == text) break;
    text = std::move(next);
  }
  return text;
}

std::string clean_style_block_css(std::string_view css) {
  std::string text = remove_repeatedly(std::string(css), vml_rule_regex());
  text = remove_repeatedly(std::move(text), mso_declaration_regex());
  text = remove_repeatedly(std::move(text), empty_css_rule_regex());
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line = vl::text::trim(std::string_view(text).substr(start, nl - start));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = nl + 1;
  }
  return out;
}

// The character of a reference's number, or none when it is no Unicode scalar value.
bool append_reference(std::string& out, std::string_view digits, int base) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  vl::text::append_utf8(out, static_cast<char32_t>(value));
  return true;
}

std::string decode_references(std::string_view text, const RE2& pattern, int base) {
  return replace_matches(text, pattern, [base](std::string& out, const std::string_view* groups) {
    if (!append_reference(out, groups[1], base)) out += groups[0];
  });
}

}  // namespace

std::string clean_email_html(std::string_view body) {
  std::string text = remove_all(body, ie_conditional_regex());
  text = replace_matches(text, style_block_regex(), [](std::string& out, const std::string_view* groups) {
    const std::string css = clean_style_block_css(groups[1]);
    if (!vl::text::trim(css).empty()) out += "<style>" + css + "</style>";
  });
  return remove_all(text, default_vml_line_regex());
}

std::string decode_html_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  if (text.find("&#") != std::string_view::npos) {
    out = decode_references(text, decimal_entity_regex(), 10);
    out = decode_references(out, hex_entity_regex(), 16);
  } else {
    out = std::string(text);
  }
  static constexpr std::pair<std::string_view, std::string_view> named[] = {
      {"&nbsp;", " "}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"},
      {"&lt;", "<"},   {"&gt;", ">"},    {"&amp;", "&"},
  };
  for (const auto& [sought, replacement] : named) {
    if (out.find(sought) != std::string::npos) out = vl::text::replace_all(out, sought, replacement);
  }
  return out;
}

}  // namespace vl::core
