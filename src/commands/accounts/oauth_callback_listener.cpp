// The listener on raw Asio sockets: replies must be exact bytes, and every connection is bounded in
// size, time and number. One thread runs every connection; none waits on another.
#include "commands/accounts/oauth_callback_listener.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include <asio/ip/tcp.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <asio/executor_work_guard.hpp>
#include <fmt/format.h>

#include "commands/accounts/oauth_callback_pages.hpp"
#include "json/reader.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"

namespace vl::commands {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Bytes taken per read, not a limit on the request. The size limit is tested after each append, so
// a buffer can pass it by at most this much.
constexpr std::size_t read_chunk_bytes = 2048;
// After an accept error that may pass (no descriptors, a peer that gave up), accepting resumes
// after this pause.
constexpr std::chrono::milliseconds accept_retry_pause{100};
constexpr std::string_view hosted_completion_path = "/supabase/callback/complete";

// The first line without its line end.
std::string_view first_line(std::string_view request) {
  // Without a newline, find gives npos and the whole text is the line.
  std::string_view line = request.substr(0, request.find('\n'));
  // A trailing "\r" is removed only when a newline followed it. A request cut off as "GET
  // /callback\r" keeps it, and is_microsoft_callback_request accepts that form.
  if (line.size() != request.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The header lines between the request line and the first empty line.
std::optional<std::string> header_value(std::string_view request, std::string_view wanted_lower) {
  // Searching starts at the end of the request line, so that line is never taken for a header. The
  // first matching header wins, and the wanted name must already be in lower case.
  std::size_t pos = request.find('\n');
  while (pos != std::string_view::npos && pos + 1 < request.size()) {
    const std::size_t start = pos + 1;
    const std::size_t end = request.find('\n', start);
    std::string_view line = request.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    // The name is compared without trimming, so "Host :" with a space before the colon does not
    // match; the value is trimmed.
    if (colon != std::string_view::npos && text::ascii_lower(line.substr(0, colon)) == wanted_lower) {
      return std::string(text::trim(line.substr(colon + 1)));
    }
    pos = end;
  }
  return std::nullopt;
}

// The query of the Microsoft callback: the run after the first "?" of the whole request.
std::string_view microsoft_query(std::string_view request) {
  // "GET /callback?code=a&state=b HTTP/1.1" gives "code=a&state=b": white space directly after the
  // mark is skipped, and the next white space ends the run.
  const std::size_t mark = request.find('?');
  if (mark == std::string_view::npos) return {};
  std::size_t pos = mark + 1;
  std::size_t start = std::string_view::npos;
  while (pos < request.size()) {
    // Decoding whole characters lets multi-byte white space end the run as well. An invalid byte
    // counts as ordinary content.
    const text::Decoded d = text::decode_at(request, pos);
    const bool space = d.valid && text::is_white_space(d.value);
    if (space && start != std::string_view::npos) break;
    if (!space && start == std::string_view::npos) start = pos;
    pos += d.length;
  }
  return start == std::string_view::npos ? std::string_view() : request.substr(start, pos - start);
}

// `application/json`, any letter case, parameters allowed.
bool is_json_content_type(std::string_view value) {
  // "Application/JSON; charset=utf-8" passes: the text from the semicolon on is cut off before the
  // comparison.
  const std::string_view media = text::trim(value.substr(0, value.find(';')));
  return text::ascii_lower(media) == "application/json";
}

// Decides whether accepting resumes after a pause or ends for good. An error that is not listed
// here closes the listener.
bool is_transient_accept_error(const std::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::interrupted || ec == asio::error::try_again || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::no_descriptors ||
         ec == std::error_code(ENFILE, std::system_category()) || ec == std::error_code(EPROTO, std::system_category());
}

// Declared ahead because Impl keeps weak pointers to connections, while the body of Connection
// needs the complete Impl.
class Connection;

}  // namespace

// State shared by the accept loop and its connections. Member order matters: the timer and the
// acceptor refer to io, so they are declared after it and destroyed before it.
struct OAuthCallbackListener::Impl {
  Impl(EventSink& sink, CallbackListenerOptions opts) : events(sink), options(opts) {}

  EventSink& events;
  CallbackListenerOptions options;
  // Cleared on the listener's thread and read from others through accepting(), hence atomic.
  std::atomic<bool> accepting{true};
  // The open connections, oldest first; on the listener's thread only.
  std::list<std::weak_ptr<Connection>> connections;
  // Set when the relay page is served and cleared by an accepted completion, so one page allows
  // one session to be handed over.
  std::optional<Clock::time_point> relay_served_at;  // a hosted sign-in waits for its completion
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer retry_timer{io};
  std::thread thread;

  std::string own_origin_host() const { return fmt::format("127.0.0.1:{}", options.port); }
  bool is_own_host(std::string_view host) const {
    return host == own_origin_host() || host == fmt::format("localhost:{}", options.port);
  }

  void accept_next();
  void on_accept_error(const std::error_code& ec);
  // Room for one more connection: at the cap the oldest one still without a complete request is
  // dropped, so peers that hold connections open cannot keep a browser's return out. False when
  // every open connection is already being answered.
  bool make_room();
};

namespace {

// Reads one request, answers it and closes. The pending handlers own the object through shared
// pointers and Impl holds just a weak one, so a connection goes away by itself once its last
// handler has run or been dropped.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(OAuthCallbackListener::Impl& owner, tcp::socket socket)
      : owner_(owner), socket_(std::move(socket)), timer_(owner.io), started_(Clock::now()) {}

  void start() {
    // The request line and headers have a short deadline of their own; the body, once they are
    // in, the rest of the read time.
    arm_timer(started_ + std::min(owner_.options.head_timeout, owner_.options.read_timeout));
    // Reading starts here and not in the constructor because the handlers call shared_from_this,
    // which needs a shared pointer that already owns the object.
    read_more();
  }

  bool open() const { return !closed_; }
  // The flag for a reply under way also means that the request was complete, since both are set
  // together in finish_read.
  bool has_complete_request() const { return replying_; }
  void drop_for_newer() { fail_read("dropped for a newer connection"); }

 private:
  void arm_timer(Clock::time_point at) {
    // Setting a new time cancels the earlier wait, whose handler then sees an error code and
    // returns. Arming again therefore replaces the old deadline.
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec || self->replying_ || self->closed_) return;
      // Reported here, before the close that the peer sees; the aborted read then stays silent.
      self->fail_read("timed out");
    });
  }

  void read_more() {
    // The handler's shared pointer keeps chunk_ alive while the read is pending.
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
      self->on_read(ec, n);
    });
  }

  void on_read(const std::error_code& ec, std::size_t n) {
    // Closing the socket aborts a pending read, which still arrives here. The cause has been
    // logged by then.
    if (closed_) return;
    // The peer has finished sending, so whatever came in is treated as the request, even if it is
    // shorter than its announced length.
    if (ec == asio::error::eof) {
      finish_read(text::decode_utf8_lossy(buffer_));
      return;
    }
    if (ec) {
      fail_read(ec.message());
      return;
    }
    buffer_.append(chunk_.data(), n);
    // The flag makes this happen once. The new deadline also counts from the start of the
    // connection: with limits of 5 and 30 seconds, headers that are in after 4 seconds leave 26
    // for the body.
    if (!head_in_ && buffer_.find("\r\n\r\n") != std::string::npos) {
      head_in_ = true;
      arm_timer(started_ + owner_.options.read_timeout);
    }
    // A read may end in the middle of a multi-byte character. The request is not taken as complete
    // until the bytes form valid text; until then reading goes on, bounded by the timer and the
    // size limit.
    if (text::is_valid_utf8(buffer_)) {
      const std::size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t head = end + 4;
        // A missing or unusable length counts as an empty body, so such a request is complete as
        // soon as its headers are.
        const std::uint64_t body = content_length_from_headers(std::string_view(buffer_).substr(0, head)).value_or(0);
        // Written as a subtraction because head + body could wrap around with a huge announced
        // length. With a head of 100 bytes and a body of 20, a buffer of 119 reads on and one of
        // 120 is complete.
        if (body <= buffer_.size() - head) {
          // Bytes after the announced body are dropped; one connection serves one request.
          finish_read(text::decode_utf8_lossy(std::string_view(buffer_).substr(0, head + body)));
          return;
        }
      }
    }
    // Tested after the completeness check, so a request completed by the last chunk is still
    // answered.
    if (buffer_.size() > owner_.options.max_request_bytes) {
      fail_read("request too large");
      return;
    }
    read_more();
  }

  // Closes without a reply, so the peer just sees the connection end.
  void fail_read(std::string_view why) {
    utils::log_error(fmt::format("[oauth-1420] read request: {}", why));
    close();
  }

  void finish_read(std::string request) {
    // Set before the cancel: a timeout handler that is already queued can no longer be cancelled,
    // but it sees this flag and returns. From here on make_room will not drop the connection
    // either.
    replying_ = true;
    timer_.cancel();
    request_ = std::move(request);
    route();
  }

  void route() {
    const std::vector<std::string> pieces = text::split_words(first_line(request_));
    // A method and a target are enough; the protocol version is not looked at.
    if (pieces.size() < 2) return reply(std::string(not_found_reply));
    const std::string& method = pieces[0];
    const std::string& target = pieces[1];
    const std::size_t mark = target.find('?');
    const std::string path = target.substr(0, mark);
    const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);

    // Only requests addressed to this listener by name: a page elsewhere cannot reach it through
    // a name that happens to resolve here.
    const std::optional<std::string> host = header_value(request_, "host");
    if (!host || !owner_.is_own_host(*host)) return reply(std::string(not_found_reply));

    if (method == "GET" && path == "/supabase/callback") return hosted_callback(query);
    if (method == "POST" && path == hosted_completion_path) return hosted_completion(*host);
    // This route is tested on the raw request line instead of the split pieces. It does not
    // overlap the two above, which need other paths.
    if (is_microsoft_callback_request(request_)) return microsoft_callback();
    reply(std::string(not_found_reply));
  }

  // Serves two kinds of return: with a code, the code goes to the front end at once; without one,
  // the relay page is sent and a later POST to hosted_completion brings the session.
  void hosted_callback(const std::string& query) {
    const auto params = parse_query_params(query);
    auto code = params.find("code");
    if (code == params.end()) {
      // Starts the period in which a completion is accepted; serving the page again starts it
      // anew.
      owner_.relay_served_at = Clock::now();
      const std::string origin = "http://" + owner_.own_origin_host();
      return reply(format_http_html_response(200, "OK", render_oauth_relay_page(origin)));
    }
    auto state = params.find("state");
    // A missing state is passed on as an empty string, so the event has the same three fields
    // either way.
    owner_.events.emit(events::supabase_oauth_callback,
                       json::Value::object({{"code", code->second},
                                            {"kind", "pkce"},
                                            {"state", state == params.end() ? std::string() : state->second}}));
    reply(format_http_html_response(200, "OK", render_oauth_result_page(OAuthResultPage::connected)));
  }

  void hosted_completion(const std::string& host) {
    // The relay page of this listener posts here; nothing else may hand the front end a session.
    const std::optional<std::string> origin = header_value(request_, "origin");
    const std::optional<std::string> type = header_value(request_, "content-type");
    const bool pending = owner_.relay_served_at &&
                         Clock::now() - *owner_.relay_served_at <= owner_.options.hosted_sign_in_lifetime;
    if (!pending || !origin || *origin != "http://" + host || !type || !is_json_content_type(*type)) {
      return reply(std::string(not_found_reply));
    }
    // A body that does not parse leaves the waiting period open, so the page can post again.
    auto parsed = json::parse(request_body_after_headers(request_));
    if (!parsed.ok()) {
      utils::log_warning(fmt::format("[supabase-oauth] invalid JSON on {}: {}", hosted_completion_path,
                                     parsed.error().text));
      return reply(std::string(bad_json_reply));
    }
    // Cleared before the event goes out: a second post is refused until the relay page has been
    // served again. The parsed JSON is passed on unchanged.
    owner_.relay_served_at.reset();
    owner_.events.emit(events::supabase_oauth_callback, *parsed);
    reply(std::string(json_accepted_reply));
  }

  void microsoft_callback() {
    std::optional<std::string> code;
    std::optional<std::string> state;
    // For a repeated name the last value counts, as the map has one entry per name.
    for (auto& [name, value] : parse_query_params(microsoft_query(request_))) {
      if (name == "code") code = value;
      if (name == "state") state = value;
    }
    if (!code || !state) {
      utils::log_warning("[microsoft-oauth] callback missing code/state");
      // The browser gets its page first and the front end its event afterwards. Capturing this is
      // enough, because the write handler in reply also holds a shared pointer to the connection.
      return reply(format_http_html_response(
                       400, "Bad Request",
                       render_oauth_result_page(OAuthResultPage::failed, "Missing code or state in the callback URL.")),
                   [this] {
                     owner_.events.emit(events::oauth_callback_error,
                                        json::Value::object({{"error", "Missing code or state in callback"}}));
                   });
    }
    utils::log_output("[varnelith][oauth] Microsoft callback received");
    // The page says that sign-in is completing, not that it succeeded: the code is exchanged for
    // tokens only after this event has been handled.
    reply(format_http_html_response(200, "OK", render_oauth_result_page(OAuthResultPage::completing)),
          [this, code = std::move(*code), state = std::move(*state)] {
            owner_.events.emit(events::oauth_callback_received,
                               json::Value::object({{"code", code}, {"provider", "microsoft"}, {"state", state}}));
          });
  }

  // Writes the reply, closes, then runs `after` (write errors are ignored).
  void reply(std::string bytes, std::function<void()> after = {}) {
    replying_ = true;
    // async_write does not copy its buffer, so the bytes live in a shared string that the handler
    // holds until the write ends.
    auto data = std::make_shared<std::string>(std::move(bytes));
    asio::async_write(socket_, asio::buffer(*data),
                      [self = shared_from_this(), data, after = std::move(after)](const std::error_code&, std::size_t) {
                        // Closing comes first so that the browser is not kept waiting while the
                        // event is handled.
                        self->close();
                        if (after) after();
                      });
  }

  void close() {
    std::error_code ignored;
    // Set before the cancel and the close, so handlers of the aborted operations find the
    // connection closed and do nothing.
    closed_ = true;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Outlives the connection: the handlers that keep a connection alive belong to the owner's io
  // and end with it.
  OAuthCallbackListener::Impl& owner_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::array<char, read_chunk_bytes> chunk_{};
  std::string buffer_;
  std::string request_;
  Clock::time_point started_;
  bool head_in_ = false;  // the request line and headers are complete
  bool closed_ = false;
  bool replying_ = false;
};

}  // namespace

