// Small PDF files written in code for the PDF converter's tests: the builder, and what only these
// tests need besides it (encryption).
#pragma once

#include <string>

#include "support/pdf_builder.hpp"
#include "support/temp_files.hpp"

namespace vl::test {

// The same PDF written by qpdf with AES-256 encryption under these passwords.
std::string encrypt_pdf(const std::string& pdf, const char* user_password, const char* owner_password);

}  // namespace vl::test
