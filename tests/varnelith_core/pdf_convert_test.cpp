// The PDF converter's passes and decisions over fake libraries, and the document composition.
#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "varnelith_core/pdf/libraries.hpp"
#include "support/fixed_clock.hpp"
#include "varnelith_core/pdf_fixtures.hpp"

namespace pdf = vl::core::pdf;
using vl::core::ConversionErrorKind;
using vl::core::ConversionFailed;
using vl::core::ConversionOptions;
using vl::core::ConversionPartial;
using vl::core::ConversionSuccess;
using vl::core::ConvertedDocument;
using vl::core::PageContentStats;
using vl::test::fixed_clock_options;

namespace {

// ---- Fake text extractor ----

// Page n's text and its spans come from one read, as from the real extractor.
struct FakeTextDoc : pdf::PdfTextDocument {
  std::vector<std::string> pages;
  std::vector<pdf::PageSpans> spans;     // page i's spans, when there are any
  std::set<std::uint32_t> unreadable;    // pages (from 1) that cannot be read
  std::set<std::uint32_t> throwing;      // pages whose reading meets a library fault
  // The fault surfaces in page_count(), after a load that succeeded. read_page() calls
  // page_count() for its range check, so with this set a page read throws too, unless n is 0.
  bool count_throws = false;             // the document as a whole meets a fault
  bool damage = false;

  std::uint32_t page_count() override {
    if (count_throws) throw std::runtime_error("library fault");
    // The longer list sets the count, so a test may fill in page texts alone or spans alone. A
    // page that has spans but no entry in pages reads as an empty string.
    return static_cast<std::uint32_t>(std::max(pages.size(), spans.size()));
  }
  // The throwing set is tested first, then page 0, pages past the end and the unreadable ones.
  // These exits come before the collector is touched, so a page that fails delivers no spans at
  // all.
  vl::Result<std::string> read_page(std::uint32_t n, pdf::SpanCollector& collector) override {
    if (throwing.contains(n)) throw std::runtime_error("library fault");
    if (n == 0 || n > page_count() || unreadable.contains(n)) return vl::fail("beyond");
    const pdf::PageSpans page = n <= spans.size() ? spans[n - 1] : pdf::PageSpans{{}, 612, 792, n};
    collector.on_page_begin(n, page.width, page.height);
    for (const auto& s : page.spans) {
      // The collector takes a right edge where PageSpans holds a width: a word at x 72 with width
      // 40 is reported with right 112.
      collector.on_word({.text = s.text, .x = s.x, .baseline_y = s.y, .right = s.x + s.width,
                         .font_size = s.font_size, .space_after = s.space_after});
    }
    // The glyph counts must arrive between on_page_begin and on_page_end, since the call names no
    // page of its own.
    collector.on_unreadable_text(page.shown_glyphs, page.unmapped_glyphs, page.shows_without_font);
    collector.on_page_end();
    return n <= pages.size() ? pages[n - 1] : std::string();
  }
  bool reported_damage() override { return damage; }
};

struct FakeText : pdf::PdfTextLibrary {
  // The two loaders are set separately. One left empty, or set to nullptr by a test, makes its
  // load return no document and the error "no", without asking for a password.
  std::function<pdf::Loaded<pdf::PdfTextDocument>()> file;
  std::function<pdf::Loaded<pdf::PdfTextDocument>()> bytes;
  // Both counters go up before the loader is looked at, so they count attempts, failed ones
  // included.
  int file_loads = 0, byte_loads = 0;
  pdf::Loaded<pdf::PdfTextDocument> load_file(const std::filesystem::path&) override {
    ++file_loads;
    if (!file) return {.document = nullptr, .needs_password = false, .error = "no"};
    return file();
  }
  // The bytes themselves are ignored: what a reload returns is decided by the loader set in bytes.
  pdf::Loaded<pdf::PdfTextDocument> load_bytes(std::string) override {
    ++byte_loads;
    if (!bytes) return {.document = nullptr, .needs_password = false, .error = "no"};
    return bytes();
  }
};

// ---- Fake object reader ----

struct FakeObjectDoc : pdf::PdfObjectDocument {
  std::vector<PageContentStats> stats;
  std::vector<std::vector<std::pair<std::string, std::string>>> operations;  // per page: (operator, string operand)
  std::size_t repairs = 0;
  // Makes each page visit fail, while the page count and the statistics still work.
  bool content_fails = false;

