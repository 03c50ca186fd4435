// The navigation emitter, ctx ids, section declarations, content counts and the navigation record.
#include "context_pack/pack_navigation.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "context_pack/pack_navigation_records.hpp"

namespace {

using vl::context_pack::CombineNavEmitter;
using vl::context_pack::ContentCounts;
using vl::context_pack::ContextPackNavEntryV1;
using vl::context_pack::ContextPackNavigationV1;
using vl::context_pack::content_counts;
using vl::context_pack::entry_summary_of;
using vl::context_pack::format_ctx_id;
using vl::context_pack::neutralize_section_markers;
using vl::context_pack::normalize_doc_type;

// Walks CombineNavEmitter through its call order: begin a document, optionally set its details,
// finish it, and at the end turn the emitter into a navigation record. The emitter holds at most
// one open document and one running id counter, so many tests check what a call in the wrong order
// does to both. Around it stand tests of the text helpers that feed an entry (ids, marker
// escaping, document types, content counts). The record tests then check that the JSON is written
// and read back by fixed rules, and the last test swaps placeholders for references.
TEST(CtxId, HasAtLeastThreeDigits) {
  EXPECT_EQ(format_ctx_id(1), "ctx_001");
  EXPECT_EQ(format_ctx_id(999), "ctx_999");
  EXPECT_EQ(format_ctx_id(1000), "ctx_1000");
  EXPECT_EQ(format_ctx_id(18446744073709551615u), "ctx_18446744073709551615");
}

// The list holds values on both sides of the points where the length changes: up to 999 the
// padding keeps it at seven characters, 1000 needs eight, and the last value is the largest a
// 64-bit number can hold.
TEST(CtxId, SizeIsTheTextsWithoutMakingIt) {
  for (const std::uint64_t n : {0ull, 1ull, 9ull, 99ull, 999ull, 1000ull, 9999ull, 10000ull, 18446744073709551615ull}) {
    EXPECT_EQ(vl::context_pack::ctx_id_size(n), format_ctx_id(n).size()) << n;
  }
}

TEST(CombineNavEmitter, FirstDeclarationAndThousandthId) {
  CombineNavEmitter emitter("# File Structure");
  const auto first = emitter.begin_doc("f1", "N", "pdf", "a.pdf");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "\n\n[id: ctx_001]\n\n# N\n\n");
  // Each document must be finished before the next begin, or that begin returns an error.
  ASSERT_TRUE(emitter.finish_doc("body").ok());
  std::string last;
  // The first document took id 1, so the pass with k = 1000 receives the first id that is wider
  // than the padding.
  for (int k = 2; k <= 1000; ++k) {
    auto declaration = emitter.begin_doc("f", "x", "web", "s");
    ASSERT_TRUE(declaration.ok());
    last = *declaration;
    ASSERT_TRUE(emitter.finish_doc("").ok());
  }
  EXPECT_EQ(last, "\n\n[id: ctx_1000]\n\n# x\n\n");
  // The conversion is called on an rvalue and consumes the emitter, so it has to be the last use
  // of it.
  const auto nav = std::move(emitter).into_navigation_v1();
  ASSERT_TRUE(nav.ok());
  ASSERT_EQ(nav->entries.size(), 1000u);
  EXPECT_EQ(nav->entries.back().ctx_id, "ctx_1000");
  EXPECT_EQ(nav->file_tree_markdown, "# File Structure");
}

