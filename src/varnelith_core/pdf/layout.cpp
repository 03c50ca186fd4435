// Column-aware reading order of PDF pages, rebuilt from positioned spans alone.
#include "varnelith_core/pdf/pdf_internal.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "utils/text.hpp"

namespace vl::core::pdf {
namespace {

constexpr double line_tolerance = 2.0;       // largest spread of y inside one line
// ... or this share of the type size, when larger: a poster's 30-point lines drift further.
constexpr double line_tolerance_share = 0.15;
// A raised or lowered fragment of a line (an index, a footnote mark, the letters of a logo) stands
// this near its line's baseline, in that line's type size, and this near one of its words.
constexpr double attach_reach_share = 0.6;
constexpr double attach_reach_same_size_share = 0.25;  // a fragment set as large as its line (half an x-height)
constexpr double attach_gap_share = 0.6;
constexpr double segment_gap = 48.0;         // a wider horizontal gap starts a new segment
// So does a gap wider than this many times the font size: no word space is that wide, and a
// side note or a table's next column may stand closer than the segment gap.
constexpr double wide_gap_share = 2.5;
constexpr double smallest_page_width = 1.0;  // narrower (or NaN) page widths count as this
// Wider pages (or an infinite width) are never split: their gutter search would be absurd.
constexpr double widest_split_page = 200000.0;
constexpr double valley_share = 0.3;
// A left column narrower than this share of the page, and than sidebar_share of the column beside
// it, is a sidebar: read after the main column. Two equal columns are never a sidebar, however
// wide the margins.
constexpr double narrow_left_share = 0.38;
constexpr double sidebar_share = 0.75;
// Lines of a column further apart than this many times their font size are rows of a table: read
// across. Running text is set at 1.1 to 1.4.
constexpr double table_row_pitch = 1.5;
// A line of a paragraph runs to at least this share of its column's width (but its last).
constexpr double full_line_share = 0.75;
constexpr double prose_width_ems = 15.0;  // a column of prose is at least this many type sizes wide
constexpr double grid_gap_ems = 3.0;       // the cells of a row stand at most this many sizes apart
constexpr int deepest_region = 8;  // columns inside columns, this deep at most
// A line set this many times larger than the lines beside it is a title or heading, not their
// neighbour in a column.
constexpr double heading_share = 1.4;
constexpr double same_size_share = 0.02;  // type sizes this close are one size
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
constexpr double prose_across_share = 0.6;   // a line without a gutter-wide gap this wide runs across

struct Segment {
  std::string text;
  double x_min = 0;
  double x_max = 0;
  double mean_y = 0;
  double font_size = 0;  // the largest of its spans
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
    s.font_size = std::fmax(s.font_size, span.font_size);
    sum_y += span.y;
  }
  s.mean_y = sum_y / static_cast<double>(spans.size());
  return s;
}

struct Band {
  double low;
  double high;
};

// A line: a run of the page's spans, sorted by x.
using Line = std::span<const TextSpan*>;

// Lines across a band with column-wide text on both sides: most lines that lie across it must
// have column_share of the page on each side, so a table's narrow first column or a ragged margin
// is no gutter.
bool parts_columns(const std::vector<Line>& lines, Band band, double page_width) {
  std::size_t across = 0, columns = 0;
  for (const auto& line : lines) {
    double left_start = INFINITY, right_end = -INFINITY;
    bool crosses = false;
    for (const TextSpan* span : line) {
      const double end = span->x + span->width;
      if (end <= band.low) {
        left_start = std::fmin(left_start, span->x);
      } else if (span->x >= band.high) {
        right_end = std::fmax(right_end, end);
      } else {
        crosses = true;
      }
    }
    if (crosses || !std::isfinite(left_start) || !std::isfinite(right_end)) continue;
    ++across;
    const double least = column_share * page_width;
    if (band.low - left_start >= least && right_end - band.high >= least) ++columns;
  }
  return across >= fewest_gutter_lines && 2 * columns >= across;
}

// A line of prose across the page (a title, an abstract) covers every gutter below it and says
// nothing about where one lies; left out of the count, it cannot hide the gutter of the columns
// beneath it.
bool runs_across_the_page(const Line& line, double page_width) {
  double end = line.front()->x + line.front()->width;
  for (const TextSpan* span : line) {
    if (span->x - end >= narrowest_gutter) return false;
    end = std::fmax(end, span->x + span->width);
  }
  return end - line.front()->x >= prose_across_share * page_width;
}

// The bands between columns, found in the lines' spans, each line sorted by x. Per step of x:
// `covered` lines have a span over it, `across` lines have text on both sides and none over it.
// A step belongs to a band when at least fewest_gutter_lines lines lie across it and the covered
// ones are fewer than valley_share of them. A band counts when it is narrowest_gutter wide and
// parts columns; three columns have two.
std::vector<Band> find_gutter_bands(const std::vector<Line>& lines, double page_width) {
  if (!std::isfinite(page_width) || page_width > widest_split_page) return {};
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
  const double reach = column_share * page_width;
  for (const auto& line : lines) {
    if (runs_across_the_page(line, page_width)) continue;
    const double line_start = line.front()->x;
    double line_end = line_start + line.front()->width;
    bool parted = false;  // white space as wide as a gutter inside the line
    for (const TextSpan* span : line) {
      parted = parted || span->x - line_end >= narrowest_gutter;
      line_end = std::fmax(line_end, span->x + span->width);
    }
    // A short line in one run (a centred title, a date) says nothing of the steps that lie
    // within a column's width of both its ends: no column stands beside it there.
    const double hole_from = parted ? INFINITY : line_end - reach, hole_to = parted ? -INFINITY : line_start + reach;
    const auto add_outside_hole = [&](std::vector<long>& counts, double from, double to) {
      if (!(hole_from < hole_to)) return add_run(counts, from, to);
      if (from < hole_from) add_run(counts, from, std::fmin(to, hole_from));
      if (to > hole_to) add_run(counts, std::fmax(from, hole_to), to);
    };
    double run_start = line_start, run_end = line_start + line.front()->width;
    const auto close_run = [&] { add_outside_hole(covered, run_start, run_end); };
    for (const TextSpan* span : line) {
      const double end = span->x + span->width;
      if (span->x > run_end) {
        close_run();
        run_start = span->x;
      }
      run_end = std::fmax(run_end, end);
    }
    close_run();
    add_outside_hole(extent, line_start, line_end);
  }
  std::vector<Band> bands;
  long cover = 0, span_count = 0;
  std::optional<std::size_t> run_from;
  for (std::size_t i = 0; i <= steps; ++i) {
    bool in_band = false;
    if (i < steps) {
      cover += covered[i];
      span_count += extent[i];
      const long across = span_count - cover;
      in_band = across >= static_cast<long>(fewest_gutter_lines) &&
                static_cast<double>(cover) < valley_share * static_cast<double>(across);
      if (in_band && !run_from) run_from = i;
    }
    if (!in_band && run_from) {
      const Band band{static_cast<double>(*run_from) * step, static_cast<double>(i) * step};
      if (band.high - band.low >= narrowest_gutter && parts_columns(lines, band, page_width)) bands.push_back(band);
      run_from.reset();
    }
  }
  return bands;
}

// Lines are runs of the spans sorted by y: each span joins the line before it or opens one.
std::vector<Line> lines_of(std::vector<const TextSpan*>& spans) {
  std::vector<Line> lines;
  double lowest = 0, highest = 0, size = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const TextSpan* span = spans[i];
    if (i > 0) {
      const double low = std::fmin(lowest, span->y);
      const double high = std::fmax(highest, span->y);
      const double larger = std::fmax(size, span->font_size);
      if (high - low <= std::fmax(line_tolerance, line_tolerance_share * larger)) {  // NaN opens a new line
        lowest = low, highest = high, size = larger;
        continue;
      }
      lines.emplace_back(spans.data() + line_start, i - line_start);
    }
    line_start = i;
    lowest = highest = span->y;
    size = span->font_size;
  }
  if (!spans.empty()) lines.emplace_back(spans.data() + line_start, spans.size() - line_start);
  return lines;
}

