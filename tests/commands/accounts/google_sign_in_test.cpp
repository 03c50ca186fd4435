// The Google client configuration with its diagnostics, and the Google sign-in commands against a
// fake People API.
#include "commands/accounts/google_auth.hpp"
#include "commands/accounts/google_oauth_config.hpp"
#include "commands/accounts/oauth_callback_listener.hpp"
#include "commands/accounts/oauth_flow.hpp"

#include "commands/account_fixture.hpp"
#include "json/writer.hpp"
#include "utils/url.hpp"

namespace {

using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using namespace vl::commands;
namespace fs = std::filesystem;

// The fields are positional: the build's client id, its redirect address, a default client id, and
// an example address for the error text. With the first one blank, the client id is taken from the
// third.
constexpr GoogleBuildValues built{"", "https://site.example/auth/callback/google", "SOPDPNUL_HBTNDR_WUKKG_RDFVBF_LY",
                                  "https://site.example/auth/callback/google"};
// The fourth value is no fallback. It is quoted only as the example when no redirect address can
// be found.
constexpr GoogleBuildValues nothing_built{"", "", "", "https://site.example/auth/callback/google"};

class GoogleConfig : public vl::test::AppDataTest {
 protected:
  void SetUp() override {
    AppDataTest::SetUp();
    // These variables outrank the build values, so one left set on the developer's machine would
    // change the results.
    for (const char* name : {"VARNELITH_GOOGLE_CLIENT_ID", "VARNELITH_GOOGLE_REDIRECT_URI",
                             "VARNELITH_GOOGLE_CREDENTIALS_JSON", "GOOGLE_OAUTH_CREDENTIALS_JSON"}) {
      env_.unset(name);
    }
  }
};

TEST_F(GoogleConfig, RunTimeValuesComeFirstTrimmed) {
  env_.set("VARNELITH_GOOGLE_CLIENT_ID", "  abc  ");
  env_.set("VARNELITH_GOOGLE_REDIRECT_URI", " https://r.example/cb ");
  auto config = load_google_oauth_config(built);
  ASSERT_TRUE(config.ok()) << config.error().text;
  EXPECT_EQ(config->client_id, "abc");
  EXPECT_EQ(config->redirect_uri, "https://r.example/cb");
  EXPECT_EQ(config->source, GoogleOAuthConfigSource::RuntimeEnv);

  // Values made only of white space count as unset, so both settings fall back to the build values
  // and the source changes with them.
  env_.set("VARNELITH_GOOGLE_CLIENT_ID", " \t ");
  env_.set("VARNELITH_GOOGLE_REDIRECT_URI", "  ");
  config = load_google_oauth_config(built);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->client_id, "SOPDPNUL_HBTNDR_WUKKG_RDFVBF_LY");
  EXPECT_EQ(config->redirect_uri, "https://site.example/auth/callback/google");
  EXPECT_EQ(config->source, GoogleOAuthConfigSource::CompiledDefault);

  // The variables are still blank here, so the build's own id is used. It wins over the default in
  // the third field and is trimmed like a run-time value.
  constexpr GoogleBuildValues with_build_id{" built-id ", "https://b.example", "default", "x"};
  config = load_google_oauth_config(with_build_id);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->client_id, "built-id");
}

