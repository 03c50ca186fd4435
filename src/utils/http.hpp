// The program's one HTTP client: a request over libcurl with a connect timeout, a stall guard, an
// optional deadline for the response head and another for the body, a cap on the body, and only
// http and https (also after redirects, which are off unless asked for and then followed here, hop
// by hop, never by libcurl).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vl::utils::http {

// What an address in a range of the address table is.
enum class AddressVerdict : std::uint8_t {
  public_address,
  non_public,
  embeds_ipv4,  // an IPv6 form that carries an IPv4 address: judged by that address
};

// One range of the address table. The first range that holds an address decides; an address in
// none is public.
struct AddressRange {
  std::string_view network;  // "10.0.0.0", "fc00::"
  int prefix_length = 0;
  AddressVerdict verdict = AddressVerdict::non_public;
  int ipv4_offset = 0;  // embeds_ipv4: the byte of the IPv6 address where the IPv4 one starts
};
using AddressTable = std::span<const AddressRange>;

// Every address that is not on the public internet, in one table: this network, loopback,
// private, shared (100.64.0.0/10), link-local, benchmarking, documentation, reserved, broadcast and
// multicast IPv4; unspecified, loopback, IPv4-compatible, discard, Teredo, documentation,
// unique-local, site-local, link-local and multicast IPv6; and the IPv4 address embedded in an
// IPv4-mapped, NAT64 or 6to4 address judged as that IPv4 address.
AddressTable non_public_ranges();

enum class Method { get, post };

class HostHealth;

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
  // Connect only to public addresses: any other is refused before a socket is opened for it.
  // Redirects (when followed) go to public addresses only, whatever this says, unless they stay on
  // the host and port of the request's own address.
  bool public_addresses_only = false;
  // The table that says which addresses are public; tests swap it so that a server of theirs on
  // this machine can play a public host.
  AddressTable address_table = non_public_ranges();
  // Busy answers (429, 503) are sent again after the wait their Retry-After header asks (seconds
  // or an HTTP date; 1 s without one), at most `busy_retries` times. A wait longer than
  // `busy_wait_max` is not waited: the busy answer stands. `interrupted` ends a wait at once.
  int busy_retries = 0;
  std::chrono::seconds busy_wait_max{30};
  // Asked once when the answer is 401: the new value of the request's Authorization header, with
  // which it is sent once more; none lets the 401 stand.
  std::function<std::optional<std::string>()> reauthorize;
  // Answers of a server in trouble (500, 502, 503 that is not waited out as busy) are sent again
  // this often, after `server_error_backoff` (doubled each time); `interrupted` ends a wait at once.
  int server_error_retries = 0;
  std::chrono::milliseconds server_error_backoff{1'000};
  // The hosts of one piece of work (a build): once one stalls or keeps answering 5xx, the requests
  // to it that follow fail at once instead of each paying the same wait. None: every request is
  // sent.
  std::shared_ptr<HostHealth> hosts;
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
  // The absolute address that a redirect answer points to when redirects are not followed (or
  // no more may be), "" otherwise.
  std::string redirect_url;
  std::string remote_address;  // the IP address that answered ("192.0.2.7", "2001:db8::7")
};

enum class FailureKind {
  timeout,         // a deadline or the stall guard ended the exchange
  connect,         // no connection: refused, unreachable, name not resolved
  body_too_large,  // the body passed `max_body_bytes`
  refused_address,  // a non-public address, or a redirect that is not to http or https, refused
  too_many_redirects,
  other,
};

struct Failure {
  FailureKind kind = FailureKind::other;
  std::string message;  // the client's description, without any header or body
  // The final response head had arrived with this status: the body is what could not be read.
  std::optional<long> head_status;
};

using Outcome = std::variant<Response, Failure>;

// What one piece of work (a pack build) has learnt of the hosts it talks to. Safe from any thread.
class HostHealth {
 public:
  // Server-error answers in a row, retries included, that end a host's turn in this work: two
  // requests, each sent again once.
  static constexpr int server_errors_to_give_up = 4;
  // Why a request to the host of `url` fails at once; none while the host answers.
  std::optional<std::string> refusal(std::string_view url) const;
  // A stall or a refused connection ends the host's turn; so do server errors in a row; any other
  // answer resets the count. A cancelled request says nothing of the host.
  void note(std::string_view url, const Outcome& outcome);

 private:
  struct Host {
    int server_errors = 0;
    std::optional<std::string> down;  // why the host is given up
  };
  mutable std::mutex mutex_;
  std::map<std::string, Host, std::less<>> hosts_;
};

// The scheme, host and port of an address as the client tells hosts apart ("http://a.example:8080").
std::string origin_text(std::string_view url);

// The cap on a JSON reply of the cloud services (Gmail, Drive, Microsoft Graph): the largest pages
// they send are a few megabytes, so a longer body is a fault, reported as that call's read error.
inline constexpr std::uint64_t json_reply_max_bytes = std::uint64_t{64} << 20;

// While one lives, every exchange that this thread starts also ends as "request cancelled" once
// `interrupted` answers true, on top of its own `Limits::interrupted`: a build's cancel reaches
// the requests of the service calls it makes without each call passing it along.
class ScopedInterrupt {
 public:
  explicit ScopedInterrupt(const std::function<bool()>& interrupted);
  ScopedInterrupt(const ScopedInterrupt&) = delete;
  ScopedInterrupt& operator=(const ScopedInterrupt&) = delete;
  ~ScopedInterrupt();

 private:
  const std::function<bool()>* previous_;
};

// With `max_redirects`, each redirect answer (301, 302, 303, 307, 308 with a Location) is followed
// here: only to http or https, never to an address with a user name or password, with the
// Authorization and Cookie headers dropped when the origin changes, and to public addresses only
// unless it stays on the host and port that `request.url` names. The deadlines hold for the chain.
Outcome perform(const Request& request, const Limits& limits);
// The requests in flight at the same time on the calling thread, at most max_requests_per_host
// at once (the others start as those end); redirects are not followed. `on_done(index, outcome)`
// is called as each one ends, in the order they end; when it returns false the others are
// abandoned at once and reported no more. Busy answers and 401s are not sent again here.
void perform_together(std::span<const Request> requests, const Limits& limits,
                      const std::function<bool(std::size_t, Outcome)>& on_done);
Outcome get(std::string url, const Limits& limits);
// POST with "Content-Type: application/json".
Outcome post_json(std::string url, std::string json_body, const Limits& limits);

// Whether a textual IPv4 or IPv6 address ("10.0.0.1", "::ffff:10.0.0.1") is public by the table.
// A text that is no address is not public.
bool is_public_address(std::string_view address, AddressTable table = non_public_ranges());

// RFC 9110 §15 reason phrase of a status code ("Not Found"), "<unknown status code>" for a code
// without a standard phrase.
std::string_view reason_phrase(long status);
// "404 Not Found".
std::string status_text(long status);
inline bool is_success(long status) { return status >= 200 && status <= 299; }
// The answer of a service for an item that was removed: 404 Not Found, 410 Gone.
inline bool is_gone(long status) { return status == 404 || status == 410; }

// The body as UTF-8 text, read in the charset that the content type names, or as UTF-8 when it
// names none or one that is not known; bytes that do not decode become U+FFFD.
std::string body_text(const Response& response);

}  // namespace vl::utils::http