  // Like the real repair: the streams that named their filter by reference now hold it.
  std::size_t repair_indirect_stream_filters() override {
    if (repairs > 0) {
      // A repair clears both flags on every page, whatever the number in repairs. Statistics read
      // before the call keep the old flags, so the effect shows only when they are read again.
      for (auto& st : stats) st.filter_by_reference = st.decode_failed = false;
    }
    return repairs;
  }
  // Counts calls, not pages, which lets a test tell one reading of the statistics from a second
  // one after a repair.
  int stats_reads = 0;
  std::vector<PageContentStats> page_content_stats(std::size_t first, std::size_t count) override {
    ++stats_reads;
    std::vector<PageContentStats> out;
    // The end test subtracts instead of adding: with first 3 and the largest possible count, first
    // + count would wrap round to 2 and the loop would return nothing. A range that runs past the
    // end is cut short.
    for (std::size_t i = first; i < stats.size() && i - first < count; ++i) out.push_back(stats[i]);
    return out;
  }
  // The count comes from operations, not from stats. A test that fills only the statistics has an
  // object document of zero pages, which is why the page range tests resize operations.
  std::size_t page_count() override { return operations.size(); }
  std::optional<pdf::ContentFailure> visit_page_content(std::size_t index, pdf::ContentVisitor& visitor) override {
    // The failure comes before the first operation, so the visitor has seen nothing of the page.
    if (content_fails) return pdf::ContentFailure{pdf::ContentFailure::Kind::parse, "bad"};
    // The index is used unchecked and must be below page_count().
    for (const auto& [op, operand] : operations[index]) {
      // Every operator gets exactly one string operand, even those such as Do and Td for which the
      // tests give an empty one. Both pointers passed on are to that one operand.
      pdf::ContentOperand o{pdf::ContentOperand::Kind::string, operand, {}};
      // A visitor that returns false ends the page early. That still counts as a page read without
      // failure, since the function goes on to return nullopt.
      if (!visitor.on_operation(op, &o, &o)) break;
    }
    return std::nullopt;
  }
  // A fixed string is enough here, because the fake text library does not look at the bytes it is
  // given.
  vl::Result<std::string> write_bytes() override { return std::string("%PDF-repaired"); }
};

struct FakeObjects : pdf::PdfObjectLibrary {
  std::function<pdf::Loaded<pdf::PdfObjectDocument>()> file;
  pdf::Loaded<pdf::PdfObjectDocument> load_file(const std::filesystem::path&) override {
    if (!file) return {.document = nullptr, .needs_password = false, .error = "no"};
    return file();
  }
};

// Callers name Doc as the library's base type. Left to deduction, Doc would be the fake's own
// class and the result a Loaded of that class, which is not the type the loaders return.
template <class Doc>
pdf::Loaded<Doc> loaded(std::unique_ptr<Doc> d) {
  return {.document = std::move(d), .needs_password = false, .error = {}};
}

// A converter rig: text pages, page statistics, and a file of a chosen size.
struct Rig {
  vl::test::TempDir dir;
  FakeText text;
  FakeObjects objects;
  std::vector<std::string> pages;
  std::set<std::uint32_t> unreadable;
  bool damage = false;
  // What the object reader reports per page. It is set apart from pages, so a test can give the
  // two sources different page counts.
  std::vector<PageContentStats> stats;
  std::vector<std::vector<std::pair<std::string, std::string>>> operations;
  std::vector<pdf::PageSpans> spans;
  // The size of the file that run() writes. It matters to the low-signal decision, which depends
  // on the file's size.
  std::size_t file_bytes = 100;
  std::string file_name = "report.pdf";

  Rig() {
    // The loader copies the rig's fields at each load, not when the rig is built. A test can
    // therefore set them after construction, but a change made later does not reach a document
    // already loaded. The lambda holds this, so a rig must stay where it was built.
    text.file = [this] {
      auto d = std::make_unique<FakeTextDoc>();
      d->pages = pages;
      d->unreadable = unreadable;
      d->damage = damage;
      d->spans = spans;
      return loaded<pdf::PdfTextDocument>(std::move(d));
    };
    // Documents from this loader have no repairs and no content failure. A test that needs either
    // puts its own loader here.
    objects.file = [this] {
      auto d = std::make_unique<FakeObjectDoc>();
      d->stats = stats;
      d->operations = operations;
      return loaded<pdf::PdfObjectDocument>(std::move(d));
    };
  }
  // Statistics for each page, numbered from 1.
  void plain_stats(std::size_t n) {
    stats.clear();
    // text_chars stays 0 although the pages may have text: the counts that the tests expect in the
    // report follow from the page texts, while content_bytes passes through as 100.
    for (std::size_t i = 0; i < n; ++i) stats.push_back({.text_chars = 0, .content_bytes = 100, .page_number = static_cast<std::uint32_t>(i + 1)});
  }
  ConvertedDocument run(const ConversionOptions& o = fixed_clock_options()) {
    // The file is filled with spaces, which the fake libraries never read. Its name and its size
    // are what the tests vary.
    const auto path = dir.write(file_name, std::string(file_bytes, ' '));
    // The libraries are handed over by reference, so the load counters in text can be read after
    // the run.
    return pdf::convert_pdf_with(path, o, {text, objects});
  }
};

// Twelve words and 42 characters other than spaces, enough for a page to count as having text. The
// string "tiny", with four, does not.
const std::string long_text = "This page has plenty of words on it to count as text.";

std::string body_of(const ConvertedDocument& doc) {
  // The search starts after the four characters of the opening "---\n" and finds the closing
  // fence, whose five characters are then dropped too. A document without front matter has no such
  // fence and is returned whole.
  const auto end = doc.markdown.find("---\n\n", 4);
  return end == std::string::npos ? doc.markdown : doc.markdown.substr(end + 5);
}

}  // namespace

