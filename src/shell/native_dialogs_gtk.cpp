// Native dialogs on GTK, called from worker threads.
#include "shell/native_dialogs_gtk.hpp"

#include <future>
#include <memory>
#include <string>

namespace vl::shell {
namespace {

// Runs `work` on the main loop and waits for its value. On the main thread itself it runs at
// once: waiting there would never end.
template <class T>
T on_main_thread(std::function<T()> work) {
  // Shows a modal three-button question and a folder picker, and gives worker threads the answer
  // as a plain return value. The public calls wrap the matching main-thread function and pass it
  // to on_main_thread, which queues it on the default main loop and blocks on a future until it
  // has run. A caller that already owns the loop's context runs the work directly. A worker
  // therefore returns only if the loop keeps running, and should hold no lock that the main thread
  // needs meanwhile.
  if (g_main_context_is_owner(g_main_context_default())) return work();
  struct Job {
    std::function<T()> work;
    std::promise<T> done;
  };
  auto job = std::make_unique<Job>(Job{std::move(work), {}});
  // Taken before the job is queued: from then on the main thread may run and free it at any
  // moment.
  std::future<T> answer = job->done.get_future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        j->done.set_value(j->work());
        // Runs once; a second run would set the promise twice, which throws. Removing the source
        // also frees the job.
        return G_SOURCE_REMOVE;
      },
      job.release(), [](gpointer data) { std::unique_ptr<Job>(static_cast<Job*>(data)); });
  return answer.get();
}

}  // namespace

GtkNativeDialogs::GtkNativeDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

platform::MessageAnswer GtkNativeDialogs::ask_on_main(const platform::ThreeButtonMessage& d) {
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", d.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), d.no_label.c_str(), GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(dialog), d.yes_label.c_str(), GTK_RESPONSE_YES);
  // Enter picks cancel, so a hasty key press decides nothing.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // Runs a nested main loop, so other events are still handled while the question is open.
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_YES: return {platform::MessageAnswer::Kind::yes, {}};
    case GTK_RESPONSE_NO: return {platform::MessageAnswer::Kind::no, {}};
    case GTK_RESPONSE_OK: return {platform::MessageAnswer::Kind::ok, {}};
    default: return {platform::MessageAnswer::Kind::cancel, {}};  // Cancel, Escape, the window closed
  }
}

platform::FolderPick GtkNativeDialogs::pick_on_main(const std::string& title, const std::filesystem::path& start) {
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // Lets the user choose places without a local path, which are then reported as not_local with
  // their URI.
  gtk_file_chooser_set_local_only(chooser, FALSE);
  if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
  platform::FolderPick pick;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    // Null when the chosen folder has no local path.
    std::unique_ptr<char, decltype(&g_free)> file(gtk_file_chooser_get_filename(chooser), g_free);
    if (file) {
      pick = {platform::FolderPick::Kind::local, file.get(), {}};
    } else {
      std::unique_ptr<char, decltype(&g_free)> uri(gtk_file_chooser_get_uri(chooser), g_free);
      pick = {platform::FolderPick::Kind::not_local, {}, uri ? uri.get() : ""};
    }
  }
  // The chooser is the same object as native, so this comes after its last use.
  g_object_unref(native);
  return pick;
}

platform::MessageAnswer GtkNativeDialogs::ask_three_buttons(const platform::ThreeButtonMessage& dialog) {
  return on_main_thread<platform::MessageAnswer>([this, dialog] { return ask_on_main(dialog); });
}

platform::FolderPick GtkNativeDialogs::pick_folder(std::string_view title, const std::filesystem::path& start_folder) {
  // The title view is copied into a string because pick_on_main needs one.
  return on_main_thread<platform::FolderPick>(
      [this, t = std::string(title), start_folder] { return pick_on_main(t, start_folder); });
}

}  // namespace vl::shell
