// The one-line summary of a navigation entry.
#include "context_pack/entry_summary.hpp"

#include <fmt/format.h>

#include "context_pack/pack_navigation.hpp"
#include "context_pack/text.hpp"

namespace vl::context_pack {

namespace {

// Four bytes in all, as the dot takes two in UTF-8. build_entry_summary cuts exactly this many off
// the front when the suffix has to stand alone.
constexpr std::string_view separator = " \xC2\xB7 ";  // space, U+00B7 MIDDLE DOT, space
constexpr std::string_view ellipsis = "...";
// With less room than this for the lead, build_entry_summary drops the lead instead of showing a
// stub of it.
constexpr std::size_t min_lead_room = 12;
constexpr std::size_t max_skipped_value_bytes = 200;
constexpr std::size_t max_skipped_heading_bytes = 120;
constexpr std::size_t min_prose_bytes = 12;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// May return fewer than max_bytes: the cut moves back to a character boundary so that no UTF-8
// sequence is split.
std::string cut_to(std::string_view text, std::size_t max_bytes) {
  return std::string(text.substr(0, floor_char_boundary(text, max_bytes)));
}

// A metadata line: a single word key, a colon and a short value.
bool is_key_value_line(std::string_view t) {
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view key = trim(t.substr(0, colon));
  const std::string_view value = trim(t.substr(colon + 1));
  // A key has to start with a letter and hold no spaces: "Author: Kim" is metadata, while "12:30
  // start" and "See also: notes" stay candidates for the lead.
  if (key.empty() || !is_ascii_letter(key.front())) return false;
  for (char c : key) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return false;
  }
  return value.size() < max_skipped_value_bytes;
}

// A short heading that does not read like a sentence.
bool is_label_heading(std::string_view t) {
  if (t.empty() || t.front() != '#') return false;
  const std::size_t past = t.find_first_not_of('#');
  const std::string_view rest = past == std::string_view::npos ? std::string_view{} : trim(t.substr(past));
  // "# Setup" is a label and is skipped; "# What is new?" goes on to the prose test. A line of
  // nothing but '#' has an empty rest and counts as a label too.
  return rest.size() < max_skipped_heading_bytes && rest.find_first_of(".?!") == std::string_view::npos;
}

// One sign is enough: "Yes." passes by its full stop, while "Contents" has no sentence mark and
// only 8 bytes, so it fails.
bool reads_like_prose(std::string_view s) {
  return s.find(". ") != std::string_view::npos || s.ends_with('.') || s.find('?') != std::string_view::npos ||
         s.find('!') != std::string_view::npos || s.size() >= min_prose_bytes;
}

}  // namespace

std::string strip_inline_markdown(std::string_view line) {
  std::string_view t = trim(line);
  if (t.empty()) return {};
  // A lone backtick is front and back at once; the size test keeps it as text.
  if (t.size() > 1 && t.front() == '`' && t.back() == '`') t = t.substr(1, t.size() - 2);
  while (!t.empty() && t.front() == '#') {
    const std::size_t past = t.find_first_not_of('#');
    t = trim_start(t.substr(past == std::string_view::npos ? t.size() : past));
  }
  std::string s;
  s.reserve(t.size());
  for (char c : t) {
    if (c != '*') s.push_back(c);
  }
  // Only the first '[' is tried.
  const std::size_t open = s.find('[');
  // In "see [docs](x) now" open is 4, close 9 and paren 12, which leaves "see docs now". Brackets
  // without a "(" right after them stay as they are.
  if (open != std::string::npos) {
    const std::size_t close = s.find(']', open + 1);
    if (close != std::string::npos && close + 1 < s.size() && s[close + 1] == '(') {
      const std::size_t paren = s.find(')', close + 2);
      if (paren != std::string::npos) {
        s = s.substr(0, open) + s.substr(open + 1, close - open - 1) + s.substr(paren + 1);
      }
    }
  }
  return collapse_white_space(s);
}

std::string summary_lead_text(std::string_view text, std::string_view doc_type, std::string_view name) {
  bool in_fence = false;
  std::string lead;
  bool done = false;
  for_each_line(text, [&](std::string_view line) {
    if (done) return;
    const std::string_view t = trim(line);
    // The fence line itself never becomes the lead. A fence that is not closed hides all the lines
    // after it, so the fallback is used if nothing was found before.
    if (t.size() >= 3 && t.starts_with("```")) {
      in_fence = !in_fence;
      return;
    }
    if (in_fence || t.empty() || t == "---") return;
    if (is_key_value_line(t) || is_label_heading(t)) return;
    // Prose is judged on the stripped text: "**Overview**" has 12 bytes as written but 8 without
    // its asterisks, and is passed over.
    const std::string s = std::string(trim(strip_inline_markdown(line)));
    if (s.empty() || !reads_like_prose(s)) return;
    // Each pass resolves one link, so the second pass also unlinks the next one in the line.
    lead = strip_inline_markdown(s);
    done = true;  // an empty second pass ends the scan with the fallback
  });
  if (!lead.empty()) return lead;
  return fmt::format("{}{}{}", doc_type, separator, name);
}

std::string build_entry_summary(std::string_view text, std::string_view doc_type, std::string_view name,
                                std::string_view source) {
  const std::string lead = summary_lead_text(text, doc_type, name);
  const ContentCounts counts = content_counts(text);
  // The suffix starts with the separator, so it can follow a lead directly: " · pdf · a.pdf · ~120
  // chars · 9 lines".
  const std::string suffix = fmt::format("{0}{1}{0}{2}{0}~{3} chars{0}{4} lines", separator, doc_type, source,
                                         counts.chars, counts.lines);
  if (lead.size() + suffix.size() <= max_summary_bytes) return lead + suffix;
  // Both subtractions are guarded because the sizes are unsigned. A suffix of 60 bytes leaves 140,
  // less 3 for the ellipsis: up to 137 bytes of lead, and 200 in total.
  std::size_t room = suffix.size() < max_summary_bytes ? max_summary_bytes - suffix.size() : 0;
  room = room > ellipsis.size() ? room - ellipsis.size() : 0;
  if (room >= min_lead_room) return cut_to(lead, room) + std::string(ellipsis) + suffix;
  // A long source can use up the room; the suffix then stands alone, and is itself cut if it is
  // still over the limit.
  const std::string alone = suffix.substr(separator.size());
  if (alone.size() <= max_summary_bytes) return alone;
  return cut_to(alone, max_summary_bytes - ellipsis.size()) + std::string(ellipsis);
}

}  // namespace vl::context_pack
