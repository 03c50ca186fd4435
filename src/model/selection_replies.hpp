// Replies about what a selection holds before a build: the selection scan, the project's summary
// scan, the folder preview count and the selection diagnosis. Written only, compact, every key
// always present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "model/snapshots.hpp"

namespace vl::model {

// One file that a build would not convert.
struct UnsupportedFileInfo {
  std::string file_name;
  std::string file_path;
  std::string file_type;  // the extension without the dot, or "unknown"
  std::string reason;     // a short text for the user
  friend bool operator==(const UnsupportedFileInfo&, const UnsupportedFileInfo&) = default;
};

inline constexpr std::string_view reason_file_too_large = "File exceeds 200MB limit";
inline constexpr std::string_view reason_unsupported_type = "Unsupported file type";
// Files above this many bytes are not converted.
inline constexpr std::uint64_t max_convertible_file_bytes = 209'715'200;

struct SelectionScanResult {
  std::uint64_t supported_count = 0;
  std::vector<UnsupportedFileInfo> unsupported_files;
  std::uint64_t total_unsupported_count = 0;
  std::uint64_t file_count = 0;
  std::uint64_t folder_count = 0;
  friend bool operator==(const SelectionScanResult&, const SelectionScanResult&) = default;
};

// The most items one build accepts.
inline constexpr std::uint64_t max_allowed_files = 5000;
// Skipped files listed in `unsupported_sample`, after sorting.
inline constexpr std::size_t unsupported_sample_limit = 100;

struct SummaryScanResult {
  std::uint64_t supported_files = 0;
  std::uint64_t unsupported_files = 0;  // a count here, not a list
  std::vector<UnsupportedFileInfo> unsupported_sample;
  std::uint64_t total_items_to_convert = 0;
  std::uint64_t knowledge_count = 0;
  std::uint64_t cloud_file_items = 0;
  std::uint64_t max_allowed_files = model::max_allowed_files;
  std::uint64_t email_thread_count = 0;
  std::uint64_t email_message_count = 0;
  ExportFreshness export_freshness;  // always written
  // The part of `unsupported_files` that the project's exclusions left out (unticked or excluded
  // paths), so that the interface can count them apart from the formats no converter takes.
  std::uint64_t excluded_files = 0;
  // Folders of the program's own packs inside the selection, which no build takes as sources;
  // written only when there are some.
  std::vector<std::string> skipped_pack_folders;
  friend bool operator==(const SummaryScanResult&, const SummaryScanResult&) = default;
};

struct SelectionPreviewCount {
  std::uint64_t supported_count = 0;
  bool supported_truncated = false;  // the count was cut short: a lower bound
  std::uint64_t entries_visited = 0;
  bool visit_budget_truncated = false;  // the walk ran out of its budget of visited entries
  std::uint64_t warn_threshold = 0;     // size threshold of the front end's warning
  friend bool operator==(const SelectionPreviewCount&, const SelectionPreviewCount&) = default;
};

struct SelectionDiagnosis {
  std::string project_id;
  std::optional<std::string> project_root_path;
  std::uint64_t selected_paths_total = 0;
  std::uint64_t count_local_paths = 0;
  std::uint64_t count_gmail = 0;
  std::uint64_t count_gmail_thread = 0;
  std::uint64_t count_cloud_file_paths = 0;
  std::uint64_t count_web = 0;
  std::uint64_t count_calibre = 0;
  std::uint64_t count_epub = 0;
  std::uint64_t local_under_project_root = 0;
  std::uint64_t local_outside_project_root = 0;
  std::uint64_t supported_files = 0;
  std::uint64_t ui_supported_total = 0;
  std::uint64_t engine_total = 0;
  std::uint64_t cloud_file_items = 0;
  // For each key shared by n local paths, n - 1; and the number of keys shared by two or more.
  std::uint64_t duplicate_local_after_normalize = 0;
  std::uint64_t duplicate_local_groups_normalized = 0;
  std::uint64_t duplicate_local_after_canonical = 0;
  std::uint64_t duplicate_local_groups_canonical = 0;
  std::vector<std::string> sample_duplicate_normalized_keys;  // "{key} ({n} paths)", at most 8
  std::vector<std::string> sample_duplicate_canonical_keys;
  std::string note_non_visible_local_paths;  // see non_visible_local_paths_note
  friend bool operator==(const SelectionDiagnosis&, const SelectionDiagnosis&) = default;
};

inline constexpr std::size_t duplicate_key_sample_limit = 8;

// The duplicate counts of one kind of key, from each key's number of local paths.
struct DuplicateSummary {
  std::uint64_t after = 0;   // sum of n - 1 over keys with n >= 2
  std::uint64_t groups = 0;  // keys with n >= 2
  std::vector<std::string> sample;  // at most 8, "{key} ({n} paths)"
};
template <class Map>  // a map from key text to the number of paths sharing it
DuplicateSummary summarize_duplicates(const Map& paths_per_key) {
  DuplicateSummary out;
  for (const auto& [key, n] : paths_per_key) {
    if (n < 2) continue;
    out.after += static_cast<std::uint64_t>(n) - 1;
    ++out.groups;
    if (out.sample.size() < duplicate_key_sample_limit)
      out.sample.push_back(std::string(key) + " (" + std::to_string(n) + " paths)");
  }
  return out;
}

// "{n} local selected path(s) are outside project_root_path; ..." with n in decimal.
std::string non_visible_local_paths_note(std::uint64_t outside_count);

}  // namespace vl::model

