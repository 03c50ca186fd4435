// The pack build of one project from its selection to the saved record: the stages, their events
// and the collections through which one stage hands its results to the next.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "commands/pack_build/build_lock.hpp"
#include "commands/pack_build/freshness.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "model/build_outcome.hpp"
#include "model/contribution.hpp"
#include "store/file_metadata.hpp"
#include "utils/endpoints.hpp"
#include "utils/http.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::commands::build {

struct BuildRequest {
  std::string project_id;
  bool enable_summaries = false;
  bool force_full = false;
  // Where the mail providers are; none: selected e-mail threads cannot be fetched and fail.
  std::optional<utils::RemoteEndpoints> endpoints;
  // Which addresses count as public for web pages; tests let a server of theirs on this machine
  // play a public host.
  utils::http::AddressTable web_address_table = utils::http::non_public_ranges();
  // The command's clock and draw: the build's record times and its one chance line.
  WallClock now = system_now;
  RandomDraw draw = system_draw;
};

// The name, type and issue of a document that is not a plain file (an e-mail attachment).
struct DocInfo {
  std::string name;
  std::string doc_type;
  std::optional<std::string> issue;
};

// One item of the selection that this build could not convert or fetch.
using FailedItem = model::BuildFailure;

// Filled by the processing stage, read by combining, splitting, the index and the manifests.
// Every map is keyed by the item key: a local file's utils::local_path_key, else the item's URI.
struct BuildCollections {
  std::map<std::string, std::string> converted_documents;
  // The converted local files whose text is kept only in their individual document (their entry
  // above is empty), with its path and size: combining reads each back in its turn, so the texts
  // of a large build are not all held in memory at once.
  struct DocumentOnDisk {
    std::filesystem::path path;
    std::size_t size = 0;
  };
  std::map<std::string, DocumentOnDisk> documents_on_disk;
  std::map<std::string, model::ManifestFileStatus> document_statuses;
  std::map<std::string, core::PdfPageReport> page_stats;
  std::map<std::string, DocInfo> doc_infos;
  std::vector<std::string> email_order;
  std::map<std::string, std::string> display_names;
  std::vector<FailedItem> failed_items;
  // The remote items whose document of the last build stands in for this build's, with the reason.
  std::map<std::string, std::string> not_refreshed;
  // Selected paths that no longer exist on disk.
  std::vector<std::string> missing_paths;
  // The messages each fetched e-mail thread rendered, by thread URI; a thread that could not be
  // fetched has no entry.
  std::map<std::string, std::uint32_t> thread_message_counts;
  std::map<std::string, std::string> knowledge_failures;
  std::map<std::string, std::string> web_source_urls;
  std::vector<store::FileMetadataUpsert> file_metadata_updates;
  std::string default_author_id;  // empty when the project's default author is unavailable
};

// The whole build under the project's lock. A second build of a project that is being built or
// exported is refused with build_running_message.
// `outcome`, when given, receives what build_outcome tells of the run (also of a failed one).
Result<void> build_context_pack(EventSink& events, const BuildRequest& request, json::Value* outcome = nullptr);
// The same build for a caller that already holds the project's lock (the export's rebuilds).
Result<void> build_context_pack_locked(EventSink& events, const BuildRequest& request, const ProjectBuildLock& held,
                                       json::Value* outcome = nullptr);

}  // namespace vl::commands::build
