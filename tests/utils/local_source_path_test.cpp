// Resolving local paths: canonical form, the current-folder fallback and its errors.
#include "utils/local_source_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using vl::utils::path_component_text;
using vl::utils::read_entry_metadata;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vl-local-path-XXXXXX").string();
    path_ = fs::path(mkdtemp(pattern.data()));
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Restores the current folder when the test has moved it.
class CurrentFolderGuard {
 public:
  CurrentFolderGuard() : saved_(fs::current_path()) {}
  ~CurrentFolderGuard() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(PathComponentText, NamesOnly) {
  std::vector<std::optional<std::string>> texts;
  for (const auto& part : fs::path("/home/./me/../caf\xc3\xa9/bad\xff.txt")) texts.push_back(path_component_text(part));
  const std::vector<std::optional<std::string>> expected = {
      std::nullopt, "home", std::nullopt, "me", std::nullopt, "caf\xc3\xa9", "bad\xEF\xBF\xBD.txt"};
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(path_component_text(fs::path()), std::nullopt);
}

TEST(ReadEntryMetadata, GivesTheCanonicalPath) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  std::ofstream(dir.path() / "real" / "a.txt") << "x";
  fs::create_symlink(dir.path() / "real", dir.path() / "link");
  const auto canonical_dir = fs::canonical(dir.path());

  const auto through_link = read_entry_metadata((dir.path() / "link" / "." / "a.txt").string());
  ASSERT_TRUE(through_link.ok()) << through_link.error().text;
  EXPECT_EQ(*through_link, canonical_dir / "real" / "a.txt");

  CurrentFolderGuard guard;
  fs::current_path(dir.path() / "real");
  const auto relative = read_entry_metadata("a.txt");
  ASSERT_TRUE(relative.ok()) << relative.error().text;
  EXPECT_EQ(*relative, canonical_dir / "real" / "a.txt");
}

TEST(ReadEntryMetadata, RefusesWhatDoesNotExist) {
  TempDir dir;
  const auto missing = (dir.path() / "nope").string();
  const auto result = read_entry_metadata(missing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "Path does not exist: " + missing);

  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  const auto dangling = read_entry_metadata((dir.path() / "dangling").string());
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().text, "Path does not exist: " + (dir.path() / "dangling").string());

  const auto empty = read_entry_metadata("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text, "Path does not exist: ");
}

TEST(ReadEntryMetadata, ReportsAnUnreadableCurrentFolder) {
  // A removed current folder can still be queried as "." but neither canonicalised nor joined.
  TempDir dir;
  const auto doomed = dir.path() / "doomed";
  fs::create_directory(doomed);
  CurrentFolderGuard guard;
  fs::current_path(doomed);
  fs::remove(doomed);
  const auto result = read_entry_metadata(".");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "Failed to resolve path .: No such file or directory");
}

}  // namespace
