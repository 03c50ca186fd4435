// Several inline text parts joined into the one body the e-mail renderer reads.
#include "varnelith_core/email/inline_texts.hpp"

#include <algorithm>
#include <string_view>

#include "utils/text.hpp"

namespace vl::core {

namespace {

bool holds_html(const std::vector<InlineText>& texts) {
  return std::any_of(texts.begin(), texts.end(), [](const InlineText& t) { return t.html; });
}

}  // namespace

std::vector<InlineText> choose_alternative(std::vector<std::vector<InlineText>> children) {
  for (auto& child : children) {
    if (holds_html(child)) return std::move(child);
  }
  for (auto& child : children) {
    if (!child.empty()) return std::move(child);
  }
  return {};
}

std::string join_inline_texts(const std::vector<InlineText>& texts) {
  if (texts.size() == 1 && texts.front().html) return texts.front().text;
  const bool html = holds_html(texts);
  std::string out;
  for (const InlineText& piece : texts) {
    // A part's own blank lines at its ends would add to the empty line between parts.
    const std::string_view text = texts.size() == 1 ? std::string_view(piece.text) : text::trim(piece.text);
    if (text.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += html && !piece.html ? text::escape_html_text(text) : std::string(text);
  }
  return out;
}

}  // namespace vl::core
