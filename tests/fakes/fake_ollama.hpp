// A fake local AI server on 127.0.0.1 for tests: answers "/api/tags" and "/api/generate" as told
// and records what it was sent. Also a port that accepts connections but never answers, and one
// where nothing listens.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utils/http.hpp"

namespace vl::test {

class FakeOllama {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  FakeOllama() {
    server_.Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
      ++tags_requests_;
      std::lock_guard lock(mutex_);
      res.status = tags_status_;
      res.set_content(R"({"models":[]})", "application/json");
    });
    server_.Post("/api/generate", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      std::chrono::milliseconds delay{};
      {
        std::lock_guard lock(mutex_);
        generate_bodies_.push_back(req.body);
        content_types_.push_back(req.get_header_value("Content-Type"));
        reply = generate_;
        delay = generate_delay_;
      }
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FakeOllama(const FakeOllama&) = delete;
  FakeOllama& operator=(const FakeOllama&) = delete;
  ~FakeOllama() {
    // The client of this process keeps connections open; the server's threads would wait for them.
    utils::http::drop_idle_connections();
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_tags_status(int status) {
    std::lock_guard lock(mutex_);
    tags_status_ = status;
  }
  void set_generate(Reply reply, std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(mutex_);
    generate_ = std::move(reply);
    generate_delay_ = delay;
  }
  // `{"response": <text as a JSON string>}`.
  void answer_summary(const std::string& json_string_literal) {
    set_generate({200, R"({"model":"llama3.2","response":)" + json_string_literal + R"(,"done":true})"});
  }
  int tags_requests() const { return tags_requests_; }
  std::vector<std::string> generate_bodies() const {
    std::lock_guard lock(mutex_);
    return generate_bodies_;
  }
  std::vector<std::string> content_types() const {
    std::lock_guard lock(mutex_);
    return content_types_;
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return tags_requests_ + static_cast<int>(generate_bodies_.size());
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::atomic<int> tags_requests_{0};
  int tags_status_ = 200;
  Reply generate_{200, R"({"response":"A summary."})"};
  std::chrono::milliseconds generate_delay_{};
  std::vector<std::string> generate_bodies_;
  std::vector<std::string> content_types_;
};

// A socket on 127.0.0.1 that completes connections in the kernel and never reads or answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener() { ::close(fd_); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The address of a port that was free a moment ago: connections to it are refused.
inline std::string unused_local_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace vl::test
