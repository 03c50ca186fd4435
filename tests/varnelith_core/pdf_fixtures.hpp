// Small PDF files written in code for the PDF converter's tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vl::test {

enum class StreamFilter {
  none,
  flate,
  flate_by_reference,        // "/Filter 9 0 R" pointing at /FlateDecode
  flate_array_by_reference,  // "/Filter 9 0 R" pointing at [/FlateDecode]
  broken_flate,              // says /FlateDecode, holds bytes that do not inflate
  ascii_hex,                 // /ASCIIHexDecode over the content as given
};

struct FixturePage {
  std::string content;  // the content stream's operators
  double width = 612;
  double height = 792;
  StreamFilter filter = StreamFilter::none;
  bool draws_image = false;  // the page's resources carry an image XObject /Im1
  std::string stream_dict_extra;  // more entries for the content stream's dictionary
};

// Fixed objects every fixture has, for references from `stream_dict_extra`.
inline constexpr int empty_dict_object = 7;  // << >>
inline constexpr int missing_object = 99;

// A PDF of these pages, with Helvetica as /F1 on every page.
std::string build_pdf(const std::vector<FixturePage>& pages);

// Content that writes each line at the left margin, top down.
std::string text_lines(const std::vector<std::string>& lines, double x = 72, double top = 720,
                       double size = 11, double leading = 14);
// Content that draws one image and no text.
std::string image_only_content();
// A literal string operand with ( ) \ escaped.
std::string pdf_literal(std::string_view text);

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
