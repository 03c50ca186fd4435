// Hands files and addresses to the desktop: the default handler of a URI (a browser for web
// addresses, the file manager for folders) and the file manager's "show this item". GIO starts
// the handler with an argument vector; no text ever passes through a shell.
#pragma once

#include <filesystem>
#include <string_view>

#include "json/result.hpp"
#include "platform/reveal.hpp"

namespace vl::platform {

// A web address in the default browser: only "http://" and "https://" addresses with a host and
// without blanks or control characters, handed to xdg-open as its one argument (never through a
// shell). Failure: the reason alone ("unsupported scheme", the start error, the exit status).
Result<void> open_web_url(std::string_view url, const ProcessRunner& run = run_process);

// Failure: "Failed to open {uri}: {reason}".
Result<void> open_uri(std::string_view uri);
// A local file or folder with its default handler; the same failure text with the path.
Result<void> open_path(const std::filesystem::path& path);
// Shows the item selected in its folder when a file manager offers that on the session bus,
// else opens the folder that holds it.
Result<void> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace vl::platform
