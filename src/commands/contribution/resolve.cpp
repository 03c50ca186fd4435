// Contribution resolution and its report.
#include "commands/contribution/resolve.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "commands/pack_build/output/manifests.hpp"
#include "json/unicode.hpp"
#include "json/writer.hpp"
#include "model/contribution.hpp"
#include "utils/file_io.hpp"
#include "utils/text.hpp"

namespace vl::commands::contribution {
namespace {

namespace fs = std::filesystem;

// Splits a response's tokens in one of two ways. Section ids found literally in the response
// decide the split by the manifest's token estimates; only when none is found is the response
// compared with the marked sections of the combined files. Both sides of that comparison go
// through the same normalization, so a range is a position in the normalized response, not in its
// bytes. Sections claim ranges one after another, and a claimed character counts for no later
// section. Totals per author then become percentages.
constexpr std::string_view explicit_method = "explicit_section_id";
constexpr std::string_view overlap_method = "overlap";

// May append more than one value: U+0130 lowers to U+0069 followed by U+0307, so output positions
// need not match input positions.
void append_lower(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(unicode::ascii_lower(c));
    return;
  }
  // One character alone: its full mapping, without the context rules of whole-text lowering.
  icu::UnicodeString one(static_cast<UChar32>(c));
  // The root locale keeps the mapping independent of the process's default locale.
  one.toLower(icu::Locale::getRoot());
  for (int32_t i = 0; i < one.length();) {
    const UChar32 lc = one.char32At(i);
    out.push_back(static_cast<char32_t>(lc));
    i += U16_LENGTH(lc);
  }
}

// The empty check matters because all_of is true for an empty range.
bool all_white_space(std::u32string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char32_t c) { return text::is_white_space(c); });
}

// Half-open, counted in Unicode scalar values of the normalized response.
struct Range {
  std::size_t start;
  std::size_t end;  // exclusive
};

std::vector<Range> merged(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  std::vector<Range> out;
  for (const Range& r : ranges) {
    // Touching ranges join as well as overlapping ones: [0,4) and [4,6) give [0,6).
    if (!out.empty() && r.start <= out.back().end) {
      // The maximum keeps a nested range from shortening the one around it, as with [0,10)
      // followed by [2,5).
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// The parts of `r` outside every claimed range.
std::vector<Range> unclaimed_parts(const Range& r, const std::vector<Range>& claimed) {
  std::vector<Range> parts{r};
  for (const Range& c : claimed) {
    // Each claimed range cuts the pieces the earlier ones left, so `claimed` needs no order. For
    // [0,10) with [2,4) and [6,8) claimed, the pieces are [0,2) and [4,10), then [0,2), [4,6) and
    // [8,10).
    std::vector<Range> next;
    for (const Range& p : parts) {
      if (c.end <= p.start || c.start >= p.end) {
        next.push_back(p);
        continue;
      }
      if (p.start < c.start) next.push_back({p.start, c.start});
      if (c.end < p.end) next.push_back({c.end, p.end});
    }
    parts = std::move(next);
  }
  return parts;
}

// Ranges of the response matched by the section: at every position of the section its longest
// run that occurs in the response, and every non-overlapping occurrence of that run.
std::vector<Range> matched_ranges(std::u32string_view section, std::u32string_view response) {
  std::vector<Range> ranges;
  for (std::size_t i = 0; i < section.size(); ++i) {
    // Growing by one until the search fails finds the longest run, since every prefix of an
    // occurring run occurs too.
    std::size_t best = 0;
    while (i + best < section.size() && response.find(section.substr(i, best + 1)) != std::u32string_view::npos) ++best;
    if (best == 0) continue;
    const std::u32string_view run = section.substr(i, best);
    // Ranges from different positions may overlap, so callers merge them. Section "aba" in
    // response "ababa" gives [0,3) from its first position, [1,3) and [3,5) from the second and
    // three single characters from the last; merged, that is [0,5).
    for (std::size_t at = response.find(run); at != std::u32string_view::npos; at = response.find(run, at + best)) {
      ranges.push_back({at, at + best});
    }
  }
  return ranges;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Equality lets the pass after a final line feed run; it finds an empty last line and stops, so
  // "a\n" is one line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (last && line.empty()) break;
    lines.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return lines;
}

// The first white-space-separated token that begins with "section_id=", without that prefix.
std::optional<std::string_view> marked_section_id(std::string_view after_marker) {
  constexpr std::string_view key = "section_id=";
  std::size_t pos = 0;
  while (pos < after_marker.size()) {
    // Decoded by character rather than byte, because white space can take several bytes in UTF-8.
    const text::Decoded d = text::decode_at(after_marker, pos);
    if (text::is_white_space(d.value)) {
      pos += d.length;
      continue;
    }
    std::size_t end = pos;
    while (end < after_marker.size()) {
      const text::Decoded e = text::decode_at(after_marker, end);
      if (text::is_white_space(e.value)) break;
      end += e.length;
    }
    const std::string_view token = after_marker.substr(pos, end - pos);
    // A bare "section_id=" yields an empty id, which is different from no id at all.
    if (token.starts_with(key)) return token.substr(key.size());
    pos = end;
  }
  return std::nullopt;
}

void collect_marked_sections(std::string_view file_text, std::map<std::string, std::string>& texts) {
  const std::vector<std::string_view> lines = split_lines(file_text);
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::size_t at = lines[i].find(section_marker);
    if (at == std::string_view::npos) {
      ++i;
      continue;
    }
    const auto id = marked_section_id(lines[i].substr(at + section_marker.size()));
    ++i;
    // A marker without an id starts no section; the next line is examined as any other.
    if (!id) continue;
    std::string collected;
    // Stops on the next marker line without consuming it, so the outer loop examines it. After a
    // marker without an id, lines are passed over until another marker.
    for (; i < lines.size() && lines[i].find(section_marker) == std::string_view::npos; ++i) {
      collected += lines[i];
      collected += '\n';
    }
    // Assignment, not insertion: a later section with the same id replaces the earlier text.
    texts[std::string(*id)] = std::string(text::trim(collected));
  }
}

Result<std::map<std::string, std::string>> read_section_texts(const fs::path& combined) {
  std::map<std::string, std::string> texts;
  std::error_code ec;
  // A combined folder that is missing or whose status cannot be read gives no texts rather than an
  // error.
  if (const auto status = fs::status(combined, ec); ec || status.type() == fs::file_type::not_found) return texts;
  fs::directory_iterator it(combined, ec);
  if (ec) return fail("Read combined dir: {}", ec.message());
  std::vector<fs::path> files;
  // A failed increment makes the iterator equal to the end, so the error is checked after the
  // loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".md") files.push_back(it->path());
  }
  if (ec) return fail("Dir entry: {}", ec.message());
  // Directory order is unspecified; sorting fixes which file's text is kept when an id occurs in
  // several.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    auto text = utils::read_file_text(file, max_markdown_bytes);
    if (!text.ok() || !utils::is_valid_utf8(*text)) continue;  // counts as an empty file
    collect_marked_sections(*text, texts);
  }
  return texts;
}

