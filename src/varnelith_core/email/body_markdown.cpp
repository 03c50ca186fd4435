// One mail body as Markdown: plain text decoded and tidied, HTML parsed and rendered block by
// block, quoted replies as block quotes, images only with an alternative text.
//
// The block and inline renderers recurse once per level of nesting, down to max_html_depth
// levels; an element at that depth is taken as flat text by an iterative walk. A table's rows
// and cells include those of nested tables, so every walk also draws on a work budget.
#include "varnelith_core/email/email.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <vector>

#include "context_pack/text.hpp"
#include "utils/text.hpp"
#include "varnelith_core/converted_document.hpp"
#include "varnelith_core/email/text_assembly.hpp"
#include "varnelith_core/html/html.hpp"
#include "varnelith_core/html/html_internal.hpp"

namespace vl::core {

namespace {

using html::child_at;
using html::children_of;
using html::is_element;
using html::is_text;
using html::tag_of;
using html::text_of;
using html::walk_below;
using html::WalkStep;

// The block renderers may take this many times the work of a plain rendering before they stop.
constexpr std::size_t budget_factor = 16;

bool is_non_content(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_NOSCRIPT:
      return true;
    default:
      return false;
  }
}

bool is_block_child(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_BLOCKQUOTE:
      return true;
    default:
      return false;
  }
}

std::string_view attribute(const GumboNode& element, const char* name) {
  const GumboAttribute* attr = gumbo_get_attribute(&element.v.element.attributes, name);
  return attr ? std::string_view(attr->value) : std::string_view();
}

bool is_blank(std::string_view text) { return vl::text::trim(text).empty(); }

// Runs of space, tab, line feed and carriage return as one space, trimmed.
std::string collapse_email_whitespace(std::string_view text) { return normalize_html_text(text); }

std::string decoded_collapsed(std::string_view text) { return collapse_email_whitespace(decode_html_entities(text)); }

// Put after each piece of running text in place of a space; resolved by close_separators.
constexpr char piece_separator = '\x1F';

bool is_closing_punctuation(char c) {
  switch (c) {
    case '.': case ',': case ';': case ':': case '!': case '?': case ')': case ']': case '}':
      return true;
    default:
      return false;
  }
}

// A separator is a space, except right before punctuation: "_Tuesday_?" keeps the writer's
// spacing, which had none there.
std::string close_separators(std::string_view buffer) {
  std::string out;
  out.reserve(buffer.size());
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != piece_separator) {
      out += buffer[i];
      continue;
    }
    std::size_t next = i + 1;
    while (next < buffer.size() && buffer[next] == piece_separator) ++next;
    // "![" opens an image, not a sentence's end.
    const bool closes = next < buffer.size() && is_closing_punctuation(buffer[next]) &&
                        !(buffer[next] == '!' && next + 1 < buffer.size() && buffer[next + 1] == '[');
    if (!closes) out += ' ';
    i = next - 1;
  }
  return out;
}

bool has_quote_class(const GumboNode& div) {
  const std::string classes = vl::text::ascii_lower(attribute(div, "class"));
  for (const std::string_view quote : {"gmail_quote", "gmail_attr", "yahoo_quoted", "moz-cite-prefix"}) {
    if (classes.find(quote) != std::string::npos) return true;
  }
  return false;
}

bool is_layout_table(const GumboNode& table) {
  return tag_of(table) == GUMBO_TAG_TABLE &&
         vl::text::ascii_lower(vl::text::trim(attribute(table, "role"))) == "presentation";
}

std::string escape_markdown_link_text(std::string_view link_text, std::string_view link_href) {
  const std::string_view text = vl::text::trim(link_text);
  const std::string_view href = vl::text::trim(link_href);
  const std::string lower = vl::text::ascii_lower(text);
  const bool generic = lower == "click here" || lower == "read more" || lower == "here" || lower == "link" ||
                       lower == "this";
  if (text.empty() || generic || lower == vl::text::ascii_lower(href)) {
    // Appended piece by piece: "[" + std::string draws a false -Wrestrict from GCC 12 at -O3.
    std::string out = "[";
    out.append(href).append("](").append(href).append(")");
    return out;
  }
  std::string out = "[";
  for (const char c : text) {
    if (c == '[' || c == ']') out += '\\';
    out += c;
  }
  out += "](";
  out += href;
  out += ')';
  return out;
}

