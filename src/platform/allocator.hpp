// The process's allocator set up for many short-lived threads.
#pragma once

namespace vl::platform {

// Every thread that allocates gets an arena of its own, which glibc makes writable a page at a time
// as it grows: each step changes the process's mappings, which the other threads' page faults wait
// on. A build's walk and digests on a dozen threads spent more time there than in their own work.
// Called first thing in `main`; the room is only reserved, pages are used as they are touched.
void reserve_arena_room();

}  // namespace vl::platform