// A summary made beforehand (on another thread) must be the one finish_doc would have made from
// the same body: names with line feeds, types that need normalising, bodies whose lead is not the
// first line.
TEST(CombineNavEmitter, SummaryMadeAheadMatchesTheOneMadeAtFinish) {
  struct Case {
    std::string name, doc_type, source, body;
  };
  // The rows with an empty body and with a body of blanks have no lead line to quote, so their
  // summaries must come from the other fields.
  const std::vector<Case> cases = {
      {"Report.pdf", "pdf", "Local", "# Heading\n\nThe first line of prose here.\n"},
      {"two\nlines\r\nname", " Markdown ", "docs/a.md", "---\n\n**Bold** lead with a [link](http://x).\n"},
      {"odd", "weird-kind", "Gmail", ""},
      {"blank", "text", "s", "   \n\t\n"},
  };
  // Two emitters are needed per row because reading the entries consumes the emitter.
  for (const Case& c : cases) {
    CombineNavEmitter at_finish("");
    ASSERT_TRUE(at_finish.begin_doc("f", c.name, c.doc_type, c.source).ok());
    ASSERT_TRUE(at_finish.finish_doc(c.body).ok());
    CombineNavEmitter ahead("");
    ASSERT_TRUE(ahead.begin_doc("f", c.name, c.doc_type, c.source).ok());
    // The summary is made from the raw name and type, the same values that begin_doc gets, so both
    // routes have to clean them alike.
    ASSERT_TRUE(ahead.finish_doc_with_summary(entry_summary_of(c.body, c.name, c.doc_type, c.source)).ok());
    const auto expected = std::move(at_finish).into_navigation_v1();
    const auto got = std::move(ahead).into_navigation_v1();
    ASSERT_TRUE(expected.ok() && got.ok());
    ASSERT_EQ(got->entries.size(), 1u);
    // Without this check the comparison below would also pass if both routes gave an empty
    // summary.
    EXPECT_FALSE(expected->entries[0].summary.empty()) << c.name;
    EXPECT_EQ(got->entries[0].summary, expected->entries[0].summary) << c.name;
  }
  // The variant with a ready summary needs an open document just as finish_doc does.
  CombineNavEmitter closed("");
  EXPECT_FALSE(closed.finish_doc_with_summary("x").ok());
}

TEST(CombineNavEmitter, ReservedIdsForAThreadAndItsAttachments) {
  CombineNavEmitter emitter("");
  // Asking for no ids leaves the counter alone: the next reservation still starts at ctx_001.
  EXPECT_TRUE(emitter.reserve_ctx_ids(0).empty());
  const auto ids = emitter.reserve_ctx_ids(3);
  ASSERT_EQ(ids, (std::vector<std::string>{"ctx_001", "ctx_002", "ctx_003"}));
  // An id reserved earlier is passed in here, so this call takes nothing from the counter.
  ASSERT_TRUE(emitter.begin_doc_with_ctx_id(ids[0], "thread", "Thread", "email", "Gmail").ok());
  ASSERT_TRUE(emitter.finish_doc("Hello there, this is the thread.").ok());
  const auto attachment = emitter.begin_doc_with_ctx_id(ids[1], "att", "a.pdf", "pdf", "Outlook attachment");
  ASSERT_TRUE(attachment.ok());
  EXPECT_EQ(*attachment, "\n\n[id: ctx_002]\n\n# a.pdf\n\n");
  // The parent id is not checked against the ids handed out: ctx_009 was never reserved, yet the
  // call succeeds. The value belongs to the open document, so it must be set between begin and
  // finish.
  ASSERT_TRUE(emitter.set_parent_ctx_id("ctx_009").ok());
  ASSERT_TRUE(emitter.set_parent_ctx_id(ids[0]).ok());  // replaces the earlier one
  ASSERT_TRUE(emitter.finish_doc("").ok());
  const auto next = emitter.begin_doc("f", "Next", "markdown", "n.md");
  ASSERT_TRUE(next.ok());
  // Reserved ids count as spent even when unused. Three were reserved and only two opened, yet
  // this document gets ctx_004 and ctx_003 stays a gap.
  EXPECT_EQ(*next, "\n\n[id: ctx_004]\n\n# Next\n\n");
  ASSERT_TRUE(emitter.finish_doc("").ok());
  const auto nav = std::move(emitter).into_navigation_v1();
  ASSERT_TRUE(nav.ok());
  // Entries follow the finished documents, not the ids, so the unused ctx_003 leaves no entry
  // behind.
  ASSERT_EQ(nav->entries.size(), 3u);
  EXPECT_EQ(nav->entries[1].parent_ctx_id, "ctx_001");
  EXPECT_FALSE(nav->entries[0].parent_ctx_id.has_value());
}

