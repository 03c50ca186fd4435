// An XML element tree as Markdown lines, and the converted document around them.
#include "varnelith_core/xml/xml.hpp"

#include <algorithm>

#include "utils/text.hpp"
#include "utils/text_encoding.hpp"
#include "utils/xml_reader.hpp"
#include "varnelith_core/source_file.hpp"

namespace vl::core {

namespace {

// Turns a parsed XML tree into Markdown lines and wraps them as a converted document. The
// converter reads and decodes the bytes, builds the tree, then picks a renderer by the root's
// local name: a numbered list for urlset, a heading outline for anything else. Both renderers
// produce separate lines without line ends, so joining and trimming happen once, at the end.
constexpr std::size_t max_heading_level = 6;

void append_own_lines(const XmlElement& element, std::size_t depth, std::vector<std::string>& lines) {
  // Depth 0 gives one #, depth 5 gives six, and deeper elements stay at six because Markdown has
  // no lower heading.
  lines.push_back(std::string(std::min(depth + 1, max_heading_level), '#') + " " +
                  std::string(utils::xml_local_name(element.name)));
  // Sorting pointers leaves the const element in tag order and copies no strings; the stable sort
  // keeps repeated names in that order.
  std::vector<const std::pair<std::string, std::string>*> attributes;
  for (const auto& a : element.attributes) attributes.push_back(&a);
  std::stable_sort(attributes.begin(), attributes.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* a : attributes) lines.push_back("- " + a->first + ": " + a->second);
  if (!element.text.empty()) lines.push_back(text::join(element.text, " "));
}

std::vector<std::string> render_sitemap(const XmlElement& root) {
  std::vector<std::string> lines{"# Sitemap"};
  // Counts only url children, so a skipped sibling leaves no gap in the numbering.
  std::size_t number = 0;
  for (const auto& url : root.children) {
    if (utils::xml_local_name(url.name) != "url") continue;
    lines.emplace_back();
    lines.push_back("## URL " + std::to_string(++number));
    for (const auto& field : url.children) {
      if (field.text.empty()) continue;
      lines.push_back("- " + std::string(utils::xml_local_name(field.name)) + ": " + text::join(field.text, " "));
    }
  }
  return lines;
}

}  // namespace

void render_xml_element(const XmlElement& element, std::size_t depth, std::vector<std::string>& lines) {
  // Pre-order walk with its own stack: the tree is at most max_xml_tree_depth deep, but a walk
  // of ours never recurses on outside data.
  struct Frame {
    const XmlElement* element;
    std::size_t depth;
    std::size_t next;
  };
  append_own_lines(element, depth, lines);
  std::vector<Frame> stack{{&element, depth, 0}};
  while (!stack.empty()) {
    // This reference ends with the push_back below, which may move the stack's storage. That is
    // why the child's depth is worked out first, and why frames point into the tree and not at
    // each other.
    Frame& frame = stack.back();
    if (frame.next == frame.element->children.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the child is pushed, so the parent resumes at the next sibling
    // once the child's subtree is done.
    const XmlElement& child = frame.element->children[frame.next++];
    const std::size_t child_depth = frame.depth + 1;
    lines.emplace_back();
    append_own_lines(child, child_depth, lines);
    stack.push_back({&child, child_depth, 0});
  }
}

Result<ConvertedDocument> convert_xml_to_markdown(const std::filesystem::path& path,
                                                  const ConversionOptions& options) {
  VL_TRY(const std::string bytes, read_source_bytes(path));
  auto tree = read_xml_tree(text::decode_marked_text(bytes, text::EncodingSniffKind::byte_order_mark_or_xml_declaration));
  if (!tree) return write_xml_failure_document(path, tree.error().text, options);

  std::vector<std::string> lines;
  if (utils::xml_local_name(tree->name) == "urlset") {
    lines = render_sitemap(*tree);
  } else {
    render_xml_element(*tree, 0, lines);
  }
  std::string markdown(text::trim(text::join(lines, "\n")));
  if (!wants_body_only(options)) markdown += '\n';
  return success_document(std::move(markdown), options);
}

}  // namespace vl::core
