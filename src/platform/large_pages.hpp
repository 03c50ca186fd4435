// The heap on large pages. On the virtual machines this runs on, the first touch of each small
// page of fresh memory costs about ten microseconds, and a build touches a hundred megabytes or
// more: a quarter of its CPU time. glibc backs its heap (every thread's arena) with large pages
// only when its setting for that is in the environment the process starts with, so the program
// asks for it there and starts again. Only glibc reads the setting; elsewhere nothing changes.
#pragma once

namespace vl::platform {

// Adds the C library's large-page heap setting to the environment, unless a value for it is there
// already (one the user chose is kept), and says whether it added it: the program must then be
// started again for the setting to apply. Uses only the C library, for the small launcher too.
bool ask_for_large_page_heap();

}  // namespace vl::platform
