// Reading .varnelith.json and filling its two gaps.
#include "store/legacy_project.hpp"

#include "utils/file_io.hpp"

#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "utils/app_dirs.hpp"
#include "utils/folder_stamp.hpp"
#include "utils/text.hpp"

namespace vl::store {

namespace fs = std::filesystem;

namespace {

std::set<std::string, std::less<>> record_keys() {
  std::set<std::string, std::less<>> keys;
  std::apply([&](const auto&... f) { (keys.emplace(f.key), ...); }, json::fields_of<model::ProjectMetadata>);
  return keys;
}

// The record in its written form, followed by the keys of the old file that the record has no
// place for (the project's `shortcuts` above all), so a rewrite loses nothing that the migration
// and the shortcut gathering read later.
json::Value written_form(const model::ProjectMetadata& record, const json::Value& original) {
  json::Value out = json::to_value(record);
  if (!original.is_object()) return out;
  const auto known = record_keys();
  for (const auto& [key, value] : original.as_object()) {
    if (!known.contains(key)) out.as_object().append(key, value);
  }
  return out;
}

}  // namespace

Result<model::ProjectMetadata> legacy_project_json_file(std::string_view project_id) {
  // The folder; the file
  VL_TRY(fs::path dir, utils::project_data_dir(project_id));
  const fs::path file = dir / utils::legacy_json_file_name;
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::exists(status)) return fail("Project metadata not found: {}", project_id);

  // The text, UTF-8
  auto text = utils::read_file_text(file, max_legacy_json_bytes);
  if (!text.ok()) return fail("Failed to read metadata file: {}", text.error().text);
  if (auto fault = utils::find_utf8_fault(*text)) return fail("Failed to read metadata file: {}", fault->message);

  // The record
  auto parsed = model::deserialize_project_metadata(*text);
  if (!parsed.ok()) return fail("Failed to parse metadata JSON: {}", parsed.error().text);
  model::ProjectMetadata record = std::move(parsed).value();

  // The gaps
  bool changed = false;
  if (record.internal_folder_name.empty()) {
    const auto created = utils::parse_rfc3339_wall_clock(record.created_at);
    record.internal_folder_name =
        created && fs::is_directory(dir, ec) ? utils::folder_stamp(*created) : utils::local_folder_stamp_now();
    changed = true;
  }
  if (record.varnelith_status.empty()) {
    record.varnelith_status = json::enum_text(model::BuildStatus::not_started);
    changed = true;
  }
  if (!changed) return record;

  // The rewrite: temporary sibling, flushed, renamed over the file
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create project directory: {}", ec.message());
  auto original = json::parse(*text);
  const std::string content = json::write_indented(written_form(record, original.ok() ? *original : json::Value()));
  const fs::path temp = dir / ".varnelith.json.tmp";
  VL_TRY_VOID(utils::replace_file(temp, file, content, "Failed to write metadata file", "Failed to rename temp file"));
  return record;
}

}  // namespace vl::store
