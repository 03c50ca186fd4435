// Reading YAML: libyaml's event parser loads the whole text first (so a fault anywhere wins over
// a record already complete), then the record layer walks the events of the one document.
#include <yaml.h>

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "context_pack/yaml_internal.hpp"
#include "json/reader.hpp"

namespace vl::context_pack::yaml {

namespace {

// Turns YAML text into a flat vector of node events and serves typed reads over it.
// load_single_document runs libyaml to the end of the stream, links each container start to the
// index past its end and each alias to the span of its target, and limits nesting and alias
// expansion. Source keeps a reference to those events, so they must outlive it; it walks them with
// a stack of index ranges for replayed aliases and a stack of frames for open containers. A caller
// opens a container, alternates next_key or next_element with reading or skipping one value, and
// closes it once no more are left.
struct Parser {
  yaml_parser_t parser{};
  // Set only after yaml_parser_initialize has succeeded, so the destructor never deletes a parser
  // that was not set up.
  bool ready = false;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  Parser() = default;
  ~Parser() {
    if (ready) yaml_parser_delete(&parser);
  }
};

// Frees the libyaml event at the end of each loop pass, also on continue and return; whatever
// outlives the pass has to be copied out of it first.
struct EventGuard {
  yaml_event_t event{};
  ~EventGuard() { yaml_event_delete(&event); }
};

Mark mark_of(const yaml_mark_t& m) { return {m.line + 1, m.column + 1}; }

std::string mark_text(const yaml_mark_t& m) {
  return "line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

// The libyaml fault as one text: the problem with its place, then the context with its own.
std::string syntax_error(const yaml_parser_t& p) {
  if (p.error == YAML_MEMORY_ERROR) return "out of memory while parsing YAML";
  std::string out = p.problem != nullptr ? p.problem : "unknown YAML error";
  // A reader fault is located by its offset in the input, not by problem_mark.
  if (p.error == YAML_READER_ERROR) {
    out += " at position " + std::to_string(p.problem_offset);
    return out;
  }
  out += " at " + mark_text(p.problem_mark);
  if (p.context != nullptr) {
    out += ", ";
    out += p.context;
    if (p.context_mark.line != p.problem_mark.line || p.context_mark.column != p.problem_mark.column) {
      out += " at " + mark_text(p.context_mark);
    }
  }
  return out;
}

std::string text_of(const yaml_char_t* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : std::string(); }

// Nested aliases multiply sizes, so a plain sum could wrap to a small number and slip under the
// expansion limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

bool all_of(std::string_view s, bool (*pred)(char)) {
  // At least one character is required, so a lone "+" or "0x" does not count as an integer and
  // ends up as a string.
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view without_sign(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s;
}

bool is_core_float(std::string_view text) {
  std::string_view s = without_sign(text);
  if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
  // Compared with the unstripped text: a sign may stand before .inf but not before .nan, so
  // "-.nan" reads as a string.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  // (\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < s.size() && is_dec(s[i])) ++i, ++int_digits;
  bool point = false;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    point = true;
    ++i;
    while (i < s.size() && is_dec(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (int_digits == 0 && !point) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t exp_start = i;
    while (i < s.size() && is_dec(s[i])) ++i;
    // An exponent needs a digit: "1e3" is a float, "1e" is a string.
    if (i == exp_start) return false;
  }
  return i == s.size();
}

bool parse_float(std::string_view text, double& out) {
  std::string_view s = without_sign(text);
  const bool negative = !text.empty() && text[0] == '-';
  if (s == ".inf" || s == ".Inf" || s == ".INF") {
    out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // strtod needs a terminating null, which a view does not promise. The end check below accepts
  // the number only when the whole text was consumed.
  const std::string copy(text);
  char* end = nullptr;
  out = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size();
}

// An integer of the core schema; false when it does not fit 64 bits.
bool parse_integer(std::string_view text, json::Number& out) {
  // The prefix or sign is taken off first because from_chars accepts neither a base prefix nor a
  // plus sign. For example, "0o17" is read as "17" in base 8 and gives 15.
  int base = 10;
  std::string_view digits = text;
  bool negative = false;
  if (text.starts_with("0x")) {
    base = 16, digits = text.substr(2);
  } else if (text.starts_with("0o")) {
    base = 8, digits = text.substr(2);
  } else {
    negative = !text.empty() && text[0] == '-';
    digits = without_sign(text);
  }
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  if (!negative) {
    out = json::Number::from_unsigned(magnitude);
    return true;
  }
  // The negative range reaches one further than the positive one. A magnitude of
  // 9223372036854775808 does not fit a signed 64-bit value before negation, so it maps straight to
  // INT64_MIN; anything larger is refused.
  constexpr std::uint64_t min_magnitude = static_cast<std::uint64_t>(INT64_MAX) + 1;
  if (magnitude > min_magnitude) return false;
  out = magnitude == min_magnitude ? json::Number::from_signed(INT64_MIN)
                                   : json::Number::from_signed(-static_cast<std::int64_t>(magnitude));
  return true;
}

}  // namespace

PlainKind resolve_plain(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return PlainKind::null;
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" || text == "FALSE") {
    return PlainKind::boolean;
  }
  // Tested before the float rule, which would also accept bare digits such as "12". Leading zeros
  // stay decimal: "010" is the integer ten.
  if (all_of(without_sign(text), is_dec)) return PlainKind::integer;
  if (text.starts_with("0o") && all_of(text.substr(2), is_oct)) return PlainKind::integer;
  if (text.starts_with("0x") && all_of(text.substr(2), is_hex)) return PlainKind::integer;
  if (is_core_float(text)) return PlainKind::floating;
  return PlainKind::string;
}

std::string describe_event(const Event& e) {
  switch (e.kind) {
    case EventKind::map_start: return "map";
    case EventKind::seq_start: return "sequence";
    case EventKind::scalar: break;
    case EventKind::alias:
    case EventKind::seq_end:
    case EventKind::map_end: assert(false && "no value starts with this event"); return "end";
  }
  // A quoted or string-tagged scalar is described as a string even when its text looks like a
  // number or null.
  if (!e.plain) return json::describe_string(e.value);
  switch (resolve_plain(e.value)) {
    case PlainKind::null: return "null";
    case PlainKind::boolean: return e.value[0] == 't' || e.value[0] == 'T' ? "boolean `true`" : "boolean `false`";
    case PlainKind::integer: return "integer `" + e.value + "`";
    case PlainKind::floating: return "floating point `" + e.value + "`";
    case PlainKind::string: break;
  }
  return json::describe_string(e.value);
}

std::string Fault::text() const {
  std::string out = path.empty() ? message : path + ": " + message;
  if (mark.line != 0) out += " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
  return out;
}

Result<std::vector<Event>> load_single_document(std::string_view text) {
  Parser holder;
  yaml_parser_t* parser = &holder.parser;
  if (yaml_parser_initialize(parser) == 0) return fail_text("out of memory while parsing YAML");
  holder.ready = true;
  yaml_parser_set_input_string(parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());

  // A container whose end event has not arrived yet; index is the position of its start event.
  struct Open {
    std::size_t index;
    std::uint64_t expanded;  // events of the node with its aliases replayed
  };
  std::vector<Event> events;
  std::vector<std::uint64_t> expanded;  // per event: the expanded size of the node it starts
  std::vector<Open> open;
  std::unordered_map<std::string, std::size_t> anchors;
  std::uint64_t root_expanded = 0;
  std::string anchor_problem;
  int documents = 0;
  std::size_t depth = 0;
  // About one event per eight bytes of block YAML: enough that the vector rarely grows.
  events.reserve(text.size() / 8 + 16);
  expanded.reserve(text.size() / 8 + 16);

  // Credits a finished node to the innermost open container, or to the document when none is open.
  const auto add_node = [&](std::uint64_t n) {
    if (open.empty()) {
      root_expanded = saturating_add(root_expanded, n);
    } else {
      open.back().expanded = saturating_add(open.back().expanded, n);
    }
  };
  const auto push = [&](Event e, const yaml_char_t* anchor) {
    // Stored before the event is appended, so the size is the index the event will get. A reused
    // anchor name overwrites the earlier entry, and later aliases refer to the newer node.
    if (anchor != nullptr) anchors[text_of(anchor)] = events.size();
    events.push_back(std::move(e));
    expanded.push_back(1);
  };

  for (;;) {
    EventGuard g;
    // Returns at once, even if an anchor problem was noted earlier, so a syntax fault anywhere in
    // the text takes precedence over it.
    if (yaml_parser_parse(parser, &g.event) == 0) return fail_text(syntax_error(*parser));
    const yaml_event_t& ev = g.event;
    if (ev.type == YAML_STREAM_END_EVENT) break;
    if (ev.type == YAML_DOCUMENT_START_EVENT) ++documents;
    // The parser's work per token grows with the nesting, so a deep text is refused as soon as
    // it is seen to be deep, before the rest of it is read.
    if (ev.type == YAML_SEQUENCE_START_EVENT || ev.type == YAML_MAPPING_START_EVENT) {
      // 64 open levels pass and the 65th is refused.
      if (++depth > max_nesting_depth) {
        return fail("nesting deeper than {} levels at line {} column {}", max_nesting_depth,
                    ev.start_mark.line + 1, ev.start_mark.column + 1);
      }
    } else if ((ev.type == YAML_SEQUENCE_END_EVENT || ev.type == YAML_MAPPING_END_EVENT) && depth > 0) {
      --depth;
    }
    // Later documents are parsed for their syntax only: the text fails either way.
    if (documents != 1 || !anchor_problem.empty()) continue;
    const Mark mark = mark_of(ev.start_mark);
    switch (ev.type) {
      case YAML_SCALAR_EVENT: {
        Event e{EventKind::scalar};
        // Copied by length, so a null character inside the scalar does not cut it short.
        e.value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        const char* tag = reinterpret_cast<const char*>(ev.data.scalar.tag);
        // Either tag forces a string, so a tagged 3 is not later resolved as a number.
        const bool string_tag = tag != nullptr && (std::strcmp(tag, "!") == 0 || std::strcmp(tag, YAML_STR_TAG) == 0);
        e.plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && !string_tag;
        e.mark = mark;
        e.end = events.size() + 1;
        push(std::move(e), ev.data.scalar.anchor);
        add_node(1);
        break;
      }
      case YAML_ALIAS_EVENT: {
        const auto it = anchors.find(text_of(ev.data.alias.anchor));
        const std::string where = " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
        if (it == anchors.end()) {
          anchor_problem = "unknown anchor" + where;
          break;
        }
        const Event& target = events[it->second];
        // A recorded start event gets its end only when it closes, so 0 means the alias sits
        // inside its own anchor, as in &a [*a]. Replaying that would never finish.
        if (target.end == 0) {
          anchor_problem = "recursive alias" + where;
          break;
        }
        Event e{EventKind::alias};
        e.mark = mark;
        e.end = events.size() + 1;
        // Only the span of the target is stored; Source::peek replays it, so the events themselves
        // are not duplicated. The alias still counts at its full expanded size.
        e.target_begin = it->second;
        e.target_end = target.end;
        const std::uint64_t n = expanded[it->second];
        events.push_back(std::move(e));
        expanded.push_back(n);
        add_node(n);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool is_map = ev.type == YAML_MAPPING_START_EVENT;
        Event e{is_map ? EventKind::map_start : EventKind::seq_start};
        e.mark = mark;
        // Must come before push, so that index names the start event. The initial 2 counts the
        // start and end events; [a, b] grows to 4.
        open.push_back({events.size(), 2});
        push(std::move(e), is_map ? ev.data.mapping_start.anchor : ev.data.sequence_start.anchor);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Event e{ev.type == YAML_MAPPING_END_EVENT ? EventKind::map_end : EventKind::seq_end};
        e.mark = mark;
        events.push_back(std::move(e));
        expanded.push_back(1);
        const Open o = open.back();
        open.pop_back();
        // The end event is already appended, so this is the index just past it: [a] at indexes 0
        // to 2 gets end 3.
        events[o.index].end = events.size();
        expanded[o.index] = o.expanded;
        // Runs after the pop, so the size goes to the parent and not to the container itself.
        add_node(o.expanded);
        break;
      }
      default: break;
    }
  }
  if (documents == 0) return fail_text("EOF while parsing a value");
  if (documents > 1) return fail_text("deserializing from YAML containing more than one document is not supported");
  if (!anchor_problem.empty()) return fail_text(anchor_problem);
  // With "x: &a [1, 2]" and "y: *a" there are 9 stored events, but 12 expanded, since the alias
  // stands for 4 events instead of 1. Only that excess of 3 counts against the limit.
  if (root_expanded > events.size() + max_alias_events) return fail_text("repetition limit exceeded");
  return events;
}

Source::Source(const std::vector<Event>& events) : events_(events) { ranges_.push_back({0, events.size()}); }

// Leaves finished replays and enters aliases until a real event is next. The bottom range, the
// document, is never popped.
const Event& Source::peek() {
  for (;;) {
    while (ranges_.size() > 1 && ranges_.back().pos >= ranges_.back().end) ranges_.pop_back();
    Range& r = ranges_.back();
    assert(r.pos < r.end && "the record reader never reads past its node");
    const Event& e = events_[r.pos];
    if (e.kind != EventKind::alias) return e;
    // Steps past the alias before entering its target, so the outer range resumes behind it when
    // the replay ends. An alias at 7 to the span 2 to 6 replays events 2 to 5 and then goes on at
    // 8.
    ++r.pos;
    ranges_.push_back({e.target_begin, e.target_end});
  }
}

// Returns false in every case, so callers can report and leave in one statement. The path is built
// from the frames and anchor as they stand at the call.
bool Source::custom(std::string message) {
  if (failed_) return false;  // the first fault is the one reported
  failed_ = true;
  fault_ = Fault{std::move(message), path_text(), anchor_mark_};
  return false;
}

std::string Source::path_text() const {
  std::string out;
  const auto add = [&](const Segment& s) {
    if (s.is_index) {
      // Appended piece by piece: "[" + std::string draws a false -Wrestrict from GCC 12 at -O3.
      out += '[';
      out += std::to_string(s.index);
      out += ']';
    } else if (!s.key.empty()) {
      if (!out.empty()) out.push_back('.');
      out += s.key;
    }
  };
  for (const Frame& f : frames_) add(f.segment);
  // For key id in the third element of list, the frames give "list[2]" and the pending segment
  // adds ".id". A fault anchored at the container leaves that last part out.
  if (anchor_at_value_) add(pending_);
  return out;
}

bool Source::invalid_type(const Event& found, std::string_view wanted) {
  return custom("invalid type: " + describe_event(found) + ", expected " + std::string(wanted));
}

bool Source::read_string(std::string& out, std::string_view wanted) {
  const Event& e = peek();
  anchor_at_value(e.mark);
  // Any scalar will do, plain ones too: an unquoted 3 or null is returned as its text.
  if (e.kind != EventKind::scalar) return invalid_type(e, wanted);
  out = e.value;
  advance();
  return true;
}

bool Source::read_bool(bool& out) {
  const Event& e = peek();
  anchor_at_value(e.mark);
  if (e.kind != EventKind::scalar || !e.plain || resolve_plain(e.value) != PlainKind::boolean) {
    return invalid_type(e, "a boolean");
  }
  out = e.value[0] == 't' || e.value[0] == 'T';
  advance();
  return true;
}

bool Source::read_number(json::Number& out, std::string_view wanted) {
  const Event& e = peek();
  anchor_at_value(e.mark);
  if (e.kind != EventKind::scalar || !e.plain) return invalid_type(e, wanted);
  switch (resolve_plain(e.value)) {
    case PlainKind::integer:
      // An integer beyond 64 bits is a fault of its own and does not fall back to a floating-point
      // value.
      if (!parse_integer(e.value, out)) {
        return custom("invalid value: integer `" + e.value + "`, expected " + std::string(wanted));
      }
      break;
    case PlainKind::floating: {
      double d = 0;
      if (!parse_float(e.value, d)) return invalid_type(e, wanted);
      out = json::Number::from_double(d);
      break;
    }
    case PlainKind::null:
    case PlainKind::boolean:
    case PlainKind::string: return invalid_type(e, wanted);
  }
  advance();
  return true;
}

// A value that is not null stays unread, so the caller can go on to read it with another method.
bool Source::read_null(bool& is_null) {
  const Event& e = peek();
  is_null = e.kind == EventKind::scalar && e.plain && resolve_plain(e.value) == PlainKind::null;
  if (is_null) advance();
  return true;
}

bool Source::skip_value() {
  // For an alias, peek has already entered the target's range, so e.end is a position in that
  // range and the next peek returns to the outer one.
  const Event& e = peek();
  // The node's events lie in the current range: jump past them without replaying its aliases.
  ranges_.back().pos = e.end;
  return true;
}

bool Source::begin_seq(std::string_view wanted) {
  const Event& e = peek();
  anchor_at_value(e.mark);
  // A key with nothing after it yields an empty plain scalar, taken here as an empty list. It has
  // no end event, which is why the frame remembers the form.
  const bool empty_form = e.kind == EventKind::scalar && e.plain && e.value.empty();
  if (e.kind != EventKind::seq_start && !empty_form) return invalid_type(e, wanted);
  advance();
  // pending_ is saved in the frame because the elements overwrite it.
  frames_.push_back({empty_form, pending_, e.mark});
  return true;
}

bool Source::next_element(bool& has) {
  Frame& f = frames_.back();
  // The empty form must not peek, since the next event already belongs to the parent. Otherwise
  // the end event is left for end_seq to consume.
  has = !f.empty_form && peek().kind != EventKind::seq_end;
  if (!has) {
    anchor_at_container(f.mark);
    return true;
  }
  pending_ = {{}, f.index++, true};
  return true;
}

bool Source::end_seq() {
  // Relies on next_element having just reported no more elements: its peek dropped any finished
  // alias replay, so advance moves the range that holds the end event.
  if (!frames_.back().empty_form) advance();
  frames_.pop_back();
  return true;
}

bool Source::begin_struct(std::string_view wanted, bool& is_array) {
  is_array = false;  // a list never stands for a record in YAML
  const Event& e = peek();
  anchor_at_value(e.mark);
  // An empty value is a mapping without keys: it fails at the record's first required key.
  const bool empty_form = e.kind == EventKind::scalar && e.plain && e.value.empty();
  if (e.kind != EventKind::map_start && !empty_form) return invalid_type(e, wanted);
  advance();
  frames_.push_back({empty_form, pending_, e.mark});
  return true;
}

bool Source::next_key(bool& has, std::string& key) {
  Frame& f = frames_.back();
  if (f.empty_form) {
    has = false;
    anchor_at_container(f.mark);
    return true;
  }
  const Event& e = peek();
  if (e.kind == EventKind::map_end) {
    has = false;
    anchor_at_container(f.mark);
    return true;
  }
  // A fault about the key itself points at the key but names the container's path, since pending_
  // still describes the previous value.
  anchor_at_container(e.mark);
  if (e.kind != EventKind::scalar) return invalid_type(e, "field identifier");
  key = e.value;
  advance();
  // Views the text in events_ and not the caller's key, which may change while the value is being
  // read.
  pending_ = {e.value, 0, false};
  has = true;
  return true;
}

bool Source::end_map() {
  // As with end_seq, next_key must have reported the end first, so that the map's end event is the
  // one stepped over.
  if (!frames_.back().empty_form) advance();
  frames_.pop_back();
  return true;
}

void Source::close_quietly(bool) {
  // Drops the frame without moving through the events, and tolerates having no open container.
  if (!frames_.empty()) frames_.pop_back();
}

}  // namespace vl::context_pack::yaml
