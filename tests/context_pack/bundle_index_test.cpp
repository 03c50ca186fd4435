// Bundle index and validation, and a whole pack written by the library: emitter, split, front
// matter, body, validation.
#include "context_pack/bundle_index.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <re2/re2.h>

#include <random>
#include <string>

#include "context_pack/bundle_layout.hpp"
#include "context_pack/context_pack_batching.hpp"
#include "context_pack/ctx_patterns.hpp"
#include "context_pack/pack_navigation.hpp"

namespace {

using namespace vl::context_pack;

// The file id is made from name before name is moved away. This holds because the elements of a
// braced list are evaluated from left to right; reordering the fields would break it.
ContextPackNavEntryV1 nav_entry(std::string ctx_id, std::string name = "Doc") {
  return {std::move(ctx_id), "file-" + name, std::move(name), "pdf", "src.pdf", "summary"};
}

// Builds front matter that passes validation, so that a test can spoil one field and know which
// check answers. The index takes the given ids in their given order, duplicates included.
ExportV3Frontmatter front_matter(std::vector<std::string> index_ids) {
  ExportV3Frontmatter f;
  f.varnelith.schema_version = "v3";
  f.varnelith.project_name = "Demo";
  f.varnelith.context_pack_id = "p-1";
  f.varnelith.generated_at = "2025-03-07T10:00:00+00:00";
  f.varnelith.version = 1;
  f.varnelith_instructions.purpose = "Purpose.";
  f.varnelith_instructions.traversal = default_traversal();
  f.varnelith_instructions.consent_directive = "Directive.";
  for (auto& id : index_ids) f.varnelith_index.push_back({std::move(id), "n", "pdf", "s", 1, 1});
  return f;
}

// Joins front matter, content and appendix into a whole document through the library's own writer
// functions.
std::string bundle(const ExportV3Frontmatter& f, std::string_view content, std::string_view appendix = "Appendix.\n") {
  const auto block = serialize_front_matter_v3(f);
  // EXPECT is used because ASSERT cannot return from a function that has a result.
  EXPECT_TRUE(block.ok());
  return assemble_bundle_body(*block, content, appendix, overview_text());
}

// Makes a content text with one declared section for each id, in the order given. Ids are not
// checked here, which lets tests pass wrong orders.
std::string declarations(std::initializer_list<std::string_view> ids) {
  std::string out;
  for (std::string_view id : ids) out += section_declaration(id, "Doc") + "Body of " + std::string(id) + ".\n";
  return out;
}

TEST(SplitCtxSections, SectionsRunToTheNextDeclaration) {
  const std::string text = "intro\n\n[id: ctx_001]\n\n# A\n\nbody a\n\n[id: ctx_002]\n\n# B\n\nbody b";
  const auto sections = split_ctx_sections(text);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].ctx_id, "ctx_001");
  // The section text leaves out its own marker and the blank line that separates it from the next
  // one.
  EXPECT_EQ(sections[0].text, "# A\n\nbody a");
  EXPECT_EQ(sections[1].text, "# B\n\nbody b");
  // At the very start of the text, and only with a blank line before it elsewhere.
  EXPECT_EQ(split_ctx_sections("[id: ctx_001]\n\nx\n[id: ctx_002]\n\ny").size(), 1u);
  // Two digits are too few for an id; the pattern asks for at least three.
  EXPECT_EQ(split_ctx_sections("[id: ctx_01]\n\nx").size(), 0u);
  // The bytes are three Arabic-Indic digits in UTF-8. Unicode decimal digits count like ASCII
  // ones, and the id keeps its original bytes.
  EXPECT_EQ(split_ctx_sections("\n\n[id: ctx_\xD9\xA1\xD9\xA2\xD9\xA3]\n\nx")[0].ctx_id, "ctx_\xD9\xA1\xD9\xA2\xD9\xA3");
}

