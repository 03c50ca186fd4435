// varnelith-test-host: the front end and the real command dispatcher over HTTP on 127.0.0.1, for
// browser tests. It serves the embedded asset table, answers commands and the granted plugin
// commands, streams every event to the page, and answers native dialogs from a script that a
// test may extend while the page runs. Built only with the tests.
//
// Start: varnelith-test-host  (the environment — APPDATA, HOME — is the test's)
//   VARNELITH_TEST_ENDPOINTS: base URLs of fakes on 127.0.0.1 in place of the remote services.
//   VARNELITH_INVOKE_DIALOGS: the first dialog answers (platform::ScriptedDialogs::from_json).
// It prints one JSON line {"url", "origin", "token"} and serves until SIGTERM or SIGINT.
// Requests must name the host as 127.0.0.1:PORT; a request that carries an Origin must carry this
// origin; commands, the event stream and the dialog queue also need the per-run token.
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "dispatch/dispatcher.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/app_config.hpp"
#include "platform/embedded_assets.hpp"
#include "platform/native_dialogs.hpp"
#include "shell/bridge_script.hpp"
#include "shell/front_end_assets.hpp"
#include "utils/endpoints.hpp"
#include "utils/secure_storage.hpp"
#include "utils/uuid.hpp"

#ifndef VARNELITH_CSP_CONNECT_SOURCES
#define VARNELITH_CSP_CONNECT_SOURCES ""
#endif

namespace {

using vl::Result;
using vl::json::Value;

constexpr const char* token_header = "X-Varnelith-Token";
constexpr std::size_t max_body_bytes = 8 * 1024 * 1024;

// The page's side is the shell's own bridge script over another transport: its messages go by
// fetch, and the event stream calls back the handlers that the host's listeners name. The token
// comes in the address's fragment (never sent to a server) and is kept for the tab.
constexpr const char* transport_script = R"JS((() => {
  'use strict';
  if (window.__VARNELITH__) return;
  const key = 'varnelith-test-host-token';
  const found = /(?:^#|&)vl-token=([0-9a-f-]+)/.exec(location.hash);
  if (found) {
    sessionStorage.setItem(key, found[1]);
    history.replaceState(null, '', location.pathname + location.search);
  }
  const token = sessionStorage.getItem(key) || '';
  const headers = { 'Content-Type': 'application/json', 'X-Varnelith-Token': token };
  const postMessage = (text) => fetch('/__vl/invoke', { method: 'POST', headers, body: text }).then((r) => r.text());
  window.webkit = { messageHandlers: { varnelith: { postMessage } } };
  const stream = new EventSource('/__vl/events?token=' + encodeURIComponent(token));
  stream.onmessage = (message) => {
    const { handler, data } = JSON.parse(message.data);
    window.__VARNELITH__.runCallback(handler, data);
  };
})();
)JS";

// The page's listeners and the callbacks waiting for the event stream, like the shell's own
// registry: one page at a time, forgotten when the page is loaded again.
class ListenerSink : public vl::commands::EventSink {
 public:
  void emit(std::string_view event, const Value& payload) override {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    for (const auto& [event_id, handler] : it->second) {
      vl::json::Object data;
      data.append("event", Value(event));
      data.append("id", Value(event_id));
      data.append("payload", payload);
      vl::json::Object call;
      call.append("handler", Value(handler));
      call.append("data", Value(std::move(data)));
      queue_.push_back(vl::json::write_compact(Value(std::move(call))));
    }
    changed_.notify_all();
  }

  std::uint64_t listen(const std::string& event, std::uint64_t handler) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_event_id_++;
    listeners_[event].emplace_back(id, handler);
    return id;
  }

  void unlisten(const std::string& event, std::uint64_t event_id) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    std::erase_if(it->second, [&](const auto& l) { return l.first == event_id; });
    if (it->second.empty()) listeners_.erase(it);
  }

  void forget_page() {
    std::lock_guard lock(mutex_);
    listeners_.clear();
    queue_.clear();
  }

  // The next callback line, or an empty text after a quiet second (a keep-alive) or at the end.
  std::string next() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return {};
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    return line;
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>, std::less<>> listeners_;
  std::deque<std::string> queue_;
  std::uint64_t next_event_id_ = 1;
  bool stopping_ = false;
};

Result<std::uint64_t> id_option(const Value& args, std::string_view name, std::string_view key) {
  const Value* v = args.find(key);
  if (!v || !v->is_number() || v->as_number().kind != vl::json::Number::Kind::unsigned_int) {
    return vl::fail("invalid args `{}` for command `{}`: expected a non-negative integer", key, name);
  }
  return v->as_number().u;
}

std::string reply_text(vl::commands::Reply reply) {
  vl::json::Object o;
  if (reply.ok()) {
    o.append("ok", std::move(reply).value());
  } else {
    o.append("err", Value(reply.error().text));
  }
  return vl::json::write_compact(Value(std::move(o)));
}

