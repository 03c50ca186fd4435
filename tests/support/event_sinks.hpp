// Event sinks for tests: one that drops every event and one that records them in order.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "json/writer.hpp"

namespace vl::test {

class NullSink : public commands::EventSink {
 public:
  void emit(std::string_view, const json::Value&) override {}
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
