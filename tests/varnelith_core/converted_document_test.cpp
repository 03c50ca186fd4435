// Shared parts of converted documents: scalar quoting, tag slugs, tags, sections, the failure
// document and the front matter.
#include "varnelith_core/converted_document.hpp"

#include <gtest/gtest.h>

namespace core = vl::core;

namespace {

TEST(YamlScalar, QuotesOnlyWhatWouldNotReadBack) {
  struct Case {
    std::string_view value;
    std::string_view written;
  };
  const Case cases[] = {
      {"", "''"},
      {"Notes: week 1", "'Notes: week 1'"},
      {"it's", "'it''s'"},
      {"-notes", "'-notes'"},
      {"#1", "'#1'"},
      {"a\nb", "'a\nb'"},
      {"true", "true"},
      {"null", "null"},
      {"  padded", "  padded"},
      {"tab\there", "tab\there"},
      {"a-b #c", "'a-b #c'"},
      {"a\t#c", "'a\t#c'"},
      {"a#b", "a#b"},
      {"cr\r", "'cr\r'"},
      {"say \"hi\"", "say \"hi\""},
      {"plain (PDF); ~3 words; 1 section", "plain (PDF); ~3 words; 1 section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.value)));
    EXPECT_EQ(core::yaml_scalar(c.value), c.written);
  }
}

TEST(YamlScalar, QuotesYamlIndicatorsAtTheStart) {
  for (const char first : std::string_view("[{*&!|>%@`\"?,")) {
    const std::string value = std::string(1, first) + "x";
    EXPECT_EQ(core::yaml_scalar(value), "'" + value + "'") << value;
    // Built by appending: "x" + std::string draws a false -Wrestrict from GCC 12 at -O3.
    const std::string trailing = std::string("x").append(1, first);
    EXPECT_EQ(core::yaml_scalar(trailing), trailing);
  }
}

TEST(TagSlug, KeepsLettersDigitsUnderscoreAndDashes) {
  struct Case {
    std::string_view name;
    std::string_view slug;
  };
  const Case cases[] = {
      {"Q3 Report (final)", "q3-report-final"},
      {"  __x__  ", "__x__"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", ""},
      {"a  b", "a--b"},
      {"a\vb", "ab"},
      {"Caf\xC3\xA9-Bar", "caf-bar"},
      {"--x--", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.name)));
    EXPECT_EQ(core::slugify_tag(c.name), c.slug);
  }
  EXPECT_EQ(core::slugify_tag(std::string(100, 'A')), std::string(80, 'a'));
}

TEST(Tags, NearestAndOutermostFolderThenSource) {
  EXPECT_EQ(core::build_document_tags("/Users/owner/Sites/blog/index.html", "html", "index"),
            (std::vector<std::string>{"html", "needs_review", "region-blog", "region-users",
                                      "source-index"}));
  // Repeats after lower-casing are dropped, the first occurrence keeps its place.
  EXPECT_EQ(core::build_document_tags("/reports/Reports/a.pdf", "PDF", "A"),
            (std::vector<std::string>{"pdf", "needs_review", "region-reports", "source-a"}));
  // A root has no name; a title that slugs to nothing still gives "source-".
  EXPECT_EQ(core::build_document_tags("/\xE6\x97\xA5.pdf", "pdf", "\xE6\x97\xA5"),
            (std::vector<std::string>{"pdf", "needs_review", "source-"}));
  // A folder whose name is not UTF-8 is skipped, the next one counts.
  EXPECT_EQ(core::build_document_tags("/outer/\xFF/x.pdf", "pdf", "x"),
            (std::vector<std::string>{"pdf", "needs_review", "region-outer", "source-x"}));
}

TEST(PathNames, StemExtensionAndFallbacks) {
  EXPECT_EQ(core::file_stem_or("/a/notes.final.html", "unknown"), "notes.final");
  EXPECT_EQ(core::file_stem_or("/a/.html", "unknown"), ".html");
  EXPECT_EQ(core::file_stem_or("/a/\xFF.html", "untitled"), "untitled");
  EXPECT_EQ(core::file_name_or("/a/\xFF.html", "unknown"), "unknown");
  EXPECT_EQ(core::file_name_or("/", "unknown"), "unknown");
  EXPECT_EQ(core::lower_extension("/a/notes.MD"), "md");
  EXPECT_EQ(core::lower_extension("/a/README"), "");
  EXPECT_EQ(core::lower_extension("/a/.md"), "");
  EXPECT_EQ(core::lower_extension("/a/x.tar.GZ"), "gz");
}

TEST(Sections, NeedBothIdsAndCountCharactersAndTokens) {
  core::ConversionOptions options;
  options.file_id = "f1";
  EXPECT_TRUE(core::build_document_sections(options, "text").empty());

  options.author_id = "a1";
  options.file_version = 3;
  const auto sections = core::build_document_sections(options, "");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].section_id, "f1:0");
  EXPECT_EQ(sections[0].author_id, "a1");
  EXPECT_EQ(sections[0].section_hash,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sections[0].file_version, 3);
  EXPECT_EQ(sections[0].char_end, 0);
  EXPECT_EQ(sections[0].token_estimate, 0);

  options.content_hash = "given";
  const auto hashed = core::build_document_sections(options, "caf\xC3\xA9 \xF0\x9F\x98\x80 x");
  EXPECT_EQ(hashed[0].section_hash, "given");
  EXPECT_EQ(hashed[0].char_end, 8);
  EXPECT_EQ(hashed[0].token_estimate, 4);
}

