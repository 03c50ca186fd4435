/*
 * Pins the exact text that build_file_tree_section returns for a selection of paths. Most tests
 * lay out a small folder on disk, pass absolute paths as the selection and compare the drawn tree
 * with a literal. The base folder's own line depends on where the scratch directory lies, so a
 * test either computes it with display_path from the same roots or cuts it off before comparing.
 */
#include "commands/pack_build/output/file_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "context_pack/scan_local_path.hpp"
#include "commands/pack_fixture.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;
using vl::test::Scratch;

// Ends with the opening code fence, so an expected text has to bring its own closing one. Its
// length also serves as the offset at which the tree starts.
const std::string head =
    "# File Structure\n\nThe following tree shows the full directory structure of base folders containing selected "
    "files:\n\n```\n";

TEST(FileTreeSection, EmptyAndInvalidSelections) {
  EXPECT_EQ(build_file_tree_section({}, {}), head + "(No paths selected)\n```\n");
  // Two addresses that are no local paths and one path missing from disk leave no base folder,
  // which reads differently from an empty selection.
  EXPECT_EQ(build_file_tree_section({"gmail-thread://a/t", "cloud://google/a/b", "/no/such/path"}, {}),
            head + "(No valid paths found)\n```\n");
}

TEST(FileTreeSection, FoldersFirstMarksAndLeftOutEntries) {
  Scratch s;
  // Resolved first, so that the selection, the roots and the expected base line spell the folder
  // alike even when the temp directory is reached through a link.
  const fs::path base = fs::canonical(s.dir("base"));
  s.file("base/b/x.txt");
  s.file("base/A.txt");
  s.file("base/a.txt");
  s.file("base/node_modules/m.js");
  s.file("base/.git/HEAD");
  s.file("base/.hidden");
  s.file("base/private/secret-name.txt");
  // The link leads back to its own ancestor. Following it would never end, so the expected tree
  // names it as a folder but lists nothing below it.
  fs::create_directory_symlink(base, base / "b" / "loop");

  const std::vector<std::string> selected = {(base / "b/x.txt").string(), (base / "A.txt").string(),
                                             (base / "private").string()};
  const std::vector<fs::path> roots = {base};
  // The folder in the third argument stays out of the tree even though it is also selected.
  const std::string got = build_file_tree_section(selected, roots, {(base / "private").string()});
  // Folder b comes before the files and carries the mark although only x.txt inside it was
  // selected. Names that differ only in case keep a fixed order, A.txt before a.txt.
  const std::string want = head + context_pack::display_path(base, roots) + "\n" +
                           "├── b/ [SELECTED]\n"
                           "│   ├── loop/\n"
                           "│   └── x.txt [SELECTED]\n"
                           "├── A.txt [SELECTED]\n"
                           "└── a.txt\n"
                           "\n```\n";
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.find("secret-name"), std::string::npos);
}

TEST(FileTreeSection, TwoFilesInOneFolderGiveOneBaseAndTheLastEntryIndentsWithSpaces) {
  Scratch s;
  const fs::path base = fs::canonical(s.dir("one"));
  s.file("one/z/inner.txt");
  s.file("one/z/deeper/d.txt");
  const std::string got =
      build_file_tree_section({(base / "z/inner.txt").string(), (base / "z/deeper/d.txt").string()}, {});
  // Drops the head, then everything up to the first line break, which is the base line with its
  // changing path.
  const std::string tree = got.substr(head.size());
  EXPECT_EQ(tree.substr(tree.find('\n') + 1),
            "├── deeper/ [SELECTED]\n"
            "│   └── d.txt [SELECTED]\n"
            "└── inner.txt [SELECTED]\n"
            "\n```\n");
}

