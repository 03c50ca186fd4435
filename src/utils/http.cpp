// HTTP exchanges on libcurl (opened at the first request): one easy handle per request, owned here
// and cleaned up on every path.
#include "utils/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/shared_library.hpp"
#include "utils/text.hpp"
#include "utils/text_encoding.hpp"
#include "utils/url.hpp"

namespace vl::utils::http {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's functions, from the library opened at the first request: most commands send none, and
// the library with its own thirty-odd would cost every process's start.
#define VL_CURL_FUNCTIONS(X) \
  X(easy_cleanup, curl_easy_cleanup) \
  X(easy_getinfo, curl_easy_getinfo) \
  X(easy_init, curl_easy_init) \
  X(easy_perform, curl_easy_perform) \
  X(easy_reset, curl_easy_reset) \
  X(easy_setopt, curl_easy_setopt) \
  X(easy_strerror, curl_easy_strerror) \
  X(getdate, curl_getdate) \
  X(global_init, curl_global_init) \
  X(multi_add_handle, curl_multi_add_handle) \
  X(multi_cleanup, curl_multi_cleanup) \
  X(multi_info_read, curl_multi_info_read) \
  X(multi_init, curl_multi_init) \
  X(multi_perform, curl_multi_perform) \
  X(multi_poll, curl_multi_poll) \
  X(multi_remove_handle, curl_multi_remove_handle) \
  X(slist_append, curl_slist_append) \
  X(slist_free_all, curl_slist_free_all)
VL_LIBRARY_FUNCTIONS(Curl, bind_curl, "libcurl.so.4", VL_CURL_FUNCTIONS)

Result<Curl> open_curl() {
  VL_TRY(Curl functions, bind_curl());
  functions.global_init(CURL_GLOBAL_DEFAULT);
  return functions;
}

const Result<Curl>& curl_library() {
  return platform::opened_once<open_curl>();
}

// Only once a request found the library open (open_library).
const Curl& libcurl() { return *curl_library(); }

// Why a request cannot be sent: none once the library is open.
std::optional<Failure> open_library() {
  const Result<Curl>& library = curl_library();
  if (library) return std::nullopt;
  return Failure{FailureKind::other, fmt::format("HTTP support could not be loaded: {}", library.error().text)};
}

struct EasyFree {
  void operator()(CURL* curl) const { libcurl().easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { libcurl().slist_free_all(list); }
};

// What the callbacks share during one exchange.
thread_local const std::function<bool()>* ambient_interrupt = nullptr;

struct Exchange {
  const Limits* limits = nullptr;
  // The ambient stop of the thread that set the exchange up (a build's cancel).
  const std::function<bool()>* ambient = nullptr;
  CURL* curl = nullptr;
  Clock::time_point start;
  std::optional<Clock::time_point> head_done;
  std::string body;
  bool body_too_large = false;
  std::optional<std::string> deadline_missed;  // set when a deadline of our own ended it
  std::optional<std::string> refused;          // set when a non-public address was refused
  std::optional<std::string> retry_after;      // the Retry-After value of the last head
};

bool passed(Clock::time_point since, std::chrono::milliseconds bound) {
  return bound.count() > 0 && Clock::now() - since > bound;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) ex->retry_after.reset();  // a new head begins
  constexpr std::string_view retry_name = "retry-after:";
  if (line.size() > retry_name.size() && text::ascii_lower(line.substr(0, retry_name.size())) == retry_name) {
    ex->retry_after = std::string(text::trim(line.substr(retry_name.size())));
  }
  // The blank line ends a head; a 1xx head is followed by another one.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    libcurl().easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !ex->head_done) ex->head_done = Clock::now();
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (ex->limits->head_only && ex->head_done) return 0;  // ends the transfer; not a failure
  if (n > ex->limits->max_body_bytes - ex->body.size()) {
    ex->body_too_large = true;
    return 0;
  }
  ex->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  const Limits& limits = *ex->limits;
  if ((limits.interrupted && limits.interrupted()) || (ex->ambient && *ex->ambient && (*ex->ambient)())) {
    ex->deadline_missed = "request cancelled";
    return 1;
  }
  if (!ex->head_done && passed(ex->start, limits.head_timeout)) {
    ex->deadline_missed = fmt::format("no response head within {} ms", limits.head_timeout.count());
    return 1;
  }
  if (ex->head_done && !limits.head_only && passed(*ex->head_done, limits.body_timeout)) {
    ex->deadline_missed = fmt::format("response body not read within {} ms", limits.body_timeout.count());
    return 1;
  }
  return 0;
}

std::string address_text(const curl_sockaddr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = nullptr;
  if (address.family == AF_INET) {
    bytes = &reinterpret_cast<const sockaddr_in*>(&address.addr)->sin_addr;
  } else if (address.family == AF_INET6) {
    bytes = &reinterpret_cast<const sockaddr_in6*>(&address.addr)->sin6_addr;
  }
  if (!bytes || !inet_ntop(address.family, bytes, text, sizeof text)) return {};
  return text;
}

// The one place where a connection's address is known before anything is sent to it.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* ex = static_cast<Exchange*>(user);
  const Limits& limits = *ex->limits;
  if (purpose == CURLSOCKTYPE_IPCXN && limits.public_addresses_only) {
    const std::string text = address_text(*address);
    if (!is_public_address(text, limits.address_table)) {
      ex->refused = fmt::format("connection to the non-public address {} refused", text.empty() ? "?" : text);
      return CURL_SOCKET_BAD;
    }
  }
  int type = address->socktype;
#ifdef SOCK_CLOEXEC
  type |= SOCK_CLOEXEC;  // the worker processes the program starts must not inherit it
#endif
  return socket(address->family, type, address->protocol);
}

FailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return FailureKind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return FailureKind::connect;
    default: return FailureKind::other;
  }
}

}  // namespace

namespace {

struct MultiFree {
  void operator()(CURLM* multi) const { libcurl().multi_cleanup(multi); }
};

// One exchange's handle and everything its callbacks point at; never moved once set up.
struct Transfer {
  std::unique_ptr<CURL, EasyFree> curl;
  std::unique_ptr<curl_slist, SlistFree> headers;
  Exchange ex;
  char error_buffer[CURL_ERROR_SIZE] = {};
};

// The handle for `request`, or the failure that kept it from being built.
std::optional<Failure> set_up(Transfer& t, const Request& request, const Limits& limits) {
  if (auto failure = open_library()) return failure;
  if (t.curl) {
    libcurl().easy_reset(t.curl.get());  // keeps the handle's open connections
  } else {
    t.curl.reset(libcurl().easy_init());
  }
  if (!t.curl) return Failure{FailureKind::other, "failed to create an HTTP handle"};
  CURL* h = t.curl.get();
  t.ex.limits = &limits;
  t.ex.ambient = ambient_interrupt;
  t.ex.curl = h;

  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = libcurl().slist_append(t.headers.get(), line.c_str());
    if (!grown) return Failure{FailureKind::other, "failed to build the request headers"};
    (void)t.headers.release();
    t.headers.reset(grown);
  }

  libcurl().easy_setopt(h, CURLOPT_URL, request.url.c_str());
  libcurl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  libcurl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are followed by perform(), hop by hop, so that every hop is checked.
  libcurl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The local AI server and our own listener are on this machine: never through a proxy.
  libcurl().easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  libcurl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: requests run on many threads
  libcurl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  libcurl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  libcurl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
  libcurl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_time.count()));
  libcurl().easy_setopt(h, CURLOPT_ERRORBUFFER, t.error_buffer);
  libcurl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  libcurl().easy_setopt(h, CURLOPT_HEADERDATA, &t.ex);
  libcurl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  libcurl().easy_setopt(h, CURLOPT_WRITEDATA, &t.ex);
  libcurl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  libcurl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  libcurl().easy_setopt(h, CURLOPT_XFERINFODATA, &t.ex);
  if (limits.refuse_url_credentials) libcurl().easy_setopt(h, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
  // Every socket is opened here, close-on-exec: kept connections outlive the request that opened
  // them, and the worker processes the program starts must not hold them.
  libcurl().easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  libcurl().easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t.ex);
  if (t.headers) libcurl().easy_setopt(h, CURLOPT_HTTPHEADER, t.headers.get());
  if (request.method == Method::post) {
    libcurl().easy_setopt(h, CURLOPT_POST, 1L);
    libcurl().easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    libcurl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  t.ex.start = Clock::now();
  return std::nullopt;
}

