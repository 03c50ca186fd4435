// Decimal text to a signed 64-bit integer.
#include "model/decimal_text.hpp"

#include <charconv>
#include <string>

namespace vl::model {

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with its sign, so the most negative value fits and one beyond it does not.
  // Built by appending: "-" + std::string draws a false -Wrestrict from GCC 12 at -O3.
  std::string signed_digits(negative ? "-" : "");
  signed_digits += text;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (ec != std::errc() || end != signed_digits.data() + signed_digits.size()) return std::nullopt;
  return value;
}

}  // namespace vl::model
