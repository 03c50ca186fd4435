// Markdown, text, Liquid, CSV and TSV files as converted documents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "json/result.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::core {

// Why a local file gave no document. The local converter reports every failure this way,
// never as a failed document.
struct LocalConversionError {
  enum class Kind : std::uint8_t {
    unsupported_extension,  // `detail` is the lower-cased extension (empty when there is none)
    message,                // `detail` is the whole text
  };
  Kind kind = Kind::message;
  std::string detail;

  // "unsupported file extension for local conversion: {ext}", or the message itself.
  std::string display_text() const;
};

using LocalConversionResult = std::variant<ConvertedDocument, LocalConversionError>;

LocalConversionResult convert_local_document(const std::filesystem::path& path,
                                             const ConversionOptions& options);

// The router's error text for a failed local conversion: it names the path.
std::string wrap_local_conversion_error(const std::filesystem::path& path,
                                        const LocalConversionError& error);

// The whole file as UTF-8 (a byte-order mark honoured and dropped, invalid sequences as
// U+FFFD), trimmed of white space; or
// "failed to read {}: {}".
Result<std::string> read_text_file_lossy(const std::filesystem::path& path);

// The Markdown of a TSV file: metadata blocks, the pipe table, incomplete rows.
Result<std::string> render_delimited_table(const std::filesystem::path& path);

// ASCII letters (lower-cased) and digits kept, every run of anything else one "-", "-" trimmed.
std::string local_tag_slug(std::string_view name);

// Line breaks to spaces, "|" to "\|", trimmed.
std::string escape_table_cell(std::string_view cell);

}  // namespace vl::core
