// Large buffers of the build that are filled once, front to back.
#pragma once

#include <cstddef>
#include <string>

namespace vl::commands::build {

// Reserves `bytes` in `text` and asks the system to back the buffer with large pages where it
// can: each first touch of a small page costs a fault (dear on virtual machines), and a category
// text of many megabytes touches thousands of them. Only a hint; nothing changes where the system
// has no large pages.
void reserve_large_buffer(std::string& text, std::size_t bytes);

}  // namespace vl::commands::build
