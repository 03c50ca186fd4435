// Reading the contribution manifest and writing its text.
#include "model/contribution.hpp"

#include <algorithm>
#include <set>

#include "json/writer.hpp"

namespace vl::model {

Result<ContributionManifest> read_contribution_manifest(std::string_view text) {
  return json::read_text<ContributionManifest>(text);
}

json::Value manifest_file_status_value(const ManifestFileStatus& status) { return json::to_sorted_value(status); }

std::string contribution_manifest_text(const ContributionManifestInput& input) {
  // Laid out item by item, each as the indented writer lays it out, rather than made into one
  // tree first: for thousands of files and sections the tree cost as much as writing it.
  constexpr int indent = 2;
  std::string out;
  json::ListLayout top(out, '{', '}', indent, 0);
  top.item();
  top.key("anonymization");
  json::Object anonymization;
  anonymization.set("enabled", input.anonymization_enabled);
  if (input.anonymization_enabled) {
    anonymization.set("rule_count", json::Value(static_cast<unsigned long long>(input.anonymization_rule_count)));
  }
  json::append_value(out, json::Value(std::move(anonymization)), indent, 1);

  // The default author is written without `email` and `organization`, which read back as none.
  top.item();
  top.key("authors");
  json::ListLayout authors(out, '[', ']', indent, 1);
  authors.item();
  json::ListLayout author(out, '{', '}', indent, 2);
  author.item();
  author.key("author_id");
  json::append_string(out, input.default_author_id);
  author.item();
  author.key("files");
  json::ListLayout author_files(out, '[', ']', indent, 3);
  for (const std::string& id : input.file_ids) {
    author_files.item();
    json::append_string(out, id);
  }
  author_files.end();
  author.item();
  author.key("name");
  json::append_string(out, "Unknown");
  author.end();
  authors.end();

  top.item();
  top.key("files");
  json::ListLayout files(out, '[', ']', indent, 1);
  for (const ManifestFileStatus& s : input.file_statuses) {
    files.item();
    json::append_value(out, manifest_file_status_value(s), indent, 2);
  }
  files.end();

  const std::set<std::string_view> pack_files(input.file_ids.begin(), input.file_ids.end());
  std::vector<const ManifestSection*> kept;
  for (const auto& s : input.sections) {
    if (pack_files.contains(s.file_id)) kept.push_back(&s);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const ManifestSection* a, const ManifestSection* b) {
    return a->file_id != b->file_id ? a->file_id < b->file_id : a->section_index < b->section_index;
  });
  top.item();
  top.key("sections");
  json::ListLayout sections(out, '[', ']', indent, 1);
  for (const ManifestSection* s : kept) {
    sections.item();
    json::append_value(out, json::to_sorted_value(*s), indent, 2);
  }
  sections.end();
  top.end();
  return out;
}

}  // namespace vl::model
