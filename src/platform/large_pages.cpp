#include "platform/large_pages.hpp"

#include <cstdlib>
#include <cstring>

namespace vl::platform {

namespace {

constexpr char variable[] = "GLIBC_TUNABLES";
constexpr char setting_name[] = "glibc.malloc.hugetlb=";
constexpr char setting[] = "glibc.malloc.hugetlb=1";

}  // namespace

bool ask_for_large_page_heap() {
#if defined(__linux__) && defined(__GLIBC__)
  const char* now = std::getenv(variable);
  if (now && std::strstr(now, setting_name)) return false;
  // The other settings stay, ours after them; the setting list is a few names long at most.
  char tunables[4096];
  const std::size_t had = now ? std::strlen(now) : 0;
  if (had + sizeof setting + 1 > sizeof tunables) return false;
  std::size_t at = 0;
  if (had > 0) {
    std::memcpy(tunables, now, had);
    tunables[had] = ':';
    at = had + 1;
  }
  std::memcpy(tunables + at, setting, sizeof setting);
  return ::setenv(variable, tunables, 1) == 0;
#else
  return false;
#endif
}

}  // namespace vl::platform
