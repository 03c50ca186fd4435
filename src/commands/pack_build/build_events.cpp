/*
 * Turns the build's progress into named events with JSON payloads, sent through the EventSink the
 * caller passes in. The functions keep no state, so the order of events is the order of calls. A
 * stage normally opens with enter_stage, which combines the smaller emitters, and cancelling is
 * reported as a stage of its own.
 */
#include "commands/pack_build/build_events.hpp"

#include <fmt/format.h>

#include "commands/pack_build/selection/change_detection.hpp"
#include "utils/log.hpp"
#include "json/value.hpp"

namespace vl::commands::build {

void emit_pack_progress(EventSink& events, std::string_view project_id, std::string_view message) {
  events.emit(events::varnelith_progress, json::Value::object({{"project_id", project_id}, {"message", message}}));
}

// Logged before it is emitted, so the error text is already in the log when the sink receives the
// event.
void emit_pack_error(EventSink& events, std::string_view project_id, std::string_view error) {
  utils::log_error(fmt::format("Tresk error: {}", error));
  events.emit(events::varnelith_error, json::Value::object({{"project_id", project_id}, {"error", error}}));
}

void emit_stage(EventSink& events, std::string_view stage, std::string_view message) {
  events.emit(events::progress_stage, json::Value::object({{"stage", stage}, {"message", message}}));
}

void emit_percent(EventSink& events, std::uint64_t value) {
  events.emit(events::progress_percent, json::Value::object({{"value", value}}));
}

void emit_file_progress(EventSink& events, std::size_t index, std::size_t total, std::string_view name,
                        std::string_view path, std::string_view type) {
  // The index counts from 0 and the event from 1: index 0 of 12 items is sent as current 1, total
  // 12.
  events.emit(events::progress_file, json::Value::object({{"current", static_cast<std::uint64_t>(index + 1)},
                                                         {"file_name", std::string(name)},
                                                         {"file_path", std::string(path)},
                                                         {"file_type", std::string(type)},
                                                         {"total", static_cast<std::uint64_t>(total)}}));
}

void enter_stage(EventSink& events, std::string_view project_id, std::string_view stage, std::string_view message,
                 std::optional<std::uint64_t> percent) {
  emit_pack_progress(events, project_id, message);
  emit_stage(events, stage, message);
  // Without a percent no such event is sent; a percent of 0 is a value and is sent.
  if (percent) emit_percent(events, *percent);
}

void emit_cancelled(EventSink& events) { emit_stage(events, "cancelled", cancelled_message); }

}  // namespace vl::commands::build
