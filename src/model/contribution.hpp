// `contribution-manifest.json`: who contributed which sections of a pack, and how each source's
// conversion went. The file is written record by record; the records here read it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "model/conversion_issue.hpp"

namespace vl::model {

struct ManifestAuthor {
  std::string author_id;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> organization;
  std::vector<std::string> files;  // file ids credited to the author
  friend bool operator==(const ManifestAuthor&, const ManifestAuthor&) = default;
};

// One stored section of a file of the pack.
struct ManifestSection {
  std::string section_id;
  std::string file_id;
  std::string author_id;
  std::int32_t section_index = 0;
  std::string hash;  // as the project database stores it
  std::int32_t token_estimate = 0;
  friend bool operator==(const ManifestSection&, const ManifestSection&) = default;
};

// The conversion outcome of one source.
struct ManifestFileStatus {
  std::string source_uri;
  std::string output_path;
  ConversionStatus status = ConversionStatus::success;
  std::optional<ConversionErrorKind> error_code;
  friend bool operator==(const ManifestFileStatus&, const ManifestFileStatus&) = default;
};

struct ContributionManifest {
  std::vector<ManifestAuthor> authors;
  std::vector<ManifestSection> sections;
  std::vector<ManifestFileStatus> files;
  friend bool operator==(const ContributionManifest&, const ContributionManifest&) = default;
};

// What the pack build puts into the manifest.
struct ContributionManifestInput {
  std::string default_author_id;        // the project's default author, credited with every file
  std::vector<std::string> file_ids;    // the files collected for the pack
  std::vector<ManifestFileStatus> file_statuses;
  std::vector<ManifestSection> sections;  // stored sections; those of other files are dropped
  bool anonymization_enabled = false;
  std::uint64_t anonymization_rule_count = 0;  // written only when anonymization is enabled
};

// The whole text of the file; nothing may follow the value.
Result<ContributionManifest> read_contribution_manifest(std::string_view text);

// One entry of the manifest's `files` list, keys in ascending byte order.
json::Value manifest_file_status_value(const ManifestFileStatus& status);

// The manifest's text as the indented writer writes it, with the keys of every object in
// ascending byte order; sections ordered by file id, then section index.
std::string contribution_manifest_text(const ContributionManifestInput& input);

// The same text in pieces that follow one another, each made on its own, so that a caller can
// make them on threads of their own: the head (anonymization, the author and the pack's file
// ids), then the files and then the sections, each list cut into up to `cuts` pieces.
class ContributionManifestPieces {
 public:
  // `input` must outlive this.
  ContributionManifestPieces(const ContributionManifestInput& input, std::size_t cuts);
  std::size_t count() const { return 1 + (file_cuts_.size() - 1) + (section_cuts_.size() - 1); }
  // Piece k (below count()); only reads, so pieces may be made at the same time.
  std::string make(std::size_t k) const;

 private:
  const ContributionManifestInput& input_;
  std::vector<const ManifestSection*> sections_;  // of the pack's files, in the manifest's order
  std::vector<std::size_t> file_cuts_;            // the pieces' bounds in input_.file_statuses: 0, ..., size
  std::vector<std::size_t> section_cuts_;         // the same in sections_
};

}  // namespace vl::model

VL_RECORD(vl::model::ManifestAuthor,
          vl::json::field("author_id", &vl::model::ManifestAuthor::author_id, vl::json::Presence::required),
          vl::json::field("name", &vl::model::ManifestAuthor::name, vl::json::Presence::required),
          vl::json::field("email", &vl::model::ManifestAuthor::email, vl::json::Presence::default_value),
          vl::json::field("organization", &vl::model::ManifestAuthor::organization,
                          vl::json::Presence::default_value),
          vl::json::field("files", &vl::model::ManifestAuthor::files, vl::json::Presence::required))

#define VL_MS_FIELD(key) vl::json::field(#key, &vl::model::ManifestSection::key, vl::json::Presence::required)
VL_RECORD(vl::model::ManifestSection,
          VL_MS_FIELD(section_id),
          VL_MS_FIELD(file_id),
          VL_MS_FIELD(author_id),
          VL_MS_FIELD(section_index),
          VL_MS_FIELD(hash),
          VL_MS_FIELD(token_estimate))
#undef VL_MS_FIELD

VL_RECORD(vl::model::ManifestFileStatus,
          vl::json::field("source_uri", &vl::model::ManifestFileStatus::source_uri, vl::json::Presence::required),
          vl::json::field("output_path", &vl::model::ManifestFileStatus::output_path, vl::json::Presence::required),
          vl::json::field("status", &vl::model::ManifestFileStatus::status, vl::json::Presence::required),
          vl::json::field("error_code", &vl::model::ManifestFileStatus::error_code,
                          vl::json::Presence::default_value))

VL_RECORD(vl::model::ContributionManifest,
          vl::json::field("authors", &vl::model::ContributionManifest::authors, vl::json::Presence::required),
          vl::json::field("sections", &vl::model::ContributionManifest::sections, vl::json::Presence::required),
          vl::json::field("files", &vl::model::ContributionManifest::files, vl::json::Presence::default_value))
