// Mail bodies to Markdown: plain text, HTML blocks and inline markup, links, images, lists,
// tables, quotes, and the ordering key of thread messages.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "varnelith_core/email/email.hpp"

namespace core = vl::core;

namespace {

// One row of the rendering table. Rows are filled by position, and a string literal converts to
// all three field types, so a row with its fields in the wrong order still compiles and only shows
// up as a wrong comparison.
struct Case {
  // Shown only when the row fails, so it should tell the row apart from its neighbours.
  const char* name;
  std::string body;
  // Compared byte for byte: a stray trailing newline or one blank line too many fails the row.
  std::string markdown;
};

// Each row is a separate call of the renderer with nothing carried over, so rows can be added or
// reordered freely.
TEST(RenderMessageBody, PlainAndHtmlCases) {
  // Some rows pin choices that are easy to break. Link text that is generic, empty or equal to the
  // href apart from case gives way to the href: "/doc" pointing at "/DOC" renders as [/DOC](/DOC).
  // List numbers count only the items kept, so x, blank, y gives 1 and 2. Role and class values
  // match regardless of case, the role also despite outer spaces and the class as one word among
  // several. In plain text, four line breaks in a row come out as three.
  const Case cases[] = {
      {"empty", "", ""},
      {"white space only", " \r\n\t ", ""},
      {"only a conditional comment", "<!--[if mso]><p>x</p><![endif]-->", ""},
      {"plain text lines tidied", "\r\n  \r\na  \r\n\r\n\r\n\r\nb", "a\n\n\nb"},
      {"plain text entity", "Tom &amp; Jerry", "Tom & Jerry"},
      {"loose text and a block-level b", "Hello<b>world</b>", "Hello\n\nworld"},
      {"inline emphasis", "<p>Hello <b>world</b> and <i>you</i></p>", "Hello **world** and _you_"},
      {"link in running text", "<p>See <a href=\"/doc\">the guide</a> now</p>", "See [the guide](/doc) now"},
      {"generic link text", "<p><a href=\"/doc\">Click Here</a></p>", "[/doc](/doc)"},
      {"empty link text", "<p>x <a href=\"/doc\"></a></p>", "x [/doc](/doc)"},
      {"link text equal to the href", "<p><a href=\"/DOC\">/doc</a></p>", "[/DOC](/DOC)"},
      {"jump link is its text", "<p><a href=\"#top\">Top</a></p>", "Top"},
      {"javascript link is its text", "<p><a href=\" JavaScript:go()\">Go</a></p>", "Go"},
      {"link without href", "<p><a>Name</a></p>", "Name"},
      {"link with nothing", "<p><a></a></p>", ""},
      {"brackets escaped in link text", "<p><a href=\"/x\">[draft] v2</a></p>", "[\\[draft\\] v2](/x)"},
      {"image at block level", "<img alt=\"Logo\" src=\"logo.png\">", "![Logo](logo.png)"},
      {"image in running text", "<p>a<img alt=\"i\" src=\"s\">b</p>", "a ![i](s) b"},
      {"tracking pixel", "<p>Hi<img src=\"https://t.example/p.gif\" width=1 height=1></p>", "Hi"},
      {"alt of spaces", "<img alt=\"  \" src=\"s\">", ""},
      {"numbered list skips blank items", "<ol><li>x</li><li> </li><li>y</li></ol>", "1. x\n\n2. y"},
      {"nested list inside an item", "<ul><li><p>a</p><ul><li>b</li></ul></li></ul>", "- a\n\n- b"},
      {"br under body", "one<br>two", "one\n\ntwo"},
      {"br inside a paragraph", "<p>one<br>two</p>", "one two"},
      {"h2 after a paragraph", "<p>Intro</p><h2>Part</h2>", "Intro\n\n\n## Part"},
      {"h4 has no marker", "<h4>Small</h4>", "Small"},
      {"data table", "<table><tr><td>A</td><td>B</td></tr><tr><td>C</td><td>D</td></tr></table>", "A | B\nC | D"},
      {"layout table", "<table role=\" Presentation \"><tr><td>A</td><td>B</td></tr><tr><td>C</td><td>D</td></tr></table>",
       "A B C D"},
      {"gmail quote", "<div class=\"GMAIL_QUOTE x\"><p>Old</p><p></p><p>Older</p></div>", "> Old\n>\n> Older"},
      {"blockquote", "<p>New</p><blockquote>Earlier text</blockquote>", "New\n\n> Earlier text"},
      {"div of inline content is one line", "<div>Text <span>more</span> <a href=\"/l\">l</a></div>", "Text more [l](/l)"},
      {"div with a block child", "<div>x<p>p</p></div>", "x\n\np"},
      {"div whose p is inside a span", "<div><span>x<p>p</p></span></div>", "x p"},
      {"style, script and title give nothing", "<title>T</title><style>p{}</style><script>x()</script><p>Body</p>",
       "Body"},
      {"script inside a link within running text",
       "<p>Go <a href=\"/x\">there<script>s</script></a></p>", "Go [there s](/x)"},
      {"Outlook style block only", "<html><head><style>p.MsoNormal{mso-style-name:x;}</style></head><body></body></html>",
       ""},
      {"named references in HTML text", "<p>a &amp;amp; b</p>", "a & b"},
      // Code keeps every piece and every line, as one fenced block.
      {"pre split over spans", "<pre><span>c98f</span><span>e8</span><span>5</span>\n<span>_i</span>386</pre>",
       "```\nc98fe85\n_i386\n```"},
      {"pre after a paragraph", "<p>Run:</p><pre>make<br>make test</pre>", "Run:\n\n```\nmake\nmake test\n```"},
      // A quote written as lines is one quoted block; a reply is quoted once, under its attribution.
      {"blockquote of lines", "<blockquote>one<br>two<br><b>three</b></blockquote>", "> one\n> two\n> **three**"},
      {"gmail reply",
       "<p>Thanks</p><div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">On Tue, Ann wrote:<br></div>"
       "<blockquote class=\"gmail_quote\" style=\"margin:0\">Old text<br>More</blockquote></div>",
       "Thanks\n\nOn Tue, Ann wrote:\n\n> Old text\n> More"},
      {"quoted lines in a div", "<blockquote class=\"gmail_quote\"><div dir=\"ltr\">Old text<br>More</div></blockquote>",
       "> Old text\n> More"},
      {"a reply within the quoted reply", "<blockquote>a<blockquote>b</blockquote></blockquote>", "> a\n>\n> > b"},
      // No space is put before punctuation that followed an element directly.
      {"punctuation after italics", "<p>Meet on <i>Tuesday</i>?</p>", "Meet on _Tuesday_?"},
      {"punctuation after bold and a link", "<p><b>Note</b>: see <a href=\"/d\">the doc</a>, then.</p>",
       "**Note**: see [the doc](/d), then."},
      {"the writer's own space stays", "<p><i>Really</i> ?</p>", "_Really_ ?"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run lists every
  // broken case.
  for (const auto& c : cases) EXPECT_EQ(core::render_message_body(c.body), c.markdown) << c.name;
}

// Depth beyond the renderer's limit is read as flat text. Elements whose parsing costs time in
// proportion to the depth of the open elements (div, blockquote) are tried less deep.
TEST(RenderMessageBody, DeeplyNestedMarkupDoesNotCrash) {
  // The depth is set per tag: 200000 spans make 1.2 million characters of opening tags, while div
  // and blockquote stop at 5000 to keep the run short.
  const std::pair<std::string, int> cases[] = {{"span", 200000}, {"table", 200000}, {"div", 5000},
                                               {"blockquote", 5000}};
  for (const auto& [tag, depth] : cases) {
    std::string body;
    // The tags are never closed, so the input also covers elements left open at the end of the
    // body.
    for (int i = 0; i < depth; ++i) body += "<" + tag + ">";
    body += "deep text";
    const std::string markdown = core::render_message_body(body);
    // Only the survival of the text is checked, because the layout around it depends on where the
    // renderer starts to flatten.
    EXPECT_NE(markdown.find("deep text"), std::string::npos) << tag;
  }
}

TEST(RenderMessageBody, NestedTablesStayBounded) {
  std::string body;
  // No cell or table is closed, so each new table starts inside the cell before it. The cell texts
  // add up to only 25890 characters.
  for (int i = 0; i < 3000; ++i) body += "<table><tr><td>cell " + std::to_string(i);
  const std::string markdown = core::render_message_body(body);
  // The limit is 200 MiB, far above the text itself. It leaves room for separators and some
  // repetition, but output that doubled with each level of nesting would pass it within a few
  // dozen levels.
  EXPECT_LT(markdown.size(), 200u << 20);
}

// Zero is the key for whatever cannot be read as a whole 64-bit number: a missing field, a
// fraction, an exponent, a doubled sign, a value out of range, or a top-level value that is not an
// object.
TEST(MessageInternalDate, Keys) {
  // A present internalDate decides the key even when it is null, so the 7 in internal_date is not
  // used as a fallback. The range rows sit on either side of the limit: 9223372036854775807 is
  // kept, and one more gives 0 both as a number and as a string.
  const std::pair<const char*, std::int64_t> cases[] = {
      {R"({"internalDate":"42"})", 42},
      {R"({"internalDate":42})", 42},
      {R"({"internalDate":"+42"})", 42},
      {R"({"internalDate":"-42"})", -42},
      {R"({"internalDate":"+-42"})", 0},
      {R"({"internalDate":"4e2"})", 0},
      {R"({"internalDate":4.5})", 0},
      {R"({"internalDate":null,"internal_date":7})", 0},
      {R"({"internal_date":"9223372036854775807"})", INT64_MAX},
      {R"({"internal_date":9223372036854775808})", 0},
      {R"({"internal_date":"9223372036854775808"})", 0},
      {R"([1])", 0},
      {R"({})", 0},
  };
  for (const auto& [text, key] : cases) {
    const auto value = vl::json::parse(text);
    // ASSERT ends the test here, since the next line dereferences the parse result and needs it to
    // hold a value.
    ASSERT_TRUE(value.ok()) << text;
    EXPECT_EQ(core::message_internal_date(*value), key) << text;
  }
}

}  // namespace
