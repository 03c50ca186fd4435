// Stand-in for the page statistics record until the shared converted-document header lands.
#pragma once

#include <cstdint>

namespace vl::core::pdf {

struct PageContentStats {
  std::uint64_t text_chars = 0;
  std::uint64_t content_bytes = 0;
  std::uint32_t page_number = 0;
  bool filter_by_reference = false;
  bool decode_failed = false;
};

}  // namespace vl::core::pdf
