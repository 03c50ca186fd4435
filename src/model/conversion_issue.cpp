// Classification of conversion outcomes and routing of items to their converters.
#include "model/conversion_issue.hpp"

#include "json/reader.hpp"

#include <algorithm>
#include <cassert>

namespace vl::model {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }


// The text after the last "." of a name; none when there is no "." or the only one leads the name.
std::optional<std::string_view> name_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view final_name(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

}  // namespace

std::string_view conversion_error_name(ConversionErrorKind kind) {
  switch (kind) {
    case ConversionErrorKind::unsupported_file_type: return "UnsupportedFileType";
    case ConversionErrorKind::pdf_extraction_failed: return "PdfExtractionFailed";
    case ConversionErrorKind::empty_text_layer: return "EmptyTextLayer";
    case ConversionErrorKind::corrupt_document: return "CorruptDocument";
    case ConversionErrorKind::dynamic_js_render_required: return "DynamicJsRenderRequired";
    case ConversionErrorKind::network_error: return "NetworkError";
    case ConversionErrorKind::unknown: return "Unknown";
  }
  assert(false && "ConversionErrorKind out of range");
  return "Unknown";
}

std::optional<std::string_view> conversion_issue_code(std::span<const PageTextEntry> entries,
                                                      std::uint64_t total_pages) {
  if (entries.empty()) return std::nullopt;
  const auto with_text = static_cast<std::uint64_t>(std::count_if(
      entries.begin(), entries.end(), [](const PageTextEntry& e) { return e.text_length >= min_page_text_length; }));
  if (total_pages < min_pages_for_issue) return std::nullopt;
  const std::uint64_t missing = with_text > total_pages ? 0 : total_pages - with_text;
  if (missing < min_missing_pages_for_issue || with_text == 0) return std::nullopt;
  if (static_cast<double>(missing) / static_cast<double>(total_pages) <= max_missing_page_share) return std::nullopt;
  const bool decode_trouble = std::any_of(entries.begin(), entries.end(), [](const PageTextEntry& e) {
    return e.filter_by_reference || e.decode_failed;
  });
  return decode_trouble ? issue_content_stream_decode_failure : issue_pages_missing_text;
}

IssueText conversion_issue_text() {
  return {"dynamic_js_render_required",
          "This page appears to rely on JavaScript for content rendering and is not supported in static mode."};
}

AttachmentIssue record_attachment_issue(std::string_view code, std::string_view attachment_name) {
  // Built by appending: "\"" + std::string draws a false -Wrestrict from GCC 12 at -O3.
  std::string quoted(1, '"');
  quoted += attachment_name;
  quoted += '"';
  std::string reason;
  if (code == "attachment_timeout") {
    reason = "Downloading or converting attachment " + quoted + " timed out";
  } else if (code == "attachment_size_exceeded") {
    reason = "Attachment " + quoted + " exceeds the size limit for conversion";
  } else if (code == "attachment_convert_failed") {
    reason = "Attachment " + quoted + " could not be converted to text";
  } else if (code == "attachment_download_failed") {
    reason = "Could not download attachment " + quoted + " from the mail provider";
  } else if (code == "attachment_unsupported_type") {
    reason = "Attachment " + quoted + " is not a supported file type for conversion";
  } else {
    std::string words(code);
    std::replace(words.begin(), words.end(), '_', ' ');
    reason = "Attachment " + quoted + ": " + words;
  }
  return {"content", std::move(reason)};
}

DocumentConverterKind is_supported_document_extension(std::string_view path) {
  const auto extension = name_extension(final_name(path));
  if (!extension || !json::is_valid_utf8(*extension)) return DocumentConverterKind::unsupported;
  const std::string ext = ascii_lowercase(*extension);
  struct Row {
    std::string_view extension;
    DocumentConverterKind kind;
  };
  static constexpr Row table[] = {
      {"md", DocumentConverterKind::local_text},    {"txt", DocumentConverterKind::local_text},
      {"csv", DocumentConverterKind::local_text},   {"tsv", DocumentConverterKind::local_text},
      {"liquid", DocumentConverterKind::local_text}, {"htm", DocumentConverterKind::html},
      {"html", DocumentConverterKind::html},        {"xml", DocumentConverterKind::xml},
      {"rss", DocumentConverterKind::xml},          {"atom", DocumentConverterKind::xml},
      {"pdf", DocumentConverterKind::pdf},          {"docx", DocumentConverterKind::docx},
      {"xlsx", DocumentConverterKind::spreadsheet}, {"xls", DocumentConverterKind::spreadsheet},
      {"epub", DocumentConverterKind::epub},
  };
  for (const auto& row : table) {
    if (row.extension == ext) return row.kind;
  }
  return DocumentConverterKind::unsupported;
}

