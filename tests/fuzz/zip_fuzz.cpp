// libFuzzer target: the ZIP reader on arbitrary bytes must never crash, never produce more than
// its caps allow, and hand back only entries that match their declared size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vl::utils::ZipLimits limits{.max_entries = 64, .max_entry_bytes = 1 << 20, .max_total_bytes = 4 << 20};
  auto archive = vl::utils::ZipArchive::open_memory(std::string(reinterpret_cast<const char*>(data), size), limits);
  if (!archive.ok()) return 0;
  if (archive->entries().size() > limits.max_entries) std::abort();
  for (const auto& entry : archive->entries()) {
    (void)vl::utils::is_safe_zip_entry_path(entry.name);
    if (archive->find(entry.name) != &entry) std::abort();
    auto content = archive->read(entry);
    if (content.ok() && (content->size() != entry.uncompressed_size || content->size() > limits.max_entry_bytes)) {
      std::abort();
    }
    if (archive->inflated_bytes() > limits.max_total_bytes) std::abort();
  }
  return 0;
}
