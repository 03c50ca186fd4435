// The WHATWG basic URL parser, with or without a base URL and without state overrides, and the URL
// serialiser. The states and their steps follow the standard's text.
#include "utils/url.hpp"

#include "json/unicode.hpp"
#include "utils/text.hpp"

#include <array>
#include <cstddef>
#include <limits>

#include <unicode/uidna.h>

namespace vl::utils {
namespace {

// Turns URL text into a Url record and back. The text is decoded to code points, trimmed and fed
// one code point at a time to a state machine, which collects pieces in a buffer and writes
// scheme, credentials, host, port, path, query and fragment into the result; relative text takes
// the parts it lacks from the base. Host text goes through a separate pipeline that ends in a
// domain, an IPv4 or IPv6 address or an opaque host. Path, query and fragment are stored already
// percent-encoded, so serialising merely joins them. The first error ends the parse with no
// partial result.
constexpr char32_t eof = 0xFFFFFFFF;  // the standard's EOF code point: past the end of input

// Decodes UTF-8; nothing when the text is not valid UTF-8 (RFC 3629).
std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const text::Decoded d = text::decode_at(text, i);
    // The first bad sequence rejects the whole text; nothing is replaced by U+FFFD.
    if (!d.valid) return std::nullopt;
    out.push_back(d.value);
    i += d.length;
  }
  return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
using unicode::ascii_lower;
using unicode::hex_value;
constexpr bool is_ascii_hex(char32_t c) { return unicode::is_hex_digit(c); }

// Percent-encode sets of the standard, each a superset of the one before it.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// '%' belongs to no set, so escapes already in the input pass through and are not escaped twice.
// eof lies above 0x7E and would count as a character to encode, so callers filter it out first.
bool in_encode_set(char32_t c, EncodeSet set) {
  if (c <= 0x1F || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_encode_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_encode_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_encode_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// A code point outside the set lies in 0x20 to 0x7E, so the cast to char loses nothing. Others are
// escaped byte by byte in UTF-8: U+00E9 is the bytes C3 A9 and gives two escapes.
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  text::append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    unicode::append_hex_byte(out, b, true);
  }
}

std::string encode(std::u32string_view text, EncodeSet set) {
  std::string out;
  for (char32_t c : text) append_encoded(out, c, set);
  return out;
}

// '%' is allowed here but not in is_forbidden_domain: an opaque host keeps its escapes, while a
// domain has been percent-decoded before the check, so a '%' left over is an error.
bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// A scheme without a default, such as file, gives nothing, which compares unequal to every port
// number.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// "C:" or "C|"; normalised means the second code point is ":".
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// Only `a` is lowered, so `b` must be given in lower case.
bool equals_ignoring_ascii_case(std::u32string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}
// The escape %2e counts as a dot, in either case, so that a/%2E%2E/b is resolved like a/../b.
bool is_single_dot(std::u32string_view s) { return s == U"." || equals_ignoring_ascii_case(s, "%2e"); }
bool is_double_dot(std::u32string_view s) {
  return s == U".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// --- hosts -------------------------------------------------------------------------------

// IPv4 number parser: decimal, "0x" hexadecimal or "0" octal. Values past 2^32 saturate, which
// every caller rejects.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // A single "0" stays decimal. "010" is octal 8, "08" fails because 8 is no octal digit, and a
  // bare "0x" is zero.
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  // The cap keeps the next step, at most 2^40 * 16 + 15, far inside 64 bits however many digits
  // follow, and it stays above the largest limit in parse_ipv4, 2^32.
  constexpr std::uint64_t saturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix != 16 && c >= '0' && c < '0' + radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = std::min(saturated, value * radix + digit);
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back() directly; "a." gives
// "a" and "". The parts are views into `s` and must not outlive its characters.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether parse_host must treat the domain as IPv4. One trailing dot is ignored. An
// all-digit label counts even when it is bad octal, so "a.09" is an IPv4 address that fails to
// parse and not a domain name.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// Fills eight 16-bit pieces from the text between the brackets. `piece` is the next one to write
// and `compress` the index just after the "::", or -1 without one. The "::" itself uses up one
// piece, and a second one is an error; without it exactly eight pieces are required.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : eof; };
  const Error invalid = fail("invalid IPv6 address");
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != eof) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      if (compress != -1) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p, ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid;
      // The digits just read as hexadecimal were the first decimal number of an IPv4 tail, so they
      // are read again. The tail fills two pieces and therefore has to start at index 6 or
      // earlier.
      p -= length;
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (at(p) != eof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid;
          }
        }
        if (!is_ascii_digit(at(p))) return invalid;
        while (is_ascii_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A leading zero such as "01" is refused here, unlike in parse_ipv4_number, where it
            // means octal.
            return invalid;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return invalid;
          ++p;
        }
        // Two numbers share a piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8. The piece
        // advances after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == eof) return invalid;
    } else if (at(p) != eof) {
      return invalid;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first. For "1::2" address[0] is 1,
    // address[2] is 2, compress is 2 and piece is 3, so one swap puts the 2 into address[7] and
    // zeros stay between.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and as best_len starts at 1 a
    // lone zero is written as 0.
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // A piece before the run has already written its own colon, so one more makes "::"; at the
      // start both are needed. 1:0:0:0:0:0:0:2 becomes "1:", ":" and "2".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// UTS #46 ToASCII with the standard's flags: CheckHyphens and VerifyDnsLength off (their errors
// are masked), CheckBidi and CheckJoiners on, nontransitional processing.
Result<std::string> domain_to_ascii_idna(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened once, on the first call, and kept for the life of the process; if that failed, later
  // calls fail at the check below.
  static UIDNA* const idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (!idna) return fail("invalid international domain name");
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 4 + 64, '\0');
  // On overflow ICU reports the length it needs, so the second try has a buffer that fits.
  // `status` is reset each time because ICU calls return at once when handed a failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return fail("invalid international domain name");
    out.resize(static_cast<std::size_t>(n));
    // Empty-label errors are masked above, so a name whose characters all map to nothing, such as
    // a lone soft hyphen, is caught here.
    if (out.empty()) return fail("invalid international domain name");
    return out;
  }
  return fail("invalid international domain name");
}

