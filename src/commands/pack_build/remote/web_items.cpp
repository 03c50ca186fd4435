/*
 * Turns each selected web key into a Markdown document, or into a recorded failure or removal. The
 * calling thread first looks up the stored row behind each key, then prefetch callbacks fetch and
 * convert the pages, and the calling thread takes the results by index. Callbacks see the run as
 * const and share only the finished lookups, the per-host slot counts and the stop flags, so
 * recording results, updating the database and storing documents stay with the calling thread. A
 * source's row is looked up again after its page arrives, because it can disappear during the
 * fetch.
 */
#include "commands/pack_build/remote/web_items.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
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
constexpr std::string_view web_source_deleted_text = "the web source was deleted";
// Used when a page was fetched and converted but nothing remains after trimming; other failures
// carry their own error text.
constexpr std::string_view web_failure_text =
    "This page appears to rely on JavaScript for content rendering and is not supported in static mode.";

// The stored row of one web source, read before the pages are fetched.
struct WebLookup {
  // empty_id and missing cost only the one item, while failed ends the whole build. Only found
  // leads to a fetch.
  enum class Kind { empty_id, found, missing, failed };
  Kind kind = Kind::empty_id;
  std::string id;
  std::string url;
  std::optional<std::string> author;
  std::string error;  // failed: the database's text
};

// Check cancelled before failed: a cancelled page leaves failed false and its Markdown empty, so
// it would otherwise pass for a success.
struct PreparedPage {
  bool cancelled = false;
  bool failed = false;
  bool gone = false;   // the site answered that the page is not there
  std::string reason;  // when failed
  std::string markdown;
  std::optional<std::string> title;
};

// Pages of one site fetched at once: a slow or hanging site holds few of the threads, and no site
// gets more from us than a browser's handful of requests.
constexpr std::size_t pages_per_host = 2;

// The fetches in flight per site.
class HostSlots {
 public:
  // False when `interrupted` ended the wait.
  bool acquire(const std::string& host, const std::function<bool()>& interrupted) {
    std::unique_lock lock(mutex_);
    // A host seen for the first time starts at zero through operator[]. With a limit of 2, a third
    // fetch of the same host waits here until the count falls to 1, while other hosts pass at
    // once.
    while (busy_[host] >= pages_per_host) {
      // The wait is timed because setting a stop flag does not notify this condition variable; a
      // waiter notices a cancel at its next wake, normally within about 50 ms.
      freed_.wait_for(lock, std::chrono::milliseconds(50));
      if (interrupted()) return false;
    }
    // Each successful acquire needs exactly one release; an interrupted one has counted nothing
    // and must not be released.
    ++busy_[host];
    return true;
  }
  void release(const std::string& host) {
    {
      std::lock_guard lock(mutex_);
      --busy_[host];
    }
    // Waiters for different hosts share one condition variable, so waking just one could pick a
    // waiter whose own host is still full.
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::string, std::size_t> busy_;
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
  // Set before the query, so a result with no rows leaves the lookup as missing without a separate
  // test.
  lookup.kind = WebLookup::Kind::missing;
  auto queried = db::for_each_row(*run.db, "SELECT url, og_author FROM online_sources WHERE project_id = ? AND id = ?",
                                  {run.project.project_id, lookup.id}, {"", "", ""},
                                  [&](const db::Statement& row) -> Result<void> {
                                    // The first row wins; later rows are ignored.
                                    if (lookup.kind == WebLookup::Kind::found) return {};
                                    VL_TRY(lookup.url, row.text(0));
                                    VL_TRY(lookup.author, row.optional_text(1));
                                    lookup.kind = WebLookup::Kind::found;
                                    return {};
                                  });
  // An error overrides whatever the row callback had set, even found.
  if (!queried) {
    lookup.kind = WebLookup::Kind::failed;
    lookup.error = queried.error().text;
  }
  return lookup;
}

PreparedPage prepare_page(const BuildRun& run, const std::string& url, HostSlots& slots,
                          const std::function<bool()>& interrupted) {
  PreparedPage out;
  const std::string host = utils::http::origin_text(url);
  // The stop test comes first so that a page not yet started takes no slot. Both ways into this
  // branch hold none, so there is nothing to release.
  if (interrupted() || !slots.acquire(host, interrupted)) {
    out.cancelled = true;
    return out;
  }
  core::WebPageLimits limits;
  limits.total_timeout = remote_deadline();
  limits.interrupted = interrupted;
  limits.address_table = run.request.web_address_table;
  limits.server_error_retries = 1;
  if (run.request.endpoints) limits.hosts = run.request.endpoints->hosts;
  core::HttpWebPageFetcher fetcher(limits);
  auto page = fetcher.fetch_web_page(url);
  // The slot covers only the fetch. Giving it back before the conversion lets the next page of
  // this host start while this one is turned into Markdown.
  slots.release(host);
  if (!page) {
    out.failed = true;
    out.gone = page.error().gone();
    out.reason = page.error().text;
    return out;
  }
  auto markdown = core::web_page_markdown(*page, &run.cancel);
  if (!markdown) {
    out.failed = true;
    out.reason = markdown.error().text;
    return out;
  }
  out.markdown = std::string(model::trim_white_space(*markdown));
  // Output that was only white space is empty after the trim and counts as a failure, not as an
  // empty document.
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
    // Relaxed loads are enough because the flags only ask for a stop; no other data is published
    // through them.
    return run.cancel.load(std::memory_order_relaxed) || abandoned.load(std::memory_order_relaxed);
  };
  HostSlots slots;
  // Every page may be fetched ahead of the one taken: a page that hangs until its deadline then
  // holds up only the pages of its own site, and the pages that hang wait out their deadlines
  // together instead of one after another.
  OrderedPrefetch<PreparedPage> pages(keys.size(), remote_downloads_in_flight, keys.size(), [&](std::size_t i) {
    // A placeholder keeps the page indexes equal to the key indexes. The loop below never takes
    // it, as it leaves such items before the take.
    if (lookups[i].kind != WebLookup::Kind::found) return PreparedPage{false, true, false, {}, {}, {}};
    return prepare_page(run, lookups[i].url, slots, interrupted);
  });
  // Declared after pages and so destroyed before it on every return, early ones included.
  const AbandonOnExit abandon_on_exit{abandoned};

