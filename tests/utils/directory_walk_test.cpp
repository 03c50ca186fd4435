// The directory walk: order, skipping and stopping, links, depth and unreadable folders.
#include "utils/directory_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "utils/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl::utils;
using vl::test::TempDir;
using vl::test::write_file;

// One visit, copied out of the WalkEntry so that it can be checked after the walk has ended.
struct Seen {
  std::string rel;
  fs::file_type type;
  std::size_t depth;
};

// Each entry is recorded before `decide` is asked, so an entry that answers skip or stop is still
// in the result. Without a `decide` the walk goes on everywhere.
std::vector<Seen> walk_all(const fs::path& root, const std::function<WalkStep(const WalkEntry&)>& decide = {}) {
  std::vector<Seen> seen;
  walk_directory(root, [&](const WalkEntry& e) {
    // lexically_relative works on the text of the paths and follows no links, so entries below a
    // root that is a link stay relative to that link. The root itself becomes ".".
    seen.push_back({e.path.lexically_relative(root).string(), e.type, e.depth});
    return decide ? decide(e) : WalkStep::go_on;
  });
  return seen;
}

std::vector<std::string> rels(const std::vector<Seen>& seen) {
  std::vector<std::string> out;
  for (const auto& s : seen) out.push_back(s.rel);
  return out;
}

TEST(DirectoryWalk, VisitsTheRootThenEachFolderBeforeItsContents) {
  TempDir dir;
  write_file(dir.path() / "a" / "b" / "c.txt", "x");
  write_file(dir.path() / "a" / "d.txt", "x");
  const auto seen = walk_all(dir.path());
  // The five are the root, a, a/b, a/b/c.txt and a/d.txt.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].rel, ".");
  EXPECT_EQ(seen[0].depth, 0u);
  EXPECT_EQ(seen[1].rel, "a");
  EXPECT_EQ(seen[1].depth, 1u);
  // Below "a" the listing order is the file system's; "b" comes right before its own file.
  const auto names = rels(seen);
  const auto b = std::find(names.begin(), names.end(), "a/b");
  ASSERT_NE(b, names.end());
  EXPECT_EQ(*(b + 1), "a/b/c.txt");
  // rels keeps the order of `seen`, so a position in `names` is also an index there. The one after
  // a/b is c.txt, at depth 3: a, b, then the file.
  EXPECT_EQ(seen[b - names.begin() + 1].depth, 3u);
  EXPECT_NE(std::find(names.begin(), names.end(), "a/d.txt"), names.end());
}

TEST(DirectoryWalk, SkipsAFolderWithEverythingBelowAndStopsAtOnce) {
  TempDir dir;
  write_file(dir.path() / "skip" / "deep" / "x.txt", "x");
  write_file(dir.path() / "keep" / "y.txt", "x");
  const auto skipped = rels(walk_all(dir.path(), [](const WalkEntry& e) {
    // Skip is answered for the folder itself and keeps its contents from being visited. Its
    // sibling `keep` must appear whether the file system lists it before or after.
    return e.path.filename() == "skip" ? WalkStep::skip : WalkStep::go_on;
  }));
  EXPECT_EQ(std::count(skipped.begin(), skipped.end(), "skip/deep"), 0);
  EXPECT_EQ(std::count(skipped.begin(), skipped.end(), "keep/y.txt"), 1);
  // Stop at the first visit leaves just the root, which was recorded before the answer.
  EXPECT_EQ(walk_all(dir.path(), [](const WalkEntry&) { return WalkStep::stop; }).size(), 1u);
}

// The root is resolved, so it reports the type directory. A link met below it is reported as a
// link and not entered, which is why `loop`, leading back to its own folder, ends the walk at
// three entries: the root, f.txt and loop.
TEST(DirectoryWalk, LinksAreEntriesButTheRootLinkIsFollowed) {
  TempDir dir;
  write_file(dir.path() / "real" / "f.txt", "x");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "real" / "loop");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "root-link");
  const auto seen = walk_all(dir.path() / "root-link");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].type, fs::file_type::directory);
  // The listing order is the file system's, so entries are found by name and not by index.
  for (const auto& s : seen) {
    if (s.rel == "loop") {
      EXPECT_EQ(s.type, fs::file_type::symlink);
    }
    if (s.rel == "f.txt") {
      EXPECT_EQ(s.type, fs::file_type::regular);
    }
  }
}

// The locked folder gets its mode back before the checks, so even a failed check leaves it
// removable.
TEST(DirectoryWalk, ReportsWhatCannotBeReadAndGoesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  write_file(dir.path() / "locked" / "x.txt", "x");
  write_file(dir.path() / "open" / "y.txt", "x");
  ::chmod((dir.path() / "locked").c_str(), 0);
  std::vector<fs::path> errors;
  std::vector<std::string> names;
  walk_directory(
      dir.path(),
      [&](const WalkEntry& e) {
        names.push_back(e.path.lexically_relative(dir.path()).string());
        return WalkStep::go_on;
      },
      [&](const fs::path& p, const std::error_code&) { errors.push_back(p); });
  ::chmod((dir.path() / "locked").c_str(), 0700);
  // The error carries the path of the folder that could not be listed, and it comes once. The walk
  // then still reaches open/y.txt, in whichever order the two folders are listed.
  EXPECT_EQ(errors, std::vector<fs::path>{dir.path() / "locked"});
  EXPECT_EQ(std::count(names.begin(), names.end(), "open/y.txt"), 1);
}

// A root that cannot be found goes to the error callback alone, so the visitor never sees an entry
// for it.
TEST(DirectoryWalk, AMissingRootIsAnError) {
  TempDir dir;
  int errors = 0;
  int visits = 0;
  walk_directory(
      dir.path() / "nope", [&](const WalkEntry&) { ++visits; return WalkStep::go_on; },
      [&](const fs::path&, const std::error_code&) { ++errors; });
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(visits, 0);
}

TEST(DirectoryWalk, DepthCostsNoCallStack) {
  TempDir dir;
  fs::path deep = dir.path();
  for (int k = 0; k < 300; ++k) deep /= "d";
  fs::create_directories(deep);
  // The root and the 300 nested folders. A missing level would show here as a smaller count.
  EXPECT_EQ(walk_all(dir.path()).size(), 301u);
}

}  // namespace
