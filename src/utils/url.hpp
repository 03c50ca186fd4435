// URLs by the WHATWG URL Standard: the basic parser, for absolute URLs and for references against
// a base URL, and the serialiser. Hosts of special schemes go through IDNA (UTS #46), IPv4 and IPv6 parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "json/unicode.hpp"

namespace vl::utils {

enum class HostKind : std::uint8_t {
  domain,  // an ASCII domain of a special scheme
  ipv4,
  ipv6,
  opaque,  // the percent-encoded host of a non-special scheme
  empty,   // "" (file URLs, "scheme://" with nothing after the slashes)
};

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::empty;
  std::optional<std::string> host;  // serialised (IPv6 in brackets); none when the URL has no host
  std::optional<std::uint16_t> port;  // none for an absent or default port
  bool opaque_path = false;           // "mailto:x": the path is one text, not segments
  std::vector<std::string> path;      // segments; an opaque path is the one element
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  // The URL serialiser (the "href").
  std::string serialize() const;
};

// ftp, file, http, https, ws and wss.
bool is_special_scheme(std::string_view scheme);

// Every byte of `text` other than the ASCII letters, the digits, "-", ".", "_", "~" and the
// characters of `also_kept` becomes "%" and two upper-case hexadecimal digits (a blank is "%20").
std::string percent_encode(std::string_view text, std::string_view also_kept = {});

// "%XX" becomes its byte; a "%" without two hexadecimal digits stays as it is.
using unicode::percent_decode;

// Parses `input` (UTF-8) as an absolute URL. Failure texts name the fault briefly, such as
// "relative URL without a base" or "invalid port number".
Result<Url> parse_url(std::string_view input);
// Parses `input` as a reference against `base` ("../a", "//host/x", "?q" and absolute URLs alike).
Result<Url> parse_url(std::string_view input, const Url& base);
// Either of the above; no base when `base` is null.
Result<Url> parse_url_with_base(std::string_view input, const Url* base);

}  // namespace vl::utils
