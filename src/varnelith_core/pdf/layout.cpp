// Column-aware reading order of PDF pages, rebuilt from positioned spans alone.
#include "varnelith_core/pdf/pdf_internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "utils/text.hpp"

namespace vl::core::pdf {
namespace {

constexpr double line_tolerance = 2.0;       // largest spread of y inside one line
constexpr double segment_gap = 48.0;         // a wider horizontal gap starts a new segment
constexpr double smallest_page_width = 1.0;  // narrower (or NaN) page widths count as this
// Wider pages (or an infinite width) are never split: their bin count would be absurd.
constexpr double widest_split_page = 200000.0;
constexpr double full_width_share = 0.85;
constexpr double bin_width = 20.0;
constexpr std::size_t fewest_bins = 3;
constexpr double valley_share = 0.3;
constexpr double column_mass_share = 0.15;
constexpr double narrow_left_share = 0.38;
// Between two spans of one segment, a gap wider than this share of the font size is a word break.
constexpr double word_gap_share = 0.15;
// A gutter narrower than the segment gap: columns set close together (24 points is common) join
// into one segment wherever their lines share a baseline, which glues a line of the right column
// to one of the left. Such a gutter is a band of the page that many lines leave empty with text on
// both sides while (almost) none crosses it; a gap that spans it always starts a new segment.
constexpr double gutter_resolution = 1.0;    // points per step of the band search
constexpr std::size_t most_gutter_steps = 4096;  // steps per page, whatever its width
constexpr double narrowest_gutter = 6.0;     // wider than any run of aligned word gaps
constexpr std::size_t fewest_gutter_lines = 3;   // lines that must have text on both sides
constexpr double column_share = 0.2;         // text on each side of the band spans this share of the page

struct Segment {
  std::string text;
  double x_min = 0;
  double x_max = 0;
  double mean_y = 0;
  double width = 0;
};

// Stable merge sort that only asks less(a, b): safe whatever the keys (NaN compares as equal
// here, which no standard sort guarantees to survive).
template <class T, class Less>
void stable_sort_by(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer(n);
  for (std::size_t run = 1; run < n; run *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * run) {
      const std::size_t mid = std::min(lo + run, n);
      const std::size_t hi = std::min(lo + 2 * run, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = less(items[j], items[i]) ? std::move(items[j++]) : std::move(items[i++]);
      while (i < mid) buffer[k++] = std::move(items[i++]);
      while (j < hi) buffer[k++] = std::move(items[j++]);
    }
    items.swap(buffer);
  }
}

// a < b for doubles, with values that cannot be compared counting as equal.
bool before(double a, double b) { return a < b; }

Segment make_segment(std::span<const TextSpan* const> spans) {
  Segment s;
  std::size_t bytes = spans.size();  // the texts and a space between each two
  for (const TextSpan* span : spans) bytes += span->text.size();
  s.text.reserve(bytes);
  double sum_y = 0;
  s.x_min = spans.front()->x;
  s.x_max = spans.front()->x + spans.front()->width;
  double right_edge = s.x_max;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const TextSpan& span = *spans[i];
    if (i > 0) {
      // Keep word breaks: the extractor's space-after flag, or a gap wider than a thin space.
      const TextSpan& prev = *spans[i - 1];
      const double size = span.font_size > 0 ? span.font_size : prev.font_size;
      const bool gap = size > 0 && span.x - right_edge > word_gap_share * size;
      const bool spaced = s.text.empty() || s.text.back() == ' ' || span.text.front() == ' ';
      if ((prev.space_after || gap) && !spaced) s.text.push_back(' ');
      right_edge = std::fmax(right_edge, span.x + span.width);
    }
    s.text.append(span.text);
    s.x_min = std::fmin(s.x_min, span.x);
    s.x_max = std::fmax(s.x_max, span.x + span.width);
    sum_y += span.y;
  }
  s.mean_y = sum_y / static_cast<double>(spans.size());
  const double width = s.x_max - s.x_min;
  s.width = width > 0 ? width : 0;
  return s;
}

struct Band {
  double low;
  double high;
};

// The band between two columns, found in the lines' spans, each line sorted by x. Per step of x:
// `covered` lines have a span over it, `across` lines have text on both sides and none over it.
// A step belongs to a band when at least fewest_gutter_lines lines lie across it and the covered
// ones are fewer than valley_share of them; the band of the most lines across wins. It counts only
// when it is narrowest_gutter wide and most lines across it have column_share of the page on
// both sides, so a table's narrow first column or a ragged margin is no gutter.
// A line: a run of the page's spans, sorted by x.
using Line = std::span<const TextSpan*>;

std::optional<Band> find_gutter_band(const std::vector<Line>& lines, double page_width) {
  if (!std::isfinite(page_width) || page_width > widest_split_page) return std::nullopt;
  const double step = std::max(gutter_resolution, page_width / static_cast<double>(most_gutter_steps));
  const auto steps = static_cast<std::size_t>(std::ceil(page_width / step)) + 1;
  const auto index_of = [&](double x) {
    const double i = x / step;
    if (!(i > 0)) return std::size_t{0};  // also NaN
    if (!(i < static_cast<double>(steps - 1))) return steps - 1;  // also infinity
    return static_cast<std::size_t>(i);
  };
  // A run from `from` to `to` (both included); an end left of its start (a NaN) marks one step.
  const auto add_run = [&](std::vector<long>& counts, double from, double to) {
    const std::size_t first = index_of(from);
    ++counts[first];
    --counts[std::max(first, index_of(to)) + 1];
  };
  // Difference arrays over the steps: +1 where a run starts, -1 after it ends.
  std::vector<long> covered(steps + 1, 0), extent(steps + 1, 0);
  for (const auto& line : lines) {
    double run_start = line.front()->x, run_end = line.front()->x + line.front()->width;
    double line_end = run_end;
    const auto close_run = [&] { add_run(covered, run_start, run_end); };
    for (const TextSpan* span : line) {
      const double end = span->x + span->width;
      if (span->x > run_end) {
        close_run();
        run_start = span->x;
      }
      run_end = std::fmax(run_end, end);
      line_end = std::fmax(line_end, end);
    }
    close_run();
    add_run(extent, line.front()->x, line_end);
  }
  std::optional<Band> best;
  long best_across = 0;
  long cover = 0, span_count = 0;
  std::optional<std::size_t> run_from;
  long run_across = 0;
  for (std::size_t i = 0; i <= steps; ++i) {
    bool in_band = false;
    if (i < steps) {
      cover += covered[i];
      span_count += extent[i];
      const long across = span_count - cover;
      in_band = across >= static_cast<long>(fewest_gutter_lines) &&
                static_cast<double>(cover) < valley_share * static_cast<double>(across);
      if (in_band) {
        if (!run_from) run_from = i, run_across = 0;
        run_across = std::max(run_across, across);
      }
    }
    if (!in_band && run_from) {
      const Band band{static_cast<double>(*run_from) * step, static_cast<double>(i) * step};
      if (band.high - band.low >= narrowest_gutter && run_across > best_across) best = band, best_across = run_across;
      run_from.reset();
    }
  }
  if (!best) return std::nullopt;

  // Lines across the band with column-wide text on both sides.
  std::size_t across = 0, columns = 0;
  for (const auto& line : lines) {
    double left_start = INFINITY, right_end = -INFINITY;
    bool crosses = false;
    for (const TextSpan* span : line) {
      const double end = span->x + span->width;
      if (end <= best->low) {
        left_start = std::fmin(left_start, span->x);
      } else if (span->x >= best->high) {
        right_end = std::fmax(right_end, end);
      } else {
        crosses = true;
      }
    }
    if (crosses || !std::isfinite(left_start) || !std::isfinite(right_end)) continue;
    ++across;
    const double least = column_share * page_width;
    if (best->low - left_start >= least && right_end - best->high >= least) ++columns;
  }
  if (across < fewest_gutter_lines || 2 * columns < across) return std::nullopt;
  return best;
}

// Steps 1 to 4: spans into lines by y, lines into segments by horizontal gaps.
std::vector<Segment> page_segments(const PageSpans& page) {
  std::vector<const TextSpan*> spans;
  spans.reserve(page.spans.size());
  for (const auto& span : page.spans) spans.push_back(&span);
  const auto by_y_then_x = [](const TextSpan* a, const TextSpan* b) {
    if (before(a->y, b->y)) return true;
    if (before(b->y, a->y)) return false;
    return before(a->x, b->x);
  };
  // Spans already in this order, none with a NaN place, are what the sort would leave.
  const bool ordered =
      std::all_of(spans.begin(), spans.end(), [](const TextSpan* s) { return !std::isnan(s->x) && !std::isnan(s->y); }) &&
      std::is_sorted(spans.begin(), spans.end(), by_y_then_x);
  if (!ordered) stable_sort_by(spans, by_y_then_x);

  // Lines are runs of the sorted spans: each span joins the line before it or opens one.
  std::vector<Line> lines;
  double lowest = 0, highest = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const TextSpan* span = spans[i];
    if (i > 0) {
      const double low = std::fmin(lowest, span->y);
      const double high = std::fmax(highest, span->y);
      if (high - low <= line_tolerance) {  // NaN opens a new line
        lowest = low, highest = high;
        continue;
      }
      lines.emplace_back(spans.data() + line_start, i - line_start);
    }
    line_start = i;
    lowest = highest = span->y;
  }
  if (!spans.empty()) lines.emplace_back(spans.data() + line_start, spans.size() - line_start);

