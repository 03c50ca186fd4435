// The PDF worker process: limits itself, then converts one requested file after another.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnelith_core/pdf/pdf.hpp"
#include "varnelith_core/pdf/pdf_internal.hpp"
#include "varnelith_core/pdf/worker_wire.hpp"

namespace vl::core {
namespace {

constexpr int channel_fd = 3;  // the socket to the pool, set up by the spawning parent

// Hooks that let tests make a worker misbehave on one file, named by its file name. The pool
// passes them only when its caller asks, which only tests do.
struct TestHooks {
  std::string abort_on;
  std::string hang_on;
  std::string exhaust_memory_on;
  std::string oversize_reply_on;
};

bool read_exact(int fd, char* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

bool parse_u64(std::string_view s, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Touches far more memory than any limit a test sets; under the limit the allocation fails.
void exhaust_memory() {
  constexpr std::size_t chunk = 64u << 20;
  std::vector<std::unique_ptr<char[]>> held;
  for (int i = 0; i < 64; ++i) {  // 4 GiB
    held.push_back(std::make_unique<char[]>(chunk));
    std::memset(held.back().get(), 1, chunk);
  }
}

}  // namespace

int run_pdf_worker(int argc, char** argv) {
  std::optional<std::uint64_t> memory_limit;
  TestHooks hooks;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string_view value = argv[i + 1];
    std::uint64_t n = 0;
    if (flag == "--memory-limit-bytes" && parse_u64(value, n)) {
      memory_limit = n;
    } else if (flag == "--test-abort-on") {
      hooks.abort_on = value;
    } else if (flag == "--test-hang-on") {
      hooks.hang_on = value;
    } else if (flag == "--test-exhaust-memory-on") {
      hooks.exhaust_memory_on = value;
    } else if (flag == "--test-oversize-reply-on") {
      hooks.oversize_reply_on = value;
    } else {
      std::fprintf(stderr, "[pdf] worker: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if ((argc - 1) % 2 != 0 || !memory_limit) {
    std::fprintf(stderr, "[pdf] worker: usage: varnelith-pdf-worker --memory-limit-bytes N\n");
    return 2;
  }

  // Die with the parent (the thread that spawned us, which waits in the pool while we work);
  // never leave a core file behind; stay inside the memory limit.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const rlimit memory{static_cast<rlim_t>(*memory_limit), static_cast<rlim_t>(*memory_limit)};
  if (::setrlimit(RLIMIT_AS, &memory) != 0) {
    std::fprintf(stderr, "[pdf] worker: cannot set the memory limit: %s\n", std::strerror(errno));
    return 2;
  }

  for (;;) {
    char header[pdf::frame_header_bytes];
    if (!read_exact(channel_fd, header, sizeof header)) return 0;  // the pool closed the channel
    const std::uint32_t length = pdf::frame_length(std::string_view(header, sizeof header));
    if (length > pdf::max_request_bytes) return 2;
    std::string payload(length, '\0');
    if (!read_exact(channel_fd, payload.data(), length)) return 0;
    auto request = pdf::decode_request(payload);
    if (!request.ok()) {
      std::fprintf(stderr, "[pdf] worker: %s\n", request.error().text.c_str());
      return 2;
    }

    const std::string name = request->path.filename().string();
    if (name == hooks.abort_on) std::abort();
    if (name == hooks.hang_on) {
      for (;;) ::pause();
    }
    if (name == hooks.exhaust_memory_on) exhaust_memory();
    if (name == hooks.oversize_reply_on) {
      const std::string huge = pdf::frame(std::string());
      std::string lying(huge);
      lying[3] = '\x7f';  // announces about 2 GiB and sends nothing
      if (!write_all(channel_fd, lying)) return 0;
      continue;
    }

    const ConvertedDocument doc = convert_pdf_in_process(request->path, request->options);
    std::string reply = pdf::encode_document(doc);
    if (reply.size() > pdf::max_reply_bytes) {
      std::fprintf(stderr, "[pdf] %s: converted text larger than a reply may be\n", request->path.c_str());
      reply = pdf::encode_document(pdf::pdf_failure_document(request->path, request->options));
    }
    if (!write_all(channel_fd, pdf::frame(reply))) return 0;
  }
}

}  // namespace vl::core
