#include "commands/pack_build/combining/naming.hpp"

#include <gtest/gtest.h>

namespace vl::commands::build {
namespace {

TEST(SlugifySegment, Table) {
  struct Case { std::string in; std::string want; };
  for (const Case& c : {Case{"Q1 Report (final).PDF", "q1-report-final-pdf"},
                        Case{"  -- Hello, World!! --  ", "hello-world"},
                        Case{"\xC3\xA9" "a" "\xC3\xA9" "b" "\xC3\xA9" "c", "a-b-c"},
                        Case{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "segment"},
                        Case{"!!!", "segment"},
                        Case{"", "segment"},
                        Case{".gitignore", "gitignore"}}) {
    EXPECT_EQ(slugify_segment(c.in), c.want) << c.in;
  }
}

TEST(UniqueIndividualName, SuffixesUntilFreeIncludingSeededAndSuffixedNames) {
  NameCounter counter = seed_name_counter({{"other", "x"}, {"bad", "Not Valid"}, {"gone", ""}});
  EXPECT_EQ(unique_individual_name("x", counter), "x-2");
  EXPECT_EQ(unique_individual_name("x", counter), "x-3");
  EXPECT_EQ(unique_individual_name("y", counter), "y");
  // A base that is itself a handed-out suffixed name never repeats it.
  EXPECT_EQ(unique_individual_name("x-2", counter), "x-2-2");
  EXPECT_EQ(unique_individual_name("y-2", counter), "y-2");
  EXPECT_EQ(unique_individual_name("y", counter), "y-3");
  EXPECT_EQ(counter.used.count("Not Valid"), 0u);
}

TEST(IndividualFileName, SelectionRootsPickTheName) {
  std::map<std::string, std::string> stored;
  NameCounter counter;
  const std::vector<std::string> roots = {"/docs", "/docs/Reports", "/elsewhere/one.txt"};
  EXPECT_EQ(individual_file_name("/docs/Reports/a.txt", "k1", roots, counter, stored), "a");
  EXPECT_EQ(individual_file_name("/docs/Sub Dir/Q1 2024.pdf", "k2", roots, counter, stored), "sub-dir-q1-2024");
  EXPECT_EQ(individual_file_name("/elsewhere/one.txt", "k3", roots, counter, stored), "one");
  EXPECT_EQ(individual_file_name("/nowhere/Q1 2024.pdf", "k4", roots, counter, stored), "q1-2024");
  EXPECT_EQ(individual_file_name("/other/Q1 2024.pdf", "k5", roots, counter, stored), "q1-2024-2");
  EXPECT_EQ(individual_file_name("/docs/.gitignore", "k6", roots, counter, stored), "gitignore");
  EXPECT_EQ(stored.at("k5"), "q1-2024-2");

  // In two steps, the base worked out ahead, the same names come out in the same order.
  std::map<std::string, std::string> stored_ahead;
  NameCounter counter_ahead;
  int n = 0;
  for (const char* path : {"/docs/Reports/a.txt", "/docs/Sub Dir/Q1 2024.pdf", "/elsewhere/one.txt",
                           "/nowhere/Q1 2024.pdf", "/other/Q1 2024.pdf", "/docs/.gitignore"}) {
    const std::string key = "k" + std::to_string(++n);
    const std::string base = individual_name_base(path, roots);
    EXPECT_EQ(individual_file_name_from_base(key, base, counter_ahead, stored_ahead), stored.at(key)) << path;
  }

  // The two root depths tie only for equal roots; the later entry wins then (same result).
  NameCounter c2;
  std::map<std::string, std::string> s2;
  EXPECT_EQ(individual_file_name("/docs/Reports/Q1 2024.pdf", "k", {"/docs"}, c2, s2), "reports-q1-2024");
}

TEST(IndividualFileName, StoredNamesAreKeptOnlyWhenSafe) {
  std::map<std::string, std::string> stored = {{"keep", "old_name-1"}, {"evil", "../../etc/passwd"}};
  NameCounter counter = seed_name_counter(stored);
  EXPECT_EQ(individual_file_name("/d/new slug.txt", "keep", {"/d"}, counter, stored), "old_name-1");
  EXPECT_EQ(individual_file_name("/d/passwd.txt", "evil", {"/d"}, counter, stored), "passwd");
  EXPECT_EQ(stored.at("evil"), "passwd");
}

TEST(IndividualFileName, LongNamesFitAFileSystemStayStableAndUnique) {
  // 258 characters below the selected folder, no name over 47.
  std::string below;
  for (int level = 0; level < 6; ++level) below += "/" + std::string(42, static_cast<char>('a' + level));
  const std::string deep = "/docs" + below + "/deep.txt";
  const std::string deep_twin = "/docs" + below + "/deep.pdf";
  std::map<std::string, std::string> stored;
  NameCounter counter;
  const std::string name = individual_file_name(deep, "k1", {"/docs"}, counter, stored);
  const std::string twin = individual_file_name(deep_twin, "k2", {"/docs"}, counter, stored);
  for (const std::string& n : {name, twin}) {
    EXPECT_LE(n.size() + 3, 255u) << n;
    EXPECT_TRUE(is_valid_stored_name(n)) << n;
    EXPECT_TRUE(n.starts_with(std::string(42, 'a') + "-" + std::string(42, 'b'))) << n;
  }
  EXPECT_NE(name, twin);
  // The next build names it the same, also without its stored name.
  NameCounter again;
  std::map<std::string, std::string> none;
  EXPECT_EQ(individual_file_name(deep, "k1", {"/docs"}, again, none), name);
  // A title of 400 bytes gives a name that fits too; two such titles stay apart.
  NameCounter titles;
  const std::string first = unique_individual_name(slugify_segment(std::string(400, 'w') + " one"), titles);
  const std::string second = unique_individual_name(slugify_segment(std::string(400, 'w') + " two"), titles);
  EXPECT_LE(first.size() + 3, 255u);
  EXPECT_NE(first, second);
  // A stored name too long for its file is not kept: the item is named afresh.
  EXPECT_FALSE(is_valid_stored_name(std::string(253, 'a')));
  EXPECT_TRUE(is_valid_stored_name(std::string(252, 'a')));
}

TEST(LegacyIndividualName, StemAndExtension) {
  EXPECT_EQ(legacy_individual_name("/a/report.pdf"), "report_pdf");
  EXPECT_EQ(legacy_individual_name("/a/README"), "README_txt");
  EXPECT_EQ(legacy_individual_name("cloud://google/acc/file.tar.gz"), "file.tar_gz");
  EXPECT_EQ(legacy_individual_name(""), "file_txt");
}

}  // namespace
}  // namespace vl::commands::build

