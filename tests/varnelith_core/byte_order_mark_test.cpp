// Byte-order marks over every reader of local text files: text, Markdown, CSV, TSV, HTML, XML.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "support/fixed_clock.hpp"
#include "support/temp_files.hpp"
#include "utils/text.hpp"
#include "varnelith_core/html/html.hpp"
#include "varnelith_core/local/local.hpp"
#include "varnelith_core/xml/xml.hpp"

namespace core = vl::core;
using vl::test::fixed_clock_options;
using vl::test::TempDir;

namespace {

enum class Form { utf8_mark, utf16_le_mark, utf16_be_mark, utf16_le_bare, utf16_be_bare };

// UTF-16 code units as bytes; a value above 0xFFFF is written as its surrogate pair, and a
// value in the surrogate range as that lone unit.
std::string utf16(std::u32string_view text, bool big_endian) {
  std::string out;
  const auto unit = [&](char32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  for (const char32_t c : text) {
    if (c > 0xFFFF) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

std::string encode(std::u32string_view text, Form form) {
  std::string utf8;
  for (const char32_t c : text) vl::text::append_utf8(utf8, c);
  switch (form) {
    case Form::utf8_mark: return "\xEF\xBB\xBF" + utf8;
    case Form::utf16_le_mark: return "\xFF\xFE" + utf16(text, false);
    case Form::utf16_be_mark: return "\xFE\xFF" + utf16(text, true);
    case Form::utf16_le_bare: return utf16(text, false);
    case Form::utf16_be_bare: return utf16(text, true);
  }
  return utf8;
}

// The body of the file's document (no front matter), or the error text.
std::string body_of(const std::filesystem::path& path) {
  const auto options = fixed_clock_options("llm_body");
  const std::string ext = path.extension().string();
  if (ext == ".html") {
    auto doc = core::convert_html_file(path, options);
    return doc.ok() ? doc->markdown : doc.error().text;
  }
  if (ext == ".xml") {
    auto doc = core::convert_xml_to_markdown(path, options);
    return doc.ok() ? doc->markdown : doc.error().text;
  }
  auto result = core::convert_local_document(path, options);
  if (const auto* error = std::get_if<core::LocalConversionError>(&result)) return error->display_text();
  return std::get<core::ConvertedDocument>(result).markdown;
}

struct MarkedFile {
  std::string_view name;
  Form form;
  std::u32string_view text;
  std::string_view body;
};

constexpr std::u32string_view plain = U"UTF-16 caf\u00E9 \U0001F600";
constexpr std::u32string_view csv = U"\"1\",two\n3,4\n";
constexpr std::u32string_view tsv = U"a\tb\n1\t2\n";
constexpr std::u32string_view html = U"<p>caf\u00E9 \U0001F600</p>";
constexpr std::u32string_view xml = U"<?xml version=\"1.0\" encoding=\"UTF-16\"?><rss><title>caf\u00E9</title></rss>";

const MarkedFile marked_files[] = {
    {"a.txt", Form::utf8_mark, plain, "UTF-16 caf\xC3\xA9 \xF0\x9F\x98\x80"},
    {"a.txt", Form::utf16_le_mark, plain, "UTF-16 caf\xC3\xA9 \xF0\x9F\x98\x80"},
    {"a.txt", Form::utf16_be_mark, plain, "UTF-16 caf\xC3\xA9 \xF0\x9F\x98\x80"},
    {"a.md", Form::utf16_le_mark, U"# Title\n\ntext", "# Title\n\ntext"},
    {"a.liquid", Form::utf16_be_mark, U"{{ x }}", "{{ x }}"},
    {"a.csv", Form::utf8_mark, csv, "| 1 | two |\n| --- | --- |\n| 3 | 4 |"},
    {"a.csv", Form::utf16_le_mark, csv, "| 1 | two |\n| --- | --- |\n| 3 | 4 |"},
    {"a.tsv", Form::utf8_mark, tsv, "| a | b |\n| --- | --- |\n| 1 | 2 |"},
    {"a.tsv", Form::utf16_be_mark, tsv, "| a | b |\n| --- | --- |\n| 1 | 2 |"},
    {"a.html", Form::utf8_mark, html, "# a\n\ncaf\xC3\xA9 \xF0\x9F\x98\x80"},
    {"a.html", Form::utf16_le_mark, html, "# a\n\ncaf\xC3\xA9 \xF0\x9F\x98\x80"},
    {"a.html", Form::utf16_be_mark, html, "# a\n\ncaf\xC3\xA9 \xF0\x9F\x98\x80"},
    {"a.xml", Form::utf8_mark, xml, "# rss\n\n## title\ncaf\xC3\xA9"},
    {"a.xml", Form::utf16_le_mark, xml, "# rss\n\n## title\ncaf\xC3\xA9"},
    {"a.xml", Form::utf16_be_mark, xml, "# rss\n\n## title\ncaf\xC3\xA9"},
    // Without a mark, the declaration's "<?" in UTF-16 tells the byte order.
    {"a.xml", Form::utf16_le_bare, xml, "# rss\n\n## title\ncaf\xC3\xA9"},
    {"a.xml", Form::utf16_be_bare, xml, "# rss\n\n## title\ncaf\xC3\xA9"},
    // Unpaired surrogates, high and low, each become U+FFFD.
    {"a.txt", Form::utf16_le_mark, U"a\xD800" "b\xDC00" "c", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"},
    {"a.txt", Form::utf16_be_mark, U"a\xDBFF", "a\xEF\xBF\xBD"},
};

TEST(ByteOrderMark, EveryReaderHonoursIt) {
  TempDir folder;
  for (const MarkedFile& c : marked_files) {
    SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(static_cast<int>(c.form)));
    const auto path = folder.write(c.name, encode(c.text, c.form));
    EXPECT_EQ(body_of(path), c.body);
  }
}

TEST(ByteOrderMark, WithoutAMarkTextStaysUtf8) {
  TempDir folder;
  struct Bare {
    std::string_view name;
    std::string_view bytes;
    std::string_view body;
  };
  const Bare cases[] = {
      // UTF-16 without a mark is not guessed outside XML: its NULs are text.
      {"b.txt", std::string_view("a\0b\0", 4), std::string_view("a\0b\0", 4)},
      {"b.txt", "caf\xE9", "caf\xEF\xBF\xBD"},
      // A final odd byte of UTF-16 is one U+FFFD.
      {"c.txt", std::string_view("\xFF\xFE" "a\0b", 5), "a\xEF\xBF\xBD"},
      // A mark alone is an empty file.
      {"d.csv", "\xEF\xBB\xBF", ""},
  };
  for (const Bare& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.write(c.name, c.bytes);
    EXPECT_EQ(body_of(path), c.body);
  }
}

}  // namespace
