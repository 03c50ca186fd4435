// A private application-data folder holding the account tables, shared by this process (which
// writes the accounts) and the varnelith-invoke children it starts.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_files.hpp"
#include "utils/secure_storage.hpp"
#include "utils/time.hpp"

namespace vl::test {

class InvokeAccountStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    app_data_ = root_.path() / "appdata";
    std::filesystem::create_directories(app_data_);
    env_.set("APPDATA", app_data_.string());
    std::filesystem::create_directories(home());
    ASSERT_TRUE(utils::init_account_tables().ok());
  }

  // The private home folder the children are given.
  std::filesystem::path home() const { return root_.path() / "home"; }

  // A Google and a Microsoft account whose tokens hold for another hour, the Microsoft one granted
  // `microsoft_scope`.
  void sign_in_both(const std::string& microsoft_scope) {
    const auto expiry = utils::rfc3339_utc(std::chrono::system_clock::now() + std::chrono::hours(1));
    ASSERT_TRUE(utils::store_google_tokens("g1", "ada@gmail.example", "ga", "gr", expiry, {"openid"}).ok());
    ASSERT_TRUE(
        utils::store_microsoft_tokens("m1", "ada@outlook.example", "ma", "mr", expiry, {microsoft_scope}).ok());
  }

  TempDir root_;
  ScopedEnv env_;
  std::filesystem::path app_data_;
};

}  // namespace vl::test