// Pure ASCII without a punycode label needs only lower-casing, so ICU is skipped. A label starting
// with "xn--" in either case goes through ICU, which checks its encoded part. Forbidden characters
// are not looked for here; parse_host does that on the result.
Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  bool has_ace_label = false;
  for (auto label : split_dots(domain)) {
    has_ace_label = has_ace_label || (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
                                      label[2] == '-' && label[3] == '-');
  }
  if (ascii && !has_ace_label) return text::ascii_lower(domain);
  return domain_to_ascii_idna(domain);
}

struct ParsedHost {
  HostKind kind;
  std::string text;  // serialised
};

// Brackets mean IPv6 for every scheme; after that an opaque host is checked and escaped as it
// stands, and other text is a domain. Only the domain branch decodes escapes and applies IDNA, so
// "EX%41mple.com" becomes "example.com".
Result<ParsedHost> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail("invalid IPv6 address");
    VL_TRY(auto address, parse_ipv6(input.substr(1, input.size() - 2)));
    return ParsedHost{HostKind::ipv6, serialize_ipv6(address)};
  }
  if (is_opaque) {
    for (char32_t c : input) {
      if (is_forbidden_host(c)) return fail("invalid domain character");
    }
    return ParsedHost{HostKind::opaque, encode(input, EncodeSet::c0_control)};
  }
  std::string utf8;
  for (char32_t c : input) text::append_utf8(utf8, c);
  const std::string decoded = percent_decode(utf8);
  // A bad UTF-8 sequence would decode to U+FFFD, which IDNA refuses anyway.
  if (!text::is_valid_utf8(decoded)) return fail("invalid international domain name");
  VL_TRY(std::string ascii, domain_to_ascii(decoded));
  // Checked after decoding and mapping, so that a character written as an escape, such as %2F for
  // '/', is found too. The test for a number comes later for the same reason: full-width digits
  // have become ASCII digits by then.
  for (unsigned char c : ascii) {
    if (is_forbidden_domain(c)) return fail("invalid domain character");
  }
  if (ends_in_a_number(ascii)) {
    VL_TRY(std::uint32_t v4, parse_ipv4(ascii));
    return ParsedHost{HostKind::ipv4, serialize_ipv4(v4)};
  }
  return ParsedHost{HostKind::domain, std::move(ascii)};
}

// --- the state machine -------------------------------------------------------------------

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Control characters and spaces go at both ends, but tabs, line feeds and carriage returns go
// everywhere, so a URL broken across two lines reads as one. The states rely on this and do not
// look for them.
std::u32string preprocess(std::u32string in) {
  std::size_t start = 0, end = in.size();
  while (start < end && in[start] <= 0x20) ++start;
  while (end > start && in[end - 1] <= 0x20) --end;
  std::u32string out;
  for (std::size_t i = start; i < end; ++i) {
    if (in[i] != 0x09 && in[i] != 0x0A && in[i] != 0x0D) out.push_back(in[i]);
  }
  return out;
}

}  // namespace