void OAuthCallbackListener::Impl::accept_next() {
  // One accept is outstanding at a time, and each round starts the next. On an error nothing is
  // started here; on_accept_error decides whether to go on.
  acceptor.async_accept([this](const std::error_code& ec, tcp::socket socket) {
    if (ec) return on_accept_error(ec);
    // With no room the newcomer is closed without a reply, and accepting continues.
    if (!make_room()) {
      std::error_code ignored;
      socket.close(ignored);
    } else {
      auto connection = std::make_shared<Connection>(*this, std::move(socket));
      connections.push_back(connection);
      connection->start();
    }
    accept_next();
  });
}

// The first pass removes ended connections and counts the rest; the second looks for one to drop.
// With a cap of 2, one connection being answered and one still reading, the reading one goes. With
// both being answered, the result is false.
bool OAuthCallbackListener::Impl::make_room() {
  std::size_t open = 0;
  for (auto it = connections.begin(); it != connections.end();) {
    const auto connection = it->lock();
    if (!connection || !connection->open()) {
      it = connections.erase(it);
      continue;
    }
    ++open;
    ++it;
  }
  if (open < options.max_connections) return true;
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    const auto connection = it->lock();
    // No null check is needed: the first pass removed expired entries, and no other handler runs
    // on this thread between the passes.
    if (connection->has_complete_request()) continue;
    // The local shared pointer keeps the connection alive after its entry is erased. The iterator
    // is invalid from here on, so the function must return without advancing it.
    connections.erase(it);
    connection->drop_for_newer();
    return true;
  }
  return false;
}

