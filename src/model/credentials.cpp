// The credential-file check: which block, the id's tail, whether a secret is there.
#include "model/credentials.hpp"

#include "json/unicode.hpp"
#include "model/white_space.hpp"

namespace vl::model {

namespace {
constexpr std::size_t suffix_characters = 8;

using unicode::is_continuation_byte;
}  // namespace

std::string client_id_suffix(std::string_view client_id) {
  const std::string_view head = client_id.substr(0, client_id.find('.'));
  // Counted in characters, so a multi-byte character is never cut.
  std::size_t start = head.size();
  for (std::size_t taken = 0; taken < suffix_characters && start > 0; ++taken) {
    do {
      --start;
    } while (start > 0 && is_continuation_byte(head[start]));
  }
  return std::string(head.substr(start));
}

CredentialFileCheck check_credential_file(std::string path, const DownloadedGoogleCredentialFile& file) {
  const GoogleCredentialBlock* block = nullptr;
  std::string type;
  if (file.installed) {
    block = &*file.installed;
    type = "installed";
  } else if (file.web) {
    block = &*file.web;
    type = "web";
  }
  if (!block) return {};
  CredentialFileCheck check;
  check.found = true;
  check.path = std::move(path);
  check.credential_type = std::move(type);
  if (block->client_id) check.client_id_suffix = client_id_suffix(*block->client_id);
  check.has_client_secret = block->client_secret && !is_blank(*block->client_secret);
  return check;
}

}  // namespace vl::model
