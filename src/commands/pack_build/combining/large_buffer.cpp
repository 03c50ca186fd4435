#include "commands/pack_build/combining/large_buffer.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vl::commands::build {

namespace {

// The size of a large page on the machines this hint is for; the hint covers whole ones only.
constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;

}  // namespace

void reserve_large_buffer(std::string& text, std::size_t bytes) {
  text.reserve(bytes);
#if defined(MADV_HUGEPAGE)
  if (text.capacity() < 2 * large_page) return;
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (start + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = (start + text.capacity()) & ~(large_page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace vl::commands::build
