#include "commands/pack_build/remote/web_items.hpp"

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/combining/front_matter.hpp"
#include "utils/log.hpp"
#include "commands/pack_build/processing/item_documents.hpp"
#include "commands/pack_build/processing/item_failures.hpp"
#include "commands/pack_build/processing/local_processing.hpp"
#include "commands/pack_build/remote/ordered_prefetch.hpp"
#include "model/white_space.hpp"
#include "utils/database.hpp"
#include "utils/time.hpp"
#include "varnelith_core/fetch/web_document.hpp"
#include "varnelith_core/fetch/web_page.hpp"

namespace vl::commands::build {

namespace {

constexpr std::string_view web_failure_code = "dynamic_js_render_required";
constexpr std::string_view web_failure_text =
    "This page appears to rely on JavaScript for content rendering and is not supported in static mode.";

// The stored row of one web source, read before the pages are fetched.
struct WebLookup {
  enum class Kind { empty_id, found, missing, failed };
  Kind kind = Kind::empty_id;
  std::string id;
  std::string url;
  std::optional<std::string> author;
  std::string error;  // failed: the database's text
};

struct PreparedPage {
  bool cancelled = false;
  bool failed = false;
  std::string reason;  // when failed
  std::string markdown;
  std::optional<std::string> title;
};

WebLookup lookup_online_source(BuildRun& run, std::string id) {
  WebLookup lookup;
  lookup.id = std::move(id);
  if (lookup.id.empty()) return lookup;
  if (!run.db) {
    lookup.kind = WebLookup::Kind::failed;
    lookup.error = run.db_error;
    return lookup;
  }
  lookup.kind = WebLookup::Kind::missing;
  auto queried = db::for_each_row(*run.db, "SELECT url, og_author FROM online_sources WHERE project_id = ? AND id = ?",
                                  {run.project.project_id, lookup.id}, {"", "", ""},
                                  [&](const db::Statement& row) -> Result<void> {
                                    if (lookup.kind == WebLookup::Kind::found) return {};
                                    VL_TRY(lookup.url, row.text(0));
                                    VL_TRY(lookup.author, row.optional_text(1));
                                    lookup.kind = WebLookup::Kind::found;
                                    return {};
                                  });
  if (!queried) {
    lookup.kind = WebLookup::Kind::failed;
    lookup.error = queried.error().text;
  }
  return lookup;
}

PreparedPage prepare_page(const std::string& url, utils::http::AddressTable address_table,
                          const std::function<bool()>& interrupted, const std::atomic<bool>* cancel) {
  PreparedPage out;
  if (interrupted()) {
    out.cancelled = true;
    return out;
  }
  core::WebPageLimits limits;
  limits.total_timeout = remote_deadline();
  limits.interrupted = interrupted;
  limits.address_table = address_table;
  core::HttpWebPageFetcher fetcher(limits);
  auto page = fetcher.fetch_web_page(url);
  if (!page) {
    out.failed = true;
    out.reason = page.error().text;
    return out;
  }
  auto markdown = core::web_page_markdown(*page, cancel);
  if (!markdown) {
    out.failed = true;
    out.reason = markdown.error().text;
    return out;
  }
  out.markdown = std::string(model::trim_white_space(*markdown));
  out.failed = out.markdown.empty();
  if (out.failed) out.reason = std::string(web_failure_text);
  out.title = std::move(page->title);
  return out;
}

}  // namespace

Result<void> process_web_items(BuildRun& run) {
  const std::vector<std::string>& keys = run.detection.route.web_uris;
  if (keys.empty()) return {};
  constexpr std::string_view prefix = "web://";
  std::vector<WebLookup> lookups;
  for (const std::string& key : keys)
    lookups.push_back(lookup_online_source(run, key.substr(std::min(key.size(), prefix.size()))));
  std::atomic<bool> abandoned{false};
  const std::function<bool()> interrupted = [&] {
    return run.cancel.load(std::memory_order_relaxed) || abandoned.load(std::memory_order_relaxed);
  };
  OrderedPrefetch<PreparedPage> pages(keys.size(), remote_downloads_in_flight, remote_downloads_in_flight,
                                      [&](std::size_t i) {
                                        if (lookups[i].kind != WebLookup::Kind::found)
                                          return PreparedPage{false, true, {}, {}, {}};
                                        return prepare_page(lookups[i].url, run.request.web_address_table, interrupted, &run.cancel);
                                      });
  const AbandonOnExit abandon_on_exit{abandoned};

  for (std::size_t n = 0; n < keys.size(); ++n) {
    const std::size_t index = run.next_item++;
    if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
    const std::string& key = keys[n];
    WebLookup& lookup = lookups[n];
    switch (lookup.kind) {
      case WebLookup::Kind::empty_id:
        record_failed_item(run, key, key, "no online source id");
        continue;
      case WebLookup::Kind::failed:
        // A database that cannot be opened ends the build with its own text.
        if (!run.db) return fail_text(lookup.error);
        return fail("Failed to resolve online source url: {}", lookup.error);
      case WebLookup::Kind::missing:
        utils::log_warning(fmt::format("[varnelith] Missing online source record for {}", key));
        record_failed_item(run, key, key, "Missing online source record");
        continue;
      case WebLookup::Kind::found:
        break;
    }
    const std::string& url = lookup.url;
    const std::optional<std::string>& author = lookup.author;
    run.collections.web_source_urls[key] = url;
    emit_file_progress(run, index, "Web source", url, "url");
    PreparedPage page = pages.take(n);
    if (page.cancelled || run.cancel.load(std::memory_order_relaxed))
      return build_cancelled();
    if (page.failed) {
      utils::log_warning(fmt::format("[varnelith] Failed to convert web source {}: {}", url, page.reason));
      if (!record_failed_remote_item(run, key, "", page.reason)) {
        run.collections.knowledge_failures[key] = fmt::format("{}: {}", web_failure_code, page.reason);
      }
      continue;
    }
    if (!run.db) return fail_text(run.db_error);
    if (auto updated =
            run.db->execute("UPDATE online_sources SET paywall_status = ?, last_fetch_status = ?, "
                            "last_error = NULL, updated_at = ? WHERE project_id = ? AND id = ?",
                            {"none", "ok", utils::rfc3339_utc(run.request.now()), run.project.project_id, lookup.id});
        !updated) {
      return fail("Failed to update online source status: {}", updated.error().text);
    }
    const std::string title = page.title ? *page.title : lookup.id;
    run.collections.display_names[key] = "Web: " + title;
    std::string document;
    if (run.consent().include_metadata) {
      FrontMatterInput fm = item_front_matter(run, "web", key, title);
      fm.author = author;
      fm.author_role = author ? "author" : "unknown";
      document = build_individual_front_matter(run.consent(), fm, run.display_paths, run.request.now);
    }
    document += drop_fence_before_generated_header(std::move(page.markdown));
    append_notice(run.consent(), document);
    store_item_document(run, key, title, std::move(document), "web source file");
  }
  return {};
}

}  // namespace vl::commands::build
