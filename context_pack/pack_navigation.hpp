// The navigation emitter: hands out ctx ids while combined text is written, returns the text that
// declares each section and collects one navigation entry per document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context_pack/pack_navigation_records.hpp"
#include "json/result.hpp"

namespace vl::context_pack {

// "ctx_" and the number with at least three digits: ctx_001, ctx_999, ctx_1000.
std::string format_ctx_id(std::uint64_t number);
// format_ctx_id(number).size(), without making the text.
std::size_t ctx_id_size(std::uint64_t number);

// "\n\n[id: {ctx_id}]\n\n# {name}\n\n" with markdown_name of the name, so a name cannot close its
// heading and declare a section of its own.
std::string section_declaration(std::string_view ctx_id, std::string_view name);

// A body line that reads exactly "[id: ctx_<digits>]" would declare a section of its own once
// written into combined text; it gets a backslash before its bracket (Markdown shows the same text).
std::string neutralize_section_markers(std::string_view body);
// The same, appended to `out`.
void append_neutralized_section_markers(std::string& out, std::string_view body);

// Every "{{ctx:" + key + "}}" of a key in `refs` becomes "[ref: " + its ctx id + "]"; other
// placeholders stay as they are.
std::string replace_ctx_placeholders(std::string_view text, const std::map<std::string, std::string>& refs);

// Trimmed, then compared case-sensitively with the five known kinds; anything else is "document".
std::string normalize_doc_type(std::string_view kind);

struct ContentCounts {
  std::uint64_t chars = 0;  // characters that are not white space
  std::uint64_t lines = 0;  // lines holding at least one such character
  bool operator==(const ContentCounts&) const = default;
};
ContentCounts content_counts(std::string_view text);

// The summary finish_doc gives a document of this body opened with this name, type and source.
std::string entry_summary_of(std::string_view text, std::string_view name, std::string_view doc_type,
                             std::string_view source);

class CombineNavEmitter {
 public:
  explicit CombineNavEmitter(std::string file_tree_markdown);

  // Opens the next document under the next ctx id and returns its section declaration.
  Result<std::string> begin_doc(std::string file_id, std::string_view name, std::string_view doc_type,
                                std::string_view source);
  // Opens a document under an id from reserve_ctx_ids; the counter is not touched.
  Result<std::string> begin_doc_with_ctx_id(std::string ctx_id, std::string file_id, std::string_view name,
                                            std::string_view doc_type, std::string_view source);
  // The next n ids in a row, for an e-mail thread and its attachments.
  std::vector<std::string> reserve_ctx_ids(std::uint64_t n);

  Result<void> set_parent_ctx_id(std::string ctx_id);
  // Sets both counts; the issue is set to the one given, or cleared when none is given.
  Result<void> set_page_accounting(std::uint64_t page_count, std::uint64_t pages_extracted,
                                   std::optional<std::string> conversion_issue);
  Result<void> set_conversion_issue(std::string issue);
  // Marks the open document as one of an earlier build that could not be refreshed, and why.
  Result<void> set_not_refreshed(std::string reason);

  // Closes the open document; `text` is its body as written after the declaration.
  Result<void> finish_doc(std::string_view text);
  // The same with the summary made beforehand by entry_summary_of (on another thread, say).
  Result<void> finish_doc_with_summary(std::string summary);

  // Ends the emitter (its entries are gone afterwards, also on failure).
  Result<ContextPackNavigationV1> into_navigation_v1() &&;

  bool has_open_document() const { return open_.has_value(); }

 private:
  Result<std::string> open(std::string ctx_id, std::string file_id, std::string_view name,
                           std::string_view doc_type, std::string_view source);

  std::string file_tree_markdown_;
  std::vector<ContextPackNavEntryV1> entries_;
  std::optional<ContextPackNavEntryV1> open_;  // summary filled at finish
  std::uint64_t next_id_ = 1;
};

// Where an entry's text lies in a navigation file's text.
struct EntrySpan {
  std::size_t at = 0;
  std::size_t size = 0;
  bool operator==(const EntrySpan&) const = default;
};
// The navigation file: indented JSON, two spaces per level, no final line break. `spans`, when
// given, gets where each entry's text lies in it.
std::string write_navigation_json(const ContextPackNavigationV1& navigation, std::vector<EntrySpan>* spans = nullptr);
// The same text from its file tree and `entries` entries, each appended by `append_entry` (i, out):
// written by append_navigation_entry, or the text of an entry of an earlier file, which reads the
// same wherever it lies. `room` is reserved beforehand.
std::string navigation_json_text(std::string_view file_tree_markdown, std::size_t entries,
                                 const std::function<void(std::size_t, std::string&)>& append_entry,
                                 std::vector<EntrySpan>* spans = nullptr, std::size_t room = 0);
void append_navigation_entry(std::string& out, const ContextPackNavEntryV1& entry);
// The same text as pieces to be written one after another, without copying the entries' texts:
// `entry` (i, pieces) appends the pieces of entry i's text as append_navigation_entry writes it.
struct NavigationPieces {
  std::vector<std::string_view> pieces;
  std::vector<EntrySpan> spans;
  std::deque<std::string> storage;
};
NavigationPieces navigation_json_pieces(
    std::string_view file_tree_markdown, std::size_t entries,
    const std::function<void(std::size_t, std::vector<std::string_view>&)>& entry);
Result<ContextPackNavigationV1> read_navigation_json(std::string_view text);

}  // namespace vl::context_pack
