// Conversion vocabularies: JSON names, the page-level issue thresholds, attachment texts, converter
// routing by extension and MIME type, context markers and skipped entry names.
#include "model/conversion_issue.hpp"
#include "model/converter_routing.hpp"
#include "model/ignored_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vl::model;

// The names are checked in both directions: writing a vector puts them in a JSON array in element
// order, and reading turns one quoted string back into its enumerator. A renamed variant therefore
// fails here in either direction.
TEST(ConversionEnums, WriteAndReadTheirNames) {
  EXPECT_EQ(vl::json::to_compact(std::vector{ConversionErrorKind::unsupported_file_type,
                                             ConversionErrorKind::dynamic_js_render_required,
                                             ConversionErrorKind::unknown}),
            R"(["unsupported_file_type","dynamic_js_render_required","unknown"])");
  EXPECT_EQ(vl::json::to_compact(std::vector{ConversionStatus::success, ConversionStatus::partial,
                                             ConversionStatus::failed}),
            R"(["success","partial","failed"])");

  // The raw literal includes the quotes, because the reader takes a complete JSON text and not a
  // bare name.
  const auto kind = vl::json::read_text<ConversionErrorKind>(R"("network_error")");
  ASSERT_TRUE(kind.ok()) << kind.error().text;
  EXPECT_EQ(*kind, ConversionErrorKind::network_error);

  // Variant names match case-sensitively. The message lists the accepted names in declaration
  // order, and its column is the last character of the value: "Success" with its two quotes is 9
  // characters long.
  const auto wrong_case = vl::json::read_text<ConversionStatus>(R"("Success")");
  ASSERT_FALSE(wrong_case.ok());
  EXPECT_EQ(wrong_case.error().text,
            "unknown variant `Success`, expected one of `success`, `partial`, `failed` at line 1 column 9");
}

// These names are a second vocabulary beside the JSON ones: the same enumerator is `network_error`
// in JSON and `NetworkError` here, so a new kind needs an entry in both.
TEST(ConversionEnums, NamesForFailureDocuments) {
  EXPECT_EQ(conversion_error_name(ConversionErrorKind::unsupported_file_type), "UnsupportedFileType");
  EXPECT_EQ(conversion_error_name(ConversionErrorKind::dynamic_js_render_required), "DynamicJsRenderRequired");
  EXPECT_EQ(conversion_error_name(ConversionErrorKind::unknown), "Unknown");
}

// The rows stand in the numeric order of the enumerators, since the loop index doubles as the
// expected stored value. A new kind goes at the end with the next number; inserting one in the
// middle shifts the values behind it and fails the test.
TEST(ConversionEnums, EveryKindHasItsCodeAndName) {
  const struct {
    ConversionErrorKind kind;
    std::string_view code;
    std::string_view name;
  } cases[] = {
      {ConversionErrorKind::unsupported_file_type, "unsupported_file_type", "UnsupportedFileType"},
      {ConversionErrorKind::pdf_extraction_failed, "pdf_extraction_failed", "PdfExtractionFailed"},
      {ConversionErrorKind::empty_text_layer, "empty_text_layer", "EmptyTextLayer"},
      {ConversionErrorKind::corrupt_document, "corrupt_document", "CorruptDocument"},
      {ConversionErrorKind::dynamic_js_render_required, "dynamic_js_render_required", "DynamicJsRenderRequired"},
      {ConversionErrorKind::network_error, "network_error", "NetworkError"},
      {ConversionErrorKind::unknown, "unknown", "Unknown"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].kind), i) << cases[i].code;  // the stored byte
    EXPECT_EQ(vl::json::enum_text(cases[i].kind), cases[i].code);
    EXPECT_EQ(conversion_error_name(cases[i].kind), cases[i].name);
  }
  // The loop sees only the kinds that have a row. Comparing sizes catches the rest: an eighth JSON
  // name without a row here gives 8 against 7.
  EXPECT_EQ(vl::json::enum_names<ConversionErrorKind>.size(), std::size(cases));
}