Outcome finish(Transfer& t, CURLcode code) {
  CURL* h = t.curl.get();
  const Limits& limits = *t.ex.limits;
  long status = 0;
  libcurl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const char* content_type = nullptr;
  libcurl().easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  std::string type = content_type ? content_type : "";

  if (code == CURLE_WRITE_ERROR && limits.head_only && t.ex.head_done) return Response{status, {}, std::move(type), {}, {}};
  const std::optional<long> head_status = t.ex.head_done ? std::optional<long>(status) : std::nullopt;
  if (t.ex.body_too_large) {
    return Failure{FailureKind::body_too_large,
                   fmt::format("response body larger than {} bytes", limits.max_body_bytes), head_status};
  }
  if (t.ex.deadline_missed) return Failure{FailureKind::timeout, *t.ex.deadline_missed, head_status};
  // A refused address counts only when no other address of the host served the request.
  if (t.ex.refused && code != CURLE_OK) return Failure{FailureKind::refused_address, *t.ex.refused, head_status};
  if (code == CURLE_LOGIN_DENIED && limits.refuse_url_credentials) {
    return Failure{FailureKind::other, "an address with a user name or password is refused", head_status};
  }
  if (code != CURLE_OK) {
    std::string message = t.error_buffer[0] != '\0' ? std::string(t.error_buffer) : libcurl().easy_strerror(code);
    return Failure{kind_of(code), std::move(message), head_status};
  }
  Response response{status, std::move(t.ex.body), std::move(type), {}, {}};
  const char* redirect = nullptr;
  if (libcurl().easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
    response.redirect_url = redirect;
  }
  const char* remote = nullptr;
  if (libcurl().easy_getinfo(h, CURLINFO_PRIMARY_IP, &remote) == CURLE_OK && remote) response.remote_address = remote;
  return response;
}

}  // namespace

ScopedInterrupt::ScopedInterrupt(const std::function<bool()>& interrupted) : previous_(ambient_interrupt) {
  ambient_interrupt = &interrupted;
}
ScopedInterrupt::~ScopedInterrupt() { ambient_interrupt = previous_; }

namespace {

// The request's own interruption or the thread's ambient one (see ScopedInterrupt).
bool interrupted_now(const Limits& limits) {
  if (limits.interrupted && limits.interrupted()) return true;
  return ambient_interrupt && *ambient_interrupt && (*ambient_interrupt)();
}

}  // namespace

namespace {

// The idle handles of each host, and how many requests to it are in flight. A handle keeps the
// connections it opened, so a request that takes an idle handle goes over a connection that is
// already open. Hosts are told apart by scheme, host and port, and by the address rule the
// connection was checked under, so a connection opened without that check never serves a request
// that needs it.
class HandlePool {
 public:
  using Handle = std::unique_ptr<CURL, EasyFree>;

  // An idle handle of the host (null: make a new one) once fewer than max_requests_per_host
  // requests to it are in flight; none when `interrupted` ends the wait.
  // `fresh`: never an idle handle. A transfer on a kept connection is looked at by the handle
  // about once a second only, too seldom for deadlines of a fraction of a second.
  std::optional<Handle> acquire(const std::string& key, const Limits& limits, bool fresh) {
    std::unique_lock lock(mutex_);
    Host& host = hosts_[key];
    while (host.busy >= max_requests_per_host) {
      freed_.wait_for(lock, std::chrono::milliseconds(100));
      if (interrupted_now(limits)) return std::nullopt;
    }
    ++host.busy;
    if (fresh || host.idle.empty()) return Handle();
    Handle handle = std::move(host.idle.back());
    host.idle.pop_back();
    return handle;
  }

