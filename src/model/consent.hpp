// Consent and attribution: the usage policy, the per-kind overrides, the consent settings, and the
// per-source documents of the consent manifest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace vl::model {

// Four lines joined by line feeds, without a final one.
inline constexpr std::string_view default_consent_notice =
    "**Consent & Attribution Notice**\n"
    "This content is derived from private, user-owned materials.\n"
    "Original authorship is retained where known.\n"
    "The owner of this content does not consent to its use in training machine learning models or "
    "derivative systems without explicit permission.";

// What an AI system may do with the material of a pack. The initialisers are the default policy.
struct ConsentPolicy {
  bool training_allowed = false;
  std::string training_scope = "none";
  bool derivative_use_allowed = false;
  std::string derivative_use_conditions = "no redistribution or model training without consent";
  bool attribution_required = true;
  bool commercial_use_allowed = false;
  friend bool operator==(const ConsentPolicy&, const ConsentPolicy&) = default;
};

// A present override replaces `defaults` whole for items of its kind.
struct ConsentOverrides {
  std::optional<ConsentPolicy> files;
  std::optional<ConsentPolicy> email;
  std::optional<ConsentPolicy> books;
  std::optional<ConsentPolicy> web;
  friend bool operator==(const ConsentOverrides&, const ConsentOverrides&) = default;
};

struct ConsentSettings {
  std::string version = "1.0";
  bool include_metadata = true;  // the documents' metadata block and the consent manifest
  bool include_notice = false;
  std::string notice_template{default_consent_notice};
  std::string owner_name = "User";
  std::string context_prepared_by = "Varnelith";
  std::string ownership_basis = "personal_archive";
  std::string authorship_fallback = "unknown";  // exactly "owner" credits `owner_name`
  ConsentPolicy defaults;
  ConsentOverrides overrides;
  friend bool operator==(const ConsentSettings&, const ConsentSettings&) = default;
};

// The kind the pack build gives every selected item; written as the manifest's `source_type`.
enum class ConsentSourceKind { file, email, book, web };

// One selected source in `consent-manifest.json`: its identity and the policy of its kind.
struct ConsentManifestDocument {
  std::string uri;  // a source URI, or "file://" and the path for a local file
  ConsentSourceKind source_type = ConsentSourceKind::file;
  bool training_allowed = false;
  std::string training_scope;
  bool derivative_use_allowed = false;
  std::string derivative_use_conditions;
  bool attribution_required = true;
  bool commercial_use_allowed = false;
  friend bool operator==(const ConsentManifestDocument&, const ConsentManifestDocument&) = default;
};

ConsentPolicy default_consent_policy();
ConsentSettings default_consent_settings();

// The override of the kind when it is set, else `defaults`.
const ConsentPolicy& policy_for_kind(const ConsentSettings& settings, ConsentSourceKind kind);

// The author of an item without one: `owner_name` when the fallback is exactly "owner", else "Unknown".
std::string fallback_author(const ConsentSettings& settings);
// The version for a document's metadata block: a blank version stands for "1.0".
std::string metadata_version(const ConsentSettings& settings);
// The text appended to each document, or none when the notice is off or blank.
std::optional<std::string_view> notice_to_append(const ConsentSettings& settings);

ConsentManifestDocument consent_manifest_document(std::string uri, ConsentSourceKind kind,
                                                  const ConsentSettings& settings);
// Value trees for the manifest: keys in ascending byte order.
json::Value consent_policy_value(const ConsentPolicy& policy);
json::Value consent_manifest_document_value(const ConsentManifestDocument& document);
// One entry per distinct `uri`, the first of each, in list order.
json::Value consent_manifest_documents_value(const std::vector<ConsentManifestDocument>& documents);

}  // namespace vl::model

#define VL_CP_FIELD(key) \
  vl::json::field(#key, &vl::model::ConsentPolicy::key, vl::json::Presence::default_value)
VL_RECORD(vl::model::ConsentPolicy,
          VL_CP_FIELD(training_allowed),
          VL_CP_FIELD(training_scope),
          VL_CP_FIELD(derivative_use_allowed),
          VL_CP_FIELD(derivative_use_conditions),
          VL_CP_FIELD(attribution_required),
          VL_CP_FIELD(commercial_use_allowed))
#undef VL_CP_FIELD

#define VL_CO_FIELD(key) \
  vl::json::field(#key, &vl::model::ConsentOverrides::key, vl::json::Presence::default_value)
VL_RECORD(vl::model::ConsentOverrides, VL_CO_FIELD(files), VL_CO_FIELD(email), VL_CO_FIELD(books), VL_CO_FIELD(web))
#undef VL_CO_FIELD

#define VL_CS_FIELD(key) \
  vl::json::field(#key, &vl::model::ConsentSettings::key, vl::json::Presence::default_value)
VL_RECORD(vl::model::ConsentSettings,
          VL_CS_FIELD(version),
          VL_CS_FIELD(include_metadata),
          VL_CS_FIELD(include_notice),
          VL_CS_FIELD(notice_template),
          VL_CS_FIELD(owner_name),
          VL_CS_FIELD(context_prepared_by),
          VL_CS_FIELD(ownership_basis),
          VL_CS_FIELD(authorship_fallback),
          VL_CS_FIELD(defaults),
          VL_CS_FIELD(overrides))
#undef VL_CS_FIELD

VL_ENUM(vl::model::ConsentSourceKind,
        {vl::model::ConsentSourceKind::file, "file"},
        {vl::model::ConsentSourceKind::email, "email"},
        {vl::model::ConsentSourceKind::book, "book"},
        {vl::model::ConsentSourceKind::web, "web"})

// Written only, as a value tree.
#define VL_CMD_FIELD(key) \
  vl::json::field(#key, &vl::model::ConsentManifestDocument::key, vl::json::Presence::required)
VL_RECORD(vl::model::ConsentManifestDocument,
          VL_CMD_FIELD(uri),
          VL_CMD_FIELD(source_type),
          VL_CMD_FIELD(training_allowed),
          VL_CMD_FIELD(training_scope),
          VL_CMD_FIELD(derivative_use_allowed),
          VL_CMD_FIELD(derivative_use_conditions),
          VL_CMD_FIELD(attribution_required),
          VL_CMD_FIELD(commercial_use_allowed))
#undef VL_CMD_FIELD
