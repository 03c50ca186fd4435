/*
 * Checks the text placed ahead of packed documents: the YAML front matter of a single item, the
 * catalog block and the header of a generated document. Consent settings, item details and
 * selected roots go in, and one finished string comes out. The functions ending in _at take the
 * time as text, which keeps expected output fixed; only the time zone test reads the real clock.
 * The helpers for consent policy, YAML quoting and EPUB authors are also tested directly.
 */
#include "commands/pack_build/combining/front_matter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "utils/test_env.hpp"
#include "utils/time.hpp"

namespace vl::commands::build {
namespace {

TEST(IndividualFrontMatter, GoldenBlockWithFixedClockAndEscapedTitle) {
  // Left at its defaults on purpose: the authorship, ownership and consent lines below pin those
  // defaults, so changing one breaks this test.
  model::ConsentSettings consent;
  FrontMatterInput in;
  in.project_id = "p-1";
  in.source_type = "file";
  // Holds a quote, a backslash and a newline. Each must come out as a two-character escape, which
  // keeps the title on one line inside its YAML quotes.
  in.title = "Say \"hi\" C:\\x\nnext";
  in.uri = "cloud://google/acc/f1";
  in.source_modified = "2024-05-06T07:08:09.120+00:00";
  const std::string got = build_individual_front_matter_at(consent, in, {}, "2026-01-02T03:04:05+00:00");
  const std::string want =
      "---\n"
      "varnelith:\n"
      "  version: \"1.0\"\n"
      "\n"
      "  source:\n"
      "    type: \"file\"\n"
      "    title: \"Say \\\"hi\\\" C:\\\\x\\nnext\"\n"
      "    uri: \"cloud://google/acc/f1\"\n"
      "\n"
      "  authorship:\n"
      "    original_author: \"Unknown\"\n"
      "    original_author_role: \"unknown\"\n"
      "    context_prepared_by: \"Varnelith\"\n"
      "\n"
      "  ownership:\n"
      "    owner: \"user\"\n"
      "    owner_name: \"User\"\n"
      "    ownership_basis: \"personal_archive\"\n"
      "\n"
      "  consent:\n"
      "    training:\n"
      "      allowed: false\n"
      "      scope: \"none\"\n"
      "    derivative_use:\n"
      "      allowed: false\n"
      "      conditions: \"no redistribution or model training without consent\"\n"
      "    attribution_required: true\n"
      "    commercial_use_allowed: false\n"
      "\n"
      "  generated:\n"
      "    tool: \"Varnelith\"\n"
      "    generated_at: \"2026-01-02T03:04:05+00:00\"\n"
      "    project_id: \"p-1\"\n"
      "    source_modified: \"2024-05-06T07:08:09.120+00:00\"\n"
      "---\n"
      "\n";
  EXPECT_EQ(got, want);

  // Without a modification time the whole line is left out, not written empty, so project_id
  // becomes the last entry before the closing marker.
  in.source_modified.reset();
  const std::string without = build_individual_front_matter_at(consent, in, {}, "t");
  EXPECT_NE(without.find("    project_id: \"p-1\"\n---\n\n"), std::string::npos);
  EXPECT_EQ(without.find("source_modified"), std::string::npos);
}

TEST(IndividualFrontMatter, VersionAuthorAndPolicyFallbacks) {
  model::ConsentSettings consent;
  // A version of spaces only counts as unset and gives "1.0". The blank author below is likewise
  // treated as absent, which lets the owner fallback supply "Ann".
  consent.version = "  ";
  consent.authorship_fallback = "owner";
  consent.owner_name = "Ann";
  model::ConsentPolicy web;
  web.training_allowed = true;
  web.training_scope = "research";
  consent.overrides.web = web;
  FrontMatterInput in;
  in.source_type = "web";
  in.author = "   ";
  std::string got = build_individual_front_matter_at(consent, in, {}, "t");
  EXPECT_NE(got.find("  version: \"1.0\"\n"), std::string::npos);
  EXPECT_NE(got.find("    original_author: \"Ann\"\n"), std::string::npos);
  EXPECT_NE(got.find("      allowed: true\n      scope: \"research\"\n"), std::string::npos);

  // The version is kept as typed, trailing space included, while the author is trimmed to "Bo".
  // Book has no override here, so the web policy must not leak into it.
  consent.version = "2.0 ";
  consent.authorship_fallback = "Owner";
  in.source_type = "book";
  in.author = " Bo ";
  got = build_individual_front_matter_at(consent, in, {}, "t");
  EXPECT_NE(got.find("  version: \"2.0 \"\n"), std::string::npos);
  EXPECT_NE(got.find("    original_author: \"Bo\"\n"), std::string::npos);
  EXPECT_NE(got.find("      allowed: false\n      scope: \"none\"\n"), std::string::npos);
  // Only now does the fallback setting matter, since an author was given before. "Owner" with a
  // capital does not match "owner", so the result is "Unknown" and not "Ann".
  in.author.reset();
  EXPECT_NE(build_individual_front_matter_at(consent, in, {}, "t").find("original_author: \"Unknown\""),
            std::string::npos);
}

TEST(ConsentPolicyForKind, EachKindTakesItsOwnOverride) {
  model::ConsentSettings consent;
  model::ConsentPolicy files, email;
  files.training_scope = "files";
  email.training_scope = "email";
  consent.overrides.files = files;
  consent.overrides.email = email;
  EXPECT_EQ(consent_policy_for_kind(consent, "file").training_scope, "files");
  EXPECT_EQ(consent_policy_for_kind(consent, "email").training_scope, "email");
  // A kind without an override gets the default policy, whose scope is "none". The kind is matched
  // by exact case, so "File" misses the files override as well.
  EXPECT_EQ(consent_policy_for_kind(consent, "book").training_scope, "none");
  EXPECT_EQ(consent_policy_for_kind(consent, "File").training_scope, "none");
}

TEST(QuoteYamlString, EscapesEveryCharacterYamlForbids) {
  EXPECT_EQ(quote_yaml_string(""), "\"\"");
  EXPECT_EQ(quote_yaml_string("a\tb\rc"), "\"a\\tb\\rc\"");
  // The literal is split because a hex escape takes in every hex digit that follows: "\x0cd" would
  // be read as one escape, not as a form feed and a "d".
  EXPECT_EQ(quote_yaml_string("f\x0c" "d\x7f" "n\x01"), "\"f\\x0Cd\\x7Fn\\x01\"");
  // The bytes C2 85 are U+0085 and E2 80 A8 are U+2028. They are escaped by code point, not byte
  // by byte.
  EXPECT_EQ(quote_yaml_string("c1\xC2\x85 ls\xE2\x80\xA8"), "\"c1\\x85 ls\\u2028\"");
  // Printable characters of two, three and four bytes pass through unescaped; the byte FF below
  // can never occur in UTF-8, so it becomes U+FFFD.
  EXPECT_EQ(quote_yaml_string("\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"), "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\"");
  EXPECT_EQ(quote_yaml_string("bad\xFF"), "\"bad\xEF\xBF\xBD\"");
}

TEST(EpubDocumentAuthor, FrontMatterListThenAuthorLine) {
  // The blank line between the two authors does not end the list, but the next key does, so "t" is
  // not taken as an author. Either kind of quote is stripped.
  const std::string fm = "---\ntitle: x\nauthors:\n- \"Ann\"\n\n- 'Bo'\ntags:\n- t\n---\nbody\n";
  EXPECT_EQ(epub_document_author("/b/book.EPUB", fm), "Ann, Bo");
  EXPECT_EQ(epub_document_author("/b/book.docx", fm), std::nullopt);

  std::string lines;
  for (int i = 0; i < 9; ++i) lines += "line\n";
  const std::string author_line = "  **Author:** Jane Doe **Language:** en\n";
  EXPECT_EQ(epub_document_author("b.epub", lines + author_line), "Jane Doe");
  std::string late;
  for (int i = 0; i < 40; ++i) late += "line\n";
  EXPECT_EQ(epub_document_author("b.epub", late + author_line), std::nullopt);
  // An author line with no value is skipped and the search goes on to the next one.
  EXPECT_EQ(epub_document_author("b.epub", "**Author:**   \n**Author:** Z\n"), "Z");
}

TEST(PackHeaders, CatalogAndGeneratedHeader) {
  EXPECT_EQ(catalog_front_matter().size(), 68u);
  const std::string header = generated_document_header_at("2026-01-02 03:04:05");
  // A search with rfind from position 0 can match only at the start, so a result of 0 means the
  // header begins with this text.
  EXPECT_EQ(header.rfind("# Varnelith Generated Document\n\n**Prepared by:** Varnelith\n**Generated on:** "
                         "2026-01-02 03:04:05\n\n## Legal Notice\n\n",
                         0),
            0u);
  EXPECT_TRUE(header.ends_with("\n\n---\n\n"));
}

TEST(PackHeaders, GeneratedOnIsUtcInAnyZone) {
  bool found = false;
  std::string header;
  {
    // The inner block ends before the last tzset, so the C library rereads TZ once this object is
    // gone and later tests do not keep the test zone.
    vl::test::ScopedEnv env;
    env.set("TZ", "IST-5:30");  // +05:30 in the POSIX form, which needs no zone files
    ::tzset();
    // The second may tick over between taking the expected time and building the header. Each
    // retry takes both afresh, so one unlucky tick does not fail the test.
    for (int attempt = 0; attempt < 3 && !found; ++attempt) {
      const std::string want = utils::utc_date_time(std::chrono::system_clock::now());
      header = generated_document_header(vl::commands::system_now);
      found = header.find("**Generated on:** " + want + "\n") != std::string::npos;
    }
  }
  ::tzset();
  EXPECT_TRUE(found) << header;
}

}  // namespace
}  // namespace vl::commands::build

#include "context_pack/scan_local_path.hpp"

namespace vl::commands::build {
namespace {

TEST(IndividualFrontMatter, LocalUrisAreShownInDisplayForm) {
  FrontMatterInput in;
  in.uri = "file:///r/docs/sub/a.txt";
  const std::vector<std::filesystem::path> roots = {"/r/docs"};
  const std::string got = build_individual_front_matter_at({}, in, roots, "t");
  const std::string shown = context_pack::display_path("/r/docs/sub/a.txt", roots);
  // The expected line goes through the same display and quoting helpers, so the test pins how they
  // are combined and not their exact output.
  EXPECT_NE(got.find("    uri: " + quote_yaml_string(shown) + "\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("file://"), std::string::npos);
}

}  // namespace
}  // namespace vl::commands::build
