/*
 * Checks how a project's selected entries are turned into the sources of a pack, on real folder
 * trees built in a scratch directory. An entry with a known address prefix goes to the list of its
 * kind; what is left is treated as a local path, and a folder is walked, with ignored and excluded
 * parts cut off. The walk also hands on canonical keys and file statuses, which are compared here
 * with what a separate read of the same file gives. Further cases cover the preview count, which
 * has to agree with the routing on what is skipped, and the small text helpers that both kinds of
 * path rely on.
 */
#include "commands/pack_build/selection/selection_route.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "context_pack/normalize_local_path.hpp"
#include "commands/pack_fixture.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"

namespace vl::commands::build {
namespace {

using vl::test::Scratch;

// Keeps the order of local_files, a set of paths sorted component by component, so expected lists
// have to be written in that order and not in the order of selection.
std::vector<std::string> paths_of(const SelectionRoute& r) {
  std::vector<std::string> out;
  for (const auto& p : r.local_files) out.push_back(p.string());
  return out;
}

TEST(RouteSelectedPaths, EveryUriKindGoesToItsListOnceInFirstSeenOrder) {
  const std::vector<std::string> selected = {
      "gmail-thread://me@x.com/t1",
      "email-thread://google/me@x.com/t2",
      "gmail-thread://me@x.com/t1",
      "email-thread://google/me@x.com/t1",  // the same thread under its other address
      "gmail-thread://me@x.com/t2",
      "email-thread://microsoft/me@x.com/t1",  // another provider's thread
      "email-thread://microsoft/acc/conv1",
      "gmail://me@x.com/m1",
      "gmail://me@x.com/m1",
      "gdrive://acc/file1",
      "cloud://microsoft/acc/item1",
      "web://",
      "calibre://lib/1",
      "epub://book-1",
  };
  // Seven thread addresses shrink to four: a gmail-thread address and an email-thread one for
  // google are equal when account and thread id agree, while microsoft with the same account and
  // id stays apart. The address seen first is the one kept, so t1 keeps its gmail-thread form and
  // t2 its email-thread form.
  const SelectionRoute r = route_selected_paths(selected, {}, false);
  ASSERT_EQ(r.email_threads.size(), 4u);
  EXPECT_EQ(r.email_threads[0], (RoutedEmailThread{"gmail-thread://me@x.com/t1", "me@x.com", "t1"}));
  EXPECT_EQ(r.email_threads[1], (RoutedEmailThread{"email-thread://google/me@x.com/t2", "me@x.com", "t2"}));
  EXPECT_EQ(r.email_threads[2].uri, "email-thread://microsoft/me@x.com/t1");
  EXPECT_EQ(r.email_threads[3], (RoutedEmailThread{"email-thread://microsoft/acc/conv1", "acc", "conv1"}));
  EXPECT_EQ(r.gmail_messages, std::vector<std::string>{"gmail://me@x.com/m1"});
  EXPECT_EQ(r.cloud_uris, (std::vector<std::string>{"gdrive://acc/file1", "cloud://microsoft/acc/item1"}));
  // The bare prefix is enough for a web entry; nothing has to follow it.
  EXPECT_EQ(r.web_uris, std::vector<std::string>{"web://"});
  EXPECT_EQ(r.calibre_uris, std::vector<std::string>{"calibre://lib/1"});
  EXPECT_EQ(r.epub_uris, std::vector<std::string>{"epub://book-1"});
  EXPECT_TRUE(r.local_files.empty());
  // 4 threads, 1 message, 2 cloud files and one each of web, calibre and epub make 10.
  EXPECT_EQ(r.item_count(), 10u);
}

TEST(RouteSelectedPaths, UnsplittableThreadsAndShortPrefixesEndAsMissingLocalPaths) {
  testing::internal::CaptureStderr();
  // The first address has an empty thread id, the second is one slash short of its prefix, and the
  // third has a kind the routing keeps no list for. All three fall through to the local path step,
  // where nothing exists under such a name, so the warning on stderr is the only trace they leave.
  const SelectionRoute r =
      route_selected_paths({"email-thread://microsoft/acc/", "epub:/", "email-attachment://google/a/m/x"}, {}, false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.item_count(), 0u);
  EXPECT_NE(err.find("[WARN] [selection_scan] path not found on disk (skipped): email-thread://microsoft/acc/\n"),
            std::string::npos);
  EXPECT_NE(err.find("(skipped): epub:/\n"), std::string::npos);
  EXPECT_NE(err.find("(skipped): email-attachment://google/a/m/x\n"), std::string::npos);
}

// Tells three ways of dropping a file apart: ignored names (.env, node_modules, Temp) vanish
// without a record, unsupported types are listed one by one, and excluded paths are summed up in a
// single closing record.
TEST(RouteSelectedPaths, FolderExpansionSkipsIgnoredAndCountsExclusionsOnce) {
  Scratch s;
  s.file("docs/a.pdf");
  s.file("docs/sub/b.txt");
  s.file("docs/notes.md");
  s.file("docs/Image.PNG");
  s.file("docs/.env");
  s.file("docs/node_modules/x.js");
  s.file("docs/Temp/y.txt");
  s.file("docs/private/1.txt");
  s.file("docs/private/2.txt");
  s.file("docs/private/3.txt");
  s.file("docs/private2/4.txt");
  const std::string docs = (s / "docs").string();
  const SelectionRoute r = route_selected_paths({docs, "file://" + (s / "docs/a.pdf").string()}, {docs + "/private"}, false);
  EXPECT_EQ(paths_of(r), (std::vector<std::string>{docs + "/a.pdf", docs + "/private2/4.txt", docs + "/sub/b.txt"}));
  // The three files in private count as one, because the walk stops at the excluded folder and
  // does not look inside. private2 shares the prefix as text only, so 4.txt stays.
  EXPECT_EQ(r.excluded_count, 1u);
  ASSERT_EQ(r.unsupported.size(), 3u);
  EXPECT_EQ(r.unsupported[0].file_name, "Image.PNG");
  EXPECT_EQ(r.unsupported[0].file_type, "PNG");
  EXPECT_EQ(r.unsupported[0].reason, "Unsupported file type");
  EXPECT_EQ(r.unsupported[1].file_name, "notes.md");  // Markdown only when Markdown sources are converted
  EXPECT_EQ(r.unsupported[2].file_name, "1 excluded path item");
  EXPECT_EQ(r.unsupported[2].file_path, "(excluded by project settings)");
  EXPECT_EQ(r.unsupported[2].file_type, "excluded");
  EXPECT_EQ(r.unsupported[2].reason, "1 selected file(s) were skipped because they are under excluded paths.");
  EXPECT_EQ(r.unsupported_total, 3u);

  // With no exclusions and Markdown allowed, seven files remain: a.pdf, b.txt, notes.md, three
  // from private and one from private2.
  const SelectionRoute with_md = route_selected_paths({docs}, {}, true);
  EXPECT_EQ(with_md.local_files.count(s / "docs/notes.md"), 1u);
  EXPECT_EQ(with_md.local_files.size(), 7u);
}

// Folders are listed on several threads; what the routing makes of them must be what one walk
// depth first gives: every file below, each ignored or excluded folder cut off where it stands
// (an excluded one counted once), at any depth and in any of many folders.
TEST(RouteSelectedPaths, AWideDeepTreeRoutesAsOneWalkWould) {
  // The expected sets are built next to the files themselves, so a new kind of entry has to be
  // added to the right set or counter in the same step.
  Scratch s;
  std::set<std::string> want_files;
  std::set<std::string> want_unsupported;
  std::vector<std::string> excluded;
  std::uint64_t want_excluded = 0;
  const std::string root = (s / "tree").string();
  for (int i = 0; i < 40; ++i) {
    const std::string f = root + "/f" + std::to_string(i);
    want_files.insert(s.file("tree/f" + std::to_string(i) + "/a.txt").string());
    want_files.insert(s.file("tree/f" + std::to_string(i) + "/sub/deep/c.csv").string());
    // Two unsupported files in each of 40 folders make 80, which with the summary record stays
    // below the cap of 100 on the list. More folders or more such files would push the summary off
    // and break the checks on the last record.
    want_unsupported.insert(s.file("tree/f" + std::to_string(i) + "/sub/b.md").string());
    want_unsupported.insert(s.file("tree/f" + std::to_string(i) + "/img.png").string());
    if (i % 5 == 0) {  // an excluded folder two levels down, with a folder of its own
      for (const char* name : {"1.txt", "2.txt", "inner/3.txt"}) s.file("tree/f" + std::to_string(i) + "/sub/private/" + name);
      excluded.push_back(f + "/sub/private");
      // One per folder, not one per file: i is a multiple of 5 eight times, and the five single
      // files excluded further down bring the total to 13.
      ++want_excluded;
    }
    if (i % 7 == 0) s.file("tree/f" + std::to_string(i) + "/sub/deep/.cache/x.txt");
    if (i % 4 == 0) s.file("tree/f" + std::to_string(i) + "/Node_Modules/y.js");
    if (i % 9 == 0) {  // one file excluded by itself
      want_files.insert(s.file("tree/f" + std::to_string(i) + "/sub/kept.txt").string());
      excluded.push_back(s.file("tree/f" + std::to_string(i) + "/sub/alone.txt").string());
      ++want_excluded;
    }
  }
  // The order in which threads finish can differ from run to run, so the same tree is routed
  // several times and must give the same result each time.
  for (int round = 0; round < 3; ++round) {
    const SelectionRoute r = route_selected_paths({root}, excluded, false);
    const std::vector<std::string> files = paths_of(r);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), want_files);
    // The set comparison above would hide a path returned twice; the size check brings it to
    // light.
    EXPECT_EQ(files.size(), want_files.size());
    EXPECT_EQ(r.excluded_count, want_excluded);
    std::set<std::string> unsupported;
    for (const auto& info : r.unsupported) {
      if (info.file_type != "excluded") unsupported.insert(info.file_path);
    }
    EXPECT_EQ(unsupported, want_unsupported);
    // The summary record stands last whatever its path text, so it is left out of the sorting
    // check.
    EXPECT_TRUE(std::is_sorted(r.unsupported.begin(), r.unsupported.end() - 1,
                               [](const auto& a, const auto& b) { return a.file_path < b.file_path; }));
    EXPECT_EQ(r.unsupported.back().file_name, std::to_string(want_excluded) + " excluded path items");
    EXPECT_EQ(r.local_statuses.size(), want_files.size());
    for (const std::filesystem::path& file : r.local_files) {
      ASSERT_NE(r.local_keys.canonical(file), nullptr);
      EXPECT_EQ(*r.local_keys.canonical(file), std::filesystem::canonical(file).string());
    }
  }
}

