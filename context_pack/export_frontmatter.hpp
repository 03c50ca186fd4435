// The YAML front matter of a version 3 bundle file: what the pack is (`varnelith`), guidance for
// an AI reader (`varnelith_instructions`) and one index entry per section (`varnelith_index`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/result.hpp"

namespace vl::context_pack {

struct SourceSummaryV3 {
  std::uint64_t file_count = 0;
  std::uint64_t email_thread_count = 0;
  std::vector<std::string> folder_paths;
  bool operator==(const SourceSummaryV3&) const = default;
};

struct ConsentMetadataV3 {
  bool metadata_enabled = false;  // the pack's consent manifest could be read
  bool training_permitted = false;
  bool processing_permitted = false;
  bool operator==(const ConsentMetadataV3&) const = default;
};

struct AuthorshipEntryV3 {
  std::string id;
  std::string display;
  bool operator==(const AuthorshipEntryV3&) const = default;
};

struct VarnelithMetadataV3 {
  std::string schema_version;  // "v3"
  std::string project_name;
  std::string context_pack_id;
  std::string generated_at;  // RFC 3339, UTC
  std::uint32_t version = 0;  // the bundle version of the file name
  std::optional<std::uint32_t> part;  // only in a pack of several parts, from 1
  std::optional<std::uint32_t> total_parts;
  SourceSummaryV3 source_summary;
  ConsentMetadataV3 consent;
  std::vector<AuthorshipEntryV3> authorship;
  bool operator==(const VarnelithMetadataV3&) const = default;
};

struct VarnelithInstructionsV3 {
  std::string purpose;
  std::vector<std::string> traversal;
  std::string consent_directive;
  std::optional<std::string> image_only_pdfs;  // notice when the pack holds scanned PDFs
  bool operator==(const VarnelithInstructionsV3&) const = default;
};

struct VarnelithIndexFieldErrorV3 {
  std::string field;
  std::string reason;
  bool operator==(const VarnelithIndexFieldErrorV3&) const = default;
};

struct VarnelithIndexEntryV3 {
  std::string id;  // a ctx id
  std::string name;
  std::string type;
  std::string source;
  std::uint64_t char_count = 0;  // non-white-space characters of the section
  std::uint64_t line_count = 0;  // non-blank lines of the section
  std::optional<std::string> summary;
  std::optional<std::uint64_t> page_count;
  std::optional<std::uint64_t> pages_extracted;
  std::vector<VarnelithIndexFieldErrorV3> field_errors;
  std::optional<std::string> parent_ctx_id;
  bool operator==(const VarnelithIndexEntryV3&) const = default;
};

struct ExportV3Frontmatter {
  VarnelithMetadataV3 varnelith;
  VarnelithInstructionsV3 varnelith_instructions;
  std::vector<VarnelithIndexEntryV3> varnelith_index;
  bool operator==(const ExportV3Frontmatter&) const = default;
};

// "---\n", the YAML of the record, "---\n\n"; fails with "export v3 YAML serialize: {e}".
Result<std::string> serialize_front_matter_v3(const ExportV3Frontmatter& front_matter);

// The YAML of an index, made once for the bundle files of an export that all carry it: the index
// is the record's last key, so its text is the same in each of them.
struct IndexYamlV3 {
  Result<std::string> text;  // the `varnelith_index` entry, or the emitter's error
};
IndexYamlV3 serialize_index_v3(const std::vector<VarnelithIndexEntryV3>& index);
// serialize_front_matter_v3 of the record whose index is the one `index` was made from (the
// record's own `varnelith_index` is not read), into `out`, its earlier text replaced and its room
// kept for the next part.
Result<void> serialize_front_matter_v3(const ExportV3Frontmatter& front_matter, const IndexYamlV3& index,
                                       std::string& out);
// The YAML text that stood between the two "---" lines. Errors name the key path and the line
// and column of the fault.
Result<ExportV3Frontmatter> parse_front_matter_v3(std::string_view yaml);

}  // namespace vl::context_pack

