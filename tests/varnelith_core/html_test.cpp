// HTML to Markdown rendering and HTML files as converted documents.
#include "varnelith_core/html/html.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <functional>
#include <vector>

#include "support/fixed_clock.hpp"
#include "support/temp_files.hpp"

namespace core = vl::core;
using vl::test::fixed_clock_options;
using vl::test::TempDir;
using vl::test::WorkingDirectory;

namespace {

// An input page and the exact text expected for it. Both are views of literals, and the tables of
// cases below share this type.
struct Rendering {
  std::string_view html;
  std::string_view markdown;
};

TEST(HtmlToMarkdown, RendersBlocksInlineTextAndLinks) {
  // Text in a div needs three characters, so "OK" is dropped there but kept in a p, and likewise
  // "Be" in an h5 while "Bee" in an h4 stays as plain text. Inline pieces are joined by one space,
  // even in "foo bar" and before a full stop. In a div each piece becomes a block of its own. A
  // link to a fragment or to nothing keeps just its text, and one without text disappears. When
  // there is a main element, text outside it is left out.
  const Rendering cases[] = {
      {"", ""},
      {"<html><head><title>T</title><meta name=x></head><body></body></html>", ""},
      {"<body><p>Hello <b>world</b></p></body>", "Hello world"},
      {"<body><div>OK</div><div>Yes</div></body>", "Yes"},
      {"<body><p>OK</p></body>", "OK"},
      {"<body><script>var a=1;</script><p>Text</p><noscript>Enable</noscript></body>", "Text"},
      {"<body><h1>A</h1><h4>Bee</h4><h5>Be</h5><h2> </h2></body>", "# A\n\nBee"},
      {"<body><h2>Two</h2><h3>Three</h3></body>", "## Two\n\n### Three"},
      {"<body><p>See <a href=' docs/intro.html '>the  docs</a>.</p></body>", "See [the docs](docs/intro.html) ."},
      {"<body><p><a href='#top'>Top</a> <a href=''>Empty</a> <a>None</a> <a href='x'></a>end</p></body>",
       "Top Empty None end"},
      {"<body><ol><li>One</li><li> </li><li>Two <ul><li>Sub</li></ul></li></ol></body>", "- One\n\n- Two Sub"},
      {"<body><div>Hello <b>world</b> again</div></body>", "Hello\n\nworld\n\nagain"},
      {"<body><p>foo<b>bar</b></p></body>", "foo bar"},
      {"<body><main><p>Main text</p></main><p>Outside</p></body>", "Main text"},
      {"<body><nav>Menu items</nav><p>Body</p><footer>Footer text</footer></body>",
       "Menu items\n\nBody\n\nFooter text"},
      {"<body><p>a\xC2\xA0" "b\tc</p></body>", "a\xC2\xA0" "b c"},
      {"<body><p>x<br>y<img src=a.png></p></body>", "x y"},
      {"<body><p>&amp; &lt;tag&gt;</p></body>", "& <tag>"},
      {"<frameset><frame src=a></frameset>", ""},
      {"<body><svg><text>Drawn text</text></svg><canvas>No canvas</canvas><p>Kept</p></body>", "Kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.html)));
    EXPECT_EQ(core::html_to_markdown_text(c.html), c.markdown);
  }
}

// Highlighted code is split over inline elements: a pre keeps all of it, its line breaks included.
TEST(HtmlToMarkdown, KeepsPreformattedTextWholeInAFencedBlock) {
  // Unlike other text, the pieces are joined without a space, so "c98f" and "e8" and "5" give
  // "c98fe85". Blank lines at both ends go, but the indentation of the first line stays. Links are
  // reduced to their text. The fence must be longer than any run of backticks inside, so code with
  // three of them gets four; otherwise the block would close early.
  const Rendering cases[] = {
      {"<body><pre><span>c98f</span><span>e8</span>5\n<span>_i</span>386</pre></body>", "```\nc98fe85\n_i386\n```"},
      {"<body><pre>\n\n  line 1\n    line 2\n\n</pre></body>", "```\n  line 1\n    line 2\n```"},
      {"<body><p>Intro</p><pre>a<br>b</pre><p>After</p></body>", "Intro\n\n```\na\nb\n```\n\nAfter"},
      {"<body><pre>x\r\ny</pre></body>", "```\nx\ny\n```"},
      {"<body><pre>see <a href='x'>y</a> &lt;z&gt;<script>no()</script></pre></body>", "```\nsee y <z>\n```"},
      {"<body><pre>```\ncode\n```</pre></body>", "````\n```\ncode\n```\n````"},
      {"<body><pre>  </pre><p>Only this</p></body>", "Only this"},
      {"<body><div><pre><code>a  b</code></pre></div></body>", "```\na  b\n```"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.html)));
    EXPECT_EQ(core::html_to_markdown_text(c.html), c.markdown);
  }
}