VL_RECORD(vl::model::UnsupportedFileInfo,
          vl::json::field("file_name", &vl::model::UnsupportedFileInfo::file_name, vl::json::Presence::required),
          vl::json::field("file_path", &vl::model::UnsupportedFileInfo::file_path, vl::json::Presence::required),
          vl::json::field("file_type", &vl::model::UnsupportedFileInfo::file_type, vl::json::Presence::required),
          vl::json::field("reason", &vl::model::UnsupportedFileInfo::reason, vl::json::Presence::required))

#define VL_SSR_FIELD(key) vl::json::field(#key, &vl::model::SelectionScanResult::key, vl::json::Presence::required)
VL_RECORD(vl::model::SelectionScanResult,
          VL_SSR_FIELD(supported_count),
          VL_SSR_FIELD(unsupported_files),
          VL_SSR_FIELD(total_unsupported_count),
          VL_SSR_FIELD(file_count),
          VL_SSR_FIELD(folder_count))
#undef VL_SSR_FIELD

#define VL_SUM_FIELD(key) vl::json::field(#key, &vl::model::SummaryScanResult::key, vl::json::Presence::required)
VL_RECORD(vl::model::SummaryScanResult,
          VL_SUM_FIELD(supported_files),
          VL_SUM_FIELD(unsupported_files),
          VL_SUM_FIELD(unsupported_sample),
          VL_SUM_FIELD(total_items_to_convert),
          VL_SUM_FIELD(knowledge_count),
          VL_SUM_FIELD(cloud_file_items),
          VL_SUM_FIELD(max_allowed_files),
          VL_SUM_FIELD(email_thread_count),
          VL_SUM_FIELD(email_message_count),
          VL_SUM_FIELD(export_freshness),
          VL_SUM_FIELD(excluded_files),
          vl::json::field("skipped_pack_folders", &vl::model::SummaryScanResult::skipped_pack_folders,
                          vl::json::Presence::default_value, vl::json::omit_when_empty))
#undef VL_SUM_FIELD

#define VL_SPC_FIELD(key) vl::json::field(#key, &vl::model::SelectionPreviewCount::key, vl::json::Presence::required)
VL_RECORD(vl::model::SelectionPreviewCount,
          VL_SPC_FIELD(supported_count),
          VL_SPC_FIELD(supported_truncated),
          VL_SPC_FIELD(entries_visited),
          VL_SPC_FIELD(visit_budget_truncated),
          VL_SPC_FIELD(warn_threshold))
#undef VL_SPC_FIELD

#define VL_SD_FIELD(key) vl::json::field(#key, &vl::model::SelectionDiagnosis::key, vl::json::Presence::required)
VL_RECORD(vl::model::SelectionDiagnosis,
          VL_SD_FIELD(project_id),
          vl::json::field("project_root_path", &vl::model::SelectionDiagnosis::project_root_path,
                          vl::json::Presence::optional),
          VL_SD_FIELD(selected_paths_total),
          VL_SD_FIELD(count_local_paths),
          VL_SD_FIELD(count_gmail),
          VL_SD_FIELD(count_gmail_thread),
          VL_SD_FIELD(count_cloud_file_paths),
          VL_SD_FIELD(count_web),
          VL_SD_FIELD(count_calibre),
          VL_SD_FIELD(count_epub),
          VL_SD_FIELD(local_under_project_root),
          VL_SD_FIELD(local_outside_project_root),
          VL_SD_FIELD(supported_files),
          VL_SD_FIELD(ui_supported_total),
          VL_SD_FIELD(engine_total),
          VL_SD_FIELD(cloud_file_items),
          VL_SD_FIELD(duplicate_local_after_normalize),
          VL_SD_FIELD(duplicate_local_groups_normalized),
          VL_SD_FIELD(duplicate_local_after_canonical),
          VL_SD_FIELD(duplicate_local_groups_canonical),
          VL_SD_FIELD(sample_duplicate_normalized_keys),
          VL_SD_FIELD(sample_duplicate_canonical_keys),
          VL_SD_FIELD(note_non_visible_local_paths))
#undef VL_SD_FIELD
