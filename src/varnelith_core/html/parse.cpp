// HTML text to a gumbo tree whose memory we own. The tree is freed by releasing every block
// gumbo allocated, never by gumbo_destroy_output: that walks the tree recursively and overflows
// the stack on deeply nested input (about 30,000 levels per MiB of stack).
#include "json/unicode.hpp"
#include "varnelith_core/html/html.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace vl::core {

namespace {

// Every allocation carries a header that links it into the arena's list, so the whole tree
// can be released in one loop, and gumbo's own frees still return memory while it parses.
struct alignas(std::max_align_t) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
};

[[noreturn]] void out_of_memory() {
  if (std::new_handler handler = std::get_new_handler()) handler();
  std::abort();
}

class TrackingArena {
 public:
  TrackingArena() { head_.prev = head_.next = &head_; }
  ~TrackingArena() {
    BlockHeader* block = head_.next;
    while (block != &head_) {
      BlockHeader* next = block->next;
      std::free(block);
      block = next;
    }
  }
  TrackingArena(const TrackingArena&) = delete;
  TrackingArena& operator=(const TrackingArena&) = delete;

  static void* allocate(void* userdata, std::size_t size) {
    auto* arena = static_cast<TrackingArena*>(userdata);
    // Exhausted memory ends the process (through the new-handler when one is set, which lets a
    // conversion worker say why); nothing may unwind through gumbo's C frames.
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(BlockHeader)) out_of_memory();
    auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!block) out_of_memory();
    block->next = arena->head_.next;
    block->prev = &arena->head_;
    arena->head_.next->prev = block;
    arena->head_.next = block;
    return block + 1;
  }

  static void deallocate(void*, void* ptr) {
    if (!ptr) return;
    auto* block = static_cast<BlockHeader*>(ptr) - 1;
    block->prev->next = block->next;
    block->next->prev = block->prev;
    std::free(block);
  }

 private:
  BlockHeader head_;
};

// gumbo takes at most 4 GiB - 1 of input.
constexpr std::size_t max_gumbo_input = std::numeric_limits<std::uint32_t>::max();

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
using unicode::ascii_lower;
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never hold others (void) or whose end tag a parser supplies when a sibling or
// parent starts (optional end): neither deepens the tree however often it is repeated.
bool deepens_tree(std::string_view name) {
  return !is_one_of(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                           "input", "keygen", "link", "meta", "param", "source", "track", "wbr", "html", "head",
                           "body", "p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "thead", "tbody",
                           "tfoot", "colgroup", "rb", "rt", "rtc", "rp"});
}

// Elements whose content is text up to their own end tag.
bool holds_raw_text(std::string_view name) {
  return is_one_of(name, {"script", "style", "textarea", "title", "xmp"});
}

// The end of the tag that starts at `lt` (just past its ">", or the end of the text). A quote
// opens a value only after "=", as in the parser, so a stray quote cannot hide tags from us.
std::size_t tag_end(std::string_view html, std::size_t at) {
  bool after_equals = false;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') return at + 1;
    if (after_equals && (c == '"' || c == '\'')) {
      const std::size_t close = html.find(c, at + 1);
      if (close == std::string_view::npos) return html.size();
      at = close + 1;
      after_equals = false;
      continue;
    }
    if (c == '=') {
      after_equals = true;
    } else if (!is_tag_space(c)) {
      after_equals = false;
    }
    ++at;
  }
  return html.size();
}

// Finds "</name" from `at`, ASCII case ignored; the end of the text when there is none.
std::size_t find_end_tag(std::string_view html, std::size_t at, std::string_view name) {
  for (;;) {
    const std::size_t lt = html.find("</", at);
    if (lt == std::string_view::npos) return html.size();
    const std::size_t start = lt + 2;
    bool same = start + name.size() <= html.size();
    for (std::size_t i = 0; same && i < name.size(); ++i) same = ascii_lower(html[start + i]) == name[i];
    const std::size_t after = start + name.size();
    if (same && (after == html.size() || is_tag_space(html[after]) || html[after] == '/' || html[after] == '>')) {
      return lt;
    }
    at = lt + 2;
  }
}

}  // namespace

