// The ZIP writer, read back with the program's own reader and checked in its central directory.
#include "utils/zip_writer.hpp"

#include <gtest/gtest.h>

#include <zip.h>

#include "utils/test_env.hpp"
#include "utils/zip.hpp"

namespace vl::utils {
namespace {

// Two readers check the same finished archive: ZipArchive gives the names, method and contents,
// and libzip gives the Unix mode and the time. finish() has to succeed before either one opens the
// path.
TEST(ZipWriter, EntriesAreDeflatedWithModeAndTimeInTheOrderAdded) {
  test::TempDir dir;
  const auto path = dir.path() / "kit.zip";
  auto writer = ZipWriter::create(path);
  ASSERT_TRUE(writer.ok()) << writer.error().text;
  const std::time_t mtime = 1'700'000'000;
  ASSERT_TRUE(writer->add("a.json", std::string(1000, 'a'), mtime).ok());
  ASSERT_TRUE(writer->add("b.json", "[]", mtime).ok());
  ASSERT_TRUE(writer->finish().ok());

  auto archive = ZipArchive::open_file(path);
  ASSERT_TRUE(archive.ok()) << archive.error().text;
  ASSERT_EQ(archive->entries().size(), 2u);
  EXPECT_EQ(archive->entries()[0].name, "a.json");
  EXPECT_EQ(archive->entries()[0].method, static_cast<std::uint16_t>(ZipMethod::deflate));
  // A thousand equal bytes deflate to far less than 100, while an entry merely stored would take
  // all 1000 and fail here.
  EXPECT_LT(archive->entries()[0].compressed_size, 100u);
  EXPECT_EQ(*archive->read("a.json"), std::string(1000, 'a'));
  EXPECT_EQ(*archive->read("b.json"), "[]");

  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(z, nullptr);
  zip_uint8_t os = 0;
  zip_uint32_t attributes = 0;
  ASSERT_EQ(zip_file_get_external_attributes(z, 0, 0, &os, &attributes), 0);
  EXPECT_EQ(os, ZIP_OPSYS_UNIX);
  // The high 16 bits of the attributes hold the Unix mode; the 0777 mask drops the file-type bits
  // and leaves the permissions, rw-r--r--.
  EXPECT_EQ((attributes >> 16) & 0777, 0644u);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(z, 1, 0, &st), 0);
  EXPECT_LE(std::llabs(static_cast<long long>(st.mtime) - mtime), 2);  // DOS times have two-second steps
  // Closes the handle without writing anything back.
  zip_discard(z);
}

TEST(ZipWriter, NoEntriesGiveAnEmptyArchive) {
  test::TempDir dir;
  const auto path = dir.path() / "empty.zip";
  auto writer = ZipWriter::create(path);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->finish().ok());
  // With no entries, only the end-of-central-directory record remains, 22 bytes when it carries no
  // comment.
  EXPECT_EQ(std::filesystem::file_size(path), 22u);
  auto archive = ZipArchive::open_file(path);
  ASSERT_TRUE(archive.ok()) << archive.error().text;
  EXPECT_TRUE(archive->entries().empty());
}

// The parent folder "missing" is never made, so the error has to come from create itself, before
// any add or finish.
TEST(ZipWriter, FolderThatCannotTakeTheFileFailsAtCreate) {
  test::TempDir dir;
  EXPECT_FALSE(ZipWriter::create(dir.path() / "missing" / "kit.zip").ok());
}

}  // namespace
}  // namespace vl::utils
