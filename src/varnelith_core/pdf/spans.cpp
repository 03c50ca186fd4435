// The output device that collects positioned word spans during the extractor's page walk.
#include "varnelith_core/pdf/pdf_internal.hpp"

#include "model/conversion_issue.hpp"

namespace vl::core::pdf {
namespace {

// Glyphs without characters make a page's text unreadable from one in this many: fewer are a
// formula's stray symbols in a page of prose.
constexpr std::uint64_t unmapped_share_of = 20;

}  // namespace

void SpanCollector::on_page_begin(std::uint32_t page_number, double media_width, double media_height) {
  // A page that began without ending is dropped with its spans.
  current_ = PageSpans{};
  current_.page_number = page_number;
  current_.width = media_width;
  current_.height = media_height;
}

void SpanCollector::on_word(const WordBox& word) {
  if (word.text.empty()) return;
  const double width = word.right - word.x;
  current_.spans.push_back(TextSpan{
      .text = std::string(word.text),
      .x = word.x,
      .y = word.baseline_y,
      .width = width > 0 ? width : 0,  // also 0 when the difference is not a number
      .font_size = word.font_size,
      .space_after = word.space_after,
  });
}

void SpanCollector::on_unreadable_text(std::uint64_t shown_glyphs, std::uint64_t unmapped_glyphs,
                                       std::uint64_t shows_without_font) {
  current_.shown_glyphs += shown_glyphs;
  current_.unmapped_glyphs += unmapped_glyphs;
  current_.shows_without_font += shows_without_font;
}

bool loses_unreadable_text(const PageSpans& page) {
  return page.shows_without_font > 0 ||
         (page.unmapped_glyphs >= model::min_page_text_length && page.unmapped_glyphs * unmapped_share_of >= page.shown_glyphs);
}

void SpanCollector::on_page_end() {
  finished_.push_back(std::move(current_));
  current_ = PageSpans{};
}

}  // namespace vl::core::pdf