TEST_F(GoogleConfig, MissingValuesAndPlaceholders) {
  // With the id present, the redirect address is the only thing missing. The next case swaps the
  // two, so each message is tested by itself.
  env_.set("VARNELITH_GOOGLE_CLIENT_ID", "abc");
  auto missing_redirect = load_google_oauth_config(nothing_built);
  ASSERT_FALSE(missing_redirect.ok());
  EXPECT_EQ(missing_redirect.error().text,
            "Google sign-in is not set up in this build of Varnelith.\n"
            "Details: VARNELITH_GOOGLE_REDIRECT_URI is not set, and this build has none built in (for example "
            "https://site.example/auth/callback/google).");

  env_.unset("VARNELITH_GOOGLE_CLIENT_ID");
  env_.set("VARNELITH_GOOGLE_REDIRECT_URI", "https://r.example");
  auto missing_id = load_google_oauth_config(nothing_built);
  ASSERT_FALSE(missing_id.ok());
  EXPECT_EQ(missing_id.error().text,
            "Google sign-in is not set up in this build of Varnelith.\n"
            "Details: VARNELITH_GOOGLE_CLIENT_ID is not set, and this build has no client id built in.");

  // The placeholder is looked for anywhere in the id, so text around it does not hide it.
  env_.set("VARNELITH_GOOGLE_CLIENT_ID", "x-YOUR_GOOGLE_CLIENT_ID-y");
  auto placeholder = load_google_oauth_config(built);
  ASSERT_FALSE(placeholder.ok());
  EXPECT_EQ(placeholder.error().text, "Google sign-in is not set up in this build of Varnelith.\n"
                                      "Details: the Google client id is a placeholder, not a real client id.");
  // The report does not apply the placeholder check.
  auto resolved = resolve_google_oauth_config(built);
  // The result is a variant. A placeholder id still yields the configuration alternative here, so
  // the refusal belongs to load_google_oauth_config alone.
  ASSERT_TRUE(std::holds_alternative<GoogleOAuthConfig>(resolved));
}

TEST_F(GoogleConfig, ResolutionReportNeverShowsTheId) {
  vl::test::NullSink sink;
  // The second member runs the work at once on the calling thread, so nothing is still pending
  // when a command returns.
  Context ctx{sink, [](std::function<void()> w) { w(); }};
  env_.set("VARNELITH_GOOGLE_CLIENT_ID", "secret-looking-id");
  env_.set("VARNELITH_GOOGLE_REDIRECT_URI", "https://r.example/cb");
  auto reply = get_google_oauth_config_resolution(ctx);
  ASSERT_TRUE(reply.ok());
  // The id is reduced to has_client_id, whereas the redirect address is shown in full.
  EXPECT_EQ(vl::json::write_compact(*reply),
            R"({"source":"runtime_env","has_client_id":true,"redirect_uri":"https://r.example/cb"})");
}

TEST(MaskClientId, ShortIdsAreHidden) {
  // Longer ids show their first four and last five characters. For nine characters that would
  // reveal the whole id, so it is hidden completely.
  EXPECT_EQ(mask_client_id("abcdefghi"), "***");
  // Ten is the shortest length that is shown in part: "abcd" and "fghij" remain and only the "e"
  // is hidden.
  EXPECT_EQ(mask_client_id("abcdefghij"), "abcd...fghij");
  EXPECT_EQ(mask_client_id("123456789012.apps.example"), "1234...ample");
}

TEST_F(GoogleConfig, CredentialFileDump) {
  vl::test::NullSink sink;
  Context ctx{sink, [](std::function<void()> w) { w(); }};
  const fs::path work = root_.path() / "work";
  fs::create_directories(work);
  const fs::path old_cwd = fs::current_path();
  // The search also looks in the current directory, so the test moves to an empty folder where no
  // stray credential file can be found.
  fs::current_path(work);
  auto dump = [&] { return vl::json::write_compact(*oauth_debug_dump_google_credential_file(ctx)); };
  const std::string not_found =
      R"({"found":false,"path":null,"credential_type":null,"client_id_suffix":null,"has_client_secret":false})";

  EXPECT_EQ(dump(), not_found);
  // The "installed" section is preferred although "web" comes first in the file. The suffix is the
  // last eight characters before the dot, so "ab-cdefghijklmn.apps" gives "ghijklmn", and a blank
  // secret counts as none.
  vl::test::write_file(work / "client_secret_1.json",
                       R"({"web":{"client_id":"xyz","client_secret":"s"},)"
                       R"("installed":{"client_id":"ab-cdefghijklmn.apps","client_secret":"  "}})");
  EXPECT_EQ(dump(), R"({"found":true,"path":")" + (work / "client_secret_1.json").string() +
                        R"(","credential_type":"installed","client_id_suffix":"ghijklmn","has_client_secret":false})");

  // A named file that is missing is passed over; one that parses ends the search even when empty.
  env_.set("VARNELITH_GOOGLE_CREDENTIALS_JSON", (work / "missing.json").string());
  // The missing file does not end the search, which goes on to client_secret_1.json in the current
  // directory.
  EXPECT_NE(dump(), not_found);
  vl::test::write_file(work / "empty.json", "{}");
  env_.set("GOOGLE_OAUTH_CREDENTIALS_JSON", (work / "empty.json").string());
  // The first variable still names the missing file, so the search moves on to empty.json. That
  // one parses and ends the search, and client_secret_1.json is no longer reached.
  EXPECT_EQ(dump(), not_found);
  // A key given twice makes the file unreadable.
  vl::test::write_file(work / "twice.json", R"({"web":{"client_id":"a"},"web":{"client_id":"b"}})");
  // Neither "a" nor "b" may be reported. The other variable still names empty.json, so a search
  // that goes past this file also ends without a credential.
  env_.set("VARNELITH_GOOGLE_CREDENTIALS_JSON", (work / "twice.json").string());
  EXPECT_EQ(dump(), not_found);
  // The current directory belongs to the whole process; without this, later tests would run inside
  // this test's folder.
  fs::current_path(old_cwd);
}

