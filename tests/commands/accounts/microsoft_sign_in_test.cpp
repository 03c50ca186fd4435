// The Microsoft sign-in: the authorisation address, the code exchange against fake identity and
// Graph servers, and one sign-in end to end through the process's loopback listener with a client
// that follows the redirects as a browser does.
#include "commands/accounts/google_auth.hpp"
#include "commands/accounts/microsoft_auth.hpp"
#include "commands/accounts/oauth_callback_listener.hpp"
#include "commands/accounts/oauth_flow.hpp"

#include <thread>

#include "commands/account_fixture.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/free_port.hpp"
#include "commands/accounts/account_refresh.hpp"
#include "utils/http.hpp"
#include "utils/url.hpp"

namespace {

using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using namespace vl::commands;
using namespace std::chrono_literals;

// The process's listener outlives every test of this process, and so must the sink it sends to
// and its port.
vl::test::RecordingSink& process_sink() {
  static vl::test::RecordingSink sink;
  return sink;
}
// The port is chosen once, on the first call, so every test of the process names the same redirect
// address and the listener, once bound, stays reachable under it.
const std::string& callback_base() {
  static const std::string base = "http://127.0.0.1:" + std::to_string(vl::test::free_loopback_port());
  return base;
}

class MicrosoftSignIn : public vl::test::AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    // The base set-up has to run first, since the copy is taken from its endpoints_. Only the
    // callback address is then changed: identity and Graph calls go to server_, while the browser
    // is sent back to the process's own port.
    ctx_.endpoints = endpoints_;
    ctx_.endpoints.oauth_callback = callback_base();
    process_sink().clear();
    server_.on("GET", "/v1.0/me", Reply{200, R"({"id":"ms-1","mail":"ann@outlook.example","userPrincipalName":"u"})"});
    token_reply(R"({"access_token":"at","refresh_token":"rt","expires_in":3600})");
  }
  // Registering the same method and path again replaces the earlier reply. The loop in
  // FailuresOfTheExchange depends on this to override the successful answer that SetUp put in
  // place.
  void token_reply(std::string body, int status = 200) {
    server_.on("POST", "/common/oauth2/v2.0/token", Reply{status, std::move(body)});
  }
  // Starts a sign-in and returns its address, or an empty string after a recorded failure.
  // GoogleTest allows one capture per stream at a time, so a caller must not be capturing stdout
  // here; capturing stderr around it is fine.
  std::string initiate(std::optional<bool> consent = std::nullopt) {
    testing::internal::CaptureStdout();
    auto reply = initiate_microsoft_oauth(ctx_, consent);
    out_ = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reply.ok()) << reply.error().text;
    return reply.ok() ? reply->as_string() : std::string();
  }
  // Values come back percent-decoded. The parsed map is a temporary, so operator[] can insert an
  // empty string for an absent name, and the value is copied out before the map is destroyed.
  static std::string param(const std::string& url, const std::string& name) {
    return vl::commands::parse_query_params(url.substr(url.find('?') + 1))[name];
  }
  vl::Result<vl::json::Value> complete(const std::string& code, const std::string& state) {
    testing::internal::CaptureStderr();
    auto r = handle_microsoft_oauth_callback(ctx_, code, state);
    err_ = testing::internal::GetCapturedStderr();
    return r;
  }
  // Work handed to the context runs inline on the calling thread, so it has finished by the time
  // the hand-over returns and no test has to wait for it.
  Context ctx_{process_sink(), [](std::function<void()> work) { work(); }};
  std::string out_;
  std::string err_;
};

TEST_F(MicrosoftSignIn, AuthorizationAddressIsExact) {
  // The outer spaces are trimmed and the inner one is kept, so the id appears below as client%201.
  env_.set("MICROSOFT_APPLICATION_CLIENT_ID", "  client 1 ");
  const std::string url = initiate();
  const std::string state = param(url, "state");
  const std::string challenge = param(url, "code_challenge");
  // The expected address is built from the state read out of the address itself. Without this size
  // check an empty state would compare equal.
  ASSERT_EQ(state.size(), 36u);
  const std::string redirect = vl::utils::percent_encode(callback_base() + "/callback");
  EXPECT_EQ(url, server_.base_url() +
                     "/common/oauth2/v2.0/authorize?client_id=client%201&response_type=code&redirect_uri=" + redirect +
                     "&response_mode=query&scope=openid%20offline_access%20User.Read%20Mail.Read%20Files.Read%20"
                     "Notes.Read%20email&state=" +
                     state + "&code_challenge=" + challenge + "&code_challenge_method=S256");
  // The logged address never holds the state.
  EXPECT_EQ(out_.find(state), std::string::npos);
  EXPECT_NE(out_.find("[Microsoft OAuth] redirect_uri: " + callback_base() + "/callback\n"), std::string::npos);
  // Consent true appends the prompt as the last parameter; false gives the same ending as leaving
  // it unset.
  EXPECT_TRUE(initiate(true).ends_with("&code_challenge_method=S256&prompt=consent"));
  EXPECT_TRUE(initiate(false).ends_with("&code_challenge_method=S256"));
}

