// The progress, stage, completion and error events of the pack build, in one place so every stage
// sends them with the same names and payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/context.hpp"

namespace vl::commands::build {

// "varnelith-progress" {message, project_id}.
void emit_pack_progress(EventSink& events, std::string_view project_id, std::string_view message);
// "[ERROR] Tresk error: {error}" on standard error, then "varnelith-error" {error, project_id}.
void emit_pack_error(EventSink& events, std::string_view project_id, std::string_view error);
void emit_stage(EventSink& events, std::string_view stage, std::string_view message);
void emit_percent(EventSink& events, std::uint64_t value);
// "qv://progress-file" {current (from 1), file_name, file_path, file_type, total}: one item of the
// processing stage, local, remote or e-mail alike.
void emit_file_progress(EventSink& events, std::size_t index, std::size_t total, std::string_view name,
                        std::string_view path, std::string_view type);

// The entry of one of the six stages: the progress message, the stage event, then its first
// percent when it has one.
void enter_stage(EventSink& events, std::string_view project_id, std::string_view stage, std::string_view message,
                 std::optional<std::uint64_t> percent);

// The stage event "cancelled"; the build then answers cancelled_message.
void emit_cancelled(EventSink& events);

}  // namespace vl::commands::build
