// Cover thumbnails through GdkPixbuf, opened at the first cover. Only its JPEG and PNG loaders are ever asked for, chosen by
// the file's magic bytes, so a cover named .jpg cannot reach the loaders of other formats.
#include "commands/knowledge/cover_thumbnail.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "commands/knowledge/library_files.hpp"
#include "platform/shared_library.hpp"
#include "utils/file_io.hpp"

namespace vl::commands::knowledge {
namespace {

namespace fs = std::filesystem;

// GdkPixbuf's functions (with those of GObject and GLib it brings), from the library opened at the
// first cover: only the book listings make thumbnails.
#define VL_PIXBUF_FUNCTIONS(X) \
  X(error_free, g_error_free) \
  X(free, g_free) \
  X(object_ref, g_object_ref) \
  X(object_unref, g_object_unref) \
  X(signal_connect_data, g_signal_connect_data) \
  X(composite_color_simple, gdk_pixbuf_composite_color_simple) \
  X(get_has_alpha, gdk_pixbuf_get_has_alpha) \
  X(get_height, gdk_pixbuf_get_height) \
  X(get_width, gdk_pixbuf_get_width) \
  X(loader_close, gdk_pixbuf_loader_close) \
  X(loader_get_pixbuf, gdk_pixbuf_loader_get_pixbuf) \
  X(loader_new_with_type, gdk_pixbuf_loader_new_with_type) \
  X(loader_set_size, gdk_pixbuf_loader_set_size) \
  X(loader_write, gdk_pixbuf_loader_write) \
  X(save_to_buffer, gdk_pixbuf_save_to_buffer) \
  X(scale_simple, gdk_pixbuf_scale_simple)
VL_LIBRARY_FUNCTIONS(Pixbuf, open_pixbuf, "libgdk_pixbuf-2.0.so.0", VL_PIXBUF_FUNCTIONS)

// The library, opened once; without it no cover gets a thumbnail.
const Result<Pixbuf>& pixbuf_library() {
  return platform::opened_once<open_pixbuf>();
}

// Only once pixbuf_library() is known to be open.
const Pixbuf& gdk() { return *pixbuf_library(); }

constexpr const char* thumbnail_quality = "50";
constexpr std::size_t feed_chunk = 64 * 1024;

struct ObjectUnref {
  void operator()(gpointer p) const { gdk().object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* e) const { gdk().error_free(e); }
};

const char* sniffed_type(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return "jpeg";
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "png";
  return nullptr;
}

struct Size {
  int width, height;
};

// The size of a thumbnail of an image of this size: its long side brought down to
// cover_thumbnail_long_side; none when it is no longer than that already.
std::optional<Size> thumbnail_size(int width, int height) {
  const int long_side = std::max(width, height);
  if (long_side <= cover_thumbnail_long_side) return std::nullopt;
  const double scale = static_cast<double>(cover_thumbnail_long_side) / long_side;
  return Size{std::max(1, static_cast<int>(width * scale + 0.5)), std::max(1, static_cast<int>(height * scale + 0.5))};
}

struct SizeRequest {
  bool too_big = false;
};

// Asks the loader for the scaled size before it decodes (the JPEG loader then decodes at a
// fraction of the full size); an image over the pixel cap is marked and left undecoded.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* request = static_cast<SizeRequest*>(data);
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > max_cover_pixels) {
    request->too_big = true;
    gdk().loader_set_size(loader, 1, 1);
    return;
  }
  if (const auto scaled = thumbnail_size(width, height)) gdk().loader_set_size(loader, scaled->width, scaled->height);
}