TEST_F(MicrosoftSignIn, ClientIdIsRequired) {
  env_.unset("MICROSOFT_APPLICATION_CLIENT_ID");
  auto missing = initiate_microsoft_oauth(ctx_, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "Missing MICROSOFT_APPLICATION_CLIENT_ID environment variable");
  EXPECT_EQ(microsoft_refresh_client_id_from_env().error().text, "Missing MICROSOFT_APPLICATION_CLIENT_ID");
  // A blank value is trimmed to nothing and has its own message, apart from the unset case. For
  // the unset variable the two functions word their errors differently; for the blank one they
  // agree.
  env_.set("MICROSOFT_APPLICATION_CLIENT_ID", "   ");
  EXPECT_EQ(initiate_microsoft_oauth(ctx_, std::nullopt).error().text, "MICROSOFT_APPLICATION_CLIENT_ID is empty");
  EXPECT_EQ(microsoft_refresh_client_id_from_env().error().text, "MICROSOFT_APPLICATION_CLIENT_ID is empty");
}

TEST_F(MicrosoftSignIn, TokenRequestBodyIsExactAndTheAccountIsStoredUnderTheGraphId) {
  const std::string url = initiate();
  const std::string state = param(url, "state");
  // The code contains a plus and a slash because both must be escaped in a form body: a bare plus
  // would be read there as a space. It arrives as a%2Bb%2Fc.
  auto account = complete("a+b/c", state);
  ASSERT_TRUE(account.ok()) << account.error().text;

  const auto token_requests = server_.requests_to("/common/oauth2/v2.0/token");
  ASSERT_EQ(token_requests.size(), 1u);
  const std::string body = token_requests[0].body;
  // The marker "&code_verifier=" is 15 characters long, and the verifier is the last field, so the
  // rest of the body is its value.
  const std::string verifier = body.substr(body.find("&code_verifier=") + 15);
  // This ties the two requests together: the verifier sent with the code must hash to the
  // challenge already given in the authorisation address.
  EXPECT_EQ(pkce_challenge_for(verifier), param(url, "code_challenge"));
  EXPECT_EQ(body, "client_id=client-1&grant_type=authorization_code&code=a%2Bb%2Fc&redirect_uri=" +
                      vl::utils::percent_encode(callback_base() + "/callback") + "&code_verifier=" + verifier);
  EXPECT_EQ(token_requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(server_.requests_to("/v1.0/me").at(0).header("Authorization"), "Bearer at");

  // The time of connection varies, so it is read back from the account. The token reply names no
  // scope, so the requested ones are stored; Notes.Read is among them, which makes the OneNote
  // flag true.
  EXPECT_EQ(vl::json::write_compact(*account),
            R"({"account_id":"ms-1","email":"ann@outlook.example","provider":"microsoft","connected_at":")" +
                account->find("connected_at")->as_string() +
                R"(","scopes":["openid","offline_access","User.Read","Mail.Read","Files.Read","Notes.Read","email"],)"
                R"("microsoft_onenote_ready":true})");
  auto tokens = vl::utils::get_microsoft_tokens("ms-1");
  ASSERT_TRUE(tokens.ok());
  EXPECT_EQ(tokens->refresh_token, "rt");
  // The flow is used up.
  auto again = complete("c", state);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, "Invalid or expired OAuth state");
}