#define VL_CP_FIELD(Type, key, presence, ...) \
  vl::json::field(#key, &vl::context_pack::Type::key, vl::json::Presence::presence __VA_OPT__(, ) __VA_ARGS__)

VL_RECORD(vl::context_pack::SourceSummaryV3,
          VL_CP_FIELD(SourceSummaryV3, file_count, required),
          VL_CP_FIELD(SourceSummaryV3, email_thread_count, required),
          VL_CP_FIELD(SourceSummaryV3, folder_paths, required))
VL_RECORD(vl::context_pack::ConsentMetadataV3,
          VL_CP_FIELD(ConsentMetadataV3, metadata_enabled, required),
          VL_CP_FIELD(ConsentMetadataV3, training_permitted, required),
          VL_CP_FIELD(ConsentMetadataV3, processing_permitted, required))
VL_RECORD(vl::context_pack::AuthorshipEntryV3,
          VL_CP_FIELD(AuthorshipEntryV3, id, required),
          VL_CP_FIELD(AuthorshipEntryV3, display, required))
VL_RECORD(vl::context_pack::VarnelithMetadataV3,
          VL_CP_FIELD(VarnelithMetadataV3, schema_version, required),
          VL_CP_FIELD(VarnelithMetadataV3, project_name, required),
          VL_CP_FIELD(VarnelithMetadataV3, context_pack_id, required),
          VL_CP_FIELD(VarnelithMetadataV3, generated_at, required),
          VL_CP_FIELD(VarnelithMetadataV3, version, required),
          VL_CP_FIELD(VarnelithMetadataV3, part, optional, vl::json::omit_when_empty),
          VL_CP_FIELD(VarnelithMetadataV3, total_parts, optional, vl::json::omit_when_empty),
          VL_CP_FIELD(VarnelithMetadataV3, source_summary, required),
          VL_CP_FIELD(VarnelithMetadataV3, consent, required),
          VL_CP_FIELD(VarnelithMetadataV3, authorship, required))
VL_RECORD(vl::context_pack::VarnelithInstructionsV3,
          VL_CP_FIELD(VarnelithInstructionsV3, purpose, required),
          VL_CP_FIELD(VarnelithInstructionsV3, traversal, required),
          VL_CP_FIELD(VarnelithInstructionsV3, consent_directive, required),
          VL_CP_FIELD(VarnelithInstructionsV3, image_only_pdfs, optional, vl::json::omit_when_empty))
VL_RECORD(vl::context_pack::VarnelithIndexFieldErrorV3,
          VL_CP_FIELD(VarnelithIndexFieldErrorV3, field, required),
          VL_CP_FIELD(VarnelithIndexFieldErrorV3, reason, required))
VL_RECORD(vl::context_pack::VarnelithIndexEntryV3,
          VL_CP_FIELD(VarnelithIndexEntryV3, id, required),
          VL_CP_FIELD(VarnelithIndexEntryV3, name, required),
          VL_CP_FIELD(VarnelithIndexEntryV3, type, required),
          VL_CP_FIELD(VarnelithIndexEntryV3, source, required),
          VL_CP_FIELD(VarnelithIndexEntryV3, char_count, required),
          VL_CP_FIELD(VarnelithIndexEntryV3, line_count, required),
          VL_CP_FIELD(VarnelithIndexEntryV3, summary, optional, vl::json::omit_when_empty),
          VL_CP_FIELD(VarnelithIndexEntryV3, page_count, optional, vl::json::omit_when_empty),
          VL_CP_FIELD(VarnelithIndexEntryV3, pages_extracted, optional, vl::json::omit_when_empty),
          VL_CP_FIELD(VarnelithIndexEntryV3, field_errors, default_value, vl::json::omit_when_empty),
          VL_CP_FIELD(VarnelithIndexEntryV3, parent_ctx_id, optional, vl::json::omit_when_empty))
VL_RECORD(vl::context_pack::ExportV3Frontmatter,
          VL_CP_FIELD(ExportV3Frontmatter, varnelith, required),
          VL_CP_FIELD(ExportV3Frontmatter, varnelith_instructions, required),
          VL_CP_FIELD(ExportV3Frontmatter, varnelith_index, required))

#undef VL_CP_FIELD