TEST(PdfConvert, TwoPagesSucceed) {
  Rig s;
  s.pages = {"First page\nline two\n", "Second page\n"};
  s.plain_stats(2);
  const auto doc = s.run();
  ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status));
  EXPECT_FALSE(doc.issue_code);
  const auto& ok = std::get<ConversionSuccess>(doc.status);
  EXPECT_EQ(ok.content, doc.markdown);
  ASSERT_TRUE(ok.page_report);
  EXPECT_EQ(ok.page_report->page_count, 2u);
  ASSERT_EQ(ok.page_report->pages.size(), 2u);
  // Whitespace is not counted: "First", "page", "line" and "two" make 5 + 4 + 4 + 3 = 16, without
  // the space characters and line ends.
  EXPECT_EQ(ok.page_report->pages[0].text_chars, 16u);
  EXPECT_EQ(ok.page_report->pages[1].page_number, 2u);
  EXPECT_EQ(ok.page_report->pages[1].content_bytes, 100u);
  // A line end inside a page becomes a space, the end of a page becomes a blank line, and the
  // heading is the file name without its extension.
  EXPECT_EQ(body_of(doc), "# report\n\nFirst page line two\n\nSecond page");
}

TEST(PdfConvert, RepeatedFooterBuildsTheBodyFromThePages) {
  Rig s;
  // The same last line on three pages is what marks it as a footer.
  s.pages = {"One\nConfidential Report\n", "Two\nConfidential Report\n", "Three\nConfidential Report\n"};
  const auto doc = s.run(fixed_clock_options("llm_body"));
  // The first copy stays, joined to its page's text, and the copies on pages two and three are
  // dropped. With this profile there is no front matter, so the markdown can be compared whole.
  EXPECT_EQ(doc.markdown, "One Confidential Report\n\nTwo\n\nThree");
}

TEST(PdfConvert, PagesMissingTextDecision) {
  struct Case {
    std::size_t pages, empty;
    bool flagged, partial;
  };
  // The unflagged cases bracket the share of missing pages: 2 of 10 and 3 of 15 are 20% and still
  // a success, 4 of 16 is 25% and partial. A short file of 4 pages succeeds with 3 missing, and so
  // does one where all 5 pages are too short, since no page then stands out as having text.
  const Case cases[] = {
      {12, 4, false, true}, {4, 3, false, false}, {10, 2, false, false}, {10, 3, false, true},
      {15, 3, false, false}, {16, 4, false, true}, {10, 3, true, true},   {5, 5, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.empty << " of " << c.pages << (c.flagged ? " flagged" : ""));
    Rig s;
    // The short pages come first. "tiny" is not empty, so these cases also show that a page with a
    // few characters counts as one without extractable text.
    for (std::size_t i = 0; i < c.pages; ++i) s.pages.push_back(i < c.empty ? "tiny" : long_text);
    s.plain_stats(c.pages);
    // The flag goes to the last page, which holds the long text. One page that failed to decode
    // changes the stated cause, even when it is not among the pages that lack text.
    if (c.flagged) s.stats.back().decode_failed = true;
    const auto doc = s.run();
    if (!c.partial) {
      EXPECT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ConversionPartial>(doc.status));
    const auto& p = std::get<ConversionPartial>(doc.status);
    const std::string expected =
        fmt::format("{} of {} pages produced no extractable text ({}); extracted content is incomplete", c.empty,
                    c.pages, c.flagged ? "content-stream decode failure" : "no extractable text layer on those pages");
    EXPECT_EQ(p.reason, expected);
    EXPECT_EQ(p.warnings, std::vector<std::string>{expected});
    // The kind is the same for both causes; only the reason tells a decode failure from a missing
    // text layer.
    EXPECT_EQ(p.kind, ConversionErrorKind::empty_text_layer);
    EXPECT_EQ(doc.issue_code, "partial_pdf");
    ASSERT_TRUE(p.page_report);
    EXPECT_EQ(p.page_report->page_count, c.pages);
    EXPECT_EQ(p.content, doc.markdown);
  }
}

