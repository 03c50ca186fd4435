// Small PDF files written in code for the PDF converter's tests: the builder, and what only these
// tests need besides it (encryption, temporary folders).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/pdf_builder.hpp"

namespace vl::test {

// The same PDF written by qpdf with AES-256 encryption under these passwords.
std::string encrypt_pdf(const std::string& pdf, const char* user_password, const char* owner_password);

void write_file(const std::filesystem::path& path, std::string_view bytes);

// A fresh, empty folder under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vl::test