void OAuthCallbackListener::Impl::on_accept_error(const std::error_code& ec) {
  if (ec == asio::error::operation_aborted && !acceptor.is_open()) return;  // shutting down
  utils::log_line(fmt::format("[microsoft-oauth] accept error: {}", ec.message()));
  utils::log_error(fmt::format("[microsoft-oauth] error accepting connection: {}", ec.message()));
  if (is_transient_accept_error(ec)) {
    // An immediate retry would spin while the cause lasts, for instance when descriptors have run
    // out.
    retry_timer.expires_after(accept_retry_pause);
    retry_timer.async_wait([this](const std::error_code& wait) {
      if (!wait) accept_next();
    });
    return;
  }
  std::error_code ignored;
  // Closing first frees the port before the flag tells ensure_oauth_callback_listener to build a
  // new listener on it.
  acceptor.close(ignored);
  accepting = false;
}

OAuthCallbackListener::OAuthCallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

OAuthCallbackListener::~OAuthCallbackListener() {
  // Stop, then join, then close: after the join no other thread touches the acceptor. Replies
  // still being written are abandoned. Must not run on the listener's own thread, which cannot
  // join itself.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  std::error_code ignored;
  impl_->acceptor.close(ignored);
}

bool OAuthCallbackListener::accepting() const { return impl_->accepting; }