// Names that sort one way as text and another component by component ("a-b" before "a/" as
// text, after "a" as a component), with the listing read first for a digest and without.
TEST(RouteSelectedPaths, EveryWalkedFileIsInTheRouteWhateverTheOrderOfItsName) {
  Scratch s;
  std::set<std::filesystem::path> want;
  // Space, "!", "-" and "." come before "/" in byte order and "0" comes after it, so these names
  // fall on both sides of the point where text order and component order part.
  for (const char* name : {"a/b.txt", "a/b/c.txt", "a-b/c.txt", "a.b/c.txt", "a b/c.txt", "ab/c.txt", "a/!.txt",
                           "a/b!/c.txt", "a.txt", "a0.txt", "z/a.txt"}) {
    want.insert(s.file(std::string("tree/") + name));
  }
  const std::string root = (s / "tree").string();
  ListingCheck check;
  for (ListingCheck* listing : {static_cast<ListingCheck*>(nullptr), &check}) {
    const SelectionRoute r = route_selected_paths({root}, {}, false, listing);
    EXPECT_EQ(r.local_files, want);
    // A status is expected for each walked file as well, so a file that is in the route but lost
    // from the status map also fails here.
    EXPECT_EQ(r.local_statuses.size(), want.size());
  }
}

TEST(RouteSelectedPaths, DirectlySelectedDotFileIsTestedByExtensionOnly) {
  Scratch s;
  const auto env = s.file("cfg/.env");
  // Inside a folder .env would be skipped as a hidden name. Selected by itself it is looked at and
  // reported; a name with just a leading dot has no extension, hence the type "unknown".
  const SelectionRoute r = route_selected_paths({env.string()}, {}, false);
  ASSERT_EQ(r.unsupported.size(), 1u);
  EXPECT_EQ(r.unsupported[0].file_type, "unknown");
  EXPECT_EQ(r.unsupported[0].file_name, ".env");
}

