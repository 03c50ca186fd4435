// Local text, Markdown, CSV and TSV files as converted documents.
#include "varnelith_core/local/local.hpp"

#include <gtest/gtest.h>

#include "support/fixed_clock.hpp"
#include "support/temp_files.hpp"
#include "varnelith_core/local/local_internal.hpp"

namespace core = vl::core;
using vl::test::fixed_clock_options;
using vl::test::TempDir;
using vl::test::WorkingDirectory;

namespace {

// Unwraps a conversion that should succeed. On an error it records a failure and returns an empty
// document, so the calling test runs on and its own checks fail too instead of std::get throwing.
// Taking the result by value lets the document be moved out.
core::ConvertedDocument document_of(core::LocalConversionResult result) {
  if (const auto* error = std::get_if<core::LocalConversionError>(&result)) {
    ADD_FAILURE() << error->display_text();
    return {};
  }
  return std::get<core::ConvertedDocument>(std::move(result));
}

TEST(LocalDocument, CsvGivesTheFrontMatterSummaryAndTable) {
  TempDir folder;
  folder.write("data/people.csv", "name,age\nann,31\n");
  // The relative path needs this directory. It leaves "data" as the sole parent folder, which
  // supplies both the region-data tag and "in data" in the summary.
  const WorkingDirectory cwd(folder.path());
  const auto result = core::convert_local_document("data/people.csv", fixed_clock_options());
  // The function returns by value; binding the result to a const reference keeps that temporary
  // alive to the end of the test.
  const auto& doc = document_of(result);
  // The word count takes every run of non-blank characters below the front matter, table marks
  // included: 2 in the heading and 5 in each of the three table lines make 17.
  EXPECT_EQ(doc.markdown,
            "---\n"
            "title: people\n"
            "source_file: people.csv\n"
            "converted_on: '2025-03-07 14:05:09'\n"
            "document_type: csv\n"
            "tags:\n"
            "- csv\n"
            "- needs_review\n"
            "- region-data\n"
            "- source-people\n"
            "summary: people (CSV); ~17 words; 1 section; in data\n"
            "generated_by_varnelith: true\n"
            "generator: Varnelith\n"
            "generated_on: '2025-03-07 14:05:09'\n"
            "---\n"
            "\n"
            "# people\n"
            "\n"
            "| name | age |\n"
            "| --- | --- |\n"
            "| ann | 31 |");
  const auto* success = std::get_if<core::ConversionSuccess>(&doc.status);
  ASSERT_NE(success, nullptr);
  EXPECT_EQ(success->content, doc.markdown);
  EXPECT_FALSE(doc.issue_code);
  // The default profile lists no sections, although the summary line says "1 section"; the body
  // profile in the next test does fill the list.
  EXPECT_TRUE(doc.sections.empty());
}

TEST(LocalDocument, BodyProfileGivesTheTableAloneWithItsSection) {
  TempDir folder;
  const auto path = folder.write("people.csv", "name,age\r\nann,31\r\n");
  // This profile drops the front matter and the title heading, so the Markdown is the table and
  // nothing else. The CRLF line ends of the input come out as plain newlines.
  auto options = fixed_clock_options("llm_body");
  options.file_id = "file-1";
  options.author_id = "me";
  const auto& doc = document_of(core::convert_local_document(path, options));
  EXPECT_EQ(doc.markdown, "| name | age |\n| --- | --- |\n| ann | 31 |");
  ASSERT_EQ(doc.sections.size(), 1u);
  // The single section runs to the end of the table: 14 + 1 + 13 + 1 + 12 = 41. The text is ASCII,
  // so bytes and characters agree here.
  EXPECT_EQ(doc.sections[0].char_end, static_cast<std::int32_t>(doc.markdown.size()));
  EXPECT_EQ(doc.sections[0].section_hash, core::sha256_hex(doc.markdown));
}

TEST(LocalDocument, KeepsTextBodiesAsWritten) {
  TempDir folder;
  struct Case {
    const char* name;
    std::string_view bytes;
    std::string_view body;  // what follows the title heading
  };
  // One final line end is dropped while those inside stay as they are, CRLF included. Front matter
  // in the source file is kept as body text, and a byte that is not valid UTF-8 becomes U+FFFD,
  // the bytes EF BF BD.
  const Case cases[] = {
      {"own.md", "---\ntitle: mine\n---\n# Mine\n", "---\ntitle: mine\n---\n# Mine"},
      {"bom.txt", "\xEF\xBB\xBFhello", "hello"},  // the byte-order mark is not text
      {"latin.txt", "caf\xE9", "caf\xEF\xBF\xBD"},
      {"crlf.liquid", "a\r\nb\r\n", "a\r\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.write(c.name, c.bytes);
    const auto& doc = document_of(core::convert_local_document(path, fixed_clock_options()));
    const std::string title = path.stem().string();
    // Starting the search at the closing line of the generated front matter keeps it from matching
    // a heading in the file's own text. The title is the file's stem, even for own.md, whose front
    // matter names another.
    const std::string heading = "---\n\n# " + title + "\n\n";
    const auto at = doc.markdown.find(heading);
    // Must be fatal: npos plus the heading's length would wrap round to a small offset, and the
    // comparison below would read the wrong text.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(doc.markdown.substr(at + heading.size()), c.body);
  }
}

// Source files and logs are text: their content in a fenced block named for the language.
TEST(LocalDocument, SourceFilesAndLogsBecomeFencedBlocks) {
  TempDir folder;
  struct Case {
    const char* name;
    std::string_view bytes;
    std::string_view document_type;
    std::string_view body;  // what follows the title heading
  };
  // The document type is the extension in lower case, while the fence may carry a longer language
  // name, as with js and javascript. The fence is one backtick longer than the longest run inside,
  // at least three: doc.js holds a run of four and gets five. An empty file gives no blank line
  // between the fences.
  const Case cases[] = {
      {"app.js", "const a = 1;\n\n  if (a) {}\n", "js", "```javascript\nconst a = 1;\n\n  if (a) {}\n```"},
      {"app.ts", "let x: number = 2;", "ts", "```typescript\nlet x: number = 2;\n```"},
      {"View.JSX", "<a/>", "jsx", "```jsx\n<a/>\n```"},
      {"View.tsx", "<b/>", "tsx", "```tsx\n<b/>\n```"},
      {"data.json", "{\"a\": [1, 2]}", "json", "```json\n{\"a\": [1, 2]}\n```"},
      {"site.css", "p { margin: 0 }", "css", "```css\np { margin: 0 }\n```"},
      {"run.vbs", "MsgBox \"hi\"", "vbs", "```vbscript\nMsgBox \"hi\"\n```"},
      {"Mail.applescript", "tell application \"Mail\"", "applescript",
       "```applescript\ntell application \"Mail\"\n```"},
      {"server.log", "12:00 start\n12:01 # not a heading", "log", "```text\n12:00 start\n12:01 # not a heading\n```"},
      // A fence inside the code cannot close the block.
      {"doc.js", "// ```js\n// ````\nx()", "js", "`````javascript\n// ```js\n// ````\nx()\n`````"},
      {"empty.css", "", "css", "```css\n```"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.write(c.name, c.bytes);
    const auto& doc = document_of(core::convert_local_document(path, fixed_clock_options()));
    // The newlines on both sides make this match a whole line, so "js" cannot pass for "jsx".
    EXPECT_NE(doc.markdown.find("\ndocument_type: " + std::string(c.document_type) + "\n"), std::string::npos);
    const std::string heading = "---\n\n# " + path.stem().string() + "\n\n";
    const auto at = doc.markdown.find(heading);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(doc.markdown.substr(at + heading.size()), c.body);
  }
}

TEST(LocalDocument, EmptyFileCountsTwoWordsAndUpperCaseExtensionIsLowered) {
  TempDir folder;
  folder.write("plan.md", "");
  folder.write("notes.MD", "one two");
  const WorkingDirectory cwd(folder.path());
  // The two words are the "#" and the "plan" of the heading; "one two" below makes it four.
  const auto& empty = document_of(core::convert_local_document("plan.md", fixed_clock_options()));
  // No parent folder: no "; in" part and no region tag.
  EXPECT_NE(empty.markdown.find("summary: plan (MD); ~2 words; 1 section\n"), std::string::npos);
  EXPECT_NE(empty.markdown.find("tags:\n- md\n- needs_review\n- source-plan\nsummary"), std::string::npos);
  // An empty body still leaves the heading with its blank line.
  EXPECT_TRUE(empty.markdown.ends_with("---\n\n# plan\n\n"));

  const auto& upper = document_of(core::convert_local_document("notes.MD", fixed_clock_options()));
  EXPECT_NE(upper.markdown.find("document_type: md\n"), std::string::npos);
  // The label in brackets is in capitals whatever the file name uses: plan.md gives MD as well.
  EXPECT_NE(upper.markdown.find("summary: notes (MD); ~4 words; 1 section\n"), std::string::npos);
}

TEST(LocalDocument, UnsupportedExtensionsAndUnreadableFilesAreErrors) {
  TempDir folder;
  struct Case {
    const char* name;
    const char* extension;
  };
  // std::filesystem treats ".md" as a stem with no extension, so it is refused like README. The
  // extension is lowered before it is reported, as a.DOCX shows.
  for (const Case c : {Case{"README", ""}, Case{".md", ""}, Case{"a.DOCX", "docx"}}) {
    const auto path = folder.write(c.name, "x");
    const auto result = core::convert_local_document(path, {});
    const auto* error = std::get_if<core::LocalConversionError>(&result);
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_EQ(error->kind, core::LocalConversionError::Kind::unsupported_extension);
    EXPECT_EQ(error->detail, c.extension);
    EXPECT_TRUE(error->display_text().find("unsupported") != std::string::npos);
    // With no extension the text simply ends in a colon and a space.
    EXPECT_TRUE(error->display_text().ends_with(std::string(": ") + c.extension));
  }

  // The extension is a supported one, so the conversion gets as far as reading and reports the
  // system's message.
  const auto missing = folder.path() / "gone.tsv";
  const auto result = core::convert_local_document(missing, {});
  const auto* error = std::get_if<core::LocalConversionError>(&result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->display_text(), "failed to read " + missing.string() + ": No such file or directory");
  // The path appears twice in the wrapped text, once from the wrapper and once from the read error
  // inside it.
  EXPECT_EQ(core::wrap_local_conversion_error(missing, *error),
            "[varnelith] Local conversion failed for " + missing.string() + ": " + error->display_text());
}

TEST(LocalCsv, ShapesRowsToTheHeaderWidth) {
  struct Case {
    std::string_view csv;
    std::string_view table;
  };
  // Surplus fields are joined with "; " into the last column and short rows are padded with empty
  // cells. Joining comes before trimming: in the "pad" case the field keeps its two leading spaces
  // after the separator's one, and only the end is trimmed. A quote opens a quoted field only at
  // the field's start, so x"y" stays literal. Blank lines make no rows.
  const Case cases[] = {
      {"a,b\n1,2,3", "| a | b |\n| --- | --- |\n| 1 | 2; 3 |"},
      {"a,b,c\n1", "| a | b | c |\n| --- | --- | --- |\n| 1 |  |  |"},
      {"h\n\"x|y\"", "| h |\n| --- |\n| x\\|y |"},
      {"h\n\"two\nlines\"", "| h |\n| --- |\n| two lines |"},
      {"h\n\"say \"\"hi\"\"\",  pad  ", "| h |\n| --- |\n| say \"hi\";   pad |"},
      {"only,header", "| only | header |\n| --- | --- |"},
      {"a,b\n\n\n1,2\n", "| a | b |\n| --- | --- |\n| 1 | 2 |"},
      {"a\nx\"y\"", "| a |\n| --- |\n| x\"y\" |"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // PrintToString shows the line breaks of the CSV as escapes, which keeps the trace on one
    // line.
    SCOPED_TRACE(testing::PrintToString(std::string(c.csv)));
    EXPECT_EQ(core::local::render_csv_table(core::local::parse_csv(c.csv)), c.table);
  }
}

TEST(LocalCsv, EscapesCells) {
  // A CRLF pair gives one space, not two, and the blanks at both ends go.
  EXPECT_EQ(core::escape_table_cell(" a|b\r\nc "), "a\\|b c");
  EXPECT_EQ(core::escape_table_cell("\r\n\n\r"), "");
  // Runs of spaces and tabs inside a cell are not collapsed.
  EXPECT_EQ(core::escape_table_cell("x  \t y"), "x  \t y");
}

TEST(LocalTsv, BuildsTablesMetadataAndIncompleteRows) {
  struct Case {
    const char* what;
    std::string_view tsv;
    std::string_view body;
  };
  // The first short row or later comment line ends the table for good. Rows after it are listed
  // raw as incomplete even if their width is right, as with "cid" and "3\t4". A backslash followed
  // by t separates fields only where no real tab does; otherwise C:\new\temp would be split before
  // "emp". Comments without any table give an empty result, not a metadata block.
  const Case cases[] = {
      {"short row breaks the table", "name\tage\nann\t31\nbob\ncid\t40\n",
       "| name | age |\n| --- | --- |\n| ann | 31 |\n\n**Incomplete rows**\n```\nbob\ncid\t40\n```"},
      {"leading metadata", "# source: export\n// exported by hand\na\tb\n1\t2\n",
       "**Metadata**\n```metadata\n# source: export\n// exported by hand\n```\n\n| a | b |\n| --- | --- |\n| 1 | 2 |"},
      {"trailing metadata breaks the table", "a\tb\n1\t2\n# note\n3\t4\n",
       "| a | b |\n| --- | --- |\n| 1 | 2 |\n\n**Metadata**\n```metadata\n# note\n```\n\n**Incomplete rows**\n```\n3\t4\n```"},
      {"extra fields merge", "a\tb\n1\t2\t3\n", "| a | b |\n| --- | --- |\n| 1 | 2; 3 |"},
      {"edge tabs give empty fields", "\ta\tb\t\n", "|  | a | b |  |\n| --- | --- | --- | --- |"},
      {"literal separators", "a\\tb\n1\\t2\n", "| a | b |\n| --- | --- |\n| 1 | 2 |"},
      {"a path beside real tabs stays", "name\tpath\nx\tC:\\new\\temp\n",
       "| name | path |\n| --- | --- |\n| x | C:\\new\\temp |"},
      {"only comments", "# a\n// b\n", ""},
      {"crlf", "a\tb\r\n1\t2\r\n", "| a | b |\n| --- | --- |\n| 1 | 2 |"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(core::local::render_tsv_text(c.tsv), c.body);
  }
}

TEST(LocalTsv, ReadsTheFileThroughTheLossyReader) {
  TempDir folder;
  const auto path = folder.write("t.tsv", "  h\xFF\tx\n1\t2\n\n");
  const auto table = core::render_delimited_table(path);
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(table.ok());
  // The leading spaces are trimmed from the cell, the invalid byte becomes U+FFFD and the blank
  // last line adds no row.
  EXPECT_EQ(*table, "| h\xEF\xBF\xBD | x |\n| --- | --- |\n| 1 | 2 |");
}

TEST(LocalTagSlug, MergesRunsOfOtherCharacters) {
  struct Case {
    std::string_view name;
    std::string_view slug;
  };
  // Letters outside ASCII count as other characters: in the fourth name the two bytes of "é", the
  // spaces and the dashes form one run and give a single hyphen. Runs at either end give none, so
  // a name of underscores alone yields an empty slug.
  const Case cases[] = {
      {"2024_Q1", "2024-q1"},
      {"Q1 2024", "q1-2024"},
      {"___", ""},
      {"Caf\xC3\xA9 -- Bar!", "caf-bar"},
      {"--A--", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::local_tag_slug(c.name), c.slug) << c.name;
  // Long names are not cut.
  EXPECT_EQ(core::local_tag_slug(std::string(200, 'x')).size(), 200u);
}

}  // namespace
