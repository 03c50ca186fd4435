// Resolving local paths: canonical form, the current-folder fallback and its errors.
#include "utils/local_source_path.hpp"

#include <gtest/gtest.h>

#include "support/temp_files.hpp"
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using vl::utils::path_component_text;
using vl::utils::read_entry_metadata;
using vl::utils::local_path_key;
using vl::utils::os_error_text;
using vl::utils::quoted_path;

using vl::test::TempDir;

// Restores the current folder when the test has moved it.
class CurrentFolderGuard {
 public:
  // The folder is read here, so a guard has to be built before the test calls current_path with a
  // new folder. Built afterwards, it would save the folder the test moved to.
  CurrentFolderGuard() : saved_(fs::current_path()) {}
  // The tests declare the guard after their TempDir, so it is destroyed first and the process has
  // left the temporary folder before dir goes away.
  ~CurrentFolderGuard() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(PathComponentText, NamesOnly) {
  std::vector<std::optional<std::string>> texts;
  // Iterating the path yields seven parts: "/", "home", ".", "me", "..", the accented name and the
  // bad one. The root, "." and ".." name nothing and give nullopt; the stray \xff becomes U+FFFD.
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
  // The temporary folder may itself be reached through a symlink, so expected paths are built on
  // its canonical form and not on dir.path().
  const auto canonical_dir = fs::canonical(dir.path());

  const auto through_link = read_entry_metadata((dir.path() / "link" / "." / "a.txt").string());
  ASSERT_TRUE(through_link.ok()) << through_link.error().text;
  EXPECT_EQ(*through_link, canonical_dir / "real" / "a.txt");

  // From here the current folder changes for the whole process, which is why the guard comes
  // before the move.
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

  // The link exists but its target was never made. The message names the link that was asked for,
  // not the target.
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  const auto dangling = read_entry_metadata((dir.path() / "dangling").string());
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().text, "Path does not exist: " + (dir.path() / "dangling").string());

  // An empty path is reported as missing and not taken as the current folder, so the message ends
  // right after the colon and space.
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
  // The process must enter the folder before it is removed; that leaves it with a current folder
  // that no longer has a name on disk.
  fs::current_path(doomed);
  fs::remove(doomed);
  const auto result = read_entry_metadata(".");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "Failed to resolve path .: No such file or directory");
}

TEST(LocalPathKey, IsTheCanonicalPathElseTheAbsoluteOne) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  std::ofstream(dir.path() / "real" / "a.txt") << "x";
  fs::create_symlink(dir.path() / "real", dir.path() / "link");
  const auto canonical_dir = fs::canonical(dir.path());

  // The same file named three ways has one key; a missing file keeps its absolute form.
  const std::string key = (canonical_dir / "real" / "a.txt").string();
  EXPECT_EQ(local_path_key(dir.path() / "link" / "a.txt"), key);
  EXPECT_EQ(local_path_key(dir.path() / "real" / "." / "a.txt"), key);
  // A missing file cannot be canonicalised, so the expected text starts with dir.path() and not
  // with canonical_dir.
  EXPECT_EQ(local_path_key(dir.path() / "missing.txt"), (dir.path() / "missing.txt").string());
  CurrentFolderGuard guard;
  fs::current_path(dir.path() / "real");
  EXPECT_EQ(local_path_key("a.txt"), key);
  // For a relative name that does not exist, the absolute form starts at the current folder, which
  // the system reports with symlinks already resolved. Hence canonical_dir here, unlike the
  // missing file above.
  EXPECT_EQ(local_path_key("gone/b.txt"), (canonical_dir / "real" / "gone" / "b.txt").string());
  // The key is valid UTF-8 even when the name is not: byte \xff turns into U+FFFD.
  EXPECT_EQ(local_path_key(fs::path("caf\xff")), (canonical_dir / "real").string() + "/caf\xEF\xBF\xBD");
}

// The one quoting of paths in messages and diagnostic lines alike.
TEST(QuotedPath, EscapesLikeMessagesShowPaths) {
  struct Case {
    std::string_view input;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"/home/a b.txt", R"("/home/a b.txt")"},
      {R"(C:\Data\x "y".txt)", R"("C:\\Data\\x \"y\".txt")"},
      {"tab\there\nline\r\x01", R"("tab\there\nline\r\u{1}")"},
      {"caf\xc3\xa9 \xff", R"("café \xff")"},
      {std::string_view("nul\0end\x7f", 8), R"("nul\0end\u{7f}")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_path(c.input), c.quoted) << c.input;
}

TEST(OsErrorText, AppendsTheErrorNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  // The error_code overload gives the same form as the plain number.
  EXPECT_EQ(os_error_text(std::error_code(13, std::generic_category())), "Permission denied (os error 13)");
}

}  // namespace