// An issue is the finer classification and a kind the coarser one, so several issues share a kind:
// partial_pdf and image_only_pdf both map to empty_text_layer. The code is not necessarily the
// enumerator's spelling: epub_not_parsed is written as `corrupt_epub` and epub_no_chapters as
// `unsupported_epub_structure`, so a code can't be derived from the identifier.
TEST(ConversionIssues, CodesCarryTheirKinds) {
  const struct {
    ConversionIssue issue;
    std::string_view code;
    ConversionErrorKind kind;
  } cases[] = {
      {ConversionIssue::partial_pdf, "partial_pdf", ConversionErrorKind::empty_text_layer},
      {ConversionIssue::image_only_pdf, "image_only_pdf", ConversionErrorKind::empty_text_layer},
      {ConversionIssue::pdf_fallback_extraction, "pdf_fallback_extraction", ConversionErrorKind::pdf_extraction_failed},
      {ConversionIssue::pdf_extraction_failed, "pdf_extraction_failed", ConversionErrorKind::pdf_extraction_failed},
      {ConversionIssue::corrupt_docx, "corrupt_docx", ConversionErrorKind::corrupt_document},
      {ConversionIssue::unsupported_docx_structure, "unsupported_docx_structure", ConversionErrorKind::empty_text_layer},
      {ConversionIssue::js_rendered_or_no_static_body, "js_rendered_or_no_static_body",
       ConversionErrorKind::empty_text_layer},
      {ConversionIssue::xml_parse_error, "xml_parse_error", ConversionErrorKind::corrupt_document},
      {ConversionIssue::unsupported_excel_format, "unsupported_excel_format", ConversionErrorKind::unsupported_file_type},
      {ConversionIssue::corrupt_excel, "corrupt_excel", ConversionErrorKind::corrupt_document},
      {ConversionIssue::epub_not_parsed, "corrupt_epub", ConversionErrorKind::corrupt_document},
      {ConversionIssue::drm_protected, "drm_protected", ConversionErrorKind::unsupported_file_type},
      {ConversionIssue::epub_no_chapters, "unsupported_epub_structure", ConversionErrorKind::unsupported_file_type},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(issue_code(c.issue), c.code);
    EXPECT_EQ(issue_kind(c.issue), c.kind) << c.code;
  }
}

// The lookup goes from code text back to kind, but searches just the list it is handed.
// `corrupt_epub` is a valid code elsewhere and still comes back as unknown, because the list holds
// the two DOCX issues alone.
TEST(ConversionIssues, KindAmongAConvertersOwnCodes) {
  constexpr ConversionIssue docx[] = {ConversionIssue::corrupt_docx, ConversionIssue::unsupported_docx_structure};
  EXPECT_EQ(issue_kind_among("corrupt_docx", docx), ConversionErrorKind::corrupt_document);
  EXPECT_EQ(issue_kind_among("unsupported_docx_structure", docx), ConversionErrorKind::empty_text_layer);
  // Another converter's code, a near miss and nothing at all are unknown here.
  EXPECT_EQ(issue_kind_among("corrupt_epub", docx), ConversionErrorKind::unknown);
  // One capital letter is enough to miss, as codes are compared exactly, without case folding.
  EXPECT_EQ(issue_kind_among("Corrupt_docx", docx), ConversionErrorKind::unknown);
  EXPECT_EQ(issue_kind_among("", docx), ConversionErrorKind::unknown);
}

// The texts are pinned word for word because they are what a user reads. An empty result is a
// legitimate answer too: it tells the caller that the table has no fixed sentence for that issue.
TEST(ConversionIssues, UserTextsAreWholeSentences) {
  EXPECT_EQ(issue_text(ConversionIssue::corrupt_docx), "This DOCX file could not be parsed and may be corrupted.");
  EXPECT_EQ(issue_text(ConversionIssue::epub_no_rootfile),
            "This EPUB has an unsupported package structure (missing OPF rootfile).");
  // The long text is held by its length in bytes instead of being repeated, so an edit that adds
  // or drops a character shows up here.
  EXPECT_EQ(issue_text(ConversionIssue::js_rendered_or_no_static_body).size(), 185u);
  // Texts built where the issue is found are empty in the table.
  EXPECT_EQ(issue_text(ConversionIssue::xml_parse_error), "");
  EXPECT_EQ(issue_text(ConversionIssue::partial_pdf), "");
}

// `pages` entries, of which the first `short_pages` have too little text.
std::vector<PageTextEntry> pages(std::size_t count, std::size_t short_pages, std::uint64_t long_length = 100) {
  // The vector value-initialises its entries, so the decode flags keep their defaults and a test
  // that needs one sets it afterwards.
  std::vector<PageTextEntry> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Page numbers start at 1 while the index starts at 0.
    out[i].page_number = static_cast<std::uint32_t>(i + 1);
    // The short pages come first and get 3 characters, well under the 16 that count as text. With
    // pages(10, 3), indices 0 to 2 are short and 3 to 9 have 100 characters. Passing a long_length
    // below 16 leaves no page with text.
    out[i].text_length = i < short_pages ? 3 : long_length;
  }
  return out;
}

