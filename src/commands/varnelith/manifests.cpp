/*
 * Builds the consent manifest of a pack as a JSON value and writes it into the pack folder. Each
 * selected source becomes a uri with a kind, and the consent settings turn that pair into a
 * document entry. Building and writing are separate steps, and a failed write is logged without
 * reaching the caller.
 */
#include "commands/varnelith/manifests.hpp"

#include <system_error>

#include <fmt/format.h>

#include "commands/varnelith/combined_writer.hpp"
#include "commands/varnelith/diagnostics.hpp"
#include "json/writer.hpp"
#include "utils/local_source_path.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

std::string local_file_uri(const fs::path& path) {
  std::error_code ec;
  // The error-code overload does not throw for a missing file; the path is then used as given.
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
  // The order matters: when a uri occurs twice, the earlier group decides its kind, so a uri in
  // both cloud_uris and web_uris is listed as a file.
  for (const fs::path& path : local_files) add(local_file_uri(path), ConsentSourceKind::file);
  for (const RoutedEmailThread& thread : route.email_threads) add(thread.uri, ConsentSourceKind::email);
  for (const std::string& uri : route.cloud_uris) add(uri, ConsentSourceKind::file);
  for (const std::string& uri : route.web_uris) add(uri, ConsentSourceKind::web);
  for (const std::string& uri : route.calibre_uris) add(uri, ConsentSourceKind::book);
  for (const std::string& uri : route.epub_uris) add(uri, ConsentSourceKind::book);

  json::Object manifest;
  // The keys are set in alphabetical order, as the header promises; a new key belongs in its
  // sorted place.
  manifest.set("default_consent", model::consent_policy_value(consent.defaults));
  manifest.set("documents", model::consent_manifest_documents_value(documents));  // first entry of a uri wins
  manifest.set("owner", consent.owner_name);
  manifest.set("project_id", project_id);
  manifest.set("varnelith_version", consent.version);
  return json::Value(std::move(manifest));
}

void write_consent_manifest(const fs::path& pack_folder, const json::Value& manifest) {
  const fs::path path = pack_folder / consent_manifest_file;
  if (auto written = write_pack_file(path, json::write_indented(manifest)); !written) {
    warn_line(fmt::format("[varnelith] Failed to write consent-manifest.json ({}): {}", utils::path_text(path),
                          written.error().text));
  }
}

}  // namespace vl::commands::build
