// Filling the Drive and OneNote replies from the providers' values.
#include "json/unicode.hpp"
#include "model/drive_replies.hpp"

#include "model/decimal_text.hpp"

namespace vl::model {

std::optional<std::int64_t> parse_drive_size(const std::optional<std::string>& text) {
  return text ? parse_signed_decimal(*text) : std::nullopt;
}

bool is_onenote_file_name(std::string_view name) {
  // Names under four bytes must leave here, because size() - 4 is unsigned and would wrap around;
  // ".one" alone passes.
  if (name.size() < 4) return false;
  const auto tail = name.substr(name.size() - 4);
  return unicode::ascii_lower(tail) == ".one";
}

std::string onenote_display_label(const std::optional<std::string>& section_name, std::string_view title) {
  // Only none is replaced: an empty section name is kept, and the label then starts with the space
  // before the dash.
  return section_name.value_or(std::string(default_section_name)) + " \u2014 " + std::string(title);
}

OneNotePageInfo onenote_page_info(std::string id, const std::optional<std::string>& title,
                                  const std::optional<std::string>& section_name) {
  std::string page_title = title.value_or(std::string(untitled_page_title));
  // Built from the defaulted title, before the return moves page_title away; with both inputs none
  // it is "Section — Untitled page".
  std::string label = onenote_display_label(section_name, page_title);
  return {std::move(id), std::move(page_title), std::move(label)};
}

}  // namespace vl::model