// Works on bytes, so the text need not be valid UTF-8. '%' is escaped too unless `also_kept` holds
// it, so encoding twice escapes the escapes: "a b" gives a%20b, then a%2520b.
std::string percent_encode(std::string_view text, std::string_view also_kept) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || also_kept.find(ch) != std::string_view::npos;
    if (kept) {
      out += ch;
    } else {
      out += '%';
      unicode::append_hex_byte(out, c, true);
    }
  }
  return out;
}

// Compares with lower-case names only, which suits the parser because the scheme state lowers each
// letter it stores.
bool is_special_scheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

bool Url::is_special() const { return is_special_scheme(scheme); }

Result<Url> parse_url(std::string_view text) { return parse_url_with_base(text, nullptr); }
// The base is only read during the call; the result copies what it takes from it.
Result<Url> parse_url(std::string_view text, const Url& base) { return parse_url_with_base(text, &base); }

namespace {

// One run of the basic parser. Each state group is one step function; a step reads the code point
// at `p` and may move `p` back so that the next state sees the same code point again.
class UrlParser {
 public:
  UrlParser(std::u32string input, const Url* base)
      : input_(std::move(input)), base_(base), size_(static_cast<std::ptrdiff_t>(input_.size())) {}

  // The test for the end comes after the step. A state that steps back at the end of input leaves
  // pointer_ at size_ - 1, so the loop goes round again and the next state sees eof itself. The
  // result is moved out, so one parser serves one run.
  Result<Url> run() {
    for (pointer_ = 0;; ++pointer_) {
      const char32_t c = at(pointer_);
      // Read before the step: the scheme state may set the scheme while this code point is read.
      const bool special = url_.is_special();
      VL_TRY_VOID(step(c, special));
      if (pointer_ >= size_) break;
    }
    return std::move(url_);
  }

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  char32_t at(std::ptrdiff_t i) const { return i >= 0 && i < size_ ? input_[static_cast<std::size_t>(i)] : eof; }
  bool remaining_starts_with(char32_t c) const { return at(pointer_ + 1) == c; }
  // The input from pointer_ on starts with a Windows drive letter followed by its end, "/", "\\", "?" or "#".
  bool starts_with_drive_letter() const {
    // "C:/x" and a bare "C|" match; "C:x" does not, as its third code point is none of the allowed
    // ones.
    if (!is_ascii_alpha(at(pointer_)) || (at(pointer_ + 1) != ':' && at(pointer_ + 1) != '|')) return false;
    const char32_t third = at(pointer_ + 2);
    return third == eof || third == '/' || third == '\\' || third == '?' || third == '#';
  }
  void copy_authority(const Url& from) {
    url_.username = from.username;
    url_.password = from.password;
    url_.host_kind = from.host_kind;
    url_.host = from.host;
    url_.port = from.port;
  }
  void start_query() {
    url_.query = std::string();
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment = std::string();
    state_ = State::fragment;
  }
  // Present but empty, which serialises as "//"; an absent host writes no slashes of its own.
  void set_empty_host() {
    url_.host_kind = HostKind::empty;
    url_.host = std::string();
  }

  Result<void> step(char32_t c, bool special) {
    switch (state_) {
      case State::scheme_start:
      case State::scheme:
      case State::no_scheme:
        return scheme_states(c);
      case State::special_relative_or_authority:
      case State::relative:
      case State::relative_slash:
        relative_states(c, special);
        return Ok{};
      case State::special_authority_slashes:
      case State::special_authority_ignore_slashes:
      case State::path_or_authority:
      case State::authority:
        return authority_states(c, special);
      case State::host:
      case State::port:
        return host_and_port_states(c, special);
      case State::file:
      case State::file_slash:
      case State::file_host:
        return file_states(c);
      case State::path_start:
      case State::path:
      case State::opaque_path:
        path_states(c, special);
        return Ok{};
      case State::query:
      case State::fragment:
        query_and_fragment_states(c, special);
        return Ok{};
    }
    return Ok{};
  }

