// The loopback listener over raw TCP: exact replies, the events and their order, the size, time and
// connection bounds, the Host and origin checks of the hosted sign-in, and a busy port.
#include "commands/accounts/oauth_callback_listener.hpp"
#include "commands/accounts/oauth_callback_pages.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "support/event_sinks.hpp"

namespace {

using namespace vl::commands;
using namespace std::chrono_literals;

// A connected TCP socket to 127.0.0.1, closed on destruction.
class RawClient {
 public:
  // A failed connect is only recorded, for the caller to check through connected(). The
  // five-second receive limit turns a listener that never closes into a failed expectation instead
  // of a hanging test.
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawClient() { ::close(fd_); }
  // The object owns its descriptor; a copy would close the same one twice.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // Loops because a send may take only part of the bytes. MSG_NOSIGNAL makes writing to a closed
  // connection return an error instead of raising SIGPIPE, which would end the test process.
  // Errors just stop the sending, as some tests expect the listener to hang up midway.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Ends only the sending half: the listener sees the end of the stream, and its reply can still
  // be received.
  void close_sending() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the listener closes; `closed` tells whether it did within the receive limit.
  std::string receive_all(bool* closed = nullptr) {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // Zero is an orderly close. A reset counts as a close too, since closing a socket with
      // unread input can send one. Running into the receive limit gives another errno and leaves
      // `closed` false.
      if (closed) *closed = n == 0 || errno == ECONNRESET;
      return out;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

class Listener : public testing::Test {
 protected:
  // Port 0 lets the system pick a free port, whatever the caller's options say, and the real one
  // is read back afterwards. Tests can therefore run next to a process that holds the usual port.
  void start(CallbackListenerOptions options = {}) {
    options.port = 0;
    testing::internal::CaptureStdout();
    auto started = OAuthCallbackListener::start(sink_, options);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started.ok()) << started.error().text;
    listener_ = std::move(*started);
    port_ = listener_->port();
  }
  void SetUp() override { start(); }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // One connection for one request. Reading until the close works because the listener closes the
  // connection after its reply.
  std::string exchange(std::string_view request) {
    RawClient client(port_);
    EXPECT_TRUE(client.connected());
    client.send(request);
    return client.receive_all();
  }
  // The Host header has to carry the listener's own address and port; a callback without it, or
  // with another host, gets the 404.
  std::string get(std::string_view target) {
    return exchange("GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  }
  // The listener's thread sends the Microsoft events after the reply: wait for them.
  std::vector<std::string> events_after_wait(std::size_t count) {
    // Waits at most 200 times 5 ms, about a second, and returns whatever is there. Too few events
    // then show up as a mismatch in the caller's comparison.
    for (int i = 0; i < 200 && sink_.lines().size() < count; ++i) std::this_thread::sleep_for(5ms);
    return sink_.lines();
  }

  // Declared before listener_ and so destroyed after it: the listener holds on to this sink and
  // its thread may still be sending while it shuts down.
  vl::test::RecordingSink sink_;
  std::unique_ptr<OAuthCallbackListener> listener_;
  std::uint16_t port_ = 0;
};

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

TEST_F(Listener, MicrosoftCallbackAnswersThenSendsTheEvent) {
  // The log line comes from the listener's thread, so the capture stays open until the event has
  // been seen.
  testing::internal::CaptureStdout();
  sink_.on_event = [](std::string_view, const vl::json::Value&) {};
  const std::string reply = get("/callback?code=abc&state=xyz");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_NE(reply.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(reply.find("Connection: close\r\n\r\n<!DOCTYPE html>"), std::string::npos);
  // The exchange is still to come: the page does not claim a connected account.
  EXPECT_EQ(reply.find("Account connected"), std::string::npos);
  // The body starts four bytes after the start of the blank-line marker, and Content-Length must
  // equal the number of bytes from there to the end.
  const std::size_t body = reply.find("\r\n\r\n") + 4;
  EXPECT_NE(reply.find("Content-Length: " + std::to_string(reply.size() - body) + "\r\n"), std::string::npos);
  EXPECT_EQ(events_after_wait(1),
            std::vector<std::string>{R"(oauth_callback_received {"code":"abc","provider":"microsoft","state":"xyz"})"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[varnelith][oauth] Microsoft callback received\n");
}

TEST_F(Listener, MicrosoftQueryValues) {
  struct Case {
    std::string_view target;
    std::string_view event;
  };
  // An empty value counts as present. %2B becomes a plus, and a literal plus stays one instead of
  // turning into a space. %ZZ is not hexadecimal and %FF alone is not valid UTF-8, so both stay as
  // written. Of a repeated name the last value wins, and a piece without "=" is ignored.
  const Case cases[] = {
      {"/callback?code=&state=", R"({"code":"","provider":"microsoft","state":""})"},
      {"/callback?code=a%2Bb+c&state=%ZZ", R"({"code":"a+b+c","provider":"microsoft","state":"%ZZ"})"},
      {"/callback?code=%FF&state=s", R"({"code":"%FF","provider":"microsoft","state":"s"})"},
      {"/callback?code=1&code=2&state=s&x", R"({"code":"2","provider":"microsoft","state":"s"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Without clearing, the wait below would be satisfied at once by the previous case's event.
    sink_.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(status_line(get(c.target)), "HTTP/1.1 200 OK");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(events_after_wait(1), std::vector<std::string>{"oauth_callback_received " + std::string(c.event)});
  }
}

TEST_F(Listener, MissingStateGives400AndTheErrorEvent) {
  // Covers a missing code, a name in the wrong case (names are matched exactly, so Code is not
  // code) and no query at all. This differs from an empty value, which is accepted.
  for (const char* target : {"/callback?state=xyz", "/callback?Code=1&state=2", "/callback"}) {
    SCOPED_TRACE(target);
    sink_.clear();
    testing::internal::CaptureStderr();
    const std::string reply = get(target);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(reply.find("<p class=\"callback-detail\" role=\"note\">Missing code or state in the callback URL.</p>"),
              std::string::npos);
    EXPECT_EQ(events_after_wait(1),
              std::vector<std::string>{R"(oauth_callback_error {"error":"Missing code or state in callback"})"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARN] [microsoft-oauth] callback missing code/state\n");
  }
}

TEST_F(Listener, EverythingElseGetsTheExact404) {
  const std::string h = "\r\nHost: " + host() + "\r\n\r\n";
  // Each request misses in one way: a longer path, a trailing slash, another method, a fragment in
  // the target, a foreign Host, no Host, or no HTTP at all. The POST and the two Host cases carry
  // a valid code and state, so the query cannot be the reason for the refusal.
  const std::string requests[] = {
      "GET /callbackx HTTP/1.1" + h,
      "GET /callback/ HTTP/1.1" + h,
      "POST /callback?code=1&state=2 HTTP/1.1" + h,
      "HEAD /callback" + h,
      "GET /supabase/callback/ HTTP/1.1" + h,
      "GET /supabase/callback#access_token=t HTTP/1.1" + h,
      "GET /callback?code=1&state=2 HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) + "\r\n\r\n",
      "GET /callback?code=1&state=2 HTTP/1.1\r\n\r\n",
      "nonsense\r\n\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    const std::string reply = exchange(request);
    EXPECT_EQ(reply, not_found_reply);
    // The comparison above uses the product's own constant and would follow any change to it; the
    // fixed size does not.
    EXPECT_EQ(reply.size(), 151u);
  }
  // A peer that closes at once is answered too (the reply goes nowhere).
  RawClient quiet(port_);
  quiet.close_sending();
  EXPECT_EQ(quiet.receive_all(), not_found_reply);
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(Listener, OverlongRequestIsDroppedWithoutReply) {
  testing::internal::CaptureStderr();
  {
    RawClient client(port_);
    // One byte over the bound of 262,144 (256 times 1024), with no blank line that could complete
    // the request earlier.
    client.send(std::string(262'145, 'a'));
    bool closed = false;
    EXPECT_EQ(client.receive_all(&closed), "");
    // An empty reply alone could also mean that the receive limit ran out; this shows that the
    // listener hung up.
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] [oauth-1420] read request: request too large\n");
  // At the bound the request is still read; the peer's close completes it.
  RawClient client(port_);
  client.send(std::string(262'144, 'a'));
  client.close_sending();
  EXPECT_EQ(client.receive_all(), not_found_reply);
}

TEST_F(Listener, SplitCharacterAndShortBodyComplete) {
  // "é" split across two sends: the request completes once the second half arrives.
  RawClient split(port_);
  const std::string request = "GET /callback?code=\xC3\xA9&state=s HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  // The character is the two bytes C3 A9. Cutting before A9 leaves the first send ending in an
  // incomplete UTF-8 sequence, which must not be rejected or altered.
  const std::size_t cut = request.find('\xA9');
  split.send(request.substr(0, cut));
  // The pause makes it likely that the halves arrive in separate reads.
  std::this_thread::sleep_for(20ms);
  testing::internal::CaptureStdout();
  split.send(request.substr(cut));
  EXPECT_EQ(status_line(split.receive_all()), "HTTP/1.1 200 OK");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(events_after_wait(1).at(0), R"(oauth_callback_received {"code":"é","provider":"microsoft","state":"s"})");
}

TEST(ListenerBounds, SilentPeersTimeOutAndTheOldestMakesRoomForANewOne) {
  vl::test::RecordingSink sink;
  CallbackListenerOptions options;
  options.port = 0;
  options.read_timeout = 300ms;
  options.max_connections = 2;
  testing::internal::CaptureStdout();
  auto listener = OAuthCallbackListener::start(sink, options);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = (*listener)->port();

  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  RawClient a(port);
  // The pauses fix the order of arrival, so that `a` is certainly the oldest when `c` exceeds the
  // cap of two.
  std::this_thread::sleep_for(20ms);
  RawClient b(port);
  std::this_thread::sleep_for(20ms);
  // At the cap a third one drops the oldest silent one at once, long before the time-out.
  RawClient c(port);
  bool closed = false;
  EXPECT_EQ(a.receive_all(&closed), "");
  EXPECT_TRUE(closed);
  // Below the 300 ms read time, so `a` was dropped to make room and did not simply time out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
  // The other two time out.
  EXPECT_EQ(b.receive_all(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(c.receive_all(), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ERROR] [oauth-1420] read request: dropped for a newer connection\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[ERROR] [oauth-1420] read request: timed out\n"), std::string::npos) << err;

  // The dropped connections must have given their places back: a new client is served as usual.
  RawClient d(port);
  d.send("GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(d.receive_all(), not_found_reply);
}

TEST(ListenerBounds, TheHeadHasAShortDeadlineAndTheBodyTheReadTime) {
  vl::test::RecordingSink sink;
  CallbackListenerOptions options;
  options.port = 0;
  // The two limits lie far apart, so the elapsed time tells which of them ended a connection.
  options.head_timeout = 300ms;
  options.read_timeout = 3s;
  testing::internal::CaptureStdout();
  auto listener = OAuthCallbackListener::start(sink, options);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = (*listener)->port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  testing::internal::CaptureStderr();
  // A head that keeps trickling in is dropped at its deadline all the same.
  RawClient trickle(port);
  std::atomic<bool> stop{false};
  // One byte every 50 ms never leaves a 300 ms gap, so a limit on idle time would not fire; only a
  // deadline counted from the start does. The head is some 60 bytes and lacks its closing blank
  // line, so it would take about three seconds and still be incomplete.
  std::thread feeder([&] {
    const std::string head = "GET /callback?code=c&state=s HTTP/1.1\r\n" + host;
    for (std::size_t k = 0; k < head.size() && !stop; ++k) {
      trickle.send(head.substr(k, 1));
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  EXPECT_EQ(trickle.receive_all(&closed), "");
  EXPECT_TRUE(closed);
  // Half of the 3 s read time, so the head deadline must have ended it; the rest is slack for a
  // loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  // The feeder uses `trickle` and `stop` by reference, and destroying a joinable std::thread
  // terminates the process, so it is stopped and joined here.
  stop = true;
  feeder.join();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[ERROR] [oauth-1420] read request: timed out\n"),
            std::string::npos);

  // Once the head is in, a slow body has the rest of the read time.
  RawClient slow_body(port);
  // Two of the four announced bytes come now and two after 600 ms, twice the head deadline but
  // well within the read time. The 404 for the unknown path shows that the request was read to its
  // end.
  slow_body.send("POST /nowhere HTTP/1.1\r\n" + host + "Content-Length: 4\r\n\r\nab");
  std::this_thread::sleep_for(600ms);
  slow_body.send("cd");
  EXPECT_EQ(slow_body.receive_all(), not_found_reply);
}

// Peers that trickle bytes and never finish a request cannot keep a browser's return out.
TEST(ListenerBounds, ACallbackGetsThroughSixtyFourTricklingConnections) {
  vl::test::RecordingSink sink;
  testing::internal::CaptureStdout();
  auto listener = OAuthCallbackListener::start(sink, {.port = 0});  // the product's bounds
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = (*listener)->port();

  testing::internal::CaptureStderr();
  std::vector<std::unique_ptr<RawClient>> trickling;
  // RawClient can be neither copied nor moved, so the vector holds pointers.
  for (int k = 0; k < 64; ++k) trickling.push_back(std::make_unique<RawClient>(port));
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    // A run of "G" never forms a complete head, so these connections stay pending. The bound of
    // 200 rounds ends the thread after some four seconds even if `stop` is never set.
    for (int round = 0; !stop && round < 200; ++round) {
      for (auto& client : trickling) client->send("G");
      std::this_thread::sleep_for(20ms);
    }
  });
  // Lets the trickling connections settle in before the browser arrives.
  std::this_thread::sleep_for(200ms);

  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  RawClient browser(port);
  browser.send("GET /callback?code=c1&state=s1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  const std::string reply = browser.receive_all();
  const auto took = std::chrono::steady_clock::now() - start;
  testing::internal::GetCapturedStdout();
  // The feeder writes through the clients in `trickling`, so it has to end before they are
  // destroyed.
  stop = true;
  feeder.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_LT(took, 1s);
  // The event follows the reply, so it may not be there yet; wait up to about a second.
  for (int i = 0; i < 200 && sink.lines().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(sink.lines().empty());
  EXPECT_EQ(sink.lines().back(), R"(oauth_callback_received {"code":"c1","provider":"microsoft","state":"s1"})");
}

TEST(ListenerBind, BusyPortGivesTheText) {
  vl::test::NullSink sink;
  testing::internal::CaptureStdout();
  auto first = OAuthCallbackListener::start(sink, {.port = 0});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first.ok());
  const std::uint16_t port = (*first)->port();
  CallbackListenerOptions options;
  options.port = port;
  // A taken port is reported as an error result. The text names the port twice and ends with the
  // system's own message for an address in use.
  auto second = OAuthCallbackListener::start(sink, options);
  ASSERT_FALSE(second.ok());
  const std::string p = std::to_string(port);
  EXPECT_EQ(second.error().text,
            "Microsoft OAuth requires TCP port " + p +
                " on 127.0.0.1 for the callback server, but it is already in use. Move the front end's development "
                "server to another port so that " +
                p + " stays free for OAuth. Underlying error: Address already in use");
  // Once the port is free it binds again.
  first->reset();
  // Resetting the pointer destroyed the first listener, which must have released the port by the
  // time the destructor returned; the bind below is not retried.
  testing::internal::CaptureStdout();
  auto third = OAuthCallbackListener::start(sink, options);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Microsoft OAuth] Listening on http://127.0.0.1:" + p + "\n");
  EXPECT_TRUE(third.ok());
}

class HostedSignIn : public Listener {
 protected:
  // An empty `origin` stands for the listener's own address, the one a real relay page would send.
  // Content-Length is taken from the body, so a test that needs a mismatch writes its request by
  // hand.
  std::string post(std::string_view body, std::string origin = "", std::string type = "application/json") {
    if (origin.empty()) origin = "http://" + host();
    return exchange("POST /supabase/callback/complete HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin +
                    "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    std::string(body));
  }
};

TEST_F(HostedSignIn, CodeInTheQuerySendsTheEventBeforeThePage) {
  bool event_before_reply = false;
  // Here the event precedes the page, the reverse of the Microsoft callback. The flag is therefore
  // set once the reply has been read, and the events can be compared without waiting.
  sink_.on_event = [&](std::string_view name, const vl::json::Value&) { event_before_reply = name == "supabase_oauth_callback"; };
  const std::string reply = get("/supabase/callback?code=c1");
  EXPECT_TRUE(event_before_reply);
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_NE(reply.find("Account connected"), std::string::npos);
  // A missing state is passed on as an empty string, where the Microsoft callback would answer
  // 400.
  EXPECT_EQ(sink_.lines(), std::vector<std::string>{R"(supabase_oauth_callback {"code":"c1","kind":"pkce","state":""})"});
}

TEST_F(HostedSignIn, CompletionOnlyAfterTheRelayPageAndFromIt) {
  const std::string body = R"({"access_token":"t"})";
  // No relay page served: nobody is signing in.
  EXPECT_EQ(post(body), not_found_reply);

  // Serving the relay page is what opens the way for one completion; the same post was refused
  // just above.
  const std::string relay = get("/supabase/callback");
  EXPECT_EQ(status_line(relay), "HTTP/1.1 200 OK");
  // The page must post to the address and port this listener is bound to, which the system chose
  // for this test.
  EXPECT_NE(relay.find("fetch('http://" + host() + "/supabase/callback/complete'"), std::string::npos);
  EXPECT_NE(relay.find("Signing you in\u2026"), std::string::npos);
  EXPECT_TRUE(sink_.events().empty());

  // Refused posts do not use up the waiting sign-in: after a wrong origin, a wrong content type
  // and two unreadable bodies, the proper post below is still accepted.
  EXPECT_EQ(post(body, "http://evil.example"), not_found_reply);
  EXPECT_EQ(post(body, "", "text/plain"), not_found_reply);
  testing::internal::CaptureStderr();
  EXPECT_EQ(post("not json"), bad_json_reply);
  EXPECT_EQ(post(""), bad_json_reply);
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with(
      "[WARN] [supabase-oauth] invalid JSON on /supabase/callback/complete: "));
  EXPECT_TRUE(sink_.events().empty());

  // Parameters after the media type do not matter.
  EXPECT_EQ(post(body, "", "application/json; charset=utf-8"), json_accepted_reply);
  EXPECT_EQ(sink_.lines(), std::vector<std::string>{R"(supabase_oauth_callback {"access_token":"t"})"});
  // Used up: a second post finds no sign-in waiting.
  EXPECT_EQ(post(body), not_found_reply);
}

TEST_F(HostedSignIn, ShortBodyIsTakenWhenThePeerCloses) {
  get("/supabase/callback");
  // The head announces 100 bytes and only the seven of {"a":1} follow. Closing the sending half
  // ends the body, and what has arrived is parsed as it is. The relay page was fetched first
  // because a completion is refused without it.
  RawClient client(port_);
  client.send("POST /supabase/callback/complete HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() +
              "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":1}");
  client.close_sending();
  EXPECT_EQ(client.receive_all(), json_accepted_reply);
  EXPECT_EQ(sink_.lines(), std::vector<std::string>{R"(supabase_oauth_callback {"a":1})"});
}

TEST(ResultPage, EscapesOnlyTheDetail) {
  const std::string failed = render_oauth_result_page(OAuthResultPage::failed, "<b>bold</b> & \"q\"");
  EXPECT_NE(failed.find("<p class=\"callback-detail\" role=\"note\">&lt;b&gt;bold&lt;/b&gt; &amp; &quot;q&quot;</p>"),
            std::string::npos);
  EXPECT_NE(failed.find("<title>Authorization failed</title>"), std::string::npos);
  EXPECT_TRUE(failed.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_NE(failed.find("<svg class=\"logo\" width=\"217\" height=\"32\" viewBox=\"0 0 217 32\""), std::string::npos);
  EXPECT_NE(failed.find("<a class=\"cta\" href=\"varnelith://auth\">Return to Varnelith</a>"), std::string::npos);
  // The success page leaves the detail out altogether.
  const std::string connected = render_oauth_result_page(OAuthResultPage::connected, "ignored");
  EXPECT_EQ(connected.find("ignored"), std::string::npos);
  EXPECT_NE(connected.find("<h1 id=\"oauth-title\">Account connected</h1>"), std::string::npos);
  EXPECT_EQ(format_http_html_response(404, "Not Found", "ab"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\nab");
}

TEST(RequestRules, SmallOperations) {
  EXPECT_TRUE(is_microsoft_callback_request("GET /callback?x HTTP/1.1\r\n"));
  EXPECT_TRUE(is_microsoft_callback_request("GET /callback HTTP/1.1\r\n"));
  // A lone carriage return may follow the path, but not the full line ending: a request line
  // without a version is no callback.
  EXPECT_TRUE(is_microsoft_callback_request("GET /callback\r"));
  EXPECT_FALSE(is_microsoft_callback_request("GET /callback\r\n"));
  EXPECT_FALSE(is_microsoft_callback_request("GET /callbacks HTTP/1.1"));

  // Whitespace around the body is trimmed, and without a blank line there is no body.
  EXPECT_EQ(request_body_after_headers("A\r\n\r\n  {}  \n"), "{}");
  EXPECT_EQ(request_body_after_headers("A\r\n"), "");

  // The header name is matched in any case, and spaces and a leading plus are accepted in the
  // number. The first such header decides even when it is unreadable: "x" followed by 2 gives
  // nothing, not 2. An empty or overflowing number gives nothing as well.
  EXPECT_EQ(content_length_from_headers("POST / HTTP/1.1\r\ncontent-LENGTH: +12 \r\n"), 12u);
  EXPECT_EQ(content_length_from_headers("Content-Length: 1\r\nContent-Length: 2\r\n"), 1u);
  EXPECT_EQ(content_length_from_headers("Content-Length: x\r\nContent-Length: 2\r\n"), std::nullopt);
  EXPECT_EQ(content_length_from_headers("Content-Length: 99999999999999999999999\r\n"), std::nullopt);
  EXPECT_EQ(content_length_from_headers("Content-Length:\r\n"), std::nullopt);
  EXPECT_EQ(content_length_from_headers("Host: x\r\n"), std::nullopt);

  // The empty piece and the bare "b" are dropped, while "d=" stays with an empty value. %41
  // becomes "A" and the lone percent sign after it is kept. The second "a" overwrites the first.
  const auto params = parse_query_params("a=1&&b&c=%41%&a=2&d=");
  EXPECT_EQ(params, (std::map<std::string, std::string>{{"a", "2"}, {"c", "A%"}, {"d", ""}}));
}

}  // namespace