std::string flatten_html_nesting(std::string_view html, std::size_t max_depth) {
  constexpr std::size_t longest_name = 32;  // longer names are compared by their first letters
  std::vector<std::string> open;           // the elements that deepen the tree, innermost last
  std::vector<std::string> dropped;        // start tags left out, innermost last
  std::string out;
  std::size_t copied = 0;  // html[0, copied) is in `out` (or needs no copy while nothing was dropped)
  bool changed = false;
  auto leave_out = [&](std::size_t from, std::size_t to) {
    if (!changed) {
      out.reserve(html.size());
      changed = true;
    }
    out.append(html.substr(copied, from - copied));
    copied = to;
  };

  std::size_t at = 0;
  while (at < html.size()) {
    const std::size_t lt = html.find('<', at);
    if (lt == std::string_view::npos || lt + 1 >= html.size()) break;
    const char next = html[lt + 1];
    if (html.compare(lt, 4, "<!--") == 0) {
      const std::size_t close = html.find("-->", lt + 4);
      at = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    const bool is_end = next == '/';
    const std::size_t name_at = lt + (is_end ? 2 : 1);
    if (name_at >= html.size() || !is_ascii_alpha(html[name_at])) {
      // "<!doctype", "<?xml", "</ >" and the like are skipped whole; a lone "<" is text.
      at = next == '!' || next == '?' || is_end ? tag_end(html, lt + 1) : lt + 1;
      continue;
    }
    std::string name;
    std::size_t i = name_at;
    while (i < html.size() && !is_tag_space(html[i]) && html[i] != '/' && html[i] != '>') {
      if (name.size() < longest_name) name.push_back(ascii_lower(html[i]));
      ++i;
    }
    const std::size_t end = tag_end(html, i);
    at = end;
    if (is_end) {
      if (!dropped.empty() && dropped.back() == name) {
        dropped.pop_back();
        leave_out(lt, end);
        continue;
      }
      // An end tag closes its element and everything opened inside it; one without an open
      // element of its name closes nothing.
      const auto it = std::find(open.rbegin(), open.rend(), name);
      if (it != open.rend()) open.erase(std::prev(it.base()), open.end());
      continue;
    }
    if (holds_raw_text(name)) {
      at = find_end_tag(html, end, name);
      continue;
    }
    if (!deepens_tree(name)) continue;
    if (open.size() >= max_depth) {
      dropped.push_back(std::move(name));
      leave_out(lt, end);
      continue;
    }
    open.push_back(std::move(name));
  }
  if (!changed) return std::string(html);
  out.append(html.substr(copied));
  return out;
}

struct HtmlDocument::State {
  std::string text;  // gumbo's nodes point into it
  TrackingArena arena;
  GumboOutput* output = nullptr;
};

HtmlDocument::HtmlDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

HtmlDocument HtmlDocument::parse(std::string_view html) {
  auto state = std::make_unique<State>();
  // The tree builder's cost grows with the depth of the open elements at every tag; beyond the
  // depth that the walks descend to, tags are left out (their text stays), so one document is
  // parsed in time linear in its size.
  state->text = flatten_html_nesting(html.substr(0, max_gumbo_input), max_html_parse_depth);
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &TrackingArena::allocate;
  options.deallocator = &TrackingArena::deallocate;
  options.userdata = &state->arena;
  // Parse errors are not used; recording them copies the open-element stack each time.
  options.max_errors = 0;
  state->output = gumbo_parse_with_options(&options, state->text.data(), state->text.size());
  return HtmlDocument(std::move(state));
}

const GumboNode& HtmlDocument::document() const { return *state_->output->document; }
std::size_t HtmlDocument::input_bytes() const { return state_->text.size(); }
std::string_view HtmlDocument::text() const { return state_->text; }

}  // namespace vl::core
