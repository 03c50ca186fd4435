// The converter of each file kind, called in this process: the work a conversion worker does.
#include <variant>

#include "model/converter_routing.hpp"
#include "varnelith_core/docx/docx.hpp"
#include "varnelith_core/epub/epub.hpp"
#include "varnelith_core/html/html.hpp"
#include "varnelith_core/local/local.hpp"
#include "varnelith_core/pdf/pdf.hpp"
#include "varnelith_core/spreadsheet/spreadsheet.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"
#include "varnelith_core/xml/xml.hpp"

namespace vl::core {

// Chooses a converter from the path through the same routing call the pool uses to recognise PDFs,
// and hands it the path and options unchanged. The converter's result goes back as it is, except
// for local text, whose separate error type is first turned into the shared failure form.
Result<ConvertedDocument> convert_in_process(const std::filesystem::path& path, const ConversionOptions& options) {
  using model::DocumentConverterKind;
  switch (model::document_converter_for(path.string())) {
    case DocumentConverterKind::local_text: {
      auto result = convert_local_document(path, options);
      // get_if yields null when the variant holds an error, so the get below is reached only
      // without a document; moving through the pointer spares a copy of the converted text.
      if (auto* doc = std::get_if<ConvertedDocument>(&result)) return std::move(*doc);
      return fail_text(std::get<LocalConversionError>(result).display_text());
    }
    case DocumentConverterKind::html:
      return convert_html_file(path, options);
    case DocumentConverterKind::xml:
      return convert_xml_to_markdown(path, options);
    case DocumentConverterKind::spreadsheet:
      return convert_spreadsheet_to_markdown(path, options);
    case DocumentConverterKind::pdf:
      return convert_pdf_in_process(path, options);
    case DocumentConverterKind::docx:
      return convert_docx_to_markdown(path, options);
    case DocumentConverterKind::epub:
      return convert_epub_to_markdown(path, options);
    // Leaves the switch for the failure below, which also catches a value matching no case.
    case DocumentConverterKind::unsupported:
      break;
  }
  return fail("no converter for this file: {}", path.string());
}

}  // namespace vl::core
