// A system library opened on first use instead of at program start: the HTTP client, GIO and
// GdkPixbuf bring some forty libraries that the loader would map and bind before `main` of every
// process, while only a few commands ever call them.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "json/result.hpp"

namespace vl::platform {

// Where one function of a library goes, and its name there.
template <class Function>
struct Symbol {
  Function*& out;
  const char* name;
};
template <class Function>
Symbol(Function*&, const char*) -> Symbol<Function>;

// One opened library. It is never closed: the functions taken from it stay valid for the life of
// the process, whatever static object still holds one at exit.
class SharedLibrary {
 public:
  // The library by its versioned file name (its soname, e.g. "libcurl.so.4"), looked for as the
  // loader looks for the libraries a program links.
  static Result<SharedLibrary> open(std::string_view soname);

  // Each function by its name; the first one missing is the error.
  template <class... Functions>
  Result<void> bind(Symbol<Functions>... wanted) const {
    const char* missing = nullptr;
    auto take = [&](auto& symbol) {
      if (missing) return;
      void* found = find(symbol.name);
      if (!found) {
        missing = symbol.name;
        return;
      }
      symbol.out = reinterpret_cast<std::remove_reference_t<decltype(symbol.out)>>(found);
    };
    (take(wanted), ...);
    if (missing) return fail("{} has no {}", soname_, missing);
    return {};
  }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* find(const char* name) const;

  void* handle_;
  std::string soname_;
};

// What `open` gives (a library's functions, or why they are not there), made at the first call,
// once, safely against concurrent first calls. Never destroyed, as the library is never closed: a
// static that frees a handle at exit may still call into it.
template <auto open>
const auto& opened_once() {
  using Opened = decltype(open());
  static const Opened* const opened = new Opened(open());
  return *opened;
}

}  // namespace vl::platform

// A library's functions are listed once, as X(field, symbol) pairs of a list macro, and that list
// makes both the struct's fields and their binding. The binding expects a `SharedLibrary library`
// and the struct `functions` in scope, in a function that returns a Result.
#define VL_LIBRARY_FIELD(field, symbol) decltype(&::symbol) field = nullptr;
#define VL_LIBRARY_BIND(field, symbol) VL_TRY_VOID(library.bind(::vl::platform::Symbol{functions.field, #symbol}));
// The struct `Name` of a library's functions and `Result<Name> opener()`, which opens the library
// by its soname and binds every function of the list.
#define VL_LIBRARY_FUNCTIONS(Name, opener, soname, LIST)                                              \
  struct Name {                                                                                       \
    LIST(VL_LIBRARY_FIELD)                                                                            \
  };                                                                                                  \
  Result<Name> opener() {                                                                             \
    VL_TRY(const ::vl::platform::SharedLibrary library, ::vl::platform::SharedLibrary::open(soname)); \
    Name functions;                                                                                   \
    LIST(VL_LIBRARY_BIND)                                                                             \
    return functions;                                                                                 \
  }
