// varnelith-test-host: the front end and the real command dispatcher over HTTP on 127.0.0.1, for
// browser tests. It serves the embedded asset table, answers commands and the granted plugin
// commands, streams every event to the page, and answers native dialogs from a script that a
// test may extend while the page runs. Built only with the tests.
//
// Start: varnelith-test-host  (the environment — APPDATA, HOME — is the test's)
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
#include <list>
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
#include "shell/front_end_assets.hpp"
#include "utils/uuid.hpp"

#ifndef VARNELITH_CSP_CONNECT_SOURCES
#define VARNELITH_CSP_CONNECT_SOURCES ""
#endif

namespace {

using vl::json::Value;

constexpr const char* token_header = "X-Varnelith-Token";
constexpr std::size_t max_body_bytes = 8 * 1024 * 1024;

// The page's side: the same object the desktop shell injects, over fetch and an event stream.
// The token comes in the address's fragment (never sent to a server) and is kept for the tab.
constexpr const char* bridge_script = R"JS((() => {
  'use strict';
  if (window.__VARNELITH__) return;
  const key = 'varnelith-test-host-token';
  const found = /(?:^#|&)vl-token=([0-9a-f-]+)/.exec(location.hash);
  if (found) {
    sessionStorage.setItem(key, found[1]);
    history.replaceState(null, '', location.pathname + location.search);
  }
  const token = sessionStorage.getItem(key) || '';
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  let nextEventId = 1;
  const runCallback = (id, data) => {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(data);
  };
  const stream = new EventSource('/__vl/events?token=' + encodeURIComponent(token));
  const open = new Promise((resolve) => stream.addEventListener('open', resolve, { once: true }));
  stream.onmessage = (message) => {
    const { event, payload } = JSON.parse(message.data);
    for (const [id, l] of listeners) if (l.event === event) runCallback(l.handler, { event, id, payload });
  };
  const bridge = {
    async invoke(cmd, args) {
      const name = String(cmd);
      if (name === 'plugin:event|listen') {
        await open;
        const id = nextEventId++;
        listeners.set(id, { event: String(args.event), handler: args.handler });
        return id;
      }
      if (name === 'plugin:event|unlisten') {
        listeners.delete(args.eventId);
        return null;
      }
      const response = await fetch('/__vl/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Varnelith-Token': token },
        body: JSON.stringify({ cmd: name, args: args === undefined ? {} : args }),
      });
      const reply = await response.json();
      if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
      return reply.ok;
    },
    transformCallback(fn, once = false) {
      const id = nextId++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback,
  };
  Object.defineProperty(window, '__VARNELITH__', { value: Object.freeze(bridge) });
})();
)JS";

// Every event to every open stream, in the order sent.
class StreamingSink : public vl::commands::EventSink {
 public:
  struct Subscriber {
    std::deque<std::string> queue;
  };

  void emit(std::string_view event, const Value& payload) override {
    vl::json::Object o;
    o.append("event", Value(event));
    o.append("payload", payload);
    const std::string line = vl::json::write_compact(Value(std::move(o)));
    std::lock_guard lock(mutex_);
    for (auto& s : subscribers_) s->queue.push_back(line);
    changed_.notify_all();
  }

  std::shared_ptr<Subscriber> subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subscribers_.push_back(s);
    return s;
  }

  void unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(mutex_);
    subscribers_.remove(s);
  }

  // The next event line, or an empty text after a quiet second (a keep-alive) or at the end.
  std::string next(Subscriber& s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || !s.queue.empty(); });
    if (s.queue.empty()) return {};
    std::string line = std::move(s.queue.front());
    s.queue.pop_front();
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
  std::list<std::shared_ptr<Subscriber>> subscribers_;
  bool stopping_ = false;
};

std::string reply_text(const vl::commands::Reply& reply) {
  vl::json::Object o;
  if (reply.ok()) {
    o.append("ok", reply.value());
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
      res.set_content(bridge_script, "text/javascript");
    });
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { asset(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    return port_;
  }

  void listen() { server_.listen_after_bind(); }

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

  void invoke(const httplib::Request& req, httplib::Response& res) {
    res.set_content(run(req.body), "application/json");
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

  // The granted plugin commands that reach the host (the page's bridge keeps its own listeners).
  vl::commands::Reply plugin(const std::string& name, const Value& args) {
    using vl::platform::FolderPick;
    using vl::platform::MessageAnswer;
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
    auto subscriber = events_.subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, subscriber](std::size_t, httplib::DataSink& sink) {
          if (events_.stopping()) return false;
          const std::string line = events_.next(*subscriber);
          const std::string chunk = line.empty() ? std::string(": quiet\n\n") : "data: " + line + "\n\n";
          if (!sink.write(chunk.data(), chunk.size())) return false;
          return true;
        },
        [this, subscriber](bool) { events_.unsubscribe(subscriber); });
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
  StreamingSink events_;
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

  Host host(token, std::move(dialogs));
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
