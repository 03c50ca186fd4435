// The program's one HTTP client: a request over libcurl with a connect timeout, a stall guard, an
// optional deadline for the response head and another for the body, a cap on the body, and only
// http and https (also after redirects, which are off unless asked for).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vl::utils::http {

enum class Method { get, post };

struct Request {
  Method method = Method::get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string body;  // sent with a POST
};

// Bounds of one exchange. Times count from the start of the request unless said otherwise; a
// zero duration means no bound of that kind.
struct Limits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{0};  // the whole exchange
  std::chrono::milliseconds head_timeout{0};   // until the final status line and headers are in
  std::chrono::milliseconds body_timeout{0};   // from the end of the head until the body is in
  // The stall guard: the transfer fails when it moves fewer than `stall_bytes_per_second` for
  // `stall_time`.
  std::chrono::seconds stall_time{60};
  long stall_bytes_per_second = 1;
  std::uint64_t max_body_bytes = 16u << 20;  // a longer body fails the exchange
  long max_redirects = 0;
  // Stop once the head is in; the body is never read.
  bool head_only = false;
  // Asked while the exchange runs (often while data flows, about once a second otherwise): true
  // ends it as a timeout with the message "request cancelled". A build's cancel reaches its
  // downloads this way.
  std::function<bool()> interrupted;
  // For addresses that come from outside (web pages): a user name or password in the address is
  // refused, so no credentials leave with the request.
  bool refuse_url_credentials = false;
  // Connect only to public addresses: a loopback, link-local or private one is refused before any
  // byte is sent to it. `is_public` decides (none: is_public_address); tests swap it so that their
  // server on 127.0.0.1 can play a public host.
  bool public_addresses_only = false;
  std::function<bool(std::string_view address)> is_public;
  // Busy answers (429, 503) are sent again after the wait their Retry-After header asks (seconds
  // or an HTTP date; 1 s without one), at most `busy_retries` times. A wait longer than
  // `busy_wait_max` is not waited: the busy answer stands. `interrupted` ends a wait at once.
  int busy_retries = 0;
  std::chrono::seconds busy_wait_max{30};
  // Asked once when the answer is 401: the new value of the request's Authorization header, with
  // which it is sent once more; none lets the 401 stand.
  std::function<std::optional<std::string>()> reauthorize;
};

// Requests to one host (scheme, host and port) that are in flight at once from this process; a
// further request waits for one to end. Each keeps its connection open for the next request to
// that host, so a burst of requests does not open a connection apiece.
inline constexpr std::size_t max_requests_per_host = 8;

// Closes every kept connection that no request is using (a peer that goes away waits for none).
void drop_idle_connections();

struct Response {
  long status = 0;
  std::string body;          // empty when `head_only`
  std::string content_type;  // the Content-Type header as sent, "" when absent
  // The absolute address that a redirect answer points to when redirects are not followed, ""
  // otherwise.
  std::string redirect_url;
  std::string remote_address;  // the IP address that answered ("192.0.2.7", "2001:db8::7")
};

enum class FailureKind {
  timeout,         // a deadline or the stall guard ended the exchange
  connect,         // no connection: refused, unreachable, name not resolved
  body_too_large,  // the body passed `max_body_bytes`
  refused_address,  // `public_addresses_only` kept the connection from being opened
  other,
};

struct Failure {
  FailureKind kind = FailureKind::other;
  std::string message;  // the client's description, without any header or body
  // The final response head had arrived with this status: the body is what could not be read.
  std::optional<long> head_status;
};

using Outcome = std::variant<Response, Failure>;

// The cap on a JSON reply of the cloud services (Gmail, Drive, Microsoft Graph): the largest pages
// they send are a few megabytes, so a longer body is a fault, reported as that call's read error.
inline constexpr std::uint64_t json_reply_max_bytes = std::uint64_t{64} << 20;

Outcome perform(const Request& request, const Limits& limits);
// The requests in flight at the same time on the calling thread, at most max_requests_per_host
// at once (the others start as those end). `on_done(index, outcome)` is called as each one ends,
// in the order they end; when it returns false the others are abandoned at once and reported no
// more. Busy answers and 401s are not sent again here.
void perform_together(std::span<const Request> requests, const Limits& limits,
                      const std::function<bool(std::size_t, Outcome)>& on_done);
Outcome get(std::string url, const Limits& limits);
// POST with "Content-Type: application/json".
Outcome post_json(std::string url, std::string json_body, const Limits& limits);

// A textual IPv4 or IPv6 address outside the loopback (127.0.0.0/8, ::1), unspecified (0.0.0.0/8,
// ::, which reach this machine), link-local (169.254.0.0/16, fe80::/10) and private (RFC 1918,
// fc00::/7) ranges; an IPv4-mapped IPv6 address is judged by its IPv4 part. A text that is no
// address is not public.
bool is_public_address(std::string_view address);
// Whether the address counts as public under these limits: their `is_public`, else is_public_address.
bool is_public_under(const Limits& limits, std::string_view address);

// RFC 9110 §15 reason phrase of a status code ("Not Found"), "<unknown status code>" for a code
// without a standard phrase.
std::string_view reason_phrase(long status);
// "404 Not Found".
std::string status_text(long status);
inline bool is_success(long status) { return status >= 200 && status <= 299; }

// The body as UTF-8 text, read in the charset that the content type names, or as UTF-8 when it
// names none or one that is not known; bytes that do not decode become U+FFFD.
std::string body_text(const Response& response);

}  // namespace vl::utils::http