void sort_by_x(Line line) {
  const auto by_x = [](const TextSpan* a, const TextSpan* b) { return before(a->x, b->x); };
  // A line whose spans already stand in order of x, none of them NaN, is what the sort would
  // leave it as; most lines come from the extractor in that order.
  const bool ordered = std::all_of(line.begin(), line.end(), [](const TextSpan* s) { return !std::isnan(s->x); }) &&
                       std::is_sorted(line.begin(), line.end(), by_x);
  if (ordered) return;
  std::vector<const TextSpan*> unordered(line.begin(), line.end());
  stable_sort_by(unordered, by_x);
  std::copy(unordered.begin(), unordered.end(), line.begin());
}

// Where a line stands: the baseline and size of its largest type, and its extent.
struct LineShape {
  double y = 0;
  double size = 0;
  double x_min = INFINITY;
  double x_max = -INFINITY;
};

LineShape shape_of(const Line& line) {
  LineShape shape;
  shape.y = line.front()->y;
  for (const TextSpan* span : line) {
    if (span->font_size > shape.size) shape.size = span->font_size, shape.y = span->y;
    shape.x_min = std::fmin(shape.x_min, span->x);
    shape.x_max = std::fmax(shape.x_max, span->x + span->width);
  }
  return shape;
}

// A run of a line's spans [begin, end), sorted by x, without a gap as wide as a word apart.
struct Fragment {
  std::size_t begin = 0;
  std::size_t end = 0;
  double x_min = INFINITY;
  double x_max = -INFINITY;
  double size = 0;
  double y = 0;
};

