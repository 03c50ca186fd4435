// Reading an EPUB archive: entries as UTF-8 text by exact name, and the test for protected books.
#include "varnelith_core/epub/epub.hpp"

#include "utils/text.hpp"
#include "varnelith_core/epub/epub_internal.hpp"

namespace vl::core {

namespace epub {

namespace {

constexpr std::string_view encrypted_manifest = "META-INF/encrypted.xml";
constexpr std::string_view encrypted_suffix = "encrypted.xml";
constexpr std::string_view encryption_manifest = "META-INF/encryption.xml";
constexpr std::string_view rights_manifest = "META-INF/rights.xml";

// Font obfuscation (the IDPF's and Adobe's) hides fonts from reuse but leaves the text readable.
constexpr std::string_view font_obfuscation_algorithms[] = {
    "http://www.idpf.org/2008/embedding",
    "http://ns.adobe.com/pdf/enc#RC",
};

// Whether the ZIP reader can open the entry's data: not encrypted, a method it inflates.
bool can_open(const utils::ZipEntry& entry) {
  if (entry.is_encrypted()) return false;
  switch (static_cast<utils::ZipMethod>(entry.method)) {
    case utils::ZipMethod::stored:
    case utils::ZipMethod::deflate:
    case utils::ZipMethod::bzip2:
    case utils::ZipMethod::zstd:
      return true;
  }
  return false;
}

bool is_font_obfuscation(std::string_view algorithm) {
  for (const auto a : font_obfuscation_algorithms) {
    if (algorithm == a) return true;
  }
  return false;
}

// Whether META-INF/encryption.xml names a resource encrypted with anything but font
// obfuscation. Each EncryptedData counts by its own EncryptionMethod; one without a known font
// algorithm, and a manifest that cannot be read, count as protection.
bool encrypts_content(std::string_view xml) {
  utils::XmlReader reader(xml, package_reader_options());
  std::size_t data_depth = 0;  // depth of the open EncryptedData, 0 when none
  bool data_is_font = false;
  while (true) {
    auto kind = next_package_event(reader);
    if (!kind.ok()) return true;
    switch (*kind) {
      case utils::XmlEventKind::start_element:
      case utils::XmlEventKind::empty_element: {
        const std::string name = xml_local_name_lowercase(reader.name());
        const bool empty = *kind == utils::XmlEventKind::empty_element;
        if (data_depth == 0 && name == "encrypteddata") {
          if (empty) return true;
          data_depth = reader.depth();
          data_is_font = false;
        } else if (data_depth != 0 && name == "encryptionmethod" && reader.depth() == data_depth + (empty ? 0 : 1)) {
          for (const auto& a : reader.attributes()) {
            if (xml_local_name_lowercase(a.name) != "algorithm") continue;
            const auto value = utils::decode_xml_text(a.raw_value);
            data_is_font = value && is_font_obfuscation(text::trim(*value));
          }
        }
        break;
      }
      case utils::XmlEventKind::end_element:
        if (data_depth != 0 && reader.depth() + 1 == data_depth) {
          if (!data_is_font) return true;
          data_depth = 0;
        }
        break;
      case utils::XmlEventKind::end_of_input:
        return data_depth != 0;
      default:
        break;
    }
  }
}

}  // namespace

bool is_drm_protected(utils::ZipArchive& archive) {
  // An encryption manifest by the name this test has always used, exactly or as a suffix.
  if (const auto* entry = archive.find(encrypted_manifest); entry && can_open(*entry)) return true;
  for (const auto& entry : archive.entries()) {
    if (can_open(entry) && text::ascii_lower(entry.name).ends_with(encrypted_suffix)) return true;
  }
  // Rights information, as protection schemes store their licences.
  if (archive.find(rights_manifest)) return true;
  // The manifest of encrypted resources that the EPUB format defines.
  if (archive.find(encryption_manifest)) {
    auto xml = read_zip_entry_text(archive, encryption_manifest);
    if (!xml.ok() || encrypts_content(*xml)) return true;
  }
  return false;
}

}  // namespace epub

Result<std::string> read_zip_entry_text(utils::ZipArchive& archive, std::string_view name) {
  VL_TRY(std::string content, archive.read(name));
  if (const auto fault = utils::find_utf8_fault(content)) {
    return fail("Failed to read {}: {} at byte {}", name, fault->message, fault->offset);
  }
  return content;
}

}  // namespace vl::core