// The href of a link trimmed and decoded, or none when it does not qualify.
std::optional<std::string> qualifying_href(const GumboNode& anchor) {
  std::string href = decode_html_entities(vl::text::trim(attribute(anchor, "href")));
  if (href.empty() || href.front() == '#' || vl::text::ascii_lower(href).starts_with("javascript:")) {
    return std::nullopt;
  }
  return href;
}

class Renderer {
 public:
  explicit Renderer(std::size_t input_bytes)
      : budget_(html::render_budget_for(input_bytes) > std::numeric_limits<std::size_t>::max() / budget_factor
                    ? std::numeric_limits<std::size_t>::max()
                    : html::render_budget_for(input_bytes) * budget_factor) {}

  // The blocks of the node's children.
  std::vector<std::string> blocks(const GumboNode& node, std::size_t depth) {
    std::vector<std::string> out;
    const GumboVector& children = children_of(node);
    for (unsigned i = 0; i < children.length && budget_.take(1); ++i) child_blocks(child_at(node, i), depth, out);
    return out;
  }

  // The blocks of one child of a node at `depth`: its trimmed text, or an element's blocks.
  void child_blocks(const GumboNode& child, std::size_t depth, std::vector<std::string>& out) {
    if (is_text(child)) {
      const std::string_view text = vl::text::trim(text_of(child));
      if (!text.empty() && budget_.take(text.size())) out.push_back(decode_html_entities(text));
    } else if (is_element(child)) {
      element_blocks(child, depth + 1, out);
    }
  }

  // The element's content as one line of inline Markdown.
  std::string inline_text(const GumboNode& element, bool allow_links, std::size_t depth) {
    if (depth >= max_html_depth) return flat_text(element, tag_of(element) != GUMBO_TAG_A);
    if (tag_of(element) == GUMBO_TAG_A) return allow_links ? block_link(element, depth) : plain_link(element);
    std::string buffer;
    const GumboVector& children = children_of(element);
    for (unsigned i = 0; i < children.length && budget_.take(1); ++i) {
      append_inline_piece(child_at(element, i), allow_links, depth, buffer);
    }
    budget_.take(buffer.size());
    return decoded_collapsed(close_separators(buffer));
  }

  // One child of running text, appended to `buffer` (a child of an element at `depth`).
  void append_inline_piece(const GumboNode& child, bool allow_links, std::size_t depth, std::string& buffer) {
    if (is_text(child)) {
      buffer += text_of(child);
      buffer += piece_separator;
      return;
    }
    if (!is_element(child)) return;
    const GumboTag tag = tag_of(child);
    if (is_non_content(tag)) return;
    switch (tag) {
      case GUMBO_TAG_A:
        nested_link(child, allow_links, depth + 1, buffer);
        break;
      case GUMBO_TAG_B:
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_I:
      case GUMBO_TAG_EM: {
        const std::string inner = inline_text(child, allow_links, depth + 1);
        const std::string_view trimmed = vl::text::trim(inner);
        if (trimmed.empty()) break;
        const std::string_view marker = tag == GUMBO_TAG_B || tag == GUMBO_TAG_STRONG ? "**" : "_";
        buffer += marker;
        buffer += trimmed;
        buffer += marker;
        buffer += piece_separator;
        break;
      }
      case GUMBO_TAG_BR:
        buffer += '\n';
        break;
      case GUMBO_TAG_IMG:
        if (auto image = image_markdown(child)) {
          buffer += *image;
          buffer += piece_separator;
        }
        break;
      default:
        buffer += inline_text(child, allow_links, depth + 1);
        buffer += piece_separator;
        break;
    }
  }

  std::vector<std::string> table_rows(const GumboNode& table, std::size_t depth) {
    const bool layout = is_layout_table(table);
    std::vector<std::string> rows;
    for (const auto& [row, row_depth] : descendants(table, depth, [](GumboTag t) { return t == GUMBO_TAG_TR; })) {
      std::vector<std::string> cells;
      for (const auto& [cell, cell_depth] :
           descendants(*row, row_depth, [](GumboTag t) { return t == GUMBO_TAG_TH || t == GUMBO_TAG_TD; })) {
        std::string text = collapse_email_whitespace(inline_text(*cell, true, cell_depth));
        if (!text.empty()) cells.push_back(std::move(text));
      }
      if (!cells.empty()) rows.push_back(vl::text::join(cells, layout ? " " : " | "));
      if (budget_.exhausted()) break;
    }
    return rows;
  }

