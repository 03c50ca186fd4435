// The XML pull reader: event sequences, names and namespaces, references, refusals and bounds.
#include "utils/xml_reader.hpp"

#include <gtest/gtest.h>

namespace vl::utils {
namespace {

// One line per event: the kind, then what the event carries.
std::string trace(std::string_view input, XmlReaderOptions options = {}) {
  XmlReader reader(input, options);
  std::string out;
  for (int guard = 0; guard < 1000; ++guard) {
    auto event = reader.next();
    if (!event.ok()) return out + "error: " + event.error().text;
    switch (*event) {
      case XmlEventKind::start_element:
      case XmlEventKind::empty_element:
        out += *event == XmlEventKind::start_element ? "start " : "empty ";
        out += reader.name();
        for (const auto& a : reader.attributes()) out += fmt::format(" {}=[{}]", a.name, a.raw_value);
        break;
      case XmlEventKind::end_element: out += fmt::format("end {}", reader.name()); break;
      case XmlEventKind::text: out += fmt::format("text [{}]", reader.raw_text()); break;
      case XmlEventKind::cdata: out += fmt::format("cdata [{}]", reader.raw_text()); break;
      case XmlEventKind::comment: out += fmt::format("comment [{}]", reader.raw_text()); break;
      case XmlEventKind::processing_instruction: out += fmt::format("pi {} [{}]", reader.name(), reader.raw_text()); break;
      case XmlEventKind::declaration: out += fmt::format("declaration [{}]", reader.raw_text()); break;
      case XmlEventKind::doctype: out += fmt::format("doctype [{}]", reader.raw_text()); break;
      case XmlEventKind::end_of_input: return out + fmt::format("eof depth {}", reader.depth());
    }
    out += fmt::format(" ({})\n", reader.depth());
  }
  return out + "too many events";
}

struct Traced {
  std::string_view label;
  std::string_view input;
  std::string_view expected;
};

TEST(XmlReader, ReportsEventsInDocumentOrder) {
  const Traced cases[] = {
      {"full document",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><a x='1' y = \"t&amp;u\">t <b/> u<![CDATA[<raw> & ]]><?pi data?></a>",
       "declaration [version=\"1.0\" encoding=\"UTF-8\"] (0)\n"
       "text [\n] (0)\n"
       "comment [ c ] (0)\n"
       "start a x=[1] y=[t&amp;u] (1)\n"
       "text [t ] (1)\n"
       "empty b (1)\n"
       "text [ u] (1)\n"
       "cdata [<raw> & ] (1)\n"
       "pi pi [data] (1)\n"
       "end a (0)\n"
       "eof depth 0"},
      {"empty element with space", "<a  />", "empty a (0)\neof depth 0"},
      {"attribute values keep their white space and '>'", "<a v=' x\n>y '></a >",
       "start a v=[ x\n>y ] (1)\nend a (0)\neof depth 0"},
      {"utf-8 names", "<ünï:ä é='1'/>", "empty ünï:ä é=[1] (0)\neof depth 0"},
      {"byte-order mark", "\xEF\xBB\xBF<a/>", "empty a (0)\neof depth 0"},
      // Structure beyond matching tags is the caller's to judge.
      {"end tag with nothing open", "</a>", "end a (0)\neof depth 0"},
      {"two top-level elements", "<a/><b></b>", "empty a (0)\nstart b (1)\nend b (0)\neof depth 0"},
      {"input ends inside an element", "<a><b></b>", "start a (1)\nstart b (2)\nend b (1)\neof depth 1"},
      {"text outside the root", "x<a/>y", "text [x] (0)\nempty a (0)\ntext [y] (0)\neof depth 0"},
      {"nothing", "", "eof depth 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(trace(c.input), c.expected);
  }
}

TEST(XmlReader, TrimsTextWhenAsked) {
  EXPECT_EQ(trace("<a>\n  <b> x y </b>\n</a>", {.trim_text = true}),
            "start a (1)\nstart b (2)\ntext [x y] (2)\nend b (1)\nend a (0)\neof depth 0");
  // Without trimming, white space between tags is text.
  EXPECT_EQ(trace("<a> <b/></a>"), "start a (1)\ntext [ ] (1)\nempty b (1)\nend a (0)\neof depth 0");
}

TEST(XmlReader, GivesQualifiedLocalNamesAndNamespaces) {
  constexpr std::string_view doc =
      R"(<w:document xmlns:w="urn:w" xmlns="urn:default"><w:body><p xmlns="" w:val="1" xml:lang="en"/></w:body><x/></w:document>)";
  XmlReader reader(doc);
  ASSERT_EQ(*reader.next(), XmlEventKind::start_element);
  EXPECT_EQ(reader.name(), "w:document");
  EXPECT_EQ(reader.local_name(), "document");
  EXPECT_EQ(reader.prefix(), "w");
  EXPECT_EQ(reader.namespace_uri("w"), "urn:w");
  EXPECT_EQ(reader.namespace_uri(""), "urn:default");
  EXPECT_EQ(reader.namespace_uri("v"), std::nullopt);

  ASSERT_EQ(*reader.next(), XmlEventKind::start_element);  // w:body
  ASSERT_EQ(*reader.next(), XmlEventKind::empty_element);  // p
  EXPECT_EQ(reader.prefix(), "");
  EXPECT_EQ(reader.namespace_uri(""), std::nullopt) << "xmlns=\"\" removes the default namespace";
  EXPECT_EQ(reader.namespace_uri("w"), "urn:w");
  EXPECT_EQ(reader.namespace_uri("xml"), "http://www.w3.org/XML/1998/namespace");
  ASSERT_NE(reader.attribute("w:val"), nullptr);
  EXPECT_EQ(reader.attribute("w:val")->raw_value, "1");
  EXPECT_EQ(xml_local_name(reader.attribute("xml:lang")->name), "lang");
  EXPECT_EQ(reader.attribute("val"), nullptr);

  ASSERT_EQ(*reader.next(), XmlEventKind::end_element);  // </w:body>
  EXPECT_EQ(reader.namespace_uri(""), "urn:default") << "the empty element's declarations are gone";
  ASSERT_EQ(*reader.next(), XmlEventKind::empty_element);  // x
  EXPECT_EQ(reader.namespace_uri(""), "urn:default");
  ASSERT_EQ(*reader.next(), XmlEventKind::end_element);  // </w:document>
  EXPECT_EQ(reader.namespace_uri("w"), "urn:w") << "an end tag still sees its element's declarations";
  ASSERT_EQ(*reader.next(), XmlEventKind::end_of_input);
  EXPECT_EQ(reader.namespace_uri("w"), std::nullopt);
}

TEST(XmlReader, LocalNameAndPrefixOfNames) {
  EXPECT_EQ(xml_local_name("a:b:c"), "c");
  EXPECT_EQ(xml_prefix("a:b:c"), "a:b");
  EXPECT_EQ(xml_local_name("plain"), "plain");
  EXPECT_EQ(xml_prefix("plain"), "");
  EXPECT_EQ(xml_local_name("a:"), "");
}

struct Decoded {
  std::string_view raw;
  std::optional<std::string_view> text;
};

TEST(XmlReader, DecodesOnlyPredefinedEntitiesAndCharacterReferences) {
  const Decoded cases[] = {
      {"plain € text", "plain € text"},
      {"a &amp; b", "a & b"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#65;&#x42;&#x00e9;&#x1F600;", "ABé😀"},
      {"&#9;&#10;&#13;", "\t\n\r"},
      {"&nbsp;", std::nullopt},
      {"&AMP;", std::nullopt},
      {"a & b", std::nullopt},
      {"trailing &amp", std::nullopt},
      {"&;", std::nullopt},
      {"&#;", std::nullopt},
      {"&#x;", std::nullopt},
      {"&#X41;", std::nullopt},
      {"&#0;", std::nullopt},
      {"&#1;", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"&#xFFFE;", std::nullopt},
      {"&#x110000;", std::nullopt},
      {"&#99999999999999999999;", std::nullopt},
      {"&#12a;", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto decoded = decode_xml_text(c.raw);
    if (c.text) {
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(*decoded, *c.text);
    } else {
      EXPECT_FALSE(decoded.has_value()) << *decoded;
    }
  }
}

TEST(XmlReader, RefusesMalformedMarkup) {
  const Traced cases[] = {
      {"mismatched end tag", "<a>\n  <b></a>", "start a (1)\ntext [\n  ] (1)\nstart b (2)\n"
                                             "error: end tag </a> does not match start tag <b> at line 2, column 6"},
      {"position counts characters", "<é><ü></é>", "start é (1)\nstart ü (2)\n"
                                                 "error: end tag </é> does not match start tag <ü> at line 1, column 7"},
      {"unterminated tag", "<a x='1'", "error: unexpected end of input in tag <a> at line 1, column 9"},
      {"lone '<'", "<a><", "start a (1)\nerror: unexpected end of input after '<' at line 1, column 4"},
      {"no name", "< a/>", "error: expected an element name after '<' at line 1, column 1"},
      {"no end name", "<a></ a>", "start a (1)\nerror: expected an element name after '</' at line 1, column 4"},
      {"end tag not closed", "<a></a x>", "start a (1)\nerror: expected '>' to close end tag </a> at line 1, column 8"},
      {"unquoted value", "<a x=1/>", "error: expected a quoted value for attribute x at line 1, column 6"},
      {"no value", "<a x/>", "error: expected '=' after attribute x at line 1, column 5"},
      {"unterminated value", "<a x='1/>", "error: unterminated value of attribute x at line 1, column 4"},
      {"'<' in value", "<a x='<'/>", "error: '<' in the value of attribute x at line 1, column 7"},
      {"attributes run together", "<a x='1'y='2'/>", "error: expected white space before attribute y at line 1, column 9"},
      {"duplicate attribute", "<a x='1' x=\"2\"/>", "error: duplicate attribute x at line 1, column 10"},
      {"stray character", "<a x='1' ,/>", "error: unexpected character ',' in tag <a> at line 1, column 10"},
      {"slash without '>'", "<a / >", "error: expected '>' after '/' in tag <a> at line 1, column 4"},
      {"unterminated comment", "<a><!-- x", "start a (1)\nerror: unterminated comment at line 1, column 4"},
      {"unterminated CDATA", "<a><![CDATA[x]]", "start a (1)\nerror: unterminated CDATA section at line 1, column 4"},
      {"unterminated instruction", "<?xml version='1.0'", "error: unterminated processing instruction at line 1, column 1"},
      {"instruction without target", "<? x ?>", "error: expected a target after '<?' at line 1, column 1"},
      {"unknown markup", "<a><!ELEMENT a ANY></a>", "start a (1)\nerror: unexpected markup after '<!' at line 1, column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(trace(c.input), c.expected);
  }
}

TEST(XmlReader, ErrorsAreFinal) {
  XmlReader reader("<a></b><c/>");
  ASSERT_TRUE(reader.next().ok());
  auto first = reader.next();
  ASSERT_FALSE(first.ok());
  auto again = reader.next();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, first.error().text);
}

constexpr std::string_view xxe_probe = R"(<!DOCTYPE a [<!ENTITY x SYSTEM "file:///etc/passwd">]><a>&x;</a>)";

TEST(XmlReader, RefusesDocumentTypeDeclarations) {
  EXPECT_EQ(trace(xxe_probe), "error: document type declarations are not allowed at line 1, column 1");
  EXPECT_EQ(trace("<?xml version='1.0'?>\n<!DOCTYPE html><html/>"),
            "declaration [version='1.0'] (0)\ntext [\n] (0)\n"
            "error: document type declarations are not allowed at line 2, column 1");
}

TEST(XmlReader, SkipsDocumentTypeDeclarationsWhenAllowedWithoutUsingThem) {
  XmlReader reader(xxe_probe, {.allow_doctype = true});
  ASSERT_EQ(*reader.next(), XmlEventKind::doctype);
  EXPECT_EQ(reader.raw_text(), R"(a [<!ENTITY x SYSTEM "file:///etc/passwd">])");
  ASSERT_EQ(*reader.next(), XmlEventKind::start_element);
  ASSERT_EQ(*reader.next(), XmlEventKind::text);
  EXPECT_EQ(reader.raw_text(), "&x;");
  EXPECT_EQ(decode_xml_text(reader.raw_text()), std::nullopt) << "a declared entity stays unknown";

  // Quoted literals, comments and instructions of the internal subset may hold "]" and ">".
  EXPECT_EQ(trace(R"(<!DOCTYPE a [ <!ENTITY e "x]>y"> <!-- ]> --> <?p ]>?> <!ATTLIST a b CDATA '>'> ]  ><a/>)",
                  {.allow_doctype = true}),
            "doctype [a [ <!ENTITY e \"x]>y\"> <!-- ]> --> <?p ]>?> <!ATTLIST a b CDATA '>'> ]] (0)\n"
            "empty a (0)\neof depth 0");
  EXPECT_EQ(trace(R"(<!DOCTYPE a PUBLIC "-//x//>" "y.dtd"><a/>)", {.allow_doctype = true}),
            "doctype [a PUBLIC \"-//x//>\" \"y.dtd\"] (0)\nempty a (0)\neof depth 0");
  EXPECT_EQ(trace("<!DOCTYPE a [ <!ENTITY e 'x'> <a/>", {.allow_doctype = true}),
            "error: unterminated document type declaration at line 1, column 1");
}

// --- Bounds ------------------------------------------------------------------------------------

std::string nested(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "<d>";
  for (std::size_t i = 0; i < depth; ++i) s += "</d>";
  return s;
}

TEST(XmlReader, DepthBoundary) {
  auto read_all = [](std::string_view input, XmlReaderOptions options) -> Result<std::size_t> {
    XmlReader reader(input, options);
    std::size_t deepest = 0;
    while (true) {
      VL_TRY(const auto event, reader.next());
      deepest = std::max(deepest, reader.depth());
      if (event == XmlEventKind::end_of_input) return deepest;
    }
  };
  EXPECT_EQ(*read_all(nested(3), {.max_depth = 3}), 3u);
  auto over = read_all(nested(4), {.max_depth = 3});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text, "elements nested deeper than 3 levels at line 1, column 10");
  auto empty_over = read_all("<d><d><d><e/></d></d></d>", {.max_depth = 3});
  ASSERT_FALSE(empty_over.ok());
  EXPECT_EQ(empty_over.error().text, "elements nested deeper than 3 levels at line 1, column 10");

  // A hostile depth is refused without recursion.
  auto deep = read_all(nested(200'000), {});
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().text, "elements nested deeper than 4096 levels at line 1, column 12289");
}

TEST(XmlReader, AttributeAndInputBoundaries) {
  EXPECT_EQ(trace("<a x='1' y='2'/>", {.max_attributes = 2}), "empty a x=[1] y=[2] (0)\neof depth 0");
  EXPECT_EQ(trace("<a x='1' y='2' z='3'/>", {.max_attributes = 2}),
            "error: more than 2 attributes in tag <a> at line 1, column 16");
  EXPECT_EQ(trace("<a>123</a>", {.max_input_bytes = 10}), "start a (1)\ntext [123] (1)\nend a (0)\neof depth 0");
  EXPECT_EQ(trace("<a>1234</a>", {.max_input_bytes = 10}),
            "error: input of 11 bytes is larger than the limit of 10 bytes");
}

TEST(XmlReader, OffsetsPointAtEvents) {
  XmlReader reader("<a>xy<b/></a>");
  ASSERT_TRUE(reader.next().ok());
  EXPECT_EQ(reader.offset(), 0u);
  ASSERT_TRUE(reader.next().ok());
  EXPECT_EQ(reader.offset(), 3u);
  ASSERT_TRUE(reader.next().ok());
  EXPECT_EQ(reader.offset(), 5u);
}

}  // namespace
}  // namespace vl::utils
