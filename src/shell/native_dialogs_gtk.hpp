// The window's message dialog with three buttons and its folder picker, for work that runs off the
// GTK main thread: each call hands the dialog to the main loop and waits for the user's answer.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "platform/native_dialogs.hpp"

namespace vl::shell {

class GtkNativeDialogs : public platform::NativeDialogs {
 public:
  // `parent` is asked on the main thread each time; it may answer null (no window).
  explicit GtkNativeDialogs(std::function<GtkWindow*()> parent);

  platform::MessageAnswer ask_three_buttons(const platform::ThreeButtonMessage& dialog) override;
  platform::FolderPick pick_folder(std::string_view title, const std::filesystem::path& start_folder) override;

  // The same dialogs run on the calling thread, which must be the GTK main thread.
  platform::MessageAnswer ask_on_main(const platform::ThreeButtonMessage& dialog);
  platform::FolderPick pick_on_main(const std::string& title, const std::filesystem::path& start_folder);

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace vl::shell
