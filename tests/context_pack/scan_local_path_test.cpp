// Local paths of a selection: classification, base paths, display labels and file-structure blocks.
#include "context_pack/scan_local_path.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unordered_set>

#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl::context_pack;

// Checks how the local paths of a selection are recognised, reduced to base folders and turned
// into the labels a reader sees. Tests that need real files run on a small tree that is built anew
// for each test and removed afterwards; the others work on text or plain path values. A label is
// looked for relative to a base first, then under the home folder, and is otherwise just the file
// name. The largest test compares the caching DisplayPaths with the plain functions over links,
// missing files and odd spellings.
class TempTree : public testing::Test {
 protected:
  void SetUp() override {
    // The temp folder may itself be a link. Resolving it first lets the expected paths equal the
    // canonical ones that the code returns.
    root_ = fs::canonical(fs::temp_directory_path()) /
            ("vl_scan_" + std::to_string(::getpid()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that was cut short may have left a tree of the same name.
    fs::remove_all(root_);
    fs::create_directories(root_ / "Docs" / "sub" / "inner");
    fs::create_directories(root_ / "Docs2");
    touch(root_ / "Docs" / "sub" / "report.pdf");
    touch(root_ / "Docs" / "sub" / "inner" / "deep.txt");
  }
  // remove_all deletes links themselves without following them, so the links made by a test need
  // no special care.
  void TearDown() override { fs::remove_all(root_); }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  fs::path root_;
};

TEST(IsLocalPath, Classifies) {
  // A drive is exactly one ASCII letter before the colon. Two backslashes mark a network share,
  // but "//x" is not taken as local although "/x" is. Blanks around the text are ignored.
  const std::pair<std::string_view, bool> cases[] = {
      {"C:\\Data", true},
      {"c:/data", true},
      {"1:/x", false},
      {"\\\\server\\share\\a.txt", true},
      {"\\\\?\\C:\\x", true},
      {"file:///C:/x", true},
      {"cloud://google/acc/item", false},
      {"email-thread://google/acc/t", false},
      {"web://abc", false},
      {"/x", true},
      {"/", true},
      {"//x", false},
      {"notes.txt", false},
      {"   ", false},
      {"  /x  ", true},
      {"\xC3\xA9:/x", false},  // a non-ASCII letter is no drive letter
  };
  for (const auto& [text, local] : cases) EXPECT_EQ(is_local_path(text), local) << text;
}

TEST_F(TempTree, CollectBasePathsCanonicalSortedUnique) {
  const std::string docs = (root_ / "Docs").string();
  // Five sources give three bases: the first two name the same folder, the cloud item is not
  // local, and the last one resolves to Docs/sub. The root argument of blanks adds nothing.
  const auto bases = collect_base_paths(
      {docs + "/", docs, "cloud://google/a/b", "file://" + (root_ / "Docs2").string(), docs + "/./sub/../sub"},
      std::string("   "));
  ASSERT_EQ(bases.size(), 3u);
  EXPECT_EQ(bases[0], root_ / "Docs");
  EXPECT_EQ(bases[1], root_ / "Docs" / "sub");
  EXPECT_EQ(bases[2], root_ / "Docs2");
  // The separate root counts as a base even with no sources, and the blanks after it are trimmed.
  const auto with_root = collect_base_paths({}, (root_ / "Docs2").string() + "  ");
  ASSERT_EQ(with_root.size(), 1u);
  EXPECT_EQ(with_root[0], root_ / "Docs2");
}

TEST_F(TempTree, BaseRelativeLabels) {
  // The bases are nested, and one of them is a file, so several can match the same path.
  const std::vector<fs::path> bases = {root_ / "Docs", root_ / "Docs" / "sub" / "inner",
                                       root_ / "Docs" / "sub" / "report.pdf"};
  EXPECT_EQ(base_relative_label(root_ / "Docs" / "sub" / "report.pdf", {root_ / "Docs"}),
            (BaseLabel{"sub/report.pdf", true}));
  // The closest base wins. Here it is the file itself, and a path equal to its base is labelled
  // with its own name, not with an empty text.
  EXPECT_EQ(base_relative_label(root_ / "Docs" / "sub" / "report.pdf", bases), (BaseLabel{"report.pdf", true}));
  EXPECT_EQ(base_relative_label(root_ / "Docs" / "sub" / "inner" / "deep.txt", bases), (BaseLabel{"deep.txt", true}));
  EXPECT_EQ(base_relative_label(root_ / "Docs", bases), (BaseLabel{"Docs", true}));
  // Whole components: Docs does not hold Docs2.
  EXPECT_EQ(base_relative_label(root_ / "Docs2", bases), (BaseLabel{"Docs2", false}));
  // The root has no file name to show, so a fixed word stands in: "folder" when it is a base,
  // "file" when it is not.
  EXPECT_EQ(base_relative_label("/", {"/"}), (BaseLabel{"folder", true}));
  EXPECT_EQ(base_relative_label("/", {}), (BaseLabel{"file", false}));
}

TEST_F(TempTree, DisplayPathFallsBackToTheProfileFolder) {
  const fs::path profile = root_ / "Docs";
  vl::test::ScopedEnv env;
  // HOME is asked first, so it has to be gone before USERPROFILE is used.
  env.unset("HOME");
  env.set("USERPROFILE", profile.string());
  const std::vector<fs::path> bases = {root_ / "Docs2"};
  // Labels under the home folder are joined with backslashes, while labels relative to a base keep
  // forward slashes.
  EXPECT_EQ(display_path(profile / "sub" / "report.pdf", bases), "~\\sub\\report.pdf");
  EXPECT_EQ(display_path(profile, bases), "~");
  EXPECT_EQ(display_path(root_ / "Docs2" / "x.txt", bases), "x.txt");
  // In neither a base nor the home folder: only the file name is shown, not where it lies.
  EXPECT_EQ(display_path("/elsewhere/far/file.md", bases), "file.md");
  EXPECT_EQ(source_display_label("file://" + (profile / "sub").string(), bases), "~\\sub");
  EXPECT_EQ(source_display_label("cloud://google/acc/item", bases), "cloud://google/acc/item");
}

TEST_F(TempTree, EmptyHomeMeansNoShortening) {
  vl::test::ScopedEnv env;
  // Set but empty is not the same as unset: USERPROFILE is not tried then, or the label would be
  // "~\sub\report.pdf".
  env.set("HOME", std::string());
  env.set("USERPROFILE", (root_ / "Docs").string());
  EXPECT_EQ(display_path(root_ / "Docs" / "sub" / "report.pdf", {}), "report.pdf");
}

// The resolver joins names to folders it resolved once; every label must be the one that
// resolving each whole path gives, links and odd forms included.
TEST_F(TempTree, DisplayPathsMatchResolvingEachPath) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere / "deeper");
  touch(elsewhere / "far.txt");
  touch(elsewhere / "deeper" / "x.txt");
  // A name that is not valid UTF-8 must pass through both ways of labelling unchanged or changed
  // alike.
  touch(root_ / "Docs" / "sub" / "\xff\xfe.txt");
  fs::create_directory_symlink(elsewhere, root_ / "Docs" / "linked");        // a folder link inside a base
  fs::create_symlink(elsewhere / "far.txt", root_ / "Docs" / "far-link.txt");  // a file link out of it
  fs::create_symlink(root_ / "Docs" / "sub" / "report.pdf", elsewhere / "back.pdf");  // a link into it
  fs::create_symlink(root_ / "missing", root_ / "Docs" / "dangling.txt");
  fs::create_directory_symlink(root_ / "Docs", root_ / "docs-link");

