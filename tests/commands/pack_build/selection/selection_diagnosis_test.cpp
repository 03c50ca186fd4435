// The selection diagnosis of a stored project: kinds of entries, the root folder test, the two
// duplicate groupings and the totals the routing gives.
#include "commands/pack_build/selection/selection_diagnosis.hpp"

#include <gtest/gtest.h>

#include "model/project.hpp"
#include "store/metadata.hpp"
#include "utils/test_env.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;

// Runs the whole way from stored metadata to diagnosis: the selection is saved as project p1 and
// classify_selection reads it back by id, so each case also depends on the store keeping the paths
// as given.
class SelectionDiagnosisTest : public test::AppDataTest {
 protected:
  model::SelectionDiagnosis diagnose(std::vector<std::string> selected, std::optional<std::string> root) {
    model::ProjectMetadata p;
    p.project_id = "p1";
    p.project_name = "P";
    p.internal_folder_name = "2024-01-01_0000";
    p.selected_paths = std::move(selected);
    p.project_root_path = std::move(root);
    EXPECT_TRUE(store::save_project_metadata("p1", p).ok());
    auto d = classify_selection("p1");
    EXPECT_TRUE(d.ok()) << d.error().text;
    // A failed diagnosis is already reported by the check above; the empty value lets the caller's
    // comparisons run without reading a result that isn't there.
    return d.ok() ? *d : model::SelectionDiagnosis{};
  }
};

TEST_F(SelectionDiagnosisTest, SortsEntriesByKindAndTestsTheRootFolder) {
  const auto d = diagnose({"C:\\Work", "C:/Work/", "C:/Workshop", "gmail-thread://acc/t1", "email-thread://google",
                           "email-thread://google/acc/t2", "gmail://acc/m1", "cloud://google/acc/f1", "web://w",
                           "calibre://lib/1", "epub://lib/e", "email-attachment://google/a/m/x", ""},
                          "C:/Work");
  // The kinds below add up to 10 of the 13 entries: the thread address that stops at its provider,
  // the attachment and the empty string count in the total alone.
  EXPECT_EQ(d.selected_paths_total, 13u);
  EXPECT_EQ(d.count_local_paths, 3u);
  EXPECT_EQ(d.count_gmail_thread, 2u);
  EXPECT_EQ(d.count_gmail, 1u);
  EXPECT_EQ(d.count_cloud_file_paths, 1u);
  EXPECT_EQ(d.count_web, 1u);
  EXPECT_EQ(d.count_calibre, 1u);
  EXPECT_EQ(d.count_epub, 1u);
  // C:/Workshop starts with the text of the root but is another folder, so the root has to match
  // whole path components.
  EXPECT_EQ(d.local_under_project_root, 2u);
  EXPECT_EQ(d.local_outside_project_root, 1u);
  // Counts the paths beyond the first in a group: C:\Work and C:/Work/ both become C:/Work, which
  // makes one group with one extra path.
  EXPECT_EQ(d.duplicate_local_after_normalize, 1u);
  EXPECT_EQ(d.duplicate_local_groups_normalized, 1u);
  EXPECT_EQ(d.sample_duplicate_normalized_keys, std::vector<std::string>{"C:/Work (2 paths)"});
  EXPECT_EQ(d.duplicate_local_groups_canonical, 0u);  // nothing of it exists here
  EXPECT_EQ(d.ui_supported_total, 2u + 1 + 1 + 1 + 1);
  EXPECT_EQ(d.cloud_file_items, 1u);
  EXPECT_EQ(d.engine_total, 7u);
  EXPECT_EQ(d.note_non_visible_local_paths.rfind("1 local selected path(s) are outside project_root_path;", 0), 0u);
}

TEST_F(SelectionDiagnosisTest, OneFileNamedThreeWaysIsOneCanonicalGroup) {
  const fs::path docs = root_.path() / "docs";
  test::write_file(docs / "a.txt", "x");
  test::write_file(docs / "b.txt", "x");
  fs::create_directory_symlink(docs, root_.path() / "link");
  const auto d = diagnose({(docs / "a.txt").string(), (docs / "." / "a.txt").string(),
                           (root_.path() / "link" / "a.txt").string(), "file://" + (docs / "a.txt").string(),
                           docs.string()},
                          std::nullopt);
  EXPECT_EQ(d.count_local_paths, 5u);
  // Without a root folder, all five local paths count as outside.
  EXPECT_EQ(d.local_outside_project_root, 5u);
  EXPECT_EQ(d.duplicate_local_groups_normalized, 0u);
  EXPECT_EQ(d.duplicate_local_groups_canonical, 1u);
  // Four of the paths lead to a.txt, so three are extra; the docs folder is a file system entry of
  // its own.
  EXPECT_EQ(d.duplicate_local_after_canonical, 3u);
  EXPECT_EQ(d.sample_duplicate_canonical_keys,
            std::vector<std::string>{fs::canonical(docs / "a.txt").string() + " (4 paths)"});
  // The routing tells files apart by their separator-normalised text, not by what they lead to.
  EXPECT_EQ(d.supported_files, 4u);
  EXPECT_EQ(d.note_non_visible_local_paths.rfind("5 local", 0), 0u);
}

TEST_F(SelectionDiagnosisTest, SamplesAtMostEightDuplicateGroups) {
  std::vector<std::string> selected;
  for (int k = 0; k < 10; ++k) {
    selected.push_back("D:\\g" + std::to_string(k));
    selected.push_back("D:/g" + std::to_string(k) + "/");
  }
  const auto d = diagnose(selected, std::nullopt);
  // Twenty paths pair up into ten groups with one extra path each; both counts stay complete
  // although the samples stop at eight.
  EXPECT_EQ(d.duplicate_local_groups_normalized, 10u);
  EXPECT_EQ(d.duplicate_local_after_normalize, 10u);
  EXPECT_EQ(d.sample_duplicate_normalized_keys.size(), 8u);
}

TEST_F(SelectionDiagnosisTest, OnlyUrisGiveNoLocalPaths) {
  const auto d = diagnose({"web://a", "gmail://x/y"}, "/home/me");
  EXPECT_EQ(d.count_local_paths, 0u);
  EXPECT_EQ(d.note_non_visible_local_paths.rfind("0 local", 0), 0u);
  // An id that was not saved gives an error carrying the load message, not an empty diagnosis.
  const auto missing = classify_selection("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text.rfind("Failed to load project metadata: ", 0), 0u);
}

}  // namespace
}  // namespace vl::commands::build
