// Every remote base address the program talks to, in one place: scheme, host and optional port,
// no trailing "/". The product uses the production addresses; test builds and varnelith-invoke may
// swap in addresses on this machine (see parse_test_endpoints), which the product never reads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace vl::utils {

class AccountTokenCache;
namespace http {
class HostHealth;
}

struct RemoteEndpoints {
  // The hosted backend's built-in address; SUPABASE_URL and VITE_SUPABASE_URL still come first.
  std::string hosted_backend;
  std::string google_token;     // Google's OAuth token endpoint host
  std::string google_accounts;  // Google's sign-in page ("/o/oauth2/v2/auth")
  std::string google_people;    // People API ("/v1/people/me")
  std::string gmail;            // Gmail API ("/gmail/v1/users/me")
  std::string drive;            // Drive API ("/drive/v3")
  std::string microsoft_login;  // identity platform ("/common/oauth2/v2.0/...")
  std::string graph;            // Microsoft Graph ("/v1.0/...")
  // Where this program's own loopback listener takes the browser's return from a sign-in: the
  // port it binds and the Microsoft redirect address ("/callback") both come from here.
  std::string oauth_callback;
  // The tokens already read by the command these addresses serve (the dispatcher gives every
  // command its own, and a build keeps its command's); none: every call reads the account store.
  std::shared_ptr<AccountTokenCache> tokens;
  // The hosts of the command's requests (see http::HostHealth); none: every request is sent.
  std::shared_ptr<http::HostHealth> hosts;
  friend bool operator==(const RemoteEndpoints&, const RemoteEndpoints&) = default;
};

const RemoteEndpoints& production_endpoints();

// The hosted backend's built-in publishable key (a deployment setting, empty unless the build
// sets one); SUPABASE_PUBLISHABLE_KEY comes first.
std::string_view built_in_publishable_key();

// An address a request may go to: https, or http to 127.0.0.1 or localhost (the fakes of the tests
// and a backend run on this machine). Anything else fails with "Refusing the address {url}: only
// https, or http to 127.0.0.1 or localhost".
Result<void> check_remote_address(std::string_view url);

// The test override, a JSON object of base URLs keyed by the member names above; members left out
// keep their production value. Only http to 127.0.0.1 is accepted, so an override can never send
// a token anywhere but this machine. Lives in its own file, which only test builds and
// varnelith-invoke link.
Result<RemoteEndpoints> parse_test_endpoints(std::string_view json);
// The variable that varnelith-invoke reads the override from.
inline constexpr const char* test_endpoints_variable = "VARNELITH_TEST_ENDPOINTS";

}  // namespace vl::utils