TEST(RouteSelectedPaths, FolderInsideIgnoredFolderIsReadLikeThePreviewReadsIt) {
  // Ignored names count only below the selected folder; an ignored folder inside it is skipped.
  Scratch s;
  s.file("temp/data/a.txt");
  s.file("temp/data/b.txt");
  s.file("temp/data/build/c.txt");
  s.file("temp/data/.cache/d.txt");
  const std::string folder = (s / "temp/data").string();
  EXPECT_EQ(route_selected_paths({folder}, {}, false).local_files.size(), 2u);
  // Starting one level higher gives the same two files: temp is now the selected folder, so its
  // own name is not tested, and data is an ordinary name. build and .cache are cut off in both
  // cases.
  EXPECT_EQ(route_selected_paths({(s / "temp").string()}, {}, false).local_files.size(), 2u);
  const auto preview = count_selection_preview(folder, false, 500, 25000);
  ASSERT_TRUE(preview.ok());
  EXPECT_EQ(preview->supported_count, 2u);
  // Ignored folders do not use up the visit budget: the folder has four entries, but only the two
  // files are counted as visited.
  EXPECT_EQ(preview->entries_visited, 2u);
  EXPECT_FALSE(preview->supported_truncated);
  EXPECT_FALSE(preview->visit_budget_truncated);
  EXPECT_EQ(preview->warn_threshold, 500u);
}

