// The loopback HTTP listener on 127.0.0.1 that takes the browser's return from the Microsoft
// sign-in ("/callback") and the hosted sign-in ("/supabase/callback" and its completion), answers
// with fixed bytes or a page, and hands what came back to the front end as an event. It exchanges
// no codes and stores nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "json/result.hpp"
#include "utils/endpoints.hpp"

namespace vl::commands {

// Bounds of the listener; tests pass small ones.
struct CallbackListenerOptions {
  std::uint16_t port = 1420;  // 0: any free port (tests)
  // A peer is dropped when its request line and headers are not in after this long...
  std::chrono::milliseconds head_timeout{3'000};
  // ...or its whole request after this long.
  std::chrono::milliseconds read_timeout{30'000};
  // At this many open connections, the oldest one without a complete request is dropped for a new
  // one; when every one is being answered, the new one is closed unanswered.
  std::size_t max_connections = 32;
  // An incomplete request longer than this is dropped (256 KiB).
  std::size_t max_request_bytes = 262'144;
  // How long after the relay page was served its completion is taken.
  std::chrono::seconds hosted_sign_in_lifetime{600};
};

class OAuthCallbackListener {
 public:
  // Binds 127.0.0.1 at the port and starts accepting on a thread of its own. A busy port gives the
  // "requires TCP port" text, any other failure "Failed to bind Microsoft OAuth callback on ...".
  static Result<std::unique_ptr<OAuthCallbackListener>> start(EventSink& events, CallbackListenerOptions options);
  // Stops accepting, drops every open connection and joins the thread.
  ~OAuthCallbackListener();
  OAuthCallbackListener(const OAuthCallbackListener&) = delete;
  OAuthCallbackListener& operator=(const OAuthCallbackListener&) = delete;

  // False once the accept loop has ended after a lasting accept error.
  bool accepting() const;
  // The bound port (the one asked for, or the system's choice for 0).
  std::uint16_t port() const;

  struct Impl;

 private:
  explicit OAuthCallbackListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The process's listener, started at most once while it keeps accepting; a listener whose accept
// loop ended is started again by the next call. The port is that of `endpoints.oauth_callback`.
Result<void> ensure_oauth_callback_listener(EventSink& events, const utils::RemoteEndpoints& endpoints);

// The port of `endpoints.oauth_callback` ("http://127.0.0.1:{port}").
Result<std::uint16_t> oauth_callback_port(const utils::RemoteEndpoints& endpoints);
// The Microsoft sign-in's redirect address: `endpoints.oauth_callback` + "/callback".
std::string microsoft_redirect_uri(const utils::RemoteEndpoints& endpoints);

// --- The request rules, also used by the tests ---

// The first line starts "GET /callback?", "GET /callback HTTP" or "GET /callback\r".
bool is_microsoft_callback_request(std::string_view request);
// The text after the first blank line, trimmed; empty without one.
std::string request_body_after_headers(std::string_view request);
// The first "Content-Length:" header (any letter case) as a decimal number; none when absent or bad.
std::optional<std::uint64_t> content_length_from_headers(std::string_view headers);
// "a=1&b=%2F": names as sent, values percent-decoded (kept as sent when that is not UTF-8); the
// later of two equal names wins; pieces without "=" are skipped.
std::map<std::string, std::string> parse_query_params(std::string_view query);

// The fixed replies.
inline constexpr std::string_view not_found_reply =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>";
inline constexpr std::string_view bad_json_reply = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n\r\nbad json";
inline constexpr std::string_view json_accepted_reply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";

}  // namespace vl::commands
