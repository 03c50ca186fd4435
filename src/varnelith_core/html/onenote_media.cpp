// OneNote pages keep what their images and attached files stand for: each such start tag, found
// by the parser with its place in the text, is replaced there by a text, and the page is then
// rendered as any other.
#include "varnelith_core/html/html.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "utils/text.hpp"
#include "varnelith_core/html/html_internal.hpp"

namespace vl::core {
namespace {

using html::is_element;
using html::walk_below;
using html::WalkStep;

constexpr std::string_view no_alt_text = "[image]";

struct Replacement {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::string text;  // already escaped as HTML text
};

std::string attribute_value(const GumboElement& element, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
  return attribute ? std::string(text::trim(attribute->value)) : std::string();
}

// What stands for the element, or none: 1. an image: its alt text, else "[image]"; 2. an object
// that carries an attached file: the file's name.
std::optional<std::string> media_text(const GumboElement& element) {
  if (element.tag == GUMBO_TAG_IMG) {
    const std::string alt = attribute_value(element, "alt");
    return alt.empty() ? std::string(no_alt_text) : alt;
  }
  if (element.tag == GUMBO_TAG_OBJECT) {
    const std::string name = attribute_value(element, "data-attachment");
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

}  // namespace

std::string onenote_page_with_media_text(std::string_view html) {
  const HtmlDocument document = HtmlDocument::parse(html);
  const std::string_view source = document.text();
  std::vector<Replacement> replacements;
  walk_below(document.document(), [&](const GumboNode& node, std::size_t) {
    if (!is_element(node)) return WalkStep::skip;
    const GumboElement& element = node.v.element;
    const GumboStringPiece& tag = element.original_tag;
    // A tag the parser made up has no place in the text.
    if (tag.length == 0 || tag.data < source.data() || tag.data >= source.data() + source.size()) {
      return WalkStep::descend;
    }
    if (auto text = media_text(element)) {
      const auto offset = static_cast<std::size_t>(tag.data - source.data());
      replacements.push_back({offset, tag.length, " " + text::escape_html_text(*text) + " "});
    }
    return WalkStep::descend;
  });
  if (replacements.empty()) return std::string(source);
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.offset < b.offset; });
  std::string out;
  out.reserve(source.size());
  std::size_t at = 0;
  for (const Replacement& r : replacements) {
    if (r.offset < at) continue;  // tags never overlap; a bad position is passed over
    out.append(source.substr(at, r.offset - at));
    out += r.text;
    at = r.offset + r.length;
  }
  out.append(source.substr(at));
  return out;
}

}  // namespace vl::core