TEST_F(MicrosoftSignIn, FailuresOfTheExchange) {
  // `error` is compared as a prefix, because the parse failures continue with the parser's own
  // detail.
  struct Case {
    std::string token_body;
    int token_status;
    std::string me_body;
    std::string error;
  };
  const std::string good = R"({"access_token":"at","refresh_token":"rt","expires_in":60,"scope":"Mail.Read"})";
  // The first three cases fail on the token reply, so their /me body is left empty. An empty mail
  // is an error even with a userPrincipalName present; only the null mail further down falls back
  // to it.
  const Case cases[] = {
      {R"({"error":"invalid_grant"})", 400, "", R"(Microsoft token exchange failed: {"error":"invalid_grant"})"},
      {R"({"access_token":"at","expires_in":1})", 200, "",
       "Microsoft did not return refresh_token (ensure offline_access scope and consent)"},
      {R"({"access_token":"at","expires_in":1.5,"refresh_token":"r"})", 200, "", "Failed to parse Microsoft token JSON: "},
      {good, 200, R"({"id":"x","mail":"","userPrincipalName":"u@x"})",
       "Microsoft account has no mail or userPrincipalName"},
      {good, 200, R"({"id":"x"})", "Microsoft account has no mail or userPrincipalName"},
      {good, 200, R"({"mail":"a@x"})", "Failed to parse Graph /me: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    token_reply(c.token_body, c.token_status);
    server_.on("GET", "/v1.0/me", Reply{200, c.me_body});
    // A state works for one completion, so each case starts a sign-in of its own.
    auto r = complete("code", param(initiate(), "state"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
  }
  EXPECT_TRUE(vl::utils::list_microsoft_accounts()->empty());

  token_reply(good);
  server_.on("GET", "/v1.0/me", Reply{200, R"({"id":"m2","mail":null,"userPrincipalName":"u@x"})"});
  auto upn = complete("code", param(initiate(), "state"));
  ASSERT_TRUE(upn.ok()) << upn.error().text;
  EXPECT_EQ(vl::json::write_compact(*upn->find("email")), R"("u@x")");
  // The token reply granted only Mail.Read. The granted scopes decide the flag, not the requested
  // ones.
  EXPECT_EQ(vl::json::write_compact(*upn->find("microsoft_onenote_ready")), "false");

  // Only the newest sign-in completes.
  const std::string first = param(initiate(), "state");
  // The second sign-in starts while the first is pending and takes its place. Its stderr is
  // captured only to keep the test output quiet.
  testing::internal::CaptureStderr();
  const std::string second = param(initiate(), "state");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(complete("code", first).error().text, "Invalid or expired OAuth state");
  EXPECT_TRUE(complete("code", second).ok());
}

TEST_F(MicrosoftSignIn, EndToEndThroughTheListener) {
  // The fake identity platform sends the browser back to the redirect address with a code.
  server_.on("GET", "/common/oauth2/v2.0/authorize", [](const FakeHttpServer::Recorded& request) {
    const auto query = request.target.substr(request.target.find('?') + 1);
    std::string redirect;
    std::string state;
    for (const auto& [name, value] : parse_query_params(query)) {
      if (name == "redirect_uri") redirect = value;
      if (name == "state") state = value;
    }
    // The redirect was decoded by parse_query_params, so it can serve as the Location as it
    // stands. Returning the same state lets the callback be matched to the pending sign-in.
    return Reply{302, "", "text/plain", {{"Location", redirect + "?code=the-code&state=" + state}}};
  });
  std::mutex mutex;
  std::optional<vl::json::Value> received;
  // The handler runs on the listener's thread while the test polls `received`, hence the mutex.
  process_sink().on_event = [&](std::string_view name, const vl::json::Value& payload) {
    std::lock_guard lock(mutex);
    if (name == "oauth_callback_received") received = payload;
  };

  // The front end makes sure the listener runs (twice, as at start and before a sign-in).
  ASSERT_TRUE(ensure_supabase_oauth_listener(ctx_).ok());
  // The port is already bound by the first call, so the second succeeds only by accepting the
  // running listener.
  ASSERT_TRUE(ensure_supabase_oauth_listener(ctx_).ok());
  const std::string url = initiate();

  vl::utils::http::Limits browser;
  browser.max_redirects = 3;
  browser.address_table = {};  // a browser goes wherever it is sent: every address is public to it
  testing::internal::CaptureStdout();
  const auto page = vl::utils::http::perform({vl::utils::http::Method::get, url, {}, {}}, browser);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(std::holds_alternative<vl::utils::http::Response>(page));
  EXPECT_EQ(std::get<vl::utils::http::Response>(page).status, 200);

  std::optional<vl::json::Value> event;
  // The event may arrive after the page. This waits up to 200 times 5 ms, about a second, and
  // sleeps without the lock so that the handler can get in.
  for (int i = 0; i < 200 && !event; ++i) {
    std::this_thread::sleep_for(5ms);
    std::lock_guard lock(mutex);
    event = received;
  }
  // The handler refers to locals of this test, while the sink lives on after it.
  process_sink().on_event = nullptr;
  ASSERT_TRUE(event);
  EXPECT_EQ(event->find("code")->as_string(), "the-code");
  auto account = complete(event->find("code")->as_string(), event->find("state")->as_string());
  ASSERT_TRUE(account.ok()) << account.error().text;

  testing::internal::CaptureStderr();
  auto listed = get_connected_accounts(ctx_, std::nullopt);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed.ok());
  const std::string json = vl::json::write_compact(*listed);
  EXPECT_NE(json.find(R"("account_id":"ms-1","email":"ann@outlook.example","provider":"microsoft")"),
            std::string::npos)
      << json;
}

}  // namespace
