// The production addresses and the address check.
#include "utils/endpoints.hpp"

#include "utils/url.hpp"

#ifndef VARNELITH_HOSTED_BACKEND_URL
// Used only when the build has not defined the macro; its value initialises a std::string.
#define VARNELITH_HOSTED_BACKEND_URL ""
#endif
#ifndef VARNELITH_HOSTED_BACKEND_KEY
#define VARNELITH_HOSTED_BACKEND_KEY ""
#endif

namespace vl::utils {

const RemoteEndpoints& production_endpoints() {
  // Built once, on the first call, and shared by every caller. The token cache and host health
  // pointers are not named here, so they stay null.
  static const RemoteEndpoints endpoints{
      .hosted_backend = VARNELITH_HOSTED_BACKEND_URL,
      .google_token = "https://oauth2.googleapis.com",
      .google_accounts = "https://accounts.google.com",
      .google_people = "https://people.googleapis.com",
      .gmail = "https://gmail.googleapis.com",
      .drive = "https://www.googleapis.com",
      .microsoft_login = "https://login.microsoftonline.com",
      .graph = "https://graph.microsoft.com",
      .oauth_callback = "http://127.0.0.1:1420",
  };
  return endpoints;
}

std::string_view built_in_publishable_key() { return VARNELITH_HOSTED_BACKEND_KEY; }

Result<void> check_remote_address(std::string_view url) {
  auto parsed = parse_url(url);
  // Text that does not parse, or has no host, falls through to the refusal.
  if (parsed.ok() && parsed->host) {
    if (parsed->scheme == "https") return {};
    // The whole host must match, so a longer name that starts with "localhost" is refused; the
    // port is not looked at.
    if (parsed->scheme == "http" && (*parsed->host == "127.0.0.1" || *parsed->host == "localhost")) return {};
  }
  return fail("Refusing the address {}: only https, or http to 127.0.0.1 or localhost", url);
}

}  // namespace vl::utils
