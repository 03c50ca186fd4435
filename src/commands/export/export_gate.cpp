// The export gate.
#include "commands/export/export_gate.hpp"

#include <string>

#include <fmt/format.h>

#include "commands/blocking.hpp"
#include "commands/export/export_writer.hpp"
#include "commands/pack_build/selection/summary_scan.hpp"
#include "store/settings_store.hpp"
#include "utils/log.hpp"

namespace vl::commands::exporting {
namespace {

// Decides whether the pack can be exported as it stands. The gate loops over a freshness test: a
// current pack ends it, a pack that hangs on its e-mail threads goes on to a comparison of stored
// and live message counts, and any other answer, or a stale thread, leads to a full rebuild and a
// new test. The caller must hold the project's build lock throughout, because the rebuild runs
// under that lock instead of taking its own.
enum class ThreadTest { current, stale };

ThreadTest test_threads(Context& ctx, const build::PackCheckThreads& check, const build::ThreadMessageCounter& count) {
  std::size_t unverified = 0;
  for (const build::RoutedEmailThread& thread : check.threads) {
    // A thread the build did not count was not in the pack.
    const auto stored = check.stored_counts.find(thread.uri);
    const bool unfetched = check.unfetched.contains(thread.uri);
    if (stored == check.stored_counts.end() && !unfetched) return ThreadTest::stale;
    // A thread the last build could not fetch would most likely fail the rebuild too: the pack
    // is exported without it, with the warning, instead of being rebuilt again and again.
    if (unfetched) {
      utils::log_warning(fmt::format("[export_gate] email thread {} was not fetched by the last build "
                                     "(exporting the pack as built)",
                                     thread.uri));
      ++unverified;
      continue;
    }
    // A count the mail provider does not give cannot show a change: the pack stays as built.
    auto live = count(thread, build::is_microsoft_thread_uri(thread.uri));
    if (!live.ok()) {
      utils::log_warning(fmt::format("[export_gate] email count check failed for {}: {} (exporting the pack as built)",
                                     thread.uri, live.error().text));
      ++unverified;
      continue;
    }
    // The stored count exists here: a thread without one has already returned stale or been passed
    // over as unfetched. A stored 12 against a live 13 ends the scan at once, and the warning
    // event below is then not emitted, even if earlier threads went unverified.
    if (*live != stored->second) return ThreadTest::stale;
  }
  if (unverified > 0) {
    ctx.events.emit(events::export_warning,
                    json::Value::object({{"message", json::Value(fmt::format(
                                                         "{} e-mail thread{} could not be re-checked with the mail "
                                                         "provider; the export uses the pack as it was last built.",
                                                         unverified, unverified == 1 ? "" : "s"))}}));
  }
  return ThreadTest::current;
}

}  // namespace

// The returned function keeps references to the sink and the lock, so it must not outlive either.
Rebuild locked_rebuild(EventSink& events, const build::ProjectBuildLock& held) {
  return [&events, &held](const build::BuildRequest& request) {
    return build::build_context_pack_locked(events, request, held);
  };
}

build::ThreadMessageCounter live_thread_message_count() { return build::unavailable_thread_counter(); }

Result<void> run_export_gate(Context& ctx, std::string_view project_id, const GateDeps& deps,
                             std::shared_ptr<const build::SelectionSeen>* seen) {
  auto settings = run_blocking_task(ctx, [] { return store::load_global_settings(); });
  // Settings that cannot be loaded turn summaries off; they do not stop the export.
  const bool summaries =
      settings.ok() && settings->use_local_ai_automatically && settings->process_summary_for_each_document;
  const build::BuildRequest request{.project_id = std::string(project_id),
                                    .enable_summaries = summaries,
                                    .force_full = true,
                                    .endpoints = ctx.endpoints,
                                    .now = ctx.now,
                                    .draw = ctx.draw};
  // With a limit of 3, rebuilds follow the tests at counts 0, 1 and 2; the fourth test, at count
  // 3, can still pass but no longer leads to a rebuild.
  for (int rebuilds = 0;; ++rebuilds) {
    auto tested = run_blocking_task(ctx, [&] { return deps.check_freshness(project_id); });
    if (!tested.ok()) return thrown_as(std::move(tested).error(), "export gate join");
    const build::PackFreshness& freshness = *tested;
    if (const auto* current = std::get_if<build::PackCurrent>(&freshness)) {
      if (seen) *seen = current->seen;
      return {};
    }
    if (const auto* check = std::get_if<build::PackCheckThreads>(&freshness)) {
      if (test_threads(ctx, *check, deps.count_messages) == ThreadTest::current) {
        if (seen) *seen = check->seen;
        return {};
      }
    }
    if (rebuilds == max_gate_rebuilds) return fail_text(std::string(gate_unstable_text));
    // A rebuild that fails ends the gate with its own error and is not retried.
    VL_TRY_VOID(deps.rebuild(request));
  }
}

}  // namespace vl::commands::exporting
