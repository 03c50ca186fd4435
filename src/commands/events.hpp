// The events the core sends to the front end, generated from events.def: one constant per event
// name (`events::progress_file`), and the table with each event's payload shape and keys.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vl::commands::events {

#define VL_EVENT(id, name, payload, ...) inline constexpr std::string_view id = name;
#include "commands/events.def"
#undef VL_EVENT

enum class Payload { object, list, none, open };

struct EventRow {
  std::string_view name;
  Payload payload;
  std::span<const std::string_view> keys;  // of an object payload
};

namespace detail {
// A leading empty entry keeps the array valid for events without keys; the table skips it.
#define VL_EVENT(id, name, payload, ...) inline constexpr std::string_view id##_keys[] = {"" __VA_OPT__(, ) __VA_ARGS__};
#include "commands/events.def"
#undef VL_EVENT
}  // namespace detail

inline constexpr EventRow event_table[] = {
#define VL_EVENT(id, name, payload, ...) {name, Payload::payload, std::span(detail::id##_keys).subspan(1)},
#include "commands/events.def"
#undef VL_EVENT
};

constexpr const EventRow* find_event(std::string_view name) {
  for (const EventRow& row : event_table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

constexpr bool names_are_unique() {
  for (std::size_t i = 0; i < std::size(event_table); ++i) {
    for (std::size_t j = i + 1; j < std::size(event_table); ++j) {
      if (event_table[i].name == event_table[j].name) return false;
    }
  }
  return true;
}
static_assert(names_are_unique(), "an event name is declared twice in events.def");

}  // namespace vl::commands::events
