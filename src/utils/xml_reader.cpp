// Pull reader for XML 1.0 text in memory. Well-formedness is checked where a reader can do it
// cheaply and locally: tag syntax, quoted attribute values, unique attribute names, matching end
// tags, terminated comments, CDATA sections and instructions.
#include "json/unicode.hpp"
#include "utils/xml_reader.hpp"

#include <algorithm>

namespace vl::utils {

namespace {

constexpr std::string_view xml_namespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view xmlns_namespace = "http://www.w3.org/2000/xmlns/";
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The four white space characters of XML, whatever the C locale says.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// XML names: ASCII letters, "_" and ":" start one, digits, "-" and "." may follow; every byte of a
// multi-byte UTF-8 sequence is taken as a name character (the reader does not judge scripts).
bool is_name_start(unsigned char c) {
  // The parameter is unsigned so that bytes of multi-byte sequences compare as 0x80 and above even
  // where plain char is signed.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool is_name_char(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// XML 1.0 §2.2 Char.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

using unicode::append_utf8;

// Takes what stands between "&#" and ";": "65" and "x41" both give 65. The "x" must be lower case.
// No digits, a digit outside the base, or a code point XML forbids, such as 0 or a surrogate,
// gives nothing.
std::optional<std::uint32_t> parse_char_reference(std::string_view digits) {
  int base = 10;
  if (!digits.empty() && digits.front() == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    const int digit = unicode::hex_value(c);
    // hex_value also accepts the letters a to f, so the comparison with base is what rejects "4a"
    // as a decimal reference.
    if (digit < 0 || digit >= base) return std::nullopt;
    const auto d = static_cast<std::uint32_t>(digit);
    value = value * static_cast<std::uint32_t>(base) + d;
    if (value > 0x10FFFF) return std::nullopt;  // stops before the value can overflow
  }
  if (!is_xml_char(value)) return std::nullopt;
  return value;
}

}  // namespace

// Splits at the last colon, as xml_prefix does, so the two results always fit together: "a:b:c"
// gives the local name "c" and the prefix "a:b".
std::string_view xml_local_name(std::string_view qualified_name) {
  const auto colon = qualified_name.rfind(':');
  return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

std::string_view xml_prefix(std::string_view qualified_name) {
  const auto colon = qualified_name.rfind(':');
  return colon == std::string_view::npos ? std::string_view{} : qualified_name.substr(0, colon);
}

// Resolves character references and the five predefined entities in one pass. Replaced text is not
// scanned again, so "&amp;lt;" becomes "&lt;" and not "<". An unknown entity or a "&" without a
// later ";" gives nothing for the whole text.
std::optional<std::string> decode_xml_text(std::string_view raw) {
  std::size_t amp = raw.find('&');
  if (amp == std::string_view::npos) return std::string(raw);
  std::string out;
  // The result never outgrows the input: the shortest reference takes 4 bytes, and no character
  // needs more than 4 in UTF-8.
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (amp != std::string_view::npos) {
    // In "a&lt;b", amp is 1 and semi is 4: "a" is copied, "<" is added, and pos becomes 5, from
    // where the last append takes "b".
    out.append(raw.substr(pos, amp - pos));
    const std::size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (!ref.empty() && ref.front() == '#') {
      const auto c = parse_char_reference(ref.substr(1));
      if (!c) return std::nullopt;
      append_utf8(out, *c);
    } else if (ref == "lt") {
      out.push_back('<');
    } else if (ref == "gt") {
      out.push_back('>');
    } else if (ref == "amp") {
      out.push_back('&');
    } else if (ref == "quot") {
      out.push_back('"');
    } else if (ref == "apos") {
      out.push_back('\'');
    } else {
      return std::nullopt;
    }
    pos = semi + 1;
    amp = raw.find('&', pos);
  }
  out.append(raw.substr(pos));
  return out;
}

XmlReader::XmlReader(std::string_view input, XmlReaderOptions options) : input_(input), options_(options) {
  // Only the read position moves past the byte order mark, so offsets still count from the start
  // of the whole input.
  if (input_.substr(0, utf8_bom.size()) == utf8_bom) pos_ = utf8_bom.size();
}

// The name must match as written, prefix included. The pointer refers to an element of
// attributes_, which next() clears, so it must not be kept across that call.
const XmlAttribute* XmlReader::attribute(std::string_view qualified_name) const {
  for (const auto& a : attributes_) {
    if (a.name == qualified_name) return &a;
  }
  return nullptr;
}

std::optional<std::string_view> XmlReader::namespace_uri(std::string_view prefix) const {
  // These two prefixes are answered before the bindings are searched, so no declaration in the
  // input can change them.
  if (prefix == "xml") return xml_namespace;
  if (prefix == "xmlns") return xmlns_namespace;
  // Searching from the back finds the innermost declaration first, which hides outer ones of the
  // same prefix. An empty prefix asks for the default namespace.
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->prefix == prefix) {
      // xmlns="" takes the default namespace away again.
      if (it->uri.empty()) return std::nullopt;
      return std::string_view(it->uri);
    }
  }
  return std::nullopt;
}

// Turns a byte offset into a line and column, both from 1, by scanning from the start of the
// input. Columns count code points: continuation bytes add nothing, so the character after a
// two-byte letter at column 1 is at column 2.
Error XmlReader::error_at(std::size_t offset, std::string_view what) const {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < input_.size(); ++i) {
    if (input_[i] == '\n') {
      ++line;
      column = 1;
    } else if (!unicode::is_continuation_byte(input_[i])) {
      ++column;
    }
  }
  return fail("{} at line {}, column {}", what, line, column);
}

