// Base64 of RFC 4648: the standard alphabet ("+", "/") and the URL-safe one ("-", "_"), always
// padded with "=". Decoding is strict: only alphabet symbols and the canonical padding, and the
// bits of the last symbol beyond the data must be zero, so every byte string has one text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace vl::utils {

enum class Base64Alphabet { standard, url_safe };

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard);

// Failure texts describe the fault: "invalid symbol {byte as number} at offset {n}", "invalid
// length {n}", "invalid padding", "invalid last symbol {byte as number} at offset {n}".
Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::standard);
// The same strict decoding where the reason does not matter.
std::optional<std::string> decode_base64(std::string_view text, Base64Alphabet alphabet);

// The strict decoding, except that the padding may be left out (RFC 4648 §3.2 allows it where the
// length is known, and base64url senders such as Gmail's API often do); a text with padding must
// have all of it.
std::optional<std::string> decode_base64_padding_optional(std::string_view text, Base64Alphabet alphabet);

// Base64 of a transfer encoding: characters outside the standard alphabet are skipped and the
// padding is optional, as mail readers take it. Decodes what the groups give; never fails.
std::string decode_base64_lenient(std::string_view text);

}  // namespace vl::utils
