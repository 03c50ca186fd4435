// Real temporary folders for the pack build's tests, outside /tmp and the build tree so that no
// test depends on where ignored folder names are tested.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_files.hpp"

namespace vl::test {

inline std::filesystem::path scratch_base() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
  if (const char* home = std::getenv("HOME")) return home;
  return std::filesystem::current_path();
}

class Scratch {
 public:
  Scratch() {
    std::random_device rd;
    path_ = scratch_base() / ("vl-pack-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

  // Writes a file (creating its folders) and returns its path.
  std::filesystem::path file(const std::string& rel, const std::string& content = "x") const {
    const std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p;
  }
  std::filesystem::path dir(const std::string& rel) const {
    const std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vl::test
