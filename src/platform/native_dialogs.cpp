// Scripted answers for the native dialogs.
#include "platform/native_dialogs.hpp"

#include "json/reader.hpp"

namespace vl::platform {

// Plays dialogs from a queue of steps, which steps_from_json parses and append extends. Each
// dialog call records what it would show and takes the front step if its kind fits, both under
// mutex_, then tells the observer once the lock is released. The answers start out as cancel or
// dismissed, which is what a caller gets when no step fits.
std::string describe_answer(const MessageAnswer& answer) {
  switch (answer.kind) {
    case MessageAnswer::Kind::yes: return "yes";
    case MessageAnswer::Kind::no: return "no";
    case MessageAnswer::Kind::cancel: return "cancel";
    case MessageAnswer::Kind::ok: return "ok";
    case MessageAnswer::Kind::labelled: return answer.label;
  }
  return answer.label;
}

ScriptedDialogs::ScriptedDialogs(std::vector<Step> steps, Observer observer)
    : steps_(steps.begin(), steps.end()), observer_(std::move(observer)) {}

Result<std::vector<ScriptedDialogs::Step>> ScriptedDialogs::steps_from_json(std::string_view text) {
  VL_TRY(const json::Value script, json::parse(text));
  // One bad element fails the whole script; no partial list is returned.
  if (!script.is_array()) return fail("Failed to read the dialog script: expected a list");
  std::vector<Step> steps;
  for (const json::Value& item : script.as_array()) {
    Step step;
    if (item.is_string()) {
      const std::string& word = item.as_string();
      if (word == "yes") step.message.kind = MessageAnswer::Kind::yes;
      else if (word == "no") step.message.kind = MessageAnswer::Kind::no;
      else if (word == "cancel") step.message.kind = MessageAnswer::Kind::cancel;
      else if (word == "ok") step.message.kind = MessageAnswer::Kind::ok;
      else return fail("Failed to read the dialog script: unknown answer {}", word);
    } else if (const json::Value* label = item.find("label"); label && label->is_string()) {
      // The keys are tried in the order label, folder, location, so an element with both a text
      // label and a folder is a message step.
      step.message = {MessageAnswer::Kind::labelled, label->as_string()};
    } else if (const json::Value* folder = item.find("folder")) {
      step.kind = Step::Kind::folder;
      if (folder->is_string()) {
        step.folder = {FolderPick::Kind::local, folder->as_string(), {}};
      } else if (!folder->is_null()) {
        // Null passes this test and leaves step.folder at its default, dismissed.
        return fail("Failed to read the dialog script: a folder is a path or null");
      }
    } else if (const json::Value* location = item.find("location"); location && location->is_string()) {
      step.kind = Step::Kind::folder;
      step.folder = {FolderPick::Kind::not_local, {}, location->as_string()};
    } else {
      return fail("Failed to read the dialog script: unknown step");
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

Result<std::unique_ptr<ScriptedDialogs>> ScriptedDialogs::from_json(std::string_view text, Observer observer) {
  VL_TRY(auto steps, steps_from_json(text));
  return std::make_unique<ScriptedDialogs>(std::move(steps), std::move(observer));
}

void ScriptedDialogs::append(std::vector<Step> steps) {
  std::lock_guard lock(mutex_);
  for (Step& step : steps) steps_.push_back(std::move(step));
}

MessageAnswer ScriptedDialogs::ask_three_buttons(const ThreeButtonMessage& dialog) {
  json::Object shown;
  shown.append("dialog", json::Value("message"));
  shown.append("title", json::Value(dialog.title));
  shown.append("message", json::Value(dialog.message));
  shown.append("buttons", json::Value::array({json::Value(dialog.yes_label), json::Value(dialog.no_label),
                                              json::Value(dialog.cancel_label)}));
  MessageAnswer answer;
  {
    std::lock_guard lock(mutex_);
    // Stores a copy, because `shown` itself is moved to the observer below.
    shown_.emplace_back(shown);
    // A step of the other kind stays at the front. With the steps folder, "yes", a message shown
    // first is answered cancel, and "yes" is reached only after a folder dialog has taken its
    // step.
    if (!steps_.empty() && steps_.front().kind == Step::Kind::message) {
      answer = steps_.front().message;
      steps_.pop_front();
    }
  }
  // Called outside the lock, since the mutex is not recursive: an observer may call append() or
  // shown() without blocking itself.
  if (observer_) observer_(json::Value(std::move(shown)));
  return answer;
}

FolderPick ScriptedDialogs::pick_folder(std::string_view title, const std::filesystem::path& start_folder) {
  json::Object shown;
  shown.append("dialog", json::Value("folder"));
  shown.append("title", json::Value(title));
  shown.append("start", json::Value(start_folder.string()));
  FolderPick pick;
  {
    std::lock_guard lock(mutex_);
    shown_.emplace_back(shown);
    // Same rule as for messages: a waiting message step is not consumed, and the picker counts as
    // dismissed.
    if (!steps_.empty() && steps_.front().kind == Step::Kind::folder) {
      pick = steps_.front().folder;
      steps_.pop_front();
    }
  }
  if (observer_) observer_(json::Value(std::move(shown)));
  return pick;
}

std::vector<json::Value> ScriptedDialogs::shown() const {
  std::lock_guard lock(mutex_);
  // The copy is made while the lock is held, so the caller can read it while other dialogs are
  // being recorded.
  return shown_;
}

}  // namespace vl::platform