TEST(Sections, TokenEstimateRoundsUpWordsOverThreeQuarters) {
  EXPECT_EQ(core::estimate_tokens("a b c"), 4);
  EXPECT_EQ(core::estimate_tokens("a b c d"), 6);
  EXPECT_EQ(core::estimate_tokens(" \n "), 0);
}

TEST(OutputProfile, OnlyTheExactBytesSelectTheBody) {
  core::ConversionOptions options;
  for (const char* profile : {"llm_full", "LLM_BODY", "llm_body ", "", "llm_bod"}) {
    options.output_profile = profile;
    EXPECT_FALSE(core::wants_body_only(options)) << profile;
  }
  options.output_profile = "llm_body";
  EXPECT_TRUE(core::wants_body_only(options));
}

TEST(FailureDocument, ShowsTheKindsNameAndReportsCorruptXml) {
  core::ConversionOptions options;
  options.file_id = "f";
  options.author_id = "a";
  options.output_profile = "llm_body";
  const auto doc =
      core::write_xml_failure_document("/d/notes.xml", "no XML root element found", options);
  EXPECT_EQ(doc.markdown,
            "# Conversion Failed\n\n- Original filename: notes.xml\n- Status: failed\n"
            "- Error code: CorruptDocument\n- Reason: no XML root element found\n");
  EXPECT_EQ(doc.issue_code, "xml_parse_error");
  ASSERT_EQ(doc.sections.size(), 1u);
  EXPECT_EQ(doc.sections[0].section_hash, core::sha256_hex(doc.markdown));
  const auto* failed = std::get_if<core::ConversionFailed>(&doc.status);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "no XML root element found");
  EXPECT_EQ(failed->kind, core::ConversionErrorKind::corrupt_document);
  EXPECT_EQ(core::conversion_status_code(doc.status), "failed");

  EXPECT_NE(core::write_xml_failure_document("/d/\xFF.xml", "r", {}).markdown.find(
                "- Original filename: unknown\n"),
            std::string::npos);
}

TEST(ErrorKinds, CodesAndNames) {
  EXPECT_EQ(core::conversion_error_kind_code(core::ConversionErrorKind::dynamic_js_render_required),
            "dynamic_js_render_required");
  EXPECT_EQ(core::conversion_error_kind_name(core::ConversionErrorKind::pdf_extraction_failed),
            "PdfExtractionFailed");
  EXPECT_EQ(core::conversion_error_kind_name(core::ConversionErrorKind::unknown), "Unknown");
}

TEST(FrontMatter, WritesTheNineKeysInOrderWithExtras) {
  core::FrontMatter fm;
  fm.title = "it's";
  fm.source_file = "it's.docx";
  fm.timestamp = "2025-03-07 14:05:09";
  fm.document_type = "docx";
  fm.tags = {"docx", "-odd"};
  fm.summary = "it's (DOCX); ~3 words; 1 section";
  fm.after_document_type = {"has_tracked_changes: true"};
  EXPECT_EQ(core::write_front_matter(fm),
            "---\n"
            "title: 'it''s'\n"
            "source_file: 'it''s.docx'\n"
            "converted_on: '2025-03-07 14:05:09'\n"
            "document_type: docx\n"
            "has_tracked_changes: true\n"
            "tags:\n"
            "- docx\n"
            "- '-odd'\n"
            "summary: 'it''s (DOCX); ~3 words; 1 section'\n"
            "generated_by_varnelith: true\n"
            "generator: Varnelith\n"
            "generated_on: '2025-03-07 14:05:09'\n"
            "---\n\n");
}

TEST(Summary, UpperCasesTheFormatWord) {
  EXPECT_EQ(core::build_document_summary("Report", "pdf", 120), "Report (PDF); ~120 words; 1 section");
  EXPECT_EQ(core::build_failure_summary("Budget", "xlsx", "corrupt_excel"),
            "Budget (XLSX); corrupt_excel");
}

TEST(Timestamp, UsesTheInjectedClockElseTheLocalTimeForm) {
  core::ConversionOptions options;
  options.clock = [] { return std::string("2025-03-07 14:05:09"); };
  EXPECT_EQ(core::conversion_timestamp(options), "2025-03-07 14:05:09");
  const std::string now = core::local_timestamp_now();
  ASSERT_EQ(now.size(), 19u);
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], ' ');
  EXPECT_EQ(now[16], ':');
}

}  // namespace