Result<XmlEventKind> XmlReader::next() {
  // An error is final: once stored, it is returned by each later call and reading does not resume.
  if (error_) return *error_;
  if (input_.size() > options_.max_input_bytes) {
    error_ = fail("input of {} bytes is larger than the limit of {} bytes", input_.size(), options_.max_input_bytes);
    return *error_;
  }
  // Namespace bindings of an empty or just closed element are dropped only here, one call late, so
  // namespace_uri() still resolves them while that element's event is current. With no element
  // open the list is emptied; otherwise it is cut back to the end recorded for the innermost open
  // element.
  bindings_.resize(open_.empty() ? 0 : open_.back().bindings_end);
  name_ = {};
  raw_text_ = {};
  attributes_.clear();
  auto event = read_event();
  if (!event.ok()) error_ = event.error();
  return event;
}

Result<XmlEventKind> XmlReader::read_event() {
  while (true) {
    // Set anew on each turn, so after skipped blank text it points at the event that is returned
    // and not at the blanks before it.
    event_offset_ = pos_;
    if (pos_ >= input_.size()) return XmlEventKind::end_of_input;
    if (input_[pos_] != '<') {
      std::size_t end = input_.find('<', pos_);
      if (end == std::string_view::npos) end = input_.size();
      std::string_view text = input_.substr(pos_, end - pos_);
      pos_ = end;
      if (options_.trim_text) {
        text = trim_space(text);
        // With trim_text, text of white space alone produces no event and reading goes on at the
        // next "<" or the end. Without it, such text is reported like other text.
        if (text.empty()) continue;
      }
      // References stay undecoded here; decode_xml_text resolves them.
      raw_text_ = text;
      return XmlEventKind::text;
    }
    // Guards the look at the second character below. The subtraction cannot wrap, as pos_ is known
    // to be less than the size.
    if (input_.size() - pos_ < 2) return error_at(pos_, "unexpected end of input after '<'");
    switch (input_[pos_ + 1]) {
      case '/': return read_end_tag();
      case '?': return read_instruction();
      case '!': return read_markup();
      default: return read_tag();
    }
  }
}

bool XmlReader::skip_space() {
  const std::size_t start = pos_;
  while (pos_ < input_.size() && is_space(input_[pos_])) ++pos_;
  return pos_ > start;
}

// Returns an empty view and leaves pos_ alone when no name starts here; callers treat that as a
// syntax error.
std::string_view XmlReader::read_name() {
  const std::size_t start = pos_;
  if (pos_ < input_.size() && is_name_start(static_cast<unsigned char>(input_[pos_]))) {
    ++pos_;
    while (pos_ < input_.size() && is_name_char(static_cast<unsigned char>(input_[pos_]))) ++pos_;
  }
  return input_.substr(start, pos_ - start);
}