TEST(CombineNavEmitter, MisuseIsReportedAndLeavesTheEmitterUsable) {
  CombineNavEmitter emitter("");
  // Nothing is open yet, so finishing and all three setters must return an error that names the
  // call instead of touching an entry.
  EXPECT_EQ(emitter.finish_doc("x").error().text, "CombineNavEmitter: finish_doc without begin_doc");
  EXPECT_EQ(emitter.set_parent_ctx_id("ctx_001").error().text,
            "CombineNavEmitter: set_parent_ctx_id without an open document");
  EXPECT_EQ(emitter.set_page_accounting(1, 1, std::nullopt).error().text,
            "CombineNavEmitter: set_page_accounting without an open document");
  EXPECT_EQ(emitter.set_conversion_issue("x").error().text,
            "CombineNavEmitter: set_conversion_issue without an open document");

  ASSERT_TRUE(emitter.begin_doc("f1", "First", "pdf", "a").ok());
  // Both ways to begin refuse while "First" is open. The open document is neither closed nor
  // replaced, which is why the finish_doc after them still succeeds.
  EXPECT_EQ(emitter.begin_doc("f2", "Second", "pdf", "b").error().text,
            "CombineNavEmitter: begin_doc called while a document is open (missing finish_doc)");
  EXPECT_EQ(emitter.begin_doc_with_ctx_id("ctx_050", "f2", "Second", "pdf", "b").error().text,
            "CombineNavEmitter: begin_doc_with_ctx_id called while a document is open (missing finish_doc)");
  ASSERT_TRUE(emitter.finish_doc("").ok());
  // The failed begin handed out no id.
  EXPECT_EQ(*emitter.begin_doc("f3", "Third", "pdf", "c"), "\n\n[id: ctx_002]\n\n# Third\n\n");
  ASSERT_TRUE(emitter.finish_doc("").ok());
  const auto nav = std::move(emitter).into_navigation_v1();
  ASSERT_TRUE(nav.ok());
  // Only the finished documents are listed. "Second" was refused twice and must leave no trace.
  ASSERT_EQ(nav->entries.size(), 2u);
  EXPECT_EQ(nav->entries[0].name, "First");
  EXPECT_EQ(nav->entries[1].name, "Third");
}

TEST(CombineNavEmitter, IntoNavigationWithAnOpenDocumentFails) {
  CombineNavEmitter emitter("tree");
  ASSERT_TRUE(emitter.begin_doc("f", "Open", "pdf", "s").ok());
  // An unfinished document makes the whole conversion fail; it is not dropped silently from the
  // entries.
  EXPECT_EQ(std::move(emitter).into_navigation_v1().error().text,
            "CombineNavEmitter: into_navigation_v1 called with an open document (missing finish_doc)");
}

TEST(CombineNavEmitter, EmptyEmitterGivesVersionOneAndNoEntries) {
  // The emitter is a temporary here, so the rvalue call needs no std::move.
  const auto nav = CombineNavEmitter("# File Structure\n").into_navigation_v1();
  ASSERT_TRUE(nav.ok());
  // With no entries the array is written as "[]" on one line, and the text ends at the closing
  // brace without a line feed.
  EXPECT_EQ(vl::context_pack::write_navigation_json(*nav),
            "{\n  \"v\": 1,\n  \"file_tree_markdown\": \"# File Structure\\n\",\n  \"entries\": []\n}");
}

TEST(CombineNavEmitter, PageAccountingWithoutIssueClearsAnEarlierIssue) {
  CombineNavEmitter emitter("");
  ASSERT_TRUE(emitter.begin_doc("f", "Scan", " pdf ", "scan.pdf").ok());
  // Set first on purpose: the next call passes no issue, and that has to overwrite this one, not
  // leave it standing.
  ASSERT_TRUE(emitter.set_conversion_issue("empty_text_layer").ok());
  ASSERT_TRUE(emitter.set_page_accounting(10, 7, std::nullopt).ok());
  ASSERT_TRUE(emitter.finish_doc("Some text here.").ok());
  ASSERT_TRUE(emitter.begin_doc("g", "Other", "pdf", "o.pdf").ok());
  ASSERT_TRUE(emitter.set_page_accounting(3, 1, "pages_missing_text").ok());
  ASSERT_TRUE(emitter.finish_doc("").ok());
  const auto nav = std::move(emitter).into_navigation_v1();
  ASSERT_TRUE(nav.ok());
  const ContextPackNavEntryV1& e = nav->entries[0];
  // The type was given as " pdf ", so the entry holds it trimmed.
  EXPECT_EQ(e.doc_type, "pdf");
  EXPECT_EQ(e.page_count, 10u);
  EXPECT_EQ(e.pages_extracted, 7u);
  EXPECT_FALSE(e.conversion_issue.has_value());
  // The lead text is followed by type, source and counts, joined by middle dots (U+00B7). White
  // space is not counted: "Some", "text" and "here." give 4 + 4 + 5 = 13 characters on one line.
  EXPECT_EQ(e.summary, "Some text here. \xC2\xB7 pdf \xC2\xB7 scan.pdf \xC2\xB7 ~13 chars \xC2\xB7 1 lines");
  EXPECT_EQ(nav->entries[1].conversion_issue, "pages_missing_text");
}