TEST(HtmlToMarkdown, KeepsTablesTogetherAndEmptyCellsInTheirColumns) {
  // The first row serves as the header whether or not it uses th. An empty cell keeps its place,
  // and a short row is filled up, so "1" alone becomes "| 1 |  |". A row of blank cells is
  // dropped, and a no-break space counts as blank here. A pipe in a cell is escaped, or it would
  // start a new column.
  const Rendering cases[] = {
      {"<table><tr><th>Name</th><th>Age</th></tr><tr><td>Ann</td><td></td></tr><tr><td>Bob</td><td>41</td></tr></table>",
       "| Name | Age |\n| --- | --- |\n| Ann |  |\n| Bob | 41 |"},
      {"<table><tr><td>A</td><td>B</td></tr><tr><td></td><td>x</td></tr></table>",
       "| A | B |\n| --- | --- |\n|  | x |"},
      {"<table><tr><td>A</td><td>B</td></tr><tr><td>\xC2\xA0</td><td> </td></tr><tr><td>1</td></tr></table>",
       "| A | B |\n| --- | --- |\n| 1 |  |"},
      {"<table><tr><td>a|b</td></tr></table>", "| a\\|b |\n| --- |"},
      {"<table><tr><td> </td></tr></table><p>After</p>", "After"},
      {"<p>Before</p><table><thead><tr><th>H</th></tr></thead><tbody><tr><td>v</td></tr></tbody></table><p>After</p>",
       "Before\n\n| H |\n| --- |\n| v |\n\nAfter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.html)));
    EXPECT_EQ(core::html_to_markdown_text(c.html), c.markdown);
  }
}

TEST(HtmlToMarkdown, RendersANestedContentRootOnce) {
  // main, article and section can each be a content root, but one inside another must not be
  // rendered a second time. The section after main is not nested in it and follows as its own
  // block.
  EXPECT_EQ(core::html_to_markdown_text(
                "<body><main><article><section><p>Once</p></section></article></main>"
                "<section><p>Second</p></section></body>"),
            "Once\n\nSecond");
}

TEST(HtmlToMarkdown, RendersADataTableAndAPresentationTable) {
  // The layout table is rendered like any other. Its cells must each fit on one line, so the h1
  // loses its mark and runs on into the paragraph, while the link keeps its address. The last row
  // of the price table is blank and goes.
  const std::string page =
      "<!DOCTYPE html><html><head><title>Prices</title><style>td{}</style></head><body>"
      "<table class='layout'><tr>"
      "<td><h1>Price list</h1><p>Valid from <a href='/may'>May</a>.</p></td>"
      "<td><ul><li>Ask us</li></ul></td>"
      "</tr></table>"
      "<h2>Fruit</h2>"
      "<table><thead><tr><th>Item</th><th>Price</th><th>Note</th></tr></thead>"
      "<tbody><tr><td>Apple</td><td>1.20</td><td></td></tr>"
      "<tr><td>Pear</td><td>0.90</td><td>ripe | soft</td></tr>"
      "<tr><td></td><td></td><td></td></tr></tbody></table>"
      "</body></html>";
  EXPECT_EQ(core::html_to_markdown_text(page),
            "| Price list Valid from [May](/may) . | Ask us |\n"
            "| --- | --- |\n"
            "\n"
            "## Fruit\n"
            "\n"
            "| Item | Price | Note |\n"
            "| --- | --- | --- |\n"
            "| Apple | 1.20 |  |\n"
            "| Pear | 0.90 | ripe \\| soft |");
}

TEST(HtmlToMarkdown, NormalizesOnlyTheFourHtmlSpaces) {
  // The four are space, tab, line feed and carriage return. Form feed and the no-break space are
  // ordinary characters, so the one at the end stays while the plain space after it is trimmed.
  EXPECT_EQ(core::normalize_html_text(" \t a \r\n b\f c\xC2\xA0 "), "a b\f c\xC2\xA0");
  EXPECT_EQ(core::normalize_html_text(" \n\t"), "");
}

// Runs `body` on a thread with a small stack, where any recursion over the nesting depth
// would crash.
void on_small_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size has to be set through pthread attributes because std::thread has no way to choose it.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // A lambda without captures converts to the function pointer that pthread_create takes, so body
  // travels through the void pointer. The cast there restores the const that the const_cast below
  // takes away.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  // body is borrowed from the caller, and callers read a string that it writes, so the thread must
  // have ended before this function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(HtmlToMarkdown, DeepNestingNeitherOverflowsNorLosesItsText) {
  constexpr int levels = 20000;
  std::string page = "<body><p>Top text</p>";
  // Block and inline elements alternate, so neither kind alone can account for the depth. None is
  // closed, and the end of the input has to close them all.
  for (int i = 0; i < levels; ++i) page += i % 2 ? "<span>" : "<div>";
  page += "Deep text";
  std::string markdown;
  on_small_stack([&] { markdown = core::html_to_markdown_text(page); });
  EXPECT_EQ(markdown, "Top text\n\nDeep text");

  // Just inside the limit the text is still reached.
  std::string shallow = "<body>";
  // This adds four levels fewer than the limit, which leaves room for the elements around the
  // divs. Adding 4 on the left avoids subtracting from an unsigned value.
  for (std::size_t i = 0; i + 4 < core::max_html_depth; ++i) shallow += "<div>";
  shallow += "Reached";
  EXPECT_EQ(core::html_to_markdown_text(shallow), "Reached");
}

