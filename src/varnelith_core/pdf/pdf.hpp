// PDF files as converted documents. The PDF libraries can crash or hang on a hostile file, so the
// build runs this converter in a conversion worker (worker/conversion_pool.hpp).
#pragma once

#include <filesystem>
#include <vector>

#include "model/conversion_issue.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::core {

// The conversion, in the calling process. Faults that the libraries throw are caught; a crash
// inside them ends the process, which is why only a conversion worker calls this.
ConvertedDocument convert_pdf_in_process(const std::filesystem::path& path, const ConversionOptions& options);

// The page entries of a page report, for `model::conversion_issue_code` with `page_count`: the
// rule by which the converter itself labels a PDF whose pages lack text.
std::vector<model::PageTextEntry> page_text_entries(const PdfPageReport& report);

}  // namespace vl::core
