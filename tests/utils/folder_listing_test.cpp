// Listing a folder with each entry's status asked relative to it.
#include "utils/folder_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using vl::test::TempDir;
using vl::utils::FolderEntry;
using vl::utils::LinkMode;

TEST(FolderListing, VisitsEveryEntryButTheDotsWithItsOwnStatus) {
  TempDir dir;
  vl::test::write_file(dir.path() / "a.txt", "four");
  fs::create_directory(dir.path() / "sub");
  fs::create_symlink(dir.path() / "a.txt", dir.path() / "to-a");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");

  // What the two status calls gave for one name. The flags tell whether each call succeeded, and
  // the stat fields start zeroed, so a failed call does not leave random mode bits to be checked.
  struct Seen {
    bool followed = false;
    struct stat followed_status {};
    bool own = false;
    struct stat own_status {};
  };
  // Keyed by name because the listing order is the file system's.
  std::map<std::string, Seen> seen;
  const auto errors = vl::utils::list_folder_entries(dir.path(), [&](const FolderEntry& entry) {
    Seen& s = seen[entry.name];
    // status fills its first argument and returns an error code, so the negation means success.
    // Both modes are asked of every entry, which for anything but a link should describe the same
    // file.
    s.followed = !entry.status(s.followed_status, LinkMode::follow);
    s.own = !entry.status(s.own_status, LinkMode::no_follow);
  });
  EXPECT_FALSE(errors.open);
  EXPECT_FALSE(errors.read);
  // Has to come before the lookups below, because operator[] adds an empty record for a name that
  // was not visited and would change the count.
  ASSERT_EQ(seen.size(), 4u);  // no "." or ".."
  EXPECT_TRUE(S_ISREG(seen["a.txt"].own_status.st_mode));
  EXPECT_EQ(seen["a.txt"].own_status.st_size, 4);
  EXPECT_TRUE(S_ISDIR(seen["sub"].own_status.st_mode));
  // A link is itself without following, its target with it; a dangling one has no target.
  EXPECT_TRUE(S_ISLNK(seen["to-a"].own_status.st_mode));
  EXPECT_TRUE(S_ISREG(seen["to-a"].followed_status.st_mode));
  EXPECT_TRUE(seen["dangling"].own);
  EXPECT_FALSE(seen["dangling"].followed);
}

// Opening and reading report their errors separately. A missing path and a regular file both fail
// at opening, so the read error stays clear and the visitor is not called.
TEST(FolderListing, AFolderThatCannotBeOpenedVisitsNothing) {
  TempDir dir;
  vl::test::write_file(dir.path() / "file", "x");
  for (const fs::path& folder : {dir.path() / "missing", dir.path() / "file"}) {
    SCOPED_TRACE(folder.string());
    int visits = 0;
    const auto errors = vl::utils::list_folder_entries(folder, [&](const FolderEntry&) { ++visits; });
    EXPECT_TRUE(errors.open);
    EXPECT_FALSE(errors.read);
    EXPECT_EQ(visits, 0);
  }
  const auto missing = vl::utils::list_folder_entries(dir.path() / "missing", [](const FolderEntry&) {});
  // Comparing with std::errc goes through the portable error condition, so the check does not
  // depend on the platform's own number.
  EXPECT_EQ(missing.open, std::errc::no_such_file_or_directory);
}

}  // namespace