std::string text_option(const Value& args, std::string_view key) {
  const Value* v = args.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

class Host {
 public:
  Host(std::string token, std::unique_ptr<vl::platform::ScriptedDialogs> dialogs)
      : token_(std::move(token)),
        csp_(vl::platform::content_security_policy(VARNELITH_CSP_CONNECT_SOURCES)),
        dialogs_(std::move(dialogs)),
        dispatcher_(events_, 0, 0, dialogs_.get()) {}

  int bind() {
    server_.set_payload_max_length(max_body_bytes);
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return guard(req, res);
    });
    server_.Post("/__vl/invoke", [this](const httplib::Request& req, httplib::Response& res) { invoke(req, res); });
    server_.Get("/__vl/events", [this](const httplib::Request& req, httplib::Response& res) { stream(req, res); });
    server_.Post("/__vl/dialogs", [this](const httplib::Request& req, httplib::Response& res) { queue(req, res); });
    server_.Get("/__vl/dialogs", [this](const httplib::Request&, httplib::Response& res) {
      vl::json::Array shown;
      for (auto& v : dialogs_->shown()) shown.push_back(v);
      res.set_content(vl::json::write_compact(Value(std::move(shown))), "application/json");
    });
    server_.Get("/__vl/bridge.js", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(transport_script) + vl::shell::bridge_script, "text/javascript");
    });
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { asset(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    return port_;
  }

  void listen() { server_.listen_after_bind(); }

  // The fakes of a test in place of the remote services.
  void use_endpoints(vl::utils::RemoteEndpoints endpoints) { dispatcher_.use_endpoints(std::move(endpoints)); }

  void stop() {
    events_.stop();
    server_.stop();
  }

  const std::string& origin() const { return origin_; }

 private:
  // The page and the host only: a request from another site, or to another name of this port
  // (a rebound DNS name), is refused before it reaches a handler.
  httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
    const std::string expected_host = "127.0.0.1:" + std::to_string(port_);
    const bool host_ok = req.get_header_value("Host") == expected_host;
    const bool origin_ok = !req.has_header("Origin") || req.get_header_value("Origin") == origin_;
    bool allowed = host_ok && origin_ok;
    if (allowed && req.path.starts_with("/__vl/") && req.path != "/__vl/bridge.js") {
      const std::string given = req.method == "GET" ? req.get_param_value("token") : req.get_header_value(token_header);
      allowed = given == token_;
      // A command must come from the page itself.
      if (req.path == "/__vl/invoke") allowed = allowed && req.get_header_value("Origin") == origin_;
    }
    if (allowed) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("Forbidden", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  }

  // Sent uncompressed: the server library would brotli-compress a plain "application/json" reply
  // for the browser, which takes about half a second for a listing of 2000 files; the window's
  // own bridge passes replies in memory.
  // The text moves into the body: set_content would copy a listing of megabytes once more.
  void invoke(const httplib::Request& req, httplib::Response& res) {
    res.body = run(req.body);
    res.set_header("Content-Type", "application/json; charset=utf-8");
  }

  std::string run(const std::string& body) {
    auto parsed = vl::json::parse(body);
    if (!parsed.ok()) return reply_text(vl::fail("Failed to read the bridge message: {}", parsed.error().text));
    const Value* cmd = parsed->find("cmd");
    if (!cmd || !cmd->is_string()) return reply_text(vl::fail("Failed to read the bridge message: no command name"));
    const Value* found_args = parsed->find("args");
    Value args = found_args ? *found_args : Value::object();
    const std::string name = cmd->as_string();
    if (vl::platform::is_plugin_command(name)) {
      if (!vl::platform::is_granted_plugin_command(name)) {
        return reply_text(vl::fail_text(vl::platform::refused_plugin_command_text(name)));
      }
      return reply_text(plugin(name, args));
    }
    std::promise<vl::commands::Reply> replied;
    auto reply = replied.get_future();
    if (!dispatcher_.dispatch_command(name, std::move(args), [&](vl::commands::Reply r) { replied.set_value(std::move(r)); })) {
      return reply_text(vl::fail_text(vl::app::unknown_command_text(name)));
    }
    return reply_text(reply.get());
  }

  // The granted plugin commands, answered as the shell answers them.
  vl::commands::Reply plugin(const std::string& name, const Value& args) {
    using vl::platform::FolderPick;
    using vl::platform::MessageAnswer;
    if (name == "plugin:event|listen") {
      auto handler = id_option(args, name, "handler");
      if (!handler.ok()) return std::move(handler).error();
      return Value(events_.listen(text_option(args, "event"), *handler));
    }
    if (name == "plugin:event|unlisten") {
      auto id = id_option(args, name, "eventId");
      if (!id.ok()) return std::move(id).error();
      events_.unlisten(text_option(args, "event"), *id);
      return Value(nullptr);
    }
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
      const Value* payload = args.find("payload");
      events_.emit(text_option(args, "event"), payload ? *payload : Value(nullptr));
      return Value(nullptr);
    }
    if (name == "plugin:deep-link|get_current") return Value(nullptr);
    if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
      const FolderPick pick = dialogs_->pick_folder(text_option(args, "title"), text_option(args, "defaultPath"));
      if (pick.kind == FolderPick::Kind::local) return Value(pick.path.string());
      if (pick.kind == FolderPick::Kind::not_local) return Value(pick.location);
      return Value(nullptr);
    }
    vl::platform::ThreeButtonMessage shown{text_option(args, "title"), text_option(args, "message"),
                                           text_option(args, "yesLabel"), text_option(args, "noLabel"),
                                           text_option(args, "cancelLabel")};
    const MessageAnswer answer = dialogs_->ask_three_buttons(shown);
    if (name == "plugin:dialog|message") return Value(nullptr);
    return Value(answer.kind == MessageAnswer::Kind::yes || answer.kind == MessageAnswer::Kind::ok);
  }

  void stream(const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
      if (events_.stopping()) return false;
      const std::string line = events_.next();
      const std::string chunk = line.empty() ? std::string(": quiet\n\n") : "data: " + line + "\n\n";
      return sink.write(chunk.data(), chunk.size());
    });
  }

  void queue(const httplib::Request& req, httplib::Response& res) {
    auto steps = vl::platform::ScriptedDialogs::steps_from_json(req.body);
    if (!steps.ok()) {
      res.status = 400;
      res.set_content(steps.error().text, "text/plain");
      return;
    }
    dialogs_->append(std::move(*steps));
    res.set_content("null", "application/json");
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    auto found = vl::platform::find_embedded_asset(vl::shell::front_end_assets(), req.path);
    if (!found) {
      res.status = 404;
      return;
    }
    const auto bytes = found->asset->bytes;
    std::string body(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (found->asset->path == vl::platform::index_asset_path) {
      events_.forget_page();
      // The bridge goes first, as the shell's goes in before any script of the page.
      if (const auto head = body.find("<head>"); head != std::string::npos) {
        body.insert(head + 6, "<script src=\"/__vl/bridge.js\"></script>");
      }
      res.set_header("Content-Security-Policy", csp_);
    }
    res.set_content(std::move(body), found->mime_type);
  }

  std::string token_;
  std::string csp_;
  std::unique_ptr<vl::platform::ScriptedDialogs> dialogs_;
  ListenerSink events_;
  vl::app::Dispatcher dispatcher_;
  httplib::Server server_;
  int port_ = -1;
  std::string origin_;
};

}  // namespace

