// The ZIP reader against archives written by libzip and archives built byte by byte.
#include "utils/zip.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "support/temp_files.hpp"
#include "support/zip_builder.hpp"
#include "utils/test_env.hpp"

namespace vl::utils {
namespace {

using vl::test::build_zip;
using vl::test::read_file;
using vl::test::TempDir;
using vl::test::ZipBuildEntry;
using vl::test::ZipBuildOptions;

struct LibzipEntry {
  std::string name;
  std::string content;
  zip_int32_t method;
};

// Writes an archive with libzip, as other programs would, so the reader is tested against a
// writer that is not ours.
void write_with_libzip(const std::filesystem::path& path, const std::vector<LibzipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& e : entries) {
    if (e.name.back() == '/') {
      ASSERT_GE(zip_dir_add(archive, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.method, 0), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

std::string patterned(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

// --- Reading back ------------------------------------------------------------------------------

TEST(ZipReader, ReadsArchiveWrittenByLibzipFromFileAndMemory) {
  TempDir dir;
  const auto path = dir.path() / "book.zip";
  const std::string big = patterned(300'000);  // several input and output chunks
  write_with_libzip(path, {{"mimetype", "application/epub+zip", ZIP_CM_STORE},
                           {"OEBPS/", "", ZIP_CM_STORE},
                           {"OEBPS/ch1.xhtml", big, ZIP_CM_DEFLATE},
                           {"empty.txt", "", ZIP_CM_DEFLATE},
                           {"OEBPS/ünï.txt", "utf-8 name", ZIP_CM_DEFLATE}});

  auto from_file = ZipArchive::open_file(path);
  ASSERT_TRUE(from_file.ok()) << from_file.error().text;
  auto from_memory = ZipArchive::open_memory(read_file(path));
  ASSERT_TRUE(from_memory.ok()) << from_memory.error().text;

  for (ZipArchive* archive : {&from_file.value(), &from_memory.value()}) {
    ASSERT_EQ(archive->entries().size(), 5u);
    EXPECT_EQ(archive->entries()[0].name, "mimetype");
    EXPECT_EQ(archive->entries()[1].name, "OEBPS/");
    EXPECT_TRUE(archive->entries()[1].is_directory());
    EXPECT_EQ(archive->entries()[2].method, 8);

    auto mimetype = archive->read("mimetype");
    ASSERT_TRUE(mimetype.ok()) << mimetype.error().text;
    EXPECT_EQ(*mimetype, "application/epub+zip");
    auto chapter = archive->read("OEBPS/ch1.xhtml");
    ASSERT_TRUE(chapter.ok()) << chapter.error().text;
    EXPECT_EQ(*chapter, big);
    auto empty = archive->read("empty.txt");
    ASSERT_TRUE(empty.ok()) << empty.error().text;
    EXPECT_EQ(*empty, "");
    auto named = archive->read("OEBPS/ünï.txt");
    ASSERT_TRUE(named.ok()) << named.error().text;
    EXPECT_EQ(*named, "utf-8 name");
    EXPECT_EQ(archive->inflated_bytes(), 20 + big.size() + 10);
  }
}

TEST(ZipReader, ReadsEveryMethod) {
  const std::string text = patterned(200'000);
  struct Case {
    const char* name;
    std::uint16_t method;
  };
  for (const Case c : {Case{"stored", 0}, Case{"deflate", 8}, Case{"bzip2", 12}, Case{"zstd", 93}}) {
    SCOPED_TRACE(c.name);
    auto archive = ZipArchive::open_memory(build_zip({{.name = "a.txt", .content = text, .method = c.method},
                                                      {.name = "b.txt", .content = "", .method = c.method}}));
    ASSERT_TRUE(archive.ok()) << archive.error().text;
    auto a = archive->read("a.txt");
    ASSERT_TRUE(a.ok()) << a.error().text;
    EXPECT_EQ(*a, text);
    auto b = archive->read("b.txt");
    ASSERT_TRUE(b.ok()) << b.error().text;
    EXPECT_EQ(*b, "");
  }
}

TEST(ZipReader, ReadsConcatenatedZstdFrames) {
  const std::string data = vl::test::zstd_compress("first half, ") + vl::test::zstd_compress("second half");
  auto archive = ZipArchive::open_memory(
      build_zip({{.name = "z", .content = "first half, second half", .method = 93, .compressed = data}}));
  ASSERT_TRUE(archive.ok()) << archive.error().text;
  auto z = archive->read("z");
  ASSERT_TRUE(z.ok()) << z.error().text;
  EXPECT_EQ(*z, "first half, second half");
}

TEST(ZipReader, ReadsZip64RecordsAndExtraFields) {
  auto archive = ZipArchive::open_memory(build_zip(
      {{.name = "word/document.xml", .content = "<w:document/>"}, {.name = "b", .content = "bee", .method = 0}},
      {.zip64 = true, .comment = "made by hand"}));
  ASSERT_TRUE(archive.ok()) << archive.error().text;
  ASSERT_EQ(archive->entries().size(), 2u);
  EXPECT_EQ(archive->entries()[1].uncompressed_size, 3u);
  auto doc = archive->read("word/document.xml");
  ASSERT_TRUE(doc.ok()) << doc.error().text;
  EXPECT_EQ(*doc, "<w:document/>");
  auto b = archive->read("b");
  ASSERT_TRUE(b.ok()) << b.error().text;
  EXPECT_EQ(*b, "bee");
}

TEST(ZipReader, FindsEntriesByExactName) {
  auto archive = ZipArchive::open_memory(build_zip({{.name = "b/x.xml", .content = "1"},
                                                    {.name = "a.xml", .content = "2"},
                                                    {.name = "A.xml", .content = "3"}}));
  ASSERT_TRUE(archive.ok()) << archive.error().text;
  ASSERT_NE(archive->find("A.xml"), nullptr);
  EXPECT_EQ(*archive->read("A.xml"), "3");
  EXPECT_EQ(*archive->read("a.xml"), "2");
  EXPECT_EQ(archive->find("a.XML"), nullptr);
  EXPECT_EQ(archive->find("/b/x.xml"), nullptr);
  EXPECT_EQ(archive->find(""), nullptr);
  auto missing = archive->read("word/document.xml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "Failed to read ZIP entry word/document.xml: no such entry");
}

TEST(ZipReader, ErrorsNameTheArchiveFile) {
  TempDir dir;
  const auto missing = dir.path() / "missing.docx";
  auto none = ZipArchive::open_file(missing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text.rfind("Failed to read ZIP archive " + missing.string() + ": ", 0), 0u) << none.error().text;

  const auto text = dir.path() / "notes.xlsx";
  std::ofstream(text) << "a,b,c\n1,2,3\n";
  auto csv = ZipArchive::open_file(text);
  ASSERT_FALSE(csv.ok());
  EXPECT_EQ(csv.error().text,
            "Failed to read ZIP archive " + text.string() + ": end of central directory not found (not a ZIP archive)");

  const auto good = dir.path() / "good.zip";
  std::ofstream(good, std::ios::binary) << build_zip({{.name = "a", .content = "x", .crc = 1}});
  auto archive = ZipArchive::open_file(good);
  ASSERT_TRUE(archive.ok()) << archive.error().text;
  auto a = archive->read("a");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().text, "Failed to read ZIP entry a in " + good.string() + ": CRC-32 mismatch");
}

// --- Caps --------------------------------------------------------------------------------------

TEST(ZipReader, EntryCapCountsInflatedBytesWhateverTheHeaderClaims) {
  // 1 MB of zeros deflates to about a kilobyte; the header claims 10 bytes.
  const std::string zeros(1'000'000, '\0');
  const std::string bomb = build_zip({{.name = "bomb.bin", .content = zeros, .declared_size = 10}});
  ASSERT_LT(bomb.size(), 3000u);
  auto archive = ZipArchive::open_memory(bomb, {.max_entry_bytes = 100'000});
  ASSERT_TRUE(archive.ok()) << archive.error().text;
  auto read = archive->read("bomb.bin");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text,
            "Failed to read ZIP entry bomb.bin: inflated size exceeds the limit of 100000 bytes per entry");
  EXPECT_LE(archive->inflated_bytes(), 100'000u);
}

TEST(ZipReader, EntryCapHoldsForEveryMethod) {
  const std::string zeros(500'000, '\0');
  for (const std::uint16_t method : {0, 8, 12, 93}) {
    SCOPED_TRACE(method);
    auto archive = ZipArchive::open_memory(
        build_zip({{.name = "x", .content = zeros, .method = method, .declared_size = 1}}), {.max_entry_bytes = 4096});
    ASSERT_TRUE(archive.ok()) << archive.error().text;
    auto read = archive->read("x");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text, "Failed to read ZIP entry x: inflated size exceeds the limit of 4096 bytes per entry");
  }
}

TEST(ZipReader, EntryCapBoundary) {
  const std::string content = patterned(5000);
  for (const std::uint64_t cap : {std::uint64_t{5000}, std::uint64_t{4999}}) {
    SCOPED_TRACE(cap);
    // Honest header: the cap is hit before any inflating. Lying header: while inflating.
    for (const bool honest : {true, false}) {
      auto archive = ZipArchive::open_memory(
          build_zip({{.name = "x", .content = content,
                      .declared_size = honest ? std::optional<std::uint64_t>{} : std::optional<std::uint64_t>{5000}}}),
          {.max_entry_bytes = cap});
      ASSERT_TRUE(archive.ok());
      auto read = archive->read("x");
      EXPECT_EQ(read.ok(), cap == 5000) << (read.ok() ? "" : read.error().text);
    }
  }
}

TEST(ZipReader, TotalCapSpansAllReadsOfOneArchive) {
  const std::string content = patterned(600);
  auto archive = ZipArchive::open_memory(build_zip({{.name = "a", .content = content},
                                                    {.name = "b", .content = content},
                                                    {.name = "c", .content = content}}),
                                         {.max_entry_bytes = 1000, .max_total_bytes = 1200});
  ASSERT_TRUE(archive.ok());
  EXPECT_TRUE(archive->read("a").ok());
  EXPECT_TRUE(archive->read("b").ok());
  auto c = archive->read("c");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text, "Failed to read ZIP entry c: inflated bytes exceed the limit of 1200 bytes per archive");
  EXPECT_EQ(archive->inflated_bytes(), 1200u);
}

TEST(ZipReader, EntryCountCap) {
  const std::string zip = build_zip({{.name = "a"}, {.name = "b"}, {.name = "c"}});
  EXPECT_TRUE(ZipArchive::open_memory(zip, {.max_entries = 3}).ok());
  auto over = ZipArchive::open_memory(zip, {.max_entries = 2});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text, "Failed to read ZIP archive: 3 entries exceed the limit of 2");
}

// --- Damaged and refused archives --------------------------------------------------------------

std::string with_byte(std::string s, std::size_t at, char value) {
  s.at(at) = value;
  return s;
}

struct BadArchive {
  std::string label;
  std::string bytes;
  std::string error;
};

TEST(ZipReader, RefusesDamagedArchives) {
  const std::string one = build_zip({{.name = "a.txt", .content = "hello"}});
  const std::size_t end_record = one.size() - 22;
  const BadArchive cases[] = {
      {"empty", "", "end of central directory not found (not a ZIP archive)"},
      {"text", "just some text that is long enough to hold an end record", "end of central directory not found (not a ZIP archive)"},
      {"truncated end record", one.substr(0, one.size() - 1), "end of central directory not found (not a ZIP archive)"},
      {"directory offset past the end", with_byte(one, end_record + 19, '\x7f'), "central directory lies outside the archive"},
      {"directory signature", with_byte(one, end_record - 51, 'X'), "central directory record 0 is damaged"},
      {"too many entries for directory", with_byte(with_byte(one, end_record + 8, 9), end_record + 10, 9), "central directory too small for 9 entries"},
      {"split archive", with_byte(one, end_record + 4, 1), "archives split over several disks are not supported"},
      {"empty name", build_zip({{.name = ""}}), "central directory record 0 has an empty name"},
      {"NUL in name", build_zip({{.name = std::string("a\0b", 3)}}), "central directory record 0 has a NUL in its name"},
      {"duplicate names", build_zip({{.name = "x"}, {.name = "y"}, {.name = "x"}}), "duplicate entry name x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto archive = ZipArchive::open_memory(c.bytes);
    ASSERT_FALSE(archive.ok());
    EXPECT_EQ(archive.error().text, "Failed to read ZIP archive: " + c.error);
  }
}

TEST(ZipReader, RefusesDamagedEntries) {
  const std::string text = patterned(10'000);
  const std::string deflated = vl::test::deflate_raw(text);
  const std::string zstd = vl::test::zstd_compress(text);
  const std::string bzip2 = vl::test::bzip2_compress(text);
  std::string bad_deflate = deflated;
  bad_deflate[0] = '\xff';  // reserved block type 3
  const BadArchive cases[] = {
      {"CRC", build_zip({{.name = "e", .content = text, .crc = 7}}), "CRC-32 mismatch"},
      {"declared size too large", build_zip({{.name = "e", .content = text, .declared_size = 10'001}}),
       "inflated size 10000 differs from the declared size 10001"},
      {"declared size too small", build_zip({{.name = "e", .content = text, .method = 12, .declared_size = 9'999}}),
       "inflated size 10000 differs from the declared size 9999"},
      {"truncated deflate", build_zip({{.name = "e", .content = text, .compressed = deflated.substr(0, deflated.size() / 2)}}),
       "compressed data ends early"},
      {"truncated zstd", build_zip({{.name = "e", .content = text, .method = 93, .compressed = zstd.substr(0, zstd.size() - 3)}}),
       "compressed data ends early"},
      {"truncated bzip2", build_zip({{.name = "e", .content = text, .method = 12, .compressed = bzip2.substr(0, bzip2.size() - 8)}}),
       "compressed data ends early"},
      {"garbage deflate", build_zip({{.name = "e", .content = text, .compressed = bad_deflate}}),
       "invalid deflate data (invalid block type)"},
      {"garbage zstd", build_zip({{.name = "e", .content = text, .method = 93, .compressed = "not a zstd frame"}}),
       "invalid zstd data (Unknown frame descriptor)"},
      {"garbage bzip2", build_zip({{.name = "e", .content = text, .method = 12, .compressed = "BZh9 but not really"}}),
       "invalid bzip2 data (code -4)"},
      {"stored shorter than declared", build_zip({{.name = "e", .content = "abc", .method = 0, .declared_size = 4}}),
       "inflated size 3 differs from the declared size 4"},
      {"unsupported method", build_zip({{.name = "e", .content = "abc", .method = 14}}), "unsupported compression method 14"},
      {"encrypted", build_zip({{.name = "e", .content = "abc", .flags = 0x0801}}), "entry is encrypted"},
      {"other local name", build_zip({{.name = "e", .content = "abc", .local_name = "f"}}),
       "local header names a different entry"},
      {"local signature", with_byte(build_zip({{.name = "e", .content = "abc"}}), 0, 'Q'), "local header not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto archive = ZipArchive::open_memory(c.bytes);
    ASSERT_TRUE(archive.ok()) << archive.error().text;
    auto read = archive->read("e");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text, "Failed to read ZIP entry e: " + c.error);
  }
}

TEST(ZipReader, EntryDataOutsideTheArchive) {
  // A record whose local-header offset points beyond the file, built by editing the offset.
  std::string zip = build_zip({{.name = "e", .content = "abc", .method = 0}});
  const std::size_t directory = zip.size() - 22 - (46 + 1);
  zip[directory + 42] = '\x7f';
  auto archive = ZipArchive::open_memory(zip);
  ASSERT_TRUE(archive.ok()) << archive.error().text;
  auto read = archive->read("e");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text, "Failed to read ZIP entry e: local header lies outside the archive");

  // A compressed size larger than what follows the local header.
  std::string big = build_zip({{.name = "e", .content = "abc", .method = 0}});
  big[big.size() - 22 - (46 + 1) + 20] = '\x7f';
  auto archive2 = ZipArchive::open_memory(big);
  ASSERT_TRUE(archive2.ok()) << archive2.error().text;
  auto read2 = archive2->read("e");
  ASSERT_FALSE(read2.ok());
  EXPECT_EQ(read2.error().text, "Failed to read ZIP entry e: compressed data lies outside the archive");
}

TEST(ZipReader, FindsEndRecordBehindComment) {
  // The comment itself holds an end-record signature that does not fit: the real one is found.
  const std::string comment = std::string("PK\x05\x06", 4) + "trailing text";
  auto archive = ZipArchive::open_memory(build_zip({{.name = "a", .content = "A"}}, {.comment = comment}));
  ASSERT_TRUE(archive.ok()) << archive.error().text;
  EXPECT_EQ(*archive->read("a"), "A");
}

class SafeEntryPath : public testing::TestWithParam<std::pair<std::string_view, bool>> {};
TEST_P(SafeEntryPath, Classifies) {
  const auto [name, expected] = GetParam();
  EXPECT_EQ(is_safe_zip_entry_path(name), expected) << name;
}
INSTANTIATE_TEST_SUITE_P(
    Names, SafeEntryPath,
    testing::Values(std::pair{"word/document.xml", true}, std::pair{"a", true}, std::pair{"dir/", true},
                    std::pair{"a..b/c", true}, std::pair{"", false}, std::pair{"/etc/passwd", false},
                    std::pair{"../x", false}, std::pair{"a/../../x", false}, std::pair{"a/./b", false},
                    std::pair{"a\\b", false}, std::pair{"C:x", false}, std::pair{"..", false},
                    std::pair{std::string_view("a\0b", 3), false}));

}  // namespace
}  // namespace vl::utils
