// The PDF module's entry point (see module_table.hpp); everything else in the module is hidden.
#include "varnelith_core/pdf/module/adapters.hpp"
#include "varnelith_core/pdf/module_table.hpp"

namespace {

vl::core::pdf::PdfTextLibrary* text_library() { return &vl::core::pdf::poppler_text_library(); }
vl::core::pdf::PdfObjectLibrary* object_library() { return &vl::core::pdf::qpdf_object_library(); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const VarnelithPdfModule* varnelith_pdf_module() {
  static const VarnelithPdfModule table{sizeof(VarnelithPdfModule), varnelith_pdf_module_version, text_library,
                                        object_library};
  return &table;
}