// The first matching rule decides. An extension wins over the MIME type, except for the Office MIME
// types of cases 4, 6 and 8; the looser MIME tests of cases 11-13 only reach items without one.
DriveItemConversionKind document_kind_for_mime(std::string_view name, std::string_view mime_type, bool is_onenote) {
  const std::string lower_name = ascii_lowercase(name);
  const auto raw_extension = name_extension(name);
  const std::string ext =
      raw_extension && json::is_valid_utf8(*raw_extension) ? ascii_lowercase(*raw_extension) : std::string();
  const std::string mime = ascii_lowercase(mime_type);
  using K = DriveItemConversionKind;

  if (is_onenote) return K::onenote_package;                                          // 1
  if (lower_name.ends_with(".one")) return K::onenote_package;                         // 2
  if (ext == "ppt" || ext == "pptx") return K::presentation;                           // 3
  if (contains(mime, "presentationml") || contains(mime, "powerpoint")) return K::presentation;  // 4
  if (ext == "doc" || ext == "docx") return K::word_document;                          // 5
  if (contains(mime, "wordprocessingml") || mime == "application/msword") return K::word_document;  // 6
  if (ext == "xls" || ext == "xlsx") return K::spreadsheet;                            // 7
  if (contains(mime, "spreadsheetml") || mime == "application/vnd.ms-excel") return K::spreadsheet;  // 8
  if (!ext.empty()) return K::by_extension;                                            // 9
  if (mime == "application/pdf") return K::by_extension;                               // 10
  if (contains(mime, "wordprocessingml") || contains(mime, "msword")) return K::word_document;  // 11
  if (contains(mime, "spreadsheetml") || contains(mime, "ms-excel")) return K::spreadsheet;     // 12
  if (contains(mime, "presentationml") || contains(mime, "powerpoint")) return K::presentation;  // 13
  return K::unknown_type;                                                              // 14
}

std::optional<std::string_view> extension_for_cloud_mime(DriveItemConversionKind kind, std::string_view mime_type) {
  const std::string mime = ascii_lowercase(mime_type);
  switch (kind) {
    case DriveItemConversionKind::word_document:
      if (contains(mime, "wordprocessingml")) return "docx";
      return contains(mime, "msword") ? "doc" : "docx";
    case DriveItemConversionKind::spreadsheet:
      if (contains(mime, "spreadsheetml")) return "xlsx";
      return contains(mime, "ms-excel") ? "xls" : "xlsx";
    case DriveItemConversionKind::presentation:
      return "pdf";
    case DriveItemConversionKind::by_extension:
      if (mime == "application/pdf") return "pdf";
      return std::nullopt;
    case DriveItemConversionKind::onenote_package:
    case DriveItemConversionKind::unknown_type:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string write_ctx_marker(std::string_view text, const std::map<std::string, std::string>& references) {
  std::string out(text);
  for (const auto& [key, reference] : references) {
    const std::string marker = "{{ctx:" + key + "}}";
    const std::string replacement = "[ref: " + reference + "]";
    std::string next;
    std::size_t from = 0;
    for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, from)) {
      next.append(out, from, at - from);
      next += replacement;
      from = at + marker.size();
    }
    if (from == 0) continue;  // no occurrence
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return out;
}

bool is_skipped_tree_entry(std::string_view name) {
  return std::find(ignored_entry_names.begin(), ignored_entry_names.end(), name) != ignored_entry_names.end();
}

}  // namespace vl::model
