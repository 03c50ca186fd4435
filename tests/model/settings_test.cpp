// Global settings and the Google client settings inside them.
#include "model/settings.hpp"

#include <gtest/gtest.h>

#include "model/record_check.hpp"

namespace {

using vl::model::GlobalSettings;
using vl::model::GoogleOAuthSettings;
using vl::model::testing::BadRead;
using vl::model::testing::expect_read_failures;
using vl::model::testing::expect_round_trip;
using vl::model::testing::read_both_ways;

// The exact compact form of untouched settings, used by two tests below, so a changed default or a
// new key must be entered here. In these raw strings `\n` is the two-character JSON escape and not
// a line break. The four consent overrides are written as null when absent, and so are the Google
// client members.
constexpr std::string_view default_settings_compact =
    R"({"last_project_id":null,"use_local_ai_automatically":false,"theme":"system",)"
    R"("process_summary_for_each_document":false,"default_local_ai":"ollama","consent":{"version":"1.0",)"
    R"("include_metadata":true,"include_notice":false,"notice_template":"**Consent & Attribution Notice**\n)"
    R"(This content is derived from private, user-owned materials.\nOriginal authorship is retained where )"
    R"(known.\nThe owner of this content does not consent to its use in training machine learning models or )"
    R"(derivative systems without explicit permission.","owner_name":"User","context_prepared_by":"Varnelith",)"
    R"("ownership_basis":"personal_archive","authorship_fallback":"unknown","defaults":{"training_allowed":false,)"
    R"("training_scope":"none","derivative_use_allowed":false,"derivative_use_conditions":"no redistribution )"
    R"(or model training without consent","attribution_required":true,"commercial_use_allowed":false},)"
    R"("overrides":{"files":null,"email":null,"books":null,"web":null}},"google_oauth":{"client_id":null,)"
    R"("redirect_base":null},"shortcuts_migrated_from_projects":false})";

// An empty object must give the same settings as the default function, nested consent included.
// The text comparison then fixes the actual values, which the two equality checks alone would not
// do.
TEST(GlobalSettings, EmptyObjectIsTheDefaultSettings) {
  const GlobalSettings s = read_both_ways<GlobalSettings>("{}");
  EXPECT_EQ(s, vl::model::default_global_settings());
  EXPECT_EQ(s.consent, vl::model::default_consent_settings());
  EXPECT_EQ(vl::json::to_compact(s), default_settings_compact);
}

// `last_project_id` is a top-level member that may be null; for `theme` the same null is an error,
// as `bad_settings` shows.
TEST(GlobalSettings, NullLastProjectIdReadsAsAbsent) {
  const auto s = read_both_ways<GlobalSettings>(R"({"last_project_id":null,"theme":"dark"})");
  EXPECT_FALSE(s.last_project_id.has_value());
  EXPECT_EQ(s.theme, "dark");
  EXPECT_EQ(read_both_ways<GlobalSettings>(R"({"last_project_id":"p7"})").last_project_id, "p7");
}