  Result<void> scheme_states(char32_t c) {
    switch (state_) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer_.push_back(ascii_lower(c));
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          // The loop's increment undoes this step back, so the next state reads the same code
          // point again. The other decrements in the states work the same way.
          --pointer_;
        }
        break;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(ascii_lower(c));
          break;
        }
        if (c == ':') {
          for (char32_t b : buffer_) url_.scheme.push_back(static_cast<char>(b));
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::file;
          } else if (url_.is_special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
          } else if (url_.is_special()) {
            state_ = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state_ = State::path_or_authority;
            ++pointer_;
          } else {
            // Neither special nor followed by a slash, as in "mailto:a": the rest is one string in
            // path[0], which must exist before the opaque path state appends to it.
            url_.opaque_path = true;
            url_.path.assign(1, std::string());
            state_ = State::opaque_path;
          }
          break;
        }
        // Not a scheme after all: start over without one.
        buffer_.clear();
        state_ = State::no_scheme;
        // The increment makes this 0: "a/b" is tried as a scheme up to the '/' and then read again
        // from its first code point.
        pointer_ = -1;
        break;

      case State::no_scheme:
        // A base with an opaque path has no segments to resolve against, so only a fragment can be
        // put on it: "#f" keeps the base's path and query.
        if (!base_ || (base_->opaque_path && c != '#')) return fail("relative URL without a base");
        if (base_->opaque_path) {
          url_.scheme = base_->scheme;
          url_.opaque_path = true;
          url_.path = base_->path;
          url_.query = base_->query;
          start_fragment();
        } else {
          state_ = base_->scheme != "file" ? State::relative : State::file;
          --pointer_;
        }
        break;

      default:
        break;
    }
    return Ok{};
  }

  void relative_states(char32_t c, bool special) {
    switch (state_) {
      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state_ = State::relative;
          --pointer_;
        }
        break;

      case State::relative:
        url_.scheme = base_->scheme;
        // `special` was read before the scheme was copied from the base and may still be false, so
        // the URL itself is asked.
        if (c == '/' || (url_.is_special() && c == '\\')) {
          state_ = State::relative_slash;
        } else {
          copy_authority(*base_);
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != eof) {
            url_.query.reset();
            shorten_path(url_);
            state_ = State::path;
            --pointer_;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          copy_authority(*base_);
          state_ = State::path;
          --pointer_;
        }
        break;

      default:
        break;
    }
  }

  Result<void> authority_states(char32_t c, bool special) {
    switch (state_) {
      case State::special_authority_slashes:
        // Either way the next state skips what slashes remain.
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer_;
        }
        break;

      case State::authority:
        if (c == '@') {
          // The earlier '@' turned out to belong to the credentials and is put back in escaped
          // form: "a@b@h" gives the username a%40b and the host h.
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (char32_t b : buffer_) {
            // The first ':' separates username from password and is dropped; later ones belong to
            // the password and are escaped. The flag outlives this loop, so text before a further
            // '@' still goes to the password.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
          // The text since the last '@' is host and port, and the host state reads it again. With
          // "h:80" in the buffer the pointer goes back 5, and the loop's increment lands on the
          // 'h'.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_.push_back(c);
        }
        break;

      default:
        break;
    }
    return Ok{};
  }

  Result<void> host_and_port_states(char32_t c, bool special) {
    const bool ends_authority = c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
    if (state_ == State::host) {
      // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" just the last one
      // starts the port.
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return fail("empty host");
        VL_TRY(auto host, parse_host(buffer_, !special));
        url_.host_kind = host.kind;
        url_.host = std::move(host.text);
        buffer_.clear();
        state_ = State::port;
      } else if (ends_authority) {
        --pointer_;
        if (special && buffer_.empty()) return fail("empty host");
        if (buffer_.empty()) {
          set_empty_host();
        } else {
          VL_TRY(auto host, parse_host(buffer_, !special));
          url_.host_kind = host.kind;
          url_.host = std::move(host.text);
        }
        buffer_.clear();
        state_ = State::path_start;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(c);
      }
      return Ok{};
    }
    // The port state.
    if (is_ascii_digit(c)) {
      buffer_.push_back(c);
      return Ok{};
    }
    if (!ends_authority) return fail("invalid port number");
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char32_t d : buffer_) {
        port = port * 10 + (d - '0');
        // Checked after each digit, so `port` stays below 655,360 before the check and cannot
        // overflow, however many digits follow. Leading zeros are accepted.
        if (port > std::numeric_limits<std::uint16_t>::max()) return fail("invalid port number");
      }
      const auto value = static_cast<std::uint16_t>(port);
      if (default_port(url_.scheme) == value) {
        url_.port.reset();
      } else {
        url_.port = value;
      }
      buffer_.clear();
    }
    state_ = State::path_start;
    --pointer_;
    return Ok{};
  }

  Result<void> file_states(char32_t c) {
    switch (state_) {
      case State::file:
        // Set here as well because relative text arrives through the base's scheme, with its own
        // still empty. The host starts out empty, not absent, which gives file URLs their "//".
        url_.scheme = "file";
        set_empty_host();
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ && base_->scheme == "file") {
          url_.host_kind = base_->host_kind;
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != eof) {
            url_.query.reset();
            if (!starts_with_drive_letter()) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state_ = State::path;
            --pointer_;
          }
        } else {
          state_ = State::path;
          --pointer_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host_kind = base_->host_kind;
            url_.host = base_->host;
            if (!starts_with_drive_letter() && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state_ = State::path;
          --pointer_;
        }
        break;

      case State::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // The buffer is kept: it becomes the first path segment.
            state_ = State::path;
          } else if (buffer_.empty()) {
            set_empty_host();
            state_ = State::path_start;
          } else {
            VL_TRY(auto host, parse_host(buffer_, false));
            // In a file URL localhost means the same as no host, so both are stored as the empty
            // host.
            if (host.text == "localhost") {
              set_empty_host();
            } else {
              url_.host_kind = host.kind;
              url_.host = std::move(host.text);
            }
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_.push_back(c);
        }
        break;

      default:
        break;
    }
    return Ok{};
  }

  void path_states(char32_t c, bool special) {
    switch (state_) {
      case State::path_start:
        if (special) {
          state_ = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != eof) {
          state_ = State::path;
          if (c != '/') --pointer_;
        }
        break;

      case State::path:
        if (c == eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          end_path_segment(c == '/' || (special && c == '\\'));
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          }
        } else {
          // Encoded on entry, so the buffer holds ASCII alone and end_path_segment can compare
          // escapes such as %2e directly.
          std::string encoded;
          append_encoded(encoded, c, EncodeSet::path);
          for (char e : encoded) buffer_.push_back(static_cast<unsigned char>(e));
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          // Only a space directly before the query or fragment is escaped; the others stay as they
          // are.
          const char32_t next = at(pointer_ + 1);
          url_.path[0] += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != eof) {
          append_encoded(url_.path[0], c, EncodeSet::c0_control);
        }
        break;

      default:
        break;
    }
  }

  // The buffer holds one path segment, ended by a slash or by the end of the path.
  void end_path_segment(bool slash) {
    // When ".." ends the path an empty segment follows, which keeps the final slash: /a/b/.. gives
    // /a/, while /a/b/../c gives /a/c.
    if (is_double_dot(buffer_)) {
      shorten_path(url_);
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(buffer_) && !slash) {
      url_.path.emplace_back();
    } else if (!is_single_dot(buffer_)) {
      // Only as the first segment of a file path does "C|" become "C:", the form shorten_path
      // recognises as a drive.
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      std::string segment;
      // Code points were percent-encoded on entry, except the drive letter kept from the
      // file host state, which needs none.
      for (char32_t b : buffer_) text::append_utf8(segment, b);
      url_.path.push_back(std::move(segment));
    }
    buffer_.clear();
  }

  // A fragment is encoded as it arrives, while a query is collected and encoded in one go at its
  // end. An apostrophe is escaped only in queries of special schemes.
  void query_and_fragment_states(char32_t c, bool special) {
    if (state_ == State::fragment) {
      if (c != eof) append_encoded(*url_.fragment, c, EncodeSet::fragment);
      return;
    }
    if (c == '#' || c == eof) {
      *url_.query += encode(buffer_, special ? EncodeSet::special_query : EncodeSet::query);
      buffer_.clear();
      if (c == '#') start_fragment();
    } else {
      buffer_.push_back(c);
    }
  }

  // Must stay declared before size_, which is computed from it: members are initialised in
  // declaration order.
  const std::u32string input_;
  const Url* const base_;
  const std::ptrdiff_t size_;
  // Signed, since a step back from the first code point or a restart sets it to -1 until the
  // loop's increment.
  std::ptrdiff_t pointer_ = 0;
  Url url_;
  State state_ = State::scheme_start;
  // Text of the part being read. It must be empty when a new part begins, except that the file
  // host state hands a drive letter on to the path state.
  std::u32string buffer_;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
};

}  // namespace

Result<Url> parse_url_with_base(std::string_view text, const Url* base) {
  auto decoded = decode_utf8(text);
  if (!decoded) return fail("invalid UTF-8");
  return UrlParser(preprocess(std::move(*decoded)), base).run();
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) {
      // Appended piece by piece: ":" + std::string draws a false -Wrestrict from GCC 12 at -O3.
      out += ':';
      out += std::to_string(*port);
    }
  }
  if (opaque_path) {
    out += path.empty() ? std::string() : path[0];
  } else {
    // Without a host, a path whose first segment is empty would begin with "//" and be read back
    // as a host. The "/." in front prevents that and vanishes again on parsing: the segments ""
    // and "x" are written as /.//x.
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace vl::utils