TEST(PdfConvert, LowSignalOnlyForLargeFiles) {
  // The limit is exclusive: 50,001 bytes is already low-signal with seven words, exactly 50,000 is
  // not.
  for (const std::size_t bytes : {60'000u, 50'001u, 50'000u}) {
    SCOPED_TRACE(bytes);
    Rig s;
    s.pages = {"one two three four five six seven"};
    s.plain_stats(1);
    s.file_bytes = bytes;
    const auto doc = s.run();
    if (bytes == 50'000u) {
      EXPECT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ConversionPartial>(doc.status));
    const auto& p = std::get<ConversionPartial>(doc.status);
    EXPECT_EQ(p.reason, "PDF extraction is low-signal (7 words)");
    // Unlike the result for missing pages, this one gives its reason without repeating it as a
    // warning.
    EXPECT_TRUE(p.warnings.empty());
    EXPECT_TRUE(p.page_report);
    EXPECT_EQ(doc.issue_code, "partial_pdf");
  }
}

TEST(PdfConvert, PagesWithoutTextButWholeTextThenLowSignal) {
  // Five pages without text, a whole text that has some (the page texts end at the unreadable
  // first page): not partial for missing pages (no page has text), then the low-signal test applies.
  Rig s;
  s.pages = {"", "a few words here", "", "", ""};
  // Page 1 fails, so the list of page texts stops before page 2, whose four words survive only in
  // the whole text. The five pages of the report then come from the statistics.
  s.unreadable = {1};
  s.plain_stats(5);
  // Above the 50,000 byte limit, so the four words are weighed against the size of the file.
  s.file_bytes = 60'000;
  const auto doc = s.run();
  ASSERT_TRUE(std::holds_alternative<ConversionPartial>(doc.status));
  EXPECT_EQ(std::get<ConversionPartial>(doc.status).reason, "PDF extraction is low-signal (4 words)");
}

TEST(PdfConvert, EmptyTextTellsScansFromUnreadableText) {
  struct Case {
    std::vector<std::vector<std::pair<std::string, std::string>>> operations;
    bool content_fails;
    std::string_view code, body;
  };
  // A file counts as scanned when its contents were read and show no text: a page that only draws
  // an image, or no pages at all. A single Tj on the second page rules that out, and so does a
  // content read that fails, because then nothing is known about the pages.
  const Case cases[] = {
      {{{{"Do", ""}}}, false, "image_only_pdf", "This PDF appears to contain only scanned images. OCR is required."},
      {{}, false, "image_only_pdf", "This PDF appears to contain only scanned images. OCR is required."},
      {{{{"Do", ""}}, {{"Tj", "x"}}}, false, "no_extractable_pdf_text", "No extractable text was found in this PDF."},
      {{{{"Do", ""}}}, true, "no_extractable_pdf_text", "No extractable text was found in this PDF."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Rig s;
    // A page of whitespace is as empty as one without characters, so both pages lead to the
    // empty-text result.
    s.pages = {" \n", ""};
    s.plain_stats(2);
    s.operations = c.operations;
    // The rig's own loader cannot make a content read fail, so each case installs one that passes
    // content_fails on.
    s.objects.file = [&] {
      auto d = std::make_unique<FakeObjectDoc>();
      d->stats = s.stats;
      d->operations = c.operations;
      d->content_fails = c.content_fails;
      return loaded<pdf::PdfObjectDocument>(std::move(d));
    };
    const auto doc = s.run();
    ASSERT_TRUE(std::holds_alternative<ConversionPartial>(doc.status));
    const auto& p = std::get<ConversionPartial>(doc.status);
    EXPECT_EQ(p.reason, "PDF produced empty text extraction");
    EXPECT_EQ(p.kind, ConversionErrorKind::empty_text_layer);
    EXPECT_TRUE(p.warnings.empty());
    EXPECT_TRUE(p.page_report);
    EXPECT_EQ(doc.issue_code, c.code);
    EXPECT_EQ(body_of(doc), "# report\n\n" + std::string(c.body));
  }
}

TEST(PdfConvert, FallbackWalkWhenTheExtractorFails) {
  Rig s;
  // The Td between the two strings moves the text position, and the walk puts a space there,
  // giving "Fallback words". The second page draws an image and adds nothing.
  s.operations = {{{"Tj", "Fallback"}, {"Td", ""}, {"Tj", "words"}}, {{"Do", ""}}};
  s.text.file = [] {
    auto d = std::make_unique<FakeTextDoc>();
    // Loading succeeds and the fault comes at the page count, so the fallback has to cover more
    // than a load that fails.
    d->count_throws = true;
    return loaded<pdf::PdfTextDocument>(std::move(d));
  };
  const auto doc = s.run();
  ASSERT_TRUE(std::holds_alternative<ConversionPartial>(doc.status));
  const auto& p = std::get<ConversionPartial>(doc.status);
  EXPECT_EQ(doc.issue_code, "pdf_fallback_extraction");
  EXPECT_EQ(p.reason, "Primary PDF extractor failed; fallback text extraction succeeded.");
  EXPECT_EQ(p.warnings, std::vector<std::string>{
                            "Primary PDF extractor failed; text extracted via fallback parser. Formatting may be incomplete."});
  // Text from the fallback walk comes without page records, unlike the other partial results here.
  EXPECT_FALSE(p.page_report);
  EXPECT_EQ(p.kind, ConversionErrorKind::pdf_extraction_failed);
  EXPECT_EQ(body_of(doc), "# report\n\nFallback words");
}

TEST(PdfConvert, FailedWhenNothingReadsTheFile) {
  const std::string failure =
      "# Conversion Failed\n\n- Original filename: report.pdf\n- Status: failed\n- Error code: PdfExtractionFailed\n"
      "- Reason: PDF extraction failed. The file may be encrypted, corrupted, or use an unsupported encoding.\n";
  // The checks return from this lambda alone when an assertion fails, so the later blocks still
  // run.
  auto check = [&](const ConvertedDocument& doc) {
    ASSERT_TRUE(std::holds_alternative<ConversionFailed>(doc.status));
    const auto& f = std::get<ConversionFailed>(doc.status);
    EXPECT_EQ(f.message, "PDF extraction failed. The file may be encrypted, corrupted, or use an unsupported encoding.");
    EXPECT_EQ(f.kind, ConversionErrorKind::pdf_extraction_failed);
    EXPECT_TRUE(f.warnings.empty());
    EXPECT_EQ(doc.issue_code, "pdf_extraction_failed");
    // A failure is a complete document of its own, without front matter, which is why both
    // profiles give the same text.
    EXPECT_EQ(doc.markdown, failure);
  };
  {
    SCOPED_TRACE("no library loads it");
    Rig s;
    s.text.file = nullptr;
    s.objects.file = nullptr;
    check(s.run());
    check(s.run(fixed_clock_options("llm_body")));  // the profile does not change a failure
  }
  {
    SCOPED_TRACE("the fallback walk finds no text");
    Rig s;
    s.text.file = nullptr;
    // The walk does find a text operator, but its string is three spaces. Whitespace is no rescue,
    // so the result is a failure and not a fallback extraction.
    s.operations = {{{"Tj", "   "}}};
    check(s.run());
  }
  // Either library asking for a password ends the conversion, although the other one has something
  // to offer: "cipher text" for the fallback walk in the first case, a full page of text in the
  // second.
  for (const bool text_side : {true, false}) {
    SCOPED_TRACE(text_side ? "text library needs a password" : "object reader needs a password");
    Rig s;
    s.pages = {long_text};
    s.operations = {{{"Tj", "cipher text"}}};
    auto locked = [] { return pdf::Loaded<pdf::PdfTextDocument>{nullptr, true, "password"}; };
    if (text_side) s.text.file = locked;
    else s.objects.file = [] { return pdf::Loaded<pdf::PdfObjectDocument>{nullptr, true, "password"}; };
    check(s.run());
  }
}

TEST(PdfConvert, LibraryFaultsEndOnlyTheirStep) {
  {
    SCOPED_TRACE("loading throws: fallback");
    Rig s;
    // The return type is spelled out because a lambda that only throws is deduced to return void,
    // which the loader's type would not accept.
    s.text.file = []() -> pdf::Loaded<pdf::PdfTextDocument> { throw std::runtime_error("boom"); };
    s.operations = {{{"Tj", "rescued"}}};
    EXPECT_EQ(s.run().issue_code, "pdf_fallback_extraction");
  }
  {
    SCOPED_TRACE("reading the first page throws: no page texts, the whole text stays");
    Rig s;
    s.text.file = [] {
      auto d = std::make_unique<FakeTextDoc>();
      d->pages = {"", long_text};
      d->throwing = {1};
      return loaded<pdf::PdfTextDocument>(std::move(d));
    };
    // Six records for a document of two pages: the report below has six entries, which shows that
    // its length comes from the statistics when the page texts are lost.
    s.plain_stats(6);
    const auto doc = s.run(fixed_clock_options("llm_body"));
    EXPECT_EQ(doc.markdown, long_text);
    ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status));  // no page has text: not partial
    EXPECT_EQ(std::get<ConversionSuccess>(doc.status).page_report->pages.size(), 6u);
  }
  {
    SCOPED_TRACE("the object reader throws: no statistics, records from the page texts");
    Rig s;
    s.pages = {long_text, long_text};
    // Without statistics the records are numbered by the order of the page texts, and
    // content_bytes stays 0 because nothing measured it.
    s.objects.file = []() -> pdf::Loaded<pdf::PdfObjectDocument> { throw std::runtime_error("boom"); };
    const auto doc = s.run();
    ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status));
    const auto& report = *std::get<ConversionSuccess>(doc.status).page_report;
    ASSERT_EQ(report.page_count, 2u);
    EXPECT_EQ(report.pages[1].page_number, 2u);
    EXPECT_EQ(report.pages[1].content_bytes, 0u);
  }
}

