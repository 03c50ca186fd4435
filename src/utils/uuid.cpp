// Version-4 and version-5 UUIDs on OpenSSL's SHA-1 and RAND_bytes.
#include "json/unicode.hpp"
#include "utils/uuid.hpp"
#include "utils/hash.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cassert>

namespace vl::utils {

namespace {

// Byte positions after which the text form has a hyphen.
constexpr bool hyphen_after(std::size_t byte) { return byte == 3 || byte == 5 || byte == 7 || byte == 9; }

// The version fills the high half of byte 6 and the variant the top two bits of byte 8; the other
// bits stay. With version 5, 0xAB in byte 6 becomes 0x5B, and 0xFF in byte 8 becomes 0xBF.
void set_version_and_variant(Uuid& uuid, std::uint8_t version) {
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | (version << 4));
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant 10xx
}

using unicode::hex_value;

}  // namespace

Uuid uuid_v5(const Uuid& name_space, std::string_view name) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  assert(ctx && "EVP_MD_CTX_new failed");
  // The order matters: the namespace bytes go first and the name directly after them, so swapping
  // the two updates would give different UUIDs for the same input.
  const bool ok = EVP_DigestInit_ex(ctx, sha1_method(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, name_space.data(), name_space.size()) == 1 &&
                  EVP_DigestUpdate(ctx, name.data(), name.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest.data(), &digest_len) == 1;
  EVP_MD_CTX_free(ctx);
  assert(ok && digest_len >= 16 && "SHA-1 digest failed");
  (void)ok;
  Uuid uuid{};
  // SHA-1 yields 20 bytes, of which the first 16 are kept. The version and variant bits must be
  // set after this copy, which would overwrite them.
  for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = digest[i];
  set_version_and_variant(uuid, 5);
  return uuid;
}

std::optional<Uuid> uuid_v4() {
  Uuid uuid{};
  if (RAND_bytes(uuid.data(), static_cast<int>(uuid.size())) != 1) return std::nullopt;
  set_version_and_variant(uuid, 4);
  return uuid;
}

std::string uuid_to_string(const Uuid& uuid) {
  std::string out;
  // 32 hexadecimal digits and 4 hyphens.
  out.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    unicode::append_hex_byte(out, uuid[i]);
    if (hyphen_after(i)) out.push_back('-');
  }
  return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // The length check above keeps these reads in range: for the last byte, pos is 30 digits plus
    // 4 hyphens, so indices 34 and 35 are read.
    const int hi = hex_value(text[pos]);
    const int lo = hex_value(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    uuid[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
    // After byte 3, pos is 8, where the first hyphen must stand. Version and variant bits are not
    // examined, so the text form alone decides.
    if (hyphen_after(i)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
  }
  return uuid;
}

std::string uuid_v5_text(const Uuid& name_space, std::string_view name) {
  return uuid_to_string(uuid_v5(name_space, name));
}

std::optional<std::string> uuid_v4_text() {
  auto uuid = uuid_v4();
  if (!uuid) return std::nullopt;
  return uuid_to_string(*uuid);
}

}  // namespace vl::utils