  void drop_idle() {
    std::vector<Handle> dropped;
    {
      std::lock_guard lock(mutex_);
      for (auto& [key, host] : hosts_) {
        for (Handle& handle : host.idle) dropped.push_back(std::move(handle));
        host.idle.clear();
      }
    }
    // Cleaned up outside the lock: closing a connection may take a moment.
  }

  void release(const std::string& key, Handle handle) {
    // Options that point into the finished request are dropped; the connections stay.
    if (handle) libcurl().easy_reset(handle.get());
    {
      std::lock_guard lock(mutex_);
      Host& host = hosts_[key];
      --host.busy;
      if (handle && host.idle.size() < max_requests_per_host) host.idle.push_back(std::move(handle));
    }
    freed_.notify_all();
  }

 private:
  struct Host {
    std::size_t busy = 0;
    std::vector<Handle> idle;
  };
  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::string, Host> hosts_;
};

// Process-wide on purpose: connections are worth keeping across the commands that use one host.
HandlePool& handle_pool() {
  static HandlePool pool;
  return pool;
}

std::string pool_key(std::string_view url, const Limits& limits) {
  return origin_text(url) + (limits.public_addresses_only ? " public" : "");
}

// Seconds to wait before asking again: a number of seconds or an HTTP date; 1 without either.
std::chrono::seconds retry_wait(const std::optional<std::string>& retry_after) {
  constexpr std::chrono::seconds fallback{1};
  if (!retry_after || retry_after->empty()) return fallback;
  if (std::all_of(retry_after->begin(), retry_after->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (retry_after->size() > 9) return std::chrono::seconds::max();
    return std::chrono::seconds(std::stol(*retry_after));
  }
  const time_t when = libcurl().getdate(retry_after->c_str(), nullptr);
  if (when < 0) return fallback;
  return std::chrono::seconds(std::max<time_t>(0, when - std::time(nullptr)));
}

// False when `interrupted` ended the wait.
bool wait_for_retry(Clock::duration wait, const Limits& limits) {
  const auto until = Clock::now() + wait;
  while (Clock::now() < until) {
    if (interrupted_now(limits)) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
  }
  return !interrupted_now(limits);
}

Outcome perform_on_pooled_handle(const Request& request, const Limits& limits, std::optional<std::string>& retry_after) {
  const std::string key = pool_key(request.url, limits);
  // A request that may only reach public addresses always opens its own connection, so that the
  // address check runs on it; one with deadlines of its own too (see HandlePool::acquire).
  const bool own_deadlines = limits.head_timeout.count() > 0 || limits.body_timeout.count() > 0;
  auto handle = handle_pool().acquire(key, limits, own_deadlines || limits.public_addresses_only);
  if (!handle) return Failure{FailureKind::timeout, "request cancelled"};
  Transfer t;
  t.curl = std::move(*handle);
  if (auto failure = set_up(t, request, limits)) {
    handle_pool().release(key, std::move(t.curl));
    return std::move(*failure);
  }
  Outcome outcome = finish(t, libcurl().easy_perform(t.curl.get()));
  retry_after = t.ex.retry_after;
  handle_pool().release(key, std::move(t.curl));
  return outcome;
}

constexpr std::string_view cancelled_text = "request cancelled";

bool is_server_error(long status) { return status == 500 || status == 502 || status == 503; }

Outcome perform_once(const Request& request, const Limits& limits, std::optional<std::string>& retry_after) {
  if (limits.hosts) {
    if (auto refused = limits.hosts->refusal(request.url)) return Failure{FailureKind::timeout, std::move(*refused)};
  }
  Outcome outcome = perform_on_pooled_handle(request, limits, retry_after);
  if (limits.hosts) limits.hosts->note(request.url, outcome);
  return outcome;
}

void replace_authorization(Request& request, std::string value) {
  std::erase_if(request.headers, [](const auto& header) { return text::ascii_lower(header.first) == "authorization"; });
  request.headers.emplace_back("Authorization", std::move(value));
}

// One hop: sent again with a new authorization after a 401, and after the waits of busy answers.
Outcome perform_retrying(const Request& request, const Limits& limits) {
  std::optional<Request> changed;  // the request as sent again with a new authorization
  bool reauthorized = false;
  int server_errors = 0;
  for (int busy = 0;;) {
    std::optional<std::string> retry_after;
    Outcome outcome = perform_once(changed ? *changed : request, limits, retry_after);
    const auto* response = std::get_if<Response>(&outcome);
    if (!response) return outcome;
    if (response->status == 401 && limits.reauthorize && !reauthorized) {
      reauthorized = true;
      if (auto header = limits.reauthorize()) {
        if (!changed) changed = request;
        replace_authorization(*changed, std::move(*header));
        continue;
      }
      return outcome;
    }
    if ((response->status == 429 || response->status == 503) && busy < limits.busy_retries) {
      const std::chrono::seconds wait = retry_wait(retry_after);
      if (wait > limits.busy_wait_max) return outcome;
      ++busy;
      if (!wait_for_retry(wait, limits)) return Failure{FailureKind::timeout, std::string(cancelled_text)};
      continue;
    }
    if (is_server_error(response->status) && server_errors < limits.server_error_retries) {
      const auto wait = limits.server_error_backoff * (1 << std::min(server_errors, 8));
      ++server_errors;
      if (!wait_for_retry(wait, limits)) return Failure{FailureKind::timeout, std::string(cancelled_text)};
      continue;
    }
    return outcome;
  }
}

}  // namespace

void drop_idle_connections() { handle_pool().drop_idle(); }

std::string origin_text(std::string_view url) {
  const auto scheme_end = url.find("://");
  std::string_view origin = url;
  if (scheme_end != std::string_view::npos) {
    const auto end = url.find_first_of("/?#", scheme_end + 3);
    origin = url.substr(0, end == std::string_view::npos ? url.size() : end);
  }
  return text::ascii_lower(origin);
}

std::optional<std::string> HostHealth::refusal(std::string_view url) const {
  std::lock_guard lock(mutex_);
  const auto it = hosts_.find(origin_text(url));
  if (it == hosts_.end() || !it->second.down) return std::nullopt;
  return it->second.down;
}

void HostHealth::note(std::string_view url, const Outcome& outcome) {
  const std::string origin = origin_text(url);
  std::lock_guard lock(mutex_);
  Host& host = hosts_[origin];
  if (host.down) return;
  if (const auto* failure = std::get_if<Failure>(&outcome)) {
    const bool stalled = (failure->kind == FailureKind::timeout && failure->message != cancelled_text) ||
                         failure->kind == FailureKind::connect;
    if (stalled) host.down = fmt::format("not sent: {} did not answer earlier in this build ({})", origin, failure->message);
    return;
  }
  const long status = std::get<Response>(outcome).status;
  if (status < 500) {
    host.server_errors = 0;
    return;
  }
  if (++host.server_errors >= server_errors_to_give_up) {
    host.down = fmt::format("not sent: {} answered {} repeatedly earlier in this build", origin, status_text(status));
  }
}

namespace {

// The scheme, host and port of a web address (the port written out); none for any other address.
struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(const Url& url) {
  if ((url.scheme != "http" && url.scheme != "https") || !url.host) return std::nullopt;
  const std::uint16_t port = url.port.value_or(url.scheme == "https" ? 443 : 80);
  return Origin{url.scheme, *url.host, port};
}

std::optional<Origin> origin_of(std::string_view text) {
  auto url = parse_url(text);
  return url.ok() ? origin_of(*url) : std::nullopt;
}

bool is_followed_redirect(const Response& response) {
  const long s = response.status;
  return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !response.redirect_url.empty();
}

// A redirect target as texts show it: without a user name or password.
std::string shown_url(Url url) {
  url.username.clear();
  url.password.clear();
  return url.serialize();
}

// What is left of a bound after `spent`; none when nothing is left. A zero bound stays unbounded.
std::optional<std::chrono::milliseconds> left_of(std::chrono::milliseconds bound, Clock::duration spent) {
  if (bound.count() == 0) return bound;
  const auto left = bound - std::chrono::duration_cast<std::chrono::milliseconds>(spent);
  if (left.count() <= 0) return std::nullopt;
  return left;
}

// The next hop of a redirect chain, or the failure that refuses it.
std::optional<Failure> next_hop(Request& hop, const Response& response) {
  auto target = parse_url(response.redirect_url);
  if (!target.ok() || (target->scheme != "http" && target->scheme != "https")) {
    return Failure{FailureKind::refused_address,
                   fmt::format("redirect to {} refused: only http and https are fetched",
                               target.ok() ? shown_url(*target) : response.redirect_url)};
  }
  if (!target->username.empty() || !target->password.empty()) {
    return Failure{FailureKind::refused_address,
                   fmt::format("redirect to {} refused: an address with a user name or password is refused",
                               shown_url(*target))};
  }
  // Credentials of one origin never go to another.
  if (origin_of(hop.url) != origin_of(*target)) {
    std::erase_if(hop.headers, [](const auto& header) {
      const std::string name = text::ascii_lower(header.first);
      return name == "authorization" || name == "cookie" || name == "proxy-authorization";
    });
  }
  // As browsers do: a POST answered by 301, 302 or 303 goes on as a GET without its body.
  if (hop.method == Method::post && response.status != 307 && response.status != 308) {
    hop.method = Method::get;
    hop.body.clear();
    std::erase_if(hop.headers, [](const auto& header) { return text::ascii_lower(header.first) == "content-type"; });
  }
  hop.url = target->serialize();
  return std::nullopt;
}

}  // namespace

Outcome perform(const Request& request, const Limits& limits) {
  if (limits.max_redirects <= 0) return perform_retrying(request, limits);
  const Clock::time_point start = Clock::now();
  // The host and port the caller asked for: a redirect that stays there is held to the caller's
  // own rule; any other goes to public addresses only.
  const std::optional<Origin> asked = origin_of(request.url);
  Request hop = request;
  Limits hop_limits = limits;
  hop_limits.max_redirects = 0;
  for (long redirects = 0;; ++redirects) {
    const Clock::duration spent = Clock::now() - start;
    const auto total = left_of(limits.total_timeout, spent);
    const auto head = left_of(limits.head_timeout, spent);
    if (!total) {
      return Failure{FailureKind::timeout, fmt::format("no answer within {} ms", limits.total_timeout.count())};
    }
    if (!head) {
      return Failure{FailureKind::timeout, fmt::format("no response head within {} ms", limits.head_timeout.count())};
    }
    hop_limits.total_timeout = *total;
    hop_limits.head_timeout = *head;
    Outcome outcome = perform_retrying(hop, hop_limits);
    auto* response = std::get_if<Response>(&outcome);
    if (redirects > 0) {
      if (auto* failure = std::get_if<Failure>(&outcome); failure && failure->kind == FailureKind::refused_address) {
        failure->message = fmt::format("redirect to {} refused: {}", hop.url, failure->message);
      }
    }
    if (!response || !is_followed_redirect(*response)) return outcome;
    if (redirects == limits.max_redirects) {
      return Failure{FailureKind::too_many_redirects, fmt::format("more than {} redirects", limits.max_redirects)};
    }
    if (auto refused = next_hop(hop, *response)) return std::move(*refused);
    const std::optional<Origin> next = origin_of(hop.url);
    const bool stays = next && asked && next->host == asked->host && next->port == asked->port;
    hop_limits.public_addresses_only = stays ? limits.public_addresses_only : true;
  }
}

void perform_together(std::span<const Request> requests, const Limits& limits,
                      const std::function<bool(std::size_t, Outcome)>& on_done) {
  if (auto failure = open_library()) {
    for (std::size_t k = 0; k < requests.size(); ++k) {
      if (!on_done(k, *failure)) return;
    }
    return;
  }
  std::unique_ptr<CURLM, MultiFree> multi(libcurl().multi_init());
  std::vector<std::unique_ptr<Transfer>> transfers(requests.size());
  std::vector<bool> running(requests.size(), false);
  // The handles leave the multi handle before either is cleaned up, on every way out.
  struct Detach {
    CURLM* multi;
    std::vector<std::unique_ptr<Transfer>>& transfers;
    std::vector<bool>& running;
    ~Detach() {
      for (std::size_t k = 0; k < transfers.size(); ++k) {
        if (running[k]) libcurl().multi_remove_handle(multi, transfers[k]->curl.get());
      }
    }
  } detach{multi.get(), transfers, running};

  std::size_t next = 0;
  std::size_t in_flight = 0;
  // Starts requests up to the bound; false when on_done asked to stop.
  auto start_more = [&]() -> bool {
    for (; next < requests.size() && in_flight < max_requests_per_host; ++next) {
      const std::size_t k = next;
      transfers[k] = std::make_unique<Transfer>();
      std::optional<Failure> failure;
      if (!multi) failure = Failure{FailureKind::other, "failed to create an HTTP handle"};
      if (!failure) failure = set_up(*transfers[k], requests[k], limits);
      if (!failure && libcurl().multi_add_handle(multi.get(), transfers[k]->curl.get()) != CURLM_OK) {
        failure = Failure{FailureKind::other, "failed to start the request"};
      }
      if (failure) {
        if (!on_done(k, std::move(*failure))) return false;
        continue;
      }
      running[k] = true;
      ++in_flight;
    }
    return true;
  };
  if (!start_more()) return;
  constexpr int poll_ms = 100;
  int still = 0;
  while (in_flight > 0) {
    if (libcurl().multi_perform(multi.get(), &still) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = libcurl().multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      for (std::size_t k = 0; k < transfers.size(); ++k) {
        if (!running[k] || transfers[k]->curl.get() != message->easy_handle) continue;
        const CURLcode code = message->data.result;
        libcurl().multi_remove_handle(multi.get(), message->easy_handle);
        running[k] = false;
        --in_flight;
        if (!on_done(k, finish(*transfers[k], code))) return;
        break;
      }
    }
    if (!start_more()) return;
    if (in_flight > 0 && libcurl().multi_poll(multi.get(), nullptr, 0, poll_ms, nullptr) != CURLM_OK) break;
  }
  // A multi-handle fault leaves requests unfinished or not started: each gets a failure.
  for (std::size_t k = 0; k < requests.size(); ++k) {
    if (k < next && !running[k]) continue;
    if (running[k]) libcurl().multi_remove_handle(multi.get(), transfers[k]->curl.get());
    running[k] = false;
    if (!on_done(k, Failure{FailureKind::other, "the request could not be completed"})) return;
  }
}

Outcome get(std::string url, const Limits& limits) {
  return perform(Request{Method::get, std::move(url), {}, {}}, limits);
}

Outcome post_json(std::string url, std::string json_body, const Limits& limits) {
  return perform(Request{Method::post, std::move(url), {{"Content-Type", "application/json"}}, std::move(json_body)},
                 limits);
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::string body_text(const Response& response) {
  const std::string charset = text::ascii_lower(text::header_parameter(response.content_type, "charset"));
  if (!charset.empty() && charset != "utf-8" && charset != "utf8") {
    if (auto decoded = text::decode_charset(response.body, charset)) return std::move(*decoded);
  }
  return text::decode_utf8_lossy(response.body);
}

namespace {

using V = AddressVerdict;

constexpr AddressRange address_ranges[] = {
    // IPv4
    {"0.0.0.0", 8, V::non_public},       // this network (reaches this machine)
    {"10.0.0.0", 8, V::non_public},      // private
    {"100.64.0.0", 10, V::non_public},   // shared address space (carrier NAT, VPN meshes)
    {"127.0.0.0", 8, V::non_public},     // loopback
    {"169.254.0.0", 16, V::non_public},  // link-local (cloud metadata services)
    {"172.16.0.0", 12, V::non_public},   // private
    {"192.0.0.0", 24, V::non_public},    // protocol assignments
    {"192.0.2.0", 24, V::non_public},    // documentation
    {"192.88.99.0", 24, V::non_public},  // former 6to4 relays
    {"192.168.0.0", 16, V::non_public},  // private
    {"198.18.0.0", 15, V::non_public},   // benchmarking
    {"198.51.100.0", 24, V::non_public},  // documentation
    {"203.0.113.0", 24, V::non_public},   // documentation
    {"224.0.0.0", 4, V::non_public},      // multicast
    {"240.0.0.0", 4, V::non_public},      // reserved, and the broadcast address
    // IPv6
    {"::ffff:0:0", 96, V::embeds_ipv4, 12},  // IPv4-mapped
    {"::", 96, V::non_public},               // unspecified, loopback, IPv4-compatible
    {"64:ff9b::", 96, V::embeds_ipv4, 12},   // NAT64
    {"64:ff9b:1::", 48, V::non_public},      // local NAT64
    {"100::", 64, V::non_public},            // discard
    {"2001::", 32, V::non_public},           // Teredo: the IPv4 address inside is hidden
    {"2001:2::", 48, V::non_public},         // benchmarking
    {"2001:db8::", 32, V::non_public},       // documentation
    {"2002::", 16, V::embeds_ipv4, 2},       // 6to4
    {"3fff::", 20, V::non_public},           // documentation
    {"fc00::", 7, V::non_public},            // unique-local
    {"fe80::", 10, V::non_public},           // link-local
    {"fec0::", 10, V::non_public},           // site-local
    {"ff00::", 8, V::non_public},            // multicast
};

// The address's bytes (4 or 16), none when the text is no address.
std::optional<std::vector<unsigned char>> address_bytes(std::string_view address) {
  const std::string text(address);
  unsigned char bytes[16] = {};
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return std::vector<unsigned char>(bytes, bytes + 4);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return std::vector<unsigned char>(bytes, bytes + 16);
  return std::nullopt;
}

bool in_range(std::span<const unsigned char> address, std::span<const unsigned char> network, int prefix_length) {
  if (address.size() != network.size()) return false;
  for (int bit = 0; bit < prefix_length; ++bit) {
    const unsigned mask = 0x80u >> (bit % 8);
    if ((address[bit / 8] & mask) != (network[bit / 8] & mask)) return false;
  }
  return true;
}

bool is_public_bytes(std::span<const unsigned char> address, AddressTable table) {
  for (const AddressRange& range : table) {
    const auto network = address_bytes(range.network);
    if (!network || !in_range(address, *network, range.prefix_length)) continue;
    switch (range.verdict) {
      case V::public_address: return true;
      case V::non_public: return false;
      case V::embeds_ipv4:
        if (address.size() != 16 || range.ipv4_offset < 0 || range.ipv4_offset > 12) return false;
        return is_public_bytes(address.subspan(static_cast<std::size_t>(range.ipv4_offset), 4), table);
    }
  }
  return true;
}

}  // namespace

AddressTable non_public_ranges() { return address_ranges; }

bool is_public_address(std::string_view address, AddressTable table) {
  const auto bytes = address_bytes(address);
  return bytes && is_public_bytes(*bytes, table);
}

std::string status_text(long status) { return fmt::format("{} {}", status, reason_phrase(status)); }

}  // namespace vl::utils::http
