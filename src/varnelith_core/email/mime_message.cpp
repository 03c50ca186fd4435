// Raw messages to thread message values. Multipart nesting is followed to max_part_depth levels
// and a message to max_parts parts, so hostile structure costs bounded work.
#include "varnelith_core/email/mime_message.hpp"

#include <re2/re2.h>

#include <cassert>
#include <optional>
#include <vector>

#include "json/unicode.hpp"
#include "utils/base64.hpp"
#include "utils/text.hpp"
#include "utils/text_encoding.hpp"
#include "varnelith_core/email/inline_texts.hpp"

namespace vl::core {

namespace {

// Turns one raw message into a thread message value. parse_entity cuts the text into headers and
// body at the first empty line, and walk then decides by media type: a multipart body is split and
// each piece goes back through parse_entity and walk one level deeper, an inline text is decoded
// into the list of texts, and what is left is listed as an attachment. One Walk value is shared by
// the whole recursion, so its part count and attachment list span all levels. Bodies are views
// into the raw text, which must outlive the walk; the values put into the result are copies.
constexpr int max_part_depth = 32;
constexpr std::size_t max_parts = 10000;

struct Header {
  std::string name;  // ASCII lower case
  std::string value;
};

struct Entity {
  std::vector<Header> headers;
  std::string_view body;
};

using unicode::hex_value;

// Quoted-printable: "=" and two hex digits is a byte, "=" at a line end joins the lines; any
// other "=" is kept as it stands. `underscore_space` is the header form, where "_" is a space.
std::string decode_quoted_printable(std::string_view text, bool underscore_space) {
  // For example "a=3D=\r\nb" gives "a=b": "=3D" is one byte and the "=" before the line end
  // vanishes with it.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_' && underscore_space) {
      out += ' ';
    } else if (c != '=') {
      out += c;
    } else if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      // A soft line break: "=", optional trailing blanks, then the line end.
      std::size_t j = i + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      // The index j only looks ahead. When no line end follows, i stays on the "=", so that sign
      // and the blanks after it are all copied; a "=" with nothing but blanks up to the end of the
      // text is dropped.
      if (j < text.size() && text[j] == '\r') ++j;
      if (j < text.size() && text[j] == '\n') {
        i = j;
      } else if (j == text.size()) {
        i = j - 1;
      } else {
        out += c;
      }
    }
  }
  return out;
}

// The bytes win over a missing or ASCII label: valid UTF-8 is kept, otherwise windows-1252 is
// used, so a lone byte E9 becomes "é". Under the label utf-8 the same byte becomes U+FFFD, because
// that label rules out the fallback. Another charset is tried first, and UTF-8 and windows-1252
// follow only when its decoder gives nothing.
std::string to_utf8(std::string_view bytes, std::string_view charset_name) {
  const std::string charset = text::ascii_lower(text::trim(charset_name));
  const bool unicode_or_none = charset.empty() || charset == "us-ascii" || charset == "ascii" || charset == "utf-8" ||
                               charset == "utf8";
  if (unicode_or_none) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    if (charset.starts_with("utf")) return text::decode_utf8_lossy(bytes);
  } else if (bytes.size() <= static_cast<std::size_t>(INT32_MAX)) {
    if (auto converted = text::decode_charset(bytes, charset)) return std::move(*converted);
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
  }
  // Input longer than INT32_MAX bytes never reaches decode_charset; it is read as UTF-8 with
  // replacements whatever its label says.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return text::decode_utf8_lossy(bytes);
  return text::decode_charset(bytes, "windows-1252").value_or(text::decode_utf8_lossy(bytes));
}

