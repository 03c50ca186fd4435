// The Google sign-in's client id and redirect address: from the run-time environment, else from
// the values of the build, else (the id only) the built-in default. Resolved afresh at every use.
// Also the lookup of a client file downloaded from Google's console, for diagnostics that never
// show its secret.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "json/result.hpp"
#include "model/credentials.hpp"

namespace vl::commands {

enum class GoogleOAuthConfigSource { RuntimeEnv, CompiledDefault, Missing };

// "RuntimeEnv", "CompiledDefault", "Missing".
std::string_view diagnostic_name(GoogleOAuthConfigSource source);
// "runtime_env", "compiled_default", "missing".
std::string_view json_name(GoogleOAuthConfigSource source);

struct GoogleOAuthConfig {
  std::string client_id;     // trimmed, never empty
  std::string redirect_uri;  // trimmed, never empty
  GoogleOAuthConfigSource source = GoogleOAuthConfigSource::Missing;
};

enum class GoogleOAuthConfigError { MissingGoogleClientId, MissingGoogleRedirectUri };

// The first line of every configuration failure the user sees; a "Details:" line follows.
inline constexpr std::string_view google_sign_in_not_set_up = "Google sign-in is not set up in this build of Varnelith.";

// The values fixed when the program was built (build settings).
struct GoogleBuildValues {
  std::string_view client_id;
  std::string_view redirect_uri;
  std::string_view default_client_id;
  std::string_view redirect_example;  // a page of the product's web site, shown in the error text
};
const GoogleBuildValues& built_google_values();

std::string display_text(GoogleOAuthConfigError error, const GoogleBuildValues& built = built_google_values());

// VARNELITH_GOOGLE_REDIRECT_URI and VARNELITH_GOOGLE_CLIENT_ID first, then the build's values.
// The redirect address is settled first, so its error wins when both are missing.
std::variant<GoogleOAuthConfig, GoogleOAuthConfigError> resolve_google_oauth_config(
    const GoogleBuildValues& built = built_google_values());
// The resolution, with a placeholder id ("YOUR_GOOGLE_CLIENT_ID") refused.
Result<GoogleOAuthConfig> load_google_oauth_config(const GoogleBuildValues& built = built_google_values());

// "***" under 10 bytes, else the first 4 bytes, "..." and the last 5.
std::string mask_client_id(std::string_view client_id);

// The first candidate that reads and parses: VARNELITH_GOOGLE_CREDENTIALS_JSON,
// GOOGLE_OAUTH_CREDENTIALS_JSON, then "client_secret_*.json" in the working directory.
std::optional<std::pair<std::filesystem::path, model::DownloadedGoogleCredentialFile>> find_google_credential_file();

}  // namespace vl::commands
