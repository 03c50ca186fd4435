// UUIDs of RFC 4122: random (version 4) and name-based with SHA-1 (version 5), written as 36
// lower-case characters in the groups 8-4-4-4-12.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl::utils {

using Uuid = std::array<std::uint8_t, 16>;

// RFC 4122 appendix C.
inline constexpr Uuid uuid_namespace_dns = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                            0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
inline constexpr Uuid uuid_namespace_url = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                            0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

Uuid uuid_v5(const Uuid& name_space, std::string_view name);
// From the operating system's randomness (OpenSSL's RAND_bytes); nothing when it is unavailable.
std::optional<Uuid> uuid_v4();

std::string uuid_to_string(const Uuid& uuid);
// The 36-character hyphenated form, either letter case; nothing for anything else.
std::optional<Uuid> parse_uuid(std::string_view text);

// Hyphenated lower-case text of uuid_v5 / uuid_v4.
std::string uuid_v5_text(const Uuid& name_space, std::string_view name);
std::optional<std::string> uuid_v4_text();

}  // namespace vl::utils
