// A Google OAuth client file as Google's console hands it out, and the diagnostic reply that tells
// what was found without revealing the client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace vl::model {

struct GoogleCredentialBlock {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;  // never written anywhere
  friend bool operator==(const GoogleCredentialBlock&, const GoogleCredentialBlock&) = default;
};

// A file holds one of the two blocks, by the kind of client.
struct DownloadedGoogleCredentialFile {
  std::optional<GoogleCredentialBlock> web;
  std::optional<GoogleCredentialBlock> installed;
  friend bool operator==(const DownloadedGoogleCredentialFile&, const DownloadedGoogleCredentialFile&) = default;
};

// The reply of `oauth_debug_dump_google_credential_file`: a tail of the client id and whether a
// secret is present, never the secret or the whole id.
struct CredentialFileCheck {
  bool found = false;
  std::optional<std::string> path;
  std::optional<std::string> credential_type;  // "installed" or "web"
  std::optional<std::string> client_id_suffix;
  bool has_client_secret = false;
  friend bool operator==(const CredentialFileCheck&, const CredentialFileCheck&) = default;
};

// The last eight characters of the id's part before its first "." (fewer when that part is shorter).
std::string client_id_suffix(std::string_view client_id);

// The check of one file that was read: its `installed` block, else its `web` block; a file with
// neither counts as not found.
CredentialFileCheck check_credential_file(std::string path, const DownloadedGoogleCredentialFile& file);

}  // namespace vl::model

// Both keys take null and may be missing in the keyed form; the array form needs both values.
VL_RECORD(vl::model::GoogleCredentialBlock,
          vl::json::field("client_id", &vl::model::GoogleCredentialBlock::client_id, vl::json::Presence::optional),
          vl::json::field("client_secret", &vl::model::GoogleCredentialBlock::client_secret,
                          vl::json::Presence::optional))

VL_RECORD(vl::model::DownloadedGoogleCredentialFile,
          vl::json::field("web", &vl::model::DownloadedGoogleCredentialFile::web, vl::json::Presence::optional),
          vl::json::field("installed", &vl::model::DownloadedGoogleCredentialFile::installed,
                          vl::json::Presence::optional))

#define VL_CF_FIELD(key, presence) \
  vl::json::field(#key, &vl::model::CredentialFileCheck::key, vl::json::Presence::presence)
VL_RECORD(vl::model::CredentialFileCheck,
          VL_CF_FIELD(found, required),
          VL_CF_FIELD(path, optional),
          VL_CF_FIELD(credential_type, optional),
          VL_CF_FIELD(client_id_suffix, optional),
          VL_CF_FIELD(has_client_secret, required))
#undef VL_CF_FIELD
