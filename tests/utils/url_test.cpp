// The WHATWG URL parser and serialiser on absolute URLs.
#include "utils/url.hpp"

#include <gtest/gtest.h>

namespace {

using vl::utils::parse_url;

struct Parsed {
  std::string_view input;
  std::string_view href;  // empty: the input must fail
};

constexpr Parsed parsed_cases[] = {
    // Non-special schemes: opaque hosts, opaque paths, scheme case.
    {"varnelith://auth?x=1", "varnelith://auth?x=1"},
    {"VARNELITH://auth/google/callback?code=a&state=b", "varnelith://auth/google/callback?code=a&state=b"},
    {"varnelith:auth", "varnelith:auth"},
    {"  varnelith://auth  ", "varnelith://auth"},
    {"varn\telith://au\nth\r", "varnelith://auth"},
    {"sc://Ho%st/", "sc://Ho%st/"},
    {"sc://h\xC3\xA9/", "sc://h%C3%A9/"},
    {"sc://[::1]/", "sc://[::1]/"},
    {"sc:/a/../b", "sc:/b"},
    {"sc:/.//p", "sc:/.//p"},
    {"sc://a:0080/", "sc://a:80/"},
    {"sc://", "sc://"},
    {"sc://example.com/?'", "sc://example.com/?'"},
    {"mailto:John.Doe@example.com", "mailto:John.Doe@example.com"},
    {"data:text/plain, a b ?x", "data:text/plain, a b%20?x"},
    {"C:\\Program Files\\Varnelith\\varnelith.exe", "c:\\Program Files\\Varnelith\\varnelith.exe"},
    // Special schemes: default ports, dot segments, backslashes, userinfo.
    {"HTTP://EXAMPLE.com:80/a/../b/./c", "http://example.com/b/c"},
    {"https://example.com:443", "https://example.com/"},
    {"http://example.com:8080/", "http://example.com:8080/"},
    {"ws://h:80/", "ws://h/"},
    {"http://a:/", "http://a/"},
    {"http:///example.com/", "http://example.com/"},
    {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
    {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
    {"http://a@b@c/", "http://a%40b@c/"},
    {"http://example.com/%7Efoo?q=a b#f g", "http://example.com/%7Efoo?q=a%20b#f%20g"},
    {"http://example.com/?'", "http://example.com/?%27"},
    {"http://example.com/a/%2e%2E/b", "http://example.com/b"},
    {"http://example.com/a/%2e/b", "http://example.com/a/b"},
    {"http://example.com/\xC3\xA9", "http://example.com/%C3%A9"},
    {"http://example.com./", "http://example.com./"},
    // Hosts: percent-decoding, IDNA, IPv4 forms, IPv6.
    {"https://ex%41mple.com/", "https://example.com/"},
    {"http://m\xC3\xBCnchen.de/", "http://xn--mnchen-3ya.de/"},
    {"http://XN--MNCHEN-3YA.de/", "http://xn--mnchen-3ya.de/"},
    {"http://0x7f.1/", "http://127.0.0.1/"},
    {"http://192.168.257/", "http://192.168.1.1/"},
    {"http://1.2.3.4./", "http://1.2.3.4/"},
    {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/"},
    {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
    {"http://[::1]:3000/x", "http://[::1]:3000/x"},
    // file URLs: empty host, localhost, drive letters that dot segments cannot remove.
    {"file:///C:/Windows/../x", "file:///C:/x"},
    {"file:///C:/../x", "file:///C:/x"},
    {"file:C|/a", "file:///C:/a"},
    {"file://localhost/etc/passwd", "file:///etc/passwd"},
    {"file://server/share", "file://server/share"},
    // Failures.
    {"/usr/bin/varnelith", ""},
    {"", ""},
    {"1abc:x", ""},
    {"http://256.0.0.1/", ""},
    {"http://1.2.3.4.5/", ""},
    {"http://09.0.0.1/", ""},
    {"http://example.com:65536/", ""},
    {"http://example.com:8o/", ""},
    {"http://exa mple.com/", ""},
    {"https://example.com%2F/", ""},
    {"http://", ""},
    {"http://user@/", ""},
    {"http://[1::2::3]/", ""},
    {"http://[::1/", ""},
    {"sc://user@/", ""},
    {"sc://:1/", ""},
    {"sc://ho st/", ""},
    {"\xFF://x", ""},
};

TEST(UrlParser, ParsesAndSerialisesAbsoluteUrls) {
  for (const auto& c : parsed_cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(url.ok()) << url->serialize();
    } else {
      ASSERT_TRUE(url.ok()) << url.error().text;
      EXPECT_EQ(url->serialize(), c.href);
    }
  }
}

TEST(UrlParser, SplitsComponents) {
  auto url = parse_url("HTTPS://us%65r:p@[::1]:8443/a/b?q=1#frag");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host_kind, vl::utils::HostKind::ipv6);
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "frag");

  auto deep = parse_url("varnelith://auth");
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(deep->host_kind, vl::utils::HostKind::opaque);
  EXPECT_TRUE(deep->path.empty());
  EXPECT_FALSE(deep->query.has_value());
}

TEST(UrlParser, NamesTheFault) {
  EXPECT_EQ(parse_url("/relative").error().text, "relative URL without a base");
  EXPECT_EQ(parse_url("http://h:99999/").error().text, "invalid port number");
  EXPECT_EQ(parse_url("http://[::g]/").error().text, "invalid IPv6 address");
  EXPECT_EQ(parse_url("http://1.2.3.999/").error().text, "invalid IPv4 address");
  EXPECT_EQ(parse_url("http://a<b/").error().text, "invalid domain character");
}

// The encoding of every id, label, query and page token placed into a cloud request address.
TEST(PercentEncode, KeepsOnlyTheUnreservedSet) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a+b/c?d#e&f=g%h", "a%2Bb%2Fc%3Fd%23e%26f%3Dg%25h"},
      {"conversationId eq 'x''y'", "conversationId%20eq%20%27x%27%27y%27"},
      {"\xc3\xa9\xe2\x82\xac", "%C3%A9%E2%82%AC"},  // UTF-8 bytes, upper-case hex
      {std::string_view("\x00\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(vl::utils::percent_encode(text), encoded) << text;
  }
}

}  // namespace
