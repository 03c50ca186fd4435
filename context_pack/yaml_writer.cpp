// Writing YAML in block style with our own quoting rules: plain where a reader takes the text back
// as that text, single quotes where the plain form would read as null, a boolean or a number,
// literal blocks for multi-line texts, double quotes with escapes for what nothing else holds.
// No line is ever folded and non-ASCII characters are written as they are.
#include <re2/re2.h>

#include <fmt/format.h>

#include "context_pack/text.hpp"
#include "context_pack/yaml_internal.hpp"
#include "json/writer.hpp"

namespace vl::context_pack::yaml {

namespace {

enum class Style : std::uint8_t { plain, single_quoted, double_quoted, literal };

// Characters only a double-quoted scalar can hold: controls (tab and carriage return among
// them), the line breaks a reader would turn into line feeds, and the non-characters.
bool needs_escape(char32_t c) {
  return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF ||
         c == 0xFFFE || c == 0xFFFF;
}

// Plain texts that a YAML 1.1 or 1.2 reader would take as null, a boolean, a number or a
// timestamp.
bool reads_as_non_string(std::string_view s) {
  if (resolve_plain(s) != PlainKind::string) return true;
  // Every form below starts with one of these; most texts are decided without the pattern.
  constexpr std::string_view openers = "0123456789+-.=<yYnNoO";
  if (openers.find(s.front()) == std::string_view::npos) return false;
  static const re2::RE2 yaml11(
      "y|Y|yes|Yes|YES|n|N|no|No|NO|on|On|ON|off|Off|OFF|=|<<"
      "|[-+]?(?:0b[0-1_]+|0[0-7_]+|0|[1-9][0-9_]*|0x[0-9a-fA-F_]+|[1-9][0-9_]*(?::[0-5]?[0-9])+)"
      "|[-+]?(?:[0-9][0-9_]*)?\\.[0-9.]*(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
      "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:(?:[Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(?:\\.[0-9]*)?"
      "(?:[ \\t]*(?:Z|[-+][0-9]{1,2}(?::[0-9]{2})?))?)?");
  return re2::RE2::FullMatch(s, yaml11);
}

bool plain_allowed(std::string_view s) {
  constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
  if (indicators.find(s.front()) != std::string_view::npos) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  return s.find(": ") == std::string_view::npos && s.find(" #") == std::string_view::npos;
}

// A literal block holds the text exactly when its first line has no leading blank (no
// indentation indicator needed) and no line ends in a space (which editors and some readers drop).
bool literal_allowed(std::string_view s) {
  if (s.front() == ' ' || s.front() == '\n') return false;
  if (s.find(" \n") != std::string_view::npos) return false;
  const std::size_t body_end = s.find_last_not_of('\n');
  return s[body_end] != ' ';
}

Style choose_style(std::string_view s) {
  bool has_line_feed = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_at(s, i);
    if (needs_escape(d.value)) return Style::double_quoted;
    has_line_feed = has_line_feed || d.value == '\n';
    i += d.length;
  }
  if (has_line_feed) return literal_allowed(s) ? Style::literal : Style::double_quoted;
  if (s.empty() || reads_as_non_string(s)) return Style::single_quoted;
  return plain_allowed(s) ? Style::plain : Style::single_quoted;
}

void write_double_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_at(s, i);
    const char32_t c = d.value;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x00: out += "\\0"; break;
      case 0x07: out += "\\a"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0B: out += "\\v"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case 0x85: out += "\\N"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (c <= 0xFF && needs_escape(c)) {
          out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
        } else if (needs_escape(c)) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        } else {
          out.append(s.substr(i, d.length));
        }
    }
    i += d.length;
  }
  out.push_back('"');
}

