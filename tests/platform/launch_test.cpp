// Launching through the desktop's default handler, with a fake handler registered in a private
// XDG data folder. The handler writes the one argument it received, so quoting faults show.
#include "platform/launch.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Tests handing URIs, folders and web addresses to the desktop. The fixture sets up a private
// desktop once for its suite, with a shell script as default handler for the vltest scheme and for
// folders. A launch starts that script in another process, which leaves its argument in out.txt,
// and the test polls for the file and compares the text. The web address test needs no desktop:
// its runner records the command line and starts nothing.
class FakeHandler : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable string.
    std::string tmpl = (fs::temp_directory_path() / "vl-launch-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    const fs::path script = root_ / "handler.sh";
    // The script writes to a .part file and then renames it. wait_for_output looks just for the
    // final name, so it cannot read a half-written argument.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << out().string() << ".part\"\n"
                          << "mv \"" << out().string() << ".part\" \"" << out().string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(root_ / "data/applications/vl-fake.desktop")
        << "[Desktop Entry]\nType=Application\nName=fake\nExec=" << script.string() << " %u\n"
        << "MimeType=x-scheme-handler/vltest;inode/directory;\n";
    std::ofstream(root_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/vltest=vl-fake.desktop\ninode/directory=vl-fake.desktop\n";
    // GIO reads these once, on first use in the process.
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "none").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    ::unsetenv("DISPLAY");
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  // Without this, a test could find the output of the one before it and compare that.
  void SetUp() override { fs::remove(out()); }

  static fs::path out() { return root_ / "out.txt"; }
  static std::string wait_for_output() {
    // Waits at most 200 times 25 ms, about 5 seconds. If the file never comes, the stream stays
    // unopened and the result is an empty string, which fails the caller's comparison.
    for (int i = 0; i < 200 && !fs::exists(out()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(out());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static fs::path root_;
};
fs::path FakeHandler::root_;

TEST_F(FakeHandler, UriReachesTheHandlerAsOneArgument) {
  // The semicolon, $( ), quotes and ampersand would each mean something to a shell, so an equal
  // text shows that none took part unquoted.
  const std::string uri = "vltest://host/a;b$(touch%20x)?q='1'&r=\"2\"";
  ASSERT_TRUE(vl::platform::open_uri(uri).ok());
  EXPECT_EQ(wait_for_output(), uri);
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(FakeHandler, RevealFallsBackToTheFolderWithoutAFileManager) {
  fs::create_directories(root_ / "pack dir");
  std::ofstream(root_ / "pack dir" / "export.md") << "x";
  ASSERT_TRUE(vl::platform::reveal_in_file_manager(root_ / "pack dir" / "export.md").ok());
  // The bus address set above leads nowhere, so no file manager can be asked to select the file.
  // The handler gets the folder that holds it, with the blank in its name intact.
  EXPECT_EQ(wait_for_output(), (root_ / "pack dir").string());
}

TEST_F(FakeHandler, RefusesWhatIsNotAUri) {
  for (std::string_view bad : {"", "no scheme", "vltest://[::1/x"}) {
    auto r = vl::platform::open_uri(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text, "Failed to open " + std::string(bad) + ": not a valid URI");
  }
  // This one is a valid URI without a handler, so it fails later and with another reason after the
  // same prefix.
  auto unknown = vl::platform::open_uri("vlnohandler:x");
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().text.starts_with("Failed to open vlnohandler:x: ")) << unknown.error().text;
}

TEST(OpenWebUrl, HandsOnlyWebAddressesToXdgOpenAsOneArgument) {
  std::vector<std::vector<std::string>> runs;
  int status = 0;
  // status is captured by reference, so setting it to 3 further down changes what the same runner
  // returns.
  const vl::platform::ProcessRunner runner = [&](const std::vector<std::string>& argv) -> vl::Result<int> {
    runs.push_back(argv);
    return status;
  };
  const std::string url = "https://example.com/a?b=$(x)&c='1'";
  ASSERT_TRUE(vl::platform::open_web_url(url, runner).ok());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"xdg-open", url}));
  EXPECT_TRUE(vl::platform::open_web_url("HTTP://user@host:8/x", runner).ok());

  for (std::string_view bad : {"", "file:///etc/passwd", "javascript:alert(1)", "--help", "http://", "https:///x",
                               "http://user@/x", "http://a b", "http://a\nb", "ftp://host/"}) {
    auto r = vl::platform::open_web_url(bad, runner);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text, "unsupported scheme");
  }
  // Still the two accepted addresses: the refused ones never reached the runner.
  EXPECT_EQ(runs.size(), 2u);
  status = 3;
  auto failed = vl::platform::open_web_url(url, runner);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "xdg-open exited with status 3");
}

}  // namespace
