// Message dialogs and the native file chooser.
#include "shell/dialogs.hpp"

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "dispatch/plugin_arguments.hpp"

namespace vl::shell {
namespace {

// Turns a dialog command from the page into a GTK message box or native file chooser and returns
// without waiting for the user. run_dialog picks the builder from the command name, and the
// builder reads its options before it creates a widget, so a bad option ends in an error with
// nothing on screen. The reply callback moves into a heap object owned by the response signal's
// closure. When the user answers, the handler takes the callback out, lets the dialog go and only
// then calls it with the JSON answer.
struct Pending {
  DialogDone done;
};

using app::flag_option;
using app::text_option;

// An absent kind gives the caller's fallback; a value other than info or warning ends as the error
// icon.
Result<GtkMessageType> kind_option(const json::Value& args, std::string_view name, GtkMessageType fallback) {
  constexpr std::string_view kinds[] = {"info", "warning", "error"};
  VL_TRY(auto kind, app::choice_option(args, name, "kind", kinds));
  if (!kind) return fallback;
  if (*kind == "info") return GTK_MESSAGE_INFO;
  if (*kind == "warning") return GTK_MESSAGE_WARNING;
  return GTK_MESSAGE_ERROR;
}

enum class Buttons { ok, yes_no, ok_cancel };

Result<void> show_message(std::string_view name, std::string_view command, const json::Value& args, GtkWindow* parent,
                          DialogDone done) {
  VL_TRY(const std::string message, app::string_argument(args, name, "message"));
  VL_TRY(auto title, text_option(args, name, "title"));
  // Whatever is neither message nor ask gets OK and Cancel; run_dialog lets only confirm through
  // to that case.
  const Buttons buttons = command == "message" ? Buttons::ok : command == "ask" ? Buttons::yes_no : Buttons::ok_cancel;
  // Without a kind, message shows the info icon, while ask and confirm show the question icon,
  // which the page cannot name itself.
  VL_TRY(GtkMessageType type, kind_option(args, name, buttons == Buttons::ok ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION));

  std::string accept = buttons == Buttons::yes_no ? "Yes" : "OK";
  std::string reject = buttons == Buttons::yes_no ? "No" : "Cancel";
  VL_TRY(auto accept_label, text_option(args, name, buttons == Buttons::yes_no ? "yesLabel" : "okLabel"));
  if (accept_label) accept = *accept_label;
  if (buttons != Buttons::ok) {
    VL_TRY(auto reject_label, text_option(args, name, buttons == Buttons::yes_no ? "noLabel" : "cancelLabel"));
    if (reject_label) reject = *reject_label;
  }

  // The text goes through "%s" so that a percent sign in the page's message is shown and not read
  // as a format. No stock buttons, because the labels are set below.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", message.c_str());
  if (title) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  if (buttons != Buttons::ok) gtk_dialog_add_button(GTK_DIALOG(dialog), reject.c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), accept.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

  auto pending = std::make_unique<Pending>(Pending{std::move(done)});
  const bool answers_bool = buttons != Buttons::ok;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // Escape or closing the window arrives as another response code, so it counts as a
        // refusal: ask and confirm then answer false.
        const bool accepted = response == GTK_RESPONSE_ACCEPT;
        // The callback and the flag are both taken before the destroy, since neither the Pending
        // object nor the dialog may be touched after it.
        auto done = std::move(p->done);
        const bool with_bool = g_object_get_data(G_OBJECT(d), "vl-answers-bool") != nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));  // frees `p` through the closure's notify
        done(with_bool ? json::Value(accepted) : json::Value(nullptr));
      }),
      pending.release(), +[](gpointer data, GClosure*) { std::unique_ptr<Pending>(static_cast<Pending*>(data)); },
      GConnectFlags(0));
  // Set before the dialog is shown, so the handler finds it. For message the key stays unset,
  // reads as null, and the answer is JSON null whichever way the box closes.
  if (answers_bool) g_object_set_data(G_OBJECT(dialog), "vl-answers-bool", GINT_TO_POINTER(1));
  gtk_widget_show(dialog);
  return {};
}

