// The converter chosen for a local file or a Microsoft drive item, by its name and MIME type.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vl::model {

enum class DocumentConverterKind : std::uint8_t { local_text, html, xml, pdf, docx, spreadsheet, epub, unsupported };

// The text after the last "." of a name; none when there is no "." or the only one leads the name.
std::optional<std::string_view> name_extension(std::string_view name);

// The converter for a local file, by the extension of its final name (ASCII case ignored). Both "/"
// and "\" end a folder name, so Windows paths are judged the same way on every platform.
DocumentConverterKind document_converter_for(std::string_view path);

enum class DriveItemConversionKind : std::uint8_t {
  word_document,
  spreadsheet,
  presentation,
  onenote_package,
  by_extension,
  unknown_type,
};

// The route of a Microsoft drive item; `is_onenote` is the caller's own test (package type "onenote"
// or a name ending in ".one").
DriveItemConversionKind document_kind_for_mime(std::string_view name, std::string_view mime_type, bool is_onenote);

// The extension under which a drive item of that kind is stored, or none.
std::optional<std::string_view> extension_for_cloud_mime(DriveItemConversionKind kind, std::string_view mime_type);

}  // namespace vl::model
