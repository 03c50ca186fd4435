// The test override of the remote addresses. Kept apart from endpoints.cpp so that the product,
// which never calls it, does not link it.
#include "utils/endpoints.hpp"

#include <utility>

#include "json/reader.hpp"
#include "utils/url.hpp"

namespace vl::utils {

Result<RemoteEndpoints> parse_test_endpoints(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  if (!parsed.ok()) return fail("Invalid {}: {}", test_endpoints_variable, parsed.error().text);
  if (!parsed->is_object()) return fail("Invalid {}: not a JSON object", test_endpoints_variable);
  // Starting from the production set means a member the JSON leaves out keeps its production
  // address; "{}" returns that set unchanged.
  RemoteEndpoints endpoints = production_endpoints();
  // Ties each JSON name to the field it overrides. An endpoint without a row here can't be
  // overridden, because its name is refused as unknown.
  const std::pair<std::string_view, std::string RemoteEndpoints::*> members[] = {
      {"hosted_backend", &RemoteEndpoints::hosted_backend},   {"google_token", &RemoteEndpoints::google_token},
      {"google_people", &RemoteEndpoints::google_people},     {"gmail", &RemoteEndpoints::gmail},
      {"drive", &RemoteEndpoints::drive},                     {"microsoft_login", &RemoteEndpoints::microsoft_login},
      {"graph", &RemoteEndpoints::graph},                     {"google_accounts", &RemoteEndpoints::google_accounts},
      {"oauth_callback", &RemoteEndpoints::oauth_callback},
  };
  for (const auto& [key, value] : parsed->as_object()) {
    std::string RemoteEndpoints::*member = nullptr;
    for (const auto& [name, m] : members) {
      if (name == key) member = m;
    }
    if (!member) return fail("Invalid {}: unknown member {}", test_endpoints_variable, key);
    if (!value.is_string()) return fail("Invalid {}: {} is not a string", test_endpoints_variable, key);
    std::string url = value.as_string();
    while (!url.empty() && url.back() == '/') url.pop_back();
    auto address = parse_url(url);
    // The parse result is tested first because the later conditions read through it. The host is
    // compared as text, so another spelling such as "localhost" is refused; port and path are not
    // tested here.
    if (!address.ok() || address->scheme != "http" || address->host != "127.0.0.1" || address->query ||
        address->fragment) {
      return fail("Invalid {}: {} must be an http address on 127.0.0.1", test_endpoints_variable, key);
    }
    // Changes only the local copy, so an error at a later member returns no half-overridden set.
    endpoints.*member = std::move(url);
  }
  return endpoints;
}

}  // namespace vl::utils
