// The two PDF libraries behind the converter's interfaces, inside the PDF module (the only code
// that calls poppler and qpdf).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "varnelith_core/pdf/libraries.hpp"

namespace vl::core::pdf {

// A file's bytes in memory, which the libraries only read.
class PdfBytes {
 public:
  explicit PdfBytes(std::size_t size);  // room for `size` bytes, not yet read
  ~PdfBytes();
  PdfBytes(const PdfBytes&) = delete;
  PdfBytes& operator=(const PdfBytes&) = delete;
  char* room() { return data_; }
  explicit operator bool() const { return data_ != nullptr; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;  // a mapping of its own rather than the heap's
};

// The file's bytes, for a library to read from memory; none when it cannot be read, is empty or
// is too large to hold (the library then reads the file itself). Read once while they are held:
// a second call for the same unchanged file on this thread, while the first bytes live, gets them.
std::shared_ptr<const PdfBytes> read_pdf_bytes(const std::filesystem::path& path);

PdfTextLibrary& poppler_text_library();
PdfObjectLibrary& qpdf_object_library();

}  // namespace vl::core::pdf
