// The bundle front matter: the exact YAML written, texts that read back unchanged, and the
// reader's refusals with their key paths and positions.
#include "context_pack/export_frontmatter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vl::context_pack;

// The shared starting record has no part, no total_parts and no index entries, and fields not set
// here keep their defaults. It is returned by value, so a test can change its copy freely. Tests
// lean on these exact texts: project_name "2024" looks like a number and is therefore written
// quoted, and no text here contains the letters "part".
ExportV3Frontmatter sample() {
  ExportV3Frontmatter f;
  f.varnelith.schema_version = "v3";
  f.varnelith.project_name = "2024";
  f.varnelith.context_pack_id = "p1-2025-01-01_0900";
  f.varnelith.generated_at = "2025-03-07T10:00:00+00:00";
  f.varnelith.version = 3;
  f.varnelith_instructions.purpose = "Help an AI reader.";
  f.varnelith_instructions.traversal = {"Start at varnelith_index to shortlist documents."};
  f.varnelith_instructions.consent_directive = "";
  return f;
}

// The opening fence is 4 bytes and the closing one with its blank line is 5, so the newline of the
// last YAML line stays in the result. The block must hold both fences, or the length subtraction
// wraps below zero.
std::string yaml_of(const std::string& front_block) {
  // The text between the two fences, as the validator cuts it out.
  return front_block.substr(4, front_block.size() - 4 - 5);
}

TEST(SerializeFrontMatter, WritesTheExactBlock) {
  ExportV3Frontmatter f = sample();
  VarnelithIndexEntryV3 e;
  e.id = "ctx_001";
  e.name = "Report: Q1";
  e.type = "pdf";
  e.source = "reports/q1.pdf";
  e.char_count = 120;
  e.line_count = 4;
  e.summary = "First line\nsecond line";
  f.varnelith_index.push_back(e);
  const auto block = serialize_front_matter_v3(f);
  ASSERT_TRUE(block.ok()) << block.error().text;
  // Comparing the whole string pins key order, indentation and quoting as well as the values. List
  // dashes stand in the same column as their parent key, empty lists become [], and part and
  // total_parts leave no line when unset. The summary gets |- because it does not end in a line
  // break.
  EXPECT_EQ(*block,
            "---\n"
            "varnelith:\n"
            "  schema_version: v3\n"
            "  project_name: '2024'\n"
            "  context_pack_id: p1-2025-01-01_0900\n"
            "  generated_at: '2025-03-07T10:00:00+00:00'\n"
            "  version: 3\n"
            "  source_summary:\n"
            "    file_count: 0\n"
            "    email_thread_count: 0\n"
            "    folder_paths: []\n"
            "  consent:\n"
            "    metadata_enabled: false\n"
            "    training_permitted: false\n"
            "    processing_permitted: false\n"
            "  authorship: []\n"
            "varnelith_instructions:\n"
            "  purpose: Help an AI reader.\n"
            "  traversal:\n"
            "  - Start at varnelith_index to shortlist documents.\n"
            "  consent_directive: ''\n"
            "varnelith_index:\n"
            "- id: ctx_001\n"
            "  name: 'Report: Q1'\n"
            "  type: pdf\n"
            "  source: reports/q1.pdf\n"
            "  char_count: 120\n"
            "  line_count: 4\n"
            "  summary: |-\n"
            "    First line\n"
            "    second line\n"
            "---\n\n");
}

