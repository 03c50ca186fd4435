// Provenance of a pack's content outside the program: the version record of one section and the
// project's anonymization rules. Both are only written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace vl::model {

// The reply of `query_provenance_command` for one section id.
struct FileVersionRecord {
  std::string project_id;
  std::string file_id;
  std::string author_id;
  std::int32_t version_number = 1;  // 1 when the database holds none
  std::optional<std::string> checksum;
  std::string section_hash;
  std::optional<std::string> timestamp;  // the stored version time, as stored
  friend bool operator==(const FileVersionRecord&, const FileVersionRecord&) = default;
};

// One rule as the project database keeps it; how a rule is applied is not part of the record.
struct AnonymizationRule {
  std::string project_id;
  std::string rule_id;
  std::string pattern;
  std::string replacement_token;
  bool reversible = false;
  friend bool operator==(const AnonymizationRule&, const AnonymizationRule&) = default;
};

// Compact, the seven keys in order, null for an absent checksum or time.
std::string file_version_to_json(const FileVersionRecord& record);
// The provenance kit's `anonymization_rules.json`: an indented array, "[]" when empty.
std::string anonymization_rules_to_json(const std::vector<AnonymizationRule>& rules);

}  // namespace vl::model

#define VL_FV_FIELD(key, presence) \
  vl::json::field(#key, &vl::model::FileVersionRecord::key, vl::json::Presence::presence)
VL_RECORD(vl::model::FileVersionRecord,
          VL_FV_FIELD(project_id, required),
          VL_FV_FIELD(file_id, required),
          VL_FV_FIELD(author_id, required),
          VL_FV_FIELD(version_number, required),
          VL_FV_FIELD(checksum, optional),
          VL_FV_FIELD(section_hash, required),
          VL_FV_FIELD(timestamp, optional))
#undef VL_FV_FIELD

#define VL_AR_FIELD(key) vl::json::field(#key, &vl::model::AnonymizationRule::key, vl::json::Presence::required)
VL_RECORD(vl::model::AnonymizationRule,
          VL_AR_FIELD(project_id),
          VL_AR_FIELD(rule_id),
          VL_AR_FIELD(pattern),
          VL_AR_FIELD(replacement_token),
          VL_AR_FIELD(reversible))
#undef VL_AR_FIELD
