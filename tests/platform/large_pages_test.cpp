// The large-page heap setting added to the environment a command program starts with.
#include "platform/large_pages.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The variable as it was, put back after each case.
class LargePages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* was = std::getenv("GLIBC_TUNABLES")) saved_ = was;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("GLIBC_TUNABLES", saved_->c_str(), 1);
    } else {
      ::unsetenv("GLIBC_TUNABLES");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(LargePages, IsAddedOnceBesideOtherSettingsAndNeverOverAChoiceOfTheUsers) {
  struct Case {
    const char* before;  // nullptr: not set
    bool added;
    const char* after;
  };
  const Case cases[] = {
      {nullptr, true, "glibc.malloc.hugetlb=1"},
      {"", true, "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", true, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb=0", false, "glibc.malloc.hugetlb=0"},
      {"glibc.malloc.hugetlb=1", false, "glibc.malloc.hugetlb=1"},
  };
  for (const Case& c : cases) {
    if (c.before) {
      ::setenv("GLIBC_TUNABLES", c.before, 1);
    } else {
      ::unsetenv("GLIBC_TUNABLES");
    }
    EXPECT_EQ(vl::platform::ask_for_large_page_heap(), c.added) << (c.before ? c.before : "(unset)");
    const char* now = std::getenv("GLIBC_TUNABLES");
    ASSERT_NE(now, nullptr);
    EXPECT_STREQ(now, c.after);
    // Asked again, as the program started again asks: nothing more is added.
    EXPECT_FALSE(vl::platform::ask_for_large_page_heap());
  }
}

TEST_F(LargePages, AListTooLongToExtendIsLeftAsItIs) {
  const std::string long_list(5000, 'x');
  ::setenv("GLIBC_TUNABLES", long_list.c_str(), 1);
  EXPECT_FALSE(vl::platform::ask_for_large_page_heap());
  EXPECT_EQ(std::string(std::getenv("GLIBC_TUNABLES")), long_list);
}

}  // namespace