std::vector<Fragment> fragments_of(const Line& line) {
  std::vector<Fragment> fragments;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const TextSpan& span = *line[i];
    const double size = std::fmax(span.font_size, fragments.empty() ? 0.0 : fragments.back().size);
    if (fragments.empty() || !(span.x - fragments.back().x_max <= attach_gap_share * size)) {
      fragments.push_back({i, i, span.x, span.x + span.width, span.font_size, span.y});
    }
    Fragment& fragment = fragments.back();
    fragment.end = i + 1;
    fragment.x_min = std::fmin(fragment.x_min, span.x);
    fragment.x_max = std::fmax(fragment.x_max, span.x + span.width);
    if (span.font_size > fragment.size) fragment.size = span.font_size, fragment.y = span.y;
  }
  return fragments;
}

// A fragment belongs to a line of larger (or equal) type close above or below it when it stands in
// that line's white space, next to one of its words, and is much narrower than the line: an
// index, a footnote mark, the lowered E of a logo. A line of text below another covers its words.
bool belongs_to(const Fragment& fragment, const Line& line, const LineShape& shape) {
  const double size = shape.size;
  if (!(size > 0) || !(fragment.size <= size)) return false;
  const double reach = fragment.size >= (1 - 0.05) * size ? attach_reach_same_size_share : attach_reach_share;
  if (!(std::fabs(fragment.y - shape.y) <= reach * size)) return false;
  const double width = fragment.x_max - fragment.x_min;
  if (!(width <= 0.5 * (shape.x_max - shape.x_min))) return false;
  double overlap = 0, nearest = INFINITY;
  for (const TextSpan* span : line) {
    const double end = span->x + span->width;
    overlap += std::fmax(0.0, std::fmin(end, fragment.x_max) - std::fmax(span->x, fragment.x_min));
    nearest = std::fmin(nearest, std::fmax(span->x - fragment.x_max, fragment.x_min - end));
  }
  return nearest <= attach_gap_share * size && overlap <= 0.5 * (size + width);
}

