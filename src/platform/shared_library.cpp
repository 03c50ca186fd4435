#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace vl::platform {

Result<SharedLibrary> SharedLibrary::open(std::string_view soname) {
  const std::string name(soname);
  // Bound at once, so that a missing symbol shows here and not in the middle of a call; kept
  // local, so that its symbols never stand in for those of other libraries.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = ::dlerror();
    return fail("{} could not be loaded: {}", name, why ? why : "not found");
  }
  return SharedLibrary(handle, name);
}

void* SharedLibrary::find(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace vl::platform
