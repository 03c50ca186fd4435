// The progress channel and its relay.
#include "commands/export/progress_relay.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vl::commands::exporting {

// Passes values from sending ends to one receiver through a queue shared under one mutex. A send
// appends and wakes the receiver, which sleeps while the queue is empty and a sender remains. The
// relay thread loops on that receive and ends once the sender count is zero and the queue is
// drained.
struct ProgressSender::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<json::Value> values;
  std::size_t senders = 0;
  bool receiver_gone = false;
};

ProgressSender::ProgressSender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->senders;
}

ProgressSender::ProgressSender(const ProgressSender& other) : ProgressSender(other.shared_) {}

// The count stays as it is: the new end takes over the old one's place, and the null pointer left
// behind makes that destructor skip its decrement.
ProgressSender::ProgressSender(ProgressSender&& other) noexcept : shared_(std::move(other.shared_)) {}

ProgressSender::~ProgressSender() {
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  if (--shared_->senders == 0) shared_->changed.notify_all();
}

void ProgressSender::send(json::Value value) const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->receiver_gone) return;
  shared_->values.push_back(std::move(value));
  shared_->changed.notify_all();
}

ProgressChannel::ProgressChannel() : shared_(std::make_shared<ProgressSender::Shared>()) {}

ProgressChannel::~ProgressChannel() {
  std::lock_guard lock(shared_->mutex);
  shared_->receiver_gone = true;
  shared_->values.clear();
}

ProgressSender ProgressChannel::sender() const { return ProgressSender(shared_); }

std::optional<json::Value> ProgressChannel::receive() {
  std::unique_lock lock(shared_->mutex);
  // With two values queued and no senders left, two calls still return values and the third
  // returns none.
  shared_->changed.wait(lock, [&] { return !shared_->values.empty() || shared_->senders == 0; });
  if (shared_->values.empty()) return std::nullopt;
  json::Value value = std::move(shared_->values.front());
  shared_->values.pop_front();
  return value;
}

void relay_export_progress(ProgressChannel& channel, EventSink& events) {
  while (auto value = channel.receive()) events.emit(events::export_progress, *value);
}

// The own sender exists before the thread starts, so the count is at least 1 and the first receive
// cannot mistake a new channel for a closed one.
ProgressRelay::ProgressRelay(EventSink& events)
    : own_(channel_.sender()), relay_([this, &events] { relay_export_progress(channel_, events); }) {}

ProgressRelay::~ProgressRelay() {
  // Must precede the join: while this end counts, the relay never sees zero and the join would not
  // return.
  own_.reset();
  relay_.join();
}

ProgressSender ProgressRelay::sender() const { return *own_; }

}  // namespace vl::commands::exporting
