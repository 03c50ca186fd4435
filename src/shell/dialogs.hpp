// Native dialogs for the page: message boxes (ask, confirm, message) and GTK's native file
// chooser (open, save). Each answers once, when the user has closed it.
#pragma once

#include <functional>
#include <string_view>

#include <gtk/gtk.h>

#include "commands/context.hpp"
#include "json/value.hpp"

namespace vl::shell {

using DialogDone = std::function<void(commands::Reply)>;

// `name` is the full plugin command ("plugin:dialog|open"). Options, all optional unless noted:
//   message: `message` (required), `title`, `kind` ("info", "warning", "error"), `okLabel` -> null
//   ask:     `message` (required), `title`, `kind`, `yesLabel`, `noLabel` -> true for yes
//   confirm: `message` (required), `title`, `kind`, `okLabel`, `cancelLabel` -> true for OK
//   open:    `title`, `defaultPath`, `directory`, `multiple`, `filters` [{name, extensions}]
//            -> the path, a list of paths with `multiple`, or null when cancelled
//   save:    `title`, `defaultPath`, `filters` -> the path or null
// Runs on the GTK main thread; `done` is called there.
void run_dialog(std::string_view name, const json::Value& args, GtkWindow* parent, DialogDone done);

}  // namespace vl::shell
