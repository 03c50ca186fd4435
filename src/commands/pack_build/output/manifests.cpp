#include "commands/pack_build/output/manifests.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "commands/pack_build/pack_file_writer.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "store/file_ids.hpp"
#include "utils/local_source_path.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

using model::ConsentSourceKind;

std::string local_file_uri(const fs::path& path, const LocalFileKeys& keys) {
  if (const std::string* known = keys.canonical(path)) return "file://" + *known;
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  return "file://" + utils::path_text(ec ? path : canonical);
}

// Calls fn(uri, kind) for every selected item in the manifest's order: the local files, then the
// routed items of every other kind.
template <class Fn>
void for_each_source(const std::vector<std::string>& local_uris, const SelectionRoute& route, Fn&& fn) {
  for (const std::string& uri : local_uris) fn(uri, ConsentSourceKind::file);
  for (const RoutedEmailThread& thread : route.email_threads) fn(thread.uri, ConsentSourceKind::email);
  for (const std::string& uri : route.cloud_uris) fn(uri, ConsentSourceKind::file);
  for (const std::string& uri : route.web_uris) fn(uri, ConsentSourceKind::web);
  for (const std::string& uri : route.calibre_uris) fn(uri, ConsentSourceKind::book);
  for (const std::string& uri : route.epub_uris) fn(uri, ConsentSourceKind::book);
}

std::vector<std::string> local_file_uris(std::initializer_list<std::span<const fs::path>> lists,
                                         const LocalFileKeys& keys) {
  std::size_t count = 0;
  for (const std::span<const fs::path> list : lists) count += list.size();
  std::vector<std::string> uris;
  uris.reserve(count);
  for (const std::span<const fs::path> list : lists) {
    for (const fs::path& path : list) uris.push_back(local_file_uri(path, keys));
  }
  return uris;
}

// The manifest's `documents`, `depth` levels in: one entry per distinct uri, the first of each.
// Each entry is written from one record of its kind whose uri alone changes, straight as the
// indented writer lays out its sorted tree: thousands of local files make no record or tree of
// their own.
void write_documents(std::string& out, const model::ConsentSettings& consent,
                     const std::vector<std::string>& local_uris, const SelectionRoute& route, int indent, int depth) {
  const std::size_t count = local_uris.size() + route.email_threads.size() + route.cloud_uris.size() +
                            route.web_uris.size() + route.calibre_uris.size() + route.epub_uris.size();
  // In the order of ConsentSourceKind.
  model::ConsentManifestDocument by_kind[] = {
      model::consent_manifest_document({}, ConsentSourceKind::file, consent),
      model::consent_manifest_document({}, ConsentSourceKind::email, consent),
      model::consent_manifest_document({}, ConsentSourceKind::book, consent),
      model::consent_manifest_document({}, ConsentSourceKind::web, consent),
  };
  std::unordered_set<std::string_view> seen;
  seen.reserve(count);
  json::ListLayout list(out, '[', ']', indent, depth);
  for_each_source(local_uris, route, [&](std::string_view uri, ConsentSourceKind kind) {
    if (!seen.insert(uri).second) return;
    model::ConsentManifestDocument& document = by_kind[static_cast<std::size_t>(kind)];
    document.uri.assign(uri);
    const std::size_t before = out.size();
    list.item();
    json::append_sorted(out, document, indent, depth + 1);
    // Room for the rest, judged by the first entry and a quarter more: grown as it is written, the
    // text would be copied at every doubling, and on a fresh heap each page first touched twice.
    if (seen.size() == 1) out.reserve(out.size() + (out.size() - before) * count * 5 / 4);
  });
  list.end();
}

}  // namespace

json::Value build_consent_manifest(const model::ConsentSettings& consent, std::string_view project_id,
                                   const std::vector<fs::path>& local_files, const SelectionRoute& route) {
  std::vector<model::ConsentManifestDocument> documents;
  const std::vector<std::string> local_uris = local_file_uris({local_files}, route.local_keys);
  for_each_source(local_uris, route, [&](const std::string& uri, ConsentSourceKind kind) {
    documents.push_back(model::consent_manifest_document(uri, kind, consent));
  });

  json::Object manifest;
  manifest.set("default_consent", model::consent_policy_value(consent.defaults));
  manifest.set("documents", model::consent_manifest_documents_value(documents));  // first entry of a uri wins
  manifest.set("owner", consent.owner_name);
  manifest.set("project_id", project_id);
  manifest.set("varnelith_version", consent.version);
  return json::Value(std::move(manifest));
}

std::string consent_manifest_text(const model::ConsentSettings& consent, std::string_view project_id,
                                  std::initializer_list<std::span<const fs::path>> local_files,
                                  const SelectionRoute& route) {
  // The members in ascending byte order of their keys, as the tree holds them.
  constexpr int indent = 2;
  std::string out;
  json::ListLayout top(out, '{', '}', indent, 0);
  top.item();
  top.key("default_consent");
  json::append_sorted(out, consent.defaults, indent, 1);
  top.item();
  top.key("documents");
  write_documents(out, consent, local_file_uris(local_files, route.local_keys), route, indent, 1);
  top.item();
  top.key("owner");
  json::append_string(out, consent.owner_name);
  top.item();
  top.key("project_id");
  json::append_string(out, project_id);
  top.item();
  top.key("varnelith_version");
  json::append_string(out, consent.version);
  top.end();
  return out;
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