TEST(PdfConvert, RepairScanOnlyForDamage) {
  struct Case {
    const char* what;
    bool extractor_damage, flagged;
    int byte_loads, file_loads;
    std::uint64_t repaired;
    bool bytes_load = true;
  };
  const Case cases[] = {
      // A sound file is not scanned, whatever the scan would find.
      {"sound file", false, false, 0, 1, 0},
      // Page contents that name their filter by reference are repaired in place; the extractor
      // follows such references itself, so the file is not written out again.
      {"flagged contents", false, true, 0, 1, 3},
      // Damage that the extractor met: the repaired file is written out and read anew.
      {"extractor damage", true, false, 1, 1, 3},
      // Repaired bytes that the extractor cannot load: the file as it is, nothing counted.
      {"repaired bytes unreadable", true, true, 1, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig s;
    s.pages = {long_text, long_text, long_text, long_text, long_text, long_text};
    s.damage = c.extractor_damage;
    s.plain_stats(6);
    for (auto& st : s.stats) st.filter_by_reference = st.decode_failed = c.flagged;
    FakeObjectDoc* objects = nullptr;
    s.objects.file = [&] {
      auto d = std::make_unique<FakeObjectDoc>();
      d->stats = s.stats;
      // Every case has three streams to repair, so the 0 expected for the sound file shows that
      // the scan did not run, not that it found nothing.
      d->repairs = 3;
      objects = d.get();
      return loaded<pdf::PdfObjectDocument>(std::move(d));
    };
    // The bytes load the same document as the file, damage flag included. The reread document
    // therefore reports damage again, and the single byte load expected shows that this does not
    // start a second repair.
    if (c.bytes_load) s.text.bytes = s.text.file;
    const auto doc = s.run();
    EXPECT_EQ(s.text.byte_loads, c.byte_loads);
    EXPECT_EQ(s.text.file_loads, c.file_loads);
    ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status));  // repaired contents decode
    // Repairs count only if the text came from a file they apply to. When the repaired bytes do
    // not load, the extractor's text is that of the file as it was, and the count is 0.
    EXPECT_EQ(std::get<ConversionSuccess>(doc.status).page_report->repaired_streams, c.repaired);
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->stats_reads, c.extractor_damage || c.flagged ? 2 : 1);  // read again after a repair
  }
}