// Both members are optional in array form too, so `[]` and `[null]` are accepted here, while an
// empty array for the whole settings is refused. The object itself may be left out but may not be
// null.
TEST(GlobalSettings, GoogleClientMembersMayBeMissingOrNull) {
  for (std::string_view text : {R"({"google_oauth":{}})", R"({"google_oauth":[]})", R"({"google_oauth":[null]})",
                                R"({"google_oauth":{"client_id":null,"redirect_base":null}})"}) {
    EXPECT_EQ(read_both_ways<GlobalSettings>(text).google_oauth, GoogleOAuthSettings{}) << text;
  }
  const auto g = read_both_ways<GoogleOAuthSettings>(R"(["id.apps",  "http://127.0.0.1:1420"])");
  EXPECT_EQ(g.client_id, "id.apps");
  EXPECT_EQ(g.redirect_base, "http://127.0.0.1:1420");
}

// The first place must be filled, even if only with null, although an object may omit
// `last_project_id`. All later members fall back to their defaults, as `default_local_ai` does
// after three values.
TEST(GlobalSettings, ArrayFormNeedsOnlyTheFirstValue) {
  EXPECT_EQ(read_both_ways<GlobalSettings>("[null]"), vl::model::default_global_settings());
  const auto s = read_both_ways<GlobalSettings>(R"(["p",true,"light"])");
  EXPECT_EQ(s.last_project_id, "p");
  EXPECT_TRUE(s.use_local_ai_automatically);
  EXPECT_EQ(s.theme, "light");
  EXPECT_EQ(s.default_local_ai, "ollama");
}

// Wrong types are not converted: the string "true" is no boolean, and null is no replacement for a
// nested object. An array that is too long is described differently by the two readers:
// `[null,null,null]` for the Google client gives "trailing characters" at column 28, where the
// third value begins, from text, but "invalid length 3" from a parsed value. The duplicate key has
// an empty last message, so only the text reader is checked for it.
constexpr BadRead bad_settings[] = {
    {R"({"theme":null})", "invalid type: null, expected a string at line 1 column 13",
     "invalid type: null, expected a string"},
    {R"({"use_local_ai_automatically":"true"})",
     "invalid type: string \"true\", expected a boolean at line 1 column 36",
     "invalid type: string \"true\", expected a boolean"},
    {R"({"google_oauth":null})", "invalid type: null, expected struct GoogleOAuthSettings at line 1 column 20",
     "invalid type: null, expected struct GoogleOAuthSettings"},
    {R"({"google_oauth":"x"})", "invalid type: string \"x\", expected struct GoogleOAuthSettings at line 1 column 19",
     "invalid type: string \"x\", expected struct GoogleOAuthSettings"},
    {R"({"google_oauth":{"client_id":5}})", "invalid type: integer `5`, expected a string at line 1 column 30",
     "invalid type: integer `5`, expected a string"},
    {R"({"google_oauth":[null,null,null]})", "trailing characters at line 1 column 28",
     "invalid length 3, expected fewer elements in array"},
    {R"({"consent":null})", "invalid type: null, expected struct ConsentSettings at line 1 column 15",
     "invalid type: null, expected struct ConsentSettings"},
    {R"({"shortcuts_migrated_from_projects":null})",
     "invalid type: null, expected a boolean at line 1 column 40", "invalid type: null, expected a boolean"},
    {"[]", "invalid length 0, expected struct GlobalSettings with 8 elements at line 1 column 2",
     "invalid length 0, expected struct GlobalSettings with 8 elements"},
    {R"([null,false,"system",false,"ollama",{},{},false,1])", "trailing characters at line 1 column 49",
     "invalid length 9, expected fewer elements in array"},
    {R"({"theme":"a","theme":"b"})", "duplicate field `theme` at line 1 column 20", ""},
    {"\"settings\"", "invalid type: string \"settings\", expected struct GlobalSettings at line 1 column 10",
     "invalid type: string \"settings\", expected struct GlobalSettings"},
};

// Each row runs through both readers, except where `from_value` is empty.
TEST(GlobalSettings, RejectsNullOutsideLastProjectIdAndBadForms) {
  expect_read_failures<GlobalSettings>(bad_settings);
}

// An unknown key is skipped with everything nested in it and is not stored in the record. Reading
// and then writing settings therefore loses it, and the output is the plain default text.
TEST(GlobalSettings, ExtraKeysAreGoneAfterTheNextWrite) {
  const auto s = read_both_ways<GlobalSettings>(R"({"future_switch":{"deep":[1,2]},"theme":"system"})");
  EXPECT_EQ(vl::json::to_compact(s), default_settings_compact);
}

// Members are changed from their defaults so that a lost one makes the records unequal. The empty
// theme must stay empty and not turn back into "system".
TEST(GlobalSettings, RoundTripsInBothForms) {
  GlobalSettings s;
  s.last_project_id = "p1";
  s.use_local_ai_automatically = true;
  s.theme = "";
  s.process_summary_for_each_document = true;
  s.default_local_ai = "other";
  s.consent.include_notice = true;
  // One override is set and the other three stay absent, so a filled policy and null ones are read
  // back side by side.
  s.consent.overrides.email = vl::model::ConsentPolicy{true, "x", true, "y", false, true};
  s.google_oauth.client_id = "abc.apps.googleusercontent.com";
  s.shortcuts_migrated_from_projects = true;
  expect_round_trip(s);
  const std::string indented = vl::json::to_indented(s);
  // The 27 characters are the brace, the line break, two spaces and the first member: 1 + 1 + 2 +
  // 23. The next check shows that nested members are indented by four spaces, and the last that no
  // line break follows the closing brace.
  EXPECT_EQ(indented.substr(0, 27), "{\n  \"last_project_id\": \"p1\"");
  EXPECT_NE(indented.find("\n  \"consent\": {\n    \"version\": \"1.0\",\n"), std::string::npos);
  EXPECT_EQ(indented.back(), '}');
}

}  // namespace
