// The export gate: the pack on disk must still match the project's selection and the live state of
// its e-mail threads; a stale pack is rebuilt in full and tested again, at most three times.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "commands/context.hpp"
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/pack_build.hpp"
#include "json/result.hpp"

namespace vl::commands::exporting {

inline constexpr int max_gate_rebuilds = 3;
inline constexpr std::string_view gate_unstable_text =
    "Export gate: context refresh did not stabilize after repeated tresk; try again or check logs";

// A full rebuild of the pack, under the project's lock that the export holds.
using Rebuild = std::function<Result<void>(const build::BuildRequest& request)>;
using FreshnessCheck = std::function<Result<build::PackFreshness>(std::string_view project_id)>;

struct GateDeps {
  Rebuild rebuild;
  build::ThreadMessageCounter count_messages;
  FreshnessCheck check_freshness = build::check_pack_freshness;
};

// The real rebuild: the pack build for a caller that holds `held`.
Rebuild locked_rebuild(EventSink& events, const build::ProjectBuildLock& held);
// The count of ExportDeps when a caller gives none: it cannot reach the providers (the export
// commands pass live_thread_message_counter).
build::ThreadMessageCounter live_thread_message_count();

// Succeeds when the pack is current. A thread whose count cannot be fetched leaves the pack as
// built (one "qv://export-warning" tells how many could not be re-checked); a missing or
// different count makes it stale. Rebuilds use the summary setting of the settings and force
// every item; after the last one the pack is tested once more.
// `seen`, when given, receives what the last freshness test read of the selection (none when the
// test gave none), for the writer and the baseline.
Result<void> run_export_gate(Context& ctx, std::string_view project_id, const GateDeps& deps,
                             std::shared_ptr<const build::SelectionSeen>* seen = nullptr);

}  // namespace vl::commands::exporting