TEST(HtmlToMarkdown, NestingBeyondTheLimitIsFlattenedBeforeParsingAndItsTextKept) {
  // depth is how many counted elements may be open at once. Start tags beyond it are removed from
  // the text, and so are the end tags that belong to them.
  struct Case {
    std::string html;
    std::size_t depth;
    std::string expected;
  };
  // In the first case the third div is one too many and goes with its end tag. In
  // "<div><span><b></div><i><u>t" the end of the div brings the count from 3 back to 0, so i and u
  // fit again. An end tag that matches nothing leaves the count alone, so in the next case b is
  // still the third element and goes. Comments are copied as they are, and names match without
  // regard to case.
  const std::vector<Case> cases = {
      {"<div><div><div>x</div></div></div>", 2, "<div><div>x</div></div>"},
      // Elements that cannot nest deeply are not counted, nor are void and raw-text ones.
      {"<div><p>a<p>b<br><img src=x><li>c</div>", 1, "<div><p>a<p>b<br><img src=x><li>c</div>"},
      {"<div><script>'<div><div>'</script><style><b></style></div>", 1,
       "<div><script>'<div><div>'</script><style><b></style></div>"},
      // Closing an outer element closes the inner ones; end tags of nothing open close nothing.
      {"<div><span><b></div><i><u>t", 3, "<div><span><b></div><i><u>t"},
      {"<div></x></x><span><b>t", 2, "<div></x></x><span>t"},
      // A quote hides a ">" only inside an attribute value.
      {"<div title='a>b'><span \"x>t<b>u</b>", 2, "<div title='a>b'><span \"x>tu"},
      {"<!-- <div><div> --><div><DIV><Div>x</div></DIV>", 2, "<!-- <div><div> --><div><DIV>x</DIV>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::flatten_html_nesting(c.html, c.depth), c.expected) << c.html;
  }

  // A million nested elements parse at once, and their text is kept.
  std::string page = "<body>";
  for (int i = 0; i < 1'000'000; ++i) page += "<div>";
  page += "Deep text";
  for (int i = 0; i < 1'000'000; ++i) page += "</div>";
  // The steady clock is not moved by changes of the system time. Ten seconds is generous for work
  // that grows with the input's length, and far too little for work that grows with its square.
  const auto start = std::chrono::steady_clock::now();
  std::string markdown;
  on_small_stack([&] { markdown = core::html_to_markdown_text(page); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(markdown, "Deep text");
}

TEST(HtmlToMarkdown, NestedTablesCannotMultiplyTheirText) {
  // Every row and cell includes those of the tables inside it; the rendering's work is bounded
  // by the input's size, so this page cannot grow without end.
  std::string page = "<body>";
  // Each table is the only cell of the one around it, so text at the bottom belongs to all 100
  // levels. The page is 6 + 100 * 15 + 20000 = 21506 bytes, which puts the bound below at about
  // 1.2 million.
  for (int i = 0; i < 100; ++i) page += "<table><tr><td>";
  page += std::string(20000, 'x');
  const std::string markdown = core::html_to_markdown_text(page);
  EXPECT_LE(markdown.size(), 8 * page.size() + (1u << 20));
  EXPECT_TRUE(markdown.starts_with("| x")) << markdown.substr(0, 200);
}

// A OneNote page as Graph gives it: images by their alt text, or "[image]", and attached files
// by their names, each where it stands on the page.
TEST(OneNotePage, ImagesAndAttachedFilesKeepTheirPlace) {
  const std::string page =
      R"(<html><head><title>Trip</title></head><body data-absolute-enabled="true">)"
      R"(<div><p>Before the map</p>)"
      R"(<img alt="Harbour map &amp; tides" width="300" src="https://graph.microsoft.com/v1.0/x/$value" />)"
      R"(<p>Between</p><img src="https://graph.microsoft.com/v1.0/y/$value" alt="  " />)"
      R"(<object data-attachment="Tide table.pdf" type="application/pdf" data="https://graph.microsoft.com/z/$value"></object>)"
      R"(<object type="application/x-shockwave-flash" data="movie.swf"></object>)"
      R"(<p>After <img src="icon.png"> the files</p></div></body></html>)";
  // The order of the two calls matters: the first turns images and attached files into text at
  // their place, and the second would otherwise drop them, as it does with a plain img.
  const std::string markdown = core::html_to_markdown_text(core::onenote_page_with_media_text(page));
  const std::string_view in_order[] = {"Before the map", "Harbour map & tides", "Between", "[image]", "Tide table.pdf",
                                       "After [image] the files"};
  // Each search starts after the text found before, so the test checks order as well as presence.
  // The blank alt text gives "[image]", the same as no alt text at all.
  std::size_t at = 0;
  for (std::string_view text : in_order) {
    const std::size_t found = markdown.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << "\n" << markdown;
    at = found + text.size();
  }
  // An object without data-attachment is not an attached file and leaves no trace. The addresses
  // of images and files must not get into the text either.
  EXPECT_EQ(markdown.find("movie.swf"), std::string::npos) << markdown;
  EXPECT_EQ(markdown.find("graph.microsoft.com"), std::string::npos) << markdown;
  // A page without either is left as it is.
  const std::string plain = "<p>Only <b>text</b></p>";
  EXPECT_EQ(core::onenote_page_with_media_text(plain), plain);
}

TEST(HtmlDocument, WritesFrontMatterTitleHeadingAndSummary) {
  TempDir folder;
  folder.write("Users/owner/Sites/blog/index.html", "<html><body><p>One two three</p></body></html>");
  // The relative path below makes the region tags come from Users and blog, the outermost folder
  // and the nearest one, and not from the temporary folder.
  const WorkingDirectory cwd(folder.path());
  const auto doc = core::convert_html_file("Users/owner/Sites/blog/index.html", fixed_clock_options());
  ASSERT_TRUE(doc.ok()) << doc.error().text;
  EXPECT_EQ(doc->markdown,
            "---\n"
            "title: index\n"
            "source_file: index.html\n"
            "converted_on: '2025-03-07 14:05:09'\n"
            "document_type: html\n"
            "tags:\n"
            "- html\n"
            "- needs_review\n"
            "- region-blog\n"
            "- region-users\n"
            "- source-index\n"
            "summary: index (HTML); ~5 words; 1 section\n"
            "generated_by_varnelith: true\n"
            "generator: Varnelith\n"
            "generated_on: '2025-03-07 14:05:09'\n"
            "---\n"
            "\n"
            "# index\n"
            "\n"
            "One two three");
  EXPECT_FALSE(doc->issue_code);
  EXPECT_TRUE(std::holds_alternative<core::ConversionSuccess>(doc->status));
}

TEST(HtmlDocument, PagesWithoutStaticTextGetTheNotice) {
  TempDir folder;
  // An empty file, a page whose elements all carry no readable text, and a div with text too short
  // to keep lead to the same result.
  for (const char* html : {"", "<body><script>render()</script><style>p{}</style><svg></svg><noscript>x</noscript></body>",
                           "<body><div>OK</div></body>"}) {
    SCOPED_TRACE(html);
    const auto path = folder.write("page.html", html);
    const auto doc = core::convert_html_file(path, fixed_clock_options());
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->issue_code, "js_rendered_or_no_static_body");
    EXPECT_NE(doc->markdown.find("summary: page (HTML); ~31 words; 1 section\n"), std::string::npos);
    EXPECT_TRUE(doc->markdown.ends_with("---\n\n# page\n\n" + std::string(core::no_static_body_notice)));
    // Partial, not failed: the document is complete with front matter and heading, and the notice
    // stands in for the body. Its 29 words and the 2 of "# page" make the 31 in the summary.
    const auto* partial = std::get_if<core::ConversionPartial>(&doc->status);
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->reason, "No static HTML body content was detected");
    EXPECT_EQ(partial->kind, core::ConversionErrorKind::empty_text_layer);
    EXPECT_EQ(partial->content, doc->markdown);
  }
  EXPECT_EQ(core::no_static_body_notice.size(), 185u);
}

TEST(HtmlDocument, TitleHeadingOnlyWithoutAnOwnHeading) {
  TempDir folder;
  struct Case {
    const char* name;
    const char* html;
    const char* body;
  };
  // An h1 further down is enough to leave out the title heading. In b.html the paragraphs form a
  // fenced block once they are Markdown, so "# X" is code and the title is still added. The title
  // loses just the last extension, and a name such as ".html" has none to lose.
  const Case cases[] = {
      {"a.html", "<body><p>Intro</p><h1>Main</h1></body>", "Intro\n\n# Main"},
      {"b.html", "<body><p>```</p><p># X</p><p>```</p></body>", "# b\n\n```\n\n# X\n\n```"},
      {"notes.final.html", "<p>Text</p>", "# notes.final\n\nText"},
      {".html", "<p>Text</p>", "# .html\n\nText"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.write(c.name, c.html);
    const auto doc = core::convert_html_file(path, fixed_clock_options("llm_body"));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->markdown, c.body);
  }
}

TEST(HtmlDocument, QuotesOddTitlesAndReportsUnreadableFiles) {
  TempDir folder;
  const auto path = folder.write("it's.html", "<p>Text here</p>");
  auto options = fixed_clock_options();
  options.file_id = "f";
  options.author_id = "a";
  const auto doc = core::convert_html_file(path, options);
  ASSERT_TRUE(doc.ok());
  // The apostrophe makes the value need quotes, and inside single quotes YAML writes it twice. The
  // summary contains the title, so it is quoted in the same way, while the source tag simply drops
  // the character.
  EXPECT_NE(doc->markdown.find("title: 'it''s'\n"), std::string::npos);
  EXPECT_NE(doc->markdown.find("summary: 'it''s (HTML); ~4 words; 1 section'\n"), std::string::npos);
  EXPECT_NE(doc->markdown.find("- source-its\n"), std::string::npos);
  ASSERT_EQ(doc->sections.size(), 1u);
  EXPECT_EQ(doc->sections[0].section_hash, core::sha256_hex(doc->markdown));

  // The byte 0xE9 is not UTF-8 here and becomes the replacement character U+FFFD, three bytes
  // long. An HTML file is thus still converted, while an EPUB chapter with such a byte is left
  // out.
  const auto latin = folder.write("latin.html", "<p>caf\xE9</p>");
  const auto decoded = core::convert_html_file(latin, fixed_clock_options("llm_body"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->markdown, "# latin\n\ncaf\xEF\xBF\xBD");

  // A file that cannot be read gives an error with the path and the system's message, and no
  // document, unlike the EPUB conversion, which returns one that describes the failure.
  const auto missing = core::convert_html_file(folder.path() / "gone.html", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text,
            "failed to read " + (folder.path() / "gone.html").string() + ": No such file or directory");
}

}  // namespace
