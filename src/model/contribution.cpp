// Reading the contribution manifest and assembling its value tree.
#include "model/contribution.hpp"

#include <algorithm>
#include <set>

namespace vl::model {

Result<ContributionManifest> read_contribution_manifest(std::string_view text) {
  return json::read_text<ContributionManifest>(text);
}

json::Value manifest_file_status_value(const ManifestFileStatus& status) { return json::to_sorted_value(status); }

json::Value contribution_manifest_tree(const ContributionManifestInput& input) {
  json::Value anonymization = json::Value::object({{"enabled", input.anonymization_enabled}});
  if (input.anonymization_enabled)
    anonymization.as_object().set("rule_count", json::Value(static_cast<unsigned long long>(input.anonymization_rule_count)));

  // The default author is written without `email` and `organization`, which read back as none.
  json::Array author_files;
  author_files.reserve(input.file_ids.size());
  for (const auto& id : input.file_ids) author_files.emplace_back(id);
  json::Object author_fields;
  author_fields.set("author_id", input.default_author_id);
  author_fields.set("files", json::Value(std::move(author_files)));
  author_fields.set("name", "Unknown");
  json::Value author(std::move(author_fields));

  json::Array files;
  files.reserve(input.file_statuses.size());
  for (const auto& s : input.file_statuses) files.push_back(manifest_file_status_value(s));

  const std::set<std::string_view> pack_files(input.file_ids.begin(), input.file_ids.end());
  std::vector<const ManifestSection*> kept;
  for (const auto& s : input.sections) {
    if (pack_files.contains(s.file_id)) kept.push_back(&s);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const ManifestSection* a, const ManifestSection* b) {
    return a->file_id != b->file_id ? a->file_id < b->file_id : a->section_index < b->section_index;
  });
  json::Array sections;
  sections.reserve(kept.size());
  for (const ManifestSection* s : kept) sections.push_back(json::to_sorted_value(*s));

  // Set one by one: an initializer list would copy the large arrays rather than move them.
  json::Array authors;
  authors.push_back(std::move(author));
  json::Object tree;
  tree.set("anonymization", std::move(anonymization));
  tree.set("authors", json::Value(std::move(authors)));
  tree.set("files", json::Value(std::move(files)));
  tree.set("sections", json::Value(std::move(sections)));
  return json::Value(std::move(tree));
}

}  // namespace vl::model