// Raised and lowered fragments that stand apart from their line's baseline move into that line; a
// line that takes fragments keeps its own. The lines stay in order of y, each sorted by x.
void attach_raised_and_lowered(std::vector<const TextSpan*>& spans, std::vector<Line>& lines) {
  if (lines.size() < 2) return;
  std::vector<LineShape> shapes;
  shapes.reserve(lines.size());
  double largest = 0;
  for (const Line& line : lines) largest = std::fmax(largest, shapes.emplace_back(shape_of(line)).size);
  const double window = attach_reach_share * largest + line_tolerance;

  struct Move {
    std::size_t from, to;
    Fragment fragment;
  };
  std::vector<Move> moves;
  std::vector<Fragment> fragments;
  std::vector<std::optional<std::size_t>> best;  // per fragment: the closest line it belongs to
  for (std::size_t i = 0; i < lines.size(); ++i) {
    fragments.clear();
    const auto consider = [&](std::size_t j) {
      // The fragments of line i lie within its line tolerance of its baseline: a line beyond their
      // reach takes none of them.
      const double spread = std::fmax(line_tolerance, line_tolerance_share * shapes[i].size);
      if (!(std::fabs(shapes[j].y - shapes[i].y) <= attach_reach_share * shapes[j].size + spread)) return;
      if (fragments.empty()) fragments = fragments_of(lines[i]), best.assign(fragments.size(), std::nullopt);
      for (std::size_t p = 0; p < fragments.size(); ++p) {
        const auto distance = [&](std::size_t k) { return std::fabs(shapes[k].y - fragments[p].y); };
        if (belongs_to(fragments[p], lines[j], shapes[j]) && (!best[p] || distance(j) < distance(*best[p]))) best[p] = j;
      }
    };
    const auto near = [&](std::size_t j) { return std::fabs(lines[j].front()->y - lines[i].front()->y) <= window; };
    for (std::size_t j = i; j-- > 0 && near(j);) consider(j);
    for (std::size_t j = i + 1; j < lines.size() && near(j); ++j) consider(j);
    for (std::size_t p = 0; p < fragments.size(); ++p) {
      if (best[p]) moves.push_back({i, *best[p], fragments[p]});
    }
  }
  std::vector<bool> takes(lines.size(), false);
  for (const Move& m : moves) takes[m.to] = true;
  std::erase_if(moves, [&](const Move& m) { return takes[m.from]; });
  if (moves.empty()) return;

  // The lines rebuilt: each keeps what did not move, and takes what moved into it.
  std::vector<std::vector<const TextSpan*>> rebuilt(lines.size());
  std::vector<bool> moved(spans.size(), false);
  for (const Move& m : moves) {
    for (std::size_t k = m.fragment.begin; k < m.fragment.end; ++k) {
      rebuilt[m.to].push_back(lines[m.from][k]);
      moved[static_cast<std::size_t>(&lines[m.from][k] - spans.data())] = true;
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const TextSpan*& span : lines[i]) {
      if (!moved[static_cast<std::size_t>(&span - spans.data())]) rebuilt[i].push_back(span);
    }
  }
  std::size_t at = 0;
  lines.clear();
  for (auto& line : rebuilt) {
    if (line.empty()) continue;
    std::copy(line.begin(), line.end(), spans.begin() + static_cast<std::ptrdiff_t>(at));
    lines.emplace_back(spans.data() + at, line.size());
    sort_by_x(lines.back());
    at += line.size();
  }
}

// One line of the page as segments, left to right: segments[begin, end).
struct Row {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct PageSegments {
  std::vector<Segment> segments;
  std::vector<Row> rows;  // top down
};

// Spans into lines by y, lines into segments by horizontal gaps and gutters.
PageSegments page_segments(const PageSpans& page) {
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

  std::vector<Line> lines = lines_of(spans);
  for (const Line line : lines) sort_by_x(line);
  attach_raised_and_lowered(spans, lines);
  const double pw = page.width >= smallest_page_width ? page.width : smallest_page_width;
  const std::vector<Band> gutters = find_gutter_bands(lines, pw);
  const auto spans_gutter = [&](double right, double x) {
    return std::any_of(gutters.begin(), gutters.end(), [&](const Band& g) { return right <= g.low && x >= g.high; });
  };

  // Segments are runs of their line.
  PageSegments out;
  for (const Line line : lines) {
    const std::size_t row_begin = out.segments.size();
    std::size_t from = 0;
    double right = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const TextSpan* span = line[i];
      const double size = i > 0 ? std::fmax(span->font_size, line[i - 1]->font_size) : 0;
      const bool wide_gap = size > 0 && span->x - right > wide_gap_share * size;
      if (i > from && span->x - right <= segment_gap && !spans_gutter(right, span->x) && !wide_gap) {
        right = std::fmax(right, span->x + span->width);
        continue;
      }
      if (i > from) out.segments.push_back(make_segment(line.subspan(from, i - from)));
      from = i;
      right = span->x + span->width;
    }
    if (line.size() > from) out.segments.push_back(make_segment(line.subspan(from)));
    out.rows.push_back({row_begin, out.segments.size()});
  }
  return out;
}

// ---- Reading order ----------------------------------------------------------------------------
// A region of the page (at first the whole page) is cut top down into strips: runs of lines that
// share a vertical band of white space with text on both sides (columns), or runs of lines that
// have none (a title, an abstract, a paragraph across the page). A strip with such bands is read
// column by column, each column again as a region, so a column can hold its own columns or a
// table; a strip of table rows (set wider apart than the lines of running text) is read row by
// row. Strips follow each other top down, so what stands across the page above or below columns
// is read where it stands.