Result<XmlEventKind> XmlReader::read_tag() {
  const std::size_t start = pos_;
  ++pos_;  // '<'
  name_ = read_name();
  if (name_.empty()) return error_at(start, "expected an element name after '<'");
  // open_ holds the ancestors only, so a limit of 2 admits a child of the root but no grandchild,
  // not even an empty element.
  if (open_.size() >= options_.max_depth) {
    return error_at(start, fmt::format("elements nested deeper than {} levels", options_.max_depth));
  }
  VL_TRY(const bool empty, read_attributes());
  // Runs after all attributes are read, so a prefix applies to the whole tag wherever in it the
  // declaration stands.
  bind_namespaces();
  if (empty) return XmlEventKind::empty_element;
  // Must follow bind_namespaces(): the recorded size has to include this element's own bindings,
  // or next() would drop them before its content is read.
  open_.push_back({name_, bindings_.size()});
  return XmlEventKind::start_element;
}

// Reads the attributes up to and including the tag's closing ">" or "/>"; true for "/>".
Result<bool> XmlReader::read_attributes() {
  while (true) {
    // Remembered but judged only once a name follows, because ">" and "/>" need no space before
    // them while an attribute does: b="1"c="2" is refused at c.
    const bool spaced = skip_space();
    if (pos_ >= input_.size()) return error_at(pos_, fmt::format("unexpected end of input in tag <{}>", name_));
    const char c = input_[pos_];
    if (c == '>') {
      ++pos_;
      return false;
    }
    if (c == '/') {
      if (pos_ + 1 >= input_.size() || input_[pos_ + 1] != '>') {
        return error_at(pos_, fmt::format("expected '>' after '/' in tag <{}>", name_));
      }
      pos_ += 2;
      return true;
    }
    const std::size_t attribute_start = pos_;
    const std::string_view name = read_name();
    if (name.empty()) return error_at(pos_, fmt::format("unexpected character '{}' in tag <{}>", c, name_));
    if (!spaced) return error_at(attribute_start, fmt::format("expected white space before attribute {}", name));
    skip_space();
    if (pos_ >= input_.size() || input_[pos_] != '=') {
      return error_at(pos_, fmt::format("expected '=' after attribute {}", name));
    }
    ++pos_;
    skip_space();
    if (pos_ >= input_.size() || (input_[pos_] != '"' && input_[pos_] != '\'')) {
      return error_at(pos_, fmt::format("expected a quoted value for attribute {}", name));
    }
    const char quote = input_[pos_++];
    // Only the same kind of quote ends the value, so the other kind may occur inside it.
    const std::size_t close = input_.find(quote, pos_);
    if (close == std::string_view::npos) {
      return error_at(attribute_start, fmt::format("unterminated value of attribute {}", name));
    }
    const std::string_view value = input_.substr(pos_, close - pos_);
    if (const auto lt = value.find('<'); lt != std::string_view::npos) {
      return error_at(pos_ + lt, fmt::format("'<' in the value of attribute {}", name));
    }
    pos_ = close + 1;
    // Checked before the duplicate search, so that this linear scan never covers more than
    // max_attributes entries.
    if (attributes_.size() >= options_.max_attributes) {
      return error_at(attribute_start, fmt::format("more than {} attributes in tag <{}>", options_.max_attributes, name_));
    }
    for (const auto& a : attributes_) {
      if (a.name == name) return error_at(attribute_start, fmt::format("duplicate attribute {}", name));
    }
    attributes_.push_back({name, value});
  }
}

void XmlReader::bind_namespaces() {
  for (const auto& a : attributes_) {
    std::string_view prefix;
    if (a.name == "xmlns") {
      prefix = {};
    } else if (a.name.substr(0, 6) == "xmlns:") {
      prefix = a.name.substr(6);
    } else {
      continue;
    }
    auto uri = decode_xml_text(a.raw_value);
    // A value with a reference that cannot be decoded is bound as its raw text; the tag itself
    // does not fail.
    bindings_.push_back({prefix, uri ? std::move(*uri) : std::string(a.raw_value)});
  }
}

