// The two parts of a DOCX package that the conversion reads, found by exact name and checked to
// be UTF-8; the ZIP reader bounds what they may inflate to.
#include "varnelith_core/docx/docx_internal.hpp"

#include "utils/text.hpp"

namespace vl::core::docx {

namespace {

constexpr std::string_view document_part = "word/document.xml";
constexpr std::string_view comments_part = "word/comments.xml";

}  // namespace

Result<DocxPackage> read_docx_package(const std::filesystem::path& path, const utils::ZipLimits& limits) {
  VL_TRY(auto archive, utils::ZipArchive::open_file(path, limits));
  VL_TRY(std::string document, archive.read(document_part));
  if (const auto fault = utils::find_utf8_fault(document)) {
    return fail("Failed to read {}: {} at byte {}", document_part, fault->message, fault->offset);
  }
  DocxPackage package{std::move(document), std::nullopt};
  if (archive.find(comments_part)) {
    auto comments = archive.read(comments_part);
    if (comments.ok() && text::is_valid_utf8(*comments)) package.comments_xml = std::move(*comments);
  }
  return package;
}

}  // namespace vl::core::docx
