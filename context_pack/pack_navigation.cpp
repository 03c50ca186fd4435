// The navigation emitter, ctx ids, section declarations and content counts.
#include "context_pack/pack_navigation.hpp"

#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <re2/re2.h>

#include <utility>

#include "context_pack/ascii_bytes.hpp"
#include "context_pack/entry_summary.hpp"
#include "context_pack/markdown_name.hpp"
#include "context_pack/text.hpp"

namespace vl::context_pack {

// Three digits are a minimum, not a limit: 7 gives "ctx_007" and 1000 gives "ctx_1000".
std::string format_ctx_id(std::uint64_t number) { return fmt::format("ctx_{:03}", number); }

// The length of format_ctx_id's result without building it: four bytes for "ctx_" and at least
// three digits, so 7 gives 7 and 1234 gives 8. The two functions must change together.
std::size_t ctx_id_size(std::uint64_t number) {
  std::size_t digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return 4 + std::max<std::size_t>(digits, 3);
}

namespace {

// "[id: ctx_" followed by one or more decimal digits (any script, as the section patterns accept
// them) and "]", the whole line.
bool is_marker_line(std::string_view line) {
  constexpr std::string_view head = "[id: ctx_";
  // The prefix test spares most lines the regular expression, and it also ensures that the line is
  // not empty when back() reads it.
  if (!line.starts_with(head) || line.back() != ']') return false;
  // One digit is enough here, while a declaration needs three, so "[id: ctx_1]" is escaped as
  // well.
  static const re2::RE2 marker(R"(\[id: ctx_\p{Nd}+\])");
  return re2::RE2::FullMatch(line, marker);
}

}  // namespace

std::string section_declaration(std::string_view ctx_id, std::string_view name) {
  std::string out;
  // The fixed text takes 14 bytes and a backslash before the name one more. A name that grows when
  // its characters are replaced only costs a reallocation.
  out.reserve(ctx_id.size() + name.size() + 16);
  out += "\n\n[id: ";
  out += ctx_id;
  out += "]\n\n# ";
  out += markdown_name(name);
  out += "\n\n";
  return out;
}

std::string neutralize_section_markers(std::string_view body) {
  std::string out;
  append_neutralized_section_markers(out, body);
  return out;
}

// Adds to what `out` already holds. The backslash put before a marker line means the bracket no
// longer follows a line feed or the start of the text, so for_each_ctx_declaration passes over it;
// other lines are copied byte for byte.
void append_neutralized_section_markers(std::string& out, std::string_view body) {
  out.reserve(out.size() + body.size());
  std::size_t start = 0;
  while (start <= body.size()) {
    const std::size_t nl = body.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? body.size() : nl;
    std::string_view line = body.substr(start, end - start);
    std::string_view bare = line;
    // A line may end in CR LF: the marker test ignores the CR, but the line is written with it.
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    if (is_marker_line(bare)) out.push_back('\\');
    out.append(line);
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    start = nl + 1;
  }
}

// Replaces "{{ctx:key}}" by "[ref: id]" for each key found in `refs`. The scan moves on past the
// inserted text, so an id is not itself searched for placeholders.
std::string replace_ctx_placeholders(std::string_view text, const std::map<std::string, std::string>& refs) {
  constexpr std::string_view open = "{{ctx:";
  constexpr std::string_view close = "}}";
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t at = text.find(open, from);
    if (at == std::string_view::npos) break;
    const std::size_t end = text.find(close, at + open.size());
    // Without a closing "}}" after this opening, no later opening can have one either, so the rest
    // is copied as it stands.
    if (end == std::string_view::npos) break;
    const auto it = refs.find(std::string(text.substr(at + open.size(), end - at - open.size())));
    out.append(text.substr(from, at - from));
    if (it == refs.end()) {
      // Not one of ours: keep the opening and look for the next placeholder right after it.
      out.append(open);
      // Resuming just after the opening finds a placeholder nested in the unknown one: in "{{ctx:x
      // {{ctx:a}}" the first key is "x {{ctx:a", which is not known, and the second try finds "a".
      from = at + open.size();
      continue;
    }
    out += "[ref: ";
    out += it->second;
    out += "]";
    from = end + close.size();
  }
  out.append(text.substr(from));
  return out;
}

