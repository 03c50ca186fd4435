// Clean-up of extracted PDF text: repeated header and footer lines, and paragraph reflow.
#include "varnelith_core/pdf/pdf_internal.hpp"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "varnelith_core/pdf/text_units.hpp"

namespace vl::core::pdf {
namespace {

constexpr std::size_t fewest_pages = 3;
constexpr double repeat_share = 0.6;
constexpr std::size_t fewest_repeats = 3;
constexpr std::size_t shortest_counted_key = 12;  // bytes: shorter lines (page numbers, titles) stay

// Lines split at "\n"; a "\r" just before the "\n" is dropped; no empty line after a final "\n".
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      f(text.substr(pos));
      return;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    pos = nl + 1;
  }
}

}  // namespace

std::vector<std::string> remove_repeated_page_lines(const std::vector<std::string>& pages) {
  const std::size_t page_count = pages.size();
  if (page_count < fewest_pages) return pages;
  // Rounded up, so the share is a true minimum: 12 pages give 7.2, hence 8. For 3 pages the share
  // alone would give 2, and the floor raises that to 3, so there a line must be on every page.
  const auto threshold = std::max<std::size_t>(
      static_cast<std::size_t>(std::ceil(repeat_share * static_cast<double>(page_count))),
      fewest_repeats);

  // Pages are walked in order, so remembering the last page a key was counted for is enough to
  // count each page once.
  struct Seen {
    std::size_t last_page;
    std::size_t pages;
  };
  std::unordered_map<std::string, Seen> counts;
  for (std::size_t i = 0; i < page_count; ++i) {
    for_each_line(pages[i], [&](std::string_view line) {
      std::string key = line_key(line);
      if (key.size() < shortest_counted_key) return;
      auto [it, inserted] = counts.try_emplace(std::move(key), Seen{i, 1});
      // A second occurrence on the same page finds last_page equal to i and adds nothing.
      if (!inserted && it->second.last_page != i) {
        it->second.last_page = i;
        ++it->second.pages;
      }
    });
  }
  std::unordered_set<std::string> repeated;
  for (const auto& [key, seen] : counts) {
    if (seen.pages >= threshold) repeated.insert(key);
  }
  // Handing back the input keeps its "\r\n" endings and final newlines, which the rebuilding below
  // would drop.
  if (repeated.empty()) return pages;

  // Shared by all pages: the first occurrence of a repeated line in the whole document stays, and
  // later ones go, even on the same page.
  std::unordered_set<std::string> already_seen;
  std::vector<std::string> out;
  out.reserve(page_count);
  for (const auto& page : pages) {
    std::string rebuilt;
    bool first = true;
    for_each_line(page, [&](std::string_view line) {
      std::string key = line_key(line);
      if (key.size() >= shortest_counted_key && repeated.contains(key)) {
        if (!already_seen.insert(std::move(key)).second) return;
      }
      // Testing the flag rather than rebuilt.empty() keeps a leading blank line, which appends
      // nothing but still needs its newline.
      if (!first) rebuilt.push_back('\n');
      rebuilt.append(line);
      first = false;
    });
    // A page that lost all its lines is still pushed, as an empty string, so the result matches
    // the input page for page.
    out.push_back(std::move(rebuilt));
  }
  return out;
}

// Joins the lines between blank ones with single spaces: "a\nb\n\n\nc" becomes "a b\n\nc".
std::string reflow_paragraphs(std::string_view text) {
  std::string normalised;
  normalised.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // for_each_line splits only at "\n", so a lone "\r" must become one; "\r\n" becomes a single
    // "\n", or every such line end would add a blank line and break the paragraph.
    if (text[i] == '\r') {
      normalised.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalised.push_back(text[i]);
    }
  }

  std::string out;
  out.reserve(normalised.size());
  std::string buffer;
  auto end_paragraph = [&] {
    const std::string_view trimmed = text::trim(buffer);
    if (!trimmed.empty()) {
      if (!out.empty()) out.append("\n\n");
      out.append(trimmed);
    }
    buffer.clear();
  };
  for_each_line(normalised, [&](std::string_view line) {
    bool any = false;
    for_each_word(line, [&](std::string_view word) {
      if (!buffer.empty()) buffer.push_back(' ');
      buffer.append(word);
      any = true;
    });
    // A line of nothing but white space counts as blank. Several in a row add no extra breaks,
    // since an empty buffer appends nothing.
    if (!any) end_paragraph();
  });
  // The last paragraph may have no blank line after it to end it.
  end_paragraph();
  return out;
}

}  // namespace vl::core::pdf
