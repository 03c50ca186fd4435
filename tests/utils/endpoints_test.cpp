// The remote addresses: what a request may go to, and the test override.
#include "utils/endpoints.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::utils;

TEST(Endpoints, ProductionAddressesAreHttps) {
  const RemoteEndpoints& p = production_endpoints();
  // Pointers keep the list from copying the strings, and the failure message prints the address
  // itself.
  for (const std::string* url : {&p.google_token, &p.google_people, &p.gmail, &p.drive, &p.microsoft_login, &p.graph}) {
    EXPECT_TRUE(url->starts_with("https://")) << *url;
    // The built-in addresses have to pass the same check as any other address.
    EXPECT_TRUE(check_remote_address(*url).ok()) << *url;
  }
}

TEST(Endpoints, OnlyHttpsOrHttpOnThisMachine) {
  for (const char* good : {"https://example.com", "https://example.com:8443/x", "http://127.0.0.1:9", "http://localhost"}) {
    EXPECT_TRUE(check_remote_address(good).ok()) << good;
  }
  for (const char* bad : {"http://example.com", "http://127.0.0.2", "ftp://127.0.0.1", "file:///etc/passwd", "", "nothing"}) {
    auto checked = check_remote_address(bad);
    ASSERT_FALSE(checked.ok()) << bad;
    // The refused address is quoted as given, so an empty one leaves nothing between "address "
    // and the colon.
    EXPECT_EQ(checked.error().text,
              std::string("Refusing the address ") + bad + ": only https, or http to 127.0.0.1 or localhost");
  }
}

// The override is narrower than check_remote_address: an https address, which passes there, is
// refused here. Members that are not named keep their production value.
TEST(Endpoints, TestOverrideTakesLoopbackHttpOnly) {
  auto parsed = parse_test_endpoints(R"({"graph":"http://127.0.0.1:4001/","hosted_backend":"http://127.0.0.1:4002"})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  // The slash at the end of the given address is dropped.
  EXPECT_EQ(parsed->graph, "http://127.0.0.1:4001");
  EXPECT_EQ(parsed->hosted_backend, "http://127.0.0.1:4002");
  EXPECT_EQ(parsed->gmail, production_endpoints().gmail);

  // Each row breaks a different rule, and the message names the member at fault where there is
  // one. An unknown member is an error, so a misspelled name cannot leave the production address
  // in use unnoticed.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"({"graph":"https://graph.example"})", "Invalid VARNELITH_TEST_ENDPOINTS: graph must be an http address on 127.0.0.1"},
      {R"({"gmail":"http://10.0.0.1"})", "Invalid VARNELITH_TEST_ENDPOINTS: gmail must be an http address on 127.0.0.1"},
      {R"({"gmail":1})", "Invalid VARNELITH_TEST_ENDPOINTS: gmail is not a string"},
      {R"({"mail":"http://127.0.0.1"})", "Invalid VARNELITH_TEST_ENDPOINTS: unknown member mail"},
      {R"([])", "Invalid VARNELITH_TEST_ENDPOINTS: not a JSON object"},
  };
  for (const auto& [json, error] : bad) {
    auto r = parse_test_endpoints(json);
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_EQ(r.error().text, error);
  }
}

}  // namespace