int main() {
  // Every thread started from here on leaves the two signals to the main thread's sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto first = vl::utils::uuid_v4_text();
  auto second = vl::utils::uuid_v4_text();
  if (!first || !second) {
    std::fprintf(stderr, "varnelith-test-host: no randomness for the token\n");
    return 2;
  }
  const std::string token = *first + *second;

  std::unique_ptr<vl::platform::ScriptedDialogs> dialogs = std::make_unique<vl::platform::ScriptedDialogs>();
  if (const char* script = std::getenv("VARNELITH_INVOKE_DIALOGS")) {
    auto scripted = vl::platform::ScriptedDialogs::from_json(script);
    if (!scripted.ok()) {
      std::fprintf(stderr, "varnelith-test-host: %s\n", scripted.error().text.c_str());
      return 2;
    }
    dialogs = std::move(*scripted);
  }

  // The account store is made at start-up, as the program does.
  if (auto accounts = vl::utils::init_account_tables(); !accounts.ok()) {
    std::fprintf(stderr, "varnelith-test-host: %s\n", accounts.error().text.c_str());
    return 2;
  }
  Host host(token, std::move(dialogs));
  if (const char* endpoints = std::getenv(vl::utils::test_endpoints_variable)) {
    auto parsed = vl::utils::parse_test_endpoints(endpoints);
    if (!parsed.ok()) {
      std::fprintf(stderr, "varnelith-test-host: %s\n", parsed.error().text.c_str());
      return 2;
    }
    host.use_endpoints(std::move(*parsed));
  }
  if (host.bind() <= 0) {
    std::fprintf(stderr, "varnelith-test-host: cannot bind 127.0.0.1\n");
    return 2;
  }
  std::thread server([&] { host.listen(); });

  vl::json::Object line;
  line.append("url", Value(host.origin() + "/#vl-token=" + token));
  line.append("origin", Value(host.origin()));
  line.append("token", Value(token));
  std::printf("%s\n", vl::json::write_compact(Value(std::move(line))).c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  host.stop();
  server.join();
  return 0;
}