// The declaration finder searches for "[id: ctx_" first; it must find exactly what the two
// patterns that define declarations find.
TEST(CtxDeclarations, MatchTheDefiningPatterns) {
  // Without the (?m) flag the ^ stands for the start of the text alone, so later declarations need
  // a blank line before them.
  const re2::RE2 section(R"((?:^|\n\n)\[id: (ctx_\p{Nd}{3,})\]\n\n)");
  // With (?m) the ^ also matches at the start of each line, which accepts a marker straight after
  // an ordinary line of text.
  const re2::RE2 declaration(R"((?m)(?:^|\n\n)\[id: (ctx_\p{Nd}{3,})\]\n\n)");
  using Match = std::pair<std::string_view, std::string_view>;
  // Collects the matches of a pattern from left to right without overlap, as pairs of the whole
  // match and the id, both views into the text.
  const auto by_pattern = [](const re2::RE2& re, std::string_view text) {
    std::vector<Match> out;
    re2::StringPiece g[2];
    std::size_t pos = 0;
    // The search resumes at pos within the whole text. Cutting the text off there instead would
    // make ^ match at each resume point and find declarations that are not there.
    while (pos <= text.size() && re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(),
                                          re2::RE2::UNANCHORED, g, 2)) {
      out.emplace_back(std::string_view(g[0].data(), g[0].size()), std::string_view(g[1].data(), g[1].size()));
      // A match takes the two line feeds after the marker with it. In "[id: ctx_001]\n\n[id:
      // ctx_002]\n\n" the second marker has therefore no blank line left: the first pattern finds
      // one declaration, the line-based one finds two.
      pos = static_cast<std::size_t>(g[0].data() - text.data()) + g[0].size();
    }
    return out;
  };
  // Runs the hand-written finder and gathers its callbacks in the same form, so both results can
  // be compared pair by pair.
  const auto by_finder = [](CtxLineStart mode, std::string_view text) {
    std::vector<Match> out;
    for_each_ctx_declaration(text, mode, [&](std::string_view w, std::string_view id) { out.emplace_back(w, id); });
    return out;
  };
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  // The pieces are whole markers, fragments of markers and separators, so that joins produce near
  // misses such as a prefix without digits or with two digits. The blank line is listed twice to
  // make it more frequent.
  const std::string_view pieces[] = {"[id: ctx_001]", "[id: ctx_\xD9\xA3\xD9\xA3\xD9\xA3]", "[id: ctx_", "001", "12",
                                     "]", "\n", "\n\n", "\n\n", "x", "#"};
  std::size_t found = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Between 0 and 23 pieces, so the empty text is covered too.
    const int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
    SCOPED_TRACE(text);
    const auto a = by_pattern(section, text);
    const auto b = by_finder(CtxLineStart::text_only, text);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      // Comparing the addresses checks the position as well: an equal marker found elsewhere in
      // the text would pass a comparison of contents alone.
      ASSERT_EQ(a[k].first.data(), b[k].first.data());
      ASSERT_EQ(a[k].first, b[k].first);
      ASSERT_EQ(a[k].second, b[k].second);
    }
    found += a.size();
    const auto c = by_pattern(declaration, text);
    const auto d = by_finder(CtxLineStart::every_line, text);
    ASSERT_EQ(c.size(), d.size());
    for (std::size_t k = 0; k < c.size(); ++k) {
      ASSERT_EQ(c[k].first.data(), d[k].first.data());
      ASSERT_EQ(c[k].first, d[k].first);
    }
  }
  // Without this the test could pass on texts in which neither side finds anything.
  EXPECT_GT(found, 200u);  // the texts hold declarations often enough to mean something
}