// Gives the line without its LF or CRLF and moves pos behind the line end, or to the end of the
// text when no line feed is left. Callers loop while pos is below the size, so an empty line is a
// real result and not the end.
std::string_view next_line(std::string_view text, std::size_t& pos) {
  const std::size_t nl = text.find('\n', pos);
  const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
  std::string_view line = text.substr(pos, end - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos = nl == std::string_view::npos ? text.size() : nl + 1;
  return line;
}

Entity parse_entity(std::string_view raw) {
  Entity entity;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t start = pos;
    const std::string_view line = next_line(raw, pos);
    if (line.empty()) {
      entity.body = raw.substr(pos);
      return entity;
    }
    // A folded line joins the header before it with a single space. As the first line it has no
    // header to join and is parsed like any other line.
    if ((line.front() == ' ' || line.front() == '\t') && !entity.headers.empty()) {
      entity.headers.back().value += ' ';
      entity.headers.back().value += text::trim(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      // No header block at all: the whole text is the body.
      if (entity.headers.empty()) {
        entity.body = raw.substr(start);
        return entity;
      }
      // Once a header has been read, a line without a colon is skipped and the header block goes
      // on; it does not start the body.
      continue;
    }
    entity.headers.push_back({text::ascii_lower(text::trim(line.substr(0, colon))),
                              std::string(text::trim(line.substr(colon + 1)))});
  }
  return entity;
}

// The first header of that name wins. The name must be given in lower case, since parse_entity
// stores names that way.
std::optional<std::string> header(const Entity& entity, std::string_view name) {
  for (const auto& h : entity.headers) {
    if (h.name == name) return h.value;
  }
  return std::nullopt;
}

// The value before the first ";" (lower case) and one named parameter, quotes removed.
std::string media_type(std::string_view value) {
  // Without a ";" find gives npos and substr takes the whole value. The lower case lets callers
  // compare types directly.
  return text::ascii_lower(text::trim(value.substr(0, value.find(';'))));
}

// The bodies between the boundary lines of a multipart body; the preamble and epilogue dropped.
std::vector<std::string_view> split_multipart(std::string_view body, std::string_view boundary) {
  std::vector<std::string_view> parts;
  // An empty boundary would make every line that is just "--" a delimiter, so such a body gives no
  // parts.
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + std::string(boundary);
  std::size_t pos = 0;
  std::optional<std::size_t> part_start;
  while (pos < body.size()) {
    const std::size_t line_start = pos;
    const std::string_view line = next_line(body, pos);
    if (!line.starts_with(delimiter)) continue;
    const std::string_view rest = text::trim(line.substr(delimiter.size()));
    // The boundary must be the whole line apart from white space: with boundary "x", the line
    // "--xy" is content, while "--x" opens a part and "--x--" ends the list.
    if (!rest.empty() && rest != "--") continue;
    if (part_start) {
      std::size_t end = line_start;
      // The line break before a delimiter belongs to the delimiter, so "--x\r\nhi\r\n--x--" gives
      // "hi". The comparison with the part's start keeps an empty part from running backwards.
      if (end > *part_start && body[end - 1] == '\n') --end;
      if (end > *part_start && body[end - 1] == '\r') --end;
      parts.push_back(body.substr(*part_start, end - *part_start));
    }
    if (rest == "--") return parts;
    part_start = pos;
  }
  // Without a closing delimiter the last part runs to the end of the body, its final line break
  // included.
  if (part_start && *part_start < body.size()) parts.push_back(body.substr(*part_start));
  return parts;
}

struct Walk {
  json::Array attachments;
  std::size_t parts = 0;
};

void walk(const Entity& entity, int depth, Walk& out, std::vector<InlineText>& texts);

// A mixed, related or other multipart body keeps every inline text of its parts; an alternative
// one gives one part's.
void walk_multipart(const Entity& entity, const std::string& type, const std::string& content_type, int depth,
                    Walk& out, std::vector<InlineText>& texts) {
  const auto parts = split_multipart(entity.body, text::header_parameter(content_type, "boundary"));
  if (type != "multipart/alternative") {
    for (const std::string_view part : parts) walk(parse_entity(part), depth + 1, out, texts);
    return;
  }
  std::vector<std::vector<InlineText>> choices;
  // Each alternative fills its own list so that choose_alternative can compare them. Attachments
  // go straight to the shared Walk, so those of an alternative that is not chosen are listed too.
  // The reference from emplace_back is used up before the next call can move the vector's
  // elements.
  for (const std::string_view part : parts) walk(parse_entity(part), depth + 1, out, choices.emplace_back());
  for (InlineText& text : choose_alternative(std::move(choices))) texts.push_back(std::move(text));
}

void walk(const Entity& entity, int depth, Walk& out, std::vector<InlineText>& texts) {
  // The count covers containers as well as leaves and is never reset, so part 10000 is still
  // handled and later ones are passed over.
  if (++out.parts > max_parts) return;
  const std::string content_type = header(entity, "content-type").value_or("text/plain");
  const std::string type = media_type(content_type);
  const std::string disposition = header(entity, "content-disposition").value_or("");
  std::string filename = text::header_parameter(disposition, "filename");
  if (filename.empty()) filename = text::header_parameter(content_type, "name");
  // A multipart at the depth limit is not opened; it falls through to the end and is listed as one
  // attachment.
  if (type.starts_with("multipart/") && depth < max_part_depth) {
    walk_multipart(entity, type, content_type, depth, out, texts);
    return;
  }
  const std::string encoding = header(entity, "content-transfer-encoding").value_or("");
  // A file name alone makes a part an attachment, even a text part marked inline.
  const bool attachment = media_type(disposition) == "attachment" || !filename.empty();
  if (!attachment && (type == "text/html" || type == "text/plain")) {
    texts.push_back({type == "text/html", decode_mime_text(entity.body, encoding,
                                                           text::header_parameter(content_type, "charset"))});
    return;
  }
  // An unnamed enclosed message is walked as if its parts belonged to the outer one: its texts and
  // attachments join the same lists, while its subject and addresses are not taken over.
  if (type == "message/rfc822" && !attachment && depth < max_part_depth) {
    walk(parse_entity(entity.body), depth + 1, out, texts);
    return;
  }
  const std::string lower_encoding = text::ascii_lower(text::trim(encoding));
  // The size is that of the decoded content, so a base64 body "SGk=" counts as 2 bytes.
  const std::size_t size = lower_encoding == "base64"             ? utils::decode_base64_lenient(entity.body).size()
                           : lower_encoding == "quoted-printable" ? decode_quoted_printable(entity.body, false).size()
                                                                  : entity.body.size();
  out.attachments.push_back(json::Value::object({{"filename", decode_header_words(filename)},
                                                 {"mime_type", type},
                                                 {"size", static_cast<unsigned long long>(size)}}));
}

const RE2& encoded_word_regex() {
  // Compiled on the first call and kept for the life of the process. Group 1 is the charset, 2 the
  // encoding letter, 3 the payload.
  static const RE2 pattern(R"(=\?([^?\s]+)\?([BbQq])\?([^?]*)\?=)");
  assert(pattern.ok() && "encoded word regex compiles");
  return pattern;
}

}  // namespace

