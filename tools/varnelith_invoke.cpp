// varnelith-invoke NAME 'JSON': runs one command through the real dispatcher against the current
// environment. Prints each event as {"event":...,"payload":...} and then the reply as {"ok":...}
// or {"err":"..."}, one JSON line each. Exits 0 after any reply, 2 when the call cannot be made.
// VARNELITH_INVOKE_DIALOGS, a JSON list of answers (see platform::ScriptedDialogs::from_json),
// answers the native dialogs; each dialog shown is printed as {"dialog":{...}}. Without it there
// is no one to answer, which commands treat as a cancel. VARNELITH_TEST_ENDPOINTS, a JSON object of
// base URLs on 127.0.0.1 (see utils::parse_test_endpoints), points the remote calls at fakes.
// VARNELITH_TEST_TIME_LIMIT_MS sets the conversion time limit, which also bounds each remote wait
// of a build (a page, a cloud file), so tests of hanging peers end in seconds.
// VARNELITH_INVOKE_CANCEL_AT, an item count: the first progress event whose "current" reaches it
// is followed by a call of cancel_varnelith, as the front end makes it while a build runs.
// VARNELITH_INVOKE_KILL_AT, an item count: the process kills itself (SIGKILL, nothing cleaned up)
// once it has printed a progress event that reaches it, as a user's kill -9 would.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/allocator.hpp"
#include "platform/native_dialogs.hpp"
#include "utils/endpoints.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace {

// The lines the process prints, written on a thread of their own in the order they were given.
// The window hands each event to its main loop and goes on; a build here would otherwise wait on
// the terminal or pipe for every one of its thousands of progress lines.
class LineWriter {
 public:
  LineWriter() : thread_([this] { run(); }) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void push(vl::json::Value line) {
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(line));
    }
    wake_.notify_all();
  }

  // Returns once every line given so far is written and flushed.
  void drain() {
    std::unique_lock lock(mutex_);
    const std::uint64_t wanted = given_ + queued_.size();
    written_.wait(lock, [&] { return flushed_ >= wanted; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
      if (queued_.empty()) return;
      std::deque<vl::json::Value> lines;
      lines.swap(queued_);
      given_ += lines.size();
      lock.unlock();
      std::string text;
      for (const vl::json::Value& line : lines) {
        text += vl::json::write_compact(line);
        text += '\n';
      }
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      lock.lock();
      flushed_ += lines.size();
      written_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<vl::json::Value> queued_;
  std::uint64_t given_ = 0;    // lines taken by the writer
  std::uint64_t flushed_ = 0;  // lines written and flushed
  bool stopping_ = false;
  std::thread thread_;
};

LineWriter& output() {
  static LineWriter writer;
  return writer;
}

void print_line(vl::json::Value line) { output().push(std::move(line)); }

// The text of an environment variable, empty when it is not set.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The item count an environment variable names, or none when it is not set or not a number.
std::optional<double> env_count(const char* name) {
  const std::string text = env_text(name);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end && *end == '\0' ? std::optional<double>(value) : std::nullopt;
}

// Whether a progress event has reached the item count: counts rise but may skip values, so a
// test names a threshold, not one exact count.
bool reached(const vl::json::Value& payload, std::optional<double> count) {
  if (!count || !payload.is_object()) return false;
  const vl::json::Value* current = payload.find("current");
  return current && current->is_number() && current->as_number().as_double() >= *count;
}

class PrintingSink : public vl::commands::EventSink {
 public:
  // Called once, on the first progress event that reaches VARNELITH_INVOKE_CANCEL_AT.
  std::function<void()> cancel;

  void emit(std::string_view event, const vl::json::Value& payload) override {
    vl::json::Object line;
    line.append("event", vl::json::Value(event));
    line.append("payload", payload);
    print_line(vl::json::Value(std::move(line)));
    if (reached(payload, kill_at_)) {
      output().drain();  // printed, as a kill after the event would find it
      std::raise(SIGKILL);
    }
    if (cancel && reached(payload, cancel_at_)) {
      cancel_at_.reset();
      cancel();
    }
  }

 private:
  std::optional<double> cancel_at_ = env_count("VARNELITH_INVOKE_CANCEL_AT");
  std::optional<double> kill_at_ = env_count("VARNELITH_INVOKE_KILL_AT");
};

}  // namespace

int main(int argc, char** argv) {
  vl::platform::reserve_arena_room();
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: varnelith-invoke NAME ['JSON arguments']\n");
    return 2;
  }
  const std::string name = argv[1];
  auto args = vl::json::parse(argc == 3 ? argv[2] : "{}");
  if (!args.ok()) {
    std::fprintf(stderr, "varnelith-invoke: arguments are not JSON: %s\n", args.error().text.c_str());
    return 2;
  }
  std::unique_ptr<vl::platform::ScriptedDialogs> dialogs;
  if (const char* script = std::getenv("VARNELITH_INVOKE_DIALOGS")) {
    auto scripted = vl::platform::ScriptedDialogs::from_json(script, [](const vl::json::Value& shown) {
      vl::json::Object line;
      line.append("dialog", shown);
      print_line(vl::json::Value(std::move(line)));
    });
    if (!scripted.ok()) {
      std::fprintf(stderr, "varnelith-invoke: %s\n", scripted.error().text.c_str());
      return 2;
    }
    dialogs = std::move(*scripted);
  }
  if (const char* limit = std::getenv("VARNELITH_TEST_TIME_LIMIT_MS")) {
    vl::core::ConversionLimits limits = vl::core::conversion_limits();
    limits.time_limit = std::chrono::milliseconds(std::strtol(limit, nullptr, 10));
    if (limits.time_limit.count() <= 0) {
      std::fprintf(stderr, "varnelith-invoke: VARNELITH_TEST_TIME_LIMIT_MS is not a number of milliseconds\n");
      return 2;
    }
    vl::core::set_conversion_limits(limits);
  }
  PrintingSink sink;
  vl::app::Dispatcher dispatcher(sink, 0, 0, dialogs.get());
  sink.cancel = [&dispatcher] {
    dispatcher.dispatch_command("cancel_varnelith", vl::json::Value::object(), [](vl::commands::Reply) {});
  };
  if (const char* endpoints = std::getenv(vl::utils::test_endpoints_variable)) {
    auto parsed = vl::utils::parse_test_endpoints(endpoints);
    if (!parsed.ok()) {
      std::fprintf(stderr, "varnelith-invoke: %s\n", parsed.error().text.c_str());
      return 2;
    }
    dispatcher.use_endpoints(std::move(*parsed));
  }
  std::promise<vl::commands::Reply> replied;
  auto reply = replied.get_future();
  const bool handled = dispatcher.dispatch_command(name, std::move(*args), [&](vl::commands::Reply r) {
    replied.set_value(std::move(r));
  });
  vl::json::Object line;
  if (!handled) {
    line.append("err", vl::json::Value(vl::app::unknown_command_text(name)));
  } else {
    auto r = reply.get();
    if (r.ok()) {
      line.append("ok", std::move(r).value());
    } else {
      line.append("err", vl::json::Value(std::move(r).error().text));
    }
  }
  print_line(vl::json::Value(std::move(line)));
  dispatcher.wait_idle();
  output().drain();
  // Nothing is left to do once every command has ended: each closed what it opened, and freeing
  // the last build's maps and lists, which the destructors would do one by one, took a tenth of
  // a second of the process's end. The workers see their sockets close and end on their own.
  std::fflush(nullptr);
  std::_Exit(0);
}