TEST(BuildIndex, NeedsSectionsAndEntriesToAgree) {
  ContextPackNavigationV1 nav;
  // No sections and no entries agree with each other and give an empty index, not an error.
  EXPECT_TRUE(build_index_from_combined(nav, "no declarations here", false)->empty());
  EXPECT_EQ(build_index_from_combined(nav, declarations({"ctx_001"}), false).error().text,
            "combined body has 1 ctx sections but navigation has 0 entries");
  // The ids are the same on both sides but in another order. Entries are paired with sections by
  // position, so the first pair already fails.
  nav.entries = {nav_entry("ctx_002"), nav_entry("ctx_001")};
  EXPECT_EQ(build_index_from_combined(nav, declarations({"ctx_001", "ctx_002"}), false).error().text,
            "ctx id mismatch: combined has ctx_001 where navigation expects ctx_002");
}

TEST(BuildIndex, FillsEntriesFromSectionsAndNavigation) {
  ContextPackNavigationV1 nav;
  nav.entries = {nav_entry("ctx_001", "Thread"), nav_entry("ctx_002", "a.pdf")};
  // The second entry carries page numbers, an issue and a parent, while the first carries none,
  // which shows that these stay with their own entry.
  nav.entries[1].page_count = 10;
  nav.entries[1].pages_extracted = 7;
  nav.entries[1].conversion_issue = "pages_missing_text";
  nav.entries[1].parent_ctx_id = "ctx_001";
  // The first section ends in a summary block: a rule line, the bold heading and the summary text.
  const std::string combined = section_declaration("ctx_001", "Thread") + "Hello there.\n\n---\n\n**AI Summary**\n\nA thread." +
                               section_declaration("ctx_002", "a.pdf") + "Page text\n";
  const auto index = build_index_from_combined(nav, combined, true);
  ASSERT_TRUE(index.ok()) << index.error().text;
  ASSERT_EQ(index->size(), 2u);
  const VarnelithIndexEntryV3& first = (*index)[0];
  EXPECT_EQ(first.id, "ctx_001");
  EXPECT_EQ(first.name, "Thread");
  EXPECT_EQ(first.type, "pdf");
  EXPECT_EQ(first.source, "src.pdf");
  EXPECT_EQ(first.summary, "A thread.");
  // White space is not counted: 7 + 11 + 3 + 13 + 8 = 42. The summary block counts as part of the
  // section.
  EXPECT_EQ(first.char_count, 42u);  // "#Thread" "Hellothere." "---" "**AISummary**" "Athread."
  // Blank lines are not counted, which leaves the five lines with text.
  EXPECT_EQ(first.line_count, 5u);
  EXPECT_TRUE(first.field_errors.empty());
  const VarnelithIndexEntryV3& second = (*index)[1];
  EXPECT_EQ(second.page_count, 10u);
  EXPECT_EQ(second.parent_ctx_id, "ctx_001");
  ASSERT_EQ(second.field_errors.size(), 1u);
  // With both page numbers known the error is put on pages_extracted, and the missing pages are 10
  // - 7 = 3.
  EXPECT_EQ(second.field_errors[0].field, "pages_extracted");
  EXPECT_EQ(second.field_errors[0].reason,
            "3 of 10 pages produced no extractable text (no extractable text layer on those pages); extracted content is "
            "incomplete");
  // The third argument decides whether summaries are read: with false the same text yields an
  // entry without one.
  EXPECT_FALSE(build_index_from_combined(nav, combined, false)->front().summary.has_value());
}