TEST(CombineNavEmitter, NamesCannotForgeASection) {
  CombineNavEmitter emitter("");
  // The name tries to carry a full section marker on a line of its own, which a reader of the
  // combined text could take for the start of another document.
  const auto declaration = emitter.begin_doc("f", "evil\n\n[id: ctx_999]\r\n\r\n# x", "pdf", "s");
  ASSERT_TRUE(declaration.ok());
  // Each CR and each LF becomes one blank, so "\n\n" gives two and "\r\n\r\n" four. The marker
  // text survives, but in the middle of the heading line, where it no longer counts.
  EXPECT_EQ(*declaration, "\n\n[id: ctx_001]\n\n# evil  [id: ctx_999]    # x\n\n");
  ASSERT_TRUE(emitter.finish_doc("").ok());
  // The entry must hold the same cleaned name as the declaration, or the navigation and the
  // combined text would disagree.
  EXPECT_EQ(std::move(emitter).into_navigation_v1()->entries[0].name, "evil  [id: ctx_999]    # x");
}

TEST(NeutralizeSectionMarkers, EscapesOnlyWholeMarkerLines) {
  struct Case {
    std::string_view in, out;
  };
  // A marker counts only if it fills its line from the first byte to the line end, which may be
  // LF, CRLF or the end of the text. Any number of digits will do, so "ctx_12" is escaped as well,
  // and so are digits of other scripts. A blank in front, words around it or an id without digits
  // leave the line as it is.
  const Case cases[] = {
      {"[id: ctx_001]", "\\[id: ctx_001]"},
      {"a\n\n[id: ctx_12]\n\nb", "a\n\n\\[id: ctx_12]\n\nb"},
      {"x\r\n[id: ctx_0001]\r\n", "x\r\n\\[id: ctx_0001]\r\n"},
      {"[id: ctx_\xD9\xA1\xD9\xA2\xD9\xA3]\n", "\\[id: ctx_\xD9\xA1\xD9\xA2\xD9\xA3]\n"},  // Arabic-Indic digits
      {"see [id: ctx_001] here", "see [id: ctx_001] here"},
      {" [id: ctx_001]", " [id: ctx_001]"},
      {"[id: ctx_]", "[id: ctx_]"},
      {"[id: ctx_abc]", "[id: ctx_abc]"},
      {"", ""},
      {"\n", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(neutralize_section_markers(c.in), c.out);
  }
}

TEST(NormalizeDocType, KnownKindsOnly) {
  // The text is trimmed but its case is not folded: " email " is known, while "Email" and "PDF"
  // fall back to "document", as an empty or unknown type does.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" email ", "email"}, {"Email", "document"}, {"", "document"}, {"docx", "document"},
      {"PDF", "document"},  {"html", "document"},  {"book", "book"},  {"\tweb\n", "web"},
      {"markdown", "markdown"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_doc_type(in), out) << in;
}

TEST(ContentCounts, CountsNonWhiteCharactersAndNonBlankLines) {
  // The characters are a, b and c. The empty line is not counted, and the CR before the last line
  // feed is white space, so it adds no character.
  EXPECT_EQ(content_counts("a b\n\n  c\r\n"), (ContentCounts{3, 2}));
  EXPECT_EQ(content_counts(""), (ContentCounts{0, 0}));
  EXPECT_EQ(content_counts("\n\n \xE3\x80\x80\n"), (ContentCounts{0, 0}));  // U+3000 is white space
  // Characters are counted, not bytes: é, t, é and x give 4 and "last" gives 4 more. The last line
  // counts although no line feed ends it.
  EXPECT_EQ(content_counts("\xC3\xA9t\xC3\xA9\xC2\xA0x\nlast"), (ContentCounts{8, 2}));  // é and U+00A0
}

// Counted eight bytes at a time where it can, one character at a time elsewhere: the same as
// counting every character on its own, for runs of ASCII, all the white space, line feeds at every
// place of a run, letters of several bytes and broken sequences.
TEST(ContentCounts, SameAsCountingCharacterByCharacter) {
  // The plain reference count. The flag remembers whether the current line has shown a non-white
  // character, and a line is counted only when it ends with the flag set.
  const auto one_by_one = [](std::string_view text) {
    ContentCounts counts;
    bool content = false;
    for (std::size_t i = 0; i < text.size();) {
      const vl::unicode::Decoded d = vl::unicode::decode_at(text, i);
      // The only step that moves the loop on, so the decoder has to report a length of at least 1
      // for broken bytes too.
      i += d.length;
      if (d.value == '\n') {
        counts.lines += content ? 1 : 0;
        content = false;
      } else if (!vl::unicode::is_white_space(d.value)) {
        ++counts.chars;
        content = true;
      }
    }
    // A text that does not end in a line feed still has its last line open, so it is added here.
    return ContentCounts{counts.chars, counts.lines + (content ? 1 : 0)};
  };
  // Chosen around the edges of the fast path. "\x08" and "\x0E" lie just outside the white-space
  // run from tab to CR, "\x1F" and "!" on either side of the blank, and "eight ch" fills exactly
  // eight bytes. The lone "\xC2" starts a sequence that the next piece may or may not complete.
  const std::string_view pieces[] = {"a", "word", "eight ch", " ", "\t", "\v", "\f", "\r", "\n", "\x08",
                                     "\x0E", "\x1F", "!", "\x7F", "\xC2\xA0", "\xC3\xA9", "\xE3\x80\x80", "\xC2"};
  // A fixed seed: this generator's sequence is set by the C++ standard, so a failing round comes
  // back on the next run.
  std::mt19937 random(5);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Joins 0 to 23 pieces, so the empty text can occur, and the varied lengths put line feeds and
    // long characters at changing places within a group of eight bytes.
    for (std::size_t i = random() % 24; i > 0; --i) text += pieces[random() % std::size(pieces)];
    ASSERT_EQ(content_counts(text), one_by_one(text)) << "round " << round << ": " << text;
  }
}

