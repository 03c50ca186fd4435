// Writers of the provenance records.
#include "model/provenance.hpp"

namespace vl::model {

std::string file_version_to_json(const FileVersionRecord& record) { return json::to_compact(record); }

std::string anonymization_rules_to_json(const std::vector<AnonymizationRule>& rules) {
  return json::to_indented(rules);
}

}  // namespace vl::model