TEST(SerializeFrontMatter, PartsErrorsAndEmptyIndex) {
  ExportV3Frontmatter f = sample();
  f.varnelith.part = 1;
  f.varnelith.total_parts = 3;
  f.varnelith.authorship = {{"a-1", "Ann"}};
  VarnelithIndexEntryV3 e{"ctx_002", "Scan", "pdf", "s.pdf", 1, 1};
  e.page_count = 10;
  e.pages_extracted = 7;
  e.field_errors = {{"pages_extracted", "3 of 10 pages"}};
  e.parent_ctx_id = "ctx_001";
  f.varnelith_index = {e};
  const std::string block = *serialize_front_matter_v3(f);
  EXPECT_NE(block.find("  version: 3\n  part: 1\n  total_parts: 3\n"), std::string::npos);
  EXPECT_NE(block.find("  authorship:\n  - id: a-1\n    display: Ann\n"), std::string::npos);
  EXPECT_NE(block.find("  page_count: 10\n  pages_extracted: 7\n  field_errors:\n  - field: pages_extracted\n"
                       "    reason: 3 of 10 pages\n  parent_ctx_id: ctx_001\n"),
            std::string::npos);

  const std::string single = *serialize_front_matter_v3(sample());
  // This looks for the bare letters anywhere in the block, so it covers both part and total_parts,
  // but it would fail if a text in sample() held a word such as "department".
  EXPECT_EQ(single.find("part"), std::string::npos);
  EXPECT_TRUE(single.ends_with("varnelith_index: []\n---\n\n"));
  EXPECT_EQ(single.find("field_errors"), std::string::npos);
}

TEST(SerializeFrontMatter, RefusesTextThatIsNotUtf8) {
  ExportV3Frontmatter f = sample();
  f.varnelith_instructions.traversal.push_back("bad \xFF byte");
  EXPECT_EQ(serialize_front_matter_v3(f).error().text,
            "export v3 YAML serialize: text is not valid UTF-8 at varnelith_instructions.traversal[1]");
}