Result<XmlEventKind> XmlReader::read_end_tag() {
  const std::size_t start = pos_;
  pos_ += 2;  // "</"
  name_ = read_name();
  if (name_.empty()) return error_at(start, "expected an element name after '</'");
  skip_space();
  if (pos_ >= input_.size() || input_[pos_] != '>') {
    return error_at(pos_, fmt::format("expected '>' to close end tag </{}>", name_));
  }
  ++pos_;
  if (!open_.empty()) {
    if (open_.back().name != name_) {
      return error_at(start, fmt::format("end tag </{}> does not match start tag <{}>", name_, open_.back().name));
    }
    // Only the element is popped. Its bindings stay until the following next(), so the end tag's
    // prefix can still be resolved.
    open_.pop_back();
  }
  return XmlEventKind::end_element;
}

Result<XmlEventKind> XmlReader::read_markup() {
  const std::size_t start = pos_;
  const std::string_view rest = input_.substr(pos_);
  if (rest.starts_with("<!--")) {
    // The search starts behind the four opening characters, so the dashes of "<!-->" cannot serve
    // as both start and end of a comment.
    const std::size_t end = input_.find("-->", pos_ + 4);
    if (end == std::string_view::npos) return error_at(start, "unterminated comment");
    raw_text_ = input_.substr(pos_ + 4, end - pos_ - 4);
    pos_ = end + 3;
    return XmlEventKind::comment;
  }
  if (rest.starts_with("<![CDATA[")) {
    const std::size_t end = input_.find("]]>", pos_ + 9);
    if (end == std::string_view::npos) return error_at(start, "unterminated CDATA section");
    // Character data here is literal, which the separate event kind lets callers see:
    // decode_xml_text would wrongly turn a written "&lt;" into "<". trim_text does not apply
    // either.
    raw_text_ = input_.substr(pos_ + 9, end - pos_ - 9);
    pos_ = end + 3;
    return XmlEventKind::cdata;
  }
  if (rest.starts_with("<!DOCTYPE")) {
    if (!options_.allow_doctype) return error_at(start, "document type declarations are not allowed");
    return read_doctype();
  }
  return error_at(start, "unexpected markup after '<!'");
}

// Finds the end of a document type declaration without interpreting it: quoted literals,
// comments and instructions of an internal subset may hold ">" and "]".
Result<XmlEventKind> XmlReader::read_doctype() {
  const std::size_t start = pos_;
  // Scans with a position of its own; pos_ moves only once the closing ">" is found. Each
  // construct left open breaks out to the one error at the end, reported at the start of the
  // declaration.
  std::size_t p = pos_ + 9;  // "<!DOCTYPE"
  bool in_subset = false;
  while (p < input_.size()) {
    const char c = input_[p];
    if (c == '"' || c == '\'') {
      const std::size_t close = input_.find(c, p + 1);
      if (close == std::string_view::npos) break;
      p = close + 1;
    } else if (in_subset && input_.substr(p).starts_with("<!--")) {
      const std::size_t close = input_.find("-->", p + 4);
      if (close == std::string_view::npos) break;
      p = close + 3;
    } else if (in_subset && input_.substr(p).starts_with("<?")) {
      const std::size_t close = input_.find("?>", p + 2);
      if (close == std::string_view::npos) break;
      p = close + 2;
    } else if (c == '[' && !in_subset) {
      in_subset = true;
      ++p;
    } else if (c == ']' && in_subset) {
      in_subset = false;
      ++p;
    } else if (c == '>' && !in_subset) {
      raw_text_ = trim_space(input_.substr(pos_ + 9, p - pos_ - 9));
      pos_ = p + 1;
      return XmlEventKind::doctype;
    } else {
      ++p;
    }
  }
  return error_at(start, "unterminated document type declaration");
}

Result<XmlEventKind> XmlReader::read_instruction() {
  const std::size_t start = pos_;
  pos_ += 2;  // "<?"
  name_ = read_name();
  if (name_.empty()) return error_at(start, "expected a target after '<?'");
  const std::size_t end = input_.find("?>", pos_);
  if (end == std::string_view::npos) return error_at(start, "unterminated processing instruction");
  raw_text_ = trim_space(input_.substr(pos_, end - pos_));
  pos_ = end + 2;
  // The whole target is compared, so "xml-stylesheet" is an ordinary instruction.
  return name_ == "xml" ? XmlEventKind::declaration : XmlEventKind::processing_instruction;
}

}  // namespace vl::utils