  vl::test::ScopedEnv env;
  // The links out of Docs lead here, so their targets get "~" labels, which differ clearly from
  // base labels.
  env.set("HOME", elsewhere.string());
  // The second base is spelled through a link and has to be resolved to Docs/sub/inner before it
  // can match.
  const std::vector<fs::path> bases = {root_ / "Docs", root_ / "docs-link" / "sub" / "inner", root_ / "Docs2"};
  const DisplayPaths paths(bases);
  const fs::path d = root_ / "Docs";
  // The row with "linked/.." is the sharpest: on disk the ".." starts from the link's target, so
  // it means root_/Docs2, while removing the names as text would give Docs/Docs2.
  const fs::path cases[] = {
      d / "sub" / "report.pdf",
      d / "sub" / "inner" / "deep.txt",
      d / "sub" / "\xff\xfe.txt",
      d / "linked" / "far.txt",
      d / "linked" / "deeper" / "x.txt",
      d / "linked" / ".." / "Docs2",
      d / "far-link.txt",
      d / "dangling.txt",
      d / "no-such-file.txt",
      d / "no-such-folder" / "a.txt",
      d / "sub" / ".." / "sub" / "report.pdf",
      d / "sub" / "." / "report.pdf",
      fs::path(d.string() + "//sub//report.pdf"),
      d / "sub" / "",
      d / "sub" / ".",
      d / "sub" / "..",
      d,
      root_ / "docs-link" / "sub" / "report.pdf",
      root_ / "docs-link",
      elsewhere / "far.txt",
      elsewhere / "back.pdf",
      elsewhere,
      root_ / "Docs2",
      "relative.txt",
      "sub/relative.txt",
      "/",
      "/no/such/place/file.md",
  };
  for (int pass = 0; pass < 2; ++pass) {  // the second pass meets every folder resolved already
    for (const fs::path& p : cases) {
      EXPECT_EQ(paths.of(p), display_path(p, bases)) << p;
      EXPECT_EQ(paths.source_label("file://" + p.string()), source_display_label("file://" + p.string(), bases)) << p;
    }
  }
  // Paths known to be canonical (as a walk records them, or gone since) skip the look on disk.
  std::unordered_set<std::string> canonical;
  for (const fs::path& p : cases) {
    std::error_code ec;
    // canonical fails for missing files and returns an empty path, so only paths that exist and
    // are already in resolved form get in.
    if (fs::canonical(p, ec) == p && !ec) canonical.insert(p.native());
  }
  // Added by hand although nothing is there: a path in the set is taken at its word, without a
  // look on disk.
  canonical.insert("/no/such/place/file.md");
  // Guards the loop below: with a nearly empty set it would only repeat the earlier comparison.
  ASSERT_GE(canonical.size(), 6u);
  DisplayPaths known(bases);
  // The set is passed by address, so it has to outlive the labelling done with it.
  known.set_canonical_paths(&canonical);
  for (const fs::path& p : cases) EXPECT_EQ(known.of(p), display_path(p, bases)) << p;
  // A few of the labels written out, so that the comparison above compares something.
  EXPECT_EQ(paths.of(d / "linked" / "deeper" / "x.txt"), "~\\deeper\\x.txt");
  EXPECT_EQ(paths.of(d / "far-link.txt"), "~\\far.txt");
  // A link that lies in the home folder but points into a base gets the label of its target.
  EXPECT_EQ(paths.of(elsewhere / "back.pdf"), "sub/report.pdf");
  EXPECT_EQ(paths.of(root_ / "Docs" / "sub" / "inner" / "deep.txt"), "deep.txt");
  EXPECT_EQ(paths.source_label("cloud://google/acc/item"), "cloud://google/acc/item");
}