std::uint16_t OAuthCallbackListener::port() const { return impl_->options.port; }

// Binds on the caller's thread, so a port in use is reported as this call's result and not later
// from the background.
Result<std::unique_ptr<OAuthCallbackListener>> OAuthCallbackListener::start(EventSink& events,
                                                                            CallbackListenerOptions options) {
  auto impl = std::make_unique<Impl>(events, options);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
  std::error_code ec;
  impl->acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it succeeded, so ec keeps the first error. On POSIX
  // systems address reuse allows binding again while old connections are still in their closing
  // wait.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec == asio::error::address_in_use) {
    return fail(
        "Microsoft OAuth requires TCP port {0} on 127.0.0.1 for the callback server, but it is already in use. Move "
        "the front end's development server to another port so that {0} stays free for OAuth. Underlying error: {1}",
        options.port, ec.message());
  }
  if (ec) return fail("Failed to bind Microsoft OAuth callback on 127.0.0.1:{}: {}", options.port, ec.message());
  // With port 0 the system picks the port. The real number is stored here, before the thread
  // starts, because the Host check and the relay page's origin use it.
  impl->options.port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return fail("Failed to bind Microsoft OAuth callback on 127.0.0.1:{}: {}", options.port, ec.message());
  utils::log_output(fmt::format("[Microsoft OAuth] Listening on http://127.0.0.1:{}", impl->options.port));
  // Must come before run, which returns at once when there is no work pending.
  impl->accept_next();
  Impl* raw = impl.get();
  // The raw pointer stays valid when the unique_ptr is moved below, as the Impl itself does not
  // move.
  impl->thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<OAuthCallbackListener>(new OAuthCallbackListener(std::move(impl)));
}

