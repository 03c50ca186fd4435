// Whole-file writes from pieces: every byte in order across the batches of one system call, an
// existing file replaced exactly whatever its old length, and a link in the file's place refused.
#include "utils/file_io.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// Reads give the whole file, or the reason in the system's words; a pipe in the file's place is
// refused, not waited on.
TEST(ReadFileText, GivesTheWholeFileOrTheReason) {
  TempDir dir;
  const fs::path text = dir.write("text.md", "line one\nline two\n");
  const fs::path empty = dir.write("empty.md", "");
  const fs::path folder = dir.path() / "folder.md";
  fs::create_directory(folder);
  const fs::path pipe = dir.path() / "pipe.md";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path socket_path = dir.path() / "socket.md";
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof(address.sun_path));
  std::copy(socket_path.native().begin(), socket_path.native().end(), address.sun_path);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  struct Case {
    fs::path path;
    std::uint64_t max_bytes;
    std::string text_or_error;
    bool ok;
  };
  const std::vector<Case> cases = {
      {text, 1024, "line one\nline two\n", true},
      {text, 18, "line one\nline two\n", true},
      {text, 17, "larger than 17 bytes", false},
      {empty, 0, "", true},
      {dir.path() / "missing.md", 1024, "No such file or directory", false},
      {folder, 1024, "Is a directory", false},
      {pipe, 1024, "Operation not supported", false},
      {socket_path, 1024, "Operation not supported", false},
  };
  // Read into one buffer again and again, a shorter file leaves nothing of a longer one behind.
  std::string buffer = "a longer text that an earlier file left in the buffer";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string() + " " + std::to_string(c.max_bytes));
    const auto read = vl::utils::read_file_text(c.path, c.max_bytes);
    ASSERT_EQ(read.ok(), c.ok);
    EXPECT_EQ(read.ok() ? *read : read.error().text, c.text_or_error);
    const auto into = vl::utils::read_file_text_into(c.path, c.max_bytes, buffer);
    ASSERT_EQ(into.ok(), c.ok);
    EXPECT_EQ(into.ok() ? buffer : into.error().text, c.text_or_error);
  }
  ::close(listening);
}

// A buffer read into again holds the later file alone, whatever it held before.
TEST(ReadFileText, ReadsIntoAKeptBufferExactlyTheFile) {
  TempDir dir;
  const fs::path large = dir.write("large.md", std::string(100'000, 'l'));
  const fs::path small = dir.write("small.md", "small\n");
  const fs::path empty = dir.write("empty.md", "");
  std::string buffer = "left over";
  for (const fs::path& path : {large, small, empty, large}) {
    SCOPED_TRACE(path.filename().string());
    ASSERT_TRUE(vl::utils::read_file_text_into(path, 1u << 20, buffer).ok());
    EXPECT_EQ(buffer, read_back(path));
  }
  const auto missing = vl::utils::read_file_text_into(dir.path() / "missing.md", 1u << 20, buffer);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "No such file or directory");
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

// A write that fails part way leaves what it wrote and nothing of the longer file before it.
TEST(WriteFilePieces, AWriteThatFailsPartWayLeavesNoOldTail) {
  TempDir dir;
  const fs::path file = dir.write("long.md", std::string(1000, 'o'));
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 300;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::error_code failed = vl::utils::write_file(file, std::string(500, 'n'), false);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failed, std::errc::file_too_large);
  EXPECT_EQ(read_back(file), std::string(300, 'n'));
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

// A replaced file stays whole when its write, its flush or its rename fails, whichever time that
// step comes round: the target keeps the last text that was put in place, and the answer names
// the step that failed.
TEST(ReplaceFile, AFailedStepLeavesTheOldFileIntact) {
  using vl::utils::FileStep;
  const struct {
    FileStep step;
    unsigned nth;
    std::string_view kept;  // after replacing "old" by "first", then by "second"
    std::string_view error;
  } cases[] = {
      {FileStep::write, 1, "old", "Failed to write the file: No space left on device"},
      {FileStep::flush, 1, "old", "Failed to write the file: No space left on device"},
      {FileStep::rename, 1, "old", "Failed to rename the file: No space left on device"},
      {FileStep::flush, 2, "first", "Failed to write the file: No space left on device"},
      {FileStep::rename, 2, "first", "Failed to rename the file: No space left on device"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path target = dir.write("settings.json", "old");
    const fs::path temp = dir.path() / "settings.json.tmp";
    std::string error;
    {
      const vl::utils::FileStepFault fault(c.step, c.nth);
      for (const std::string_view text : {"first", "second"}) {
        const auto replaced =
            vl::utils::replace_file(temp, target, text, "Failed to write the file", "Failed to rename the file");
        if (!replaced.ok()) {
          error = replaced.error().text;
          break;
        }
      }
      EXPECT_EQ(fault.steps_seen(), c.nth) << c.error;
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(read_back(target), c.kept) << c.error;
  }
  // Once the fault is gone the steps go ahead again.
  TempDir dir;
  const fs::path target = dir.write("settings.json", "old");
  EXPECT_TRUE(vl::utils::replace_file(dir.path() / "t.tmp", target, "new", "w", "r").ok());
  EXPECT_EQ(read_back(target), "new");
}
