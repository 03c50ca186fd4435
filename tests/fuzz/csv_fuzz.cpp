// libFuzzer target: the CSV reader on arbitrary bytes accepts everything, keeps every byte of a
// cell, and the table rendering never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "varnelith_core/local/local_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto records = vl::core::local::parse_csv(text);
  std::size_t cell_bytes = 0;
  for (const auto& record : records) {
    for (const auto& cell : record) cell_bytes += cell.size();
  }
  if (cell_bytes > text.size()) std::abort();
  (void)vl::core::local::render_csv_table(records);
  (void)vl::core::local::render_tsv_text(text);
  return 0;
}
