// Bundle names: sanitising, file names, the next free version and recognising bundle files.
#include "context_pack/bundle_naming.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace vl::context_pack;

// White space is folded to single spaces and trimmed, even a tab, while other control characters
// and reserved punctuation each become a dash. Device names get an underscore in any letter case,
// but only when they are the whole name.
TEST(SanitizeBundleName, MakesOneSafeName) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Two   words  ", "Two words"},
      {"a/b:c|d", "a-b-c-d"},
      {"tab\there", "tab here"},
      {"q\"*<>?\\", "q------"},
      {std::string("nul\x01\x1F" "x\x7F\xC2\x85\xC2\x9F", 11), "nul--x- -"},  // U+0085 is white space: a space
      {"ends...", "ends"},
      {".starts", ".starts"},
      {"dots . . .", "dots"},
      {"con", "_con"},
      {"Con", "_Con"},
      {"CON", "_CON"},
      {"COM1", "_COM1"},
      {"lpt9", "_lpt9"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"CON.txt", "CON.txt"},
      {"con.", "_con"},  // trailing dots go first
      {"", "ContextExport"},
      {"   ", "ContextExport"},
      {"...", "ContextExport"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_bundle_name(in), out) << in;
}

TEST(SanitizeBundleName, CutsToOneHundredCharacters) {
  EXPECT_EQ(sanitize_bundle_name(std::string(150, 'a')), std::string(100, 'a'));
  // The cut at 100 leaves a dot at the end, which must still go, so 99 characters remain. Trimming
  // only before the cut would leave "a." at the end.
  EXPECT_EQ(sanitize_bundle_name(std::string(99, 'a') + ".bcd"), std::string(99, 'a'));
  std::string euros;
  for (int k = 0; k < 120; ++k) euros += "\xE2\x82\xAC";
  // 120 euro signs take 360 bytes; the first 100 of them end at byte 300.
  EXPECT_EQ(sanitize_bundle_name(euros), euros.substr(0, 300));  // characters, not bytes
}

// The second argument is the number of parts and the third the part's number, counted from 1. A
// count of 0 or 1 gives no suffix.
TEST(BundleFileName, PartsOnlyForSeveralParts) {
  const std::string base = bundle_base_name("Notes", "2025-03-07", 2);
  EXPECT_EQ(base, "Notes_context_2025-03-07-v2");
  EXPECT_EQ(bundle_file_name(base, 1, 1), "Notes_context_2025-03-07-v2.md");
  EXPECT_EQ(bundle_file_name(base, 0, 0), "Notes_context_2025-03-07-v2.md");
  EXPECT_EQ(bundle_file_name(base, 2, 1), "Notes_context_2025-03-07-v2_part1.md");
  EXPECT_EQ(bundle_file_name(base, 2, 2), "Notes_context_2025-03-07-v2_part2.md");
  // The slash inside the name turns into a dash, so a name cannot add a folder level below the
  // export folder.
  EXPECT_EQ(sanitized_export_name("/out", "a/b"), fs::path("/out/a-b"));
}

// The match is case-sensitive and needs some name before "_context_", a four-digit year, a
// version, and a number after "_part" if that is there. A line feed in the name rules it out.
TEST(IsBundleFileName, MatchesTheWholeName) {
  const std::pair<std::string_view, bool> cases[] = {
      {"notes_context_2025-03-07-v2_part3.md", true},
      {"notes_context_2025-03-07-v2.md", true},
      {"notes_context_2025-03-07-v2.MD", false},
      {"notes_context_2025-03-07.md", false},
      {"notes_context_25-03-07-v2.md", false},
      {"_context_2025-03-07-v2.md", false},
      {"a_context_2025-03-07-v2_part.md", false},
      {"files.md", false},
      {"a\nb_context_2025-03-07-v1.md", false},
  };
  for (const auto& [name, is_bundle] : cases) EXPECT_EQ(is_bundle_file_name(name), is_bundle) << name;
}

class ExportFolder : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("vl_versions_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so files left by an aborted run could otherwise raise the versions
    // found here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next call looks for it.
  void add(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  fs::path dir_;
};

// The result is one above the highest version found, not the first gap: v3 and v7 give 8. Parts
// count under their bundle's version, and other dates or extensions do not.
TEST_F(ExportFolder, NextVersionCountsPerNameAndDate) {
  EXPECT_EQ(*next_bundle_version(dir_, "Notes", "2025-03-07"), 1u);
  add("Notes_context_2025-03-06-v9.md");
  EXPECT_EQ(*next_bundle_version(dir_, "Notes", "2025-03-07"), 1u);
  add("Notes_context_2025-03-07-v3.md");
  add("Notes_context_2025-03-07-v7_part2.md");
  fs::create_directories(dir_ / "Notes_context_2025-03-07-v5.md");  // folders count as well
  add("notes_context_2025-03-07-v20.md");                            // names are compared case-sensitively
  add("Notes_context_2025-03-07-v99.txt");
  add("Notes_context_2025-03-07-v99999999999.md");  // beyond 32 bits: ignored
  add("Notes_context_2025-03-07-v\xD9\xA9.md");     // an Arabic-Indic nine: not a version
  EXPECT_EQ(*next_bundle_version(dir_, "Notes", "2025-03-07"), 8u);
}

// Read as a pattern, "A.b" would also match "Axb" and give 5, and "(" would not even be a valid
// expression. "A.b" must also not pick up the files of the longer name "A.b+(c)".
TEST_F(ExportFolder, NameIsALiteralPrefixNotAPattern) {
  add("Axb_context_2025-03-07-v4.md");
  add("A.b+(c)_context_2025-03-07-v2.md");
  EXPECT_EQ(*next_bundle_version(dir_, "A.b+(c)", "2025-03-07"), 3u);
  EXPECT_EQ(*next_bundle_version(dir_, "A.b", "2025-03-07"), 1u);
  EXPECT_EQ(*next_bundle_version(dir_, "(", "2025-03-07"), 1u);
}

// 4294967295 is the largest 32-bit value, and adding one would wrap to 0. The version returned
// here is therefore one already in the folder.
TEST_F(ExportFolder, HighestVersionStaysAtTheTop) {
  add("N_context_2025-03-07-v4294967295.md");
  EXPECT_EQ(*next_bundle_version(dir_, "N", "2025-03-07"), 4294967295u);
}

// An empty folder gives version 1, but a missing one is reported as a failure, with the system's
// message after the name of the step.
TEST_F(ExportFolder, MissingFolderIsAnError) {
  const auto r = next_bundle_version(dir_ / "absent", "N", "2025-03-07");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "read export dir: No such file or directory");
}

}  // namespace