 private:
  void element_blocks(const GumboNode& element, std::size_t depth, std::vector<std::string>& out) {
    const auto add = [&out](std::string block) {
      if (!is_blank(block)) out.push_back(std::move(block));
    };
    const GumboTag tag = tag_of(element);
    if (is_non_content(tag)) return;
    if (depth >= max_html_depth) {
      add(flat_text(element, true));
      return;
    }
    switch (tag) {
      case GUMBO_TAG_A:
      case GUMBO_TAG_B:
      case GUMBO_TAG_I:
      case GUMBO_TAG_EM:
      case GUMBO_TAG_SPAN:
      case GUMBO_TAG_FONT:
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_CENTER:
      case GUMBO_TAG_LABEL:
        add(inline_text(element, true, depth));
        return;
      case GUMBO_TAG_P: {
        const std::string text = inline_text(element, true, depth);
        if (!is_blank(text)) out.push_back(std::string(vl::text::trim_end(text)) + "\n");
        return;
      }
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3: {
        const std::string text = inline_text(element, true, depth);
        const std::string_view marker = tag == GUMBO_TAG_H1 ? "#" : tag == GUMBO_TAG_H2 ? "##" : "###";
        // Appended piece by piece: "\n" + std::string draws a false -Wrestrict from GCC 12 at -O3.
        std::string block = "\n";
        block.append(marker).append(" ").append(vl::text::trim(text)).append("\n");
        add(block);
        return;
      }
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL: {
        int number = 1;
        const GumboVector& children = children_of(element);
        for (unsigned i = 0; i < children.length && budget_.take(1); ++i) {
          const GumboNode& item = child_at(element, i);
          if (tag_of(item) != GUMBO_TAG_LI) continue;
          const std::string text = render_node_text(item, [&](const GumboNode& n) { return blocks(n, depth + 1); });
          if (is_blank(text)) continue;
          const std::string_view trimmed = vl::text::trim(text);
          if (tag == GUMBO_TAG_UL) {
            out.push_back("- " + std::string(trimmed));
          } else {
            out.push_back(std::to_string(number++) + ". " + std::string(trimmed));
          }
        }
        return;
      }
      case GUMBO_TAG_BR:
        return;  // its block "\n" is blank
      case GUMBO_TAG_IMG:
        if (auto image = image_markdown(element)) add(std::move(*image));
        return;
      case GUMBO_TAG_TABLE: {
        const auto rows = table_rows(element, depth);
        if (!rows.empty()) add(vl::text::join(rows, is_layout_table(element) ? " " : "\n"));
        return;
      }
      case GUMBO_TAG_PRE: {
        // Code keeps every piece and every line: highlighters split it over many inline elements.
        const std::string code = html::preformatted_text(element, budget_);
        if (!code.empty()) out.push_back(fenced_code_block(code, ""));
        return;
      }
      case GUMBO_TAG_BLOCKQUOTE:
        if (auto quote = quote_block(element, depth)) out.push_back(std::move(*quote));
        return;
      case GUMBO_TAG_DIV:
        if (has_quote_class(element) && has_child(element, GUMBO_TAG_BLOCKQUOTE)) {
          // A reply's quote container: its attribution line, then the quote itself, one level deep.
          append(out, container_blocks(element, depth));
        } else if (has_quote_class(element)) {
          if (auto quote = quote_block(element, depth)) out.push_back(std::move(*quote));
        } else if (has_block_child(element)) {
          append(out, blocks(element, depth));
        } else {
          add(inline_text(element, true, depth));
        }
        return;
      default:
        append(out, blocks(element, depth));
        return;
    }
  }

  static void append(std::vector<std::string>& out, std::vector<std::string> more) {
    for (auto& block : more) out.push_back(std::move(block));
  }

  static bool has_child(const GumboNode& element, GumboTag tag) {
    const GumboVector& children = children_of(element);
    for (unsigned i = 0; i < children.length; ++i) {
      if (tag_of(child_at(element, i)) == tag) return true;
    }
    return false;
  }

