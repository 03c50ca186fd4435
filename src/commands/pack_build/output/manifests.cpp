#include "commands/pack_build/output/manifests.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "commands/pack_build/pack_file_writer.hpp"
#include "json/writer.hpp"
#include "store/file_ids.hpp"
#include "utils/local_source_path.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

std::string local_file_uri(const fs::path& path, const LocalFileKeys& keys) {
  if (const std::string* known = keys.canonical(path)) return "file://" + *known;
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  return "file://" + utils::path_text(ec ? path : canonical);
}

}  // namespace

json::Value build_consent_manifest(const model::ConsentSettings& consent, std::string_view project_id,
                                   const std::vector<fs::path>& local_files, const SelectionRoute& route) {
  using model::ConsentSourceKind;
  std::vector<model::ConsentManifestDocument> documents;
  auto add = [&](std::string uri, ConsentSourceKind kind) {
    documents.push_back(model::consent_manifest_document(std::move(uri), kind, consent));
  };
  for (const fs::path& path : local_files) add(local_file_uri(path, route.local_keys), ConsentSourceKind::file);
  for (const RoutedEmailThread& thread : route.email_threads) add(thread.uri, ConsentSourceKind::email);
  for (const std::string& uri : route.cloud_uris) add(uri, ConsentSourceKind::file);
  for (const std::string& uri : route.web_uris) add(uri, ConsentSourceKind::web);
  for (const std::string& uri : route.calibre_uris) add(uri, ConsentSourceKind::book);
  for (const std::string& uri : route.epub_uris) add(uri, ConsentSourceKind::book);

  json::Object manifest;
  manifest.set("default_consent", model::consent_policy_value(consent.defaults));
  manifest.set("documents", model::consent_manifest_documents_value(documents));  // first entry of a uri wins
  manifest.set("owner", consent.owner_name);
  manifest.set("project_id", project_id);
  manifest.set("varnelith_version", consent.version);
  return json::Value(std::move(manifest));
}

Result<void> write_manifest_text(const fs::path& pack_folder, std::string_view file, std::string_view text) {
  return write_manifest_text(pack_folder, file, std::span<const std::string_view>(&text, 1));
}

Result<void> write_manifest_text(const fs::path& pack_folder, std::string_view file,
                                 std::span<const std::string_view> pieces) {
  if (auto written = write_pack_file_pieces(pack_folder / file, pieces); !written) {
    return fail("Failed to write {}: {}", file, written.error().text);
  }
  return {};
}

Result<void> write_consent_manifest(const fs::path& pack_folder, const json::Value& manifest) {
  return write_manifest_text(pack_folder, consent_manifest_file, json::write_indented(manifest));
}

void add_reused_file_statuses(std::span<const fs::path> unchanged_files,
                              const std::map<std::string, std::string>& output_filenames, const fs::path& individual,
                              std::map<std::string, model::ManifestFileStatus>& document_statuses,
                              const std::map<std::string, DocumentFacts>& facts, const LocalFileKeys& keys,
                              const std::unordered_map<std::string, utils::FileStamp>* found) {
  // Thousands of reused files: each document's name is looked up among those found, and only
  // one not found there is asked after.
  const std::string folder_text = utils::path_text(individual / "");
  std::string made_key;
  std::string name;
  for (const fs::path& path : unchanged_files) {
    const std::string& key = keys.of(path, made_key);
    if (document_statuses.count(key)) continue;
    const auto stem = output_filenames.find(key);
    if (stem == output_filenames.end()) continue;
    name.assign(stem->second).append(".md");
    if (!(found && found->contains(name))) {
      std::error_code ec;
      if (!fs::exists(individual / name, ec)) continue;
    }
    model::ManifestFileStatus status;
    status.source_uri = "file://" + key;
    status.output_path = folder_text + utils::path_text(fs::path(name));
    status.status = model::ConversionStatus::success;
    if (const auto known = facts.find(key); known != facts.end()) {
      status.status = known->second.status;
      status.error_code = known->second.error_code;
    }
    document_statuses.emplace(key, std::move(status));
  }
}

std::vector<std::string> included_file_ids(std::string_view project_id, const std::vector<fs::path>& files_to_convert,
                                           const std::vector<fs::path>& unchanged_files, const LocalFileKeys& keys) {
  // Sorted once at the end rather than kept in a tree: thousands of ids, each a node of its own.
  std::vector<std::string> ids;
  ids.reserve(files_to_convert.size() + unchanged_files.size());
  std::string made_key;
  for (const auto* list : {&files_to_convert, &unchanged_files}) {
    for (const fs::path& path : *list) ids.push_back(store::file_id_for_path(project_id, keys.of(path, made_key)));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result<void> write_contribution_manifest(const fs::path& pack_folder, const model::ContributionManifestInput& input) {
  return write_manifest_text(pack_folder, contribution_manifest_file,
                             model::contribution_manifest_text(input));
}

}  // namespace vl::commands::build
