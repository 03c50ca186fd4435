#include "platform/allocator.hpp"

#include <malloc.h>

namespace vl::platform {

void reserve_arena_room() {
  // Made writable at once for each new arena and kept when the heap shrinks (the default is 128 KiB).
  constexpr int arena_room = 8 << 20;
  (void)::mallopt(M_TOP_PAD, arena_room);
  // Setting the room fixes the sizes at which glibc maps a large block of its own and gives a
  // heap's free top back, which it otherwise raises as large blocks are freed: they are set to
  // where it raises them to, or every large text would be mapped afresh and its pages faulted in.
  constexpr int largest_heap_block = 32 << 20;
  (void)::mallopt(M_MMAP_THRESHOLD, largest_heap_block);
  (void)::mallopt(M_TRIM_THRESHOLD, 2 * largest_heap_block);
}

}  // namespace vl::platform
