// varnelith-invoke NAME 'JSON': runs one command through the real dispatcher against the current
// environment. Prints each event as {"event":...,"payload":...} and then the reply as {"ok":...}
// or {"err":"..."}, one JSON line each. Exits 0 after any reply, 2 when the call cannot be made.
// VARNELITH_INVOKE_DIALOGS, a JSON list of answers (see platform::ScriptedDialogs::from_json),
// answers the native dialogs; each dialog shown is printed as {"dialog":{...}}. Without it there
// is no one to answer, which commands treat as a cancel. VARNELITH_TEST_ENDPOINTS, a JSON object of
// base URLs on 127.0.0.1 (see utils::parse_test_endpoints), points the remote calls at fakes.
// VARNELITH_INVOKE_CANCEL_AT, a text: the first event line that holds it is followed by a call of
// cancel_varnelith, as the front end makes it while a build runs. VARNELITH_INVOKE_KILL_AT, a
// text: the process kills itself (SIGKILL, nothing cleaned up) once it has printed an event line
// that holds it, as a user's kill -9 would.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/native_dialogs.hpp"
#include "utils/endpoints.hpp"

namespace {

std::mutex output_mutex;

void print_line(const vl::json::Value& line) {
  const std::string text = vl::json::write_compact(line) + "\n";
  std::lock_guard lock(output_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The text of an environment variable, empty when it is not set.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class PrintingSink : public vl::commands::EventSink {
 public:
  // Called once, on the first event line that holds VARNELITH_INVOKE_CANCEL_AT.
  std::function<void()> cancel;

  void emit(std::string_view event, const vl::json::Value& payload) override {
    vl::json::Object line;
    line.append("event", vl::json::Value(event));
    line.append("payload", payload);
    const vl::json::Value value(std::move(line));
    print_line(value);
    if (cancel_at_.empty() && kill_at_.empty()) return;
    const std::string text = vl::json::write_compact(value);
    if (!kill_at_.empty() && text.find(kill_at_) != std::string::npos) std::raise(SIGKILL);
    if (!cancel_at_.empty() && cancel && text.find(cancel_at_) != std::string::npos) {
      cancel_at_.clear();
      cancel();
    }
  }

 private:
  std::string cancel_at_ = env_text("VARNELITH_INVOKE_CANCEL_AT");
  std::string kill_at_ = env_text("VARNELITH_INVOKE_KILL_AT");
};

}  // namespace

int main(int argc, char** argv) {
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
  return 0;
}
