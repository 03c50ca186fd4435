// The identity answers: which keys are read, which are required, and how a wrong answer is refused.
#include "model/identity_replies.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::model;

// Unknown keys may hold any JSON: the nested object under `id_token` is passed over without a type
// check.
TEST(IdentityReplies, ReadsTheFieldsAndSkipsTheRest) {
  auto exchange = read_identity_reply<MicrosoftTokenResponse>(
      R"({"token_type":"Bearer","scope":"Mail.Read Notes.Read","expires_in":3599,"ext_expires_in":3599,)"
      R"("access_token":"eyJ0","refresh_token":"0.AX","id_token":{"nested":[1,2]}})");
  ASSERT_TRUE(exchange.ok()) << exchange.error().text;
  EXPECT_EQ(exchange->access_token, "eyJ0");
  EXPECT_EQ(exchange->refresh_token, "0.AX");
  EXPECT_EQ(exchange->expires_in, 3599);
  EXPECT_EQ(exchange->scope, "Mail.Read Notes.Read");
  // A null scope reads the same as a missing one.
  EXPECT_FALSE(read_identity_reply<MicrosoftTokenResponse>(R"({"access_token":"a","expires_in":1,"scope":null})")->scope);

  // This reader does not look at `scope`, so a number there does no harm. A negative lifetime is
  // kept as sent; judging it is left to the caller.
  auto refresh = parse_microsoft_token_response(R"({"access_token":"a","expires_in":-5,"scope":7})");
  ASSERT_TRUE(refresh.ok()) << refresh.error().text;
  EXPECT_EQ(refresh->expires_in, -5);
  // A reply without a refresh token is still a success, so callers must check for it before use.
  EXPECT_FALSE(refresh->refresh_token);

  auto me = read_identity_reply<GraphMe>(R"({"id":"u1","mail":null,"userPrincipalName":"a@b.c"})");
  ASSERT_TRUE(me.ok());
  EXPECT_FALSE(me->mail);
  EXPECT_EQ(me->userPrincipalName, "a@b.c");

  // The address list itself is required but may be empty.
  auto people = read_identity_reply<PeopleResponse>(R"({"resourceName":"people/1","emailAddresses":[{"value":"a@b.c","metadata":{}}]})");
  ASSERT_TRUE(people.ok());
  ASSERT_EQ(people->emailAddresses.size(), 1u);
  EXPECT_EQ(people->emailAddresses[0].value, "a@b.c");
  EXPECT_TRUE(read_identity_reply<PeopleResponse>(R"({"emailAddresses":[]})")->emailAddresses.empty());
}

// These errors may end up where tokens must not be seen, so a string of the wrong type is reported
// as just "string", without its content. Numbers are still quoted, as 1.5 shows.
TEST(IdentityReplies, RefusesWrongAnswersWithoutEchoingStrings) {
  struct Case {
    std::string_view body;
    std::string_view error;
  };
  // A refusal from the identity service has no `access_token`, so it fails as a missing field at
  // its closing brace, column 59, and its description stays out of the message. A lifetime sent as
  // the string "3600" is not converted.
  const Case refresh_cases[] = {
      {R"({"access_token":"a"})", "missing field `expires_in` at line 1 column 20"},
      {R"({"access_token":"a","expires_in":"3600"})", "invalid type: string, expected i64 at line 1 column 39"},
      {R"({"access_token":"a","expires_in":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 36"},
      {R"({"access_token":"a","access_token":"a","expires_in":1})", "duplicate field `access_token` at line 1 column 34"},
      {R"({"error":"invalid_grant","error_description":"AADSTS70000"})", "missing field `access_token` at line 1 column 59"},
      {R"({"access_token":"a","expires_in":1} {})", "trailing characters at line 1 column 37"},
  };
  for (const auto& c : refresh_cases) {
    SCOPED_TRACE(c.body);
    auto r = read_identity_reply<RefreshResponse>(c.body);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
  }
  EXPECT_FALSE(read_identity_reply<RefreshResponse>("").ok());
  EXPECT_EQ(read_identity_reply<GraphMe>(R"({"mail":"a"})").error().text, "missing field `id` at line 1 column 12");
  EXPECT_EQ(read_identity_reply<PeopleResponse>("{}").error().text,
            "missing field `emailAddresses` at line 1 column 2");
  // Every listed address needs its `value`; one without it fails the whole answer.
  EXPECT_EQ(read_identity_reply<PeopleResponse>(R"({"emailAddresses":[{"type":"x"}]})").error().text,
            "missing field `value` at line 1 column 31");
  // A token placed where a number belongs is named by its type only.
  const auto leaked = read_identity_reply<RefreshResponse>(R"({"access_token":"a","expires_in":"ya29.se\"cret"})");
  EXPECT_EQ(leaked.error().text.find("ya29"), std::string::npos) << leaked.error().text;
}

}  // namespace