TEST(RouteSelectedPaths, UnsupportedListIsCappedAndTheSummaryRecordFallsOff) {
  Scratch s;
  // Numbering from 1000 gives all names the same length, so text order is number order and the
  // hundredth record is f1099.png.
  for (int i = 0; i < 120; ++i) s.file("d/f" + std::to_string(1000 + i) + ".png");
  s.file("d/x/1.txt");
  s.file("d/y/2.txt");
  const std::string d = (s / "d").string();
  const SelectionRoute r = route_selected_paths({d}, {d + "/x", d + "/y"}, false);
  EXPECT_EQ(r.unsupported.size(), 100u);
  EXPECT_EQ(r.unsupported.front().file_name, "f1000.png");
  EXPECT_EQ(r.unsupported.back().file_name, "f1099.png");
  // The total is not capped: 120 images plus the 2 excluded folders. Each exclusion counts here,
  // although the list would hold just one summary record for both.
  EXPECT_EQ(r.unsupported_total, 122u);
  EXPECT_EQ(r.excluded_count, 2u);
}

TEST(RouteSelectedPaths, SymbolicLinksInsideAFolderAreNotFollowed) {
  Scratch s;
  s.file("real/a.txt");
  s.dir("sel");
  // One link to a folder and one to a file, as both could otherwise bring in a.txt from outside
  // the selected folder.
  std::filesystem::create_directory_symlink(s / "real", s / "sel/link");
  std::filesystem::create_symlink(s / "real/a.txt", s / "sel/file-link.txt");
  EXPECT_TRUE(route_selected_paths({(s / "sel").string()}, {}, false).local_files.empty());
  // Past the first entry of a folder, the types come from the listing: links among many entries
  // are still passed over, in the folder and below it.
  s.file("sel/own.txt");
  s.file("sel/deeper/own2.txt");
  for (int i = 0; i < 5; ++i) {
    std::filesystem::create_symlink(s / "real/a.txt", s / ("sel/more-" + std::to_string(i) + ".txt"));
    std::filesystem::create_directory_symlink(s / "real", s / ("sel/deeper/dir-" + std::to_string(i)));
  }
  const SelectionRoute mixed = route_selected_paths({(s / "sel").string()}, {}, false);
  // own.txt and own2.txt are the only real files; the ten added links and the two earlier ones
  // contribute nothing.
  EXPECT_EQ(mixed.local_files, (std::set<std::filesystem::path>{s / "sel/deeper/own2.txt", s / "sel/own.txt"}));
  // A link given as the selected folder itself is followed.
  EXPECT_EQ(route_selected_paths({(s / "sel/link").string()}, {}, false).local_files.size(), 1u);
}

