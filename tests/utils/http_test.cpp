// The HTTP client against a small server on 127.0.0.1: bodies and their cap, the head-only mode,
// deadlines, refused protocols, redirects and status texts, connection reuse and its bound, and
// the second sending of busy and refused requests.
#include "utils/http.hpp"
#include "utils/text_encoding.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "fakes/fake_http_server.hpp"

namespace {

namespace http = vl::utils::http;
using namespace std::chrono_literals;

// Runs an httplib server on its own thread for the lifetime of the object. The constructor returns
// only once the server is running, so a test may send requests at once, and the destructor ends
// the thread. The routes are fixed: two plain ones, one that is slow before its head, one that is
// slow within its body, and a redirect.
class LocalServer {
 public:
  LocalServer() {
    server_.Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("0123456789", "text/plain"); });
    // The answer repeats the content type and the body it received, so the client's test can see
    // what was really sent; 201 shows that the status isn't simply taken to be 200.
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    server_.Get("/slow-body", [](const httplib::Request&, httplib::Response& res) {
      // httplib calls the provider again until done() is called, with offset holding the bytes
      // written so far. The first call, at offset 0, sends one byte, so the head and the start of
      // the body arrive at once; the second call sleeps 1.5 s and then ends the body.
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("x", 1);
          return true;
        }
        std::this_thread::sleep_for(1500ms);
        sink.done();
        return true;
      });
    });
    server_.Get("/slow-head", [](const httplib::Request&, httplib::Response& res) {
      // The head goes out only after the handler returns, so the client sees nothing for 1.5 s.
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/small"); });
    // The port is chosen by the system and known before the thread starts, so url() never races
    // with the listening thread. listen_after_bind blocks until stop(), hence the separate thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LocalServer() {
    // stop() has to come before join(): the thread returns only when listening ends, and
    // destroying a thread that was not joined would terminate the program.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Returns a reference into the outcome, so it's valid only as long as the outcome lives. With a
// temporary, the caller must copy the result or use it within the same expression; tests that keep
// a reference store the outcome in a variable first. On a failure the test is marked failed and an
// empty static response is returned, so the remaining checks can still run.
const http::Response& response_of(const http::Outcome& outcome) {
  static const http::Response none{};
  const auto* response = std::get_if<http::Response>(&outcome);
  if (!response) {
    ADD_FAILURE() << "failed: " << std::get<http::Failure>(outcome).message;
    return none;
  }
  return *response;
}

// The mirror image of response_of, with the same rule about the lifetime of the outcome: an
// unexpected response marks the test failed and gives an empty static failure.
const http::Failure& failure_of(const http::Outcome& outcome) {
  static const http::Failure none{};
  const auto* failure = std::get_if<http::Failure>(&outcome);
  if (!failure) {
    ADD_FAILURE() << "succeeded with status " << std::get<http::Response>(outcome).status;
    return none;
  }
  return *failure;
}

TEST(Http, GetsAndPostsJson) {
  LocalServer server;
  const auto got = response_of(http::get(server.url("/small"), {}));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "0123456789");
  const auto posted = response_of(http::post_json(server.url("/echo"), R"({"a":1})", {}));
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.body, R"(application/json|{"a":1})");
  // An error status is still a response; failures are kept for exchanges that didn't complete.
  EXPECT_EQ(response_of(http::get(server.url("/nothing-here"), {})).status, 404);
}

TEST(Http, CapsTheBodyAtItsLimitAndNotBelow) {
  LocalServer server;
  http::Limits limits;
  // The body of /small has exactly 10 bytes, so a cap of 10 must let it through and a cap of 9
  // must fail. That pins the limit as inclusive.
  limits.max_body_bytes = 10;
  EXPECT_EQ(response_of(http::get(server.url("/small"), limits)).body, "0123456789");
  limits.max_body_bytes = 9;
  const auto failure = failure_of(http::get(server.url("/small"), limits));
  EXPECT_EQ(failure.kind, http::FailureKind::body_too_large);
  EXPECT_EQ(failure.message, "response body larger than 9 bytes");
}

