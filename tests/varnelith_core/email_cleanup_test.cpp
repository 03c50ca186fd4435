// Outlook clean-up of raw mail bodies and character-reference decoding.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "varnelith_core/email/email.hpp"

namespace core = vl::core;

namespace {

// A row of the two table tests: the cleaner or the decoder runs on input and must return expected
// byte for byte. The name is not an input; it is printed when a row fails, which is the only way
// to tell rows apart inside one loop.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(CleanEmailHtml, EachRule) {
  // The expected strings fix white space as well as markup. In the VML line row the matching line
  // goes together with its own CRLF while the break before it stays, so "one\n", the shape line
  // and "two" give "one\ntwo". A style block that ends up with no rules disappears with its tags,
  // and one that keeps rules loses its attributes.
  const Case cases[] = {
      {"conditional comment around a table", "<!--[if mso]><table><tr><td>x</td></tr></table><![endif]-->Hello",
       "Hello"},
      {"conditional comment in capitals over lines", "a<!--[IF gte mso 9]>\n<xml>\n</xml>\n<![ENDIF]-->b", "ab"},
      {"downlevel-revealed comment removed whole", "<!--[if !mso]><!-->Shown<!--<![endif]-->", ""},
      {"style of the VML rule alone", "<style>v\\:* {behavior:url(#default#VML);}</style>after", "after"},
      {"mso declaration dropped, attributes of the tag dropped",
       "<style type=\"text/css\">p { mso-margin-top-alt: auto; color: red; }</style>",
       "<style>p { color: red; }</style>"},
      {"rule with only an mso declaration empties the block", "<style>p.x {mso-style-name:Normal;}</style>", ""},
      {"line naming the VML behaviour goes with its break",
       "one\n  <v:shape style=\"behavior:url(#default#VML)\"></v:shape>\r\ntwo", "one\ntwo"},
      {"the line pattern is case-sensitive", "keep #DEFAULT#VML here", "keep #DEFAULT#VML here"},
      {"mixed case marker inside a style block", "<style>o\\:* {behavior:url(#Default#vml)}\np{color:red}</style>",
       "<style>p{color:red}</style>"},
      {"Unicode white space before an mso declaration",
       "<style>p{color:red;\u3000mso-x:1;}</style>", "<style>p{color:red;}</style>"},
      {"text without any pattern", "<p>Plain &amp; simple</p>", "<p>Plain &amp; simple</p>"},
      {"style blocks with several lines keep trimmed lines",
       "<style>\n  a { color: blue; }\n\n  b { mso-foo: 1; }\n</style>", "<style>a { color: blue; }</style>"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::clean_email_html(c.input), c.expected) << c.name;
}

TEST(DecodeHtmlEntities, EachRule) {
  // Numeric references are resolved first and the named ones after, each in a single pass. So
  // "&#38;lt;" becomes "&lt;" and then "<", while "&amp;lt;" stops at "&lt;" because the named
  // pass does not read its own output again. "&#38;#39;" gives an apostrophe because "&#39;" is
  // also one of the seven names handled in the second pass.
  const Case cases[] = {
      {"decimal and hexadecimal", "&#65;&#x42;&#x263A;", "AB\u263A"},
      {"surrogate stays", "&#xD800;", "&#xD800;"},
      {"above the last scalar value stays", "&#1114112;", "&#1114112;"},
      {"too large for 32 bits stays", "&#99999999999;", "&#99999999999;"},
      {"decimal 160 is a no-break space", "&#160;", "\u00A0"},
      {"named nbsp is a plain space", "a&nbsp;b", "a b"},
      {"one pass over the named references", "&amp;lt;", "&lt;"},
      {"numeric before named", "&#38;lt;", "<"},
      {"numeric ampersand then apostrophe", "&#38;#39;", "'"},
      {"names are case-sensitive", "&NBSP;", "&NBSP;"},
      {"unknown names stay", "&copy;", "&copy;"},
      {"the seven names", "&quot;&apos;&#39;&lt;&gt;&amp;", "\"''<>&"},
      {"digits of another script stay", "&#\u0661\u0662;", "&#\u0661\u0662;"},
      {"no ampersand", "plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::decode_html_entities(c.input), c.expected) << c.name;
}

// Crafted input that drives backtracking engines into exponential or quadratic time: a megabyte
// of selector text without a closing brace, conditional openers without an end, long lines
// without the marker.
TEST(CleanEmailHtml, HostileMegabyteCleansInLinearTime) {
  // One style block with 2^20 letters before the brace, then spaces, and neither a closing brace
  // nor a closing tag.
  const std::string unit_a = "<style>" + std::string(1 << 20, 'a') + "{" + std::string(1000, ' ');
  const std::string unit_b = [] {
    std::string s;
    while (s.size() < (1u << 20)) s += "<!--[if mso]>x";
    return s;
  }();
  // The block is closed here, but no rule in it is, and the last declaration breaks off at "mso-".
  const std::string unit_c = [] {
    std::string s = "<style>";
    while (s.size() < (1u << 20)) s += "p{mso-a:b;mso-";
    return s + "</style>";
  }();
  // Pointers keep the initializer list from copying strings of a megabyte each.
  for (const std::string* input : {&unit_a, &unit_b, &unit_c}) {
    // The steady clock does not jump when the system time is adjusted, so the limit measures real
    // duration.
    const auto start = std::chrono::steady_clock::now();
    const std::string cleaned = core::clean_email_html(*input);
    const auto rendered = core::render_message_body(*input);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The limit covers cleaning and rendering of one input together. It is wide enough for a slow
    // machine, yet quadratic work on 2^20 characters would be about 10^12 steps and far exceed it.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    // Unfinished constructs must not make the cleaner swallow the whole input.
    EXPECT_FALSE(cleaned.empty());
  }
}

}  // namespace
