// Event sinks for tests: one that drops every event and one that records them in order. Both
// fail the running test when an event is not declared in events.def, or its payload does not
// have the declared shape and keys.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "json/writer.hpp"

namespace vl::test {

// Empty when the event is declared and its payload fits, else what is wrong.
inline std::string undeclared_event_fault(std::string_view name, const json::Value& payload) {
  namespace events = commands::events;
  const events::EventRow* row = events::find_event(name);
  if (!row) return "not in events.def";
  switch (row->payload) {
    case events::Payload::open: return {};
    case events::Payload::none: return payload.is_null() ? std::string() : "payload is not null";
    case events::Payload::list: return payload.is_array() ? std::string() : "payload is not a list";
    case events::Payload::object: break;
  }
  if (!payload.is_object()) return "payload is not an object";
  for (const auto& [key, value] : payload.as_object()) {
    if (std::find(row->keys.begin(), row->keys.end(), key) == row->keys.end()) {
      return "payload key \"" + key + "\" is not declared";
    }
  }
  return {};
}

inline void expect_declared_event(std::string_view name, const json::Value& payload) {
  const std::string fault = undeclared_event_fault(name, payload);
  if (!fault.empty()) ADD_FAILURE() << "event \"" << name << "\": " << fault;
}

class NullSink : public commands::EventSink {
 public:
  void emit(std::string_view name, const json::Value& payload) override { expect_declared_event(name, payload); }
};

struct RecordedEvent {
  std::string name;
  json::Value payload;
};

// Safe to emit to from several threads; `on_event` runs inside emit, after the event is recorded.
class RecordingSink : public commands::EventSink {
 public:
  std::function<void(std::string_view, const json::Value&)> on_event;

  void emit(std::string_view name, const json::Value& payload) override {
    expect_declared_event(name, payload);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({std::string(name), payload});
    }
    if (on_event) on_event(name, payload);
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  // "name payload" per event, the payload compact.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const RecordedEvent& e : events()) out.push_back(e.name + " " + json::write_compact(e.payload));
    return out;
  }
  // The compact payloads of the events of one name.
  std::vector<std::string> payloads_of(std::string_view name) const {
    std::vector<std::string> out;
    for (const RecordedEvent& e : events()) {
      if (e.name == name) out.push_back(json::write_compact(e.payload));
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace vl::test