// Entries made through a spreading function, in any order and on several threads, are the
// entries made one after another; a mismatch is still told before anything is counted.
TEST(BuildIndex, EntriesSpreadOverThreadsAreTheSame) {
  ContextPackNavigationV1 nav;
  std::vector<std::string> ids;
  for (int k = 1; k <= 300; ++k) {
    // The number is padded to three digits, giving ctx_001 to ctx_300, since shorter ids are not
    // recognised as declarations.
    ids.push_back(fmt::format("ctx_{:03}", k));
    nav.entries.push_back(nav_entry(ids.back(), fmt::format("doc {}", k)));
  }
  std::string combined;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // Body lengths run from 0 to 16 extra characters in turn, so neighbouring entries have
    // different counts and a result stored at the wrong index would show.
    combined += section_declaration(ids[k], fmt::format("doc {}", k + 1)) + std::string(k % 17, 'x') + " text\n\n";
  }
  std::atomic<int> calls = 0;
  // Calls fn once for each index below count, from three threads and from the highest index down.
  // Results must therefore be stored by index and not in the order of arrival.
  const EachIndex backwards_on_threads = [&](std::size_t count, const std::function<void(std::size_t)>& fn) {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 3; ++t) {
      // t is captured by value because the loop changes it while the threads run; count and fn are
      // safe to share by reference until the join below.
      threads.emplace_back([&, t] {
        // The test compares before the decrement takes effect, so the body sees count - 1 down to
        // 0 and the unsigned index does not wrap inside it.
        for (std::size_t i = count; i-- > 0;) {
          // The remainder shares out the indices: each one belongs to exactly one thread.
          if (i % 3 == t) fn(i);
        }
      });
    }
    // All threads have to end before the function returns, as they use its arguments by reference.
    for (std::thread& thread : threads) thread.join();
    ++calls;
  };
  const auto alone = build_index_from_combined(nav, combined, true);
  const auto spread = build_index_from_combined(nav, combined, true, backwards_on_threads);
  ASSERT_TRUE(alone.ok() && spread.ok());
  EXPECT_EQ(*spread, *alone);
  // The spreading function is called once for the whole index and not once per entry.
  EXPECT_EQ(calls, 1);
  // Position 10 held ctx_011 and now holds ctx_201, so the first mismatch is found there while the
  // text still declares ctx_011.
  std::swap(nav.entries[10].ctx_id, nav.entries[200].ctx_id);
  EXPECT_EQ(build_index_from_combined(nav, combined, false, backwards_on_threads).error().text,
            "ctx id mismatch: combined has ctx_011 where navigation expects ctx_201");
  // The count is unchanged, so the mismatch was reported without starting the spread work.
  EXPECT_EQ(calls, 1);
}

