// The native dialogs that work below the shell may show: a message with three buttons and a
// folder picker. Both block the calling thread (never the GTK main thread) until answered. The
// window's implementation lives in the shell; tests and tools script the answers.
#pragma once

#include <deque>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "json/value.hpp"

namespace vl::platform {

struct ThreeButtonMessage {
  std::string title;
  std::string message;
  std::string yes_label;
  std::string no_label;
  std::string cancel_label;
};

// How a message dialog was answered: one of its roles, or a button reported by its label.
struct MessageAnswer {
  enum class Kind { yes, no, cancel, ok, labelled };
  Kind kind = Kind::cancel;
  std::string label;  // for `labelled`
  friend bool operator==(const MessageAnswer&, const MessageAnswer&) = default;
};

struct FolderPick {
  enum class Kind { dismissed, local, not_local };
  Kind kind = Kind::dismissed;
  std::filesystem::path path;  // for `local`
  std::string location;        // for `not_local`: what the picker answered
  friend bool operator==(const FolderPick&, const FolderPick&) = default;
};

class NativeDialogs {
 public:
  virtual ~NativeDialogs() = default;
  virtual MessageAnswer ask_three_buttons(const ThreeButtonMessage& dialog) = 0;
  virtual FolderPick pick_folder(std::string_view title, const std::filesystem::path& start_folder) = 0;
};

// The text of an answer for diagnostic lines: "yes", "no", "cancel", "ok" or the label.
std::string describe_answer(const MessageAnswer& answer);

// Answers from a list given in advance, in order, and records what was shown. When the list is
// used up every message is answered cancel and every picker dismissed.
class ScriptedDialogs : public NativeDialogs {
 public:
  struct Step {
    enum class Kind { message, folder };
    Kind kind = Kind::message;
    MessageAnswer message;
    FolderPick folder;
  };
  // One shown dialog, as JSON: {"dialog":"message","title","message","buttons":[...]} or
  // {"dialog":"folder","title","start"}.
  using Observer = std::function<void(const json::Value& shown)>;

  explicit ScriptedDialogs(std::vector<Step> steps = {}, Observer observer = {});

  // A script in JSON: a list whose elements are "yes", "no", "cancel", "ok", {"label": text},
  // {"folder": path}, {"folder": null} (dismissed) or {"location": text} (not a local path).
  static Result<std::unique_ptr<ScriptedDialogs>> from_json(std::string_view text, Observer observer = {});
  static Result<std::vector<Step>> steps_from_json(std::string_view text);

  // More answers after those given so far (a test host queues them while the page runs).
  void append(std::vector<Step> steps);

  MessageAnswer ask_three_buttons(const ThreeButtonMessage& dialog) override;
  FolderPick pick_folder(std::string_view title, const std::filesystem::path& start_folder) override;

  std::vector<json::Value> shown() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Step> steps_;
  Observer observer_;
  std::vector<json::Value> shown_;
};

}  // namespace vl::platform
