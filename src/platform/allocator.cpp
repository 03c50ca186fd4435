#include "platform/allocator.hpp"

#include <malloc.h>

namespace vl::platform {

void reserve_arena_room() {
  // Made writable at once for each new arena and kept when the heap shrinks (the default is 128 KiB).
  constexpr int arena_room = 8 << 20;
  (void)::mallopt(M_TOP_PAD, arena_room);
}

}  // namespace vl::platform