// The comparison is exact apart from outer white space: " pdf " gives "pdf", but "PDF" gives
// "document", as does an empty kind.
std::string normalize_doc_type(std::string_view kind) {
  const std::string_view t = trim(kind);
  for (std::string_view known : {"pdf", "markdown", "email", "web", "book"}) {
    if (t == known) return std::string(known);
  }
  return "document";
}

namespace {

// What an ASCII byte is to the content counts: 0 content, 1 white space, 2 the line feed.
constexpr std::array<unsigned char, 128> ascii_count_classes = [] {
  // The array starts as all content, so control characters outside 0x09 to 0x0D count as content.
  // The line feed lies inside that range and must be tested first.
  std::array<unsigned char, 128> classes{};
  for (std::size_t c = 0; c < classes.size(); ++c) {
    if (c == '\n') {
      classes[c] = 2;
    } else if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      classes[c] = 1;
    }
  }
  return classes;
}();

using ascii_bytes::each_byte;
using ascii_bytes::high_bit_count;
using ascii_bytes::high_bits;
using ascii_bytes::white_bytes;
using ascii_bytes::zero_bytes;

}  // namespace

// Counts characters that are not white space, and lines that hold at least one of them. "a b\n\n
// c" gives 3 characters and 2 lines: the empty line does not count, and the last needs no line
// feed.
ContentCounts content_counts(std::string_view text) {
  ContentCounts counts;
  bool line_has_content = false;
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (i < size) {
    // Most text: eight ASCII bytes without a line feed, counted together.
    if (size - i >= 8) {
      std::uint64_t w = 0;
      // memcpy reads the eight bytes at any alignment. Their order within the word does not
      // matter, as they are only counted.
      std::memcpy(&w, text.data() + i, 8);
      // The XOR turns each line feed into a zero byte. A word with a line feed or a byte above
      // 0x7F takes the slower path for one character, then the fast path is tried again from
      // there.
      if ((w & high_bits) == 0 && zero_bytes(w ^ ('\n' * each_byte)) == 0) {
        const int white = high_bit_count(white_bytes(w));
        counts.chars += static_cast<std::uint64_t>(8 - white);
        // Fewer than eight white bytes means that at least one is content, which is all the line
        // count needs to know.
        line_has_content = line_has_content || white < 8;
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      const unsigned char kind = ascii_count_classes[c];
      if (kind == 2) {
        counts.lines += line_has_content ? 1 : 0;
        line_has_content = false;
      } else {
        const bool content = kind == 0;
        counts.chars += content ? 1 : 0;
        line_has_content = line_has_content || content;
      }
      continue;
    }
    // A character counts once however many bytes it takes. Only a line feed ends a line, so a
    // Unicode line separator does not add to the line count.
    const Decoded d = decode_at(text, i);
    i += d.length;
    if (!is_white_space(d.value)) {
      ++counts.chars;
      line_has_content = true;
    }
  }
  if (line_has_content) ++counts.lines;
  return counts;
}

CombineNavEmitter::CombineNavEmitter(std::string file_tree_markdown)
    : file_tree_markdown_(std::move(file_tree_markdown)) {}

// Shared end of both begin methods, which have made sure that no document is open, since open_ is
// overwritten here. The declaration is returned for the caller to write; the emitter keeps only
// the entry.
Result<std::string> CombineNavEmitter::open(std::string ctx_id, std::string file_id, std::string_view name,
                                            std::string_view doc_type, std::string_view source) {
  ContextPackNavEntryV1 entry;
  // Built first, because the next statement moves ctx_id away.
  std::string declaration = section_declaration(ctx_id, name);
  entry.ctx_id = std::move(ctx_id);
  entry.file_id = std::move(file_id);
  entry.name = markdown_name(name);  // the heading as written
  entry.doc_type = normalize_doc_type(doc_type);
  entry.source = single_line_name(source);
  open_ = std::move(entry);
  return declaration;
}

Result<std::string> CombineNavEmitter::begin_doc(std::string file_id, std::string_view name,
                                                 std::string_view doc_type, std::string_view source) {
  if (open_) return fail_text("CombineNavEmitter: begin_doc called while a document is open (missing finish_doc)");
  // The number is taken after the check, so a refused call leaves no gap in the ids.
  std::string ctx_id = format_ctx_id(next_id_++);
  return open(std::move(ctx_id), std::move(file_id), name, doc_type, source);
}

Result<std::string> CombineNavEmitter::begin_doc_with_ctx_id(std::string ctx_id, std::string file_id,
                                                             std::string_view name, std::string_view doc_type,
                                                             std::string_view source) {
  if (open_) {
    return fail_text(
        "CombineNavEmitter: begin_doc_with_ctx_id called while a document is open (missing finish_doc)");
  }
  // The id is used as given and next_id_ does not move. An id from reserve_ctx_ids has already
  // been counted, so begin_doc will not hand it out again.
  return open(std::move(ctx_id), std::move(file_id), name, doc_type, source);
}

// Takes n consecutive numbers whether or not they are used later: with 4 as the next number and n
// = 3 it returns ctx_004 to ctx_006, and begin_doc goes on with ctx_007.
std::vector<std::string> CombineNavEmitter::reserve_ctx_ids(std::uint64_t n) {
  std::vector<std::string> ids;
  ids.reserve(n);
  for (std::uint64_t k = 0; k < n; ++k) ids.push_back(format_ctx_id(next_id_++));
  return ids;
}

Result<void> CombineNavEmitter::set_parent_ctx_id(std::string ctx_id) {
  if (!open_) return fail_text("CombineNavEmitter: set_parent_ctx_id without an open document");
  open_->parent_ctx_id = std::move(ctx_id);
  return Ok{};
}

Result<void> CombineNavEmitter::set_page_accounting(std::uint64_t page_count, std::uint64_t pages_extracted,
                                                    std::optional<std::string> conversion_issue) {
  if (!open_) return fail_text("CombineNavEmitter: set_page_accounting without an open document");
  open_->page_count = page_count;
  open_->pages_extracted = pages_extracted;
  // Replaces an issue set earlier, even when the argument is empty; set_conversion_issue has to
  // come after this call if both are used.
  open_->conversion_issue = std::move(conversion_issue);
  return Ok{};
}

Result<void> CombineNavEmitter::set_conversion_issue(std::string issue) {
  if (!open_) return fail_text("CombineNavEmitter: set_conversion_issue without an open document");
  open_->conversion_issue = std::move(issue);
  return Ok{};
}

Result<void> CombineNavEmitter::set_not_refreshed(std::string reason) {
  if (!open_) return fail_text("CombineNavEmitter: set_not_refreshed without an open document");
  open_->not_refreshed = std::move(reason);
  return Ok{};
}

// Applies the same conversions as open does, so it gives the summary finish_doc would, without an
// emitter; the result can go to finish_doc_with_summary.
std::string entry_summary_of(std::string_view text, std::string_view name, std::string_view doc_type,
                             std::string_view source) {
  return build_entry_summary(text, normalize_doc_type(doc_type), markdown_name(name), single_line_name(source));
}

Result<void> CombineNavEmitter::finish_doc(std::string_view text) {
  if (!open_) return fail_text("CombineNavEmitter: finish_doc without begin_doc");
  // The open entry's fields were converted in open, so they are passed on as they are.
  return finish_doc_with_summary(build_entry_summary(text, open_->doc_type, open_->name, open_->source));
}

Result<void> CombineNavEmitter::finish_doc_with_summary(std::string summary) {
  if (!open_) return fail_text("CombineNavEmitter: finish_doc without begin_doc");
  // Moving the entry out and closing the document come before it is stored, so the next begin call
  // is accepted. As one document is open at a time, entries keep the order in which documents were
  // begun.
  ContextPackNavEntryV1 entry = std::move(*open_);
  open_.reset();
  entry.summary = std::move(summary);
  entries_.push_back(std::move(entry));
  return Ok{};
}

// Uses up the emitter. The entries are taken out before the check, so after a failure they are
// gone too and the call cannot simply be repeated.
Result<ContextPackNavigationV1> CombineNavEmitter::into_navigation_v1() && {
  std::vector<ContextPackNavEntryV1> entries = std::move(entries_);
  entries_.clear();
  if (open_) {
    open_.reset();
    return fail_text("CombineNavEmitter: into_navigation_v1 called with an open document (missing finish_doc)");
  }
  ContextPackNavigationV1 navigation;
  navigation.v = 1;
  navigation.file_tree_markdown = std::move(file_tree_markdown_);
  navigation.entries = std::move(entries);
  return navigation;
}

// Writes the entry alone; the comma and indent before it come from the list in
// navigation_json_text or from navigation_json_pieces.
void append_navigation_entry(std::string& out, const ContextPackNavEntryV1& entry) {
  json::detail::write_of<false>(out, entry, 2, 2);
}

// Calls append_entry once per index in rising order; it must only append to the text. `room` is a
// reservation, not a limit, and `spans` may be null.
std::string navigation_json_text(std::string_view file_tree_markdown, std::size_t entries,
                                 const std::function<void(std::size_t, std::string&)>& append_entry,
                                 std::vector<EntrySpan>* spans, std::size_t room) {
  std::string out;
  out.reserve(room);
  json::ListLayout top(out, '{', '}', 2, 0);
  top.item();
  top.key("v");
  out += "1";
  top.item();
  top.key("file_tree_markdown");
  json::append_string(out, file_tree_markdown);
  top.item();
  top.key("entries");
  json::ListLayout list(out, '[', ']', 2, 1);
  if (spans) spans->resize(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    list.item();
    // Taken after item() has written its separator, so a span covers the bytes of the entry and
    // nothing around it.
    const std::size_t at = out.size();
    append_entry(i, out);
    if (spans) (*spans)[i] = {at, out.size() - at};
  }
  list.end();
  top.end();
  return out;
}

// Gives the text as views instead of one string: the head and tail point into `storage`, and
// whatever the callback adds must stay alive as long as the pieces are read.
NavigationPieces navigation_json_pieces(
    std::string_view file_tree_markdown, std::size_t entries,
    const std::function<void(std::size_t, std::vector<std::string_view>&)>& entry) {
  // The text around the entries is the same as with no entry but one, written once.
  NavigationPieces out;
  std::string& frame = out.storage.emplace_back();
  const std::string_view marker = "{}";
  frame = navigation_json_text(file_tree_markdown, entries == 0 ? 0 : 1,
                               [&](std::size_t, std::string& text) { text += marker; });
  if (entries == 0) {
    out.pieces.push_back(frame);
    return out;
  }
  // The search starts at the last "entries" key because the file tree text comes earlier and may
  // itself contain "{}".
  const std::size_t at = frame.find(marker, frame.rfind("\"entries\": ["));
  const std::string_view head = std::string_view(frame).substr(0, at);
  const std::string_view tail = std::string_view(frame).substr(at + marker.size());
  // Between entries: a comma, a line break and the entries' indent, as the list writes them.
  const std::string_view between = ",\n    ";
  // Head, tail, n entries and n - 1 separators make 2n + 1 when each entry is a single piece; more
  // pieces only make the vector grow.
  out.pieces.reserve(2 * entries + 1);
  out.spans.reserve(entries);
  out.pieces.push_back(head);
  std::size_t offset = head.size();
  for (std::size_t i = 0; i < entries; ++i) {
    if (i > 0) {
      out.pieces.push_back(between);
      offset += between.size();
    }
    const std::size_t before = out.pieces.size();
    entry(i, out.pieces);
    // An entry may add several pieces, so its size is their sum. With a head of 50 bytes and a
    // first entry of 100, the six separator bytes put the second at 156.
    std::size_t size = 0;
    for (std::size_t p = before; p < out.pieces.size(); ++p) size += out.pieces[p].size();
    out.spans.push_back({offset, size});
    offset += size;
  }
  out.pieces.push_back(tail);
  return out;
}

std::string write_navigation_json(const ContextPackNavigationV1& navigation, std::vector<EntrySpan>* spans) {
  // An estimate for the reservation: a tenth more for escapes in the tree, and a fixed allowance
  // per entry for keys and numbers. Too low a value costs a reallocation, not a wrong result.
  std::size_t room = 64 + navigation.file_tree_markdown.size() * 11 / 10;
  for (const ContextPackNavEntryV1& entry : navigation.entries) {
    room += 160 + entry.name.size() + entry.source.size() + entry.summary.size() + entry.file_id.size();
  }
  return navigation_json_text(
      navigation.file_tree_markdown, navigation.entries.size(),
      [&](std::size_t i, std::string& out) { append_navigation_entry(out, navigation.entries[i]); }, spans, room);
}

Result<ContextPackNavigationV1> read_navigation_json(std::string_view text) {
  return json::read_text<ContextPackNavigationV1>(text);
}

}  // namespace vl::context_pack
