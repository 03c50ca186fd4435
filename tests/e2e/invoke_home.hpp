// A temporary APPDATA and HOME for the runs of varnelith-invoke of one test, the library in the
// HOME's Documents, as the window's process would find them.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_files.hpp"

namespace vl::test {

class InvokeHomeTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(appdata());
    std::filesystem::create_directories(home());
  }
  std::filesystem::path appdata() const { return root_.path() / "appdata"; }
  std::filesystem::path home() const { return root_.path() / "home"; }
  std::filesystem::path library() const { return home() / "Documents" / "Varnelith Library"; }
  // The environment of a run: these two and nothing inherited.
  std::map<std::string, std::string> invoke_env() const {
    return {{"APPDATA", appdata().string()}, {"HOME", home().string()}};
  }

  TempDir root_;
};

}  // namespace vl::test
