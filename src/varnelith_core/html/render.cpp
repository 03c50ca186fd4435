// HTML tree to Markdown blocks: headings of three levels, bullet items, pipe tables, links;
// everything else plain text. Every walk keeps its own stack and stops descending at
// max_html_depth levels, so no input can overflow the call stack.
#include "varnelith_core/html/html.hpp"
#include "varnelith_core/html/html_internal.hpp"

#include <limits>

#include "utils/text.hpp"

namespace vl::core {

namespace html {

namespace {

struct Frame {
  const GumboNode* node;
  std::size_t next;  // index of the next child to visit
};

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The elements below `root` (not `root` itself) for which `matches` holds, in document order.
// With `descend_into_matches` false the walk does not look inside a match.
template <class Match>
std::vector<const GumboNode*> select_below(const GumboNode& root, RenderBudget& budget, Match matches,
                                           bool descend_into_matches) {
  std::vector<const GumboNode*> found;
  walk_below(root, [&](const GumboNode& child, std::size_t) {
    if (!budget.take(1)) return WalkStep::stop;
    if (!is_element(child)) return WalkStep::skip;
    const bool match = matches(child);
    if (match) found.push_back(&child);
    return !match || descend_into_matches ? WalkStep::descend : WalkStep::skip;
  });
  return found;
}

// The texts of every text node below `element`, skipped elements included, joined by spaces.
std::string descendant_text(const GumboNode& element, RenderBudget& budget) {
  std::string out;
  walk_below(element, [&](const GumboNode& child, std::size_t) {
    if (!budget.take(1)) return WalkStep::stop;
    if (!is_text(child)) return WalkStep::descend;
    const std::string_view text = text_of(child);
    if (!budget.take(text.size() + 1)) return WalkStep::stop;
    if (!out.empty()) out += ' ';
    out += text;
    return WalkStep::skip;
  });
  return normalize_html_text(out);
}

// No link text: nothing. No usable href (absent, blank, or a jump within the page): the
// text. Otherwise [text](href), the href trimmed and taken as it is.
std::string link_text(const GumboNode& anchor, RenderBudget& budget) {
  const std::string text = descendant_text(anchor, budget);
  if (text.empty()) return {};
  const GumboAttribute* href = gumbo_get_attribute(&anchor.v.element.attributes, "href");
  if (!href) return text + " ";
  const std::string_view value = href->value;
  const std::string_view trimmed = vl::text::trim(value);
  if (trimmed.empty() || value.starts_with('#')) return text + " ";
  std::string out = "[" + text + "](";
  out += trimmed;
  out += ") ";
  return out;
}

}  // namespace

std::string preformatted_text(const GumboNode& element, RenderBudget& budget) {
  std::string out;
  walk_below(element, [&](const GumboNode& child, std::size_t) {
    if (!budget.take(1)) return WalkStep::stop;
    if (is_text(child)) {
      const std::string_view text = text_of(child);
      if (!budget.take(text.size())) return WalkStep::stop;
      out += text;
      return WalkStep::skip;
    }
    if (!is_element(child) || is_skipped_html_tag(tag_of(child))) return WalkStep::skip;
    if (tag_of(child) == GUMBO_TAG_BR) out += '\n';
    return WalkStep::descend;
  });
  // Carriage returns are line ends in HTML; blank lines around the code carry nothing.
  out = vl::text::replace_all(vl::text::replace_all(out, "\r\n", "\n"), "\r", "\n");
  const std::size_t first = out.find_first_not_of(" \t\n");
  if (first == std::string::npos) return {};
  const std::size_t line_start = out.rfind('\n', first);
  out.erase(0, line_start == std::string::npos ? 0 : line_start + 1);
  out.erase(out.find_last_not_of(" \t\n") + 1);
  return out;
}

std::size_t render_budget_for(std::size_t input_bytes) {
  constexpr std::size_t factor = 8;
  constexpr std::size_t floor = std::size_t{1} << 20;
  if (input_bytes > (std::numeric_limits<std::size_t>::max() - floor) / factor) {
    return std::numeric_limits<std::size_t>::max();
  }
  return input_bytes * factor + floor;
}

std::string inline_text(const GumboNode& element, RenderBudget& budget) {
  std::string buffer;
  std::vector<Frame> stack{{&element, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == children_of(*frame.node).length) {
      stack.pop_back();
      // A nested element's text is followed by one space, like a text node's.
      if (!stack.empty()) buffer += ' ';
      continue;
    }
    const GumboNode& child = child_at(*frame.node, frame.next++);
    if (!budget.take(1)) break;
    if (is_text(child)) {
      const std::string_view text = text_of(child);
      if (!budget.take(text.size() + 1)) break;
      buffer += text;
      buffer += ' ';
    } else if (is_element(child)) {
      const GumboTag tag = tag_of(child);
      if (is_skipped_html_tag(tag)) continue;
      if (tag == GUMBO_TAG_A) {
        const std::string link = link_text(child, budget);
        if (!budget.take(link.size())) break;
        buffer += link;
      } else if (stack.size() < max_html_depth) {
        stack.push_back({&child, 0});
      } else {
        buffer += ' ';
      }
    }
  }
  return normalize_html_text(buffer);
}

std::vector<std::string> table_lines(const GumboNode& table, RenderBudget& budget) {
  const auto is_row = [](const GumboNode& n) { return tag_of(n) == GUMBO_TAG_TR; };
  const auto is_cell = [](const GumboNode& n) { return tag_of(n) == GUMBO_TAG_TH || tag_of(n) == GUMBO_TAG_TD; };
  std::vector<std::vector<std::string>> rows;
  std::size_t width = 0;
  for (const GumboNode* row : select_below(table, budget, is_row, true)) {
    std::vector<std::string> cells;
    bool any_text = false;
    for (const GumboNode* cell : select_below(*row, budget, is_cell, true)) {
      std::string text = vl::text::replace_all(inline_text(*cell, budget), "|", "\\|");
      // An empty cell keeps its column, so the cells after it stay under their headers.
      if (vl::text::trim(text).empty()) {
        text.clear();
      } else {
        any_text = true;
      }
      cells.push_back(std::move(text));
    }
    if (any_text) {
      width = std::max(width, cells.size());
      rows.push_back(std::move(cells));
    }
    // Out of budget: the rows so far, the last one cut short.
    if (budget.exhausted()) break;
  }
  std::vector<std::string> lines;
  if (rows.empty()) return lines;
  const auto line_of = [width](std::vector<std::string> cells) {
    cells.resize(width);
    return "| " + vl::text::join(cells, " | ") + " |";
  };
  lines.push_back(line_of(rows.front()));
  lines.push_back(line_of(std::vector<std::string>(width, "---")));
  for (std::size_t i = 1; i < rows.size(); ++i) lines.push_back(line_of(std::move(rows[i])));
  return lines;
}

void render_block(const GumboNode& element, std::vector<HtmlBlock>& blocks, RenderBudget& budget) {
  // Skipped: nothing; p: its inline text; h1-h3: marker and inline text; ul, ol:
  // one item per li child; pre: a fenced block; table: its lines as one block; anything else: its children,
  // loose text of at least 3 bytes as a block of its own. False for case 6.
  const auto render_leaf = [&](const GumboNode& node) {
    const GumboTag tag = tag_of(node);
    if (is_skipped_html_tag(tag)) return true;
    switch (tag) {
      case GUMBO_TAG_P:
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3: {
        std::string text = inline_text(node, budget);
        if (text.empty()) return true;
        const std::string_view marker = tag == GUMBO_TAG_H1 ? "# " : tag == GUMBO_TAG_H2 ? "## " : tag == GUMBO_TAG_H3 ? "### " : "";
        blocks.push_back({std::string(marker) + text, false});
        return true;
      }
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL: {
        const GumboVector& children = children_of(node);
        for (unsigned i = 0; i < children.length; ++i) {
          const GumboNode& child = child_at(node, i);
          if (tag_of(child) != GUMBO_TAG_LI) continue;
          std::string text = inline_text(child, budget);
          if (!text.empty()) blocks.push_back({"- " + text, false});
        }
        return true;
      }
      case GUMBO_TAG_PRE: {
        // Code keeps every piece and every line: highlighters split it over many inline elements.
        const std::string code = preformatted_text(node, budget);
        if (!code.empty()) blocks.push_back({fenced_code_block(code, ""), true});
        return true;
      }
      case GUMBO_TAG_TABLE: {
        const auto lines = table_lines(node, budget);
        if (!lines.empty()) blocks.push_back({vl::text::join(lines, "\n"), true});
        return true;
      }
      default:
        return false;
    }
  };

  if (render_leaf(element)) return;
  if (budget.exhausted()) return;
  walk_below(element, [&](const GumboNode& child, std::size_t) {
    if (!budget.take(1)) return WalkStep::stop;
    if (is_text(child)) {
      std::string text = normalize_html_text(text_of(child));
      if (text.size() >= 3) blocks.push_back({std::move(text), false});
      return WalkStep::skip;
    }
    return is_element(child) && !render_leaf(child) ? WalkStep::descend : WalkStep::skip;
  });
}

std::string assemble_blocks(const std::vector<HtmlBlock>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    std::string text = block.keeps_lines ? block.text : normalize_html_text(block.text);
    if (text.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += text;
  }
  return out;
}

}  // namespace html

bool is_skipped_html_tag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_META:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOSCRIPT:
      return true;
    default:
      return false;
  }
}

