// The heap on large pages. On the virtual machines this runs on, the first touch of each small
// page of fresh memory costs about ten microseconds, and a build touches a hundred megabytes or
// more: a quarter of its CPU time. glibc backs its heap (every thread's arena) with large pages
// only when its setting for that is in the environment the process starts with, so the launcher
// asks for it there before it runs the command program. Only glibc reads the setting; elsewhere
// nothing changes.
#pragma once

namespace vl::platform {

// Adds the C library's large-page heap setting to the environment, unless a value for it is there
// already (one the user chose is kept), and says whether it added it: it applies to the programs
// started after it. Uses only the C library, as the small launcher links nothing else.
bool ask_for_large_page_heap();

}  // namespace vl::platform
