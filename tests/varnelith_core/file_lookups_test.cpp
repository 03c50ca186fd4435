// File sizes from metadata and the rank of combined output files.
#include "varnelith_core/file_lookups.hpp"

#include <gtest/gtest.h>

#include "support/temp_files.hpp"

namespace core = vl::core;

namespace {

TEST(FileMetadata, ReportsTheSizeOrTheSystemError) {
  vl::test::TempDir folder;
  const auto file = folder.write("a.txt", "12345");
  // The link must report the 5 bytes of its target, not the size of the link itself. A folder must
  // succeed too, but its size depends on the file system and is not checked.
  std::filesystem::create_symlink(file, folder.path() / "link.txt");
  EXPECT_EQ(core::read_file_metadata(file).value(), 5u);
  EXPECT_EQ(core::read_file_metadata(folder.path() / "link.txt").value(), 5u);
  EXPECT_TRUE(core::read_file_metadata(folder.path()).ok());

  const auto missing = folder.path() / "none";
  const auto result = core::read_file_metadata(missing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "Failed to get metadata for " + missing.string() + ": No such file or directory");
}

TEST(CombinedCategoryRank, RanksByTheLastComponentsPrefix) {
  struct Case {
    const char* path;
    int rank;
  };
  // The prefix is matched with case, on the last component after trailing slashes: "/out/emails/"
  // gives 0, "Emails" gives 3. "emails/." still means emails, while a final ".." has no name to
  // rank. "\xFF" stands in its own literal because the "e" after it would be read as another hex
  // digit.
  const Case cases[] = {
      {"/out/emails_part2.md", 0}, {"/out/emailsX", 0},       {"/out/emails/", 0},
      {"/out/files.md", 1},        {"filesystem.md", 1},       {"/k/knowledge-index.md", 2},
      {"knowledge_base", 2},       {"/out/Emails", 3},         {"/", 3},
      {"", 3},                     {"/out/other.md", 3},       {"/x/\xFF" "emails", 3},
      {"/out/files/..", 3},        {"emails/.", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(core::combined_category_rank(c.path), c.rank) << c.path;
}

}  // namespace