GObjectPtr<GdkPixbuf> decode_scaled(std::string_view bytes, const char* type) {
  GError* raw_error = nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk().loader_new_with_type(type, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!loader) return nullptr;
  SizeRequest request;
  gdk().signal_connect_data(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &request, nullptr,
                            static_cast<GConnectFlags>(0));
  bool fed = true;
  for (std::size_t at = 0; at < bytes.size() && fed && !request.too_big; at += feed_chunk) {
    const std::size_t n = std::min(feed_chunk, bytes.size() - at);
    raw_error = nullptr;
    fed = gdk().loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + at), n, &raw_error);
    if (raw_error) gdk().error_free(raw_error);
  }
  raw_error = nullptr;
  const bool closed = gdk().loader_close(loader.get(), &raw_error);
  if (raw_error) gdk().error_free(raw_error);
  if (!fed || !closed || request.too_big) return nullptr;
  GdkPixbuf* pixbuf = gdk().loader_get_pixbuf(loader.get());  // owned by the loader
  if (!pixbuf) return nullptr;
  // The loader may hand back the full size when it cannot scale while decoding (PNG).
  if (const auto scaled = thumbnail_size(gdk().get_width(pixbuf), gdk().get_height(pixbuf))) {
    return GObjectPtr<GdkPixbuf>(gdk().scale_simple(pixbuf, scaled->width, scaled->height, GDK_INTERP_BILINEAR));
  }
  return GObjectPtr<GdkPixbuf>(static_cast<GdkPixbuf*>(gdk().object_ref(pixbuf)));
}

}  // namespace

std::optional<std::string> make_cover_thumbnail(std::string_view image_bytes) {
  const char* type = sniffed_type(image_bytes);
  if (!type || !pixbuf_library()) return std::nullopt;
  GObjectPtr<GdkPixbuf> pixbuf = decode_scaled(image_bytes, type);
  if (!pixbuf) return std::nullopt;
  if (gdk().get_has_alpha(pixbuf.get())) {  // JPEG has no transparency: lay it on white
    const int w = gdk().get_width(pixbuf.get()), h = gdk().get_height(pixbuf.get());
    pixbuf.reset(gdk().composite_color_simple(pixbuf.get(), w, h, GDK_INTERP_NEAREST, 255, 8, 0xFFFFFF, 0xFFFFFF));
    if (!pixbuf) return std::nullopt;
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* raw_error = nullptr;
  const gboolean saved =
      gdk().save_to_buffer(pixbuf.get(), &buffer, &size, "jpeg", &raw_error, "quality", thumbnail_quality, nullptr);
  if (raw_error) gdk().error_free(raw_error);
  if (!saved || !buffer) return std::nullopt;
  std::string out(buffer, size);
  gdk().free(buffer);
  return out;
}

bool write_thumbnail_file(const fs::path& file, std::string_view thumbnail) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path partial =
      file.string() + fmt::format(".{}.part", std::hash<std::thread::id>{}(std::this_thread::get_id()));
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  out.write(thumbnail.data(), static_cast<std::streamsize>(thumbnail.size()));
  out.close();
  if (out) fs::rename(partial, file, ec);
  if (!out || ec) {
    fs::remove(partial, ec);
    return false;
  }
  return true;
}

std::optional<std::string> cover_file_thumbnail_data_url(const fs::path& cover_file, const fs::path& cache_folder,
                                                         std::uint64_t max_bytes) {
  auto facts = read_file_facts(cover_file);
  if (!facts || facts->size > max_bytes) return std::nullopt;
  const fs::path cached =
      cache_folder / fmt::format("thumb_{}.jpg", file_fingerprint(path_text(cover_file), *facts));
  if (auto kept = utils::read_file_text(cached, max_bytes); kept && sniffed_type(*kept)) {
    return image_data_url(cover_thumbnail_mime, *kept);
  }
  auto bytes = utils::read_file_text(cover_file, max_bytes);
  if (!bytes) return std::nullopt;
  std::optional<std::string> thumbnail = make_cover_thumbnail(*bytes);
  if (!thumbnail) return std::nullopt;
  (void)write_thumbnail_file(cached, *thumbnail);  // a cache not written only costs the reuse
  return image_data_url(cover_thumbnail_mime, *thumbnail);
}

}  // namespace vl::commands::knowledge