void write_literal(std::string& out, std::string_view s, std::size_t indent) {
  const std::size_t body_end = s.find_last_not_of('\n') + 1;
  const std::size_t trailing = s.size() - body_end;
  out += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
  for_each_line(s.substr(0, body_end), [&](std::string_view line) {
    out.push_back('\n');
    if (!line.empty()) out.append(indent, ' ');
    out.append(line);
  });
  // A body ending in "\n\n" hides its last empty line from for_each_line; keep chomping adds
  // the trailing breaks after the last content line.
  if (trailing > 1) out.append(trailing - 1, '\n');
}

class Emitter {
 public:
  Result<std::string> run(const json::Value& root) {
    const json::Object& o = root.as_object();
    if (o.empty()) {
      out_ = "{}\n";
    } else {
      map_body(o, 0, false);
    }
    if (bad_) return fail("text is not valid UTF-8 at {}", bad_path_);
    return std::move(out_);
  }

 private:
  void scalar(const json::Value& v, std::size_t indent) {
    switch (v.type()) {
      case json::Value::Type::null: out_ += "null"; return;
      case json::Value::Type::boolean: out_ += v.as_bool() ? "true" : "false"; return;
      case json::Value::Type::number: json::append_number(out_, v.as_number()); return;
      case json::Value::Type::string: break;
      case json::Value::Type::array:
      case json::Value::Type::object: return;
    }
    const std::string& s = v.as_string();
    if (!is_valid_utf8(s)) {
      if (!bad_) bad_path_ = path_;
      bad_ = true;
      out_ += "''";
      return;
    }
    switch (choose_style(s)) {
      case Style::plain: out_ += s; return;
      case Style::single_quoted:
        out_.push_back('\'');
        for (char c : s) {
          if (c == '\'') out_.push_back('\'');
          out_.push_back(c);
        }
        out_.push_back('\'');
        return;
      case Style::double_quoted: write_double_quoted(out_, s); return;
      case Style::literal: write_literal(out_, s, indent); return;
    }
  }

  // The value after "key:" or "-": nested blocks go on the next lines, scalars after a space.
  void value(const json::Value& v, std::size_t indent, bool in_sequence) {
    if (v.is_object() && !v.as_object().empty()) {
      if (in_sequence) {
        out_.push_back(' ');
        map_body(v.as_object(), indent + 2, true);
      } else {
        out_.push_back('\n');
        map_body(v.as_object(), indent + 2, false);
      }
      return;
    }
    if (v.is_array() && !v.as_array().empty()) {
      if (in_sequence) {
        out_.push_back(' ');
        seq_body(v.as_array(), indent + 2, true);
      } else {
        // Lists under a key stand at the key's own indentation.
        out_.push_back('\n');
        seq_body(v.as_array(), indent, false);
      }
      return;
    }
    out_.push_back(' ');
    if (v.is_object()) {
      out_ += "{}";
    } else if (v.is_array()) {
      out_ += "[]";
    } else {
      scalar(v, indent + 2);
    }
    out_.push_back('\n');
  }

  void map_body(const json::Object& o, std::size_t indent, bool first_inline) {
    bool first = true;
    for (const auto& [key, v] : o) {
      if (!(first && first_inline)) out_.append(indent, ' ');
      first = false;
      out_ += key;
      out_.push_back(':');
      const std::size_t mark = path_.size();
      path_ += path_.empty() ? key : "." + key;
      value(v, indent, false);
      path_.resize(mark);
    }
  }

  void seq_body(const json::Array& a, std::size_t indent, bool first_inline) {
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (!(k == 0 && first_inline)) out_.append(indent, ' ');
      out_.push_back('-');
      const std::size_t mark = path_.size();
      // Appended piece by piece: "[" + std::string draws a false -Wrestrict from GCC 12 at -O3.
      path_ += '[';
      path_ += std::to_string(k);
      path_ += ']';
      value(a[k], indent, true);
      path_.resize(mark);
    }
  }

  std::string out_;
  std::string path_;
  std::string bad_path_;
  bool bad_ = false;
};

}  // namespace

Result<std::string> emit_document(const json::Value& root) { return Emitter().run(root); }

}  // namespace vl::context_pack::yaml