TEST(SelectionPreview, StopsAtTheThresholdOrTheBudget) {
  Scratch s;
  for (int i = 0; i < 12; ++i) s.file("p/f" + std::to_string(i) + ".txt");
  for (int i = 0; i < 5; ++i) s.file("p/g" + std::to_string(i) + ".bin");
  // Counting ends one past the threshold, at 11, since that is enough to know the limit is
  // exceeded. Twelve supported files exist, so the count gets there in whatever order the folder
  // is listed.
  const auto capped = count_selection_preview((s / "p").string(), false, 10, 25000);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->supported_count, 11u);
  EXPECT_TRUE(capped->supported_truncated);
  // The budget limits entries of either type: after 4 of the 17 the scan stops, long before the
  // threshold of 500 matters.
  const auto budget = count_selection_preview((s / "p").string(), false, 500, 4);
  ASSERT_TRUE(budget.ok());
  EXPECT_EQ(budget->entries_visited, 4u);
  EXPECT_TRUE(budget->visit_budget_truncated);

  // Unlike the routing, which warns and goes on, the preview answers a path it cannot list with an
  // error, and a file is told apart from a missing path.
  EXPECT_EQ(count_selection_preview((s / "nope").string(), false, 1, 1).error().text,
            "Path does not exist: " + (s / "nope").string());
  EXPECT_EQ(count_selection_preview((s / "p/f1.txt").string(), false, 1, 1).error().text,
            "Path is not a directory: " + (s / "p/f1.txt").string());
}

TEST(SelectionTests, ExclusionIgnoredNamesAndExtensions) {
  const std::vector<std::string> excluded = {"C:/docs/private"};
  // Separators are made alike before the comparison, and the folder itself matches too, with or
  // without a closing slash. Letter case counts, so Docs is not docs.
  EXPECT_TRUE(is_excluded_path("C:\\docs\\private\\x.pdf", excluded));
  EXPECT_TRUE(is_excluded_path("C:/docs/private/", excluded));
  EXPECT_FALSE(is_excluded_path("C:\\docs\\private2\\x.pdf", excluded));
  EXPECT_FALSE(is_excluded_path("C:\\Docs\\private\\x.pdf", excluded));

  // Ignored names, in contrast to excluded paths, match in any letter case. They match a whole
  // component, so builds is not build, and the "." and ".." steps are not taken for hidden names.
  EXPECT_TRUE(path_has_ignored_component("/a/THUMBS.DB"));
  EXPECT_TRUE(path_has_ignored_component("/a/Node_Modules/b"));
  EXPECT_TRUE(path_has_ignored_component("/a/.hidden/b"));
  EXPECT_FALSE(path_has_ignored_component("/a/./b/../c"));
  EXPECT_FALSE(path_has_ignored_component("/a/builds/b"));

  struct Case { const char* name; bool md; bool want; };
  // Extensions match in any letter case, and the flag opens Markdown alone: a.png and a.rtf stay
  // unsupported with it set. A name without an extension, such as Makefile, is not supported
  // either.
  for (const Case c : {Case{"a.PDF", false, true}, Case{"a.md", false, false}, Case{"a.MARKDOWN", true, true},
                       Case{"a.png", true, false}, Case{"Makefile", true, false}, Case{".DS_Store", true, false},
                       Case{"a.applescript", false, true}, Case{"a.rtf", true, false}}) {
    EXPECT_EQ(is_supported_local_file(c.name, c.md), c.want) << c.name;
  }
  EXPECT_EQ(normalize_path_separators("C:\\a\\b\\\\"), "C:/a/b");
  // Closing slashes are removed even when nothing else is left, so a root path becomes empty text.
  EXPECT_EQ(normalize_path_separators("///"), "");
  // Entries that normalise to nothing are dropped, so "/" or an empty setting adds no exclusion.
  EXPECT_EQ(normalized_excluded_paths({"C:\\x\\", "/", ""}), std::vector<std::string>{"C:/x"});
}

