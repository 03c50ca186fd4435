// Token encryption for the account store: AES-256-GCM under a random 32-byte data key, stored as
// standard base64 of the 12-byte nonce, the ciphertext and the 16-byte tag. The data key sits in a
// key file beside accounts.db, readable by its owner only; a key taken from the user's name alone
// would let anyone with a copy of accounts.db read the tokens, and on Windows, where HOME and USER
// are usually unset, every installation would share it. The key provider is an interface so that
// a platform can wrap the key with its own protection (the Windows data-protection API).
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "json/result.hpp"

namespace vl::utils {

using TokenKey = std::array<unsigned char, 32>;

class TokenKeyProvider {
 public:
  virtual ~TokenKeyProvider() = default;
  // The data key; failures are the provider's own text.
  virtual Result<TokenKey> data_key() = 0;
};

inline constexpr std::string_view token_key_file_name = "accounts.key";

// The key in a file of exactly 32 bytes, mode 0600. A missing file is created with a fresh key
// from the operating system's random source, written to a temporary sibling, flushed and linked
// into place without replacing a file that another process created meanwhile (whose key then
// wins). A file that cannot be read (wrong size, not a plain file, no access) is set aside beside
// itself ("accounts.key.unreadable-{time}") and replaced by a new key. Failure: "Failed to read
// the token key: {}" (also when it cannot be set aside) or "Failed to create the token key: {}".
class KeyFileProvider final : public TokenKeyProvider {
 public:
  explicit KeyFileProvider(std::filesystem::path file) : file_(std::move(file)) {}
  Result<TokenKey> data_key() override;

 private:
  std::filesystem::path file_;
};

// The key that earlier versions derived for every operation: PBKDF2-HMAC-SHA256 of HOME directly
// followed by USER (an unset or non-UTF-8 variable adds nothing) with a fixed 14-byte salt and
// 100,000 iterations. Only read to open rows written by them, which are then re-encrypted.
TokenKey derive_storage_key();

// The encrypted text form of the token; "Encryption failed: {}" when the cipher or the random
// source fails (no token is ever encrypted without a fresh nonce).
Result<std::string> encrypt_token(const TokenKey& key, std::string_view token);

enum class DecryptFault {
  base64,          // "Base64 decode failed: {}"
  too_short,       // "Invalid encrypted data"
  authentication,  // "Decryption failed: {}": another key, an altered text, a cut tag
  utf8,            // "UTF-8 decode failed: {}"
};
struct DecryptFailure {
  DecryptFault fault;
  std::string text;
};
// The token, or the first failure in the order above.
std::variant<std::string, DecryptFailure> decrypt_token(const TokenKey& key, std::string_view encrypted);

}  // namespace vl::utils
