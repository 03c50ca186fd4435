// varnelith-invoke: asks for the heap on large pages (platform/large_pages.hpp) and runs the
// command program beside it, varnelith-invoke-core, in its place. Linked on its own, with the
// C library alone, so that this start costs a millisecond rather than a second loading of every
// library of the command program.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/large_pages.hpp"

int main(int argc, char** argv) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  constexpr char core[] = "varnelith-invoke-core";
  if (n <= 0 || static_cast<std::size_t>(n) + sizeof core >= sizeof self) {
    std::fprintf(stderr, "varnelith-invoke: cannot tell where it runs from\n");
    return 127;
  }
  self[n] = '\0';
  char* slash = std::strrchr(self, '/');
  std::memcpy(slash ? slash + 1 : self, core, sizeof core);
  (void)vl::platform::ask_for_large_page_heap();
  // Started with no arguments at all, the command program still gets its own name.
  char* named[] = {self, nullptr};
  ::execv(self, argc > 0 ? argv : named);
  std::fprintf(stderr, "varnelith-invoke: cannot run %s: %s\n", self, std::strerror(errno));
  return 127;
}
