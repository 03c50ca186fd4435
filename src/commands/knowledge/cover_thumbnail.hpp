// Small cover images for the library listings: a cover is decoded (JPEG or PNG only, sniffed from
// its bytes), scaled to fit a square of `cover_thumbnail_long_side` pixels and written as a JPEG,
// so that a listing of thousands of books stays a few megabytes. 192 px covers the 138 × 160
// cover of a book card; at quality 50 an ordinary cover comes to about 3.5 KB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::commands::knowledge {

inline constexpr int cover_thumbnail_long_side = 192;
// Images of more pixels than this are not decoded at all (a tiny file can declare a huge image).
inline constexpr std::uint64_t max_cover_pixels = std::uint64_t{50} << 20;
inline constexpr std::string_view cover_thumbnail_mime = "image/jpeg";

// The JPEG bytes of the thumbnail, or none when the bytes are not a JPEG or PNG image that
// decodes within the caps. Safe to call from several threads at once.
std::optional<std::string> make_cover_thumbnail(std::string_view image_bytes);

// Writes a thumbnail to `file`, its folder made when missing: beside it first and then renamed, so
// that a reader (another listing) never sees half of one. False when it could not be written.
bool write_thumbnail_file(const std::filesystem::path& file, std::string_view thumbnail);

// The thumbnail of a cover file as a data URL, kept in `cache_folder` under a name made of the
// file's path, modification time and size, so a cover is decoded once until it changes. A cache
// that cannot be written only costs the reuse. None when the file cannot be read within
// `max_bytes` or is no usable image.
std::optional<std::string> cover_file_thumbnail_data_url(const std::filesystem::path& cover_file,
                                                         const std::filesystem::path& cache_folder,
                                                         std::uint64_t max_bytes);

}  // namespace vl::commands::knowledge
