// The YAML layer of the bundle front matter: a reader that loads one document through libyaml's
// event parser and serves it to the record layer, and our own block-style writer with exact
// quoting rules. Only export_frontmatter.cpp and its tests include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "json/value.hpp"

namespace vl::context_pack::yaml {

// 1-based, as messages show them.
struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;
};

enum class EventKind : std::uint8_t { scalar, alias, seq_start, seq_end, map_start, map_end };

struct Event {
  EventKind kind;
  std::string value;  // scalar text as written (quotes and escapes resolved)
  bool plain = false;  // a plain scalar without an explicit string tag: it may read as null, bool, number
  Mark mark;
  std::size_t end = 0;  // starts: index just past the matching end event; scalars: own index + 1
  std::size_t target_begin = 0, target_end = 0;  // aliases: the events of the anchored node
};

// The events of the one document of the text, its node events only.
Result<std::vector<Event>> load_single_document(std::string_view text);

// Collections nested deeper than this are refused: no front matter of ours comes near it.
inline constexpr std::size_t max_nesting_depth = 64;

// Expanded aliases may add at most this many events to a document: "billion laughs" stays small.
inline constexpr std::uint64_t max_alias_events = 100'000;

// What a plain scalar reads as under YAML 1.2's core schema.
enum class PlainKind : std::uint8_t { null, boolean, integer, floating, string };
PlainKind resolve_plain(std::string_view text);

// How a found value is named in messages: "map", "sequence", "null", "integer `3`", string "x".
std::string describe_event(const Event& event);

struct Fault {
  std::string message;
  std::string path;  // "varnelith.consent", "varnelith_index[2].id"; empty at the top
  Mark mark;
  std::string text() const;
};

// The record layer's reading operations over loaded events.
class Source {
 public:
  explicit Source(const std::vector<Event>& events);

  bool read_string(std::string& out, std::string_view wanted = "a string");
  bool read_bool(bool& out);
  bool read_number(json::Number& out, std::string_view wanted);
  bool read_null(bool& is_null);
  bool skip_value();

  bool begin_seq(std::string_view wanted);
  bool next_element(bool& has);
  bool end_seq();
  bool begin_struct(std::string_view wanted, bool& is_array);
  bool next_key(bool& has, std::string& key);
  bool end_map();
  void close_quietly(bool is_array);
  bool end() { return true; }

  bool custom(std::string message);
  void fix_position() {}
  const Fault& fault() const { return fault_; }
  bool failed() const { return failed_; }

 private:
  struct Range {
    std::size_t pos;
    std::size_t end;
  };
  // How a value is reached from its container: a key or a list position. Keys are views into
  // the loaded events; a path text is built only for a fault.
  struct Segment {
    std::string_view key;
    std::size_t index = 0;
    bool is_index = false;
  };
  struct Frame {
    bool empty_form;  // an empty plain scalar standing for an empty map or list
    Segment segment;  // how this container was reached
    Mark mark;
    std::size_t index = 0;
  };
  const Event& peek();  // never an alias: aliases are replayed in place
  void advance() { ++ranges_.back().pos; }
  // A fault reported now lies at the value about to be read, or at the open container.
  void anchor_at_value(Mark mark) {
    anchor_at_value_ = true;
    anchor_mark_ = mark;
  }
  void anchor_at_container(Mark mark) {
    anchor_at_value_ = false;
    anchor_mark_ = mark;
  }
  bool invalid_type(const Event& found, std::string_view wanted);
  std::string path_text() const;

  const std::vector<Event>& events_;
  std::vector<Range> ranges_;  // the document, then replayed aliases
  std::vector<Frame> frames_;
  Segment pending_;  // the value read next
  bool anchor_at_value_ = true;
  Mark anchor_mark_;
  Fault fault_;
  bool failed_ = false;
};

// Block-style YAML of a JSON value tree whose root is an object; ends with a line break. Fails
// only on a text that is not valid UTF-8.
Result<std::string> emit_document(const json::Value& root);

}  // namespace vl::context_pack::yaml