// Extensions come without the dot: "png" and "jpg" in one filter become the patterns "*.png" and
// "*.jpg", and a file matching either is listed.
void add_filters(GtkFileChooser* chooser, const std::vector<app::DialogFilter>& filters) {
  for (const app::DialogFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& e : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

Result<void> show_file_chooser(std::string_view name, std::string_view command, const json::Value& args,
                               GtkWindow* parent, DialogDone done) {
  const bool save = command == "save";
  VL_TRY(auto title, text_option(args, name, "title"));
  VL_TRY(auto default_path, text_option(args, name, "defaultPath"));
  // For save, directory and multiple are not even read, so a malformed value there raises no
  // error.
  VL_TRY(bool directory, save ? Result<bool>(false) : flag_option(args, name, "directory"));
  VL_TRY(bool multiple, save ? Result<bool>(false) : flag_option(args, name, "multiple"));
  VL_TRY(const std::vector<app::DialogFilter> filters, app::filters_option(args, name));

  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title ? title->c_str() : (save ? "Save" : "Open"), parent, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, filters);
  // An existing folder is simply opened. For save, "/home/u/a.txt" opens "/home/u" and proposes
  // the name "a.txt"; if "/home/u" does not exist, only the name is proposed. For open, the path
  // is preselected as a file.
  if (default_path && !default_path->empty()) {
    const std::string& p = *default_path;
    if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (save) {
      std::unique_ptr<char, decltype(&g_free)> dir(g_path_get_dirname(p.c_str()), g_free);
      std::unique_ptr<char, decltype(&g_free)> base(g_path_get_basename(p.c_str()), g_free);
      if (g_file_test(dir.get(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir.get());
      gtk_file_chooser_set_current_name(chooser, base.get());
    } else {
      gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }

  auto pending = std::make_unique<Pending>(Pending{std::move(done)});
  // False is stored as a null pointer, which the handler reads the same way as a missing key.
  g_object_set_data(G_OBJECT(native), "vl-multiple", GINT_TO_POINTER(multiple ? 1 : 0));
  g_signal_connect_data(
      native, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        const bool many = g_object_get_data(G_OBJECT(dialog), "vl-multiple") != nullptr;
        // Stays as constructed when the user cancels.
        json::Value answer;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
          // The paths are copied into JSON before the list and its strings, which belong to the
          // caller, are freed.
          json::Array paths;
          for (GSList* n = names; n; n = n->next) paths.emplace_back(static_cast<const char*>(n->data));
          g_slist_free_full(names, g_free);
          // The shape follows the option, not the number of files: one file picked with multiple
          // gives a list of one, without it the bare path.
          if (many) {
            answer = json::Value(std::move(paths));
          } else if (!paths.empty()) {
            answer = std::move(paths.front());
          }
        }
        auto done = std::move(p->done);
        g_object_unref(dialog);  // the last reference: frees `p` through the closure's notify
        done(std::move(answer));
      }),
      pending.release(), +[](gpointer data, GClosure*) { std::unique_ptr<Pending>(static_cast<Pending*>(data)); },
      GConnectFlags(0));
  // The reference from the constructor is kept while the chooser is on screen; the response
  // handler drops it.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return {};
}

}  // namespace

void run_dialog(std::string_view name, const json::Value& args, GtkWindow* parent, DialogDone done) {
  // "plugin:dialog|open" gives "open". Without a bar, find returns npos, adding 1 wraps to 0, and
  // the whole name is compared.
  const std::string_view command = name.substr(name.find('|') + 1);
  // Starts as the failure, so a command that matches no branch falls through to the error reply.
  Result<void> shown = fail_text(app::unknown_plugin_command_text(name));
  if (command == "message" || command == "ask" || command == "confirm") {
    shown = show_message(name, command, args, parent, done);
  } else if (command == "open" || command == "save") {
    shown = show_file_chooser(name, command, args, parent, done);
  }
  // The builders received copies of the callback, so this one is still callable. After a
  // successful show it must stay unused, as the response handler gives the reply.
  if (!shown.ok()) done(std::move(shown).error());
}

}  // namespace vl::shell