// `total` is kept apart from `entries` because the function under test takes the document's page
// count as a separate argument, and the two may disagree. A `code` of nullopt means that no issue
// is expected.
struct IssueCase {
  const char* what;
  std::size_t entries;
  std::size_t short_pages;
  std::uint64_t total;
  std::optional<std::string_view> code;
};

// The rows sit on both sides of four conditions that must all hold: at least 5 pages in total, at
// least 3 missing, at least one page with text, and a missing share strictly above one fifth.
// Missing means the total minus the pages with text. So 4 of 19 is about 21% and reports, 4 of 20
// is exactly 20% and does not, and two entries with text out of 10 pages leave 8 missing. With 8
// pages of text against a total of 5 the unsigned subtraction would wrap around, so that row
// expects no issue.
const IssueCase issue_cases[] = {
    {"three of ten missing", 10, 3, 10, "pages_missing_text"},
    {"two of ten missing: just below the missing minimum", 10, 2, 10, std::nullopt},
    {"four pages all short: below the page minimum", 4, 4, 4, std::nullopt},
    {"four pages, three short: below the page minimum", 4, 3, 4, std::nullopt},
    {"five pages, one with text: at the page minimum", 5, 4, 5, "pages_missing_text"},
    {"all pages lack text", 10, 10, 10, std::nullopt},
    {"3 of 15 is exactly the share limit", 15, 3, 15, std::nullopt},
    {"4 of 16 is above the share limit", 16, 4, 16, "pages_missing_text"},
    {"4 of 19 is above the share limit", 19, 4, 19, "pages_missing_text"},
    {"4 of 20 is exactly the share limit", 20, 4, 20, std::nullopt},
    {"no entries", 0, 0, 10, std::nullopt},
    // The total, not the number of entries, decides.
    {"two entries with text in a 10-page document", 2, 0, 10, "pages_missing_text"},
    {"more pages with text than the total", 8, 0, 5, std::nullopt},
};

// The trace carries the row's description, which is what identifies a failing row, since the
// expectation itself prints just the two codes.
TEST(ConversionIssueCode, AppliesItsThresholds) {
  for (const auto& c : issue_cases) {
    SCOPED_TRACE(c.what);
    const auto entries = pages(c.entries, c.short_pages);
    EXPECT_EQ(conversion_issue_code(entries, c.total), c.code);
  }
}

TEST(ConversionIssueCode, SixteenCharactersCountAsText) {
  // Ten pages with three short ones; the rest carry exactly 16 (text) or 15 (no text) characters.
  EXPECT_EQ(conversion_issue_code(pages(10, 3, 16), 10), "pages_missing_text");
  EXPECT_EQ(conversion_issue_code(pages(10, 3, 15), 10), std::nullopt);  // no page with text at all
  // All ten pages start at exactly 16 characters and are then lowered to 15 one after another.
  // After two the count is below the minimum of 3; the third makes it 3 of 10, which is 30% and
  // over the share limit as well.
  auto entries = pages(10, 0, 16);
  entries[0].text_length = 15;
  entries[1].text_length = 15;
  EXPECT_EQ(conversion_issue_code(entries, 10), std::nullopt);  // two missing
  entries[2].text_length = 15;
  EXPECT_EQ(conversion_issue_code(entries, 10), "pages_missing_text");
}

// The indices cover a short page (0), a page with text in the middle (5) and the last page (9), so
// the flag need not be on a page that lacks text. With 3 of 10 missing the thresholds are already
// met, and the flag merely changes which code is reported.
TEST(ConversionIssueCode, EitherDecodeFlagOnAnyEntryNamesTheDecodeFailure) {
  for (std::size_t flagged : {0u, 5u, 9u}) {
    auto entries = pages(10, 3);
    entries[flagged].decode_failed = true;
    EXPECT_EQ(conversion_issue_code(entries, 10), "content_stream_decode_failure") << flagged;
    // The first flag is cleared before the second is set, so that each is shown to be sufficient
    // by itself.
    entries[flagged].decode_failed = false;
    entries[flagged].filter_by_reference = true;
    EXPECT_EQ(conversion_issue_code(entries, 10), "content_stream_decode_failure") << flagged;
  }
  // A flag alone does not make an issue.
  auto fine = pages(10, 0);
  // Nothing is missing here, so the thresholds decide first and the flag is not enough to report
  // anything.
  fine[0].decode_failed = true;
  EXPECT_EQ(conversion_issue_code(fine, 10), std::nullopt);
}