struct Gap {
  double low;
  double high;
};
using Gaps = std::vector<Gap>;  // ascending, disjoint

// One line of a region: its segments there, left to right.
using RegionRow = std::vector<const Segment*>;

// The parts of [from, to] that none of the row's segments covers.
Gaps uncovered(const RegionRow& row, double from, double to) {
  Gaps out;
  double at = from;
  for (const Segment* s : row) {
    if (s->x_min > at) out.push_back({at, s->x_min});
    at = std::fmax(at, s->x_max);
  }
  if (to > at) out.push_back({at, to});
  return out;
}

Gaps intersect(const Gaps& a, const Gaps& b) {
  Gaps out;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    const double low = std::fmax(a[i].low, b[j].low);
    const double high = std::fmin(a[i].high, b[j].high);
    if (high > low) out.push_back({low, high});
    (a[i].high < b[j].high ? i : j) += 1;
  }
  return out;
}

// The gaps that part columns: wide enough, with text of the strip on both sides (lo and hi are
// the strip's leftmost and rightmost text), and inside the page.
Gaps column_gaps(const Gaps& gaps, double lo, double hi, double page_width) {
  Gaps out;
  for (const Gap& g : gaps) {
    if (g.high - g.low >= narrowest_gutter && g.low > lo && g.high < hi && g.low < page_width) out.push_back(g);
  }
  return out;
}

struct Strip {
  std::size_t begin = 0;  // rows [begin, end) of the region
  std::size_t end = 0;
  Gaps gaps;  // white space that every row of the strip leaves (but a stray one)
  double lo = 0, hi = 0;
  std::size_t stray = SIZE_MAX;  // the last row kept in spite of crossing the strip's gaps
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

class RegionReader {
 public:
  explicit RegionReader(double page_width) : page_width_(page_width) {}

  // Top down: from each row, the longest run of rows that keeps white space with text on both
  // sides is a strip of columns; a row that starts no such run is read as it stands.
  void read(const std::vector<RegionRow>& rows, int depth) {
    double from = INFINITY, to = -INFINITY;
    for (const auto& row : rows) {
      for (const Segment* s : row) from = std::fmin(from, s->x_min), to = std::fmax(to, s->x_max);
    }
    std::vector<Gaps> row_gaps;
    row_gaps.reserve(rows.size());
    for (const auto& row : rows) row_gaps.push_back(uncovered(row, from, to));
    for (std::size_t i = 0; i < rows.size();) {
      const Strip strip = strip_from(rows, row_gaps, i);
      read_strip(rows, strip, depth);
      i = strip.end;
    }
  }

  std::vector<const Segment*> order;
  bool split = false;  // some strip was read column by column

 private:
  // From row i, the longest run of rows that keeps white space with text on both sides.
  Strip strip_from(const std::vector<RegionRow>& rows, const std::vector<Gaps>& row_gaps, std::size_t i) const {
    Strip strip{i, i + 1, row_gaps[i], INFINITY, -INFINITY};
    double largest_size = 0;
    for (const Segment* s : rows[i]) {
      strip.lo = std::fmin(strip.lo, s->x_min), strip.hi = std::fmax(strip.hi, s->x_max);
      largest_size = std::fmax(largest_size, s->font_size);
    }
    const double first_size = largest_size;
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
      double lo = strip.lo, hi = strip.hi, size = 0;
      for (const Segment* s : rows[j]) lo = std::fmin(lo, s->x_min), hi = std::fmax(hi, s->x_max), size = std::fmax(size, s->font_size);
      // A title over columns is set larger than they are; a larger heading ends a strip.
      if (size > heading_share * largest_size || (j == i + 1 && first_size > heading_share * size)) break;
      Gaps both = intersect(strip.gaps, row_gaps[j]);
      if (column_gaps(both, lo, hi, page_width_).empty()) {
        // One line that runs into the next column (set too long, or glued to its neighbour)
        // does not end columns that go on below it; it stays where it starts.
        if (!continues_after(rows, row_gaps, strip, j, largest_size)) break;
        both = strip.gaps;
        strip.stray = j;
      }
      strip.end = j + 1;
      strip.gaps = std::move(both);
      strip.lo = lo, strip.hi = hi;
      largest_size = std::fmax(largest_size, size);
    }
    return strip;
  }