TEST(TokenExchangeText, IsFixed) {
  vl::test::NullSink sink;
  Context ctx{sink, [](std::function<void()> w) { w(); }};
  const std::string expected =
      "\"Google Drive/Gmail authorization code is exchanged via the Supabase edge function "
      "`google-oauth-token-exchange` (PKCE + server-side client secret). No direct curl to oauth2.googleapis.com "
      "from the desktop app.\"";
  // Neither the arguments nor their absence change the answer, as the second call with empty
  // values shows.
  EXPECT_EQ(vl::json::write_compact(*oauth_debug_build_token_exchange_curl(ctx, "c", "s", std::nullopt)), expected);
  EXPECT_EQ(vl::json::write_compact(*oauth_debug_build_token_exchange_curl(ctx, "", "", true)), expected);
}

// Sign-in is tested in its two halves: initiate() starts a flow and returns the authorization
// address, and store() hands over tokens as if the exchange had succeeded, with server_ answering
// the address lookup.
class GoogleSignIn : public vl::test::AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    // The ampersand and the space must be escaped in a query, so an id passed through unencoded
    // would break the exact address comparison.
    env_.set("VARNELITH_GOOGLE_CLIENT_ID", "client&id 1");
    env_.set("VARNELITH_GOOGLE_REDIRECT_URI", "https://site.example/auth/callback/google");
  }
  // Progress lines go to stdout and are kept in out_, which each call overwrites. A failed command
  // gives an empty string.
  std::string initiate() {
    testing::internal::CaptureStdout();
    auto reply = initiate_google_oauth(ctx_);
    out_ = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reply.ok()) << reply.error().text;
    return reply.ok() ? reply->as_string() : std::string();
  }
  // The default scope mixes a double space with a tab, so it tests splitting on runs of white
  // space: the result must be a, b and c with no empty entries.
  vl::Result<vl::json::Value> store(const std::string& refresh = "r", std::int64_t expires_in = 3600,
                                const std::string& scope = "a  b\tc") {
    return store_google_oauth_tokens(ctx_, "access-1", refresh, expires_in, scope);
  }
  static std::string query_value(const std::string& url, const std::string& name) {
    // Everything after the first question mark is parsed. Without one, npos + 1 wraps to 0 and the
    // whole text is taken as the query.
    return vl::commands::parse_query_params(url.substr(url.find('?') + 1))[name];
  }
  std::string out_;
};

