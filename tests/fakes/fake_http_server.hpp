// A scriptable fake HTTP peer on 127.0.0.1 for every cloud test (hosted backend, Google, Microsoft).
//
//   vl::test::FakeHttpServer server;
//   server.on("POST", "/common/oauth2/v2.0/token", {200, R"({"access_token":"a","expires_in":3600})"});
//   server.on_sequence("GET", "/v1.0/me", {{503, "busy"}, {200, "{}"}});     // one reply per request, the last repeats
//   server.on("GET", "/slow", {.status = 200, .body = "x", .delay = 50ms});  // answers late
//   server.on("GET", "/gone", {.drop = true});                               // closes the connection mid-reply
//   server.on("GET", "/drip", {.body = "abc", .byte_pause = 200ms});        // the body a byte at a time
//   server.on("GET", "/echo", [](const auto& request) { return Reply{200, request.body}; });
//   ... call the code under test with server.base_url() as the service's address ...
//   auto seen = server.requests();  // every request in arrival order: method, raw target, headers, body
//
// Routes match the method and the path exactly (the raw path, before percent-decoding, without the
// query). A request without a route gets 404 "no route" and is recorded all the same. Replies and
// routes may be changed while the server runs; every method is safe from any thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "utils/http.hpp"

namespace vl::test {

class FakeHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{};  // waited before answering
    bool drop = false;                  // send the head with a length, then close without the body
    std::chrono::milliseconds byte_pause{};  // when set, the body goes out one byte at a time with this pause
  };

  struct Recorded {
    std::string method;
    std::string target;  // raw request target: path and query, percent escapes as sent
    std::string path;    // raw path, without the query
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
    int remote_port = 0;  // the client's port: requests over one connection share it
    // The first value of a header (names compare without regard to case), "" when absent.
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  };

  using Handler = std::function<Reply(const Recorded&)>;

  // `host` is an address of this machine: 127.0.0.1, or another of 127.0.0.0/8 for a second host.
  explicit FakeHttpServer(std::string host = "127.0.0.1") : host_(std::move(host)) {
    // A thread per open connection: clients keep connections open between requests, and more
    // than a handful of them must not wait for an idle one to time out.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The head and the body of a reply go out as two writes. With Nagle's algorithm on, the body
    // waits for the client's delayed acknowledgement of the head (40 ms on Linux) on every reused
    // connection, so a reply meant to take 20 ms took 60; services do not answer like that.
    server_.set_tcp_nodelay(true);
    // The library closes a connection after its fifth request, so a client opened a new one every
    // fifth request (80 connections for 370 requests), and each new one could wait on this busy
    // machine; the services these fakes stand for keep a connection for many requests.
    server_.set_keep_alive_max_count(1000);
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    server_.Put(".*", handle);
    server_.Patch(".*", handle);
    server_.Delete(".*", handle);
    port_ = server_.bind_to_any_port(host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;
  ~FakeHttpServer() {
    // The client of this process keeps connections open; the server's threads would wait for them.
    utils::http::drop_idle_connections();
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://" + host_ + ":" + std::to_string(port_); }
  int port() const { return port_; }

  void on(const std::string& method, const std::string& path, Reply reply) {
    on_sequence(method, path, {std::move(reply)});
  }
  // One reply per request in order; once they run out the last one answers every further request.
  void on_sequence(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = Route{std::move(replies), 0, nullptr};
  }
  void on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = Route{{}, 0, std::move(handler)};
  }

  std::vector<Recorded> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The requests to one path, in order.
  std::vector<Recorded> requests_to(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Recorded> out;
    for (const auto& r : requests_) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  struct Route {
    std::vector<Reply> replies;
    std::size_t next = 0;
    Handler handler;
  };

  void answer(const httplib::Request& req, httplib::Response& res) {
    Recorded recorded;
    recorded.method = req.method;
    recorded.target = req.target;
    recorded.path = req.target.substr(0, req.target.find('?'));
    for (const auto& [name, value] : req.headers) recorded.headers.emplace(name, value);
    recorded.body = req.body;
    recorded.remote_port = req.remote_port;

    Reply reply{404, "no route", "text/plain"};
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
      auto it = routes_.find({recorded.method, recorded.path});
      if (it != routes_.end()) {
        Route& route = it->second;
        if (route.handler) {
          handler = route.handler;
        } else if (!route.replies.empty()) {
          reply = route.replies[std::min(route.next, route.replies.size() - 1)];
          ++route.next;
        }
      }
    }
    if (handler) reply = handler(recorded);
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.drop) {
      // A declared length that never arrives: the client sees the connection end mid-reply.
      res.set_content_provider(
          1024, reply.content_type, [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (reply.byte_pause.count() > 0) {
      res.set_content_provider(
          reply.body.size(), reply.content_type,
          [this, body = reply.body, pause = reply.byte_pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (!sink.write(body.data() + offset, 1)) return false;
            // Short naps, so that a closing server does not wait out a long pause.
            for (auto slept = std::chrono::milliseconds(0); slept < pause && !stopping_;
                 slept += std::chrono::milliseconds(5)) {
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return !stopping_.load();
          });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }

  std::string host_;
  httplib::Server server_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<Recorded> requests_;
};

}  // namespace vl::test