// Rounds down. The product is formed in 128 bits so it cannot overflow, and `whole` must not be
// zero: 10 * 1 / 3 gives 3.
std::uint64_t share_of(std::uint64_t total, std::uint64_t part, std::uint64_t whole) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(total) * part / whole);
}

}  // namespace

std::u32string normalize_for_matching(std::string_view input) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(input.data(), static_cast<int32_t>(input.size())));
  // If ICU fails, matching goes on with the text as it was before composition.
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_SUCCESS(status)) text = std::move(composed);
  }
  std::u32string out;
  out.reserve(static_cast<std::size_t>(text.length()));
  std::u32string lower;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    lower.clear();
    append_lower(lower, static_cast<char32_t>(c));
    if (all_white_space(lower)) {
      // One space stands for a whole run: a tab, a line feed and a space between two words leave a
      // single space.
      if (out.empty() || out.back() != U' ') out.push_back(U' ');
    } else {
      out += lower;
    }
  }
  std::size_t begin = 0;
  while (begin < out.size() && text::is_white_space(out[begin])) ++begin;
  std::size_t end = out.size();
  while (end > begin && text::is_white_space(out[end - 1])) --end;
  return out.substr(begin, end - begin);
}

Result<ContributionReport> resolve_contribution(std::string_view response, const fs::path& pack) {
  auto manifest_text = utils::read_file_text(pack / build::contribution_manifest_file, build::max_manifest_bytes);
  if (!manifest_text.ok()) return fail("Failed to read contribution-manifest.json: {}", manifest_text.error().text);
  // Bytes that are not UTF-8 are not text: the file cannot be read, whatever JSON it might hold.
  if (const auto fault = utils::find_utf8_fault(*manifest_text)) {
    return fail("Failed to read contribution-manifest.json: {}", fault->message);
  }
  auto manifest = model::read_contribution_manifest(*manifest_text);
  if (!manifest.ok()) return fail("Invalid contribution-manifest.json: {}", manifest.error().text);
  // The last occurrence of a section id wins.
  std::map<std::string, std::string> author_of;
  std::map<std::string, std::int32_t> estimate_of;
  for (const model::ManifestSection& s : manifest->sections) {
    author_of[s.section_id] = s.author_id;
    estimate_of[s.section_id] = s.token_estimate;
  }
  // Read before the method is chosen, so a folder that exists but cannot be listed fails the
  // report even when ids alone would decide it.
  VL_TRY(const auto section_texts, read_section_texts(pack / "combined"));
  const std::u32string normalized = normalize_for_matching(response);
  ContributionReport report;
  // Four normalized characters count as one token: 402 give 100. The minimum of 1 keeps the
  // percentage division below from dividing by zero.
  report.total_tokens = std::max<std::uint64_t>(normalized.size() / 4, 1);

  std::map<std::string, std::uint64_t> totals;
  // A set, so an id listed twice in the manifest is counted once.
  std::set<std::string> found;
  for (const model::ManifestSection& s : manifest->sections) {
    // Searches the raw response, so case and spacing must match exactly.
    if (response.find(s.section_id) != std::string_view::npos) found.insert(s.section_id);
  }
  if (!found.empty()) {
    report.attribution_method = explicit_method;
    for (const std::string& id : found) {
      // A negative estimate counts as zero. These sums come from the manifest and may exceed
      // total_tokens.
      totals[author_of[id]] += static_cast<std::uint64_t>(std::max<std::int32_t>(estimate_of[id], 0));
    }
  } else {
    report.attribution_method = overlap_method;
    std::vector<const model::ManifestSection*> ordered;
    for (const model::ManifestSection& s : manifest->sections) ordered.push_back(&s);
    // Order decides who is credited for shared text, because earlier sections claim it first.
    // Stability keeps manifest order for equal keys.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
      if (a->file_id != b->file_id) return a->file_id < b->file_id;
      return a->section_index < b->section_index;
    });
    struct Record {
      std::string author;
      std::uint64_t covered;
    };
    std::vector<Record> records;
    std::vector<Range> claimed;
    for (const model::ManifestSection* s : ordered) {
      const auto text = section_texts.find(s->section_id);
      if (text == section_texts.end() || text->second.empty()) continue;
      const std::u32string section = normalize_for_matching(text->second);
      std::vector<Range> parts;
      for (const Range& r : merged(matched_ranges(section, normalized))) {
        for (const Range& p : unclaimed_parts(r, claimed)) parts.push_back(p);
      }
      parts = merged(std::move(parts));
      std::uint64_t covered = 0;
      for (const Range& p : parts) {
        covered += p.end - p.start;
        // Claimed only once this section's parts are complete, so a second manifest entry with the
        // same id covers nothing.
        claimed.push_back(p);
      }
      records.push_back({s->author_id, covered});
    }
    std::uint64_t sum = 0;
    for (const Record& r : records) sum += r.covered;
    // With nothing covered, the report has no contributors but still names the overlap method.
    if (sum > 0) {
      std::uint64_t remainder = report.total_tokens;
      for (const Record& r : records) {
        const std::uint64_t share = share_of(report.total_tokens, r.covered, sum);
        totals[r.author] += share;
        remainder -= share;
      }
      // Rounding down can leave tokens over; the first record with coverage takes them, so the
      // shares add up to total_tokens. Ten tokens over three equal coverages give 3, 3 and 3, then
      // 4, 3 and 3.
      if (remainder > 0) {
        for (const Record& r : records) {
          if (r.covered == 0) continue;
          totals[r.author] += remainder;
          break;
        }
      }
    }
  }
  for (const auto& [author, tokens] : totals) {
    // The cap matters for explicit ids: an estimate of 250 against 100 total tokens would be 250
    // percent and is reported as 100.
    report.contributors.push_back(
        {author, tokens, std::min<std::uint64_t>(share_of(tokens, 100, report.total_tokens), 100)});
  }
  return report;
}

// A failed write fails the whole call, so the caller does not get the text either.
Result<std::string> generate_contribution_report(std::string_view response, const fs::path& pack,
                                                 const std::optional<fs::path>& output) {
  VL_TRY(const ContributionReport report, resolve_contribution(response, pack));
  std::string text = json::write_indented(json::to_value(report));
  if (output) {
    if (auto written = utils::write_file_synced(*output, text); !written.ok()) {
      return fail("Write report: {}", written.error().text);
    }
  }
  return text;
}

}  // namespace vl::commands::contribution
