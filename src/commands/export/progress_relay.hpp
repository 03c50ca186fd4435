// The export's progress channel: any number of senders, one receiver, no bound (a sender never
// waits), values kept in the order sent; and the relay that turns each value into the event
// "qv://export-progress".
#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "commands/context.hpp"
#include "json/value.hpp"

namespace vl::commands::exporting {

class ProgressChannel;

// One sending end; copies are further sending ends. The channel closes when the last is gone.
class ProgressSender {
 public:
  ProgressSender(const ProgressSender& other);
  ProgressSender(ProgressSender&& other) noexcept;
  ProgressSender& operator=(const ProgressSender&) = delete;
  ProgressSender& operator=(ProgressSender&&) = delete;
  ~ProgressSender();
  // Dropped without error when the receiver is gone.
  void send(json::Value value) const;

 private:
  friend class ProgressChannel;
  struct Shared;
  explicit ProgressSender(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

class ProgressChannel {
 public:
  ProgressChannel();
  ~ProgressChannel();  // the receiver is gone
  ProgressChannel(const ProgressChannel&) = delete;
  ProgressChannel& operator=(const ProgressChannel&) = delete;

  ProgressSender sender() const;
  // The next value; none once every sending end is gone and every value was received.
  std::optional<json::Value> receive();

 private:
  std::shared_ptr<ProgressSender::Shared> shared_;
};

// Emits every value of the channel, unchanged and in order, until the channel closes.
void relay_export_progress(ProgressChannel& channel, EventSink& events);

// The relay on a thread of its own for the life of one export command: started before the first
// value can be sent, joined (after the last value was relayed) when the command's senders are gone.
class ProgressRelay {
 public:
  explicit ProgressRelay(EventSink& events);
  ~ProgressRelay();  // drops the relay's own sending end, then waits for the relay
  ProgressRelay(const ProgressRelay&) = delete;
  ProgressRelay& operator=(const ProgressRelay&) = delete;

  ProgressSender sender() const;

 private:
  ProgressChannel channel_;
  std::optional<ProgressSender> own_;
  std::thread relay_;
};

}  // namespace vl::commands::exporting
