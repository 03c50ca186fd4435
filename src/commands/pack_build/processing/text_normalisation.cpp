/*
 * Brings converted Markdown into canonical form and falls back to the input whenever the result
 * cannot be vouched for. The two-argument call reads the process-wide switch and hands it to the
 * three-argument one, which does the work, so a caller can also set the switch itself. There an
 * empty result is refused first, an unchanged one returned early, and only a changed one goes
 * through the content check.
 */
#include "commands/pack_build/processing/text_normalisation.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "commands/pack_build/diagnostics.hpp"
#include "context_pack/text_integrity.hpp"
#include "utils/text.hpp"

namespace vl::commands::build {

bool postprocess_value_enabled(std::optional<std::string_view> value) {
  if (!value) return true;
  // Trimming and lowering come first, so " On " counts as "on"; a set value outside the list, such
  // as "2", turns the switch off.
  const std::string v = text::ascii_lower(text::trim(*value));
  return v == "1" || v == "on" || v == "yes" || v == "true" || v == "enabled";
}

bool postprocess_text_enabled() {
  // A function-local static is initialised once, safely against concurrent first calls.
  static const bool enabled = [] {
    const char* raw = std::getenv("TRESK_POSTPROCESS_TEXT");
    // The null test must come first, since the calls after it read the text. Bytes that are not
    // UTF-8 count as unset, which means on.
    if (raw == nullptr || !text::is_valid_utf8(raw)) return postprocess_value_enabled(std::nullopt);
    return postprocess_value_enabled(std::string_view(raw));
  }();
  return enabled;
}

std::string normalize_with_integrity(std::string_view label, std::string_view markdown) {
  return normalize_with_integrity(label, markdown, postprocess_text_enabled());
}

std::string normalize_with_integrity(std::string_view label, std::string_view markdown, bool enabled) {
  if (!enabled) return std::string(markdown);
  std::string normalised = context_pack::canonical_normalize(markdown);
  if (text::trim(normalised).empty()) {
    warn_line(fmt::format("[postprocess] Normalized markdown for {} was empty, keeping original output",
                          quoted_text(label)));
    return std::string(markdown);
  }
  // Already in the canonical form: nothing was changed that a check could find.
  if (normalised == markdown) return normalised;
  // `normalised` is canonical_normalize(markdown) by construction; only the content is checked.
  if (auto check = context_pack::check_normalized_content(markdown, normalised); !check) {
    error_line(fmt::format("[integrity] normalization invariant failed for {}: {}", quoted_text(label),
                           check.error().text));
    return std::string(markdown);
  }
  return normalised;
}

}  // namespace vl::commands::build
