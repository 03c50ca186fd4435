// Resolution of the Google client configuration and the client-file lookup.
#include "commands/accounts/google_oauth_config.hpp"

#include <system_error>
#include <vector>

#include "commands/accounts/account_refresh.hpp"
#include "platform/app_paths.hpp"
#include "utils/file_io.hpp"
#include "utils/text.hpp"

#ifndef VARNELITH_GOOGLE_CLIENT_ID
#define VARNELITH_GOOGLE_CLIENT_ID ""
#endif
#ifndef VARNELITH_GOOGLE_REDIRECT_URI
#define VARNELITH_GOOGLE_REDIRECT_URI ""
#endif
#ifndef VARNELITH_DEFAULT_GOOGLE_CLIENT_ID
#define VARNELITH_DEFAULT_GOOGLE_CLIENT_ID ""
#endif
#ifndef VARNELITH_WEBSITE_URL
#define VARNELITH_WEBSITE_URL ""
#endif

namespace vl::commands {
namespace {

namespace fs = std::filesystem;

// A client file is a few hundred bytes.
constexpr std::uint64_t credential_file_max_bytes = 1u << 20;
// A working directory with more entries than this is not looked through further.
constexpr std::size_t max_directory_entries = 10'000;

// Blank text counts as absent, so a build value made only of spaces falls through to the next
// source. The result is an owned copy, since the trimmed view still points into the argument.
std::optional<std::string> trimmed_value(std::string_view value) {
  const auto trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

const GoogleBuildValues& built_google_values() {
  // The values are views that keep pointing at the literals, which live as long as the program, so
  // nothing is copied. The site setting must expand to a string literal, because the callback path
  // is joined to it by literal concatenation.
  static const GoogleBuildValues values{VARNELITH_GOOGLE_CLIENT_ID, VARNELITH_GOOGLE_REDIRECT_URI,
                                        VARNELITH_DEFAULT_GOOGLE_CLIENT_ID,
                                        VARNELITH_WEBSITE_URL "/auth/callback/google"};
  return values;
}

std::string_view diagnostic_name(GoogleOAuthConfigSource source) {
  switch (source) {
    case GoogleOAuthConfigSource::RuntimeEnv: return "RuntimeEnv";
    case GoogleOAuthConfigSource::CompiledDefault: return "CompiledDefault";
    case GoogleOAuthConfigSource::Missing: return "Missing";
  }
  // Reached only by a value that is none of the enumerators. With no default label in the switch,
  // a compiler can still warn when a new enumerator has no name here.
  return "Missing";
}

std::string_view json_name(GoogleOAuthConfigSource source) {
  switch (source) {
    case GoogleOAuthConfigSource::RuntimeEnv: return "runtime_env";
    case GoogleOAuthConfigSource::CompiledDefault: return "compiled_default";
    case GoogleOAuthConfigSource::Missing: return "missing";
  }
  return "missing";
}

std::string display_text(GoogleOAuthConfigError error, const GoogleBuildValues& built) {
  switch (error) {
    case GoogleOAuthConfigError::MissingGoogleClientId:
      return std::string(google_sign_in_not_set_up) +
             "\nDetails: VARNELITH_GOOGLE_CLIENT_ID is not set, and this build has no client id built in.";
    case GoogleOAuthConfigError::MissingGoogleRedirectUri:
      return std::string(google_sign_in_not_set_up) +
             "\nDetails: VARNELITH_GOOGLE_REDIRECT_URI is not set, and this build has none built in (for example " +
             std::string(built.redirect_example) + ").";
  }
  // No text for a value outside the enumerators. Of the build values, only the redirect example is
  // used, and only by the redirect error.
  return {};
}

std::variant<GoogleOAuthConfig, GoogleOAuthConfigError> resolve_google_oauth_config(const GoogleBuildValues& built) {
  GoogleOAuthConfig config;
  if (auto redirect = env_trimmed("VARNELITH_GOOGLE_REDIRECT_URI")) {
    config.redirect_uri = std::move(*redirect);
  } else if (auto built_redirect = trimmed_value(built.redirect_uri)) {
    config.redirect_uri = std::move(*built_redirect);
  } else {
    return GoogleOAuthConfigError::MissingGoogleRedirectUri;
  }
  if (auto id = env_trimmed("VARNELITH_GOOGLE_CLIENT_ID")) {
    config.client_id = std::move(*id);
    // The source describes the id alone. An id from the environment combined with a redirect
    // address from the build is still reported as RuntimeEnv.
    config.source = GoogleOAuthConfigSource::RuntimeEnv;
  } else if (auto built_id = trimmed_value(built.client_id)) {
    config.client_id = std::move(*built_id);
    config.source = GoogleOAuthConfigSource::CompiledDefault;
  } else if (auto default_id = trimmed_value(built.default_client_id)) {
    config.client_id = std::move(*default_id);
    // The same source as the build's own id, so the reported name does not tell these two apart.
    config.source = GoogleOAuthConfigSource::CompiledDefault;
  } else {
    return GoogleOAuthConfigError::MissingGoogleClientId;
  }
  return config;
}

Result<GoogleOAuthConfig> load_google_oauth_config(const GoogleBuildValues& built) {
  auto resolved = resolve_google_oauth_config(built);
  if (const auto* error = std::get_if<GoogleOAuthConfigError>(&resolved)) return fail_text(display_text(*error, built));
  // The error alternative has returned above, so this get cannot throw.
  GoogleOAuthConfig config = std::get<GoogleOAuthConfig>(std::move(resolved));
  config.client_id = std::string(text::trim(config.client_id));
  // The marker is looked for anywhere in the id and with exact letter case, so a placeholder with
  // text added before or after it is refused too.
  if (config.client_id.empty() || config.client_id.find("YOUR_GOOGLE_CLIENT_ID") != std::string::npos) {
    return fail_text(std::string(google_sign_in_not_set_up) +
                     "\nDetails: the Google client id is a placeholder, not a real client id.");
  }
  return config;
}

std::string mask_client_id(std::string_view client_id) {
  constexpr std::size_t min_length = 10;
  // Below ten bytes the two shown pieces could cover the whole id. At exactly ten, "abcdefghij"
  // becomes "abcd...fghij" and one byte, the "e", stays hidden.
  if (client_id.size() < min_length) return "***";
  return std::string(client_id.substr(0, 4)) + "..." + std::string(client_id.substr(client_id.size() - 5));
}

// Paths are first gathered in order of preference, then tried one by one. A candidate that cannot
// be read or parsed is passed over silently, so a bad path in the environment does not stop a good
// file in the working directory from being found.
std::optional<std::pair<fs::path, model::DownloadedGoogleCredentialFile>> find_google_credential_file() {
  std::vector<fs::path> candidates;
  for (const char* name : {"VARNELITH_GOOGLE_CREDENTIALS_JSON", "GOOGLE_OAUTH_CREDENTIALS_JSON"}) {
    auto value = platform::environment_value(name);
    if (value && text::is_valid_utf8(*value)) candidates.emplace_back(*value);
  }
  std::error_code ec;
  // An unreadable working directory yields the end iterator, which leaves just the paths from the
  // environment.
  fs::directory_iterator entries(fs::current_path(ec), ec);
  // The limit counts entries looked at, matching or not. Directory order is unspecified, so with
  // two matching files the one listed first is tried first.
  for (std::size_t seen = 0; !ec && entries != fs::directory_iterator() && seen < max_directory_entries; ++seen) {
    const std::string name = entries->path().filename().string();
    if (text::is_valid_utf8(name) && name.starts_with("client_secret_") && name.ends_with(".json")) {
      candidates.push_back(entries->path());
    }
    // This form reports a failure through ec instead of throwing. The loop then ends, and
    // candidates already found are still tried.
    entries.increment(ec);
  }
  for (const fs::path& candidate : candidates) {
    auto content = utils::read_file_text(candidate, credential_file_max_bytes);
    if (!content.ok() || !text::is_valid_utf8(*content)) continue;
    auto parsed = json::read_text<model::DownloadedGoogleCredentialFile>(*content);
    if (!parsed.ok()) continue;
    return std::pair{candidate, std::move(*parsed)};
  }
  return std::nullopt;
}

}  // namespace vl::commands
