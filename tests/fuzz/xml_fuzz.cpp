// libFuzzer target: the XML reader on arbitrary bytes must never crash, must end, and must keep
// its depth bound, in every mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "utils/xml_reader.hpp"

namespace {

void read_all(std::string_view text, vl::utils::XmlReaderOptions options) {
  vl::utils::XmlReader reader(text, options);
  // Every event but the end consumes input.
  for (std::size_t events = 0; events <= text.size() + 1; ++events) {
    auto event = reader.next();
    if (!event.ok()) return;
    if (reader.depth() > options.max_depth) std::abort();
    if (reader.attributes().size() > options.max_attributes) std::abort();
    for (const auto& a : reader.attributes()) (void)vl::utils::decode_xml_text(a.raw_value);
    (void)vl::utils::decode_xml_text(reader.raw_text());
    (void)reader.namespace_uri(reader.prefix());
    if (*event == vl::utils::XmlEventKind::end_of_input) return;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_all(text, {.max_depth = 64, .max_attributes = 16});
  read_all(text, {.max_depth = 64, .max_attributes = 16, .allow_doctype = true, .trim_text = true});
  return 0;
}
