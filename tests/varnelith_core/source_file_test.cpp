// Whole-file reads: every byte of files around the sizes where the reading pieces change, and of a
// file that says it is empty but is not.
#include "varnelith_core/source_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "support/temp_files.hpp"

namespace {

TEST(ReadSourceBytes, ReadsEveryByteWhateverTheSize) {
  vl::test::TempDir dir;
  for (const std::size_t size : {0u, 1u, 100u, 65'535u, 65'536u, 65'537u, 200'000u}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    const auto path = dir.write(fmt::format("f{}.txt", size), bytes);
    auto read = vl::core::read_source_bytes(path);
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(*read, bytes);
  }
}

// Files the system makes up as they are read report no size.
TEST(ReadSourceBytes, ReadsAFileThatReportsNoSize) {
  auto read = vl::core::read_source_bytes("/proc/self/status");
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_NE(read->find("Name:"), std::string::npos);
  EXPECT_EQ(read->back(), '\n');
}

}  // namespace
