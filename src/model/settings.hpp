// The installation-wide settings of `settings.json`.
#pragma once

#include <optional>
#include <string>

#include "json/record.hpp"
#include "model/consent.hpp"

namespace vl::model {

// A user-supplied Google sign-in client; kept and returned unchanged.
struct GoogleOAuthSettings {
  std::optional<std::string> client_id;
  std::optional<std::string> redirect_base;
  friend bool operator==(const GoogleOAuthSettings&, const GoogleOAuthSettings&) = default;
};

// The initialisers are the settings of a missing file. Texts are stored as given, never checked.
struct GlobalSettings {
  std::optional<std::string> last_project_id;
  bool use_local_ai_automatically = false;
  std::string theme = "system";
  bool process_summary_for_each_document = false;
  std::string default_local_ai = "ollama";
  ConsentSettings consent;
  GoogleOAuthSettings google_oauth;
  bool shortcuts_migrated_from_projects = false;
  friend bool operator==(const GlobalSettings&, const GlobalSettings&) = default;
};

GlobalSettings default_global_settings();

}  // namespace vl::model

VL_RECORD(vl::model::GoogleOAuthSettings,
          vl::json::field("client_id", &vl::model::GoogleOAuthSettings::client_id,
                          vl::json::Presence::default_value),
          vl::json::field("redirect_base", &vl::model::GoogleOAuthSettings::redirect_base,
                          vl::json::Presence::default_value))

// `last_project_id` takes null; in the array form it is the one value that must be given.
#define VL_GS_FIELD(key, presence) \
  vl::json::field(#key, &vl::model::GlobalSettings::key, vl::json::Presence::presence)
VL_RECORD(vl::model::GlobalSettings,
          VL_GS_FIELD(last_project_id, optional),
          VL_GS_FIELD(use_local_ai_automatically, default_value),
          VL_GS_FIELD(theme, default_value),
          VL_GS_FIELD(process_summary_for_each_document, default_value),
          VL_GS_FIELD(default_local_ai, default_value),
          VL_GS_FIELD(consent, default_value),
          VL_GS_FIELD(google_oauth, default_value),
          VL_GS_FIELD(shortcuts_migrated_from_projects, default_value))
#undef VL_GS_FIELD