  const auto by_x = [](const TextSpan* a, const TextSpan* b) { return before(a->x, b->x); };
  std::vector<const TextSpan*> unordered;
  for (const Line line : lines) {
    // A line whose spans already stand in order of x, none of them NaN, is what the sort would
    // leave it as; most lines come from the extractor in that order.
    const bool ordered = std::all_of(line.begin(), line.end(), [](const TextSpan* s) { return !std::isnan(s->x); }) &&
                         std::is_sorted(line.begin(), line.end(), by_x);
    if (ordered) continue;
    unordered.assign(line.begin(), line.end());
    stable_sort_by(unordered, by_x);
    std::copy(unordered.begin(), unordered.end(), line.begin());
  }
  const double pw = page.width >= smallest_page_width ? page.width : smallest_page_width;
  const std::optional<Band> gutter = find_gutter_band(lines, pw);
  const auto spans_gutter = [&](double right, double x) { return gutter && right <= gutter->low && x >= gutter->high; };

  // Segments are runs of their line.
  std::vector<Segment> segments;
  for (const Line line : lines) {
    std::size_t from = 0;
    double right = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const TextSpan* span = line[i];
      if (i > from && span->x - right <= segment_gap && !spans_gutter(right, span->x)) {
        right = std::fmax(right, span->x + span->width);
        continue;
      }
      if (i > from) segments.push_back(make_segment(line.subspan(from, i - from)));
      from = i;
      right = span->x + span->width;
    }
    if (line.size() > from) segments.push_back(make_segment(line.subspan(from)));
  }
  return segments;
}