  // The children of a quote container: the quoting classes of the attribution are not quotes of
  // their own here.
  std::vector<std::string> container_blocks(const GumboNode& container, std::size_t depth) {
    std::vector<std::string> out;
    const GumboVector& children = children_of(container);
    for (unsigned i = 0; i < children.length && budget_.take(1); ++i) {
      const GumboNode& child = child_at(container, i);
      if (tag_of(child) == GUMBO_TAG_DIV && has_quote_class(child) && !has_child(child, GUMBO_TAG_BLOCKQUOTE)) {
        const std::string text = inline_text(child, true, depth + 1);
        if (!is_blank(text)) out.push_back(text);
      } else {
        child_blocks(child, depth, out);
      }
    }
    return out;
  }

  // The quoted blocks: runs of loose text, inline elements and line breaks form one paragraph
  // whose lines stay together, so a quote written as lines and <br>s is one quoted block.
  std::vector<std::string> quoted_blocks(const GumboNode& element, std::size_t depth) {
    std::vector<std::string> out;
    std::vector<std::string> lines;  // the open paragraph
    std::string line;
    const auto end_line = [&] {
      std::string text = decoded_collapsed(close_separators(line));
      if (!text.empty()) lines.push_back(std::move(text));
      line.clear();
    };
    const auto end_paragraph = [&] {
      end_line();
      if (!lines.empty()) out.push_back(vl::text::join(lines, "\n"));
      lines.clear();
    };
    const GumboVector& children = children_of(element);
    for (unsigned i = 0; i < children.length && budget_.take(1); ++i) {
      const GumboNode& child = child_at(element, i);
      if (is_text(child)) {
        if (!budget_.take(text_of(child).size())) break;
        line += text_of(child);
        line += piece_separator;
        continue;
      }
      if (!is_element(child) || is_non_content(tag_of(child))) continue;
      const GumboTag tag = tag_of(child);
      if (tag == GUMBO_TAG_BR) {
        end_line();
      } else if (tag == GUMBO_TAG_DIV && !has_quote_class(child) && !has_block_child(child) &&
                 depth + 1 < max_html_depth) {
        // A line-holding div, as mail clients wrap quoted text: its lines stay lines.
        end_paragraph();
        append(out, quoted_blocks(child, depth + 1));
      } else if (is_block_child(tag) || depth + 1 >= max_html_depth) {
        end_paragraph();
        element_blocks(child, depth + 1, out);
      } else {
        append_inline_piece(child, true, depth, line);
      }
    }
    end_paragraph();
    return out;
  }

  static bool has_block_child(const GumboNode& div) {
    const GumboVector& children = children_of(div);
    for (unsigned i = 0; i < children.length; ++i) {
      const GumboNode& child = child_at(div, i);
      if (is_element(child) && is_block_child(tag_of(child))) return true;
    }
    return false;
  }

  std::optional<std::string> quote_block(const GumboNode& element, std::size_t depth) {
    const std::string text = join_blocks(quoted_blocks(element, depth));
    if (is_blank(text)) return std::nullopt;
    std::vector<std::string> lines;
    context_pack::for_each_line(text, [&](std::string_view line) {
      lines.push_back(line.empty() ? std::string(">") : "> " + std::string(line));
    });
    return vl::text::join(lines, "\n");
  }

  static std::optional<std::string> image_markdown(const GumboNode& image) {
    const std::string alt(vl::text::trim(decode_html_entities(vl::text::trim(attribute(image, "alt")))));
    const std::string src(vl::text::trim(decode_html_entities(vl::text::trim(attribute(image, "src")))));
    if (alt.empty() || src.empty()) return std::nullopt;
    return "![" + alt + "](" + src + ")";
  }

  // An `a` met at block level: its text from the children, links within not followed.
  std::string block_link(const GumboNode& anchor, std::size_t depth) {
    std::string text;
    const GumboVector& children = children_of(anchor);
    for (unsigned i = 0; i < children.length && budget_.take(1); ++i) {
      const GumboNode& child = child_at(anchor, i);
      if (is_text(child)) {
        text += text_of(child);
        text += ' ';
      } else if (is_element(child) && !is_non_content(tag_of(child))) {
        text += inline_text(child, false, depth + 1);
        text += ' ';
      }
    }
    const std::string link_text = decoded_collapsed(text);
    if (const auto href = qualifying_href(anchor)) {
      return decoded_collapsed(escape_markdown_link_text(link_text, *href) + " ");
    }
    return link_text.empty() ? std::string() : decoded_collapsed(link_text + " ");
  }

