// The provenance kit of an export.
#include "commands/export/provenance_kit.hpp"

#include <time.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "commands/export/combined_files.hpp"
#include "commands/export/folder_choice.hpp"
#include "commands/pack_build/output/manifests.hpp"
#include "store/provenance.hpp"
#include "utils/file_io.hpp"
#include "utils/zip_writer.hpp"

namespace vl::commands::exporting {
namespace {

// The archive stores wall-clock fields and the ZIP library fills them in local time; the kit's
// entries carry the UTC wall clock, so the instant is shifted by the local offset first.
std::time_t utc_wall_clock(std::time_t instant) {
  std::tm utc{};
  gmtime_r(&instant, &utc);
  utc.tm_isdst = -1;
  const std::time_t shifted = std::mktime(&utc);
  return shifted == static_cast<std::time_t>(-1) ? instant : shifted;
}

}  // namespace

Result<void> write_provenance_kit(const std::filesystem::path& export_folder, const std::filesystem::path& combined,
                                  std::string_view project_id, std::time_t mtime) {
  auto writer = utils::ZipWriter::create(export_folder / provenance_kit_name);
  if (!writer.ok()) return fail("Failed to create provenance ZIP: {}", writer.error().text);

  // A source that fails leaves its entry out, without a message.
  std::vector<std::pair<std::string, std::string>> entries;
  const std::filesystem::path manifest_file = pack_manifest_path(combined, "contribution-manifest.json");
  if (auto manifest = utils::read_file_text(manifest_file, build::max_manifest_bytes); manifest.ok()) {
    entries.emplace_back("contribution-manifest.json", std::move(*manifest));
  }
  if (auto map = store::export_redaction_map(project_id); map.ok()) entries.emplace_back("redaction_map.json", std::move(*map));
  if (auto rules = store::get_anonymization_rules(project_id); rules.ok()) {
    entries.emplace_back("anonymization_rules.json", model::anonymization_rules_to_json(*rules));
  }
  if (auto versions = store::export_version_metadata(project_id); versions.ok()) {
    entries.emplace_back("version_metadata.json", std::move(*versions));
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::time_t modified = utc_wall_clock(mtime);

  for (auto& [name, bytes] : entries) {
    if (auto added = writer->add(name, std::move(bytes), modified); !added.ok()) {
      return fail("ZIP start_file: {}", added.error().text);
    }
  }
  if (auto finished = writer->finish(); !finished.ok()) return fail("ZIP finish: {}", finished.error().text);
  return {};
}

}  // namespace vl::commands::exporting
