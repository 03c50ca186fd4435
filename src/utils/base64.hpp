// Base64 decoding with canonical padding, in the standard or the URL-safe alphabet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vl::utils {

enum class Base64Alphabet { standard, url_safe };

// The decoded bytes; none unless the text is canonical base64 of that alphabet: a length that
// is a multiple of four, "=" only as the last one or two characters, and no bits left over in
// the last group.
std::optional<std::string> decode_base64(std::string_view text, Base64Alphabet alphabet);

// Base64 of a transfer encoding: characters outside the standard alphabet are skipped and the
// padding is optional, as mail readers take it. Decodes what the groups give; never fails.
std::string decode_base64_lenient(std::string_view text);

}  // namespace vl::utils