  // An `a` inside a link: the text of all its descendant text nodes.
  std::string plain_link(const GumboNode& anchor) {
    const std::string text = flat_text(anchor, false);
    return text.empty() ? std::string() : decoded_collapsed(text + " ");
  }

  void nested_link(const GumboNode& anchor, bool allow_links, std::size_t depth, std::string& buffer) {
    const std::string text = collapse_email_whitespace(inline_text(anchor, false, depth));
    if (allow_links) {
      if (const auto href = qualifying_href(anchor)) {
        buffer += escape_markdown_link_text(text, *href);
        buffer += piece_separator;
        return;
      }
    }
    if (!text.empty()) {
      buffer += text;
      buffer += piece_separator;
    }
  }

  // The texts of every text node below the element joined by spaces and collapsed, walked
  // without recursion. With `skip_non_content`, style sheets, scripts and the like give nothing.
  std::string flat_text(const GumboNode& element, bool skip_non_content) {
    std::string out;
    walk_below(element, [&](const GumboNode& child, std::size_t) {
      if (!budget_.take(1)) return WalkStep::stop;
      if (is_text(child)) {
        if (!budget_.take(text_of(child).size())) return WalkStep::stop;
        out += text_of(child);
        out += ' ';
        return WalkStep::skip;
      }
      return skip_non_content && is_non_content(tag_of(child)) ? WalkStep::skip : WalkStep::descend;
    });
    return collapse_email_whitespace(out);
  }

  // The elements below `root` whose tag matches, in document order, with their depth.
  template <class Match>
  std::vector<std::pair<const GumboNode*, std::size_t>> descendants(const GumboNode& root, std::size_t depth,
                                                                    Match matches) {
    std::vector<std::pair<const GumboNode*, std::size_t>> found;
    walk_below(root, [&](const GumboNode& child, std::size_t level) {
      if (!budget_.take(1)) return WalkStep::stop;
      if (!is_element(child)) return WalkStep::skip;
      if (matches(tag_of(child))) found.emplace_back(&child, depth + level);
      return WalkStep::descend;
    });
    return found;
  }

  html::RenderBudget budget_;
};

const GumboNode* first_body(const GumboNode& document) {
  const GumboNode* body = nullptr;
  walk_below(document, [&](const GumboNode& child, std::size_t) {
    if (!is_element(child)) return WalkStep::skip;
    if (tag_of(child) != GUMBO_TAG_BODY) return WalkStep::descend;
    body = &child;
    return WalkStep::stop;
  });
  return body;
}

std::string plain_text_body(std::string_view text) { return collapse_blank_lines(decode_html_entities(text)); }

// A decimal integer with an optional sign that fits 64 bits.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string collapse_blank_lines(std::string_view text) { return limit_blank_lines(text); }

std::string render_message_body(std::string_view raw) {
  // Bodies reach here as UTF-8; a stray invalid byte must not stop the patterns matching.
  const std::string body = vl::text::is_valid_utf8(raw) ? std::string(raw) : vl::text::decode_utf8_lossy(raw);
  const std::string cleaned_text = clean_email_html(body);
  const std::string_view cleaned = vl::text::trim(cleaned_text);
  if (cleaned.empty()) return {};
  if (cleaned.find('<') == std::string_view::npos) return plain_text_body(cleaned);
  const HtmlDocument document = HtmlDocument::parse(cleaned);
  const GumboNode* body_element = first_body(document.document());
  if (!body_element) return plain_text_body(cleaned);
  Renderer renderer(document.input_bytes());
  return collapse_blank_lines(join_blocks(renderer.blocks(*body_element, 0)));
}

std::int64_t message_internal_date(const json::Value& message) {
  const json::Value* value = message.find("internalDate");
  if (!value) value = message.find("internal_date");
  if (!value) return 0;
  if (value->is_number()) {
    const json::Number& n = value->as_number();
    if (n.kind == json::Number::Kind::signed_int) return n.i;
    if (n.kind == json::Number::Kind::unsigned_int && n.u <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::int64_t>(n.u);
    }
    return 0;
  }
  if (value->is_string()) return parse_decimal(value->as_string()).value_or(0);
  return 0;
}

}  // namespace vl::core
