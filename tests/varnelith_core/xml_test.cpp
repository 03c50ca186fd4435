// XML, RSS and Atom files as outlines, sitemaps as URL lists, and every failure reason.
#include "varnelith_core/xml/xml.hpp"

#include <gtest/gtest.h>

#include "support/temp_files.hpp"

namespace core = vl::core;
using vl::test::TempDir;

namespace {

// Each call overwrites doc.xml in the folder, and that name appears in the expected failure
// documents. Malformed XML still gives an ok result holding a failure document; an error result
// means the file could not be read. In that case the check is recorded and an empty document
// returned, since gtest's fatal assertions need a void function.
core::ConvertedDocument convert(const TempDir& folder, std::string_view xml, std::string profile = "llm_full") {
  const auto path = folder.write("doc.xml", xml);
  core::ConversionOptions options;
  options.output_profile = std::move(profile);
  auto doc = core::convert_xml_to_markdown(path, options);
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : core::ConvertedDocument{};
}

struct Outline {
  std::string_view xml;
  std::string_view markdown;  // full profile
};

TEST(XmlDocument, RendersOutlines) {
  TempDir folder;
  // Attributes are listed by name, not in source order, and keep their prefix, while headings drop
  // it. An element's text is gathered from around its children and printed before them, so "t <c/>
  // u" gives "t u" and then the heading for c. Text outside the root is dropped. Heading levels
  // stop at six, so e, f and g share one. An undefined entity such as &nbsp; leaves the whole text
  // run undecoded, but empties an attribute value.
  const Outline cases[] = {
      {"<a/>", "# a\n"},
      {"<a x='1' b='2'>t <c/> u</a>", "# a\n- b: 2\n- x: 1\nt u\n\n## c\n"},
      {"<?xml version='1.0'?><!-- note --><rss version=\"2.0\"><channel><title>News</title>"
       "<item><title>A</title><link>/a</link></item></channel></rss>",
       "# rss\n- version: 2.0\n\n## channel\n\n### title\nNews\n\n### item\n\n#### title\nA\n\n#### link\n/a\n"},
      {"<atom:feed xmlns:atom='urn:a' xml:lang='en'><atom:title>X</atom:title></atom:feed>",
       "# feed\n- xml:lang: en\n- xmlns:atom: urn:a\n\n## title\nX\n"},
      {"lead <a>  one\n two  <![CDATA[ <raw>  text ]]></a> trail", "# a\none two <raw> text\n"},
      {"<a v='x&amp;y &#65;' w='&nbsp;'>&lt;b&gt; &nbsp; &#x42;</a>", "# a\n- v: x&y A\n- w: \n&lt;b&gt; &nbsp; &#x42;\n"},
      {"<a>&lt;b&gt; &#x42;</a>", "# a\n<b> B\n"},
      {"<a z='1' a='l&#10;m'/>", "# a\n- a: l\nm\n- z: 1\n"},
      {"<r><a><b><c><d><e><f><g>deep</g></f></e></d></c></b></a></r>",
       "# r\n\n## a\n\n### b\n\n#### c\n\n##### d\n\n###### e\n\n###### f\n\n###### g\ndeep\n"},
      {"<sitemapindex><sitemap><loc>u</loc></sitemap></sitemapindex>", "# sitemapindex\n\n## sitemap\n\n### loc\nu\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.xml)));
    const auto doc = convert(folder, c.xml);
    EXPECT_EQ(doc.markdown, c.markdown);
    EXPECT_FALSE(doc.issue_code);
    EXPECT_TRUE(std::holds_alternative<core::ConversionSuccess>(doc.status));
  }
}

TEST(XmlDocument, RendersSitemapsAsUrlLists) {
  TempDir folder;
  // The list form is chosen by the root's local name, whatever its prefix. Root attributes, root
  // text and children other than url are dropped. Empty fields are left out, as is deep, whose
  // text sits in a nested element, yet a url with no usable field still takes its number, as URL 3
  // shows.
  const auto doc = convert(folder,
                           "<sm:urlset xmlns:sm='urn:s' a='ignored'>root text<sm:url id='1'>"
                           "<sm:loc>https://e.org/a</sm:loc><sm:lastmod>2024-01-01</sm:lastmod></sm:url>"
                           "<other><loc>x</loc></other>"
                           "<sm:url><sm:loc> https://e.org/b </sm:loc><sm:lastmod/><deep><x>y</x></deep></sm:url>"
                           "<url><loc></loc></url></sm:urlset>");
  EXPECT_EQ(doc.markdown,
            "# Sitemap\n\n## URL 1\n- loc: https://e.org/a\n- lastmod: 2024-01-01\n\n"
            "## URL 2\n- loc: https://e.org/b\n\n## URL 3\n");
}

TEST(XmlDocument, BodyProfileOnlyDropsTheFinalLineBreak) {
  TempDir folder;
  EXPECT_EQ(convert(folder, "<a/>", "llm_body").markdown, "# a");
  // Profile names are matched by exact case, so the upper-case spelling keeps the line break of
  // the full form.
  EXPECT_EQ(convert(folder, "<a/>", "LLM_BODY").markdown, "# a\n");
}

TEST(XmlDocument, EachFailureGivesTheFailureDocument) {
  TempDir folder;
  struct Case {
    std::string_view xml;
    std::string_view reason;
  };
  // The last reason counts columns from 1: "<a>" fills columns 1 to 3, so the end tag starts at
  // column 4.
  const Case cases[] = {
      {"<a/><b/>", "multiple root elements detected"},
      {"<a></a><b></b>", "multiple root elements detected"},
      {"</a>", "unexpected closing tag without open element"},
      {"<a><b></b>", "unexpected EOF while parsing XML"},
      {"", "no XML root element found"},
      {"<?xml version='1.0'?><!-- only -->", "no XML root element found"},
      {"<a></b>", "XML parse error: end tag </b> does not match start tag <a> at line 1, column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.xml)));
    // The failure document is the same in both profiles, and keeps its final line break even in
    // the body one.
    for (const char* profile : {"llm_full", "llm_body"}) {
      const auto doc = convert(folder, c.xml, profile);
      EXPECT_EQ(doc.markdown, "# Conversion Failed\n\n- Original filename: doc.xml\n- Status: failed\n"
                              "- Error code: CorruptDocument\n- Reason: " + std::string(c.reason) + "\n");
      EXPECT_EQ(doc.issue_code, "xml_parse_error");
      const auto* failed = std::get_if<core::ConversionFailed>(&doc.status);
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->message, c.reason);
      EXPECT_EQ(failed->kind, core::ConversionErrorKind::corrupt_document);
    }
  }
}

TEST(XmlDocument, ExternalEntitiesReadNoFile) {
  TempDir folder;
  // This file exists and is readable, so if the entity were loaded its text would appear in the
  // markdown instead of the reference as written.
  const auto secret = folder.write("secret.txt", "TOP-SECRET");
  const std::string probe = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret.string() +
                            "\"><!ENTITY y SYSTEM \"file:///etc/passwd\">]><a>&x; &y;</a>";
  const auto doc = convert(folder, probe);
  EXPECT_EQ(doc.markdown, "# a\n&x; &y;\n");

  const auto passwd = convert(folder, "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>");
  EXPECT_EQ(passwd.markdown, "# a\n&x;\n");
}

TEST(XmlDocument, InternalEntitiesDoNotExpand) {
  TempDir folder;
  // Expanded, l1 would be "ha" six times. Instead the text keeps the reference as written and the
  // attribute value becomes empty.
  const auto doc = convert(folder,
                           "<!DOCTYPE a [<!ENTITY l0 \"ha\"><!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;\">]>"
                           "<a k='&l1;'>&l1;</a>");
  EXPECT_EQ(doc.markdown, "# a\n- k: \n&l1;\n");
}

TEST(XmlDocument, KeepsTheTreeToItsDepthLimit) {
  TempDir folder;
  std::string xml;
  // Must stay above max_xml_tree_depth, or nothing would be cut. The elements past the limit, and
  // the text at the bottom, are left out while the conversion still succeeds.
  constexpr std::size_t levels = 2000;
  for (std::size_t i = 0; i < levels; ++i) xml += "<e>";
  xml += "bottom";
  for (std::size_t i = 0; i < levels; ++i) xml += "</e>";
  const auto doc = convert(folder, xml, "llm_body");
  ASSERT_TRUE(std::holds_alternative<core::ConversionSuccess>(doc.status));
  EXPECT_EQ(doc.markdown.find("bottom"), std::string::npos);
  std::size_t headings = 0;
  // After the first heading only a # that follows a line break counts, so a marker of several # is
  // counted once.
  for (std::size_t pos = doc.markdown.find('#'); pos != std::string::npos; pos = doc.markdown.find("\n#", pos + 1)) ++headings;
  EXPECT_EQ(headings, core::max_xml_tree_depth);

  // Depth is checked still: a broken tag below the kept depth fails the document.
  xml.replace(xml.rfind("</e>"), 4, "</f>");
  const auto broken = convert(folder, xml);
  EXPECT_EQ(broken.issue_code, "xml_parse_error");
}

TEST(XmlDocument, ReplacesInvalidUtf8AndReportsUnreadableFiles) {
  TempDir folder;
  // The stray bytes become U+FFFD in names and text, and since both tags change alike they still
  // match. The attribute value holding one comes out empty instead.
  const auto doc = convert(folder, "<n\xFF a='\xFF'>caf\xE9</n\xFF>");
  EXPECT_EQ(doc.markdown, "# n\xEF\xBF\xBD\n- a: \ncaf\xEF\xBF\xBD\n");

  // A file that cannot be opened gives an error result with the path and the system's message, not
  // a failure document.
  const auto missing = core::convert_xml_to_markdown(folder.path() / "gone.xml", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text,
            "failed to read " + (folder.path() / "gone.xml").string() + ": No such file or directory");
}

TEST(XmlText, NormalizesUnicodeWhiteSpace) {
  // The bytes E2 80 83 are an em space and C2 A0 a no-break space, neither of which is white space
  // to XML itself. Mixed runs shrink to one plain space and the ends are trimmed, so text made
  // only of such characters becomes empty.
  EXPECT_EQ(core::normalize_xml_text(" a \xE2\x80\x83 b\n\tc "), "a b c");
  EXPECT_EQ(core::normalize_xml_text(" \xC2\xA0 "), "");
}

}  // namespace
