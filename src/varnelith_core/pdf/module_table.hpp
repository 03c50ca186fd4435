// The PDF module's entry point: the one symbol that libvarnelith_pdf.so exports, and the table of
// functions it answers. Module and program come from the same build, so the table hands over the
// converter's own library interfaces; the size and version catch a module of another build.
#pragma once

#include <cstdint>

namespace vl::core::pdf {
class PdfTextLibrary;
class PdfObjectLibrary;
}  // namespace vl::core::pdf

extern "C" {

// Raised whenever the table or the interfaces it hands over change.
inline constexpr std::uint32_t varnelith_pdf_module_version = 1;

struct VarnelithPdfModule {
  std::uint32_t size;     // sizeof(VarnelithPdfModule) in the module's build
  std::uint32_t version;  // varnelith_pdf_module_version in the module's build
  vl::core::pdf::PdfTextLibrary* (*text_library)();
  vl::core::pdf::PdfObjectLibrary* (*object_library)();
};

using VarnelithPdfModuleEntry = const VarnelithPdfModule* (*)();
inline constexpr const char* varnelith_pdf_module_entry = "varnelith_pdf_module";

}  // extern "C"
