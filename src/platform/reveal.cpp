/*
 * Starts a program and waits for its exit status, and on top of that asks the desktop to show a
 * file. The request goes first over D-Bus through gdbus, with the path percent-encoded into a URI;
 * if that fails, xdg-open gets the plain parent folder. Both attempts go through the runner passed
 * in, so the order of attempts does not depend on how processes are started.
 */
#include "platform/reveal.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vl::platform {

Result<int> run_process(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program given");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow the strings of argv, which must stay unchanged until the spawn returns.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) return fail("{}", std::strerror(rc));
  int status = 0;
  // A signal may interrupt the wait; giving up then would leave the child unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("{}", std::strerror(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string file_uri_for(const std::filesystem::path& path) {
  std::string out = "file://";
  // Unsigned, so that a byte above 127 gives two hex digits: "é" in UTF-8 becomes "%C3%A9".
  for (const unsigned char c : path.string()) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<void> show_in_file_manager(const std::filesystem::path& file, const ProcessRunner& run) {
  // The URI holds no quote or backslash after encoding, so it is a safe GVariant string.
  const std::vector<std::string> show = {"gdbus",
                                         "call",
                                         "--session",
                                         "--dest",
                                         "org.freedesktop.FileManager1",
                                         "--object-path",
                                         "/org/freedesktop/FileManager1",
                                         "--method",
                                         "org.freedesktop.FileManager1.ShowItems",
                                         fmt::format("['{}']", file_uri_for(file)),
                                         ""};
  // A gdbus that cannot start and one that exits non-zero both lead to the fallback.
  if (auto status = run(show); status && *status == 0) return {};
  auto opened = run({"xdg-open", file.parent_path().string()});
  if (!opened) return std::move(opened).error();
  if (*opened != 0) return fail("xdg-open exited with status {}", *opened);
  return {};
}

}  // namespace vl::platform