  // Row j breaks the strip's columns, but it is set like them (a heading or a caption is not),
  // the rows on either side of it have text in two columns, and the row after it keeps the
  // strip's columns again.
  bool continues_after(const std::vector<RegionRow>& rows, const std::vector<Gaps>& row_gaps, const Strip& strip,
                       std::size_t j, double strip_size) const {
    if (j + 1 >= rows.size() || strip.end - strip.begin < 2 || strip.stray + 1 == j) return false;
    double size = 0;
    for (const Segment* s : rows[j]) size = std::fmax(size, s->font_size);
    if (!(std::fabs(size - strip_size) <= same_size_share * strip_size)) return false;
    const Gaps cuts = column_gaps(strip.gaps, strip.lo, strip.hi, page_width_);
    const auto both_sides = [&](const RegionRow& row) {
      return std::any_of(cuts.begin(), cuts.end(), [&](const Gap& cut) {
        bool left = false, right = false;
        for (const Segment* s : row) left = left || s->x_max <= cut.low, right = right || s->x_min >= cut.high;
        return left && right;
      });
    };
    if (!both_sides(rows[j - 1]) || !both_sides(rows[j + 1])) return false;
    double lo = strip.lo, hi = strip.hi;
    for (const Segment* s : rows[j + 1]) lo = std::fmin(lo, s->x_min), hi = std::fmax(hi, s->x_max);
    return !column_gaps(intersect(strip.gaps, row_gaps[j + 1]), lo, hi, page_width_).empty();
  }

  void in_line_order(const std::vector<RegionRow>& rows, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) order.insert(order.end(), rows[i].begin(), rows[i].end());
  }

  void read_strip(const std::vector<RegionRow>& rows, const Strip& strip, int depth) {
    const Gaps cuts = column_gaps(strip.gaps, strip.lo, strip.hi, page_width_);
    if (cuts.empty() || depth >= deepest_region) return in_line_order(rows, strip.begin, strip.end);
    // Each segment to the column right of the cuts that lie left of it (a NaN place: the first).
    std::vector<std::vector<RegionRow>> columns(cuts.size() + 1);
    std::size_t shared_rows = 0;  // rows with text in more than one column
    for (std::size_t i = strip.begin; i < strip.end; ++i) {
      std::vector<RegionRow*> opened(columns.size(), nullptr);
      std::size_t open = 0;
      for (const Segment* s : rows[i]) {
        std::size_t k = 0;
        while (k < cuts.size() && s->x_min >= cuts[k].high) ++k;
        if (!opened[k]) opened[k] = &columns[k].emplace_back(), ++open;
        opened[k]->push_back(s);
      }
      shared_rows += open > 1 ? 1 : 0;
    }
    if (is_table(columns) || is_grid(columns, cuts, strip.end - strip.begin, shared_rows)) {
      return in_line_order(rows, strip.begin, strip.end);
    }
    if (strip.end - strip.begin >= fewest_gutter_lines) split = true;
    // A narrow left column of the page beside a wider one (a sidebar) is read after it; inside a
    // column, a narrow first column is a table's labels.
    if (depth == 0 && columns.size() == 2 && is_sidebar(columns[0], columns[1], cuts[0])) std::swap(columns[0], columns[1]);
    for (const auto& column : columns) read(column, depth + 1);
  }

  // Rows of cells: the lines of each column stand further apart than the lines of running text.
  // Only lines of one size are measured: the space above or below a heading says nothing.
  static bool is_table(const std::vector<std::vector<RegionRow>>& columns) {
    std::vector<double> pitches, sizes;
    for (const auto& column : columns) {
      for (std::size_t i = 0; i < column.size(); ++i) {
        const double size = column[i].front()->font_size;
        sizes.push_back(size);
        if (i > 0 && std::fabs(column[i - 1].front()->font_size - size) <= same_size_share * size) {
          pitches.push_back(column[i].front()->mean_y - column[i - 1].front()->mean_y);
        }
      }
    }
    const double size = median(sizes);
    return !pitches.empty() && size > 0 && median(pitches) > table_row_pitch * size;
  }

  // Cells rather than lines of text: three rows in four have text in several columns set close together,
  // and most columns are no column of prose. Columns further apart are read as columns, however
  // short their lines (a reference card's keys, then what they do).
  static bool is_grid(const std::vector<std::vector<RegionRow>>& columns, const Gaps& cuts, std::size_t rows,
                      std::size_t shared_rows) {
    if (rows < fewest_gutter_lines || 4 * shared_rows < 3 * rows) return false;
    std::vector<double> sizes;
    for (const auto& column : columns) {
      for (const auto& row : column) sizes.push_back(row.front()->font_size);
    }
    const double size = median(sizes);
    const auto close = [&](const Gap& cut) { return cut.high - cut.low <= grid_gap_ems * size; };
    if (!std::all_of(cuts.begin(), cuts.end(), close)) return false;
    std::size_t cell_columns = 0;
    for (const auto& column : columns) cell_columns += holds_prose(column) ? 0 : 1;
    return 2 * cell_columns > columns.size();
  }

  // Prose: a column some words wide, most of whose lines run to near its width, as the lines of
  // a paragraph do (but its last). A place beyond the page says nothing: prose, to be safe.
  static bool holds_prose(const std::vector<RegionRow>& column) {
    double from = INFINITY, to = -INFINITY;
    std::vector<double> sizes;
    for (const auto& row : column) {
      sizes.push_back(row.front()->font_size);
      for (const Segment* s : row) from = std::fmin(from, s->x_min), to = std::fmax(to, s->x_max);
    }
    if (!std::isfinite(to - from)) return true;
    if (to - from < prose_width_ems * median(sizes)) return false;
    std::size_t full = 0;
    for (const auto& row : column) {
      double start = INFINITY, end = -INFINITY;
      for (const Segment* s : row) start = std::fmin(start, s->x_min), end = std::fmax(end, s->x_max);
      full += end - start >= full_line_share * (to - from) ? 1 : 0;
    }
    return 2 * full >= column.size();
  }

  bool is_sidebar(const std::vector<RegionRow>& left, const std::vector<RegionRow>& right, const Gap& cut) const {
    double left_from = INFINITY, right_from = INFINITY, right_to = -INFINITY;
    for (const auto& row : left) {
      for (const Segment* s : row) left_from = std::fmin(left_from, s->x_min);
    }
    for (const auto& row : right) {
      for (const Segment* s : row) right_from = std::fmin(right_from, s->x_min), right_to = std::fmax(right_to, s->x_max);
    }
    // Widths as far as the start of the next column, gutter included.
    const double left_width = cut.high - left_from;
    const double right_width = right_to - right_from;
    return narrow_left_share * page_width_ > left_width && left_width < sidebar_share * right_width;
  }

  double page_width_;
};

