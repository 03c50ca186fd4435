// Launching through GIO, opened at the first launch.
#include "platform/launch.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "json/unicode.hpp"
#include "platform/shared_library.hpp"

namespace vl::platform {
namespace {

// GIO's functions (with those of GLib and GObject that it brings), from the library opened at the
// first launch: only a few commands open anything.
#define VL_GIO_FUNCTIONS(X) \
  X(app_info_launch_default_for_uri, g_app_info_launch_default_for_uri) \
  X(bus_get_sync, g_bus_get_sync) \
  X(dbus_connection_call_sync, g_dbus_connection_call_sync) \
  X(error_free, g_error_free) \
  X(filename_to_uri, g_filename_to_uri) \
  X(free, g_free) \
  X(object_unref, g_object_unref) \
  X(uri_is_valid, g_uri_is_valid) \
  X(variant_new, g_variant_new) \
  X(variant_unref, g_variant_unref)
// Hands web addresses to xdg-open through the given runner, and URIs, paths and reveal requests to
// GIO. The public functions that use GIO test gio_library() first, because gio() dereferences its
// result without a check; path_to_uri and the deleters rely on that test having passed. Revealing
// an item asks the file manager over the session bus and falls back to open_path on the parent
// folder.
VL_LIBRARY_FUNCTIONS(Gio, open_gio, "libgio-2.0.so.0", VL_GIO_FUNCTIONS)

// The library, opened once; launching without it fails with its error.
const Result<Gio>& gio_library() {
  return opened_once<open_gio>();
}

// Only once gio_library() is known to be open.
const Gio& gio() { return *gio_library(); }

// unique_ptr skips its deleter for null, so a call that set no error frees nothing.
struct ErrorFree {
  void operator()(GError* e) const { gio().error_free(e); }
};
struct GFreeChars {
  void operator()(char* p) const { gio().free(p); }
};
struct Unref {
  void operator()(gpointer p) const { gio().object_unref(p); }
};

// The longest wait for the file manager's reply, during which the caller is blocked; after it the
// parent folder is opened instead.
constexpr int show_items_timeout_ms = 3000;

std::unique_ptr<char, GFreeChars> path_to_uri(const std::filesystem::path& path, std::string& why) {
  GError* raw = nullptr;
  // g_filename_to_uri accepts absolute paths only, so a relative one is resolved against the
  // current folder first.
  std::unique_ptr<char, GFreeChars> uri(gio().filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &raw));
  // Takes ownership only after the call has filled `raw`; `why` then gets its own copy of the
  // message, which outlives the error.
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (!uri) why = error ? error->message : "not a local path";
  return uri;
}

}  // namespace

Result<void> open_web_url(std::string_view url, const ProcessRunner& run) {
  const std::string lower = unicode::ascii_lower(url.substr(0, 8));
  std::size_t host_start = 0;
  if (lower.starts_with("https://")) host_start = 8;
  else if (lower.starts_with("http://")) host_start = 7;
  const std::size_t host_end = url.find_first_of("/?#", host_start);
  const std::string_view authority = url.substr(host_start, host_end == std::string_view::npos ? url.npos : host_end - host_start);
  const std::string_view host = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters.
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
  });
  if (host_start == 0 || !clean || host.empty() || host.starts_with(':')) return fail_text("unsupported scheme");
  auto status = run({"xdg-open", std::string(url)});
  // No status means the program could not be run; a status other than 0 is reported separately
  // below.
  if (!status) return std::move(status).error();
  if (*status != 0) return fail("xdg-open exited with status {}", *status);
  return {};
}

Result<void> open_uri(std::string_view uri) {
  const std::string text(uri);
  if (const auto& library = gio_library(); !library) return fail("Failed to open {}: {}", text, library.error().text);
  // An embedded NUL would end the C string early, so GIO would check and open only the part before
  // it.
  if (text.empty() || text.find('\0') != std::string::npos || !gio().uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return fail("Failed to open {}: not a valid URI", text);
  }
  GError* raw = nullptr;
  const gboolean ok = gio().app_info_launch_default_for_uri(text.c_str(), nullptr, &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (!ok) return fail("Failed to open {}: {}", text, error ? error->message : "no handler");
  return {};
}

Result<void> open_path(const std::filesystem::path& path) {
  if (const auto& library = gio_library(); !library) {
    return fail("Failed to open {}: {}", path.string(), library.error().text);
  }
  std::string why;
  auto uri = path_to_uri(path, why);
  if (!uri) return fail("Failed to open {}: {}", path.string(), why);
  GError* raw = nullptr;
  const gboolean ok = gio().app_info_launch_default_for_uri(uri.get(), nullptr, &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (!ok) return fail("Failed to open {}: {}", path.string(), error ? error->message : "no handler");
  return {};
}

Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
  if (const auto& library = gio_library(); !library) {
    return fail("Failed to open {}: {}", path.string(), library.error().text);
  }
  std::string why;
  auto uri = path_to_uri(path, why);
  if (!uri) return fail("Failed to open {}: {}", path.string(), why);
  std::unique_ptr<GDBusConnection, Unref> bus(gio().bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) {
    // The "^as" in the format below reads a null-terminated array, so the closing nullptr is
    // required.
    const char* uris[] = {uri.get(), nullptr};
    // The call takes over the floating reference from variant_new, so only the reply has to be
    // released here.
    GVariant* reply = gio().dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", gio().variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms,
        nullptr, nullptr);
    if (reply) {
      gio().variant_unref(reply);
      return {};
    }
  }
  // Reached without a session bus or a reply: for "/home/a/b.txt" this opens "/home/a".
  return open_path(std::filesystem::absolute(path).parent_path());
}

}  // namespace vl::platform
