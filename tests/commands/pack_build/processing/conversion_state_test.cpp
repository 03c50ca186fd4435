/*
 * Covers the record a build keeps about its conversions: a stamp naming the converter and
 * settings, and an outcome per document path. Two stamps are compared as plain strings, so each
 * setting that alters a document must alter the text. The record has to survive writing and
 * reading unchanged, and a file that cannot be parsed counts as no record.
 */
#include "commands/pack_build/processing/conversion_state.hpp"

#include <gtest/gtest.h>

#include "commands/pack_fixture.hpp"
#include "utils/test_env.hpp"

namespace vl::commands::build {
namespace {

TEST(ConversionStamp, ChangesWithEverySettingThatShapesADocument) {
  const model::ConsentSettings consent;
  const std::vector<json::Value> no_rules;
  const std::string base = conversion_stamp({.consent = consent, .anonymization_rules = no_rules});
  // Equal input must give an equal stamp, or unchanged documents would look outdated.
  EXPECT_EQ(conversion_stamp({.consent = consent, .anonymization_rules = no_rules}), base);
  // The converter's version is part of the stamp, so a new version changes it even when the
  // settings stay the same.
  EXPECT_TRUE(base.starts_with("converter " + std::string(core::converter_version) + " "));

  model::ConsentSettings notice = consent;
  notice.notice_template = "Another notice";
  model::ConsentSettings bare = consent;
  bare.include_metadata = false;
  const std::vector<json::Value> rules = {json::Value("rule")};
  EXPECT_NE(conversion_stamp({.consent = notice, .anonymization_rules = no_rules}), base);
  EXPECT_NE(conversion_stamp({.consent = bare, .anonymization_rules = no_rules}), base);
  EXPECT_NE(conversion_stamp({.consent = consent, .anonymize = true, .anonymization_rules = rules}), base);
  EXPECT_NE(conversion_stamp({.consent = consent, .anonymization_rules = no_rules, .summaries = true}), base);
}

TEST(ConversionState, ReadsBackWhatWasWrittenAndNothingFromAForeignFile) {
  test::Scratch scratch;
  EXPECT_FALSE(read_conversion_state(scratch.path()).has_value());

  ConversionState state{.stamp = "converter 1 settings x"};
  // Gives the entry a value in each of these fields, so one lost in writing or reading breaks the
  // comparison of the maps below. The second entry keeps the defaults and covers the absent
  // values.
  state.documents["/a.pdf"] = {.status = model::ConversionStatus::partial,
                               .error_code = model::ConversionErrorKind::unknown,
                               .page_count = 10,
                               .pages_extracted = 6,
                               .page_issue = "pages_missing_text"};
  state.documents["/b.txt"] = {};
  ASSERT_TRUE(write_conversion_state(scratch.path(), state).ok());
  const auto read = read_conversion_state(scratch.path());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->stamp, state.stamp);
  EXPECT_EQ(read->documents, state.documents);
  // Page accounting exists for the entry with page counts and not for the default one.
  ASSERT_TRUE(page_accounting_of(read->documents.at("/a.pdf")).has_value());
  EXPECT_FALSE(page_accounting_of(read->documents.at("/b.txt")).has_value());

  // Overwrites the valid file in place, so the earlier state cannot be what is read.
  test::write_file(scratch.path() / conversion_state_file, "not json");
  EXPECT_FALSE(read_conversion_state(scratch.path()).has_value());
}

}  // namespace
}  // namespace vl::commands::build
