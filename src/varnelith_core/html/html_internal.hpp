// Shared by the HTML files here and the EPUB chapter reader; nothing else includes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "varnelith_core/html/html.hpp"

namespace vl::core::html {

inline bool is_element(const GumboNode& node) {
  return node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE;
}
inline bool is_text(const GumboNode& node) {
  return node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_WHITESPACE || node.type == GUMBO_NODE_CDATA;
}
inline GumboTag tag_of(const GumboNode& node) { return is_element(node) ? node.v.element.tag : GUMBO_TAG_UNKNOWN; }
// Children of an element or of the document node.
inline const GumboVector& children_of(const GumboNode& node) {
  return node.type == GUMBO_NODE_DOCUMENT ? node.v.document.children : node.v.element.children;
}
inline const GumboNode& child_at(const GumboNode& node, std::size_t i) {
  return *static_cast<const GumboNode*>(children_of(node).data[i]);
}
inline std::string_view text_of(const GumboNode& node) { return node.v.text.text; }

enum class WalkStep { descend, skip, stop };

// Calls visit(node, level) for every node below `root` in document order (level 1 for its
// children) and goes inside an element when told to, never deeper than max_html_depth levels.
// An explicit stack, so no input can overflow the call stack.
template <class Visit>
void walk_below(const GumboNode& root, Visit&& visit) {
  struct Frame {
    const GumboNode* node;
    std::size_t next;  // index of the next child to visit
  };
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == children_of(*frame.node).length) {
      stack.pop_back();
      continue;
    }
    const GumboNode& child = child_at(*frame.node, frame.next++);
    const WalkStep step = visit(child, stack.size());
    if (step == WalkStep::stop) return;
    if (step == WalkStep::descend && is_element(child) && stack.size() < max_html_depth) stack.push_back({&child, 0});
  }
}

// Work allowed to one rendering, in bytes produced plus nodes visited. A table's rows and cells
// include those of nested tables, so without a bound a few kilobytes of nested tables would
// repeat their text without end; normal pages use a small part of it.
class RenderBudget {
 public:
  explicit RenderBudget(std::size_t units) : remaining_(units) {}
  // Takes `units`; false (and from then on always false) when they are not left.
  bool take(std::size_t units) {
    if (units > remaining_) {
      remaining_ = 0;
      exhausted_ = true;
    } else {
      remaining_ -= units;
    }
    return !exhausted_;
  }
  bool exhausted() const { return exhausted_; }

 private:
  std::size_t remaining_;
  bool exhausted_ = false;
};

// The budget of a document: eight times its size and one mebibyte.
std::size_t render_budget_for(std::size_t input_bytes);

// The renderers with an explicit budget; the public forms pass an unbounded one.
void render_block(const GumboNode& element, std::vector<HtmlBlock>& blocks, RenderBudget& budget);
std::string inline_text(const GumboNode& element, RenderBudget& budget);
// The text of a pre element as written: its pieces joined without separators, br as a line break,
// leading blank lines and trailing white space dropped (the first line's indent is kept).
std::string preformatted_text(const GumboNode& element, RenderBudget& budget);
std::vector<std::string> table_lines(const GumboNode& table, RenderBudget& budget);
std::string assemble_blocks(const std::vector<HtmlBlock>& blocks);

}  // namespace vl::core::html