TEST(Http, HeadOnlyStopsAfterTheHead) {
  LocalServer server;
  http::Limits limits;
  limits.head_only = true;
  // The body of /slow-body takes 1.5 s to end, longer than this deadline. A client that waited for
  // the body would therefore return a timeout and not status 200.
  limits.total_timeout = 1000ms;
  const auto start = std::chrono::steady_clock::now();
  const auto response = response_of(http::get(server.url("/slow-body"), limits));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST(Http, DeadlinesOfHeadAndBodyEndTheExchange) {
  LocalServer server;
  // Each limit is set alone on a fresh Limits, so only that one can end the exchange. The 300 ms
  // lie well below the server's 1.5 s. The body limit needs /slow-body, whose head arrives at
  // once; the other two are tried on /slow-head.
  http::Limits head;
  head.head_timeout = 300ms;
  EXPECT_EQ(failure_of(http::get(server.url("/slow-head"), head)).kind, http::FailureKind::timeout);
  http::Limits body;
  body.body_timeout = 300ms;
  EXPECT_EQ(failure_of(http::get(server.url("/slow-body"), body)).kind, http::FailureKind::timeout);
  http::Limits total;
  total.total_timeout = 300ms;
  EXPECT_EQ(failure_of(http::get(server.url("/slow-head"), total)).kind, http::FailureKind::timeout);
}

TEST(Http, AFailureTellsWhetherTheHeadHadArrived) {
  LocalServer server;
  http::Limits limits;
  // Both limits are set together so that the route alone decides which part is late. With
  // /slow-body the status 200 is already known when time runs out; with /slow-head there is none,
  // which nullopt keeps apart from any real status.
  limits.body_timeout = 300ms;
  limits.head_timeout = 300ms;
  EXPECT_EQ(failure_of(http::get(server.url("/slow-body"), limits)).head_status, 200);
  EXPECT_EQ(failure_of(http::get(server.url("/slow-head"), limits)).head_status, std::nullopt);
}

TEST(Http, BodiesAreDecodedByTheirCharset) {
  struct Case {
    std::string_view content_type, charset;
  };
  // The cases cover a parameter name in other letter case, a quoted value that must lose its
  // quotes, spaces around the equals sign and another parameter standing before it. A missing
  // charset gives an empty text.
  const Case cases[] = {{"text/html; charset=ISO-8859-1", "ISO-8859-1"}, {"text/html;CHARSET=\"utf-8\"", "utf-8"},
                        {"text/html; q=1 ; charset = koi8-r", "koi8-r"}, {"text/html", ""}, {"", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(vl::text::header_parameter(c.content_type, "charset"), c.charset) << c.content_type;
  }
  // Byte E9 is é in ISO-8859-1, which is C3 A9 in UTF-8. Under an unknown charset the lone E9
  // isn't valid UTF-8 and becomes the replacement character EF BF BD. Without a charset, bytes
  // that are valid UTF-8 stay as they are.
  EXPECT_EQ(http::body_text({200, "caf\xE9", "text/plain; charset=iso-8859-1"}), "caf\xC3\xA9");
  EXPECT_EQ(http::body_text({200, "caf\xE9", "text/plain; charset=no-such-set"}), "caf\xEF\xBF\xBD");
  EXPECT_EQ(http::body_text({200, "caf\xC3\xA9", "text/plain"}), "caf\xC3\xA9");
  vl::test::FakeHttpServer fake;
  fake.on("GET", "/t", vl::test::FakeHttpServer::Reply{200, "x", "text/html; charset=Shift_JIS"});
  EXPECT_EQ(response_of(http::get(fake.base_url() + "/t", {})).content_type, "text/html; charset=Shift_JIS");
}

TEST(Http, OnlyHttpAndHttpsAndNoRedirectUnlessAsked) {
  LocalServer server;
  // The scheme is refused as a failure of kind other, so neither a local file nor an FTP host can
  // be reached through this client.
  EXPECT_EQ(failure_of(http::get("file:///etc/passwd", {})).kind, http::FailureKind::other);
  EXPECT_EQ(failure_of(http::get("ftp://127.0.0.1/x", {})).kind, http::FailureKind::other);
  EXPECT_EQ(response_of(http::get(server.url("/moved"), {})).status, 302);
  http::Limits follow;
  // One redirect leads from /moved to /small, so a bound of 2 is enough. With the default limits
  // above, the 302 itself was the answer.
  follow.max_redirects = 2;
  EXPECT_EQ(response_of(http::get(server.url("/moved"), follow)).body, "0123456789");
}

TEST(Http, PublicAddressesAreThoseOutsideEveryNonPublicRange) {
  const std::pair<std::string_view, bool> cases[] = {
      // Public, also just outside each range.
      {"93.184.216.34", true}, {"8.8.8.8", true}, {"172.15.255.255", true}, {"172.32.0.1", true},
      {"192.169.0.1", true}, {"169.253.0.1", true}, {"100.63.255.255", true}, {"100.128.0.1", true},
      {"198.17.255.255", true}, {"198.20.0.1", true}, {"223.255.255.255", true}, {"11.0.0.1", true},
      {"2606:4700::1111", true}, {"2a00:1450::1", true}, {"::ffff:93.184.216.34", true},
      {"64:ff9b::5db8:d822", true}, {"2002:5db8:d822::1", true}, {"febf::1", false},
      // IPv4 ranges.
      {"0.0.0.0", false}, {"0.1.2.3", false}, {"10.0.0.1", false}, {"10.255.255.255", false},
      {"100.64.0.1", false}, {"100.127.255.254", false}, {"127.0.0.1", false}, {"127.255.0.9", false},
      {"169.254.169.254", false}, {"172.16.0.1", false}, {"172.31.255.255", false}, {"192.0.0.1", false},
      {"192.0.2.7", false}, {"192.88.99.1", false}, {"192.168.1.1", false}, {"198.18.0.1", false},
      {"198.19.255.255", false}, {"198.51.100.1", false}, {"203.0.113.9", false}, {"224.0.0.1", false},
      {"239.255.255.255", false}, {"240.0.0.1", false}, {"255.255.255.255", false},
      // IPv6 ranges.
      {"::", false}, {"::1", false}, {"::7f00:1", false}, {"100::1", false}, {"2001::1", false},
      {"2001:2::1", false}, {"2001:db8::1", false}, {"3fff::1", false}, {"fc00::1", false},
      {"fd12:3456::1", false}, {"fe80::1", false}, {"fec0::1", false}, {"feff::1", false}, {"ff02::1", false},
      {"64:ff9b:1::1", false},
      // IPv4 inside IPv6: mapped, NAT64, 6to4.
      {"::ffff:127.0.0.1", false}, {"::ffff:10.1.2.3", false}, {"::ffff:100.64.0.1", false},
      {"64:ff9b::7f00:1", false}, {"64:ff9b::a9fe:a9fe", false}, {"64:ff9b::10.0.0.1", false},
      {"2002:7f00:1::1", false}, {"2002:a9fe:a9fe::", false}, {"2002:c0a8:101::1", false},
      // No address.
      {"", false}, {"localhost", false}, {"2130706433", false}, {"1.2.3", false},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(http::is_public_address(address), expected) << address;
  // The first range that holds an address decides; none holds it: public.
  const http::AddressRange table[] = {{"127.0.0.2", 32, http::AddressVerdict::public_address},
                                      {"127.0.0.0", 8, http::AddressVerdict::non_public},
                                      {"::ffff:0:0", 96, http::AddressVerdict::embeds_ipv4, 12}};
  EXPECT_TRUE(http::is_public_address("127.0.0.2", table));
  EXPECT_TRUE(http::is_public_address("::ffff:127.0.0.2", table));
  EXPECT_FALSE(http::is_public_address("127.0.0.1", table));
  EXPECT_FALSE(http::is_public_address("::ffff:127.0.0.1", table));
  EXPECT_TRUE(http::is_public_address("10.0.0.1", table));
}

TEST(Http, PublicOnlyRefusesALocalAddressBeforeConnecting) {
  vl::test::FakeHttpServer server;
  server.on("GET", "/p", vl::test::FakeHttpServer::Reply{200, "page", "text/plain"});
  http::Limits guarded;
  guarded.public_addresses_only = true;
  // The outcome is kept in a variable because failure_of returns a reference into it.
  const http::Outcome first = http::get(server.base_url() + "/p", guarded);
  const http::Failure& refused = failure_of(first);
  EXPECT_EQ(refused.kind, http::FailureKind::refused_address);
  EXPECT_EQ(refused.message, "connection to the non-public address 127.0.0.1 refused");
  // The server has recorded nothing, so the refusal came before any request was sent and not after
  // an answer was read.
  EXPECT_EQ(server.request_count(), 0u);
  // With 127.0.0.1 taken for public, the same request goes through and names who answered.
  const http::AddressRange loopback_public[] = {{"127.0.0.1", 32, http::AddressVerdict::public_address}};
  // public_addresses_only stays set; only the table changes. This shows that the guard takes its
  // verdict from the table in the limits and that loopback has no special treatment outside it.
  guarded.address_table = loopback_public;
  const http::Outcome second = http::get(server.base_url() + "/p", guarded);
  const http::Response& answered = response_of(second);
  EXPECT_EQ(answered.body, "page");
  EXPECT_EQ(answered.remote_address, "127.0.0.1");
}

TEST(Http, AnUnfollowedRedirectNamesItsTargetAndCredentialsCanBeRefused) {
  LocalServer server;
  // The Location sent is the relative /small, while redirect_url is expected as a full address,
  // resolved against the request's own. An answer that isn't a redirect leaves it empty.
  EXPECT_EQ(response_of(http::get(server.url("/moved"), {})).redirect_url, server.url("/small"));
  EXPECT_EQ(response_of(http::get(server.url("/small"), {})).redirect_url, "");
  http::Limits no_credentials;
  no_credentials.refuse_url_credentials = true;
  EXPECT_EQ(failure_of(http::get(server.url("/small").insert(7, "user:secret@"), no_credentials)).message,
            "an address with a user name or password is refused");
}

TEST(Http, RedirectsAreFollowedHereAndCredentialsStayWithTheirOrigin) {
  using vl::test::FakeHttpServer;
  FakeHttpServer first;
  FakeHttpServer other("127.0.0.2");
  const http::AddressRange other_is_public[] = {{"127.0.0.2", 32, http::AddressVerdict::public_address}};
  first.on("GET", "/same", FakeHttpServer::Reply{302, "", "text/plain", {{"Location", "/kept"}}});
  first.on("GET", "/kept", FakeHttpServer::Reply{200, "kept", "text/plain"});
  first.on("GET", "/away", FakeHttpServer::Reply{307, "", "text/plain", {{"Location", other.base_url() + "/there"}}});
  other.on("GET", "/there", FakeHttpServer::Reply{200, "there", "text/plain"});
  first.on("POST", "/form", FakeHttpServer::Reply{303, "", "text/plain", {{"Location", "/done"}}});
  first.on("GET", "/done", FakeHttpServer::Reply{200, "done", "text/plain"});
  http::Limits follow;
  follow.max_redirects = 3;
  follow.address_table = other_is_public;
  const http::Request same{http::Method::get, first.base_url() + "/same", {{"Authorization", "Bearer t"}}, {}};
  EXPECT_EQ(response_of(http::perform(same, follow)).body, "kept");
  // The redirect stays on the same host and port, so the Authorization header is sent along. at(0)
  // throws if no such request was recorded, which fails the test instead of reading past the end.
  EXPECT_EQ(first.requests_to("/kept").at(0).header("Authorization"), "Bearer t");
  // Two headers carry credentials and one doesn't. After the hop to the other origin,
  // Authorization and Cookie must be gone while Accept arrives unchanged, so headers are not
  // simply all dropped.
  const http::Request away{http::Method::get, first.base_url() + "/away",
                           {{"Authorization", "Bearer t"}, {"Cookie", "c=1"}, {"Accept", "text/plain"}}, {}};
  EXPECT_EQ(response_of(http::perform(away, follow)).body, "there");
  const auto there = other.requests_to("/there").at(0);
  EXPECT_FALSE(there.has_header("Authorization"));
  EXPECT_FALSE(there.has_header("Cookie"));
  EXPECT_EQ(there.header("Accept"), "text/plain");
  // A 303 turns a POST into a GET without its body.
  EXPECT_EQ(response_of(http::post_json(first.base_url() + "/form", "{}", follow)).body, "done");
  EXPECT_EQ(first.requests_to("/done").at(0).body, "");
  // Without the table's word the other host is non-public: the redirect is refused before connecting.
  follow.address_table = http::non_public_ranges();
  // The same request as before, now with the ordinary ranges. The message names the redirect
  // target as well as the address, because the caller only knows the address it first asked for.
  const http::Failure refused = failure_of(http::perform(away, follow));
  EXPECT_EQ(refused.kind, http::FailureKind::refused_address);
  EXPECT_EQ(refused.message, "redirect to " + other.base_url() + "/there refused: connection to the non-public "
                             "address 127.0.0.2 refused");
  // The one request is the allowed one from earlier; the refused redirect added none.
  EXPECT_EQ(other.requests_to("/there").size(), 1u);
  // Too many hops.
  first.on("GET", "/loop", FakeHttpServer::Reply{302, "", "text/plain", {{"Location", "/loop"}}});
  const http::Failure looped = failure_of(http::get(first.base_url() + "/loop", follow));
  EXPECT_EQ(looped.kind, http::FailureKind::too_many_redirects);
  EXPECT_EQ(looped.message, "more than 3 redirects");
  EXPECT_EQ(first.requests_to("/loop").size(), 4u);
}

TEST(Http, RefusedConnectionsAreConnectFailures) {
  // This relies on nothing listening on port 1 of the local machine, so the connection is refused
  // at once.
  EXPECT_EQ(failure_of(http::get("http://127.0.0.1:1/", {})).kind, http::FailureKind::connect);
}

TEST(Http, StatusTexts) {
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(200), "200 OK");
  // 599 has no standard reason phrase, so a fixed text takes its place and the number is still
  // shown.
  EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

// The fake peer of the cloud tests, seen from the client: scripted answers, records, delays, drops.
TEST(Http, FakePeerAnswersAsScriptedAndRecordsWhatItGot) {
  using vl::test::FakeHttpServer;
  FakeHttpServer server;
  // Replies are served in order and the last one repeats: three posts to /token get 503, 200 and
  // 200.
  server.on_sequence("POST", "/token", {{503, "busy"}, {200, "ok"}});
  server.on("GET", "/slow", FakeHttpServer::Reply{.status = 200, .body = "late", .delay = 400ms});
  server.on("GET", "/drop", FakeHttpServer::Reply{.drop = true});

  // The query holds an encoded slash. The recorded target must still show %2F, while path is the
  // part before the question mark.
  http::Request post{http::Method::post, server.base_url() + "/token?a=%2F", {{"X-Test", "1"}}, "body"};
  EXPECT_EQ(std::get<http::Response>(http::perform(post, {})).status, 503);
  EXPECT_EQ(std::get<http::Response>(http::perform(post, {})).body, "ok");
  EXPECT_EQ(std::get<http::Response>(http::perform(post, {})).body, "ok");
  EXPECT_EQ(std::get<http::Response>(http::get(server.base_url() + "/none", {})).status, 404);

  http::Limits head;
  head.head_timeout = 100ms;
  EXPECT_EQ(failure_of(http::get(server.base_url() + "/slow", head)).kind, http::FailureKind::timeout);
  // The wording of a dropped connection isn't fixed by this test; it only asks that the failure
  // explains itself.
  EXPECT_NE(failure_of(http::get(server.base_url() + "/drop", {})).message, "");

  const auto seen = server.requests();
  // Three posts to /token and one request each to /none, /slow and /drop make six. Unscripted
  // paths and requests the client gave up on are recorded too, and the dropped request was not
  // sent a second time.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].target, "/token?a=%2F");
  EXPECT_EQ(seen[0].path, "/token");
  // The header was sent as X-Test and is looked up in lower case, so the lookup must ignore letter
  // case.
  EXPECT_EQ(seen[0].header("x-test"), "1");
  EXPECT_EQ(seen[0].body, "body");
  EXPECT_EQ(server.requests_to("/token").size(), 3u);
}

}  // namespace

namespace {

using vl::test::FakeHttpServer;

TEST(HttpReuse, RequestsToOneHostGoOverConnectionsAlreadyOpen) {
  FakeHttpServer server;
  server.on("GET", "/r", FakeHttpServer::Reply{200, "ok"});
  http::Limits limits;
  // Each answer is read to its end before the next request starts, so the connection is free again
  // every time and one is enough.
  for (int k = 0; k < 10; ++k) ASSERT_EQ(std::get<http::Response>(http::get(server.base_url() + "/r", limits)).body, "ok");
  std::set<int> ports;
  // remote_port is the client's end of the connection. Each new connection gets its own port, so
  // the number of different ports tells how many connections were opened.
  for (const auto& r : server.requests()) ports.insert(r.remote_port);
  // One after another, all ten over the one connection opened first.
  EXPECT_EQ(ports.size(), 1u);
}

TEST(HttpReuse, AtMostEightRequestsToOneHostAreInFlight) {
  FakeHttpServer server;
  std::atomic<int> now{0}, most{0};
  // The handler runs for several requests at the same time, so both counters are atomic: now holds
  // the requests inside the handler, most the highest value it reached.
  server.on("GET", "/slow", [&](const FakeHttpServer::Recorded&) {
    const int in = ++now;
    // Raises most to in without losing a higher value from another thread. A failed exchange loads
    // the current value into seen: with in 5 and most at 3, if another thread stores 6 first, seen
    // becomes 6 and the loop ends without writing.
    for (int seen = most.load(); in > seen && !most.compare_exchange_weak(seen, in);) {
    }
    // Keeps each request in the handler long enough for the others to arrive, so the overlap can
    // be measured.
    std::this_thread::sleep_for(150ms);
    --now;
    return FakeHttpServer::Reply{200, "ok"};
  });
  std::vector<std::thread> callers;
  for (int k = 0; k < 20; ++k) {
    callers.emplace_back([&] { (void)http::get(server.base_url() + "/slow", http::Limits{}); });
  }
  for (auto& t : callers) t.join();
  EXPECT_LE(most.load(), static_cast<int>(http::max_requests_per_host));
  // The lower bound matters as much as the upper one: a client that sent its requests one by one
  // would reach only 1 and still pass the check above. It stays below the full bound to leave room
  // for uneven thread starts.
  EXPECT_GE(most.load(), 5);
  // 20 requests over at most 8 connections.
  std::set<int> ports;
  for (const auto& r : server.requests()) ports.insert(r.remote_port);
  EXPECT_LE(ports.size(), http::max_requests_per_host);

  // Together on one thread: the same bound.
  now = 0;
  // All callers have been joined, so no request is left that could change the counters while they
  // are reset.
  most = 0;
  // Twelve requests are more than the bound allows at once, so some of them have to wait for a
  // free place.
  std::vector<http::Request> requests(12, http::Request{http::Method::get, server.base_url() + "/slow", {}, {}});
  std::size_t done = 0;
  http::perform_together(requests, http::Limits{}, [&](std::size_t, http::Outcome outcome) {
    EXPECT_TRUE(std::holds_alternative<http::Response>(outcome));
    // done is a plain integer, unlike the counters in the handler: the callback must not be run
    // from several threads at once.
    ++done;
    return true;
  });
  EXPECT_EQ(done, 12u);
  EXPECT_LE(most.load(), static_cast<int>(http::max_requests_per_host));
  EXPECT_GE(most.load(), 5);
}

// Replies served in order, the retries allowed, and the status and number of requests expected.
struct RetryCase {
  const char* what;
  // When more requests come than there are replies, the last reply is served again, so a single
  // busy reply stands for a host that is always busy.
  std::vector<FakeHttpServer::Reply> replies;
  int retries;
  long status;
  // Counts the first sending as well as the retries: 2 retries against a host that stays busy make
  // 3 requests.
  std::size_t requests;
};

// Each case against a fresh server, with its retries allowed through `allow`.
void expect_retries(const std::vector<RetryCase>& cases, const std::function<void(http::Limits&, int)>& allow) {
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHttpServer server;
    server.on_sequence("GET", "/r", c.replies);
    http::Limits limits;
    // The caller decides which limit the number of retries goes into, so busy answers and server
    // errors share this loop while each test switches on only its own kind of retry.
    allow(limits, c.retries);
    const auto outcome = http::get(server.base_url() + "/r", limits);
    ASSERT_TRUE(std::holds_alternative<http::Response>(outcome));
    EXPECT_EQ(std::get<http::Response>(outcome).status, c.status);
    // The status alone can't tell whether a retry took place; the number of requests the server
    // saw can.
    EXPECT_EQ(server.request_count(), c.requests);
  }
}

TEST(HttpRetry, BusyAnswersAreWaitedOutWithinTheirBound) {
  using Reply = FakeHttpServer::Reply;
  // A Retry-After of 0 or a date in the past allows the second sending at once, so these cases run
  // quickly. A wait of 120 seconds is longer than the client accepts: the 503 is returned after a
  // single request instead of being waited out. A 500 is returned at once as well, because only
  // busy_retries is set here.
  const std::vector<RetryCase> cases = {
      {"429 then ok", {Reply{.status = 429, .headers = {{"Retry-After", "0"}}}, Reply{200, "ok"}}, 3, 200, 2},
      {"503 with a date", {Reply{.status = 503, .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}}, Reply{200, "ok"}}, 3, 200, 2},
      {"a wait past the bound", {Reply{.status = 503, .headers = {{"Retry-After", "120"}}}, Reply{200, "ok"}}, 3, 503, 1},
      {"busy every time", {Reply{.status = 429, .headers = {{"Retry-After", "0"}}}}, 2, 429, 3},
      {"no retries asked", {Reply{.status = 429, .headers = {{"Retry-After", "0"}}}, Reply{200, "ok"}}, 0, 429, 1},
      {"500 is not busy", {Reply{500, "no"}, Reply{200, "ok"}}, 3, 500, 1},
  };
  expect_retries(cases, [](http::Limits& limits, int retries) { limits.busy_retries = retries; });

  // The build's cancel ends a wait at once.
  FakeHttpServer server;
  server.on("GET", "/b", Reply{.status = 429, .headers = {{"Retry-After", "20"}}});
  http::Limits limits;
  limits.busy_retries = 3;
  const auto start = std::chrono::steady_clock::now();
  // The request turns cancelled 200 ms after the start, while the server has asked for a wait of
  // 20 s. Ending within 2 s therefore shows that the wait itself is broken off, not just checked
  // once it is over.
  limits.interrupted = [&] { return std::chrono::steady_clock::now() - start > 200ms; };
  const auto outcome = http::get(server.base_url() + "/b", limits);
  ASSERT_TRUE(std::holds_alternative<http::Failure>(outcome));
  EXPECT_EQ(std::get<http::Failure>(outcome).message, "request cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(HttpRetry, A401IsSentAgainOnceWithTheNewAuthorization) {
  using Reply = FakeHttpServer::Reply;
  FakeHttpServer server;
  // The answer depends only on the header, so the 200 can be reached in no other way than by
  // sending the renewed value.
  server.on("GET", "/a", [](const FakeHttpServer::Recorded& r) {
    return r.header("Authorization") == "Bearer new" ? Reply{200, "ok"} : Reply{401, "no"};
  });
  http::Limits limits;
  int asked = 0;
  limits.reauthorize = [&]() -> std::optional<std::string> {
    ++asked;
    return "Bearer new";
  };
  // The header name is in lower case on purpose. The renewed value has to replace it whatever its
  // letter case; a client that compared names exactly would add a second Authorization header and
  // keep the old one, which the count of 1 below guards against.
  const http::Request request{http::Method::get, server.base_url() + "/a", {{"authorization", "Bearer old"}}, {}};
  EXPECT_EQ(std::get<http::Response>(http::perform(request, limits)).body, "ok");
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[1].headers.count("Authorization"), 1u);

  // A renewal that gives nothing, or a second refusal: the 401 stands, and it is asked once.
  limits.reauthorize = [&]() -> std::optional<std::string> {
    ++asked;
    return std::nullopt;
  };
  EXPECT_EQ(std::get<http::Response>(http::perform(request, limits)).status, 401);
  limits.reauthorize = [&]() -> std::optional<std::string> {
    ++asked;
    return "Bearer still-old";
  };
  EXPECT_EQ(std::get<http::Response>(http::perform(request, limits)).status, 401);
  // The counter runs on over all three calls, and each of them asked once: 1 + 1 + 1. The last one
  // was refused again with the renewed value and still didn't ask a second time.
  EXPECT_EQ(asked, 3);
  // The first call sent 2 requests. The one without a new value sent 1, as there was nothing to
  // send again with. The last sent 2, the second of them refused as well. Together that makes 5.
  EXPECT_EQ(server.request_count(), 5u);
}

}  // namespace