// The walk's keys are the keys each file would get on its own, whether the folder is selected
// through a link, a path with "..", or the file alone; a path not walked gets its key made then.
TEST(RouteSelectedPaths, WalkedFilesCarryTheKeysTheyWouldGetAlone) {
  namespace fs = std::filesystem;
  Scratch s;
  s.file("real/top.txt");
  s.file("real/deep/er/inner.txt");
  fs::create_directory_symlink(s / "real", s / "link");
  fs::create_symlink(s / "real" / "top.txt", s / "real" / "deep" / "alias.txt");  // never walked into
  // The three starts cover a link to a folder, a path with a ".." step and a single file reached
  // through a link. In each, the path in the route differs from the canonical one, so a key copied
  // from the path text would fail.
  for (const fs::path& selected : {s / "link", s / "real" / "deep" / ".." / "deep", s / "link" / "top.txt"}) {
    SCOPED_TRACE(selected.string());
    const SelectionRoute r = route_selected_paths({selected.string()}, {}, false);
    // Without this an empty route would skip the loop below and pass with nothing compared.
    ASSERT_FALSE(r.local_files.empty());
    for (const fs::path& file : r.local_files) {
      EXPECT_EQ(r.local_keys.of(file), utils::local_path_key(file));
      ASSERT_NE(r.local_keys.canonical(file), nullptr);
      EXPECT_EQ(*r.local_keys.canonical(file), fs::canonical(file).string());
      const std::string key = r.local_keys.of(file);
      EXPECT_EQ(r.local_keys.file_uri(key), canonical_file_uri(key));
    }
  }
  // With nothing selected no key is recorded: canonical only looks up and returns null, while of
  // and file_uri work the answer out from the disk when asked.
  const SelectionRoute none = route_selected_paths({}, {}, false);
  EXPECT_EQ(none.local_keys.canonical(s / "real" / "top.txt"), nullptr);
  EXPECT_EQ(none.local_keys.of(s / "link" / "top.txt"), fs::canonical(s / "real" / "top.txt").string());
  const std::string dotted = (s / "link" / ".." / "real" / "top.txt").string();
  EXPECT_EQ(none.local_keys.file_uri(dotted), canonical_file_uri(dotted));
  // A cloud address names no local file, so there is no file address to give.
  EXPECT_EQ(none.local_keys.file_uri("cloud://google/a/b"), std::nullopt);
}

// Checking takes each walked file's size and time from the walk: they must be what the file's
// own status call gives (links followed), and a file selected by itself has none to hand on.
TEST(RouteSelectedPaths, WalkedFilesCarryTheStatusTheirOwnReadGives) {
  namespace fs = std::filesystem;
  Scratch s;
  const fs::path small = s.file("docs/a.txt", "abc");
  const fs::path deeper = s.file("docs/sub/b.md", std::string(5000, 'b'));
  const fs::path alone = s.file("alone.txt", "alone");
  // A time 30 hours back makes sure the recorded time was read from the file; a fresh file could
  // match a value taken from the clock.
  fs::last_write_time(small, fs::file_time_type::clock::now() - std::chrono::hours(30));
  // Markdown is switched on so that b.md counts as a supported file and gets into the route.
  const SelectionRoute r = route_selected_paths({(s / "docs").string(), alone.string()}, {}, true);
  ASSERT_EQ(r.local_files.size(), 3u);
  for (const fs::path& walked : {small, deeper}) {
    SCOPED_TRACE(walked.string());
    // Statuses are keyed by the native path text of the file as it was walked, not by its
    // canonical key.
    const auto recorded = r.local_statuses.find(walked.native());
    ASSERT_NE(recorded, r.local_statuses.end());
    const auto own = utils::read_file_status(walked.string());
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(recorded->second.size, own->size);
    EXPECT_EQ(recorded->second.modified, own->modified);
    EXPECT_EQ(recorded->second.modified_ms, own->modified_ms);
    EXPECT_TRUE(recorded->second.regular);
  }
  // The file is in the route all the same, so a caller has to handle a missing status and read it
  // then.
  EXPECT_EQ(r.local_statuses.count(alone.native()), 0u);
}

