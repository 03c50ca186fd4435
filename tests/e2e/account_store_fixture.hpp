// A private application-data folder holding the account tables, shared by this process (which
// writes the accounts) and the varnelith-invoke children it starts.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_files.hpp"
#include "utils/secure_storage.hpp"

namespace vl::test {

class InvokeAccountStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    app_data_ = root_.path() / "appdata";
    std::filesystem::create_directories(app_data_);
    env_.set("APPDATA", app_data_.string());
    ASSERT_TRUE(utils::init_account_tables().ok());
  }

  TempDir root_;
  ScopedEnv env_;
  std::filesystem::path app_data_;
};

}  // namespace vl::test
