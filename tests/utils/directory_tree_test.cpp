// The folder tree: order, ignored names, the depth budget, link cycles and root errors.
#include "utils/directory_tree.hpp"

#include <gtest/gtest.h>

#include "support/temp_files.hpp"
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using vl::model::DirectoryTreeEntry;
using vl::utils::build_directory_tree;
using vl::utils::directory_tree_depth;

using vl::test::TempDir;

void write_file(const fs::path& path, std::string_view content) { std::ofstream(path) << content; }

// Null children and an empty list both come out as an empty vector here, so a test that must tell
// them apart looks at `children` itself.
std::vector<std::string> child_names(const DirectoryTreeEntry& entry) {
  std::vector<std::string> names;
  if (entry.children) {
    for (const auto& c : *entry.children) names.push_back(c.name);
  }
  return names;
}

// Peels off two layers: the result, which may hold an error, and the optional inside it, which is
// empty when the root gives no entry. Either case fails the calling test, so tests that expect an
// error or no entry call build_directory_tree directly.
DirectoryTreeEntry build_ok(const fs::path& path, std::uint32_t depth = directory_tree_depth,
                            std::size_t max_entries = vl::utils::directory_tree_max_entries) {
  auto built = build_directory_tree(path, depth, max_entries);
  // The streamed message is evaluated only when the check fails, so error() is not asked of a good
  // result.
  EXPECT_TRUE(built.ok()) << built.error().text;
  if (!built.ok() || !built->has_value()) {
    ADD_FAILURE() << "no entry for " << path;
    // ADD_FAILURE does not end the test. The caller goes on with a default entry, and its later
    // checks may fail as well.
    return {};
  }
  return **built;
}