std::size_t bin_of(double x_min, std::size_t bins) {
  const double raw = std::floor(x_min / bin_width);
  if (!(raw > 0)) return 0;  // also NaN
  if (raw >= static_cast<double>(bins - 1)) return bins - 1;
  return static_cast<std::size_t>(raw);
}

// Step 6: the gutter bin between two columns, if any.
std::optional<std::size_t> find_gutter(const std::vector<const Segment*>& narrow, double page_width) {
  const auto bins = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(page_width / bin_width)), fewest_bins);
  std::vector<std::size_t> counts(bins, 0);
  for (const Segment* s : narrow) ++counts[bin_of(s->x_min, bins)];
  const std::size_t largest = *std::max_element(counts.begin(), counts.end());
  const double low = valley_share * static_cast<double>(largest);
  const auto side = static_cast<std::size_t>(std::ceil(column_mass_share * static_cast<double>(largest)));
  if (bins < 4) return std::nullopt;

  // left_max[g]: largest count in bins 0 .. g - 1; right_max[g]: in bins g + 1 .. n - 1.
  std::vector<std::size_t> left_max(bins, 0), right_max(bins, 0);
  for (std::size_t g = 1; g < bins; ++g) left_max[g] = std::max(left_max[g - 1], counts[g - 1]);
  for (std::size_t g = bins - 1; g-- > 0;) right_max[g] = std::max(right_max[g + 1], counts[g + 1]);
  std::optional<std::size_t> gutter;
  for (std::size_t g = 2; g <= bins - 2; ++g) {
    if (static_cast<double>(counts[g]) < low && left_max[g] >= side && right_max[g] >= side) gutter = g;
  }
  return gutter;
}

