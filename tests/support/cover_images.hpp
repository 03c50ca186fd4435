// Real cover images for the library tests and benchmarks, drawn with GdkPixbuf: a gradient with
// blocks and a little noise, so a JPEG of it compresses like a printed cover rather than a flat
// colour or pure noise.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "utils/base64.hpp"

namespace vl::test {

// "jpeg" or "png"; `quality` applies to JPEG only; `seed` varies the picture.
inline std::string cover_image(const char* type, int width, int height, bool alpha = false, int quality = 90,
                               std::uint32_t seed = 1) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  std::uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 29) - 4;
      const bool block = ((x / 40) + (y / 56) + static_cast<int>(seed)) % 3 == 0;
      guchar* p = pixels + y * stride + x * channels;
      auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
      const int r = clamp(x * 160 / width + (block ? 90 : 0) + noise);
      const int g = clamp(y * 160 / height + static_cast<int>(seed * 37 % 90) + noise);
      const int b = clamp((x + y) * 128 / (width + height) + (block ? 0 : 60) + noise);
      p[0] = static_cast<guchar>(r);
      p[1] = static_cast<guchar>(g);
      p[2] = static_cast<guchar>(b);
      if (alpha) p[3] = static_cast<guchar>(x < width / 2 ? 0 : 255);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  const std::string q = std::to_string(quality);
  const bool saved = std::string(type) == "jpeg"
                         ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, "quality", q.c_str(), nullptr)
                         : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
  g_object_unref(pixbuf);
  std::string out = saved ? std::string(buffer, size) : std::string();
  g_free(buffer);
  return out;
}

inline GdkPixbuf* decode_image(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

// Width and height of an encoded image; (0, 0) when it does not decode.
inline std::pair<int, int> image_size(std::string_view bytes) {
  GdkPixbuf* pixbuf = decode_image(bytes);
  if (!pixbuf) return {0, 0};
  std::pair<int, int> size{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
  g_object_unref(pixbuf);
  return size;
}

// The mean of the red channel in steps of 8, to tell two pictures apart through lossy coding.
inline int image_average(std::string_view bytes) {
  GdkPixbuf* pixbuf = decode_image(bytes);
  if (!pixbuf) return -1;
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  long sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) sum += pixels[y * stride + x * channels];
  }
  g_object_unref(pixbuf);
  return static_cast<int>(sum / (static_cast<long>(w) * h) / 8);
}

// The bytes of a base64 data URL.
inline std::string data_url_bytes(std::string_view url) {
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return {};
  auto bytes = utils::base64_decode(url.substr(comma + 1));
  return bytes ? *bytes : std::string();
}

}  // namespace vl::test
