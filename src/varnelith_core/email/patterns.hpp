// Shared by the e-mail files: one replace-all pass with a callback.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace vl::core {

// Every non-overlapping match, left to right, replaced by what `emit(out, groups)` appends
// (groups[0] is the whole match, then the pattern's groups); the text between matches is
// copied, and the output is never scanned again. An empty match copies one byte and moves on.
template <class Emit>
std::string replace_matches(std::string_view text, const RE2& pattern, Emit&& emit) {
  constexpr int max_groups = 4;
  const int groups = pattern.NumberOfCapturingGroups() + 1;
  re2::StringPiece found[max_groups];
  std::string_view views[max_groups];
  std::string out;
  std::size_t pos = 0;
  const re2::StringPiece input(text.data(), text.size());
  while (pos <= text.size() &&
         pattern.Match(input, pos, text.size(), RE2::UNANCHORED, found, groups < max_groups ? groups : max_groups)) {
    const std::size_t start = static_cast<std::size_t>(found[0].data() - text.data());
    const std::size_t end = start + found[0].size();
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(pos, start - pos));
    for (int g = 0; g < groups && g < max_groups; ++g) views[g] = std::string_view(found[g].data(), found[g].size());
    emit(out, views);
    if (end == start) {
      if (start < text.size()) out += text[start];
      pos = start + 1;
    } else {
      pos = end;
    }
  }
  if (pos == 0) return std::string(text);
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace vl::core
