/*
 * Rewrites outside text so that it can sit inside Markdown without changing the structure around
 * it. single_line_name goes through a name once from left to right, copying plain runs and
 * replacing characters that would break the line or stay unseen. markdown_name works on that
 * result, so a marker hidden behind a tab or a line feed is found and escaped as well.
 * code_fence_for stands apart: it leaves its text alone and sizes the fence to fit.
 */
#include "context_pack/markdown_name.hpp"

#include <algorithm>

#include "json/unicode.hpp"

namespace vl::context_pack {

namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr char32_t control_pictures = 0x2400;  // U+2400 SYMBOL FOR NULL onwards, one per C0 character
constexpr char32_t delete_picture = 0x2421;

bool is_line_break(char32_t c) {
  return c == '\n' || c == '\r' || c == '\t' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Unicode's bidirectional formatting characters: they reorder what follows them on screen.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string single_line_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    // Printable ASCII, nearly all of most names, goes over as it is, a run at a time.
    std::size_t plain = at;
    while (plain < name.size() && static_cast<unsigned char>(name[plain]) - 0x20u < 0x5Fu) ++plain;
    // The unsigned subtraction wraps for bytes below 0x20, so one comparison admits just 0x20 to
    // 0x7E; DEL gives 0x5F and ends the run.
    out.append(name.substr(at, plain - at));
    at = plain;
    if (at == name.size()) break;
    const unicode::Decoded d = unicode::decode_at(name, at);
    at += d.length;
    // Line breaks are tested before the control ranges, since LF lies below 0x20 and 0x85 between
    // 0x80 and 0x9F; in another order they would not become spaces.
    const char32_t c = d.value;
    if (!d.valid) {
      unicode::append_utf8(out, replacement);
    } else if (is_line_break(c)) {
      out += ' ';
    } else if (c < 0x20) {
      unicode::append_utf8(out, control_pictures + c);
    } else if (c == 0x7F) {
      unicode::append_utf8(out, delete_picture);
    } else if ((c >= 0x80 && c <= 0x9F) || is_bidi_control(c)) {
      unicode::append_utf8(out, replacement);
    } else {
      unicode::append_utf8(out, c);
    }
  }
  return out;
}

std::string markdown_name(std::string_view name) {
  std::string out = single_line_name(name);
  // "  # x" becomes "  \# x", its spaces kept. An empty or all-space name gives npos and stays
  // unchanged.
  const std::size_t first = out.find_first_not_of(' ');
  if (first != std::string::npos && (out[first] == '#' || out[first] == '`' || out[first] == '~')) {
    out.insert(first, 1, '\\');
  }
  return out;
}

std::string code_fence_for(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // Text with a run of three backticks gets a fence of four; text with none gets three.
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

}  // namespace vl::context_pack
