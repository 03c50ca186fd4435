// AES-256-GCM on OpenSSL, the key file and the earlier derived key.
#include "utils/token_cipher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/app_paths.hpp"
#include "utils/base64.hpp"
#include "utils/file_io.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"

namespace vl::utils {
namespace {

namespace fs = std::filesystem;

// Keeps tokens as base64 text of nonce, ciphertext and tag under AES-256-GCM, and obtains the
// 32-byte key for it. Encryption and decryption share nothing but the caller's key and this byte
// layout, so the two sizes here have to agree on both sides and with text already stored. The key
// comes either from a file, which is read, set aside when unreadable, created and read back, or
// from PBKDF2 over environment variables for older rows. Helpers report failures as text results,
// and data_key puts its own wording in front.
constexpr std::size_t nonce_bytes = 12;
constexpr std::size_t tag_bytes = 16;
// Part of the derived key: with another count derive_storage_key gives different bytes, and rows
// encrypted under the old key no longer open.
constexpr int legacy_iterations = 100'000;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// OpenSSL's description of its last error, or a fixed text when it left none.
std::string openssl_error(std::string_view fallback) {
  // Takes the earliest entry of the thread's error queue and drops the rest, so that a later
  // failure does not report a leftover from this one.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The checks use fstat on the open descriptor, so they concern the same file the bytes are read
// from. O_NOFOLLOW refuses a symbolic link as the last path component, and the size must be
// exactly 32, so a truncated or padded key is an error.
Result<TokenKey> read_key_file(const fs::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return fail_text(errno_text(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail_text(errno_text(errno));
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(TokenKey{}.size())) {
    return fail("{} is not a key file of {} bytes", file.string(), TokenKey{}.size());
  }
  // A key file that someone widened is made private again before it is used.
  if ((st.st_mode & 077) != 0) (void)::fchmod(fd.get(), S_IRUSR | S_IWUSR);
  TokenKey key{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until all 32 are in; zero means
  // the file shrank after the size check.
  while (got < key.size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("{} is not a key file of {} bytes", file.string(), key.size());
    got += static_cast<std::size_t>(n);
  }
  return key;
}

Result<void> write_all(int fd, const unsigned char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_text(errno_text(errno));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes a fresh key under a temporary name and links it to `file` unless that name is taken.
Result<void> create_key_file(const fs::path& file) {
  TokenKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail_text(openssl_error("no random bytes"));
  const auto suffix = uuid_v4_text();
  if (!suffix) return fail_text("no random bytes");
  fs::path temp = file;
  temp += ".tmp-" + *suffix;
  {
    // O_EXCL refuses a name already present, and the mode is given at creation so that the key is
    // at no time readable by other users.
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (fd.get() < 0) return fail_text(errno_text(errno));
    auto written = write_all(fd.get(), key.data(), key.size());
    if (written.ok()) {
      // Flushed before the link is made, so that the final name does not appear after a crash with
      // its bytes still unwritten.
      if (const std::error_code flushed = flush_to_disk(fd.get())) written = fail_text(errno_text(flushed.value()));
    }
    // Closed by hand because close can report a delayed write error; release keeps the
    // descriptor's destructor from closing it a second time.
    const int closed = ::close(fd.release());
    if (written.ok() && closed != 0) written = fail_text(errno_text(errno));
    if (!written.ok()) {
      ::unlink(temp.c_str());
      return written;
    }
  }
  // A hard link never replaces an existing name: of two processes creating the key, one wins.
  const int linked = ::link(temp.c_str(), file.c_str());
  const int link_errno = errno;
  ::unlink(temp.c_str());
  // EEXIST counts as success: another process's key is in place, and data_key reads that one.
  if (linked != 0 && link_errno != EEXIST) return fail_text(errno_text(link_errno));
  // The new name reaches the disk with its folder.
  sync_folder(file.parent_path());
  return {};
}

std::string env_part(const char* name) {
  auto value = platform::environment_value(name);
  if (!value || !text::is_valid_utf8(*value)) return {};
  return *value;
}

}  // namespace

// The key just generated is not handed on; the file is read again, because after a lost race it
// holds the other process's bytes, and tokens encrypted under the losing key could not be opened
// later.
Result<TokenKey> KeyFileProvider::data_key() {
  auto key = read_key_file(file_);
  if (key.ok()) return key;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present and is moved
  // away before a key is created.
  if (fs::symlink_status(file_, ec).type() != fs::file_type::not_found) {
    // A key that cannot be read would fail every command and every new sign-in for good: it is
    // moved aside and a new key made. The rows it encrypted then cannot be opened and are shown
    // as needing reconnection; nothing is deleted.
    auto moved = set_aside_beside(file_, "unreadable");
    if (!moved.ok()) return fail("Failed to read the token key: {}", key.error().text);
    log_line(fmt::format("[secure_storage] the token key could not be read ({}); set aside as {}", key.error().text,
                         moved->filename().string()));
  }
  if (auto created = create_key_file(file_); !created.ok()) {
    return fail("Failed to create the token key: {}", created.error().text);
  }
  auto again = read_key_file(file_);
  if (!again.ok()) return fail("Failed to read the token key: {}", again.error().text);
  return again;
}

TokenKey derive_storage_key() {
  // Joined with no separator, so /home/a and a give /home/aa; the bytes must stay exactly these
  // for the old key to come out again.
  const std::string password = env_part(platform::home_variable) + env_part("USER");
  // Any fixed value: it only has to match what the earlier versions used.
  const std::string salt = std::string("varnelith") + "-salt";
  TokenKey key{};
  const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                   reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                                   legacy_iterations, EVP_sha256(), static_cast<int>(key.size()), key.data());
  assert(ok == 1 && "PBKDF2 with SHA-256 is always available");
  (void)ok;
  return key;
}

// A token of 40 bytes gives 12 + 40 + 16 = 68 raw bytes and 92 base64 characters. The nonce is
// drawn anew on each call, since GCM loses its protection when one key meets the same nonce twice.
Result<std::string> encrypt_token(const TokenKey& key, std::string_view token) {
  std::string raw(nonce_bytes + token.size() + tag_bytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  if (RAND_bytes(out, static_cast<int>(nonce_bytes)) != 1) {
    return fail("Encryption failed: {}", openssl_error("no random bytes for the nonce"));
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order matters: cipher, nonce length, key and nonce, data, final, and the tag last, as it
  // exists only after the final call. GCM ciphertext is as long as the token, which puts the tag
  // right behind it.
  const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_bytes), nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), out + nonce_bytes, &len,
                                    reinterpret_cast<const unsigned char*>(token.data()),
                                    static_cast<int>(token.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx.get(), out + nonce_bytes + len, &len) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_bytes),
                                      out + nonce_bytes + token.size()) == 1;
  if (!ok) return fail("Encryption failed: {}", openssl_error("the cipher failed"));
  return base64_encode(raw);
}

std::variant<std::string, DecryptFailure> decrypt_token(const TokenKey& key, std::string_view encrypted) {
  auto raw = base64_decode(encrypted);
  if (!raw.ok()) return DecryptFailure{DecryptFault::base64, "Base64 decode failed: " + raw.error().text};
  if (raw->size() < nonce_bytes) return DecryptFailure{DecryptFault::too_short, "Invalid encrypted data"};
  const auto* in = reinterpret_cast<const unsigned char*>(raw->data());
  // Here the data holds 12 to 27 bytes, a nonce but no whole tag. Without this check the
  // subtraction below would wrap around.
  if (raw->size() - nonce_bytes < tag_bytes) {
    return DecryptFailure{DecryptFault::authentication, "Decryption failed: the text is too short for an authentication tag"};
  }
  const std::size_t cipher_len = raw->size() - nonce_bytes - tag_bytes;
  std::string plain(cipher_len, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  unsigned char tag[tag_bytes];
  std::memcpy(tag, in + nonce_bytes + cipher_len, tag_bytes);
  // The expected tag is set before the final call, which does the comparison. Until that succeeds
  // `plain` holds unauthenticated bytes, so it is examined and returned only afterwards.
  const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_bytes), nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), in) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, in + nonce_bytes,
                                    static_cast<int>(cipher_len)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_bytes), tag) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  // A failed step can leave entries in the error queue; they are dropped so that a later
  // openssl_error does not report them.
  ERR_clear_error();
  if (!ok) return DecryptFailure{DecryptFault::authentication, "Decryption failed: the authentication tag does not match"};
  if (auto fault = find_utf8_fault(plain)) {
    return DecryptFailure{DecryptFault::utf8, "UTF-8 decode failed: " + fault->message};
  }
  return plain;
}

}  // namespace vl::utils
