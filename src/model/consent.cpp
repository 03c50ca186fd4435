// Consent defaults, the per-kind policy choice and the consent manifest's value trees.
#include "model/consent.hpp"

#include <set>

#include "model/white_space.hpp"

namespace vl::model {

ConsentPolicy default_consent_policy() { return ConsentPolicy{}; }
ConsentSettings default_consent_settings() { return ConsentSettings{}; }

// The answer refers into `settings`, which must outlive it; a temporary passed here would leave it
// dangling.
const ConsentPolicy& policy_for_kind(const ConsentSettings& settings, ConsentSourceKind kind) {
  const std::optional<ConsentPolicy>* chosen = nullptr;
  switch (kind) {
    case ConsentSourceKind::file: chosen = &settings.overrides.files; break;
    case ConsentSourceKind::email: chosen = &settings.overrides.email; break;
    case ConsentSourceKind::book: chosen = &settings.overrides.books; break;
    case ConsentSourceKind::web: chosen = &settings.overrides.web; break;
  }
  // `chosen` stays null for a value outside the enum, which then gets the defaults as an unset
  // override does.
  return chosen && chosen->has_value() ? **chosen : settings.defaults;
}

std::string fallback_author(const ConsentSettings& settings) {
  // The comparison heeds letter case: "Owner" gives "Unknown". An empty `owner_name` is returned
  // as it is.
  return settings.authorship_fallback == "owner" ? settings.owner_name : std::string("Unknown");
}

std::string metadata_version(const ConsentSettings& settings) {
  // A version that is not blank is returned untrimmed.
  return is_blank(settings.version) ? std::string("1.0") : settings.version;
}

// The view points into `settings.notice_template` and is valid only while that string is alive and
// unchanged.
std::optional<std::string_view> notice_to_append(const ConsentSettings& settings) {
  if (!settings.include_notice || is_blank(settings.notice_template)) return std::nullopt;
  return std::string_view(settings.notice_template);
}

ConsentManifestDocument consent_manifest_document(std::string uri, ConsentSourceKind kind,
                                                  const ConsentSettings& settings) {
  const ConsentPolicy& p = policy_for_kind(settings, kind);
  // The values are matched to the members by position, so this order must follow the struct's
  // declaration; two swapped flags would still compile.
  return {std::move(uri),          kind, p.training_allowed, p.training_scope, p.derivative_use_allowed,
          p.derivative_use_conditions, p.attribution_required, p.commercial_use_allowed};
}

json::Value consent_policy_value(const ConsentPolicy& policy) { return json::to_sorted_value(policy); }

json::Value consent_manifest_document_value(const ConsentManifestDocument& document) {
  return json::to_sorted_value(document);
}

json::Value consent_manifest_documents_value(const std::vector<ConsentManifestDocument>& documents) {
  json::Array items;
  // The views point at the `uri` strings in `documents`, which stay unchanged during the loop, so
  // no key is copied.
  std::set<std::string_view> seen;
  for (const auto& d : documents) {
    // `second` is false for a `uri` already seen: A, B, A gives A, B, and a later entry is dropped
    // even if its policy differs.
    if (seen.insert(d.uri).second) items.push_back(consent_manifest_document_value(d));
  }
  return json::Value(std::move(items));
}

}  // namespace vl::model
