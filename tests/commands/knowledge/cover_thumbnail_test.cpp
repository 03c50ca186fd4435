// Cover thumbnails: what the listings answer in place of full covers.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <string>

#include "commands/knowledge/cover_thumbnail.hpp"
#include "support/cover_images.hpp"

namespace vl {
namespace {

namespace k = commands::knowledge;

// A PNG that declares a size in its header and carries no pixels.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  // PNG stores numbers with the highest byte first, so the shifts go from 24 down to 0. 100000
  // becomes 00 01 86 A0.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The explicit length of 5 is needed because the bytes contain zeros, at which a plain C string
  // would end.
  std::string chunk = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  // The checksum covers the chunk's type and data but not its length field, as the PNG format
  // requires. The 13 written below likewise counts the data alone.
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + chunk + be32(static_cast<std::uint32_t>(crc));
}

TEST(CoverThumbnail, FitsTheLongSideIntoTheBoxAndNeverEnlarges) {
  struct Case {
    const char* name;
    std::string image;
    std::pair<int, int> size;
  };
  // The box is 192 pixels on the long side. 1200 x 1800 shrinks by 192/1800 to 128 x 192, and 900
  // x 300 to 192 x 64, while 100 x 150 already fits and keeps its size.
  const Case cases[] = {
      {"tall JPEG", test::cover_image("jpeg", 1200, 1800), {128, 192}},
      {"wide PNG", test::cover_image("png", 900, 300), {192, 64}},
      {"small JPEG", test::cover_image("jpeg", 100, 150), {100, 150}},
      {"PNG with transparency", test::cover_image("png", 512, 512, true), {192, 192}},
  };
  for (const Case& c : cases) {
    auto thumbnail = k::make_cover_thumbnail(c.image);
    ASSERT_TRUE(thumbnail.has_value()) << c.name;
    EXPECT_TRUE(thumbnail->starts_with("\xFF\xD8\xFF")) << c.name;  // always a JPEG
    EXPECT_EQ(test::image_size(*thumbnail), c.size) << c.name;
    EXPECT_LT(thumbnail->size(), 40'000u) << c.name;
  }
}

TEST(CoverThumbnail, A90KilobyteCoverBecomesAFewKilobytes) {
  const std::string cover = test::cover_image("jpeg", 750, 1125, false, 86);
  // This guards the fixture: if the generated cover were small to begin with, the limit below
  // would prove little.
  ASSERT_GT(cover.size(), 80'000u);
  auto thumbnail = k::make_cover_thumbnail(cover);
  ASSERT_TRUE(thumbnail.has_value());
  EXPECT_LT(thumbnail->size(), 5'000u) << thumbnail->size();
}

TEST(CoverThumbnail, RefusesWhatIsNoJpegOrPngOrTooLarge) {
  const std::string jpeg = test::cover_image("jpeg", 200, 300);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text", "not an image at all"},
      {"GIF", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
      {"SVG", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"},
      {"JPEG cut after its first bytes", jpeg.substr(0, 20)},
      {"PNG header declaring 100000 x 100000", png_header_only(100'000, 100'000)},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(k::make_cover_thumbnail(c.bytes).has_value()) << c.name;
    // The time limit matters for the last case, whose header declares ten billion pixels. It has
    // to be refused without working through them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
  }
}

}  // namespace
}  // namespace vl
