// The two PDF libraries behind the converter's interfaces, inside the PDF module (the only code
// that calls poppler and qpdf).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "varnelith_core/pdf/libraries.hpp"

namespace vl::core::pdf {

// The file's bytes, for a library to read from memory; none when it cannot be read or is too large
// to hold (the library then reads the file itself).
std::unique_ptr<std::string> read_pdf_bytes(const std::filesystem::path& path);

PdfTextLibrary& poppler_text_library();
PdfObjectLibrary& qpdf_object_library();

}  // namespace vl::core::pdf
