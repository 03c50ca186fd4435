// The single-instance lock and hand-over between two claims, in one process (flock() locks
// belong to the open file, so a second open conflicts just as a second process would).
#include "platform/single_instance.hpp"

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using vl::platform::claim_single_instance;
using vl::platform::Handover;
using vl::platform::InstanceLimits;
using vl::test::TempDir;

// Collects hand-overs from the listener's thread.
struct Inbox {
  // Guards items, which the listener's thread fills while the test waits.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Handover> items;

  // The handler keeps a pointer to this inbox, so the inbox must outlive the listener. The tests
  // declare it before the claim, so that the claim is destroyed first.
  vl::platform::HandoverHandler handler() {
    return [this](Handover h) {
      std::lock_guard lock(mutex);
      items.push_back(std::move(h));
      arrived.notify_all();
    };
  }
  // Returns true once at least count items are in, including those that came before the call, and
  // false after 5 seconds.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(5), [&] { return items.size() >= count; });
  }
};

const Handover first_start{{"/usr/bin/varnelith"}, "/home/u"};

// Sends raw bytes to the listener and says whether it answered anything.
bool send_raw(const fs::path& socket_path, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // An answer is one byte. If the listener closes without one, recv returns 0 and the result is
  // false, as it is when the connection fails.
  char ack = 0;
  const bool answered = ::recv(fd, &ack, 1, 0) == 1;
  ::close(fd);
  return answered;
}

TEST(SingleInstance, LaterStartHandsItsCommandLineOver) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "com.varnelith.desktop";
  Inbox inbox;
  auto first = claim_single_instance(folder, first_start, inbox.handler());
  ASSERT_TRUE(first.ok()) << first.error().text;
  ASSERT_NE(first->listener, nullptr);

  // The empty argument, the blank and the non-ASCII letter check that fields keep their borders
  // and bytes on the way.
  const Handover later{{"/usr/bin/varnelith", "varnelith://auth?x=1", "", "two words", "\xC3\xA9"}, "/work dir"};
  // The second claim succeeds but holds no listener: its command line goes to the first one's
  // inbox, and its own handler must not run.
  auto second = claim_single_instance(folder, later, [](Handover) { ADD_FAILURE() << "second listener"; });
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_EQ(second->listener, nullptr);

  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.items[0].args, later.args);
  EXPECT_EQ(inbox.items[0].working_directory, "/work dir");

  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstance, ReleasedLockAndStaleSocketMakeANewFirstInstance) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "key";
  {
    // The inner scope ends the first claim, which frees the lock before the folder is claimed
    // again.
    Inbox inbox;
    auto first = claim_single_instance(folder, first_start, inbox.handler());
    ASSERT_TRUE(first.ok());
  }
  // A socket file that nobody listens on, as a crashed run leaves it.
  std::ofstream(folder / "instance.sock") << "";
  Inbox inbox;
  auto again = claim_single_instance(folder, first_start, inbox.handler());
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_NE(again->listener, nullptr);
}

TEST(SingleInstance, TightensAnOpenFolderAndRefusesASymlink) {
  TempDir tmp;
  const fs::path open_folder = tmp.path() / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0777);
  Inbox inbox;
  {
    auto claim = claim_single_instance(open_folder, first_start, inbox.handler());
    ASSERT_TRUE(claim.ok()) << claim.error().text;
  }
  struct stat st {};
  ::stat(open_folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const fs::path link = tmp.path() / "link";
  // The link leads to a folder that was just accepted, so the refusal is due to the link itself
  // and not to its target.
  fs::create_directory_symlink(open_folder, link);
  auto refused = claim_single_instance(link, first_start, inbox.handler());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "Instance folder " + link.string() + " is not a folder of this user");
}

TEST(SingleInstance, BadPeersAreDroppedAndTheListenerGoesOn) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "key";
  Inbox inbox;
  // A small limit and a short timeout let the test reach both quickly.
  InstanceLimits limits;
  limits.max_message_bytes = 64;
  limits.io_timeout = std::chrono::milliseconds(200);
  auto first = claim_single_instance(folder, first_start, inbox.handler(), limits);
  ASSERT_TRUE(first.ok());
  const fs::path socket_path = folder / "instance.sock";

  // A frame is the mark VLH1, the payload length in four bytes, lowest first, and the payload. A
  // length of 65 becomes 41 00 00 00 in hex. The length is passed apart from the payload so that
  // the two can disagree.
  auto frame = [](std::string payload, std::uint32_t claimed) {
    std::string f = "VLH1";
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>((claimed >> (8 * i)) & 0xFF));
    return f + payload;
  };
  const std::string bad[] = {
      "hello",                                         // no frame at all
      frame(std::string(65, 'a'), 65),                 // over the limit
      frame("/\0a\0", 0xFFFFFFF0u),                    // a length that is a lie
      frame(std::string("/\0abc", 5), 5),              // last field not ended
      frame(std::string("/\0ab\0", 5), 9),             // shorter than claimed, then EOF
  };
  for (const auto& b : bad) EXPECT_FALSE(send_raw(socket_path, b));

  // The limit itself passes.
  const std::string exact(std::string("/\0", 2) + std::string(61, 'x') + std::string(1, '\0'));
  // The payload is the working directory and then the arguments, each ended by a zero byte: 2 for
  // "/", 61 letters and 1 final zero make 64, exactly the limit.
  ASSERT_EQ(exact.size(), 64u);
  EXPECT_TRUE(send_raw(socket_path, frame(exact, 64)));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.items[0].args, (std::vector<std::string>{std::string(61, 'x')}));
  EXPECT_EQ(inbox.items.size(), 1u);

  // A later start whose command line is too long is told so and nothing arrives.
  const Handover huge{{"/usr/bin/varnelith", std::string(100, 'y')}, "/"};
  // The 100 letters alone exceed the 64 bytes, so this start gets an error and does not become a
  // listener.
  auto refused = claim_single_instance(folder, huge, inbox.handler(), limits);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text,
            "Failed to reach the running instance: the command line is longer than 64 bytes");
}

TEST(SingleInstance, RefusesAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir tmp;
  const fs::path folder = tmp.path() / "key";
  Inbox inbox;
  auto first = claim_single_instance(folder, first_start, inbox.handler());
  ASSERT_TRUE(first.ok());
  // Open the way so that only the peer check stands between the other user and the listener.
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0755);
  const fs::path socket_path = folder / "instance.sock";
  ::chmod(socket_path.c_str(), 0777);
  // The frame is well formed, 5 bytes holding "/" and "ab", so its content gives no reason to drop
  // it.
  std::string frame = std::string("VLH1") + std::string("\x05\0\0\0", 4) + std::string("/\0ab\0", 5);

  // The child reports through its exit code and leaves with _exit, which skips the cleanup of
  // objects copied from the parent, such as the temporary folder.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // do it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(send_raw(socket_path, frame) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 3: could not switch user";
  EXPECT_TRUE(inbox.items.empty());
}

}  // namespace