std::string decode_mime_text(std::string_view bytes, std::string_view transfer_encoding, std::string_view charset) {
  const std::string encoding = text::ascii_lower(text::trim(transfer_encoding));
  if (encoding == "base64") return to_utf8(utils::decode_base64_lenient(bytes), charset);
  if (encoding == "quoted-printable") return to_utf8(decode_quoted_printable(bytes, false), charset);
  return to_utf8(bytes, charset);
}

std::string decode_header_words(std::string_view value) {
  std::string out;
  std::size_t pos = 0;
  // npos stands for "no word yet", so white space before the first encoded word is kept.
  std::size_t last_word_end = std::string_view::npos;
  re2::StringPiece groups[4];
  const re2::StringPiece input(value.data(), value.size());
  while (pos < value.size() &&
         encoded_word_regex().Match(input, pos, value.size(), RE2::UNANCHORED, groups, 4)) {
    // The groups point into the input, so the pointer difference is the match's offset in value.
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - value.data());
    const std::string_view between = value.substr(pos, start - pos);
    // White space alone between two encoded words is not part of the text.
    if (!(last_word_end == pos && text::trim(between).empty())) out += to_utf8(between, "");
    const std::string charset(groups[1].data(), groups[1].size());
    // RFC 2231 language suffix: "utf-8*en".
    const std::string bare_charset = charset.substr(0, charset.find('*'));
    const std::string_view payload(groups[3].data(), groups[3].size());
    const bool base64 = groups[2][0] == 'B' || groups[2][0] == 'b';
    const std::string bytes =
        base64 ? utils::decode_base64_lenient(payload) : decode_quoted_printable(payload, true);
    out += to_utf8(bytes, bare_charset);
    pos = start + groups[0].size();
    last_word_end = pos;
  }
  // The text after the last word is kept with its leading blank: "=?utf-8?Q?a?= x" gives "a x",
  // whereas "=?utf-8?Q?a?= =?utf-8?Q?b?=" gives "ab".
  out += to_utf8(value.substr(pos), "");
  return out;
}

json::Value mime_message_to_thread_message(std::string_view raw) {
  const Entity entity = parse_entity(raw);
  json::Object message;
  for (const std::string_view name : {"subject", "from", "to", "cc", "date"}) {
    // A missing header leaves its key out, while "body" and "attachments" are set in every case.
    if (const auto value = header(entity, name)) message.set(std::string(name), decode_header_words(*value));
  }
  Walk found;
  std::vector<InlineText> texts;
  walk(entity, 0, found, texts);
  message.set("body", join_inline_texts(texts));
  message.set("attachments", std::move(found.attachments));
  return json::Value(std::move(message));
}

}  // namespace vl::core
