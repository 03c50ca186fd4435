// The text-integrity guard.
#include "context_pack/text_integrity.hpp"

#include <cstdlib>
#include <fmt/format.h>

#include "context_pack/text.hpp"

namespace vl::context_pack {

std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Copied in runs between the carriage returns: most text has none.
  std::size_t from = 0;
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1)) {
    if (cr + 1 >= text.size() || text[cr + 1] != '\n') continue;
    out.append(text.substr(from, cr - from));
    from = cr + 1;
  }
  out.append(text.substr(from));
  return out;
}

std::string canonical_normalize(std::string_view text) {
  // The lines are read without a line-ending pass first: each line loses the one carriage return
  // before its line feed either way, and its trailing white space (carriage returns too) is cut.
  const std::string_view unified = text;
  const bool final_line_feed = !unified.empty() && unified.back() == '\n';
  std::string out;
  out.reserve(unified.size());
  bool first = true;
  bool previous_empty = false;
  for_each_line(unified, [&](std::string_view line) {
    const std::string_view kept = trim_end(line);
    // A run of blank lines leaves one empty line, also at the very start.
    if (kept.empty() && previous_empty && !first) return;
    if (!first) out.push_back('\n');
    out.append(kept);
    first = false;
    previous_empty = kept.empty();
  });
  if (final_line_feed && (out.empty() || out.back() != '\n')) out.push_back('\n');
  return out;
}

std::string content_skeleton(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode_at(text, i);
    if (!is_white_space(d.value)) out.append(text.substr(i, d.length));
    i += d.length;
  }
  return out;
}

namespace {

// The bytes of a text's skeleton one at a time: the bytes of every character that is not white
// space, in order.
class SkeletonBytes {
 public:
  explicit SkeletonBytes(std::string_view text) : text_(text) {}
  // The next byte, or -1 at the end.
  int next() {
    while (left_ == 0) {
      if (at_ >= text_.size()) return -1;
      const auto b = static_cast<unsigned char>(text_[at_]);
      if (b < 0x80) {  // most text: ASCII, answered without decoding
        ++at_;
        if (!is_white_space(b)) return b;
        continue;
      }
      const unicode::WhiteSpaceStep step = unicode::white_space_at(text_, at_);
      if (step.white) {
        at_ += step.length;
      } else {
        left_ = step.length;
      }
    }
    --left_;
    return static_cast<unsigned char>(text_[at_++]);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t left_ = 0;  // bytes of the current kept character still to give
};

}  // namespace

bool same_content_skeleton(std::string_view a, std::string_view b) {
  SkeletonBytes x(a);
  SkeletonBytes y(b);
  for (;;) {
    const int p = x.next();
    if (p != y.next()) return false;
    if (p < 0) return true;
  }
}

Result<void> check_normalized_content(std::string_view before, std::string_view after) {
  // Carriage returns are white space, so the skeleton needs no line-ending pass first.
  if (!same_content_skeleton(before, after)) {
    return fail_text("non-whitespace content changed during normalization (skeleton mismatch)");
  }
  return Ok{};
}

Result<void> check_canonical_normalization(std::string_view before, std::string_view after) {
  if (after != canonical_normalize(before)) return fail_text("normalized output does not match canonical normalize(before)");
  return check_normalized_content(before, after);
}

std::optional<std::string> check_skeleton(std::string_view before, std::string_view after) {
  if (!warn_skeleton_enabled()) return std::nullopt;
  if (same_content_skeleton(before, after)) return std::nullopt;
  const std::string a = content_skeleton(before);
  const std::string b = content_skeleton(after);
  return fmt::format("[integrity] non-whitespace content skeleton changed (len {} \xE2\x86\x92 {})", a.size(), b.size());
}

bool warn_skeleton_value_enabled(std::optional<std::string_view> value) {
  if (!value || !is_valid_utf8(*value)) return false;
  const std::string folded = unicode::ascii_lower(trim(*value));
  return folded == "1" || folded == "on" || folded == "yes" || folded == "true";
}

bool warn_skeleton_enabled() {
  // A function-local static is initialised once, safely when threads ask at the same time.
  static const bool enabled = [] {
    const char* value = std::getenv("VARNELITH_INTEGRITY_WARN_SKELETON");
    return warn_skeleton_value_enabled(value ? std::optional<std::string_view>(value) : std::nullopt);
  }();
  return enabled;
}

}  // namespace vl::context_pack