TEST(PdfConvert, LayoutTextReplacesThePrimaryText) {
  // A two-column page; the layout keeps every word, so it wins.
  pdf::PageSpans page;
  page.width = 612;
  page.page_number = 1;
  // Twenty rows from y 60 to 326, with y growing down the page. The left words span 72 to 112 and
  // the right ones 320 to 360, which leaves an empty gutter 208 wide. Both columns share their
  // baselines, so reading by row would mix them.
  for (int i = 0; i < 20; ++i) {
    page.spans.push_back({.text = "left" + std::to_string(i), .x = 72, .y = 60.0 + 14 * i, .width = 40, .font_size = 10});
    page.spans.push_back({.text = "right" + std::to_string(i), .x = 320, .y = 60.0 + 14 * i, .width = 40, .font_size = 10});
  }
  std::string interleaved;
  // The extractor's text in row order: the same 40 words as the layout, in another order.
  for (int i = 0; i < 20; ++i) interleaved += "left" + std::to_string(i) + " right" + std::to_string(i) + "\n";
  {
    Rig s;
    s.pages = {interleaved};
    s.spans = {page};
    const auto doc = s.run(fixed_clock_options("llm_body"));
    // rfind with position 0 tests for a prefix: it can match nowhere but at the start.
    EXPECT_EQ(doc.markdown.rfind("left0\n\nleft1\n\n", 0), 0u);
    EXPECT_LT(doc.markdown.find("left19"), doc.markdown.find("right0"));
  }
  {
    // The primary text has more than twice the words: it stays.
    Rig s;
    // Three copies make 120 words against the 40 of the layout, three times as many. Replacing the
    // text would lose words, so the row order stays.
    s.pages = {interleaved + interleaved + interleaved};
    s.spans = {page};
    EXPECT_EQ(s.run(fixed_clock_options("llm_body")).markdown.rfind("left0 right0 left1", 0), 0u);
  }
}

// Once a page is read in columns, the others keep the extractor's text: the layout has no order
// of its own to give a page without columns.
TEST(PdfConvert, PagesWithoutColumnsKeepTheExtractorsText) {
  pdf::PageSpans columns;
  columns.width = 612;
  columns.page_number = 1;
  for (int i = 0; i < 20; ++i) {
    columns.spans.push_back({.text = "left" + std::to_string(i), .x = 72, .y = 60.0 + 14 * i, .width = 40, .font_size = 10});
    columns.spans.push_back({.text = "right" + std::to_string(i), .x = 320, .y = 60.0 + 14 * i, .width = 40, .font_size = 10});
  }
  // The word in the layout differs from the extractor's text for the same page, so the body shows
  // which of the two was used.
  pdf::PageSpans single{{{.text = "spans", .x = 72, .y = 60, .width = 40, .font_size = 10}}, 612, 792, 2};
  Rig s;
  s.pages = {"left0 right0 (the extractor's order)\n", "The extractor's text of page two.\n"};
  s.spans = {columns, single};
  const std::string body = s.run(fixed_clock_options("llm_body")).markdown;
  EXPECT_EQ(body.rfind("left0\n\nleft1\n\n", 0), 0u) << body;
  EXPECT_NE(body.find("The extractor's text of page two."), std::string::npos) << body;
  // This word exists only in the layout of page two; finding it would mean that the layout had
  // replaced the extractor's text there.
  EXPECT_EQ(body.find("spans"), std::string::npos) << body;
}

// Text that cannot be mapped to characters leaves no trace in the body: the conversion is
// partial, and its warning names the pages.
TEST(PdfConvert, PagesWithUnreadableTextArePartialAndNamed) {
  // Builds a page of 200 shown glyphs without any words, so that the two counts given are what
  // sets one page apart from another.
  const auto page = [](std::uint32_t n, std::uint64_t unmapped, std::uint64_t without_font) {
    pdf::PageSpans p{{}, 612, 792, n};
    p.shown_glyphs = 200;
    p.unmapped_glyphs = unmapped;
    p.shows_without_font = without_font;
    return p;
  };
  Rig s;
  s.pages = {long_text, long_text, long_text};
  s.plain_stats(3);
  // Two separate causes, each enough alone: page 2 shows text twice with no font set, page 3 has
  // 150 of its 200 glyphs unmapped. All three pages have plenty of extracted text, so missing text
  // plays no part.
  s.spans = {page(1, 0, 0), page(2, 0, 2), page(3, 150, 0)};
  const auto doc = s.run();
  const auto* partial = std::get_if<ConversionPartial>(&doc.status);
  ASSERT_TRUE(partial);
  EXPECT_EQ(doc.issue_code, "partial_pdf");
  const std::string warning =
      "2 of 3 pages have text that cannot be mapped to characters (pages 2, 3); extracted content is incomplete";
  EXPECT_EQ(partial->reason, warning);
  EXPECT_EQ(partial->warnings, std::vector<std::string>{warning});
  EXPECT_EQ(partial->kind, ConversionErrorKind::empty_text_layer);
  ASSERT_TRUE(partial->page_report);
  EXPECT_EQ(partial->page_report->page_count, 3u);
  // The text that could be read stays in the body; the result is partial, not empty.
  EXPECT_NE(body_of(doc).find("plenty of words"), std::string::npos);

  // Beside pages without text, the first reason stays and this one follows it.
  Rig missing;
  // Three of five pages have no text, enough for the missing-pages reason. Page 1 has text but
  // also one show without a font, which adds the second warning.
  missing.pages = {long_text, "", "", "", long_text};
  missing.plain_stats(5);
  missing.spans = {page(1, 0, 1), page(2, 0, 0), page(3, 0, 0), page(4, 0, 0), page(5, 0, 0)};
  const auto with_missing = missing.run();
  const auto* both = std::get_if<ConversionPartial>(&with_missing.status);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->warnings.size(), 2u);
  EXPECT_EQ(both->warnings[1], "1 of 5 pages have text that cannot be mapped to characters (page 1); extracted content is incomplete");

  // Nothing readable at all: the empty-text result, with the same warning.
  Rig empty;
  empty.pages = {"", ""};
  empty.plain_stats(2);
  // The text operator on page 1 keeps the file from being taken for a scan.
  empty.operations = {{{"Tj", "x"}}, {}};
  empty.spans = {page(1, 0, 3), page(2, 0, 0)};
  const auto unreadable = empty.run();
  EXPECT_EQ(unreadable.issue_code, "no_extractable_pdf_text");
  const auto* empty_partial = std::get_if<ConversionPartial>(&unreadable.status);
  ASSERT_TRUE(empty_partial);
  EXPECT_EQ(empty_partial->warnings,
            std::vector<std::string>{"1 of 2 pages have text that cannot be mapped to characters (page 1); extracted content is incomplete"});

  // Such a file is never read in ranges: the whole conversion reports its pages.
  const pdf::PdfLibraries libraries{s.text, s.objects};
  // The object reader counts its pages from operations, so it needs three entries to agree with
  // the text side about the range 1 to 3.
  s.operations.resize(3);
  EXPECT_FALSE(pdf::read_page_range_with(s.dir.write("ranges.pdf", "x"), 1, 3, libraries));
  // With the glyph counts at zero the same range is read, so it was those counts that made the
  // first attempt refuse. The new spans take effect because the call loads a fresh document.
  s.spans = {page(1, 0, 0), page(2, 0, 0), page(3, 0, 0)};
  EXPECT_TRUE(pdf::read_page_range_with(s.dir.write("ranges.pdf", "x"), 1, 3, libraries));
}