Result<void> ensure_oauth_callback_listener(EventSink& events, const utils::RemoteEndpoints& endpoints) {
  static std::mutex guard_mutex;
  static std::unique_ptr<OAuthCallbackListener> listener;
  std::lock_guard lock(guard_mutex);
  // A listener that still accepts is kept with the sink and the port it was started with, whatever
  // this call passes.
  if (listener && listener->accepting()) return {};
  // Ends the old thread and releases its sockets before the port is bound again.
  listener.reset();
  VL_TRY(const std::uint16_t port, oauth_callback_port(endpoints));
  CallbackListenerOptions options;
  options.port = port;
  // On failure the pointer stays empty, so the next sign-in tries afresh.
  VL_TRY(listener, OAuthCallbackListener::start(events, options));
  return {};
}

Result<std::uint16_t> oauth_callback_port(const utils::RemoteEndpoints& endpoints) {
  auto url = utils::parse_url(endpoints.oauth_callback);
  if (!url.ok() || url->scheme != "http" || url->host != "127.0.0.1" || !url->port || *url->port == 0) {
    return fail("Failed to use the callback address {}: not http://127.0.0.1 with a port", endpoints.oauth_callback);
  }
  return *url->port;
}

std::string microsoft_redirect_uri(const utils::RemoteEndpoints& endpoints) {
  // Used both for the address sent to Microsoft and for the later comparison, so the two must be
  // built in this one place.
  return endpoints.oauth_callback + "/callback";
}

