// The single-instance lock and hand-over. The first instance holds flock() on "instance.lock"
// for its lifetime, so two starts can never both listen, and a socket left by a crashed run is
// simply replaced. A hand-over is one frame: "VLH1", a 32-bit little-endian length, then the
// working directory and each argument, each ended by NUL (none of them can hold a NUL). The
// running instance answers one byte once it has taken the frame.
#include "platform/file_descriptor.hpp"
#include "platform/single_instance.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vl::platform {
namespace {

constexpr char frame_magic[4] = {'V', 'L', 'H', '1'};
// Four magic bytes and four length bytes.
constexpr std::size_t header_bytes = 8;
constexpr char ack_byte = 'A';
constexpr const char* lock_file_name = "instance.lock";
constexpr const char* socket_file_name = "instance.sock";
constexpr int listen_backlog = 8;
constexpr std::chrono::milliseconds connect_retry_pause{20};

std::string errno_text(int err) { return std::strerror(err); }

using Fd = FileDescriptor;

// An existing folder passes mkdir's EEXIST and is judged by the checks that follow, like one just
// made.
Result<void> ensure_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Failed to create instance folder {}: {}", folder.string(), errno_text(errno));
  }
  // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    return fail("Failed to create instance folder {}: {}", folder.string(), errno_text(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail("Instance folder {} is not a folder of this user", folder.string());
  }
  // Any group or other permission bit triggers the chmod: 0755 & 077 is 055, so the mode becomes
  // 0700; a folder already at 0700 is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail("Failed to make instance folder {} private: {}", folder.string(), errno_text(errno));
  }
  return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating NUL must fit too, hence >= and the size() + 1 bytes copied below.
  if (text.size() >= sizeof(addr.sun_path)) return fail("Socket path too long: {}", text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us. A zero timeout
  // would mean waiting without limit.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The kernel supplies these credentials, not the peer. Both sides use this check: the listener on
// each connection, the later start before it sends its command line.
bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
    // turns a vanished peer into an error return; without it SIGPIPE could end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before all bytes came. A receive timeout also ends here, as an
    // error other than EINTR.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The folder comes first and is terminated even when empty, so a payload has at least one byte.
// Folder "/a" with the arguments "x" and "" gives six bytes: "/a", NUL, "x", NUL, NUL; the empty
// argument survives as a lone NUL.
std::string encode_payload(const Handover& h) {
  std::string payload = h.working_directory;
  payload.push_back('\0');
  for (const auto& a : h.args) {
    payload += a;
    payload.push_back('\0');
  }
  return payload;
}

// Reads one frame from a peer; nothing when it is malformed or over the limit.
std::optional<Handover> read_frame(int fd, std::size_t max_bytes) {
  char header[header_bytes];
  if (!read_all(fd, header, sizeof header) || std::memcmp(header, frame_magic, sizeof frame_magic) != 0) {
    return std::nullopt;
  }
  std::uint32_t len = 0;
  // The cast to unsigned char keeps bytes above 127 from being sign-extended. Bytes 5, 1, 0, 0
  // give 5 + 256 = 261.
  for (int i = 0; i < 4; ++i) len |= std::uint32_t{static_cast<unsigned char>(header[4 + i])} << (8 * i);
  // The length is the peer's word, so it is checked before memory is allocated for it.
  if (len == 0 || len > max_bytes) return std::nullopt;
  std::string payload(len, '\0');
  // The last byte must be NUL: the splitting loop below relies on it, as find then hits a
  // terminator for every field.
  if (!read_all(fd, payload.data(), payload.size()) || payload.back() != '\0') return std::nullopt;
  Handover h;
  std::size_t start = 0;
  bool first = true;
  while (start < payload.size()) {
    const std::size_t end = payload.find('\0', start);
    std::string field = payload.substr(start, end - start);
    if (first) {
      h.working_directory = std::move(field);
      first = false;
    } else {
      h.args.push_back(std::move(field));
    }
    start = end + 1;
  }
  return h;
}

// Run by the start that did not get the lock. Success means the running instance's handler has
// returned, because serve() sends the acknowledgement only after that.
Result<void> hand_over(const std::filesystem::path& socket_path, const Handover& own, const InstanceLimits& limits) {
  VL_TRY(sockaddr_un addr, socket_address(socket_path));
  const std::string payload = encode_payload(own);
  // Checked before connecting, so the user gets the real reason; read_frame would merely drop the
  // frame unanswered.
  if (payload.size() > limits.max_message_bytes) {
    return fail("Failed to reach the running instance: the command line is longer than {} bytes",
                limits.max_message_bytes);
  }
  std::string frame(frame_magic, sizeof frame_magic);
  const auto len = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
  frame += payload;

  // The first instance takes the lock a moment before it listens: retry for a short while.
  const auto deadline = std::chrono::steady_clock::now() + limits.connect_timeout;
  Fd fd;
  while (true) {
    // Each attempt uses a new socket, since the state of one whose connect failed is not
    // specified.
    fd = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail("Failed to reach the running instance: {}", errno_text(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    // Saved at once, before later calls can change errno.
    const int err = errno;
    // ENOENT means the socket file is not there yet, ECONNREFUSED that nobody listens on it, such
    // as a file left by a crash. Both can pass while the first instance starts up; other errors
    // end the attempt at once.
    if ((err != ECONNREFUSED && err != ENOENT && err != EAGAIN) || std::chrono::steady_clock::now() >= deadline) {
      return fail("Failed to reach the running instance: {}", errno_text(err));
    }
    std::this_thread::sleep_for(connect_retry_pause);
  }
  if (!peer_is_this_user(fd.get())) return fail("Failed to reach the running instance: it belongs to another user");
  set_timeouts(fd.get(), limits.io_timeout);
  char ack = 0;
  if (!write_all(fd.get(), frame.data(), frame.size()) || !read_all(fd.get(), &ack, 1) || ack != ack_byte) {
    return fail("Failed to reach the running instance: it did not take the hand-over");
  }
  return {};
}

}  // namespace

// What the listener and its thread share. The thread holds a plain pointer to it, so it must
// outlive the thread; the listener's destructor joins before the state goes. The pipe exists only
// to wake the thread from poll.
struct InstanceListener::State {
  std::filesystem::path socket_path;
  Fd lock_fd;
  Fd listen_fd;
  Fd stop_read, stop_write;
  HandoverHandler handler;
  InstanceLimits limits;
  std::thread thread;

  void serve() {
    while (true) {
      pollfd fds[2] = {{listen_fd.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested before the listening socket, so a stop wins over a connection that is already
      // waiting.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd peer(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // One peer at a time, each bounded by the I/O timeout; a bad peer is dropped unanswered.
      if (!peer || !peer_is_this_user(peer.get())) continue;
      set_timeouts(peer.get(), limits.io_timeout);
      auto handover = read_frame(peer.get(), limits.max_message_bytes);
      if (!handover) continue;
      // Runs on this thread before the answer: a slow handler delays the next peers and uses up
      // the sender's receive timeout.
      handler(std::move(*handover));
      write_all(peer.get(), &ack_byte, 1);
    }
  }
};

InstanceListener::InstanceListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstanceListener::~InstanceListener() {
  const char stop = 1;
  // A one-byte write to an empty pipe that we own cannot fail.
  [[maybe_unused]] const ssize_t n = ::write(state_->stop_write.get(), &stop, 1);
  // Waits for a handler that is still running. The socket file is removed only after that, while
  // the state still holds the lock, so it cannot be the socket of a newer instance.
  if (state_->thread.joinable()) state_->thread.join();
  ::unlink(state_->socket_path.c_str());
}

std::filesystem::path instance_folder(std::string_view key) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is ignored, since the folder would then depend on where each start was made.
  // The fallback in /tmp carries the user id, so users do not share a folder.
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / std::string(key);
  return std::filesystem::path("/tmp") / fmt::format("{}-{}", key, ::geteuid());
}

// The lock decides the role: whoever gets it replaces the socket and listens, and whoever finds it
// taken hands over. The socket may be unlinked only by the holder of the lock, or a live listener
// would lose its address.
Result<Claim> claim_single_instance(const std::filesystem::path& folder, const Handover& own,
                                    HandoverHandler on_handover, InstanceLimits limits) {
  VL_TRY_VOID(ensure_private_folder(folder));
  const auto lock_path = folder / lock_file_name;
  const auto socket_path = folder / socket_file_name;
  VL_TRY(sockaddr_un addr, socket_address(socket_path));

  // O_CLOEXEC matters for the lock itself: flock belongs to the open file, so a child program that
  // inherited the descriptor would keep the lock after this process ends. O_NOFOLLOW refuses a
  // symbolic link in place of the file.
  Fd lock_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_fd) return fail("Failed to lock {}: {}", lock_path.string(), errno_text(errno));
  if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail("Failed to lock {}: {}", lock_path.string(), errno_text(errno));
    VL_TRY_VOID(hand_over(socket_path, own, limits));
    return Claim{};
  }

  auto state = std::make_unique<InstanceListener::State>();
  state->socket_path = socket_path;
  state->handler = std::move(on_handover);
  state->limits = limits;
  ::unlink(socket_path.c_str());  // left by a run that ended without cleaning up
  state->listen_fd = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listen_fd ||
      ::bind(state->listen_fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(state->listen_fd.get(), listen_backlog) != 0) {
    return fail("Failed to listen on {}: {}", socket_path.string(), errno_text(errno));
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return fail("Failed to listen on {}: {}", socket_path.string(), errno_text(errno));
  }
  state->stop_read = Fd(pipe_fds[0]);
  state->stop_write = Fd(pipe_fds[1]);
  // From here the lock lives as long as the listener. On the earlier error returns it was still a
  // local and is released there.
  state->lock_fd = std::move(lock_fd);
  // The state stays at the same heap address when its unique_ptr is moved into the listener, so
  // this pointer remains valid. The thread starts last because it reads the fields filled in
  // above.
  InstanceListener::State* raw = state.get();
  state->thread = std::thread([raw] { raw->serve(); });
  return Claim{std::make_unique<InstanceListener>(std::move(state))};
}

}  // namespace vl::platform
