#include "commands/pack_build/pack_commit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>
#include <string>

#include "commands/pack_fixture.hpp"
#include "utils/file_io.hpp"
#include "utils/test_env.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;
using vl::test::Scratch;

// Every file under the pack folder with its text, by its path in the folder.
std::map<std::string, std::string> files_of(const fs::path& pack) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(pack)) {
    if (entry.is_regular_file()) out[fs::relative(entry.path(), pack).string()] = vl::test::read_file(entry.path());
  }
  return out;
}

// A file no one may remove while this lives (the file system's immutable flag); `set()` is false
// where the flag cannot be set (no privilege, or a file system without it).
class Unremovable {
 public:
  explicit Unremovable(fs::path path) : path_(std::move(path)) {}
  ~Unremovable() { change(false); }
  Unremovable(const Unremovable&) = delete;
  Unremovable& operator=(const Unremovable&) = delete;
  bool set() { return set_ = change(true); }
  void clear() { change(false); }

 private:
  bool change(bool on) {
    if (!on && !set_) return true;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    if (ok && !on) set_ = false;
    return ok;
  }
  fs::path path_;
  bool set_ = false;
};

class PackCommit : public testing::Test {
 protected:
  void SetUp() override {
    pack_ = scratch_.path() / "pack";
    vl::test::write_file(pack_ / "combined" / "files.md", "old files");
    vl::test::write_file(pack_ / "combined" / "emails.md", "old emails");
    vl::test::write_file(pack_ / "consent-manifest.json", "old consent");
    vl::test::write_file(pack_ / "old.zip", "zip");
    vl::test::write_file(pack_ / "individual" / "a.md", "document");
  }
  // A new pack of files.md and the contribution manifest, staged.
  PackStaging staged() {
    auto staging = PackStaging::open(pack_);
    EXPECT_TRUE(staging.ok());
    vl::test::write_file(staging->combined() / "files.md", "new files");
    vl::test::write_file(staging->side() / "contribution-manifest.json", "new contribution");
    return std::move(*staging);
  }
  Scratch scratch_;
  fs::path pack_;
};

const std::map<std::string, std::string> new_pack = {{"combined/files.md", "new files"},
                                                     {"contribution-manifest.json", "new contribution"},
                                                     {"individual/a.md", "document"}};

// The staging folder goes on a thread of its own after the commit, by the staging's end.
TEST_F(PackCommit, ACommitLeavesExactlyTheNewPackAndNoStaging) {
  {
    PackStaging staging = staged();
    ASSERT_TRUE(staging.commit().ok());
  }
  EXPECT_EQ(files_of(pack_), new_pack);
  EXPECT_FALSE(fs::exists(pack_ / staging_folder_name));
}

// A process that ends before its staging folder is gone leaves links to the files the commit
// replaced: the next build takes them away, and the new pack stays as committed.
TEST_F(PackCommit, AStagingLeftAfterItsCommitGoesAndThePackStays) {
  {
    PackStaging staging = staged();
    ASSERT_TRUE(staging.commit().ok());
  }
  const fs::path aside = pack_ / staging_folder_name / replaced_folder_name;
  fs::create_directories(aside);
  fs::create_hard_link(pack_ / "combined" / "files.md", aside / "0");
  vl::test::write_file(aside / "1", "old emails");
  ASSERT_TRUE(recover_pack_commit(pack_).ok());
  EXPECT_EQ(files_of(pack_), new_pack);
  EXPECT_FALSE(fs::exists(pack_ / staging_folder_name));
}

TEST_F(PackCommit, StagingGoneWithoutACommitLeavesTheLastPackAsItWas) {
  const auto before = files_of(pack_);
  { PackStaging staging = staged(); }
  EXPECT_EQ(files_of(pack_), before);
  // A build killed before its commit leaves its staging; the next one takes it away.
  {
    PackStaging staging = staged();
    fs::rename(pack_ / staging_folder_name, scratch_.path() / "left");
  }
  fs::rename(scratch_.path() / "left", pack_ / staging_folder_name);
  ASSERT_TRUE(recover_pack_commit(pack_).ok());
  EXPECT_EQ(files_of(pack_), before);
}

TEST_F(PackCommit, AFailedWriteOfTheJournalLeavesTheLastPack) {
  const auto before = files_of(pack_);
  {
    PackStaging staging = staged();
    const utils::FileStepFault full(utils::FileStep::write, 1);
    EXPECT_FALSE(staging.commit().ok());
    EXPECT_FALSE(staging.decided());
  }
  EXPECT_EQ(files_of(pack_), before);
}

TEST_F(PackCommit, ACommitCutShortAfterItsJournalIsFinishedByTheNextRecovery) {
  PackStaging staging = staged();
  {
    // The journal's own rename passes; the first rename of a staged file fails.
    const utils::FileStepFault lost(utils::FileStep::rename, 2);
    EXPECT_FALSE(staging.commit().ok());
  }
  EXPECT_TRUE(staging.decided());
  ASSERT_TRUE(recover_pack_commit(pack_).ok());
  EXPECT_EQ(files_of(pack_), new_pack);
  // Once more changes nothing.
  ASSERT_TRUE(recover_pack_commit(pack_).ok());
  EXPECT_EQ(files_of(pack_), new_pack);
}

// Recovery that finishes a commit but cannot remove its staging folder leaves the journal there:
// a build staging into that folder and killed before its own commit would have the next recovery
// put its half-written files in place. It is never staged into; the build says why.
TEST_F(PackCommit, AStagingThatCannotBeRemovedIsNeverStagedIntoAgain) {
  {
    PackStaging staging = staged();
    const utils::FileStepFault lost(utils::FileStep::rename, 2);
    EXPECT_FALSE(staging.commit().ok());
  }
  Unremovable journal(pack_ / staging_folder_name / commit_journal_file);
  if (!journal.set()) GTEST_SKIP() << "the immutable flag cannot be set here";
  auto blocked = PackStaging::open(pack_);
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error().text.find("Failed to remove"), std::string::npos) << blocked.error().text;
  journal.clear();
  auto staging = PackStaging::open(pack_);
  ASSERT_TRUE(staging.ok());
  EXPECT_FALSE(fs::exists(pack_ / staging_folder_name / commit_journal_file));
  EXPECT_EQ(files_of(pack_), new_pack);
}

TEST_F(PackCommit, KeptFilesOfTheLastPackStay) {
  {
    auto staging = PackStaging::open(pack_);
    ASSERT_TRUE(staging.ok());
    vl::test::write_file(staging->combined() / "files.md", "new files");
    staging->keep_current_files();
    ASSERT_TRUE(staging->commit().ok());
  }
  EXPECT_EQ(files_of(pack_), (std::map<std::string, std::string>{{"combined/emails.md", "old emails"},
                                                                  {"combined/files.md", "new files"},
                                                                  {"consent-manifest.json", "old consent"},
                                                                  {"individual/a.md", "document"}}));
}

}  // namespace
}  // namespace vl::commands::build
