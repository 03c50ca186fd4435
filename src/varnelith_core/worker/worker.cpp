// The conversion worker process: limits itself, then converts one requested file after another.
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/conversion_issue.hpp"
#include "model/converter_routing.hpp"
#include "varnelith_core/pdf/pdf.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"
#include "varnelith_core/worker/warm_up.hpp"
#include "varnelith_core/worker/wire.hpp"
#include "varnelith_core/worker/zygote.hpp"

namespace vl::core {
namespace {

using worker::channel_fd;  // the socket to the pool, set up by the parent

// Hooks that let tests make a worker misbehave on one file, named by its file name. The pool
// passes them only when its caller asks, which only tests do.
struct TestHooks {
  std::string abort_on;
  std::string hang_on;
  std::string exhaust_memory_on;
  std::string oversize_reply_on;
  std::uint64_t delay_ms = 0;  // before every file: a slow converter
  std::vector<std::string> slow_on;  // files that take slow_ms before their conversion
  std::uint64_t slow_ms = 5000;
  std::string note_start_in;   // a file that gets a line from every worker as it starts: its process id
};

// The pool's requests, read as they come: a batch arrives as many requests at once, and one read
// takes in what is there rather than two reads for each request.
class RequestReader {
 public:
  enum class Next { request, closed, too_large };
  // The next request's payload into `payload`.
  Next next(std::string& payload) {
    if (!fill(worker::frame_header_bytes)) return Next::closed;
    const std::uint32_t length = worker::frame_length(std::string_view(buffer_).substr(used_));
    if (length > worker::max_request_bytes) return Next::too_large;
    if (!fill(worker::frame_header_bytes + length)) return Next::closed;
    payload.assign(buffer_, used_ + worker::frame_header_bytes, length);
    used_ += worker::frame_header_bytes + length;
    return Next::request;
  }

 private:
  static constexpr std::size_t read_size = 64u << 10;
  // At least `n` unread bytes in the buffer; false when the channel closed first.
  bool fill(std::size_t n) {
    if (buffer_.size() - used_ >= n) return true;
    buffer_.erase(0, used_);
    used_ = 0;
    while (buffer_.size() < n) {
      const std::size_t have = buffer_.size();
      buffer_.resize(have + std::max(read_size, n - have));
      const ssize_t got = ::read(channel_fd, buffer_.data() + have, buffer_.size() - have);
      const int error = errno;
      buffer_.resize(have + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got < 0 && error == EINTR) continue;
      if (got <= 0) return false;
    }
    return true;
  }