TEST(PdfConvert, SectionsAreBuiltOverTheFinalMarkdown) {
  Rig s;
  s.pages = {long_text};
  auto o = fixed_clock_options();
  o.file_id = "f1";
  o.author_id = "a1";
  o.content_hash = "abc";
  const auto doc = s.run(o);
  ASSERT_EQ(doc.sections.size(), 1u);
  // The section id is the file id, a colon and the section's index from 0.
  EXPECT_EQ(doc.sections[0].section_id, "f1:0");
  EXPECT_EQ(doc.sections[0].section_hash, "abc");
  // The section ends where the markdown ends, so it covers the front matter and the heading as
  // well as the body.
  EXPECT_EQ(doc.sections[0].char_end, static_cast<std::int32_t>(doc.markdown.size()));
  EXPECT_TRUE(doc.redactions.empty());

  // A conversion that failed still yields one section, over the text of the failure.
  Rig f;
  f.text.file = nullptr;
  f.objects.file = nullptr;
  const auto failed = f.run(o);
  ASSERT_EQ(failed.sections.size(), 1u);
  EXPECT_EQ(failed.sections[0].char_end, static_cast<std::int32_t>(failed.markdown.size()));
}

TEST(PdfConvert, NamesFromThePath) {
  Rig s;
  s.pages = {long_text};
  // Only the last extension is removed: "notes.final.pdf" becomes the title "notes.final", while
  // source_file keeps the full name.
  s.file_name = "notes.final.pdf";
  const auto doc = s.run();
  EXPECT_NE(doc.markdown.find("title: notes.final\n"), std::string::npos);
  EXPECT_NE(doc.markdown.find("source_file: notes.final.pdf\n"), std::string::npos);
  EXPECT_NE(doc.markdown.find("\n# notes.final\n\n"), std::string::npos);
}

// ---- Composition ----

TEST(ComposePdfDocument, FullDocument) {
  // The path supplies the region tags, in lower case and in alphabetical order, and two of its
  // four folders give one. The word count in the summary is that of the body, three here, without
  // the heading.
  const auto doc = pdf::compose_pdf_document(fixed_clock_options(), "report", "report.pdf", "/Users/ana/Clients/Acme/report.pdf",
                                             "Some body text");
  EXPECT_EQ(doc,
            "---\n"
            "title: report\n"
            "source_file: report.pdf\n"
            "converted_on: '2025-03-07 14:05:09'\n"
            "document_type: pdf\n"
            "tags:\n"
            "- pdf\n"
            "- needs_review\n"
            "- region-acme\n"
            "- region-users\n"
            "- source-report\n"
            "summary: report (PDF); ~3 words; 1 section\n"
            "generated_by_varnelith: true\n"
            "generator: Varnelith\n"
            "generated_on: '2025-03-07 14:05:09'\n"
            "---\n\n"
            "# report\n\nSome body text");
}