// The index written once for every part gives each part the block the whole record gives, its
// faults included, the first one in the record's order named.
TEST(SerializeFrontMatter, IndexWrittenOnceGivesTheSameBlock) {
  ExportV3Frontmatter f = sample();
  VarnelithIndexEntryV3 e{"ctx_001", "Notes: one", "md", "a/notes.md", 40, 3};
  e.summary = "A line\nand another";
  VarnelithIndexEntryV3 scan{"ctx_002", "Scan", "pdf", "s.pdf", 1, 1};
  scan.page_count = 4;
  scan.parent_ctx_id = "ctx_001";
  f.varnelith_index = {e, scan};
  // Serialized once, before part is set: the index text does not depend on the part number, which
  // is what lets one result serve each pass of the loop.
  const IndexYamlV3 index = serialize_index_v3(f.varnelith_index);
  // Starting with leftover text shows that the call replaces out rather than appending to it; the
  // second pass likewise meets the block of the first.
  std::string out = "left from the part before";
  for (std::uint32_t part : {1u, 2u}) {
    f.varnelith.part = part;
    f.varnelith.total_parts = 2;
    ASSERT_TRUE(serialize_front_matter_v3(f, index, out).ok());
    EXPECT_EQ(out, *serialize_front_matter_v3(f));
  }
  const ExportV3Frontmatter empty = sample();
  ASSERT_TRUE(serialize_front_matter_v3(empty, serialize_index_v3({}), out).ok());
  EXPECT_EQ(out, *serialize_front_matter_v3(empty));

  ExportV3Frontmatter bad = f;
  bad.varnelith_index[1].name = "bad \xFF";
  // No error comes back from this call. The fault in entry 1 travels inside its result and
  // surfaces when the front matter is written.
  const IndexYamlV3 bad_index = serialize_index_v3(bad.varnelith_index);
  EXPECT_EQ(serialize_front_matter_v3(bad, bad_index, out).error().text, serialize_front_matter_v3(bad).error().text);
  // Now there are two faults, and project_name comes before the index in the record, so it has to
  // win over the one already held in bad_index. That index still matches the record, since only a
  // field outside it changed.
  bad.varnelith.project_name = "also \xFF";
  EXPECT_EQ(serialize_front_matter_v3(bad, bad_index, out).error().text, serialize_front_matter_v3(bad).error().text);
}
// Each text is written somewhere a text goes and must read back unchanged; `form` is how the
// value is written where the rule is fixed.
TEST(SerializeFrontMatter, EveryTextReadsBackUnchanged) {
  struct Case {
    std::string text;
    std::string form;  // empty: any valid form
  };
  const std::string long_text(400, 'w');
  // Single quotes go round what would otherwise read as a number, boolean, null, date or syntax,
  // such as 2024 or "a: b", and an inner quote is then doubled. Characters that need an escape
  // force double quotes. Texts of several lines become blocks: |- for no final line break, | for
  // one, |+ for more. A leading break, a space at the very start or a space before a break sends
  // them to double quotes instead.
  const Case cases[] = {
      {"", "''"},
      {"2024", "'2024'"},
      {"true", "'true'"},
      {"yes", "'yes'"},
      {"null", "'null'"},
      {"~", "'~'"},
      {"1.5", "'1.5'"},
      {"0x1F", "'0x1F'"},
      {".inf", "'.inf'"},
      {"1e3", "'1e3'"},
      {"1_000", "'1_000'"},
      {"12:30", "'12:30'"},
      {"2025-03-07", "'2025-03-07'"},
      {"-1", "'-1'"},
      {"plain words", "plain words"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"it's", "it's"},
      {"a:b", "a:b"},
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"a:", "'a:'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"'sq'", "'''sq'''"},
      {"tab\there", "\"tab\\there\""},
      {"cr\rhere", "\"cr\\rhere\""},
      {"nel\xC2\x85x", "\"nel\\Nx\""},
      {"ls\xE2\x80\xA8x", "\"ls\\Lx\""},
      {"bom\xEF\xBB\xBFx", "\"bom\\uFEFFx\""},
      {"ctrl\x01\x7F\xC2\x9F", "\"ctrl\\x01\\x7F\\x9F\""},
      {"multi\nline", "|-\n    multi\n    line"},
      {"multi\nline\n", "|\n    multi\n    line"},
      {"multi\n\n\n", "|+\n    multi\n\n"},
      {"a\n\n  indented\n#hash", "|-\n    a\n\n      indented\n    #hash"},
      {"\nlead break", "\"\\nlead break\""},
      {" lead\nspace", "\" lead\\nspace\""},
      {"trail \nspace", "\"trail \\nspace\""},
      {"quote \" and \\ back\nslash\t", "\"quote \\\" and \\\\ back\\nslash\\t\""},
      {long_text, long_text},
      {"---", ""}, {"...", ""}, {"[x]", ""}, {"{x}", ""}, {"*star", ""}, {"&amp", ""}, {"!bang", ""},
      {"|pipe", ""}, {">gt", ""}, {"%pct", ""}, {"@at", ""}, {"`tick", ""}, {"\"dq\"", ""}, {"- a", ""},
      {"? q", ""}, {"=", ""}, {"<<", ""}, {"0o17", ""}, {"+1", ""}, {"a  b", ""}, {"x\n---\n\ny", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExportV3Frontmatter f = sample();
    // The same text goes to three places with different surroundings: a mapping value, a list item
    // and the summary inside a list entry. A form that holds in one might fail in another.
    f.varnelith.project_name = c.text;
    f.varnelith_instructions.traversal = {c.text};
    VarnelithIndexEntryV3 e{"ctx_001", "n", "pdf", "s", 0, 0};
    e.summary = c.text;
    f.varnelith_index = {e};
    const auto block = serialize_front_matter_v3(f);
    ASSERT_TRUE(block.ok()) << block.error().text;
    if (!c.form.empty()) {
      // The form is looked up only in the summary, whose block lines are indented by four. The
      // closing "\n" makes sure nothing follows the value on its line.
      EXPECT_NE(block->find("  summary: " + c.form + "\n"), std::string::npos) << *block;
    }
    // Only the validator's cut marks the end of the YAML: it must not occur inside it.
    EXPECT_EQ(block->find("\n---\n\n"), block->size() - 6);
    const auto back = parse_front_matter_v3(yaml_of(*block));
    ASSERT_TRUE(back.ok()) << back.error().text << "\n" << *block;
    EXPECT_EQ(*back, f);
  }
}

// A front matter whose lines the cases below replace, add or drop.
const std::string fixture =
    "varnelith:\n"                                          // 1
    "  schema_version: v3\n"                                // 2
    "  project_name: Demo\n"                                // 3
    "  context_pack_id: p-1\n"                              // 4
    "  generated_at: '2025-03-07T10:00:00+00:00'\n"         // 5
    "  version: 2\n"                                        // 6
    "  part: 1\n"                                           // 7
    "  source_summary:\n"                                   // 8
    "    file_count: 1\n"                                   // 9
    "    email_thread_count: 0\n"                           // 10
    "    folder_paths: []\n"                                // 11
    "  consent:\n"                                          // 12
    "    metadata_enabled: true\n"                          // 13
    "    training_permitted: false\n"                       // 14
    "    processing_permitted: true\n"                      // 15
    "  authorship: []\n"                                    // 16
    "varnelith_instructions:\n"                             // 17
    "  purpose: Purpose.\n"                                 // 18
    "  traversal:\n"                                        // 19
    "  - Step one.\n"                                       // 20
    "  consent_directive: Directive.\n"                     // 21
    "varnelith_index:\n"                                    // 22
    "- id: ctx_001\n"                                       // 23
    "  name: Doc\n"                                         // 24
    "  type: pdf\n"                                         // 25
    "  source: a.pdf\n"                                     // 26
    "  char_count: 5\n"                                     // 27
    "  line_count: 1\n";                                    // 28

// Swaps the first match of line, which should carry its indentation and line break and may span
// several adjacent lines. An empty by drops it; a longer one shifts the lines after it, and the
// expected positions allow for that. If line is not found, EXPECT_NE only records the failure and
// replace then throws std::out_of_range.
std::string replaced(std::string_view line, std::string_view by) {
  std::string out = fixture;
  const std::size_t at = out.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  out.replace(at, line.size(), by);
  return out;
}

// Each erase works on the text already shortened by the ones before it. A line that is not found
// makes erase throw std::out_of_range, since its position is npos.
std::string dropped(std::initializer_list<std::string_view> lines) {
  std::string out = fixture;
  for (std::string_view line : lines) out.erase(out.find(line), line.size());
  return out;
}

TEST(ParseFrontMatter, ReadsTheFixtureAndIgnoresExtraKeys) {
  const auto f = parse_front_matter_v3(fixture);
  ASSERT_TRUE(f.ok()) << f.error().text;
  EXPECT_EQ(f->varnelith.part, 1u);
  EXPECT_FALSE(f->varnelith.total_parts.has_value());
  EXPECT_TRUE(f->varnelith.consent.metadata_enabled);
  ASSERT_EQ(f->varnelith_index.size(), 1u);
  EXPECT_TRUE(f->varnelith_index[0].field_errors.empty());

  // Unknown keys are added inside varnelith and at the top level, in flow and block style. The
  // nested "version: 9" belongs to extra, so it must neither count as a duplicate nor replace the
  // 2.
  const std::string extras = replaced("  version: 2\n",
                                      "  version: 2\n  extra: {a: [1, {b: c}], version: 9}\n  more:\n  - x\n") +
                             "unknown_top: [1, 2]\n\"varnelith_extra\": 1\n";
  const auto e = parse_front_matter_v3(extras);
  ASSERT_TRUE(e.ok()) << e.error().text;
  EXPECT_EQ(*e, *f);
}

TEST(ParseFrontMatter, EmptyValuesNullsAndQuotedKeys) {
  // A key with nothing after it reads as an empty list. folder_paths below is accepted in the same
  // way, while an explicit ~ for traversal is refused in the next test.
  const auto empty_index = parse_front_matter_v3(fixture.substr(0, fixture.find("varnelith_index:")) + "varnelith_index:\n");
  ASSERT_TRUE(empty_index.ok()) << empty_index.error().text;
  EXPECT_TRUE(empty_index->varnelith_index.empty());

  // Both ways to write nothing, the word null and an empty value, are accepted for an optional
  // number.
  const auto null_part = parse_front_matter_v3(replaced("  part: 1\n", "  part: null\n  total_parts:\n"));
  ASSERT_TRUE(null_part.ok()) << null_part.error().text;
  EXPECT_FALSE(null_part->varnelith.part.has_value());

  // The field decides the type: a plain 3 is accepted as text for project_name, while a quoted '3'
  // for version is refused in the next test.
  const auto quoted = parse_front_matter_v3(replaced("  project_name: Demo\n", "  \"project_name\": 3\n"));
  ASSERT_TRUE(quoted.ok()) << quoted.error().text;
  EXPECT_EQ(quoted->varnelith.project_name, "3");

  const auto empty_text = parse_front_matter_v3(replaced("  project_name: Demo\n", "  project_name:\n"));
  ASSERT_TRUE(empty_text.ok()) << empty_text.error().text;
  EXPECT_EQ(empty_text->varnelith.project_name, "");

  const auto folders = parse_front_matter_v3(replaced("    folder_paths: []\n", "    folder_paths:\n"));
  ASSERT_TRUE(folders.ok()) << folders.error().text;

  const auto aliased = parse_front_matter_v3(replaced("  context_pack_id: p-1\n", "  context_pack_id: &i p-1\n") +
                                             "copy: *i\n");
  ASSERT_TRUE(aliased.ok()) << aliased.error().text;
}

TEST(ParseFrontMatter, RefusesWithThePartsTexts) {
  const std::string before_index = fixture.substr(0, fixture.find("varnelith_index:"));
  // A wrong value is reported where the value starts: "  version: " is 11 characters, hence column
  // 12. A missing field is reported where its mapping starts, and if two are missing the first in
  // record order is named. A whole number out of range, such as 5000000000 for a u32 that ends at
  // 4294967295, is an invalid value, not an invalid type.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "EOF while parsing a value"},
      {"# only a comment\n\n", "EOF while parsing a value"},
      {fixture + "---\nother: 1\n", "deserializing from YAML containing more than one document is not supported"},
      {replaced("  version: 2\n", "  version: 2\n  version: 3\n"), "varnelith: duplicate field `version` at line 7 column 3"},
      {before_index, "missing field `varnelith_index` at line 1 column 1"},
      {"varnelith:\n" + fixture.substr(fixture.find("varnelith_instructions:")),
       "varnelith: missing field `schema_version` at line 1 column 11"},
      {dropped({"  project_name: Demo\n", "  version: 2\n"}), "varnelith: missing field `project_name` at line 2 column 3"},
      {replaced("  version: 2\n", "  version: '3'\n"),
       "varnelith.version: invalid type: string \"3\", expected u32 at line 6 column 12"},
      {replaced("  version: 2\n", "  version: 5000000000\n"),
       "varnelith.version: invalid value: integer `5000000000`, expected u32 at line 6 column 12"},
      {replaced("    file_count: 1\n", "    file_count: -1\n"),
       "varnelith.source_summary.file_count: invalid value: integer `-1`, expected u64 at line 9 column 17"},
      {replaced("    file_count: 1\n", "    file_count: 1.5\n"),
       "varnelith.source_summary.file_count: invalid type: floating point `1.5`, expected u64 at line 9 column 17"},
      {replaced("    metadata_enabled: true\n", "    metadata_enabled: yes\n"),
       "varnelith.consent.metadata_enabled: invalid type: string \"yes\", expected a boolean at line 13 column 23"},
      {replaced("varnelith:\n", "varnelith:\n- a\nx:\n"),
       "varnelith: invalid type: sequence, expected struct VarnelithMetadataV3 at line 2 column 1"},
      {replaced("  consent:\n", "  consent: none\n  consent_old:\n"),
       "varnelith.consent: invalid type: string \"none\", expected struct ConsentMetadataV3 at line 12 column 12"},
      {replaced("  traversal:\n  - Step one.\n", "  traversal: ~\n"),
       "varnelith_instructions.traversal: invalid type: null, expected a sequence at line 19 column 14"},
      {replaced("  traversal:\n  - Step one.\n", "  traversal:\n  - {a: 1}\n"),
       "varnelith_instructions.traversal[0]: invalid type: map, expected a string at line 20 column 5"},
      {replaced("  version: 2\n", "  version: 2\n  ? [a]\n  : b\n"),
       "varnelith: invalid type: sequence, expected field identifier at line 7 column 5"},
      {replaced("  char_count: 5\n", ""), "varnelith_index[0]: missing field `char_count` at line 23 column 3"},
      {"- a\n", "invalid type: sequence, expected struct ExportV3Frontmatter at line 1 column 1"},
      {"null\n", "invalid type: null, expected struct ExportV3Frontmatter at line 1 column 1"},
      {fixture + "bad: [\n", "did not find expected node content at line 30 column 1, while parsing a flow node"},
      {replaced("  version: 2\n", "  version: 2\n    x: : y\n"),
       "mapping values are not allowed in this context at line 7 column 6"},
      {replaced("  purpose: Purpose.\n", "  purpose: Purp\xFFose.\n"), "invalid leading UTF-8 octet at position 381"},
      {replaced("  context_pack_id: p-1\n", "  context_pack_id: *nope\n"), "unknown anchor at line 4 column 20"},
      {replaced("  context_pack_id: p-1\n", "  context_pack_id: p-1\n  loop: &a [1, *a]\n"),
       "recursive alias at line 5 column 16"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto r = parse_front_matter_v3(text);
    ASSERT_FALSE(r.ok());
    // Messages are compared whole, so adding or resizing an earlier fixture line moves the
    // expected positions. The UTF-8 case counts bytes from zero instead of lines: 366 before the
    // purpose line plus 15 for "  purpose: Purp" gives 381.
    EXPECT_EQ(r.error().text, error);
  }
}

TEST(ParseFrontMatter, FaultAfterACompleteRecordStillFails) {
  // Everything a record needs comes first; the syntax fault after it wins.
  const auto r = parse_front_matter_v3(fixture + "tail: 'unclosed\n");
  ASSERT_FALSE(r.ok());
  // Only the kind of fault is checked, not its position. The reader has to go on to the end of the
  // input before it may report success.
  EXPECT_NE(r.error().text.find("while scanning a quoted scalar"), std::string::npos) << r.error().text;
}

TEST(ParseFrontMatter, NestingIsBounded) {
  // The top mapping is the first level.
  const auto within = std::string(63, '[') + std::string(63, ']');
  EXPECT_EQ(parse_front_matter_v3("a: " + within + "\n").error().text.find("nesting"), std::string::npos);
  // Brace number k opens level k + 1 at column k + 3. Level 65 is thus the 64th brace, at column
  // 67, and that is where the error points, however many braces follow.
  const auto deep = "a: " + std::string(100'000, '{') + "\n";
  EXPECT_EQ(parse_front_matter_v3(deep).error().text, "nesting deeper than 64 levels at line 1 column 67");
}

TEST(ParseFrontMatter, AliasExpansionIsBounded) {
  // Each following letter lists the one before it ten times, so a stands for 10 scalars, b for 100
  // and g for 10,000,000, all from roughly 300 bytes of text. None of these keys belongs to the
  // record, so the limit has to hold for ignored values too.
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'g'; ++c) {
    text += std::string(1, c) + ": &" + c + " [";
    // c - 1 is the previous letter, so the line for b reads [*a, *a, ...]. The loop goes upward
    // because an anchor must be defined before an alias names it.
    for (int k = 0; k < 10; ++k) text += std::string(k ? ", *" : "*") + static_cast<char>(c - 1);
    text += "]\n";
  }
  EXPECT_EQ(parse_front_matter_v3(text).error().text, "repetition limit exceeded");
}

}  // namespace
