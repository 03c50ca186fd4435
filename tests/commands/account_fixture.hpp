// A private application-data folder, a fake peer standing in for every remote service, and
// helpers to put accounts into the store and look at them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/context.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/event_sinks.hpp"
#include "utils/secure_storage.hpp"
#include "utils/test_env.hpp"
#include "utils/time.hpp"

namespace vl::test {

// Gives account tests a prepared token store and service addresses that lead to one local fake
// server. Set-up runs the base fixture first, then creates the account tables, then redirects the
// addresses and fixes the environment variables. The helpers write and read through the storage
// functions, so a test can arrange an account, run a renewal and look at what was stored.
class AccountsTest : public AppDataTest {
 protected:
  void SetUp() override {
    AppDataTest::SetUp();
    ASSERT_TRUE(utils::init_account_tables().ok());
    endpoints_ = utils::production_endpoints();
    for (std::string* url : {&endpoints_.hosted_backend, &endpoints_.microsoft_login, &endpoints_.gmail,
                             &endpoints_.graph, &endpoints_.google_token, &endpoints_.google_people,
                             &endpoints_.drive}) {
      *url = server_.base_url();
    }
    // Must follow the loop, or the context would be given the production addresses.
    ctx_.endpoints = endpoints_;
    // With both unset, the backend address falls back to hosted_backend, which is the fake server;
    // a value from the developer's shell would win over it.
    env_.unset("SUPABASE_URL");
    env_.unset("VITE_SUPABASE_URL");
    env_.set("SUPABASE_PUBLISHABLE_KEY", "sb_publishable_test");
    env_.set("MICROSOFT_APPLICATION_CLIENT_ID", "client-1");
  }

  // A negative count gives a time already past: in_seconds(-10) makes a token that expired ten
  // seconds ago.
  static std::string in_seconds(long long s) {
    return utils::rfc3339_utc(std::chrono::system_clock::now() + std::chrono::seconds{s});
  }
  static void add_google(const std::string& id, const std::string& access, const std::string& refresh,
                         const std::string& expires_at, std::vector<std::string> scopes = {"openid"}) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(utils::store_google_tokens(id, id + "@gmail.example", access, refresh, expires_at, scopes).ok());
  }
  static void add_microsoft(const std::string& id, const std::string& access, const std::string& refresh,
                            const std::string& expires_at, std::vector<std::string> scopes = {"Mail.Read"}) {
    ASSERT_TRUE(utils::store_microsoft_tokens(id, id + "@outlook.example", access, refresh, expires_at, scopes).ok());
  }
  static bool has_google(const std::string& id) { return utils::get_google_tokens(id).ok(); }
  static bool has_microsoft(const std::string& id) { return utils::get_microsoft_tokens(id).ok(); }

  FakeHttpServer server_;
  utils::RemoteEndpoints endpoints_;
  NullSink sink_;
  // Work handed to the context runs at once on the calling thread. The sink is declared above
  // because members are initialized in declaration order.
  commands::Context ctx_{sink_, [](std::function<void()> work) { work(); }};
};

}  // namespace vl::test