  std::string buffer_;
  std::size_t used_ = 0;
};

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

// A refused allocation ends the worker with the status that the pool reads as exhausted memory;
// nothing unwinds through a library's C frames, and no converter takes it for a damaged file.
[[noreturn]] void out_of_memory() { ::_exit(worker_exit::out_of_memory); }

// Touches far more memory than any limit a test sets; under the limit the allocation fails.
void exhaust_memory() {
  constexpr std::size_t chunk = 64u << 20;
  std::vector<std::unique_ptr<char[]>> held;
  for (int i = 0; i < 64; ++i) {  // 4 GiB
    held.push_back(std::make_unique<char[]>(chunk));
    std::memset(held.back().get(), 1, chunk);
  }
}

bool is_pdf(const std::filesystem::path& path) {
  return model::document_converter_for(path.string()) == model::DocumentConverterKind::pdf;
}

// The work of one request: a whole file (a long PDF may answer its first pages instead), a range
// of a PDF's pages, or a warm-up.
worker::WorkerAnswer answer(const worker::WorkerRequest& request) {
  const worker::JobShape& shape = request.shape;
  if (shape.kind == worker::JobKind::warm_up) {
    (void)worker::warm_up_converters();
    return worker::WorkerAnswer::of(ConvertedDocument{});
  }
  if (shape.kind == worker::JobKind::page_range) {
    if (!is_pdf(request.path)) return worker::WorkerAnswer::of(fail("page ranges are read from PDF files only"));
    auto range = read_pdf_page_range(request.path, shape.first_page, shape.last_page);
    if (range) return worker::WorkerAnswer::of(std::move(*range));
    return worker::WorkerAnswer::whole_file_needed();
  }
  if (shape.split_above > 0 && is_pdf(request.path)) {
    auto converted = convert_pdf_or_first_range(request.path, request.options, shape.split_above, shape.range_pages);
    if (auto* range = std::get_if<PdfPageRange>(&converted)) return worker::WorkerAnswer::of(std::move(*range));
    return worker::WorkerAnswer::of(std::move(std::get<Result<ConvertedDocument>>(converted)));
  }
  release_kept_pdf_ranges();  // another file: the long PDF's ranges are done here
  return worker::WorkerAnswer::of(convert_in_process(request.path, request.options));
}

// What the worker was started with.
struct WorkerSettings {
  std::uint64_t memory_limit = 0;
  TestHooks hooks;
  bool zygote = false;
};

std::optional<WorkerSettings> read_arguments(int argc, char** argv) {
  WorkerSettings settings;
  bool limited = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (worker::is_zygote_flag(flag)) {
      settings.zygote = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    std::uint64_t n = 0;
    TestHooks& hooks = settings.hooks;
    if (flag == "--memory-limit-bytes" && parse_u64(value, n)) {
      settings.memory_limit = n;
      limited = true;
    } else if (flag == "--test-abort-on") {
      hooks.abort_on = value;
    } else if (flag == "--test-hang-on") {
      hooks.hang_on = value;
    } else if (flag == "--test-exhaust-memory-on") {
      hooks.exhaust_memory_on = value;
    } else if (flag == "--test-oversize-reply-on") {
      hooks.oversize_reply_on = value;
    } else if (flag == "--test-delay-ms" && parse_u64(value, n)) {
      hooks.delay_ms = n;
    } else if (flag == "--test-slow-on") {
      hooks.slow_on.emplace_back(value);
    } else if (flag == "--test-slow-ms" && parse_u64(value, n)) {
      hooks.slow_ms = n;
    } else if (flag == "--test-note-start-in") {
      hooks.note_start_in = value;
    } else {
      std::fprintf(stderr, "[convert] worker: unknown argument %s\n", argv[i - 1]);
      return std::nullopt;
    }
  }
  if (!limited) return std::nullopt;
  return settings;
}

// Never leave a core file behind; stay inside the memory limit. A limit that the process already
// has (a user's ulimit, a container) cannot be raised, so the lower one holds.
bool limit_self(std::uint64_t memory_limit) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  rlimit current{};
  if (::getrlimit(RLIMIT_AS, &current) != 0) current = {RLIM_INFINITY, RLIM_INFINITY};
  const rlim_t limit = std::min<rlim_t>(static_cast<rlim_t>(memory_limit), current.rlim_max);
  const rlimit memory{limit, limit};
  if (::setrlimit(RLIMIT_AS, &memory) != 0) {
    std::fprintf(stderr, "[convert] worker: cannot set the memory limit: %s\n", std::strerror(errno));
    return false;
  }
  std::set_new_handler(out_of_memory);
  // A worker converts file after file: the heap one conversion freed is kept for the next, up to a
  // bound, instead of going back to the system after every file and being faulted in anew (a fifth
  // of a worker's time on small files). Blocks of several megabytes still come and go on their own.
  ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  return true;
}

void note_start(const std::string& notes_file) {
  if (notes_file.empty()) return;
  if (FILE* notes = std::fopen(notes_file.c_str(), "a")) {
    std::fprintf(notes, "%d\n", static_cast<int>(::getpid()));
    std::fclose(notes);
  }
}

int serve_requests(const TestHooks& hooks) {
  // Die with the pool, even in the middle of a conversion that never returns: the channel hangs
  // up when the pool's process ends or drops this worker. (A parent-death signal would follow the
  // thread that started the worker, and pools outlive the threads that start their workers.)
  std::thread([] {
    pollfd watched{channel_fd, POLLRDHUP, 0};
    for (;;) {
      const int ready = ::poll(&watched, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) ::_exit(0);
    }
  }).detach();

  RequestReader requests;
  std::string payload;
  for (;;) {
    switch (requests.next(payload)) {
      case RequestReader::Next::request: break;
      case RequestReader::Next::closed: return 0;  // the pool closed the channel
      case RequestReader::Next::too_large: return worker_exit::cannot_run;
    }
    auto request = worker::decode_request(payload);
    if (!request.ok()) {
      std::fprintf(stderr, "[convert] worker: %s\n", request.error().text.c_str());
      return worker_exit::cannot_run;
    }

    const std::string name = request->path.filename().string();
    // A hook names a file; one not given matches nothing, not the nameless warm-up.
    auto hooked = [&](const std::string& hook) { return !hook.empty() && name == hook; };
    if (hooked(hooks.abort_on)) std::abort();
    if (hooked(hooks.hang_on)) {
      for (;;) ::pause();
    }
    if (hooked(hooks.exhaust_memory_on)) exhaust_memory();
    if (hooks.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hooks.delay_ms));
    if (std::ranges::any_of(hooks.slow_on, hooked)) std::this_thread::sleep_for(std::chrono::milliseconds(hooks.slow_ms));
    if (hooked(hooks.oversize_reply_on)) {
      const std::string huge = worker::frame(std::string());
      std::string lying(huge);
      lying[3] = '\x7f';  // announces about 2 GiB and sends nothing
      if (!write_all(channel_fd, lying)) return 0;
      continue;
    }

    std::string reply;
    try {
      reply = worker::encode_answer(answer(*request));
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
    if (reply.size() > worker::max_reply_bytes) {
      std::fprintf(stderr, "[convert] %s: converted text larger than a reply may be\n", request->path.c_str());
      reply = worker::encode_reply(fail_text("The converted text is larger than a conversion may return"));
    }
    if (!write_all(channel_fd, worker::frame(reply))) return 0;
  }
}


}  // namespace

int run_conversion_worker(int argc, char** argv) {
  const std::optional<WorkerSettings> settings = read_arguments(argc, argv);
  if (!settings) {
    std::fprintf(stderr, "[convert] worker: usage: varnelith-conversion-worker --memory-limit-bytes N\n");
    return worker_exit::cannot_run;
  }
  if (!limit_self(settings->memory_limit)) return worker_exit::cannot_run;
  // A zygote returns here only in each worker it forks, limited as it is.
  if (settings->zygote) {
    switch (worker::serve_as_zygote()) {
      case worker::ZygoteEnd::pools_gone: return 0;
      case worker::ZygoteEnd::cannot_fork: return worker_exit::cannot_run;
      case worker::ZygoteEnd::become_worker: break;
    }
  }
  note_start(settings->hooks.note_start_in);
  return serve_requests(settings->hooks);
}

}  // namespace vl::core