TEST(ComposePdfDocument, ProfilesHeadingsAndQuoting) {
  EXPECT_EQ(pdf::compose_pdf_document(fixed_clock_options("llm_body"), "r", "r.pdf", "/r.pdf", "# Own heading"), "# Own heading");
  EXPECT_EQ(pdf::compose_pdf_document(fixed_clock_options("llm_body"), "r", "r.pdf", "/r.pdf", ""), "");
  // The profile name is compared with its case: in capitals it is not the body-only profile, and
  // the front matter appears.
  const auto capital = pdf::compose_pdf_document(fixed_clock_options("LLM_BODY"), "r", "r.pdf", "/r.pdf", "x");
  EXPECT_EQ(capital.rfind("---\n", 0), 0u);

  // An empty body still gets its front matter and heading, and is counted as one section of zero
  // words.
  const auto empty = pdf::compose_pdf_document(fixed_clock_options(), "r", "r.pdf", "/r.pdf", "");
  EXPECT_NE(empty.find("summary: r (PDF); ~0 words; 1 section\n"), std::string::npos);
  EXPECT_TRUE(empty.ends_with("---\n\n# r\n\n"));

  // A body that opens with a heading keeps it, and the title is not put above it.
  EXPECT_TRUE(pdf::compose_pdf_document(fixed_clock_options(), "r", "r.pdf", "/r.pdf", "# Own\n\ntext").ends_with("---\n\n# Own\n\ntext"));
  // A # with no space after it does not make a heading, so the title is added here.
  EXPECT_TRUE(pdf::compose_pdf_document(fixed_clock_options(), "r", "r.pdf", "/r.pdf", "#tag").ends_with("---\n\n# r\n\n#tag"));

  // A colon followed by a space would read as a mapping in YAML, so the title and the summary are
  // quoted. The source tag needs no quotes, because it is reduced to lower-case words joined by
  // hyphens.
  const auto colon = pdf::compose_pdf_document(fixed_clock_options(), "Notes: week 1", "Notes: week 1.pdf", "/Notes: week 1.pdf", "x");
  EXPECT_NE(colon.find("title: 'Notes: week 1'\n"), std::string::npos);
  EXPECT_NE(colon.find("summary: 'Notes: week 1 (PDF); ~1 words; 1 section'\n"), std::string::npos);
  EXPECT_NE(colon.find("- source-notes-week-1\n"), std::string::npos);
}

TEST(ComposePdfDocument, RegionTags) {
  auto tags_of = [](const std::filesystem::path& p) {
    const auto doc = pdf::compose_pdf_document(fixed_clock_options(), "report", "report.pdf", p, "x");
    // The six characters of "tags:\n" are skipped, and the tag list ends where the summary begins.
    const auto start = doc.find("tags:\n") + 6;
    return doc.substr(start, doc.find("summary:") - start);
  };
  EXPECT_EQ(tags_of("/report.pdf"), "- pdf\n- needs_review\n- source-report\n");
  EXPECT_EQ(tags_of("/Docs/report.pdf"), "- pdf\n- needs_review\n- region-docs\n- source-report\n");
  // Two folders of the same name give one tag.
  EXPECT_EQ(tags_of("/Docs/Docs/report.pdf"), "- pdf\n- needs_review\n- region-docs\n- source-report\n");
  EXPECT_EQ(tags_of("/\u6587\u66F8/report.pdf"), "- pdf\n- needs_review\n- source-report\n");
  // A name without any letter that a tag can hold leaves the bare prefix "source-", whereas a
  // folder of that sort, as in the line above, gives no tag at all.
  const auto nameless = pdf::compose_pdf_document(fixed_clock_options(), "\u5831\u544A", "\u5831\u544A.pdf", "/a/x.pdf", "x");
  EXPECT_NE(nameless.find("- source-\n"), std::string::npos);
}

TEST(PdfConvert, PageRangesOfOneFileOpenItOnceWhileItIsUnchanged) {
  Rig s;
  s.pages = {"One\n", "Two\n", "Three\n", "Four\n"};
  s.plain_stats(4);
  s.operations.resize(4);
  const auto path = s.dir.write(s.file_name, "first");
  const pdf::PdfLibraries libraries{s.text, s.objects};
  // The first range opens the file, and the document is kept for the next call; the count stays at
  // 1 after the second range.
  ASSERT_TRUE(pdf::read_kept_page_range(path, 1, 2, 0, libraries));
  const auto second = pdf::read_kept_page_range(path, 3, 4, 0, libraries);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first_page, 3u);
  ASSERT_EQ(second->pages.size(), 2u);
  EXPECT_EQ(second->pages[1].text, "Four\n");
  EXPECT_EQ(s.text.file_loads, 1);

  // The size goes from 5 bytes to more, so the change shows even if both writes fall within the
  // same clock tick.
  s.dir.write(s.file_name, "another file, of another size");  // changed on disk: read anew
  ASSERT_TRUE(pdf::read_kept_page_range(path, 1, 2, 0, libraries));
  EXPECT_EQ(s.text.file_loads, 2);
  // Letting the file go forces a new load although nothing has changed on disk.
  pdf::release_kept_pdf();
  ASSERT_TRUE(pdf::read_kept_page_range(path, 1, 2, 0, libraries));
  EXPECT_EQ(s.text.file_loads, 3);
  s.unreadable = {2};  // a range that fails lets the file go: the whole conversion reads it anew
  // The fake copies the set of unreadable pages when it loads, so a document still kept from
  // before would go on reading page 2 without trouble.
  pdf::release_kept_pdf();
  EXPECT_FALSE(pdf::read_kept_page_range(path, 1, 2, 0, libraries));
  EXPECT_FALSE(pdf::read_kept_page_range(path, 1, 2, 0, libraries));
  // Both failing calls opened the file, 3 + 2 = 5: nothing is kept after a failure.
  EXPECT_EQ(s.text.file_loads, 5);
  // The kept file is held outside the rig, so it is let go before the rig and its libraries are
  // destroyed.
  pdf::release_kept_pdf();
}
