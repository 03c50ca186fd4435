// Consent policy, overrides and settings: defaults, null handling, the kind choice, the manifest trees.
#include "model/consent.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "model/record_check.hpp"

namespace {

using vl::model::ConsentManifestDocument;
using vl::model::ConsentOverrides;
using vl::model::ConsentPolicy;
using vl::model::ConsentSettings;
using vl::model::ConsentSourceKind;
using vl::model::testing::BadRead;
using vl::model::testing::expect_read_failures;
using vl::model::testing::expect_round_trip;
using vl::model::testing::read_both_ways;

// Record writing keeps the keys in field order. The value trees further down hold the same policy
// with its keys sorted, so the two texts are not interchangeable.
constexpr std::string_view default_policy_compact =
    R"({"training_allowed":false,"training_scope":"none","derivative_use_allowed":false,)"
    R"("derivative_use_conditions":"no redistribution or model training without consent",)"
    R"("attribution_required":true,"commercial_use_allowed":false})";

TEST(ConsentPolicy, EmptyObjectAndEmptyArrayGiveTheDefaultPolicy) {
  // Every field has a default, so an object without keys and an array without elements are both
  // complete policies.
  EXPECT_EQ(read_both_ways<ConsentPolicy>("{}"), vl::model::default_consent_policy());
  EXPECT_EQ(read_both_ways<ConsentPolicy>("[]"), vl::model::default_consent_policy());
  EXPECT_EQ(vl::json::to_compact(vl::model::default_consent_policy()), default_policy_compact);
}

TEST(ConsentPolicy, OnlyMissingKeysTakeDefaults) {
  // Key names are matched with their case. Training_Allowed is an unknown key and is ignored, so
  // training_allowed keeps its default of false.
  const auto p = read_both_ways<ConsentPolicy>(R"({"attribution_required":false,"Training_Allowed":true})");
  EXPECT_FALSE(p.attribution_required);
  EXPECT_FALSE(p.training_allowed);
  EXPECT_EQ(p.training_scope, "none");

  // A short array fills fields from the front, here training_allowed alone, and the remaining ones
  // take their defaults.
  const auto a = read_both_ways<ConsentPolicy>("[true]");
  EXPECT_TRUE(a.training_allowed);
  EXPECT_EQ(a.training_scope, "none");
  EXPECT_TRUE(a.attribution_required);
  // The scope is free text, not one of a fixed set of words.
  EXPECT_EQ(read_both_ways<ConsentPolicy>(R"([true,"anything at all"])").training_scope, "anything at all");
}

// Defaults apply to absent keys only, so an explicit null is a type error. A policy has six
// fields; the text reader stops at column 36, where the seventh element starts, while the other
// message counts all seven.
constexpr BadRead bad_policies[] = {
    {R"({"training_allowed":null})", "invalid type: null, expected a boolean at line 1 column 24",
     "invalid type: null, expected a boolean"},
    {R"({"training_scope":false})", "invalid type: boolean `false`, expected a string at line 1 column 23",
     "invalid type: boolean `false`, expected a string"},
    {R"({"training_allowed":true,"training_allowed":true})",
     "duplicate field `training_allowed` at line 1 column 43", ""},
    {"[false,\"none\",false,\"c\",true,false,true]", "trailing characters at line 1 column 36",
     "invalid length 7, expected fewer elements in array"},
    {"null", "invalid type: null, expected struct ConsentPolicy at line 1 column 4",
     "invalid type: null, expected struct ConsentPolicy"},
};

TEST(ConsentPolicy, RejectsNullWrongTypesAndLongArrays) { expect_read_failures<ConsentPolicy>(bad_policies); }

TEST(ConsentSettings, DefaultNoticeIsFourLinesWithoutAFinalLineFeed) {
  const std::string_view notice = vl::model::default_consent_notice;
  // The size is pinned beside the text because the notice is shown to the byte: three line feeds
  // part the four lines, and one more at the end would make 279.
  EXPECT_EQ(notice.size(), 278u);
  EXPECT_EQ(notice,
            "**Consent & Attribution Notice**\nThis content is derived from private, user-owned materials.\n"
            "Original authorship is retained where known.\nThe owner of this content does not consent to its use "
            "in training machine learning models or derivative systems without explicit permission.");
}

TEST(ConsentSettings, EmptyObjectReadsAsTheDefaults) {
  const ConsentSettings s = read_both_ways<ConsentSettings>("{}");
  // Comparing with default_consent_settings alone would still pass if a default changed on both
  // sides. The literal values below pin each one.
  EXPECT_EQ(s, vl::model::default_consent_settings());
  EXPECT_EQ(s.notice_template, vl::model::default_consent_notice);
  EXPECT_TRUE(s.include_metadata);
  EXPECT_FALSE(s.include_notice);
  EXPECT_EQ(s.owner_name, "User");
  EXPECT_EQ(s.context_prepared_by, "Varnelith");
  EXPECT_EQ(s.ownership_basis, "personal_archive");
  EXPECT_EQ(s.authorship_fallback, "unknown");
  EXPECT_EQ(s.defaults, vl::model::default_consent_policy());
  EXPECT_EQ(s.overrides, ConsentOverrides{});
}

TEST(ConsentSettings, AbsentOverridesAreWrittenAsFourNulls) {
  // Overrides is the last key of the settings, so the two closing braces end both objects and it
  // is enough to compare the tail of the text.
  constexpr std::string_view nulls = R"("overrides":{"files":null,"email":null,"books":null,"web":null}})";
  // A missing key, an empty object, a null member and an empty array all leave the four overrides
  // absent.
  for (std::string_view text : {"{}", R"({"overrides":{}})", R"({"overrides":{"email":null}})", R"({"overrides":[]})"}) {
    const std::string written = vl::json::to_compact(read_both_ways<ConsentSettings>(text));
    EXPECT_EQ(written.substr(written.size() - nulls.size()), nulls) << text;
  }
}

TEST(ConsentSettings, AnEmptyOverrideHoldsThePolicyDefaultsNotTheSettingsDefaults) {
  // The settings' own defaults allow training, and the email override is present but empty. Its
  // missing keys are filled from the built-in policy, not from these defaults.
  const auto s = read_both_ways<ConsentSettings>(
      R"({"defaults":{"training_allowed":true,"training_scope":"all"},"overrides":{"email":{}}})");
  ASSERT_TRUE(s.overrides.email.has_value());
  EXPECT_EQ(*s.overrides.email, vl::model::default_consent_policy());
  // Files have no override and use the settings' defaults, so training is allowed. Email has one,
  // and it wins as a whole with training off; the two policies are not merged field by field.
  EXPECT_TRUE(vl::model::policy_for_kind(s, ConsentSourceKind::file).training_allowed);
  EXPECT_FALSE(vl::model::policy_for_kind(s, ConsentSourceKind::email).training_allowed);
}

TEST(ConsentSettings, ArrayFormFillsTheRemainingKeys) {
  // Version is the first field, so a single element sets it and leaves the rest at their defaults.
  const auto s = read_both_ways<ConsentSettings>(R"(["2.0"])");
  ConsentSettings expected;
  expected.version = "2.0";
  EXPECT_EQ(s, expected);
}

// Null is refused for the overrides object as a whole, though each of its four members may be
// null. The long arrays show the field counts: a fifth element is too many for the overrides, an
// eleventh for the settings.
constexpr BadRead bad_settings[] = {
    {R"({"owner_name":null})", "invalid type: null, expected a string at line 1 column 18",
     "invalid type: null, expected a string"},
    {R"({"include_notice":null})", "invalid type: null, expected a boolean at line 1 column 22",
     "invalid type: null, expected a boolean"},
    {R"({"defaults":null})", "invalid type: null, expected struct ConsentPolicy at line 1 column 16",
     "invalid type: null, expected struct ConsentPolicy"},
    {R"({"overrides":null})", "invalid type: null, expected struct ConsentOverrides at line 1 column 17",
     "invalid type: null, expected struct ConsentOverrides"},
    {R"({"overrides":"none"})", "invalid type: string \"none\", expected struct ConsentOverrides at line 1 column 19",
     "invalid type: string \"none\", expected struct ConsentOverrides"},
    {R"({"overrides":[null,null,null,null,null]})", "trailing characters at line 1 column 35",
     "invalid length 5, expected fewer elements in array"},
    {R"(["1.0",true,false,"n","o","c","b","f",{},{},1])", "trailing characters at line 1 column 45",
     "invalid length 11, expected fewer elements in array"},
    {R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 24", ""},
    {"7", "invalid type: integer `7`, expected struct ConsentSettings at line 1 column 1",
     "invalid type: integer `7`, expected struct ConsentSettings"},
};

TEST(ConsentSettings, NullNeverStandsForAMissingKey) { expect_read_failures<ConsentSettings>(bad_settings); }

TEST(ConsentSettings, KeysDifferingInCaseAreDroppedOnTheNextWrite) {
  // Two keys that differ only in case are not duplicates, so this reads without error. The unknown
  // one is not kept, and its text is lost when the settings are written again.
  const auto s = read_both_ways<ConsentSettings>(R"({"Owner_Name":"Ann","owner_name":"Bob"})");
  EXPECT_EQ(s.owner_name, "Bob");
  EXPECT_EQ(vl::json::to_compact(s).find("Owner_Name"), std::string::npos);
}

TEST(ConsentSettings, RoundTripsWithOverrides) {
  ConsentSettings s;
  // Empty texts must come back empty: a default stands in for an absent key, not for an empty
  // value.
  s.version = "";
  s.owner_name = "";
  s.notice_template = "Line\n\"two\"";
  s.overrides.books = ConsentPolicy{true, "research", true, "", false, true};
  // A default policy set as an override must stay distinct from an absent override, which is what
  // files and email hold here.
  s.overrides.web = ConsentPolicy{};
  expect_round_trip(s);
}

TEST(ConsentSettings, PolicyChoicePerKind) {
  ConsentSettings s;
  s.defaults.training_scope = "defaults";
  // Each kind is paired with a pointer to the override that should serve it, since the names
  // differ in part: file goes with files and book with books.
  const std::pair<ConsentSourceKind, std::optional<ConsentPolicy> ConsentOverrides::*> kinds[] = {
      {ConsentSourceKind::file, &ConsentOverrides::files},
      {ConsentSourceKind::email, &ConsentOverrides::email},
      {ConsentSourceKind::book, &ConsentOverrides::books},
      {ConsentSourceKind::web, &ConsentOverrides::web},
  };
  for (const auto& [kind, member] : kinds) {
    // A fresh copy for each kind keeps earlier overrides out, so just one is set at a time.
    ConsentSettings with = s;
    ConsentPolicy own;
    // The kind's own text serves as a label in training_scope, which shows afterwards which policy
    // was picked.
    own.training_scope = std::string(vl::json::enum_text(kind));
    with.overrides.*member = own;
    // With the email override set, asking for email must give "email", and asking for file, book
    // or web must give "defaults". A lookup that read the wrong member would fail here.
    for (const auto& [other, unused] : kinds) {
      EXPECT_EQ(vl::model::policy_for_kind(with, other).training_scope,
                other == kind ? std::string(vl::json::enum_text(kind)) : "defaults");
    }
  }
}

TEST(ConsentSettings, AuthorFallbackVersionAndNotice) {
  ConsentSettings s;
  // The owner's name is used only when the fallback is exactly "owner". The default "unknown" and
  // the capitalised "Owner" both give "Unknown".
  EXPECT_EQ(vl::model::fallback_author(s), "Unknown");
  s.authorship_fallback = "Owner";
  EXPECT_EQ(vl::model::fallback_author(s), "Unknown");
  s.authorship_fallback = "owner";
  s.owner_name = "";
  // An empty owner name is returned as it is and does not turn into "Unknown".
  EXPECT_EQ(vl::model::fallback_author(s), "");

  EXPECT_EQ(vl::model::metadata_version(s), "1.0");
  // A version made only of white space, here with a NO-BREAK SPACE, counts as blank and gives
  // "1.0".
  s.version = " \t\xC2\xA0";
  EXPECT_EQ(vl::model::metadata_version(s), "1.0");
  s.version = " 2 ";
  // A version that is not blank is returned with its spaces; blankness is tested without trimming
  // the result.
  EXPECT_EQ(vl::model::metadata_version(s), " 2 ");

  EXPECT_FALSE(vl::model::notice_to_append(s).has_value());  // notice off
  s.include_notice = true;
  EXPECT_EQ(vl::model::notice_to_append(s), std::optional<std::string_view>(vl::model::default_consent_notice));
  // The notice is on but its template is blank, with an IDEOGRAPHIC SPACE at the end, so there is
  // nothing to append.
  s.notice_template = "   \n\xE3\x80\x80";
  EXPECT_FALSE(vl::model::notice_to_append(s).has_value());
}

TEST(ConsentManifest, DocumentsAreTreesWithSortedKeysOnePerUri) {
  ConsentSettings s;
  ConsentPolicy mail;
  // Only this field differs from the default policy, so training_allowed is the one policy value
  // that tells the two documents below apart.
  mail.training_allowed = true;
  s.overrides.email = mail;
  const std::vector<ConsentManifestDocument> docs = {
      vl::model::consent_manifest_document("file:///a.txt", ConsentSourceKind::file, s),
      vl::model::consent_manifest_document("email-thread://google/acc/t1", ConsentSourceKind::email, s),
      vl::model::consent_manifest_document("file:///a.txt", ConsentSourceKind::file, s),
  };
  // Three documents go in and two come out: the repeated file URI is written once, at the place
  // where it first appeared. The policy fields, source_type and uri share one flat object with
  // sorted keys.
  EXPECT_EQ(vl::json::write_indented(vl::model::consent_manifest_documents_value(docs)),
            R"([
  {
    "attribution_required": true,
    "commercial_use_allowed": false,
    "derivative_use_allowed": false,
    "derivative_use_conditions": "no redistribution or model training without consent",
    "source_type": "file",
    "training_allowed": false,
    "training_scope": "none",
    "uri": "file:///a.txt"
  },
  {
    "attribution_required": true,
    "commercial_use_allowed": false,
    "derivative_use_allowed": false,
    "derivative_use_conditions": "no redistribution or model training without consent",
    "source_type": "email",
    "training_allowed": true,
    "training_scope": "none",
    "uri": "email-thread://google/acc/t1"
  }
])");
  // This is the default policy again, as a tree: attribution_required comes first here, while the
  // record text starts with training_allowed.
  EXPECT_EQ(vl::json::write_compact(vl::model::consent_policy_value(s.defaults)),
            R"({"attribution_required":true,"commercial_use_allowed":false,"derivative_use_allowed":false,)"
            R"("derivative_use_conditions":"no redistribution or model training without consent",)"
            R"("training_allowed":false,"training_scope":"none"})");
}

}  // namespace