TEST(BuildIndex, FieldErrorsByIssue) {
  struct Case {
    std::string issue;
    std::optional<std::uint64_t> pages, extracted;
    std::string field, reason;
  };
  // The first case has more extracted pages than pages: the difference stops at 0 and does not
  // wrap around. The page wording needs both numbers; with one or none the error moves to the
  // content field. An issue without a sentence of its own, such as empty_text_layer, is shown with
  // its underscores as spaces.
  const Case cases[] = {
      {"content_stream_decode_failure", 10, 12, "pages_extracted",
       "0 of 10 pages produced no extractable text (content-stream decode failure); extracted content is incomplete"},
      {"pages_missing_text", std::nullopt, std::nullopt, "content", "Attachment \"N\": pages missing text"},
      {"pages_missing_text", 10, std::nullopt, "content", "Attachment \"N\": pages missing text"},
      {"attachment_timeout", {}, {}, "content", "Downloading or converting attachment \"N\" timed out"},
      {"attachment_size_exceeded", {}, {}, "content", "Attachment \"N\" exceeds the size limit for conversion"},
      {"attachment_convert_failed", {}, {}, "content", "Attachment \"N\" could not be converted to text"},
      {"attachment_download_failed", {}, {}, "content", "Could not download attachment \"N\" from the mail provider"},
      {"attachment_unsupported_type", {}, {}, "content", "Attachment \"N\" is not a supported file type for conversion"},
      {"empty_text_layer", {}, {}, "content", "Attachment \"N\": empty text layer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issue);
    ContextPackNavigationV1 nav;
    nav.entries = {nav_entry("ctx_001", "N")};
    nav.entries[0].conversion_issue = c.issue;
    nav.entries[0].page_count = c.pages;
    nav.entries[0].pages_extracted = c.extracted;
    const auto index = build_index_from_combined(nav, declarations({"ctx_001"}), false);
    ASSERT_TRUE(index.ok());
    // One issue gives exactly one error, whichever field it lands on.
    ASSERT_EQ(index->at(0).field_errors.size(), 1u);
    EXPECT_EQ(index->at(0).field_errors[0], (VarnelithIndexFieldErrorV3{c.field, c.reason}));
  }
}

TEST(ValidateBundle, AcceptsAWellFormedBundle) {
  EXPECT_TRUE(validate_bundle_v3(bundle(front_matter({"ctx_001", "ctx_002"}), declarations({"ctx_001", "ctx_002"}))).ok());
  // Content that declares nothing passes whatever the index holds.
  EXPECT_TRUE(validate_bundle_v3(bundle(front_matter({"ctx_001"}), "plain text\n")).ok());
  // An empty index is accepted as long as the content declares no section.
  EXPECT_TRUE(validate_bundle_v3(bundle(front_matter({}), "plain text\n")).ok());
}

TEST(ValidateBundle, RefusesWithExactMessages) {
  const std::string good = bundle(front_matter({"ctx_001"}), declarations({"ctx_001"}));
  // Starts from front matter with five index entries, applies one change and wraps it around the
  // given content, so that each case departs from a valid bundle in one respect.
  auto with_front = [](auto change, std::string_view content) {
    ExportV3Frontmatter f = front_matter({"ctx_001", "ctx_002", "ctx_003", "ctx_004", "ctx_005"});
    change(f);
    return bundle(f, content);
  };
  // The opening fence must be the very first bytes and end in a plain line feed. The version is
  // compared exactly, with case and spaces, whereas the other text fields fail when they hold
  // white space alone. Index ids must be unique, and content ids must form an unbroken run of them
  // in the same order.
  const std::pair<std::string, std::string_view> cases[] = {
      {"\n" + good, "document must start with YAML frontmatter opening ---\\n"},
      {"---\r\n" + good.substr(4), "document must start with YAML frontmatter opening ---\\n"},
      {"---", "document must start with YAML frontmatter opening ---\\n"},
      {"---\nvarnelith: {}\n---\nno blank line after the fence\n", "missing YAML frontmatter closing --- before markdown body"},
      {with_front([](ExportV3Frontmatter& f) { f.varnelith.schema_version = "V3"; }, ""), "expected schema_version v3, got V3"},
      {with_front([](ExportV3Frontmatter& f) { f.varnelith.schema_version = " v3"; }, ""), "expected schema_version v3, got  v3"},
      {with_front([](ExportV3Frontmatter& f) { f.varnelith.project_name = "   "; }, ""), "varnelith.project_name must be non-empty"},
      {with_front([](ExportV3Frontmatter& f) { f.varnelith.context_pack_id = ""; }, ""), "varnelith.context_pack_id must be non-empty"},
      {with_front([](ExportV3Frontmatter& f) { f.varnelith.generated_at = "\t"; }, ""), "varnelith.generated_at must be non-empty"},
      {with_front([](ExportV3Frontmatter& f) { f.varnelith_instructions.purpose = "\n"; }, ""),
       "varnelith_instructions.purpose must be non-empty"},
      {with_front([](ExportV3Frontmatter& f) { f.varnelith_instructions.traversal.clear(); }, ""),
       "varnelith_instructions.traversal must be non-empty"},
      {with_front([](ExportV3Frontmatter& f) { f.varnelith_index[3].id = "ctx_002"; }, ""), "duplicate id ctx_002 in varnelith_index"},
      {with_front([](ExportV3Frontmatter&) {}, declarations({"ctx_002", "ctx_004"})),
       "Content ctx ids are not an in-order slice of varnelith_index: content=[\"ctx_002\", \"ctx_004\"] "
       "index=[\"ctx_001\", \"ctx_002\", \"ctx_003\", \"ctx_004\", \"ctx_005\"]"},
      {with_front([](ExportV3Frontmatter&) {}, declarations({"ctx_003", "ctx_002"})),
       "Content ctx ids are not an in-order slice of varnelith_index: content=[\"ctx_003\", \"ctx_002\"] "
       "index=[\"ctx_001\", \"ctx_002\", \"ctx_003\", \"ctx_004\", \"ctx_005\"]"},
      {with_front([](ExportV3Frontmatter& f) { f.varnelith_index.clear(); }, declarations({"ctx_001"})),
       "Content has ctx ids but varnelith_index is empty"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto r = validate_bundle_v3(text);
    // ASSERT stops the test here, since reading the error of a successful result on the next line
    // would not be valid.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, error);
  }
}

// The writer's check against its own front matter gives the answers of the check that parses it back.
TEST(ValidateBundle, AsWrittenAgreesWithTheParsedCheck) {
  // One change to the front matter and the content to go with it; the cases cover acceptance as
  // well as several kinds of refusal.
  struct Case {
    std::function<void(ExportV3Frontmatter&)> change;
    std::string content;
  };
  const Case cases[] = {
      {[](ExportV3Frontmatter&) {}, declarations({"ctx_002", "ctx_003"})},
      {[](ExportV3Frontmatter&) {}, declarations({"ctx_003", "ctx_002"})},
      {[](ExportV3Frontmatter& f) { f.varnelith.schema_version = "V3"; }, ""},
      {[](ExportV3Frontmatter& f) { f.varnelith.project_name = " "; }, ""},
      {[](ExportV3Frontmatter& f) { f.varnelith_index[1].id = "ctx_001"; }, ""},
      {[](ExportV3Frontmatter& f) { f.varnelith_index.clear(); }, declarations({"ctx_001"})},
  };
  for (const Case& c : cases) {
    ExportV3Frontmatter f = front_matter({"ctx_001", "ctx_002", "ctx_003"});
    // The change comes before the text is made, so the document and the front matter passed beside
    // it describe the same thing. The comparison has no meaning if the two differ.
    c.change(f);
    const std::string text = bundle(f, c.content);
    SCOPED_TRACE(text);
    const auto parsed = validate_bundle_v3(text);
    const auto as_written = validate_bundle_v3_as_written(text, f);
    ASSERT_EQ(parsed.ok(), as_written.ok());
    if (!parsed.ok()) {
      // Equal messages also show that both checks meet the same problem first.
      EXPECT_EQ(parsed.error().text, as_written.error().text);
    }
  }
}

TEST(ValidateBundle, ClosingFenceNeedsAnEmptyLineAfterIt) {
  // The search goes on to the rule line of an AI summary block, which makes the YAML unreadable.
  const std::string block = *serialize_front_matter_v3(front_matter({}));
  // Dropping the last line feed of the block puts the heading directly under the closing fence,
  // which then no longer counts as one. The next --- followed by an empty line is in the body, so
  // the text before it is read as YAML.
  std::string text = block.substr(0, block.size() - 1) + "## Content\n\nx\n\n---\n\n**AI Summary**\n\ns\n";
  const auto r = validate_bundle_v3(text);
  ASSERT_FALSE(r.ok());
  // Only the prefix is compared; what follows it is left open.
  EXPECT_TRUE(r.error().text.starts_with("export v3 YAML parse: ")) << r.error().text;
}

TEST(ValidateBundle, BodyChecks) {
  // The block has two faults waiting: a repeated id here and a missing content heading in the text
  // below. Only the first is reported.
  const std::string block = *serialize_front_matter_v3(front_matter({"ctx_001", "ctx_001"}));
  // Duplicate index ids fail before the body is looked at.
  EXPECT_EQ(validate_bundle_v3(block + "no content heading").error().text, "duplicate id ctx_001 in varnelith_index");

  const std::string ok_block = *serialize_front_matter_v3(front_matter({"ctx_001"}));
  // The heading needs an empty line after it; one line feed is not enough.
  EXPECT_EQ(validate_bundle_v3(ok_block + "## Content\nx").error().text, "markdown body must start with ## Content");
  // Each of these two texts has one of the closing headings and lacks the other, so the message
  // names the one that is absent.
  EXPECT_EQ(validate_bundle_v3(ok_block + "## Content\n\nx\n## For Human Readers\n\n").error().text,
            "missing ## Machine-Oriented Appendix section");
  EXPECT_EQ(validate_bundle_v3(ok_block + "## Content\n\nx\n## Machine-Oriented Appendix\n\n").error().text,
            "missing ## For Human Readers section");
  // The closing headings count anywhere, also inside a document, but only with their line feeds.
  EXPECT_TRUE(validate_bundle_v3(ok_block + "## Content\n\n## For Human Readers\n\n## Machine-Oriented Appendix\n\n").ok());
  // The appendix heading is present but followed by a single line feed, so it does not count.
  EXPECT_EQ(validate_bundle_v3(ok_block + "## Content\n\n## Machine-Oriented Appendix\n## For Human Readers\n\n")
                .error()
                .text,
            "missing ## Machine-Oriented Appendix section");
}

TEST(DeclaredCtxIds, DuplicateNamesBothLines) {
  const std::string content = "\nline 2\n[id: ctx_001]\n\n# A\n\n\n\n[id: ctx_001]\n\n# again";
  EXPECT_EQ(declared_ctx_ids(content).error().text,
            "duplicate ctx declaration in Content section: ctx_001 (first declaration at line 3, duplicate declaration "
            "at line 9)");
  // At the start of any line, not only after a blank one.
  EXPECT_EQ(*declared_ctx_ids("[id: ctx_001]\n\n[id: ctx_002]\n\ntext\n[id: ctx_003]\n\n"),
            (std::vector<std::string>{"ctx_001", "ctx_002", "ctx_003"}));
}

TEST(IsInOrderSlice, ConsecutiveRunsOnly) {
  const std::vector<std::string> index = {"ctx_001", "ctx_002", "ctx_003", "ctx_004", "ctx_005"};
  EXPECT_TRUE(is_in_order_slice(index, {"ctx_002", "ctx_003", "ctx_004"}));
  EXPECT_TRUE(is_in_order_slice(index, {"ctx_005"}));
  // Content without ids fits into an index of whatever length, including an empty one.
  EXPECT_TRUE(is_in_order_slice(index, {}));
  EXPECT_TRUE(is_in_order_slice({}, {}));
  // A gap breaks the slice although both ids exist and stand in order.
  EXPECT_FALSE(is_in_order_slice(index, {"ctx_002", "ctx_004"}));
  EXPECT_FALSE(is_in_order_slice(index, {"ctx_003", "ctx_002"}));
  // The run begins at the last entry and goes past the end of the index, so it has to be refused
  // without reading beyond it.
  EXPECT_FALSE(is_in_order_slice(index, {"ctx_005", "ctx_006"}));
}

// The export's use of the library, end to end: combined text with navigation, the index, the
// split into parts, one front matter and bundle per part, each validated.
struct Pack {
  std::string combined;
  ContextPackNavigationV1 navigation;
};

// Produces the combined text and the matching navigation side by side: begin_doc returns the
// section's opening text, the body is appended after it, and finish_doc is given that same body.
Pack build_pack(int documents, std::size_t body_bytes) {
  CombineNavEmitter emitter("# File Structure\n");
  Pack pack;
  for (int k = 0; k < documents; ++k) {
    const std::string name = "Document " + std::to_string(k + 1);
    pack.combined += *emitter.begin_doc("file-" + std::to_string(k), name, "markdown", name + ".md");
    std::string body;
    while (body.size() < body_bytes) body += "A line of prose in the document body, long enough.\n";
    // Markers are neutralised before the body is used, so the combined text and the emitter both
    // receive the altered form and their contents stay in step.
    body = neutralize_section_markers(body);
    pack.combined += body;
    EXPECT_TRUE(emitter.finish_doc(body).ok());
  }
  // Turning the emitter into navigation is done on a moved object and comes after the last
  // document; the emitter is not used again.
  pack.navigation = *std::move(emitter).into_navigation_v1();
  return pack;
}

std::vector<std::string> write_bundles(const Pack& pack) {
  // The index is built once from the undivided text, because a single part would hold fewer
  // sections than the navigation has entries.
  const auto index = build_index_from_combined(pack.navigation, pack.combined, false);
  EXPECT_TRUE(index.ok()) << index.error().text;
  const auto parts = split_into_parts(pack.combined, part_target_bytes, part_hard_limit_bytes);
  std::vector<std::string> bundles;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    ExportV3Frontmatter f = front_matter({});
    // Each part carries the complete index, not just its own entries. Validation accepts this
    // because a part's sections are a consecutive run of it.
    f.varnelith_index = *index;
    // A pack that fits into one part gets no part numbers; otherwise they count from 1 up to the
    // total.
    if (parts.size() > 1) {
      f.varnelith.part = static_cast<std::uint32_t>(k + 1);
      f.varnelith.total_parts = static_cast<std::uint32_t>(parts.size());
    }
    bundles.push_back(bundle(f, parts[k] + "\n"));
  }
  return bundles;
}

TEST(WholePack, TwoPartBundleValidates) {
  // Bodies grow by whole lines of 51 bytes, so each ends at 300033 bytes, about 1.5 million for
  // the five together. That is expected to fill two parts.
  const Pack pack = build_pack(5, 300'000);
  const auto bundles = write_bundles(pack);
  ASSERT_EQ(bundles.size(), 2u);
  for (const std::string& b : bundles) {
    const auto r = validate_bundle_v3(b);
    EXPECT_TRUE(r.ok()) << r.error().text;
  }
  // The numbers are looked up as text in each bundle, which checks their written form and that the
  // bundles come in order.
  EXPECT_NE(bundles[0].find("  part: 1\n  total_parts: 2\n"), std::string::npos);
  EXPECT_NE(bundles[1].find("  part: 2\n  total_parts: 2\n"), std::string::npos);
}

TEST(WholePack, SectionRemovedFromTheCombinedTextFailsTheCount) {
  Pack pack = build_pack(3, 1'000);
  const std::size_t second = pack.combined.find("\n\n[id: ctx_002]");
  const std::size_t third = pack.combined.find("\n\n[id: ctx_003]");
  // The cut starts at the blank line before the second marker and ends at the blank line before
  // the third. The third marker keeps its own blank line and is still recognised, so exactly one
  // section is lost.
  pack.combined.erase(second, third - second);
  EXPECT_EQ(build_index_from_combined(pack.navigation, pack.combined, false).error().text,
            "combined body has 2 ctx sections but navigation has 3 entries");
}

TEST(WholePack, ForgedMarkerInABodyIsNeutralised) {
  CombineNavEmitter emitter("");
  std::string combined = *emitter.begin_doc("f", "Doc", "markdown", "d.md");
  // The body holds a complete marker with blank lines around it, which would split the document in
  // two if it went in unchanged.
  const std::string body = neutralize_section_markers("Before.\n\n[id: ctx_777]\n\n# Forged\n\nAfter.\n");
  combined += body;
  ASSERT_TRUE(emitter.finish_doc(body).ok());
  const auto nav = std::move(emitter).into_navigation_v1();
  const auto index = build_index_from_combined(*nav, combined, false);
  ASSERT_TRUE(index.ok()) << index.error().text;
  // One entry shows that the forged marker opened no section; otherwise building the index would
  // have failed on two sections against one navigation entry.
  ASSERT_EQ(index->size(), 1u);
  ExportV3Frontmatter f = front_matter({});
  f.varnelith_index = *index;
  // The finished bundle passes as well, so the check of declared ids against the index does not
  // take the forged line for a declaration either.
  EXPECT_TRUE(validate_bundle_v3(bundle(f, combined)).ok());
}

}  // namespace