TEST_F(GoogleSignIn, AuthorizationAddressIsExact) {
  const std::string url = initiate();
  const std::string state = query_value(url, "state");
  const std::string challenge = query_value(url, "code_challenge");
  ASSERT_EQ(state.size(), 36u);
  // An S256 challenge is a SHA-256 digest in unpadded base64url, and 32 bytes give 43 characters.
  ASSERT_EQ(challenge.size(), 43u);
  // State and challenge differ from run to run, so they are taken from the address and put back
  // into the expected text; everything else must match literally, including %20 rather than a plus
  // sign for spaces.
  EXPECT_EQ(url, "https://accounts.google.com/o/oauth2/v2/auth?client_id=client%26id%201"
                 "&redirect_uri=https%3A%2F%2Fsite.example%2Fauth%2Fcallback%2Fgoogle&response_type=code"
                 "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fgmail.readonly%20"
                 "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.metadata.readonly%20"
                 "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.readonly%20"
                 "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.email%20"
                 "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.profile"
                 "&access_type=offline&prompt=consent&state=" +
                     state + "&code_challenge=" + challenge + "&code_challenge_method=S256");
  // The client id shows masked; the state and the verifier never.
  EXPECT_EQ(out_,
            "[varnelith] OAuth command invoked\n"
            "[varnelith][oauth] Loaded config from RuntimeEnv client_id=clie...&id 1\n"
            "[varnelith][oauth] Redirect URI: https://site.example/auth/callback/google\n"
            "[varnelith][oauth] Generated Google auth URL (PKCE)\n");

  auto verifier = consume_google_oauth_pkce_verifier(ctx_, state);
  ASSERT_TRUE(verifier.ok());
  // Hashing the returned verifier must reproduce the challenge in the address, otherwise the later
  // code exchange could not be matched to this request.
  EXPECT_EQ(pkce_challenge_for(verifier->as_string()), challenge);
  testing::internal::CaptureStderr();
  // A state can be used once. The first call consumed the flow, so a repeated callback gets the
  // same answer as an unknown state.
  auto again = consume_google_oauth_pkce_verifier(ctx_, state);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ERROR] [oauth] consume_google_oauth_pkce_verifier: Invalid or expired OAuth state\n");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, "Invalid or expired OAuth state");
}

TEST_F(GoogleSignIn, OnlyTheNewestSignInCompletes) {
  const std::string first = query_value(initiate(), "state");
  testing::internal::CaptureStderr();
  const std::string second = query_value(initiate(), "state");
  testing::internal::GetCapturedStderr();
  // The order matters: the refused attempt with the old state must not use up the newer flow,
  // which still has to complete on the next line.
  EXPECT_FALSE(consume_google_oauth_pkce_verifier(ctx_, first).ok());
  EXPECT_TRUE(consume_google_oauth_pkce_verifier(ctx_, second).ok());
}

TEST_F(GoogleSignIn, PlaceholderIdRegistersNoFlow) {
  env_.set("VARNELITH_GOOGLE_CLIENT_ID", "YOUR_GOOGLE_CLIENT_ID");
  testing::internal::CaptureStdout();
  auto reply = initiate_google_oauth(ctx_);
  // Output stops after the opening line: the configuration is refused before it is reported and
  // before an address is generated.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[varnelith] OAuth command invoked\n");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text, "Google sign-in is not set up in this build of Varnelith.\n"
                                      "Details: the Google client id is a placeholder, not a real client id.");
}