bool is_microsoft_callback_request(std::string_view request) {
  const std::string_view line = first_line(request);
  // Thirteen characters for "GET /callback" and one for what follows it.
  if (line.size() < 14) return false;
  // The character after the path is part of each test, so "GET /callbacks" does not match.
  return line.starts_with("GET /callback?") || line.starts_with("GET /callback HTTP") ||
         line.starts_with("GET /callback\r");
}

std::string request_body_after_headers(std::string_view request) {
  const std::size_t end = request.find("\r\n\r\n");
  // Without the empty line there is no body, and the caller's JSON parser gets empty text.
  if (end == std::string_view::npos) return {};
  return std::string(text::trim(request.substr(end + 4)));
}

std::optional<std::uint64_t> content_length_from_headers(std::string_view headers) {
  std::size_t start = 0;
  while (start <= headers.size()) {
    const std::size_t end = headers.find('\n', start);
    std::string_view line = headers.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The name with its colon is 15 characters long. The first such line decides, even when its
    // value is unusable.
    if (text::ascii_lower(line.substr(0, 15)) == "content-length:") {
      std::string_view value = line.substr(15);
      // The value ends at a further colon, so "12:34" is read as 12.
      value = text::trim(value.substr(0, value.find(':')));
      if (value.starts_with('+')) value.remove_prefix(1);
      if (value.empty()) return std::nullopt;
      std::uint64_t number = 0;
      for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the number cannot wrap. For 18446744073709551615 the last
        // digit 5 just fits; with a 6 the limit falls to 1844674407370955160, the number so far is
        // one above it, and there is no value.
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
      }
      return number;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// "a=1&b&a=2%20x" gives one entry, a = "2 x": pieces without "=" are skipped and the last value of
// a name wins. Values are decoded, names are kept as sent.
std::map<std::string, std::string> parse_query_params(std::string_view query) {
  std::map<std::string, std::string> params;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = query.find('&', start);
    const std::string_view piece =
        query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view raw = piece.substr(equals + 1);
      std::string value = utils::percent_decode(raw);
      // "%FF" decodes to a byte that is not valid UTF-8, so the raw text "%FF" is kept and the
      // values can go into JSON events.
      if (!text::is_valid_utf8(value)) value = std::string(raw);
      params[std::string(piece.substr(0, equals))] = std::move(value);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return params;
}

}  // namespace vl::commands