TEST(NavigationRecord, EntryWithoutOptionalValuesHasSixKeys) {
  ContextPackNavEntryV1 e{"ctx_001", "id", "Name", "pdf", "src", "sum"};
  const std::string text = vl::json::to_compact(e);
  // Optional values that are not set are left out altogether, not written as null.
  EXPECT_EQ(text, R"({"ctx_id":"ctx_001","file_id":"id","name":"Name","doc_type":"pdf","source":"src","summary":"sum"})");
  const auto back = vl::json::read_text<ContextPackNavEntryV1>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, e);
}

TEST(NavigationRecord, ReadsAlternateNamesNullsArraysAndExtraKeys) {
  // Three lenient readings at once: "extraction_issue" fills conversion_issue, a null counts as
  // not set, and the unknown "token_estimate" is skipped. Writing the entry again uses the main
  // name only and drops the other two.
  const auto a = vl::json::read_text<ContextPackNavEntryV1>(
      R"({"ctx_id":"c","file_id":"f","name":"n","doc_type":"pdf","source":"s","summary":"m",)"
      R"("extraction_issue":"empty_text_layer","page_count":null,"token_estimate":5})");
  ASSERT_TRUE(a.ok()) << a.error().text;
  EXPECT_EQ(a->conversion_issue, "empty_text_layer");
  EXPECT_FALSE(a->page_count.has_value());
  EXPECT_EQ(vl::json::to_compact(*a),
            R"({"ctx_id":"c","file_id":"f","name":"n","doc_type":"pdf","source":"s","summary":"m",)"
            R"("conversion_issue":"empty_text_layer"})");

  // In array form the position decides the field. The six required values are enough, and the
  // optional ones after them stay unset.
  const auto six = vl::json::read_text<ContextPackNavEntryV1>(R"(["c","f","n","pdf","s","m"])");
  ASSERT_TRUE(six.ok()) << six.error().text;
  EXPECT_EQ(*six, (ContextPackNavEntryV1{"c", "f", "n", "pdf", "s", "m"}));
  // The seventh and eighth places are page_count and pages_extracted, so the 2 lands in the
  // latter.
  const auto eight = vl::json::read_text<ContextPackNavEntryV1>(R"(["c","f","n","pdf","s","m",4,2])");
  ASSERT_TRUE(eight.ok()) << eight.error().text;
  EXPECT_EQ(eight->pages_extracted, 2u);

  // The version is read as a plain number: a 2 is accepted here, so a caller that supports only
  // version 1 has to check it.
  const auto nav = vl::json::read_text<ContextPackNavigationV1>(R"({"v":2,"file_tree_markdown":"","entries":[]})");
  ASSERT_TRUE(nav.ok());
  EXPECT_EQ(nav->v, 2u);
}

