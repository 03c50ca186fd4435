// Libraries opened on first use: a missing library or function is an error that names it.
#include "platform/shared_library.hpp"

#include <cstring>

#include <gtest/gtest.h>

namespace {

using vl::platform::SharedLibrary;
using vl::platform::Symbol;

// Checks opening a shared library at run time and looking up functions by name. Each Symbol pairs
// a function pointer with a name, and bind fills the pointers, which can then be called while the
// library stays open.
TEST(SharedLibrary, BindsTheFunctionsItNames) {
  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().text;
  decltype(&::strlen) length = nullptr;
  decltype(&::strcmp) compare = nullptr;
  ASSERT_TRUE(libc->bind(Symbol{length, "strlen"}, Symbol{compare, "strcmp"}));
  EXPECT_EQ(length("four"), 4u);
  EXPECT_EQ(compare("a", "a"), 0);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsNamed) {
  auto missing = SharedLibrary::open("libvl-no-such-library.so.1");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("libvl-no-such-library.so.1 could not be loaded"), std::string::npos)
      << missing.error().text;

  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc);
  decltype(&::strlen) length = nullptr;
  decltype(&::strlen) other = nullptr;
  // One name that exists does not save the call: bind fails as a whole, and the message names the
  // library and the missing function.
  auto bound = libc->bind(Symbol{length, "strlen"}, Symbol{other, "vl_no_such_function"});
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().text, "libc.so.6 has no vl_no_such_function");
}

}  // namespace