// The listing marks "nothing to show" with null, not with an empty list. Comparing with nullopt
// would fail for a list that is present but has no elements.
TEST(DirectoryTree, EmptyFolderHasNullChildren) {
  TempDir dir;
  const auto root = build_ok(dir.path());
  EXPECT_FALSE(root.is_file);
  EXPECT_TRUE(root.is_dir);
  EXPECT_EQ(root.size, std::nullopt);
  ASSERT_TRUE(root.modified.has_value());
  // regex_match has to cover the whole string, so a fraction of a second or a time zone after the
  // seconds would fail here.
  EXPECT_TRUE(std::regex_match(*root.modified, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << *root.modified;
  EXPECT_EQ(root.children, std::nullopt);
  EXPECT_EQ(root.path, dir.path().string());
  EXPECT_EQ(root.name, dir.path().filename().string());
}

TEST(DirectoryTree, FoldersFirstThenBytesAndIgnoredNamesLeftOut) {
  TempDir dir;
  write_file(dir.path() / "b.txt", "hello");
  write_file(dir.path() / "B.txt", "x");
  write_file(dir.path() / "a.txt", "");
  fs::create_directory(dir.path() / "a");
  fs::create_directory(dir.path() / "A");
  fs::create_directory(dir.path() / ".git");
  write_file(dir.path() / ".git" / "HEAD", "ref");
  write_file(dir.path() / "Thumbs.db", "");
  fs::create_directory(dir.path() / "only_ignored");
  fs::create_directory(dir.path() / "only_ignored" / "node_modules");
  fs::create_directory(dir.path() / "only_ignored" / "__pycache__");
  fs::create_directory(dir.path() / ".github");
  fs::create_directory(dir.path() / "Node_Modules");

  const auto root = build_ok(dir.path());
  // Folders come first, then files, each group by byte value: '.' (0x2E) before 'A' (0x41), 'N'
  // (0x4E), 'a' (0x61) and 'o' (0x6F). B.txt therefore precedes a.txt, which an order that ignores
  // case would turn round.
  EXPECT_EQ(child_names(root), (std::vector<std::string>{".github", "A", "Node_Modules", "a", "only_ignored",
                                                         "B.txt", "a.txt", "b.txt"}));
  const auto& children = *root.children;
  EXPECT_EQ(children[4].children, std::nullopt);  // held only ignored entries
  // The five folders take indexes 0 to 4 and the files 5 to 7, so b.txt is the last child.
  const auto& b = children[7];
  EXPECT_TRUE(b.is_file);
  EXPECT_FALSE(b.is_dir);
  EXPECT_EQ(b.size, 5u);
  EXPECT_EQ(b.children, std::nullopt);
  EXPECT_EQ(b.path, (dir.path() / "b.txt").string());
  EXPECT_EQ(children[1].path, (dir.path() / "A").string());
}

// The ignore list treats the two kinds of root differently: a file with an ignored name is a
// success without a value, while a folder asked for by name is listed although the same folder
// would be left out below another root.
TEST(DirectoryTree, IgnoredRootFileGivesNoEntryButAnIgnoredRootFolderIsListed) {
  TempDir dir;
  write_file(dir.path() / "Thumbs.db", "");
  const auto file_root = build_directory_tree(dir.path() / "Thumbs.db", directory_tree_depth);
  ASSERT_TRUE(file_root.ok());
  EXPECT_FALSE(file_root->has_value());

  fs::create_directory(dir.path() / ".git");
  write_file(dir.path() / ".git" / "config", "");
  const auto git = build_ok(dir.path() / ".git");
  EXPECT_EQ(child_names(git), std::vector<std::string>{"config"});
}

// The root spends one level of the budget. A budget of 0 gives no entry, 1 gives the root alone,
// and the default stops at 99 levels below the root although 150 folders exist.
TEST(DirectoryTree, DepthBudgetShowsTheRootAndNinetyNineLevels) {
  TempDir dir;
  fs::path deepest = dir.path();
  for (int level = 1; level <= 150; ++level) deepest /= "d";
  fs::create_directories(deepest);

  const auto root = build_ok(dir.path());
  int levels_below = 0;
  // Points into `root`, which owns the whole tree, so the walk down copies nothing and stays valid
  // as long as `root` lives.
  const DirectoryTreeEntry* at = &root;
  // The last folder shown still has a folder inside it on disk. Its children are null because the
  // budget ran out, which the reply does not tell apart from an empty folder.
  while (at->children) {
    ASSERT_EQ(at->children->size(), 1u);
    at = &at->children->front();
    ++levels_below;
  }
  EXPECT_EQ(levels_below, 99);

  const auto none = build_directory_tree(dir.path(), 0);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(build_ok(dir.path(), 1).children, std::nullopt);
}

TEST(DirectoryTree, LinkCyclesEnd) {
  // Two links back to the root at every level would otherwise grow as 2^99.
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  fs::create_directory_symlink(dir.path(), dir.path() / "sub" / "up1");
  fs::create_directory_symlink(dir.path(), dir.path() / "sub" / "up2");
  // `self` leads to `sub`, which is not above it, so it is followed and shows up1 and up2. Those
  // lead to the root, which is already on the chain from the top, so they end there.
  fs::create_directory_symlink(dir.path() / "sub", dir.path() / "self");
  const auto root = build_ok(dir.path());
  EXPECT_EQ(child_names(root), (std::vector<std::string>{"self", "sub"}));
  const auto& self = (*root.children)[0];
  EXPECT_TRUE(self.is_dir);
  EXPECT_EQ(child_names(self), (std::vector<std::string>{"up1", "up2"}));
  // A link that closes a cycle is kept as a folder with null children. It is neither dropped nor
  // reported as an error.
  for (const auto& up : *self.children) {
    EXPECT_TRUE(up.is_dir);
    EXPECT_EQ(up.children, std::nullopt) << up.path;
  }
}

// A child whose target cannot be found is dropped without failing the build, whereas a missing
// root is an error.
TEST(DirectoryTree, BrokenEntriesInsideAreLeftOut) {
  TempDir dir;
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  write_file(dir.path() / "ok.md", "x");
  EXPECT_EQ(child_names(build_ok(dir.path())), std::vector<std::string>{"ok.md"});
}

TEST(DirectoryTree, MissingRootFails) {
  TempDir dir;
  const auto result = build_directory_tree(dir.path() / "nope", directory_tree_depth);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().text.starts_with("Failed to get metadata: ")) << result.error().text;
}

// The modification time differs from run to run, so the JSON is checked in two parts, the text
// before the time and the text after it.
TEST(DirectoryTree, WritesTheReplyForm) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "abc");
  const auto json = vl::json::to_compact(build_ok(dir.path()));
  // The path is put in as it is, so this match relies on a temp path without characters that JSON
  // escapes.
  const std::string child_prefix =
      R"("children":[{"path":")" + (dir.path() / "a.txt").string() + R"(","name":"a.txt","is_file":true,)" +
      R"("is_dir":false,"size":3,"modified":")";
  EXPECT_NE(json.find(child_prefix), std::string::npos) << json;
  // The first quote closes the time. A file's children are written as null and not left out, and
  // they are the last member of the object.
  EXPECT_NE(json.find(R"(","children":null}]})"), std::string::npos) << json;
}