std::string normalize_html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (const char c : text) {
    if (html::is_html_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

namespace {
html::RenderBudget unbounded() { return html::RenderBudget(std::numeric_limits<std::size_t>::max()); }
}  // namespace

void render_html_block(const GumboNode& element, std::vector<HtmlBlock>& blocks) {
  auto budget = unbounded();
  html::render_block(element, blocks, budget);
}

std::string html_inline_text(const GumboNode& element) {
  auto budget = unbounded();
  return html::inline_text(element, budget);
}

std::vector<std::string> render_html_table(const GumboNode& table) {
  auto budget = unbounded();
  return html::table_lines(table, budget);
}

std::string select_html_content_root(const HtmlDocument& document) {
  html::RenderBudget budget(html::render_budget_for(document.input_bytes()));
  const auto is_content_root = [](const GumboNode& n) {
    const GumboTag tag = html::tag_of(n);
    return tag == GUMBO_TAG_MAIN || tag == GUMBO_TAG_ARTICLE || tag == GUMBO_TAG_SECTION;
  };
  // A root inside an earlier root is part of that root's rendering: it is not rendered again.
  auto roots = html::select_below(document.document(), budget, is_content_root, false);
  if (roots.empty()) {
    const auto is_body = [](const GumboNode& n) { return html::tag_of(n) == GUMBO_TAG_BODY; };
    auto bodies = html::select_below(document.document(), budget, is_body, false);
    if (!bodies.empty()) roots.push_back(bodies.front());
  }
  std::vector<HtmlBlock> blocks;
  for (const GumboNode* root : roots) html::render_block(*root, blocks, budget);
  return html::assemble_blocks(blocks);
}

std::string html_to_markdown_text(std::string_view html) {
  return select_html_content_root(HtmlDocument::parse(html));
}

}  // namespace vl::core