void by_mean_y(std::vector<const Segment*>& segments) {
  stable_sort_by(segments, [](const Segment* a, const Segment* b) { return before(a->mean_y, b->mean_y); });
}

}  // namespace

LayoutPage layout_page(const PageSpans& page) {
  const std::vector<Segment> segments = page_segments(page);
  const double pw = page.width >= smallest_page_width ? page.width : smallest_page_width;

  // Step 5: full-width segments apart, ordered by height; narrow ones keep line order.
  std::vector<const Segment*> full, narrow;
  for (const Segment& s : segments) (s.width >= full_width_share * pw ? full : narrow).push_back(&s);
  by_mean_y(full);

  LayoutPage out;
  std::vector<const Segment*> order = full;
  std::optional<std::size_t> gutter;
  if (!narrow.empty() && std::isfinite(pw) && pw <= widest_split_page) gutter = find_gutter(narrow, pw);
  if (gutter) {
    // Step 7: columns at the left edge of the bin after the gutter.
    const double split_x = static_cast<double>(*gutter + 1) * bin_width;
    std::vector<const Segment*> left, right;
    double smallest_x = narrow.front()->x_min;
    for (const Segment* s : narrow) {
      (s->x_min < split_x ? left : right).push_back(s);
      smallest_x = std::fmin(smallest_x, s->x_min);
    }
    by_mean_y(left);
    by_mean_y(right);
    const double left_width = std::max(split_x - smallest_x, 0.0);
    // A narrow left column (a sidebar) is read after the main one.
    const bool sidebar = narrow_left_share * pw > left_width;
    auto& first = sidebar ? right : left;
    auto& second = sidebar ? left : right;
    order.insert(order.end(), first.begin(), first.end());
    order.insert(order.end(), second.begin(), second.end());
    out.split = true;
  } else {
    order.insert(order.end(), narrow.begin(), narrow.end());
  }

  for (const Segment* s : order) {
    if (!out.text.empty()) out.text.append("\n\n");
    out.text.append(s->text);
  }
  return out;
}

std::optional<std::string> join_layout_pages(const std::vector<LayoutPage>& pages) {
  std::vector<std::string> page_texts;
  bool any_split = false;
  for (const LayoutPage& page : pages) {
    any_split = any_split || page.split;
    if (!page.text.empty()) page_texts.push_back(page.text);
  }
  if (!any_split) return std::nullopt;
  return reflow_paragraphs(text::join(remove_repeated_page_lines(page_texts), "\n\n"));
}

std::optional<std::string> build_layout_text(const std::vector<PageSpans>& pages) {
  std::vector<LayoutPage> laid_out;
  laid_out.reserve(pages.size());
  for (const PageSpans& page : pages) laid_out.push_back(layout_page(page));
  return join_layout_pages(laid_out);
}

}  // namespace vl::core::pdf
