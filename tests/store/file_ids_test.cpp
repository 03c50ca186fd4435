// Stable ids of a project's source files and of its default author.
#include "store/file_ids.hpp"

#include <gtest/gtest.h>

namespace vl::store {
namespace {

TEST(FileIds, FileIdIsTheDnsUuidOfProjectAndPath) {
  // The expected ids are fixed text, so any change to how they are formed fails here. The third
  // group starts with 5, the mark of a name-based UUID: equal input gives an equal id.
  EXPECT_EQ(file_id_for_path("11111111-1111-4111-8111-111111111111", "C:\\Docs\\a.txt"),
            "7e4a4551-c2d8-51a0-a81d-cbf74b64c071");
  EXPECT_EQ(file_id_for_path("p1", "a.txt"), "cb4b184f-b2c7-55c4-952e-799e359e59d8");
  EXPECT_EQ(file_id_for_path("p1", "b.txt"), "58f9989d-b148-5262-975a-0e08c6d935cc");
}

TEST(FileIds, PathIsHashedUnchanged) {
  const std::string id = "11111111-1111-4111-8111-111111111111";
  // Separators and letter case both count, so two spellings of one Windows path get different ids.
  EXPECT_NE(file_id_for_path(id, "C:\\Docs\\a.txt"), file_id_for_path(id, "C:/Docs/a.txt"));
  EXPECT_NE(file_id_for_path(id, "C:\\Docs\\a.txt"), file_id_for_path(id, "c:\\docs\\a.txt"));
  EXPECT_NE(file_id_for_path(id, "a.txt"), file_id_for_path("other", "a.txt"));
}

TEST(FileIds, DefaultAuthorUsesTheUrlNamespace) {
  const std::string id = "11111111-1111-4111-8111-111111111111";
  EXPECT_EQ(default_author_id(id), "d3650957-7f81-5825-9a5a-45ee67eb2ad3");
  // The same project with a file called "default" gets another id than its default author, so the
  // two cannot be confused.
  EXPECT_EQ(file_id_for_path(id, "default"), "1e14131c-5038-59e0-9043-0a216608e35d");
  EXPECT_EQ(default_author_id("p2"), "aee3cf23-b5d6-5300-ac2c-b3c46c4d6423");
}

}  // namespace
}  // namespace vl::store
