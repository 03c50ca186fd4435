// File digests, modification times and stamps over real files.
#include "utils/hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "utils/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using vl::test::TempDir;
using vl::test::write_file;
using namespace vl::utils;

// Serves as the reference the file digests are compared with: it hashes the whole string in a
// single SHA256 call, so it shares no reading loop with compute_file_hash. The format {:02x} pads
// each byte to two digits, so byte 0x0a becomes "0a"; without the padding the text would lose
// digits.
std::string one_piece_sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// Sets the last-write time to seconds + nanoseconds since 1970.
void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
  // utimensat takes the access time first and the modification time second, and both get the same
  // value here. Nanoseconds count forward from the second even before 1970. ASSERT_EQ may stand
  // here because the function returns void; when it fails it leaves this helper, not the calling
  // test.
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileHash, DigestsAreLowerHexOfEveryByte) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // 8192 and 8193 bytes make a reader that works in 8192-byte blocks end once on a full block and
  // once on a block of a single byte. The binary case gives its length 4 explicitly, because a
  // string built from the bare literal would end at the leading zero byte; with the 20000 bytes
  // after it the file has 20004 bytes.
  const Case cases[] = {
      {"empty", ""},
      {"abc", "abc"},
      {"one block", std::string(8192, 'x')},
      {"one block and a byte", std::string(8192, 'x') + "y"},
      {"binary", std::string("\0\xff\x80\n", 4) + std::string(20000, '\x01')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / c.name;
    write_file(path, c.bytes);
    const auto digest = compute_file_hash(path.string());
    ASSERT_TRUE(digest.ok()) << digest.error().text;
    EXPECT_EQ(*digest, one_piece_sha256(c.bytes));
  }
  // The two literal digests tie the test to fixed values, so a mistake shared by the helper and
  // compute_file_hash, such as upper-case digits, can't cancel out.
  EXPECT_EQ(*compute_file_hash((dir.path() / "empty").string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*compute_file_hash((dir.path() / "abc").string()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FileHash, ErrorsQuoteThePathAndNameTheSystemError) {
  TempDir dir;
  // The file name holds a backslash, spaces and double quotes, and the file is never created. In
  // the messages the path is expected between quotes, with a backslash put before each backslash
  // and each inner quote, as the pieces below spell out.
  const std::string missing = (dir.path() / "a\\b \"c\".txt").string();
  // Built by appending: "\"" + std::string draws a false -Wrestrict from GCC 12 at -O3.
  std::string quoted(1, '"');
  quoted += dir.path().string();
  quoted += "/a\\\\b \\\"c\\\".txt\"";
  const auto digest = compute_file_hash(missing);
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().text, "Failed to open file " + quoted + ": No such file or directory (os error 2)");
  const auto time = file_modified_time(missing);
  ASSERT_FALSE(time.ok());
  EXPECT_EQ(time.error().text, "Failed to get metadata for " + quoted + ": No such file or directory (os error 2)");

  // A folder opens on this system but cannot be read; its time can.
  const auto folder = compute_file_hash(dir.path().string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().text,
            "Failed to read file \"" + dir.path().string() + "\": Is a directory (os error 21)");
  // Reading the time needs no reading of contents, so the same folder that fails to hash must
  // still give a time.
  EXPECT_TRUE(file_modified_time(dir.path().string()).ok());
}

TEST(FileModifiedTime, WritesUtcWithTheShortestExactFraction) {
  TempDir dir;
  const fs::path path = dir.path() / "f.txt";
  write_file(path, "x");
  struct Case {
    time_t seconds;
    long nanoseconds;
    const char* text;
  };
  // The fraction grows in groups of three digits: none, 3, 6 or 9, whichever is the first to hold
  // the value exactly. 123456700 ns doesn't fit in six digits, so it is written with nine,
  // trailing zeros included. The last case is -2 s plus 0.5 s, which is 1.5 s before 1970 and so
  // 23:59:58.500; treating the fraction as negative would give another second.
  const Case cases[] = {
      {1700000000, 0, "2023-11-14T22:13:20+00:00"},
      {1700000000, 500'000'000, "2023-11-14T22:13:20.500+00:00"},
      {1700000000, 123'456'000, "2023-11-14T22:13:20.123456+00:00"},
      {1700000000, 123'456'700, "2023-11-14T22:13:20.123456700+00:00"},
      {1700000000, 1, "2023-11-14T22:13:20.000000001+00:00"},
      {-2, 500'000'000, "1969-12-31T23:59:58.500+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    set_mtime(path, c.seconds, c.nanoseconds);
    const auto text = file_modified_time(path.string());
    ASSERT_TRUE(text.ok()) << text.error().text;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(FileModifiedTime, FollowsLinksToTheTarget) {
  TempDir dir;
  write_file(dir.path() / "target.txt", "x");
  // The target gets a time in 2020 while the link is created now, so the two can't be confused:
  // only a read that goes through the link gives the expected text.
  set_mtime(dir.path() / "target.txt", 1600000000, 0);
  fs::create_symlink(dir.path() / "target.txt", dir.path() / "link.txt");
  EXPECT_EQ(*file_modified_time((dir.path() / "link.txt").string()), "2020-09-13T12:26:40+00:00");
}

// One status call stands for the separate reads of the size and the time, and for the library's
// file time in milliseconds that the inputs snapshot has always recorded.
TEST(FileStatus, TellsWhatTheSeparateReadsTell) {
  TempDir dir;
  const fs::path path = dir.path() / "f.txt";
  write_file(path, "12345");
  // The times before 1970 test the rounding. -1 s plus 999999999 ns is one nanosecond before the
  // epoch, which duration_cast cuts towards zero to 0 ms, where rounding down would give -1. -2 s
  // plus 500000000 ns is exactly -1500 ms.
  const std::pair<time_t, long> times[] = {
      {1700000000, 0}, {1700000000, 999'999'999}, {1700000000, 1}, {0, 0}, {-1, 999'999'999}, {-2, 500'000'000},
  };
  for (const auto& [seconds, nanoseconds] : times) {
    SCOPED_TRACE(fmt::format("{} s {} ns", seconds, nanoseconds));
    set_mtime(path, seconds, nanoseconds);
    const auto status = read_file_status(path.string());
    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(status->size, 5u);
    EXPECT_TRUE(status->regular);
    EXPECT_EQ(status->modified, *file_modified_time(path.string()));
    // The file clock may count from another epoch than 1970, so to_sys must convert the time
    // before it can be compared with modified_ms.
    const auto since = std::chrono::file_clock::to_sys(fs::last_write_time(path)).time_since_epoch();
    EXPECT_EQ(status->modified_ms, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
  // A folder is a successful status with regular unset, not an error, so callers have to look at
  // the flag themselves.
  EXPECT_FALSE(read_file_status(dir.path().string())->regular);
  const std::string missing = (dir.path() / "missing.txt").string();
  EXPECT_EQ(read_file_status(missing).error().text, file_modified_time(missing).error().text);
}

TEST(UnchangedFileFacts, AreGivenOnlyForTheFileTheStampDescribes) {
  TempDir dir;
  const fs::path path = dir.path() / "doc.txt";
  write_file(path, "first");
  set_mtime(path, 1700000000, 0);
  // The stamp is taken after set_mtime, since setting the time is itself a status change and would
  // make an earlier stamp out of date.
  const auto before = read_file_stamp(path.string());
  ASSERT_TRUE(before.ok()) << before.error().text;

  // The result has three outcomes: an error, success without facts when the file no longer matches
  // the stamp, and success with facts. That is why ok() and has_value() are checked one after the
  // other.
  const auto same = read_unchanged_file_facts(path.string(), *before);
  ASSERT_TRUE(same.ok());
  ASSERT_TRUE(same->has_value());
  EXPECT_EQ((*same)->digest, one_piece_sha256("first"));
  EXPECT_EQ((*same)->modified, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ((*same)->stamp, *before);

  // Written to while the caller held the stamp: the size differs.
  write_file(path, "second!");
  // The modification time is put back to that of the stamp, so it can't be what gives the change
  // away; the sizes are 7 and 5 bytes.
  set_mtime(path, 1700000000, 0);
  const auto written = read_unchanged_file_facts(path.string(), *before);
  ASSERT_TRUE(written.ok());
  EXPECT_FALSE(written->has_value());

  // Rewritten in place with the same size, the time put back: the status change still shows.
  write_file(path, "first");
  set_mtime(path, 1700000000, 0);
  const auto restored = read_file_stamp(path.string());
  ASSERT_TRUE(restored.ok());
  // Without the pause both rewrites could fall in one tick of the clock that dates status changes,
  // and the two stamps could come out equal.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the file system's clock tick
  write_file(path, "FIRST");
  set_mtime(path, 1700000000, 0);
  const auto rewritten = read_file_stamp(path.string());
  ASSERT_TRUE(rewritten.ok());
  // Size and modification time are shown to be equal first, so the inequality below must come from
  // another part of the stamp.
  EXPECT_EQ(rewritten->size, restored->size);
  EXPECT_EQ(rewritten->modified_ns, restored->modified_ns);
  EXPECT_NE(*rewritten, *restored);

  // Replaced by a rename with the same size and time: another inode.
  write_file(path, "first");
  set_mtime(path, 1700000000, 0);
  const auto current = read_file_stamp(path.string());
  write_file(dir.path() / "new.txt", "first");
  set_mtime(dir.path() / "new.txt", 1700000000, 0);
  // The rename puts the inode of new.txt under the old path. Contents, size and modification time
  // all equal those behind the stamp, and still no facts may be given.
  fs::rename(dir.path() / "new.txt", path);
  const auto renamed = read_unchanged_file_facts(path.string(), *current);
  ASSERT_TRUE(renamed.ok());
  EXPECT_FALSE(renamed->has_value());

  fs::remove(path);
  // A file that is gone is an error, unlike a changed file, which is a success without facts.
  EXPECT_FALSE(read_unchanged_file_facts(path.string(), *current).ok());
}

}  // namespace