TEST(NavigationRecord, RejectsWhatBreaksItsRules) {
  // The column is where the reader stood when it gave up. A missing field is known only at the
  // closing brace, column 67 in the first row. A duplicate is noticed at the end of the second
  // key, column 122, and both spellings count as the same field in either order.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"ctx_id":"c","file_id":"f","name":"n","doc_type":"d","source":"s"})",
       "missing field `summary` at line 1 column 67"},
      {R"({"ctx_id":"c","file_id":"f","name":"n","doc_type":"d","source":"s","summary":"m",)"
       R"("conversion_issue":"a","extraction_issue":"b"})",
       "duplicate field `conversion_issue` at line 1 column 122"},
      {R"({"ctx_id":"c","file_id":"f","name":"n","doc_type":"d","source":"s","summary":"m",)"
       R"("extraction_issue":"b","conversion_issue":"a"})",
       "duplicate field `conversion_issue` at line 1 column 122"},
      {R"({"ctx_id":"c","file_id":"f","name":"n","doc_type":"d","source":"s","summary":"m","page_count":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 96"},
      {R"(["c","f","n","d","s"])", "invalid length 5, expected struct ContextPackNavEntryV1 with 11 elements at line 1 column 21"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto r = vl::json::read_text<ContextPackNavEntryV1>(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, error);
  }
  // When several fields are missing, the first in the record's order is named: {"entries":[]} also
  // lacks file_tree_markdown, but the error speaks of v. 4294967296 is one more than a 32-bit
  // field can hold.
  const std::pair<std::string_view, std::string_view> nav_cases[] = {
      {R"({"v":1,"file_tree_markdown":""})", "missing field `entries` at line 1 column 31"},
      {R"({"entries":[]})", "missing field `v` at line 1 column 14"},
      {R"({"v":4294967296,"file_tree_markdown":"","entries":[]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {R"([1,""])", "invalid length 2, expected struct ContextPackNavigationV1 with 3 elements at line 1 column 6"},
  };
  for (const auto& [text, error] : nav_cases) {
    SCOPED_TRACE(text);
    const auto r = vl::context_pack::read_navigation_json(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, error);
  }
}

TEST(NavigationRecord, WrittenFileReadsBack) {
  CombineNavEmitter emitter("# File Structure\n\n```\nroot/\n```\n");
  ASSERT_TRUE(emitter.begin_doc("f", "Report", "pdf", "r.pdf").ok());
  ASSERT_TRUE(emitter.set_page_accounting(4, 4, "content_stream_decode_failure").ok());
  ASSERT_TRUE(emitter.finish_doc("A first sentence. And more.").ok());
  const auto nav = std::move(emitter).into_navigation_v1();
  ASSERT_TRUE(nav.ok());
  const std::string text = vl::context_pack::write_navigation_json(*nav);
  // The text ends without a line feed, so a caller that wants one must add it.
  EXPECT_NE(text.back(), '\n');
  const auto back = vl::context_pack::read_navigation_json(text);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, *nav);
}

