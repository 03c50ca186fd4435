// A temporary home for tests: APPDATA, HOME and USERPROFILE point into a fresh folder for the
// lifetime of the object and are restored afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_files.hpp"

namespace vl::test {

// APPDATA = <tmp>/appdata, HOME = <tmp>/home, USERPROFILE unset.
class AppDataTest : public testing::Test {
 protected:
  void SetUp() override {
    app_data_ = root_.path() / "appdata";
    home_ = root_.path() / "home";
    std::filesystem::create_directories(app_data_);
    std::filesystem::create_directories(home_);
    env_.set("APPDATA", app_data_.string());
    env_.set("HOME", home_.string());
    env_.unset("USERPROFILE");
  }
  std::filesystem::path app_dir() const { return app_data_ / "Varnelith"; }
  std::filesystem::path project_dir(const std::string& id) const { return app_dir() / "projects" / id; }

  TempDir root_;
  ScopedEnv env_;
  std::filesystem::path app_data_;
  std::filesystem::path home_;
};

}  // namespace vl::test