  for (std::size_t n = 0; n < keys.size(); ++n) {
    // Advanced before any outcome is known, so failed and removed items use up a number too.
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
        // The source was deleted, before this build or while it read the pages.
        record_removed_item(run, key, key, std::string(web_source_deleted_text));
        continue;
      case WebLookup::Kind::found:
        break;
    }
    const std::string& url = lookup.url;
    const std::optional<std::string>& author = lookup.author;
    // Recorded before the page is taken, so the address is kept for pages that fail as well.
    run.collections.web_source_urls[key] = url;
    emit_file_progress(run, index, "Web source", url, "url");
    PreparedPage page = pages.take(n);
    if (page.cancelled || run.cancel.load(std::memory_order_relaxed))
      return build_cancelled();
    if (page.failed) {
      utils::log_warning(fmt::format("[varnelith] Failed to convert web source {}: {}", url, page.reason));
      // A page the site reports as gone is a removal. For other failures record_failed_remote_item
      // is tried first, and the coded text is stored only when it returns false.
      if (page.gone) {
        record_removed_item(run, key, url, page.reason);
      } else if (!record_failed_remote_item(run, key, url, page.reason)) {
        run.collections.knowledge_failures[key] = fmt::format("{}: {}", web_failure_code, page.reason);
      }
      continue;
    }
    // Tested before the second lookup, which would otherwise report failed, a kind the next test
    // does not catch.
    if (!run.db) return fail_text(run.db_error);
    // A source deleted while its page was read is not packed.
    if (lookup_online_source(run, lookup.id).kind == WebLookup::Kind::missing) {
      record_removed_item(run, key, url, std::string(web_source_deleted_text));
      continue;
    }
    if (auto updated =
            run.db->execute("UPDATE online_sources SET paywall_status = ?, last_fetch_status = ?, "
                            "last_error = NULL, updated_at = ? WHERE project_id = ? AND id = ?",
                            {"none", "ok", utils::rfc3339_utc(run.request.now()), run.project.project_id, lookup.id});
        !updated) {
      return fail("Failed to update online source status: {}", updated.error().text);
    }
    // A page without a title goes by its source id, in the display name as well as in the
    // document.
    const std::string title = page.title ? *page.title : lookup.id;
    run.collections.display_names[key] = "Web: " + title;
    std::string document;
    // Without metadata consent the document starts directly with the page's Markdown.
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
