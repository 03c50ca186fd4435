// Whole-file writes from pieces: every byte in order across the batches of one system call, an
// existing file replaced exactly whatever its old length, and a link in the file's place refused.
#include "utils/file_io.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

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

// Existing files are written over in place, so a longer old content must not show through.
TEST(WriteFilePieces, ReplacesAnExistingFileWhateverItsLength) {
  TempDir dir;
  const std::string old_text = "0123456789abcdefghij" + std::string(10'000, 'o');
  const std::vector<std::string> replacements{"short", std::string(old_text.size(), 'n'), old_text + "longer", ""};
  int n = 0;
  for (const std::string& text : replacements) {
    SCOPED_TRACE(text.size());
    const fs::path pieces_file = dir.write(fmt::format("pieces{}.md", n), old_text);
    const std::vector<std::string_view> pieces{std::string_view(text).substr(0, text.size() / 2),
                                               std::string_view(text).substr(text.size() / 2)};
    EXPECT_FALSE(vl::utils::write_file_pieces(pieces_file, pieces, true));
    EXPECT_EQ(read_back(pieces_file), text);

    const fs::path whole_file = dir.write(fmt::format("whole{}.md", n), old_text);
    EXPECT_FALSE(vl::utils::write_file(whole_file, text, false));
    EXPECT_EQ(read_back(whole_file), text);

    const fs::path synced_file = dir.write(fmt::format("synced{}.md", n), old_text);
    EXPECT_TRUE(vl::utils::write_file_synced(synced_file, text).ok());
    EXPECT_EQ(read_back(synced_file), text);
    ++n;
  }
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