// A word broken at a line's end: the line ends in a letter and a hyphen, and the line below it in
// the same column goes on in lower case. The word is read whole, without its hyphen.
bool continues_hyphenated(const Segment& line, const Segment& next) {
  const std::string_view end = line.text;
  const std::string_view start = next.text;
  if (end.size() < 2 || end.back() != '-' || start.empty()) return false;
  const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80; };
  const auto lower = [](char c) { return std::islower(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80; };
  return letter(end[end.size() - 2]) && lower(start.front()) && next.mean_y > line.mean_y &&
         next.x_min < line.x_max && line.x_min < next.x_max;
}

}  // namespace

LayoutPage layout_page(const PageSpans& page) {
  const PageSegments laid = page_segments(page);
  const double pw = page.width >= smallest_page_width ? page.width : smallest_page_width;

  std::vector<RegionRow> rows;
  rows.reserve(laid.rows.size());
  for (const Row& r : laid.rows) {
    RegionRow& row = rows.emplace_back();
    for (std::size_t i = r.begin; i < r.end; ++i) row.push_back(&laid.segments[i]);
  }
  LayoutPage out;
  std::vector<const Segment*> order;
  if (std::isfinite(pw) && pw <= widest_split_page) {
    RegionReader reader(pw);
    reader.read(rows, 0);
    order = std::move(reader.order);
    out.split = reader.split;
  } else {
    for (const auto& row : rows) order.insert(order.end(), row.begin(), row.end());
  }
  const Segment* previous = nullptr;
  for (const Segment* s : order) {
    if (previous && continues_hyphenated(*previous, *s)) {
      out.text.pop_back();
    } else if (!out.text.empty()) {
      out.text.append("\n\n");
    }
    out.text.append(s->text);
    previous = s;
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