TEST(SelectionTests, ThreadTitlesFileUrisAndKnowledgeFailures) {
  // The title uses the last part of the address, the thread id, for either form; a single message
  // gets a fixed title without its id.
  EXPECT_EQ(email_thread_title("gmail-thread://a@b/t9"), "Email Thread: t9");
  EXPECT_EQ(email_thread_title("email-thread://microsoft/acc/c1"), "Email Thread: c1");
  EXPECT_EQ(email_thread_title("gmail://a@b/m1"), "Email Message");
  EXPECT_EQ(canonical_file_uri("cloud://google/a/b"), std::nullopt);

  Scratch s;
  const auto f = s.file("a/b.txt");
  // The scratch folder may itself lie behind a link, so the expected address is built from the
  // canonical path and not from the path the file was created under.
  const std::string want = "file://" + std::filesystem::canonical(f).string();
  EXPECT_EQ(canonical_file_uri(f.string()), want);
  EXPECT_EQ(canonical_file_uri("file://" + f.string()), want);
  EXPECT_EQ(canonical_file_uri((s / "a/../a/b.txt").string()), want);
  // A canonical path can be formed only for something that exists, so a missing file gives no
  // address rather than a guess from its text.
  EXPECT_EQ(canonical_file_uri((s / "missing.txt").string()), std::nullopt);

  // Four failures go in and three come out; the cloud address is the one entry that is not a web,
  // calibre or epub source.
  const auto failures = collect_knowledge_failures(
      {{"web://x", "w"}, {"calibre://1", "c"}, {"cloud://google/a/b", "n"}, {"epub://e", "e"}});
  EXPECT_EQ(failures.size(), 3u);
}

TEST(SelectionTests, LocalPathPrefixesAreStripped) {
  using context_pack::normalize_local_path_text;
  EXPECT_EQ(normalize_local_path_text("file:///home/u/a.txt"), "/home/u/a.txt");
  // Before a drive letter the third slash belongs to the address and goes too, whereas in /home/u
  // it is the root of the path and stays.
  EXPECT_EQ(normalize_local_path_text("file:///C:/a.txt"), "C:/a.txt");
  EXPECT_EQ(normalize_local_path_text("\\\\?\\C:\\a.txt"), "C:\\a.txt");
  // The long form of a network path needs its two leading backslashes put back, or srv would read
  // as a relative folder. Backslashes are kept, since this step strips prefixes and leaves
  // separators alone.
  EXPECT_EQ(normalize_local_path_text("\\\\?\\UNC\\srv\\share\\a"), "\\\\srv\\share\\a");
}

}  // namespace
}  // namespace vl::commands::build

namespace vl::commands::build {
namespace {

TEST(RouteSelectedPaths, TheItemLimitCountsEverySourceKind) {
  // Two kinds of 2500 each show that the limit applies to the sum, as neither kind comes near it
  // alone.
  std::vector<std::string> selected;
  for (int i = 0; i < 2500; ++i) selected.push_back("web://site/" + std::to_string(i));
  for (int i = 0; i < 2500; ++i) selected.push_back("gmail-thread://a@b/t" + std::to_string(i));
  selected.push_back("web://site/0");  // a repeat adds nothing
  EXPECT_EQ(route_selected_paths(selected, {}, false).item_count(), 5000u);
  // Exactly 5000 items are still allowed. The repeated web address is the 5001st entry but not a
  // new item, so the limit looks at the routed lists, not at the length of the selection.
  EXPECT_FALSE(route_selected_paths(selected, {}, false).over_item_limit());
  // One source of a third kind makes 5001 items and crosses the limit.
  selected.push_back("epub://one-more");
  EXPECT_TRUE(route_selected_paths(selected, {}, false).over_item_limit());
}

}  // namespace
}  // namespace vl::commands::build