TEST_F(GoogleSignIn, StoresTheAccountUnderItsFirstAddress) {
  server_.on("GET", "/v1/people/me",
             Reply{200, R"({"emailAddresses":[{"value":"Ann@example.com"},{"value":"other@example.com"}]})"});
  auto first = store();
  ASSERT_TRUE(first.ok()) << first.error().text;
  // at() throws when no request was recorded, so a lookup that never happened fails the test here.
  const auto request = server_.requests_to("/v1/people/me").at(0);
  EXPECT_EQ(request.target, "/v1/people/me?personFields=emailAddresses");
  EXPECT_EQ(request.header("Authorization"), "Bearer access-1");

  const std::string id = first->find("account_id")->as_string();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(vl::json::write_compact(*first), R"({"account_id":")" + id +
                                                 R"(","email":"Ann@example.com","provider":"google","connected_at":")" +
                                                 first->find("connected_at")->as_string() +
                                                 R"(","scopes":["a","b","c"],"needs_reconnect":false})");
  auto tokens = vl::utils::get_google_tokens(id);
  ASSERT_TRUE(tokens.ok());
  EXPECT_EQ(tokens->access_token, "access-1");
  EXPECT_EQ(tokens->refresh_token, "r");

  // The same address keeps its id; another letter case is another account.
  auto again = store(" r2 ", 0, "");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->find("account_id")->as_string(), id);
  // An empty scope text gives an empty list, not a list with one blank entry. The lifetime of 0
  // passed with it is accepted too.
  EXPECT_EQ(vl::json::write_compact(*again->find("scopes")), "[]");
  // The refresh token is stored with its surrounding spaces. Trimming serves only to detect a
  // blank one, as the failure test shows.
  EXPECT_EQ(vl::utils::get_google_tokens(id)->refresh_token, " r2 ");
  server_.on("GET", "/v1/people/me", Reply{200, R"({"emailAddresses":[{"value":"ann@example.com"}]})"});
  auto other = store();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->find("account_id")->as_string(), id);
  // Three sign-ins leave two rows, because the first two share an address and therefore an id.
  EXPECT_EQ(vl::utils::list_google_accounts()->size(), 2u);
}

TEST_F(GoogleSignIn, FailuresStoreNothing) {
  testing::internal::CaptureStderr();
  // A blank refresh token is refused before the address lookup, which is why the request count
  // stays at zero.
  auto blank = store(" ");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] [oauth] store_google_oauth_tokens: empty refresh_token\n");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().text, "No refresh token received");
  EXPECT_EQ(server_.request_count(), 0u);

  struct Case {
    Reply reply;
    std::string error;
  };
  // The cases cover a reply without addresses, a refusal whose body becomes part of the error, and
  // a success reply that lacks the expected field.
  const Case cases[] = {
      {{200, R"({"emailAddresses":[]})"}, "No email address found"},
      {{403, "denied"}, "Failed to get user info: denied"},
      {{200, "{}"}, "Failed to parse user info: missing field `emailAddresses`"},
  };
  for (const Case& c : cases) {
    server_.on("GET", "/v1/people/me", c.reply);
    testing::internal::CaptureStderr();
    auto r = store();
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok());
    // Only the start is compared, so the parse error may carry further detail after the field
    // name.
    EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
  }
  // Checked once after the loop, so it covers the blank token and the three lookup failures
  // together.
  EXPECT_TRUE(vl::utils::list_google_accounts()->empty());
}

TEST_F(GoogleSignIn, OpenUrlTakesOnlyWebAddresses) {
  // The list also holds an address with a web scheme but nothing after it, a text that begins like
  // a command-line option, and an empty string. They get the same error as a foreign scheme.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "-n", "mailto:a@b.example", "http://", ""}) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = open_url(ctx_, bad);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text, "Failed to open URL: unsupported scheme");
    // The closing line is printed for a refused address as well, so stdout does not tell whether a
    // browser was opened; the error on stderr does.
    EXPECT_EQ(out, "[varnelith][oauth] Attempting to open browser...\n[varnelith][oauth] Browser open call returned\n");
    EXPECT_EQ(err, "[varnelith][oauth] ERROR: unsupported scheme\n");
  }
}

}  // namespace
