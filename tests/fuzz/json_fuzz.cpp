// libFuzzer target: the JSON reader and the record reader on arbitrary bytes must never crash,
// and whatever parses must write and parse back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace fz {
struct Probe {
  std::string a;
  std::optional<std::int32_t> b;
  std::vector<std::map<std::string, double>> c;
};
}  // namespace fz
VL_RECORD(fz::Probe, vl::json::field("a", &fz::Probe::a, vl::json::Presence::required),
          vl::json::field("b", &fz::Probe::b, vl::json::Presence::optional),
          vl::json::field("c", &fz::Probe::c, vl::json::Presence::default_value))

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vl::json::parse(text);
  if (value.ok()) {
    const std::string compact = vl::json::write_compact(*value);
    auto again = vl::json::parse(compact);
    if (!again.ok() || !(*again == *value)) std::abort();
    auto indented = vl::json::parse(vl::json::write_indented(*value));
    if (!indented.ok() || !(*indented == *value)) std::abort();
    (void)vl::json::read_value<fz::Probe>(*value);
  }
  (void)vl::json::read_text<fz::Probe>(text);
  return 0;
}