// The code equals the JSON name of ConversionErrorKind::dynamic_js_render_required, so the two
// must be changed together.
TEST(ConversionIssueText, ForScriptRenderedPages) {
  const auto issue = conversion_issue_text();
  EXPECT_EQ(issue.code, "dynamic_js_render_required");
  EXPECT_EQ(issue.text,
            "This page appears to rely on JavaScript for content rendering and is not supported in static mode.");
  EXPECT_EQ(issue.text.size(), 98u);
}

// Five codes have a sentence of their own. Any other code falls back to the quoted file name
// followed by the code with underscores turned into spaces, so `virus_found` reads "virus found".
// Matching is case-sensitive, which sends `Attachment_Timeout` to the fallback, and an empty code
// leaves the colon and a trailing space.
TEST(AttachmentIssue, ReasonPerCode) {
  const struct {
    std::string_view code;
    std::string_view reason;
  } cases[] = {
      {"attachment_timeout", R"(Downloading or converting attachment "a b.pdf" timed out)"},
      {"attachment_size_exceeded", R"(Attachment "a b.pdf" exceeds the size limit for conversion)"},
      {"attachment_convert_failed", R"(Attachment "a b.pdf" could not be converted to text)"},
      {"attachment_download_failed", R"(Could not download attachment "a b.pdf" from the mail provider)"},
      {"attachment_unsupported_type", R"(Attachment "a b.pdf" is not a supported file type for conversion)"},
      {"virus_found", R"(Attachment "a b.pdf": virus found)"},
      {"Attachment_Timeout", R"(Attachment "a b.pdf": Attachment Timeout)"},
      {"", R"(Attachment "a b.pdf": )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto issue = record_attachment_issue(c.code, "a b.pdf");
    EXPECT_EQ(issue.field, "content");
    EXPECT_EQ(issue.reason, c.reason);
  }
  // The name goes in unchanged, quotes and all.
  EXPECT_EQ(record_attachment_issue("attachment_timeout", "say \"hi\".txt").reason,
            "Downloading or converting attachment \"say \"hi\".txt\" timed out");
}

// Each path and kind pair becomes a test of its own, so one wrong route does not hide the others.
// The string views point at literals, which outlive the registered tests.
class ConverterByExtension : public testing::TestWithParam<std::pair<std::string_view, DocumentConverterKind>> {};

TEST_P(ConverterByExtension, Chooses) {
  const auto [path, kind] = GetParam();
  EXPECT_EQ(document_converter_for(path), kind) << path;
}

using DK = DocumentConverterKind;
// The extension is what follows the last dot of the last path component, compared without regard
// to case. Both slash and backslash end a component, so `dir.pdf/README` has no extension. Only
// the last one counts: `backup.pdf.tar` is judged by `tar`. A name whose sole dot comes first or
// last, such as `.md` or `trailing.`, has none, whereas `.hidden.md` does. Bytes that are not
// valid UTF-8 in the extension give unsupported, while non-ASCII text before the dot does no harm.
INSTANTIATE_TEST_SUITE_P(
    Paths, ConverterByExtension,
    testing::Values(std::pair{"notes.md", DK::local_text}, std::pair{"/a/b/NOTES.Md", DK::local_text},
                    std::pair{"a.txt", DK::local_text}, std::pair{"a.csv", DK::local_text},
                    std::pair{"a.tsv", DK::local_text}, std::pair{"theme.liquid", DK::local_text},
                    std::pair{"a.htm", DK::html}, std::pair{"a.HTML", DK::html}, std::pair{"feed.xml", DK::xml},
                    std::pair{"feed.rss", DK::xml}, std::pair{"feed.atom", DK::xml},
                    std::pair{"report.PDF", DK::pdf}, std::pair{"a.docx", DK::docx},
                    std::pair{"a.doc", DK::unsupported}, std::pair{"a.xlsx", DK::spreadsheet},
                    std::pair{"a.XLS", DK::spreadsheet}, std::pair{"book.epub", DK::epub},
                    std::pair{"app.js", DK::local_text}, std::pair{"app.TS", DK::local_text},
                    std::pair{"v.jsx", DK::local_text}, std::pair{"v.tsx", DK::local_text},
                    std::pair{"package.json", DK::local_text}, std::pair{"site.css", DK::local_text},
                    std::pair{"run.vbs", DK::local_text}, std::pair{"server.log", DK::local_text},
                    std::pair{"Mail.applescript", DK::local_text}, std::pair{"a.py", DK::unsupported},
                    std::pair{"archive.tar.gz", DK::unsupported}, std::pair{"backup.pdf.tar", DK::unsupported},
                    std::pair{"README", DK::unsupported}, std::pair{".md", DK::unsupported},
                    std::pair{"trailing.", DK::unsupported}, std::pair{"", DK::unsupported},
                    std::pair{"dir.pdf/README", DK::unsupported}, std::pair{"C:\\Users\\me\\a.PDF", DK::pdf},
                    std::pair{"C:\\old.pdf\\README", DK::unsupported}, std::pair{"/x/.hidden.md", DK::local_text},
                    std::pair{"bad.\xff\xfe", DK::unsupported}, std::pair{"caf\xc3\xa9.md", DK::local_text}));

// `onenote` is passed as its own argument, separate from the name and the MIME type. `mime` may be
// empty, in which case the name has to decide.
struct MimeCase {
  std::string_view name;
  std::string_view mime;
  bool onenote;
  DriveItemConversionKind kind;
};

using K = DriveItemConversionKind;
// The numbers are the order in which the rules are tried, and many rows give a name and a MIME
// type that disagree to show which wins. `letter.DOC` with an Excel type is Word, because the Word
// rules come before the Excel ones. `a.txt` with `application/x-msword-macro` stops at rule 9,
// while `memo` with a similar type has no extension, passes it and reaches the looser test. Moving
// a rule changes the result for such mixed items.
constexpr MimeCase mime_cases[] = {
    // 1, 2: OneNote, whatever else the item says.
    {"deck.pptx", "application/pdf", true, K::onenote_package},
    {"Notebook.ONE", "application/msword", false, K::onenote_package},
    // 3, 4: presentations; the PowerPoint MIME type beats a foreign extension.
    {"slides.PPT", "", false, K::presentation},
    {"deck.pptx", "application/msword", false, K::presentation},
    {"talk.key", "application/vnd.ms-powerpoint", false, K::presentation},
    {"a.txt", "application/vnd.openxmlformats-officedocument.presentationml.presentation", false, K::presentation},
    // 5, 6: Word.
    {"letter.DOC", "application/vnd.ms-excel", false, K::word_document},
    {"a.txt", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false, K::word_document},
    {"a.txt", "APPLICATION/MSWORD", false, K::word_document},
    // 7, 8: Excel.
    {"sheet.xlsx", "", false, K::spreadsheet},
    {"a.csv", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", false, K::spreadsheet},
    {"a.csv", "application/vnd.ms-excel", false, K::spreadsheet},
    // 9: any other extension, before the looser MIME tests.
    {"picture.png", "image/png", false, K::by_extension},
    {"a.txt", "application/x-msword-macro", false, K::by_extension},
    {"a.csv", "application/x-ms-excel-csv", false, K::by_extension},
    // 10: a PDF without extension.
    {"scan", "application/pdf", false, K::by_extension},
    // 11-13: looser MIME tests for items without an extension.
    {"memo", "application/x-msword-template", false, K::word_document},
    {"ledger", "application/x-ms-excel-legacy", false, K::spreadsheet},
    {"trailing.", "application/x-ms-excel-legacy", false, K::spreadsheet},
    // 14.
    {"blob", "application/octet-stream", false, K::unknown_type},
    {"", "", false, K::unknown_type},
};

TEST(DocumentKindForMime, FirstMatchingRuleDecides) {
  for (const auto& c : mime_cases) {
    // The views are copied into std::string because two string views cannot be joined with `+`.
    SCOPED_TRACE(std::string(c.name) + " | " + std::string(c.mime));
    EXPECT_EQ(document_kind_for_mime(c.name, c.mime, c.onenote), c.kind);
  }
}

// The kind is looked at first and the MIME type refines it. Word and spreadsheet items fall back
// to the modern format, `docx` or `xlsx`, unless the type is the exact legacy one, ignoring case.
// A presentation gives `pdf`, not a presentation extension. For by_extension just the PDF type
// yields an answer, and OneNote or unknown items yield none even with that type.
TEST(ExtensionForCloudMime, ByKind) {
  const struct {
    DriveItemConversionKind kind;
    std::string_view mime;
    std::optional<std::string_view> extension;
  } cases[] = {
      {K::word_document, "application/msword", "doc"},
      {K::word_document, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {K::word_document, "text/plain", "docx"},
      {K::spreadsheet, "application/VND.MS-EXCEL", "xls"},
      {K::spreadsheet, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {K::spreadsheet, "", "xlsx"},
      {K::presentation, "application/vnd.ms-powerpoint", "pdf"},
      {K::by_extension, "application/pdf", "pdf"},
      {K::by_extension, "Application/PDF", "pdf"},
      {K::by_extension, "image/png", std::nullopt},
      {K::onenote_package, "application/pdf", std::nullopt},
      {K::unknown_type, "application/pdf", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    EXPECT_EQ(extension_for_cloud_mime(c.kind, c.mime), c.extension);
  }
}

// A marker is replaced wherever it occurs, so `a` changes twice. An id missing from the map stays
// as written, as does the last marker, which lacks its second closing brace. Neither is an error.
TEST(WriteCtxMarker, ReplacesKnownMarkersOnly) {
  const std::string text = "See {{ctx:a}} and {{ctx:b}}, again {{ctx:a}}; {{ctx:zz}} stays. {{ctx:a}";
  EXPECT_EQ(write_ctx_marker(text, {}), text);
  EXPECT_EQ(write_ctx_marker(text, {{"a", "ctx_0001"}, {"b", "Doc B"}}),
            "See [ref: ctx_0001] and [ref: Doc B], again [ref: ctx_0001]; {{ctx:zz}} stays. {{ctx:a}");
  // Two adjacent markers show that the search resumes directly behind a replaced one. An id mapped
  // to an empty string still counts as known and leaves an empty reference.
  EXPECT_EQ(write_ctx_marker("{{ctx:a}}{{ctx:a}}", {{"a", ""}}), "[ref: ][ref: ]");
}

// The whole name must match, including case. `.github` merely begins with a skipped name, `.git `
// has a trailing space and `node_modules/` a slash, so a caller has to pass the bare entry name
// and not a path.
TEST(SkippedTreeEntry, ExactNamesOnly) {
  for (std::string_view name : {".git", ".venv", ".DS_Store", "Thumbs.db", "__pycache__", "node_modules"}) {
    EXPECT_TRUE(is_skipped_tree_entry(name)) << name;
  }
  for (std::string_view name : {".github", "Node_Modules", "thumbs.db", ".git ", "", "node_modules/"}) {
    EXPECT_FALSE(is_skipped_tree_entry(name)) << name;
  }
}

}  // namespace

namespace {

// Besides a plain string, a variant may be written as an object with one key, the variant's name,
// whose value must be null. Both routes are tested, straight from the text and through a parsed
// value, because they must agree.
TEST(ConversionEnums, AcceptTheObjectForm) {
  using vl::model::ConversionStatus;
  for (const std::string_view text : {R"({"partial":null})", R"( { "partial" : null } )"}) {
    SCOPED_TRACE(text);
    const auto from_text = vl::json::read_text<ConversionStatus>(text);
    ASSERT_TRUE(from_text.ok()) << from_text.error().text;
    EXPECT_EQ(*from_text, ConversionStatus::partial);
    const auto parsed = vl::json::parse(text);
    ASSERT_TRUE(parsed.ok());
    const auto from_value = vl::json::read_value<ConversionStatus>(*parsed);
    ASSERT_TRUE(from_value.ok()) << from_value.error().text;
    EXPECT_EQ(*from_value, ConversionStatus::partial);
  }
  // The object needs exactly one key, a known name and a null value, and each row breaks one of
  // these or is neither string nor map. The columns point at the end of the text, not at the
  // offending part: in `{"partial":1}` the 1 is at column 12, but the error names 13, the closing
  // brace.
  const struct {
    std::string_view text;
    std::string_view error;
  } bad[] = {
      {R"({"Partial":null})", "unknown variant `Partial`, expected one of `success`, `partial`, `failed` at line 1 column 16"},
      {R"({"partial":1})", "invalid type: integer `1`, expected unit at line 1 column 13"},
      {R"({})", "invalid value: map, expected map with a single key at line 1 column 2"},
      {R"({"partial":null,"failed":null})", "invalid value: map, expected map with a single key at line 1 column 30"},
      {"7", "invalid type: integer `7`, expected string or map at line 1 column 1"},
      {"null", "invalid type: null, expected string or map at line 1 column 4"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    const auto r = vl::json::read_text<ConversionStatus>(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
  }
}

}  // namespace