namespace {

TEST(HttpRetry, ServerErrorsAreSentAgainAfterABackOff) {
  using Reply = FakeHttpServer::Reply;
  // Only server_error_retries is set, so the 503 here is repeated as a server error and needs no
  // Retry-After. A 504 is left alone even with a retry allowed. "502 twice" shows that the last
  // answer is returned once the retries are used up.
  const std::vector<RetryCase> cases = {
      {"500 then ok", {Reply{500, "no"}, Reply{200, "ok"}}, 1, 200, 2},
      {"502 twice", {Reply{502, "no"}}, 1, 502, 2},
      {"503 without busy retries", {Reply{503, "no"}, Reply{200, "ok"}}, 1, 200, 2},
      {"504 is not retried", {Reply{504, "no"}, Reply{200, "ok"}}, 1, 504, 1},
      {"none asked", {Reply{500, "no"}, Reply{200, "ok"}}, 0, 500, 1},
  };
  expect_retries(cases, [](http::Limits& limits, int retries) {
    limits.server_error_retries = retries;
    // A short wait between sendings keeps the test fast.
    limits.server_error_backoff = 10ms;
  });
}

// One build's hosts: a host that stalled, or kept answering 5xx, is not asked again in that build;
// another host, and a cancelled request, say nothing of it.
TEST(HttpHostHealth, AHostThatStalledOrKeepsFailingIsNotAskedAgain) {
  using Reply = FakeHttpServer::Reply;
  FakeHttpServer slow;
  FakeHttpServer other("127.0.0.2");
  // The delay of 1.5 s is longer than the 300 ms deadline set further down, so this route stalls,
  // while /fine on the same server answers at once.
  slow.on("GET", "/hang", Reply{.status = 200, .body = "late", .delay = 1500ms});
  slow.on("GET", "/fine", Reply{200, "ok"});
  other.on("GET", "/fine", Reply{200, "ok"});
  http::Limits limits;
  // What is learned about hosts lives in this shared object and not in a single request, so each
  // call made with these limits sees what the earlier ones found. The second half of the test uses
  // an object of its own and starts with nothing known.
  limits.hosts = std::make_shared<http::HostHealth>();

  // A cancel is no stall.
  limits.interrupted = [] { return true; };
  ASSERT_TRUE(std::holds_alternative<http::Failure>(http::get(slow.base_url() + "/hang", limits)));
  limits.interrupted = nullptr;
  // Were the cancelled request counted as a stall, this one would not be sent, and std::get would
  // throw on the failure.
  EXPECT_EQ(std::get<http::Response>(http::get(slow.base_url() + "/fine", limits)).status, 200);

  limits.total_timeout = 300ms;
  const auto stalled = http::get(slow.base_url() + "/hang", limits);
  ASSERT_TRUE(std::holds_alternative<http::Failure>(stalled));
  // Taken after the stalled request, so the comparison further down covers only the request that
  // must not leave the client.
  const std::size_t sent = slow.request_count();
  const auto start = std::chrono::steady_clock::now();
  const auto refused = http::get(slow.base_url() + "/fine", limits);
  ASSERT_TRUE(std::holds_alternative<http::Failure>(refused));
  // /fine would have answered, but the whole host is held back, not just the route that stalled.
  // The message repeats the text of the first failure, so the cause stays visible in later ones.
  EXPECT_EQ(std::get<http::Failure>(refused).message,
            "not sent: " + slow.base_url() + " did not answer earlier in this build (" +
                std::get<http::Failure>(stalled).message + ")");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(slow.request_count(), sent);
  EXPECT_EQ(std::get<http::Response>(http::get(other.base_url() + "/fine", limits)).status, 200);

  // Server errors: the count goes back to nothing on any other answer.
  FakeHttpServer failing;
  // The first four requests get 500, 500, 500 and 200. The 200 sets the count back to zero, and
  // from the fifth request on each answer is 503, as the last reply repeats.
  failing.on_sequence("GET", "/e", {Reply{500, "no"}, Reply{500, "no"}, Reply{500, "no"}, Reply{200, "ok"},
                                    Reply{503, "no"}});
  http::Limits own;
  own.hosts = std::make_shared<http::HostHealth>();
  for (int k = 0; k < 4; ++k) (void)http::get(failing.base_url() + "/e", own);
  // Each of these must still reach the server and bring back its 503. If the three earlier 500s
  // still counted, the host would be given up three answers sooner and std::get would throw inside
  // the loop.
  for (int k = 0; k < http::HostHealth::server_errors_to_give_up; ++k) {
    EXPECT_EQ(std::get<http::Response>(http::get(failing.base_url() + "/e", own)).status, 503);
  }
  // The limit has now been reached, so this request isn't sent and comes back as a failure that
  // names the last status.
  const auto given_up = http::get(failing.base_url() + "/e", own);
  ASSERT_TRUE(std::holds_alternative<http::Failure>(given_up));
  EXPECT_EQ(std::get<http::Failure>(given_up).message,
            "not sent: " + failing.base_url() + " answered 503 Service Unavailable repeatedly earlier in this build");
}

}  // namespace
