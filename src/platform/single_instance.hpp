// One running instance per user: the first start holds a lock and listens on a Unix socket in a
// private folder; a later start hands its command line and working directory over and ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"

namespace vl::platform {

struct Handover {
  std::vector<std::string> args;  // the later start's command line, program path first
  std::string working_directory;
};

// Bounds on what a hand-over may cost the running instance.
struct InstanceLimits {
  std::size_t max_message_bytes = std::size_t{1} << 20;  // one hand-over's command line and folder
  std::chrono::milliseconds io_timeout{2000};            // one peer's send or receive
  std::chrono::milliseconds connect_timeout{1000};       // a later start waiting for the listener
};

// The folder that holds the lock and the socket: "$XDG_RUNTIME_DIR/{key}" when that variable
// names an absolute path, else "/tmp/{key}-{uid}".
std::filesystem::path instance_folder(std::string_view key);

// Runs on the listener's own thread, once per accepted hand-over.
using HandoverHandler = std::function<void(Handover)>;

class InstanceListener {
 public:
  struct State;
  explicit InstanceListener(std::unique_ptr<State> state);
  // Stops listening and removes the socket; the lock goes with the process's descriptor.
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  std::unique_ptr<State> state_;
};

struct Claim {
  // The first instance: it listens until this is destroyed. Null when `own` was handed over.
  std::unique_ptr<InstanceListener> listener;
};

// Creates `folder` with mode 0700 when missing and refuses it unless it is a real folder of this
// user; then either becomes the first instance or hands `own` over to it.
Result<Claim> claim_single_instance(const std::filesystem::path& folder, const Handover& own,
                                    HandoverHandler on_handover, InstanceLimits limits = {});

}  // namespace vl::platform