// A selected folder inside another selected one is no base of its own, whatever the order of the
// selection; "a-b" sorts between "a" and "a/b" as text, but is no folder inside "a".
TEST(FileTreeSection, OnlyTheOutermostSelectedFoldersAreBases) {
  Scratch s;
  const fs::path root = fs::canonical(s.dir("r"));
  s.file("r/a/b/c/f.txt");
  s.file("r/a/g.txt");
  s.file("r/a-b/h.txt");
  s.file("r/c/d/i.txt");
  std::vector<std::string> selected = {(root / "a/b").string(),       (root / "a").string(),
                                       (root / "a-b/h.txt").string(), (root / "a/b/c/f.txt").string(),
                                       (root / "c/d").string(),       (root / "c").string()};
  // next_permutation stops at the last order in sorting sequence, so only a sorted start visits
  // all 720 orders of the six paths.
  std::sort(selected.begin(), selected.end());
  const std::vector<fs::path> roots = {root};
  std::optional<std::string> first;
  do {
    const std::string got = build_file_tree_section(selected, roots);
    if (!first) {
      first = got;
      for (const char* base : {"a", "a-b", "c"}) {
        // The line breaks on both sides make this match a whole line; without them "a" would also
        // be found in the line of "a-b".
        EXPECT_NE(got.find("\n" + context_pack::display_path(root / base, roots) + "\n"), std::string::npos) << got;
      }
      EXPECT_EQ(got.find("\n" + context_pack::display_path(root / "a/b", roots) + "\n"), std::string::npos) << got;
      EXPECT_EQ(got.find("\n" + context_pack::display_path(root / "c/d", roots) + "\n"), std::string::npos) << got;
    }
    EXPECT_EQ(got, *first);
  } while (std::next_permutation(selected.begin(), selected.end()));
}

TEST(FileTreeSection, ABaseInsideAFolderWithAnIgnoredNameStillShowsItsTree) {
  Scratch s;
  const fs::path base = fs::canonical(s.dir("tmp/build/project"));
  s.file("tmp/build/project/notes.txt");
  s.file("tmp/build/project/cache/c.txt");
  const std::vector<fs::path> roots = {base};
  // The folder named build lies above the base and does not hide it, while cache below the base is
  // left out.
  EXPECT_EQ(build_file_tree_section({base.string()}, roots),
            head + context_pack::display_path(base, roots) + "\n└── notes.txt\n\n```\n");
}

// Links are followed for the folder mark: a link to a folder reads as a folder, a link to a file
// or to nothing as a file.
TEST(FileTreeSection, LinksAreShownAsWhatTheyLeadTo) {
  Scratch s;
  const fs::path base = fs::canonical(s.dir("linked"));
  const fs::path outside = fs::canonical(s.dir("outside"));
  s.file("outside/o.txt");
  s.file("linked/plain.txt");
  // This target is not an ancestor of the link, so its content is listed, and the link sorts among
  // the folders, ahead of plain.txt.
  fs::create_directory_symlink(outside, base / "to-folder");
  fs::create_symlink(outside / "o.txt", base / "to-file.txt");
  fs::create_symlink(outside / "missing", base / "to-nothing");
  const std::string got = build_file_tree_section({base.string()}, {});
  const std::string tree = got.substr(head.size());
  EXPECT_EQ(tree.substr(tree.find('\n') + 1),
            "├── to-folder/\n"
            "│   └── o.txt\n"
            "├── plain.txt\n"
            "├── to-file.txt\n"
            "└── to-nothing\n"
            "\n```\n");
}

TEST(FileTreeSection, IsCappedInLines) {
  Scratch s;
  // 210 folders with 100 files each would need 21210 lines, which is past the cap of 20000.
  for (int d = 0; d < 210; ++d) {
    for (int f = 0; f < 100; ++f) s.file("big/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", "");
  }
  const std::string got = build_file_tree_section({(s / "big").string()}, {});
  // The 8 spare lines are the 5 line breaks of the head, the base line, the cut note and the
  // closing fence.
  EXPECT_LE(static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')), max_file_tree_lines + 8);
  EXPECT_TRUE(got.ends_with("(Tree cut at 20000 lines)\n```\n"));
}

}  // namespace
}  // namespace vl::commands::build
