// The walk filter of the selection routing: ignored names below the selected folder, exclusions
// with their counter, and the selected folder's own components.
#include "commands/pack_build/selection/selection_walk_filter.hpp"

#include <gtest/gtest.h>

#include "commands/pack_build/selection/selection_route.hpp"
#include "commands/pack_fixture.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;

// A relative cut decides which components are tested: names are judged on what remains of the
// entry after the root, while exclusions are judged on the whole path and are the only drops that
// raise the counter.
TEST(SelectionWalkFilter, DropsIgnoredNamesBelowTheRootWithoutCounting) {
  const fs::path root = "/home/me/tmp/.config/build/project";
  // Exclusions match whole components: private and private/a.txt are dropped and counted, whereas
  // private2/a.txt shares only leading characters and stays.
  const std::vector<std::string> excluded = {"/home/me/tmp/.config/build/project/private"};
  struct Case {
    const char* entry;
    bool keep;
    std::uint64_t counted;
  };
  const Case cases[] = {
      {"/home/me/tmp/.config/build/project", true, 0},  // the root: its own components are not tested
      {"/home/me/tmp/.config/build/project/notes.txt", true, 0},
      {"/home/me/tmp/.config/build/project/node_modules", false, 0},
      {"/home/me/tmp/.config/build/project/src/.git", false, 0},
      {"/home/me/tmp/.config/build/project/src/.env", false, 0},
      {"/home/me/tmp/.config/build/project/Thumbs.DB", false, 0},
      {"/home/me/tmp/.config/build/project/builds", true, 0},
      {"/home/me/tmp/.config/build/project/private", false, 1},
      {"/home/me/tmp/.config/build/project/private/a.txt", false, 1},
      {"/home/me/tmp/.config/build/project/private2/a.txt", true, 0},
      {"/home/me/tmp/.config/build/project/private/.git", false, 0},  // ignored first, not counted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // A fresh counter for each case makes the expected number the effect of a single call.
    std::uint64_t counter = 0;
    EXPECT_EQ(selection_walk_filter(c.entry, root, excluded, counter), c.keep);
    EXPECT_EQ(counter, c.counted);
  }
}

TEST(SelectionWalkFilter, AnExcludedRootIsCountedOnce) {
  std::uint64_t counter = 0;
  // Unlike ignored names, exclusions do apply to the root itself, here because its parent /data is
  // excluded.
  EXPECT_FALSE(selection_walk_filter("/data/docs", "/data/docs", {"/data"}, counter));
  EXPECT_EQ(counter, 1u);
}

TEST(SelectionWalkFilter, PathBelowRoot) {
  EXPECT_EQ(path_below_root("/a/b/c/d", "/a/b"), fs::path("c/d"));
  // A trailing slash on the root changes nothing.
  EXPECT_EQ(path_below_root("/a/b/c", "/a/b/"), fs::path("c"));
  EXPECT_EQ(path_below_root("/a/b", "/a/b"), fs::path());
  // A path outside the root comes back whole, so its .git component is still there to be tested.
  EXPECT_EQ(path_below_root("/x/.git/y", "/a/b"), fs::path("/x/.git/y"));
}

TEST(RouteSelectedPaths, AnExcludedFolderInsideASelectedFolderCountsOnce) {
  vl::test::Scratch s;
  s.file("d/keep.txt");
  s.file("d/private/1.txt");
  s.file("d/private/2.txt");
  s.file("d/private/3.txt");
  const auto route =
      route_selected_paths({(s / "d").string()}, normalized_excluded_paths({(s / "d/private").string() + "/"}), false);
  EXPECT_EQ(route.local_files.size(), 1u);
  // Three files lie in the folder, yet the count is 1 because the folder is cut as a unit.
  EXPECT_EQ(route.excluded_count, 1u);
  ASSERT_EQ(route.unsupported.size(), 1u);
  // The count also becomes one row among the unsupported entries.
  EXPECT_EQ(route.unsupported[0].file_name, "1 excluded path item");
}

}  // namespace
}  // namespace vl::commands::build