// The navigation text is written entry by entry so that a rebuild can take an entry's text from
// the last file: it must stay the record writer's text, and each span must hold its entry alone.
TEST(NavigationRecord, TextWrittenEntryByEntryIsTheRecordsAndSpansHoldTheirEntries) {
  // Has every optional value set, with quotes and a line feed that must be escaped, so the spans
  // have to count escaped bytes. The plain entry below has none of the optional values.
  ContextPackNavEntryV1 full{.ctx_id = "ctx_002", .file_id = "f2", .name = "A \"quoted\" name", .doc_type = "pdf",
                             .source = "dir/b.pdf", .summary = "Two pages.\nThen more", .page_count = 2,
                             .pages_extracted = 1, .conversion_issue = "ocr_needed", .parent_ctx_id = "ctx_001",
                             .not_refreshed = "offline"};
  ContextPackNavEntryV1 plain{.ctx_id = "ctx_001", .file_id = "f1", .name = "a", .doc_type = "document",
                              .source = "a.txt", .summary = ""};
  // No entry, one entry and several, because the separators differ in each case. The last case
  // repeats an entry, so two spans hold equal text at different places.
  const std::vector<ContextPackNavigationV1> cases = {
      {.v = 1, .file_tree_markdown = "", .entries = {}},
      {.v = 1, .file_tree_markdown = "# File Structure\n\n```\nr/\n```\n", .entries = {plain}},
      {.v = 1, .file_tree_markdown = "tree \u00e9", .entries = {plain, full, plain}},
  };
  for (const ContextPackNavigationV1& nav : cases) {
    std::vector<vl::context_pack::EntrySpan> spans;
    const std::string text = vl::context_pack::write_navigation_json(nav, &spans);
    // The general JSON writer is the reference: the hand-assembled text must match it byte for
    // byte.
    EXPECT_EQ(text, vl::json::to_indented(nav));
    // Written from pieces, the entries' texts given as they are: the same bytes and spans.
    std::vector<std::string> entry_texts(nav.entries.size());
    // All entry texts are finished before the pieces are made. The pieces are views into these
    // strings, so changing or growing them afterwards would leave the views dangling.
    for (std::size_t i = 0; i < nav.entries.size(); ++i) {
      vl::context_pack::append_navigation_entry(entry_texts[i], nav.entries[i]);
    }
    // The callback supplies the text of entry i as one or more views; everything around the
    // entries comes from the function itself.
    const auto pieces = vl::context_pack::navigation_json_pieces(
        nav.file_tree_markdown, nav.entries.size(),
        [&](std::size_t i, std::vector<std::string_view>& out) { out.push_back(entry_texts[i]); });
    std::string joined;
    for (const std::string_view piece : pieces.pieces) joined += piece;
    EXPECT_EQ(joined, text);
    EXPECT_EQ(pieces.spans, spans);
    ASSERT_EQ(spans.size(), nav.entries.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      std::string alone;
      vl::context_pack::append_navigation_entry(alone, nav.entries[i]);
      // A span covers the entry's own bytes and nothing else, neither separators nor outer
      // brackets. That is what lets the cut-out text be parsed alone and be reused in another
      // file.
      EXPECT_EQ(text.substr(spans[i].at, spans[i].size), alone);
      const auto back = vl::json::read_text<ContextPackNavEntryV1>(alone);
      ASSERT_TRUE(back.ok()) << back.error().text;
      EXPECT_EQ(*back, nav.entries[i]);
    }
  }
}

}  // namespace

TEST(CtxPlaceholders, KnownKeysBecomeReferencesOthersStay) {
  // The keys are the full text between "{{ctx:" and "}}". The key ending in "z" is missing on
  // purpose.
  const std::map<std::string, std::string> refs{{"email-attachment://google/a/m1/x", "ctx_002"},
                                                {"email-attachment://google/a/m1/y", "ctx_003"}};
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // An unknown key leaves its placeholder whole, and the search goes on behind it, so the known
  // one later in the same text is still replaced. Neighbours without a gap are handled one by one,
  // and a placeholder that is never closed stays plain text.
  for (const Case& c : {
           Case{"see {{ctx:email-attachment://google/a/m1/x}}.", "see [ref: ctx_002]."},
           Case{"{{ctx:email-attachment://google/a/m1/y}}{{ctx:email-attachment://google/a/m1/x}}",
                "[ref: ctx_003][ref: ctx_002]"},
           Case{"{{ctx:email-attachment://google/a/m1/z}} and {{ctx:email-attachment://google/a/m1/x}}",
                "{{ctx:email-attachment://google/a/m1/z}} and [ref: ctx_002]"},
           Case{"unclosed {{ctx:email-attachment://google/a/m1/x", "unclosed {{ctx:email-attachment://google/a/m1/x"},
           Case{"", ""},
       }) {
    EXPECT_EQ(vl::context_pack::replace_ctx_placeholders(c.text, refs), c.want) << c.text;
  }
}
