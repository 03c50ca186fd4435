// Routing of local files and drive items to their converters.
#include "model/converter_routing.hpp"

#include <string>

#include "json/unicode.hpp"

namespace vl::model {
namespace {

// Chooses a conversion route from names and MIME types alone, without opening any content. A local
// path is cut to its final name and extension, which is looked up in a table. A drive item instead
// runs through an ordered chain of name and MIME tests, and extension_for_cloud_mime accepts the
// resulting kind to give the extension for storage. Comparisons use ASCII lower case, and nothing
// is kept between calls.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Without this cut, a dot in a folder name would count: "v1.2/readme" would have the extension
// "2/readme". A path ending in a separator gives an empty name.
std::string_view final_name(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

}  // namespace

std::optional<std::string_view> name_extension(std::string_view name) {
  // "a.tar.gz" gives "gz" and ".profile" gives none, but "notes." gives an empty extension that is
  // present. The result points into name, which must outlive it.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

DocumentConverterKind document_converter_for(std::string_view path) {
  const auto extension = name_extension(final_name(path));
  if (!extension || !unicode::is_valid_utf8(*extension)) return DocumentConverterKind::unsupported;
  const std::string ext = unicode::ascii_lower(*extension);
  struct Row {
    std::string_view extension;
    DocumentConverterKind kind;
  };
  // Rows must be lower case and without the dot, since they are compared with the lowered
  // extension. An empty extension matches no row and ends as unsupported.
  static constexpr Row table[] = {
      {"md", DocumentConverterKind::local_text},    {"txt", DocumentConverterKind::local_text},
      {"csv", DocumentConverterKind::local_text},   {"tsv", DocumentConverterKind::local_text},
      {"liquid", DocumentConverterKind::local_text}, {"htm", DocumentConverterKind::html},
      {"html", DocumentConverterKind::html},        {"xml", DocumentConverterKind::xml},
      {"rss", DocumentConverterKind::xml},          {"atom", DocumentConverterKind::xml},
      {"pdf", DocumentConverterKind::pdf},          {"docx", DocumentConverterKind::docx},
      {"xlsx", DocumentConverterKind::spreadsheet}, {"xls", DocumentConverterKind::spreadsheet},
      {"epub", DocumentConverterKind::epub},
      // Source files and logs: the selection counts them as convertible, and they are text.
      {"js", DocumentConverterKind::local_text},    {"ts", DocumentConverterKind::local_text},
      {"jsx", DocumentConverterKind::local_text},   {"tsx", DocumentConverterKind::local_text},
      {"json", DocumentConverterKind::local_text},  {"css", DocumentConverterKind::local_text},
      {"vbs", DocumentConverterKind::local_text},   {"log", DocumentConverterKind::local_text},
      {"applescript", DocumentConverterKind::local_text},
  };
  for (const auto& row : table) {
    if (row.extension == ext) return row.kind;
  }
  return DocumentConverterKind::unsupported;
}

// The first matching rule decides. An extension wins over the MIME type, except for the Office MIME
// types of cases 4, 6 and 8; the looser MIME tests of cases 11-13 only reach items without one.
DriveItemConversionKind document_kind_for_mime(std::string_view name, std::string_view mime_type, bool is_onenote) {
  const std::string lower_name = unicode::ascii_lower(name);
  const auto raw_extension = name_extension(name);
  // A missing, empty or invalid UTF-8 extension becomes an empty string here, which lets the item
  // pass rule 9 and be judged by its MIME type.
  const std::string ext =
      raw_extension && unicode::is_valid_utf8(*raw_extension) ? unicode::ascii_lower(*raw_extension) : std::string();
  const std::string mime = unicode::ascii_lower(mime_type);
  using K = DriveItemConversionKind;

  if (is_onenote) return K::onenote_package;                                          // 1
  // Tests the name itself, so the item is caught even when the caller passes is_onenote as false.
  if (lower_name.ends_with(".one")) return K::onenote_package;                         // 2
  if (ext == "ppt" || ext == "pptx") return K::presentation;                           // 3
  // Stands before the Word and Excel extensions, so "plan.docx" with a presentationml type is
  // routed as a presentation.
  if (contains(mime, "presentationml") || contains(mime, "powerpoint")) return K::presentation;  // 4
  if (ext == "doc" || ext == "docx") return K::word_document;                          // 5
  // The msword test is exact here because items with another extension still get this far: "a.txt"
  // sent as "application/msword; x=1" goes on to rule 9. Without an extension, the same type
  // reaches rule 11 and becomes a Word document.
  if (contains(mime, "wordprocessingml") || mime == "application/msword") return K::word_document;  // 6
  if (ext == "xls" || ext == "xlsx") return K::spreadsheet;                            // 7
  if (contains(mime, "spreadsheetml") || mime == "application/vnd.ms-excel") return K::spreadsheet;  // 8
  // Takes any extension left over, known or not; "data.xyz" is routed by extension whatever its
  // MIME type, unless an Office rule above matched.
  if (!ext.empty()) return K::by_extension;                                            // 9
  if (mime == "application/pdf") return K::by_extension;                               // 10
  if (contains(mime, "wordprocessingml") || contains(mime, "msword")) return K::word_document;  // 11
  if (contains(mime, "spreadsheetml") || contains(mime, "ms-excel")) return K::spreadsheet;     // 12
  if (contains(mime, "presentationml") || contains(mime, "powerpoint")) return K::presentation;  // 13
  return K::unknown_type;                                                              // 14
}

std::optional<std::string_view> extension_for_cloud_mime(DriveItemConversionKind kind, std::string_view mime_type) {
  const std::string mime = unicode::ascii_lower(mime_type);
  switch (kind) {
    // The item's name is not available here, so only the MIME type picks between the old and new
    // formats. One that names neither, such as "application/octet-stream", gives "docx".
    case DriveItemConversionKind::word_document:
      if (contains(mime, "wordprocessingml")) return "docx";
      return contains(mime, "msword") ? "doc" : "docx";
    case DriveItemConversionKind::spreadsheet:
      if (contains(mime, "spreadsheetml")) return "xlsx";
      return contains(mime, "ms-excel") ? "xls" : "xlsx";
    case DriveItemConversionKind::presentation:
      // Presentations are stored as PDF whatever their MIME type.
      return "pdf";
    case DriveItemConversionKind::by_extension:
      if (mime == "application/pdf") return "pdf";
      return std::nullopt;
    case DriveItemConversionKind::onenote_package:
    case DriveItemConversionKind::unknown_type:
      return std::nullopt;
  }
  // Reached only by a value outside the enumerators, as every one of them returns above.
  return std::nullopt;
}

}  // namespace vl::model
