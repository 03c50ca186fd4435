// Whole-file writes from pieces: every byte in order across the batches of one system call, and a
// link in the file's place refused; rewrites that leave a file holding the text already in place.
#include "utils/file_io.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using vl::test::TempDir;

std::string read_back(const fs::path& path) {
  auto text = vl::utils::read_file_text(path, 1u << 24);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

TEST(WriteFilePieces, WritesEveryPieceInOrder) {
  TempDir dir;
  // Pieces of every length, empty ones among them, and more of them than one call takes.
  std::vector<std::string> owned;
  for (int i = 0; i < 1500; ++i) {
    owned.push_back(std::string(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26)));
  }
  owned.push_back(std::string(3'000'000, 'z'));  // a piece larger than one write may take
  owned.emplace_back("end");
  std::vector<std::string_view> pieces(owned.begin(), owned.end());
  std::string expected;
  for (const std::string& piece : owned) expected += piece;

  const fs::path file = dir.path() / "joined.md";
  EXPECT_FALSE(vl::utils::write_file_pieces(file, pieces, true));
  EXPECT_EQ(read_back(file), expected);

  // No pieces, or only empty ones: an empty file, replacing what was there.
  EXPECT_FALSE(vl::utils::write_file_pieces(file, std::vector<std::string_view>{"", ""}, true));
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_FALSE(vl::utils::write_file_pieces(file, std::vector<std::string_view>{}, true));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(WriteFilePieces, RefusesALinkInTheFilesPlace) {
  TempDir dir;
  const fs::path target = dir.write("target.md", "kept");
  const fs::path link = dir.path() / "link.md";
  fs::create_symlink(target, link);
  const std::vector<std::string_view> pieces{"new ", "text"};
  EXPECT_EQ(vl::utils::write_file_pieces(link, pieces, true), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(read_back(target), "kept");
  EXPECT_FALSE(vl::utils::write_file_pieces(link, pieces, false));
  EXPECT_EQ(read_back(target), "new text");
}

}  // namespace

// A rewrite leaves a file that holds the text already in place, as a write would have left it:
// the same bytes, the modification time of now. Any other file is written.
TEST(RewriteFile, KeepsAFileThatHoldsTheTextAndWritesEveryOther) {
  TempDir dir;
  const fs::path file = dir.path() / "doc.md";
  const std::string text(40000, 'x');  // more than one read
  ASSERT_FALSE(vl::utils::write_file(file, text, true));
  const auto old_time = fs::last_write_time(file) - std::chrono::hours(1);
  fs::last_write_time(file, old_time);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  ASSERT_FALSE(vl::utils::rewrite_file(file, text, true));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_GT(fs::last_write_time(file), old_time + std::chrono::minutes(59));
  EXPECT_EQ(read_back(file), text);

  const std::string cases[] = {std::string(40000, 'y'),          // same length, other bytes
                               std::string(39999, 'x'),          // shorter
                               std::string(40000, 'x') + "tail",  // longer
                               ""};
  for (const std::string& other : cases) {
    ASSERT_FALSE(vl::utils::rewrite_file(file, other, true));
    EXPECT_EQ(read_back(file), other);
  }
  // A missing file is created.
  ASSERT_FALSE(vl::utils::rewrite_file(dir.path() / "new.md", "new", true));
  EXPECT_EQ(read_back(dir.path() / "new.md"), "new");
}

TEST(RewriteFile, RefusesALinkEvenToAFileThatHoldsTheText) {
  TempDir dir;
  const fs::path target = dir.path() / "target.md";
  ASSERT_FALSE(vl::utils::write_file(target, "same", true));
  const auto old_time = fs::last_write_time(target) - std::chrono::hours(1);
  fs::last_write_time(target, old_time);
  fs::create_symlink(target, dir.path() / "link.md");
  EXPECT_EQ(vl::utils::rewrite_file(dir.path() / "link.md", "same", true), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(fs::last_write_time(target), old_time);
  fs::create_directory(dir.path() / "folder.md");
  EXPECT_TRUE(vl::utils::rewrite_file(dir.path() / "folder.md", "", true));
}