namespace vl::commands::build {
namespace {

// A download is converted under its owner's name, made safe as one file name.
TEST(ShownFileName, KeepsTheOwnersNameAsOneFileName) {
  struct Case {
    std::string_view name, extension, shown;
  };
  const Case cases[] = {
      {"Harbour Plan", "docx", "Harbour Plan.docx"},          // a Google document has no extension
      {"report.PDF", "pdf", "report.PDF"},                    // its own extension, in any case
      {"notes.txt", "md", "notes.txt.md"},                    // stored as another kind
      {"Q1: plan \"draft\"", "pdf", "Q1: plan \"draft\".pdf"},  // kept as typed
      {"../../etc/passwd", "txt", "passwd.txt"},              // the last component only
      {"a\\b\\c.csv", "csv", "c.csv"},
      {"tab\there\x01", "txt", "tab_here_.txt"},
      {"", "pdf", "document.pdf"},
      {"..", "pdf", "document.pdf"},
      {"dir/", "pdf", "document.pdf"},
      {"caf\xE9", "txt", "caf\xEF\xBF\xBD.txt"},              // not UTF-8: U+FFFD
      {"page", "", "page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown_file_name(c.name, c.extension), c.shown);
  }
  // Long names are cut at 200 bytes, never inside a character.
  const std::string long_name = std::string(199, 'a') + "\xC3\xA9\xC3\xA9";
  EXPECT_EQ(shown_file_name(long_name, "pdf"), std::string(199, 'a') + ".pdf");
}

TEST(DownloadFolder, IsNamedByAHashOfTheIdentity) {
  const auto a = download_folder("/p/tmp", "cloud_google_acct42_file1.pdf");
  EXPECT_EQ(a.parent_path(), std::filesystem::path("/p/tmp"));
  EXPECT_TRUE(a.filename().string().starts_with("item-"));
  EXPECT_EQ(a.filename().string().size(), 21u);
  EXPECT_EQ(a.filename().string().find("acct42"), std::string::npos);
  EXPECT_NE(a, download_folder("/p/tmp", "cloud_google_acct42_file2.pdf"));
  EXPECT_EQ(a, download_folder("/p/tmp", "cloud_google_acct42_file1.pdf"));
}

}  // namespace
}  // namespace vl::commands::build
