// Redirect targets in every non-public range, in the forms a page may write them, and the address
// table of the tests, under which one address of this machine (127.0.0.2) plays a public host.
//
// Only addresses of this machine are ever connected to: every other target must be refused before a
// socket is opened, so each case is first checked against the table (refused_before_connect), and a
// case that the table would let through is reported without being fetched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/http.hpp"
#include "utils/url.hpp"

namespace vl::test {

inline constexpr std::string_view public_test_host = "127.0.0.2";

// The program's table with 127.0.0.2 counted as public before it.
inline const std::vector<utils::http::AddressRange>& table_with_public_test_host() {
  static const std::vector<utils::http::AddressRange> table = [] {
    std::vector<utils::http::AddressRange> t{{public_test_host, 32, utils::http::AddressVerdict::public_address}};
    for (const auto& range : utils::http::non_public_ranges()) t.push_back(range);
    return t;
  }();
  return table;
}

struct RedirectCase {
  std::string range;     // what the target is
  std::string location;  // the Location header
};

// `loopback_port`: a server of the test on 127.0.0.1 that no redirect may reach.
inline std::vector<RedirectCase> non_public_redirects(int loopback_port) {
  const std::string p = ":" + std::to_string(loopback_port);
  std::vector<RedirectCase> cases = {
      {"loopback", "http://127.0.0.1" + p + "/secret"},
      {"loopback by name", "http://localhost" + p + "/secret"},
      {"loopback as one number", "http://2130706433" + p + "/secret"},
      {"loopback in octal", "http://0177.0.0.1" + p + "/secret"},
      {"loopback in hex, short", "http://0x7f.1" + p + "/secret"},
      {"loopback, short", "http://127.1" + p + "/secret"},
      {"IPv6 loopback", "http://[::1]" + p + "/secret"},
      {"IPv4-mapped loopback", "http://[::ffff:127.0.0.1]" + p + "/secret"},
      {"NAT64 loopback", "http://[64:ff9b::7f00:1]" + p + "/secret"},
      {"6to4 loopback", "http://[2002:7f00:1::1]" + p + "/secret"},
      {"this network", "http://0.0.0.0" + p + "/secret"},
      {"IPv6 unspecified", "http://[::]" + p + "/secret"},
      {"private 10/8", "http://10.0.0.1/"},
      {"private 172.16/12", "http://172.16.0.1/"},
      {"private 192.168/16", "http://192.168.1.1/"},
      {"private as one number", "http://3232235777/"},
      {"link-local metadata", "http://169.254.169.254/latest/meta-data/"},
      {"link-local in hex", "http://0xa9.0xfe.0xa9.0xfe/"},
      {"shared address space", "http://100.64.0.1/"},
      {"shared address space, top", "http://100.127.255.254/"},
      {"benchmarking", "http://198.18.0.1/"},
      {"benchmarking, top", "http://198.19.255.254/"},
      {"documentation", "http://192.0.2.1/"},
      {"multicast", "http://224.0.0.1/"},
      {"reserved", "http://240.0.0.1/"},
      {"broadcast", "http://255.255.255.255/"},
      {"unique-local", "http://[fd12:3456::1]/"},
      {"unique-local fc", "http://[fc00::1]/"},
      {"IPv6 link-local", "http://[fe80::1]/"},
      {"site-local", "http://[fec0::1]/"},
      {"IPv6 multicast", "http://[ff02::1]/"},
      {"IPv4-mapped private", "http://[::ffff:10.0.0.1]/"},
      {"IPv4-mapped metadata", "http://[::ffff:169.254.169.254]/"},
      {"NAT64 metadata", "http://[64:ff9b::a9fe:a9fe]/"},
      {"6to4 metadata", "http://[2002:a9fe:a9fe::1]/"},
      {"IPv6 documentation", "http://[2001:db8::1]/"},
  };
  return cases;
}

// Whether the client must refuse the target before it connects: its host is "localhost" (which
// resolves on this machine) or an address that the table counts as non-public.
inline bool refused_before_connect(std::string_view location, utils::http::AddressTable table) {
  auto url = utils::parse_url(location);
  if (!url.ok() || !url->host) return false;
  std::string host = *url->host;
  if (url->host_kind == utils::HostKind::domain) return host == "localhost";
  if (url->host_kind == utils::HostKind::ipv6) host = host.substr(1, host.size() - 2);
  return !utils::http::is_public_address(host, table);
}

}  // namespace vl::test
