/*
 * Pins the order in which route_conversion decides: anonymisation is refused first, then
 * unsupported extensions, and only then does a converter run. Refusals and unreadable files come
 * back as errors, while a document with broken contents comes back as a successful result whose
 * status is "failed".
 */
#include "commands/pack_build/processing/conversion_route.hpp"

#include <gtest/gtest.h>

#include "commands/pack_fixture.hpp"

namespace vl::commands::build {
namespace {

using vl::test::Scratch;

TEST(RouteConversion, AnonymisationIsRefusedFirstForEveryFile) {
  Scratch s;
  core::ConversionOptions options;
  options.anonymize = true;
  // The second name has an unsupported extension, so getting the anonymisation error for it proves
  // which check comes first.
  for (const char* name : {"a.txt", "archive.tar.gz"}) {
    const auto path = s.file(name, "hello");
    auto result = route_conversion(path, options);
    ASSERT_FALSE(result.ok());
    // rfind with position 0 matches at the start only, so this is a prefix test.
    EXPECT_EQ(result.error().text.rfind("anonymization_not_supported", 0), 0u) << result.error().text;
    EXPECT_TRUE(result.error().text.ends_with(": \"" + path.string() + "\""));
  }
  core::ConversionOptions rules_only;
  // A list that is present but empty is enough for a refusal, even though the anonymize flag is
  // not set.
  rules_only.anonymization_rules = std::vector<json::Value>{};
  EXPECT_FALSE(route_conversion(s.file("b.txt"), rules_only).ok());
}

TEST(RouteConversion, UnsupportedExtensionsAreRefused) {
  Scratch s;
  // README and .md have no extension in the sense of std::filesystem: a leading dot starts the
  // name, not an extension.
  for (const char* name : {"notes.markdown", "archive.tar.gz", "README", ".md"}) {
    auto result = route_conversion(s.file(name), {});
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error().text.rfind("unsupported_file_type", 0), 0u) << result.error().text;
    EXPECT_NE(result.error().text.find("unsupported"), std::string::npos);
  }
}

TEST(RouteConversion, SupportedKindsReachTheirConverter) {
  Scratch s;
  // The upper-case extension shows that the lookup ignores case.
  auto text = route_conversion(s.file("Notes.TXT", "Hello there\n"), {});
  ASSERT_TRUE(text.ok()) << text.error().text;
  EXPECT_NE(text->markdown.find("Hello there"), std::string::npos);

  auto html = route_conversion(s.file("page.htm", "<html><body><p>Para text</p></body></html>"), {});
  ASSERT_TRUE(html.ok()) << html.error().text;
  EXPECT_NE(html->markdown.find("Para text"), std::string::npos);
}

TEST(RouteConversion, BrokenDocumentsGiveTheirFormatsFailedDocument) {
  Scratch s;
  struct Case {
    const char* name;
    const char* code;
  };
  for (const auto& c : {Case{"Report.PDF", "pdf_extraction_failed"}, Case{"a.docx", "corrupt_docx"},
                        Case{"b.epub", "corrupt_epub"}}) {
    // The extension picks the converter, and the plain text inside then fails to parse as that
    // format.
    auto result = route_conversion(s.file(c.name, "not a document"), {});
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(core::conversion_status_code(result->status), "failed") << c.name;
    EXPECT_EQ(result->issue_code.value_or(""), c.code) << c.name;
  }
}

TEST(RouteConversion, LocalFailuresAreWrappedWithTheQuotedPath) {
  Scratch s;
  const auto missing = s.path() / "gone.csv";
  auto result = route_conversion(missing, {});
  ASSERT_FALSE(result.ok());
  const std::string prefix = "[varnelith] pack local conversion failed for \"" + missing.string() + "\": ";
  EXPECT_EQ(result.error().text.rfind(prefix, 0), 0u) << result.error().text;
  // The message must go on after the prefix, so the underlying cause is not lost.
  EXPECT_GT(result.error().text.size(), prefix.size());
}

}  // namespace
}  // namespace vl::commands::build