// Counts the entry itself as well as everything below it, the same way the entry cap counts.
std::size_t count_entries(const DirectoryTreeEntry& entry) {
  std::size_t n = 1;
  if (entry.children) {
    for (const auto& c : *entry.children) n += count_entries(c);
  }
  return n;
}

TEST(DirectoryTree, EndsWithWhatWasBuiltAtTheEntryCap) {
  TempDir dir;
  for (int k = 0; k < 4; ++k) {
    // Appended, not "d" + std::to_string(k): GCC 12 at -O3 draws a false -Wrestrict from that.
    std::string name = "d";
    name += std::to_string(k);
    fs::create_directory(dir.path() / name);
    for (int f = 0; f < 5; ++f) {
      std::string file = "f";
      file += std::to_string(f);
      write_file(dir.path() / name / file, "x");
    }
  }
  // One root, four folders and 4 * 5 files make 25. A cap of 25 just fits the tree, 10 cuts it
  // short, and 1 leaves the root alone. Reaching the cap is a success, since build_ok would report
  // an error.
  EXPECT_EQ(count_entries(build_ok(dir.path())), 25u);
  EXPECT_EQ(count_entries(build_ok(dir.path(), directory_tree_depth, 25)), 25u);
  EXPECT_EQ(count_entries(build_ok(dir.path(), directory_tree_depth, 10)), 10u);
  EXPECT_EQ(count_entries(build_ok(dir.path(), directory_tree_depth, 1)), 1u);
  EXPECT_EQ(vl::utils::directory_tree_max_entries, 200'000u);
}

TEST(DirectoryTree, ALinkBackUpByAnotherPathIsAFolderWithoutChildren) {
  // The link's own path differs from every path on the chain; the folder it leads to does not.
  TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  write_file(dir.path() / "a" / "b" / "f.txt", "x");
  // A relative target is resolved from the folder that holds the link: from a/b up twice to the
  // temp folder, then into a, which is the root of this tree.
  fs::create_directory_symlink("../../a", dir.path() / "a" / "b" / "back");
  const auto root = build_ok(dir.path() / "a");
  const auto& b = (*root.children)[0];
  EXPECT_EQ(child_names(b), (std::vector<std::string>{"back", "f.txt"}));
  const auto& back = (*b.children)[0];
  EXPECT_TRUE(back.is_dir);
  EXPECT_FALSE(back.is_file);
  EXPECT_EQ(back.children, std::nullopt);
}

// Only a regular file counts as a file. A pipe is shown like an empty folder, with no size and
// null children.
TEST(DirectoryTree, WhatIsNotARegularFileIsReadAsAFolder) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  const auto root = build_ok(dir.path());
  ASSERT_EQ(child_names(root), std::vector<std::string>{"pipe"});
  const auto& pipe = (*root.children)[0];
  EXPECT_TRUE(pipe.is_dir);
  EXPECT_FALSE(pipe.is_file);
  EXPECT_EQ(pipe.size, std::nullopt);
  EXPECT_EQ(pipe.children, std::nullopt);
}

}  // namespace
