// The output device that collects positioned word spans during the extractor's page walk.
#include "varnelith_core/pdf/pdf_internal.hpp"

namespace vl::core::pdf {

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

void SpanCollector::on_page_end() {
  finished_.push_back(std::move(current_));
  current_ = PageSpans{};
}

}  // namespace vl::core::pdf