TEST(SortedUniquePaths, ComponentOrderWithoutRepeats) {
  // Three spellings of /a/x become one path. The order goes by components: "/a/x" precedes "/a-b"
  // because "a" is less than "a-b", though as plain text "-" sorts before "/".
  const auto out = sorted_unique_paths({"/b", "/a//x", "/a/./x", "/a/x/", "/a", "/a-b"});
  EXPECT_EQ(out, (std::vector<fs::path>{"/a", "/a//x", "/a-b", "/b"}));
  EXPECT_EQ(sorted_unique_paths({"/z"}), (std::vector<fs::path>{"/z"}));
}

TEST(StripFileStructureBlocks, RemovesLeadingBlocksOnly) {
  const std::string block =
      "# File Structure\n\nThe following tree shows the full directory structure of base folders containing selected "
      "files:\n\n```\nroot/\n  a.txt\n```\n";
  // Repeated blocks go one after another, together with the blank lines around them.
  EXPECT_EQ(strip_file_structure_blocks("\n\n" + block + "\n" + block + "\n# Title\nbody"), "# Title\nbody");
  const std::string unclosed = "# File Structure\nThe following tree shows the full directory structure of base folders "
                               "containing selected files:\n```\nroot/\n";
  // Without the closing fence the end of the block is unknown, so nothing is removed and no body
  // text is lost.
  EXPECT_EQ(strip_file_structure_blocks(unclosed), unclosed);
  EXPECT_EQ(strip_file_structure_blocks("# Title\n\n" + block), "# Title\n\n" + block);
  // The heading alone is not enough; the known sentence must follow it. An unmatched text also
  // keeps its leading blanks.
  EXPECT_EQ(strip_file_structure_blocks("  # File Structure\nother text"), "  # File Structure\nother text");
  EXPECT_EQ(strip_file_structure_blocks(block), "");
}

}  // namespace
