// The project list (light records, newest first, unreadable folders skipped) and the summary load
// that saves a changed location check.
#include "store/project_list.hpp"

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "store/metadata.hpp"
#include "store/project_samples.hpp"
#include "utils/test_env.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;

// Saves projects with chosen times and roots, lists them and compares the order, the values and
// the warnings written to stderr. The list is built from databases and older JSON files alike,
// sorted by update time with the newest first, and a project that cannot be read still appears,
// marked as damaged. Both the list and the summary check whether a local root exists. The list
// just shows the result, while the summary also stores a changed one.
class ProjectList : public test::AppDataTest {
 protected:
  model::ProjectMetadata saved(const std::string& id, const std::string& updated_at) {
    auto p = test::sample_project(id);
    // The tests rely on the save keeping this time as given, since the order of the list depends
    // on it.
    p.updated_at = updated_at;
    EXPECT_TRUE(save_project_metadata(id, p).ok());
    return p;
  }
  std::vector<model::ProjectMetadata> list(std::string* warnings = nullptr) {
    // The capture surrounds just the listing, so messages from saving do not mix with its
    // warnings. The text is replaced on each call, not added to.
    testing::internal::CaptureStderr();
    auto listed = list_project_records();
    const std::string err = testing::internal::GetCapturedStderr();
    if (warnings) *warnings = err;
    EXPECT_TRUE(listed.ok()) << listed.error().text;
    return listed.ok() ? std::move(listed).value() : std::vector<model::ProjectMetadata>{};
  }
  static std::vector<std::string> ids(const std::vector<model::ProjectMetadata>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.project_id);
    return out;
  }
  // A local project whose root is a folder of the test.
  model::ProjectMetadata local_project(const std::string& id, const fs::path& root) {
    auto p = test::sample_project(id);
    p.project_source_type = "local";
    p.project_root_path = root.string();
    // The stored status starts as default, so a missing root shows up as a change.
    p.project_status = "default";
    EXPECT_TRUE(save_project_metadata(id, p).ok());
    return p;
  }
};

TEST_F(ProjectList, NewestFirstWithTheListedValuesOfALightRecord) {
  saved("old", "2024-01-01T00:00:00+00:00");
  const auto newest = saved("new", "2024-03-01T00:00:00+00:00");
  auto legacy = test::sample_project("json");
  legacy.updated_at = "2024-02-01T00:00:00+00:00";
  // This project exists only as JSON and has the middle date, so it must be sorted in among the
  // databases and not added at the end.
  test::write_file(project_dir("json") / ".varnelith.json", json::to_indented(legacy));

  const auto records = list();
  EXPECT_EQ(ids(records), (std::vector<std::string>{"new", "json", "old"}));
  // The summary's keys as checked, the rest at the list's fixed values whatever is stored.
  model::ProjectMetadata expected = newest;
  // A listed record is not a full copy of the stored one. The fields below are empty or fixed in
  // it, so it cannot stand in for a loaded record.
  expected.checksums.clear();
  expected.combined_outputs_info.reset();
  expected.anonymization_enabled = false;
  expected.convert_markdown_sources = true;
  expected.export_with_provenance = false;
  expected.last_export_at.reset();
  expected.last_export_snapshot_json.reset();
  EXPECT_EQ(records.front(), expected);
  // The stored flag is false although the list said true, which shows that the fixed value is not
  // written back.
  EXPECT_FALSE(load_project_metadata("new").value().convert_markdown_sources);
}

TEST_F(ProjectList, EqualTimesKeepTheFolderListingOrder) {
  for (const char* id : {"a", "b", "c", "d"}) saved(id, "2024-01-01T00:00:00+00:00");
  // The times are compared as text. They first differ after the seconds, where the dot sorts above
  // the plus sign, so e counts as newer.
  saved("e", "2024-01-01T00:00:00.5+00:00");  // the longer text is the greater
  std::vector<std::string> listing;
  // The order of a directory listing is unspecified, so the expected order is taken from the same
  // folder. Equal times must keep it, which needs a stable sort.
  for (const auto& e : fs::directory_iterator(app_dir() / "projects")) {
    if (e.path().filename() != "e") listing.push_back(e.path().filename().string());
  }
  listing.insert(listing.begin(), "e");
  EXPECT_EQ(ids(list()), listing);
}

TEST_F(ProjectList, FoldersWithoutProjectFilesAndStrayFilesAreIgnoredQuietly) {
  saved("p1", "2024-01-01T00:00:00+00:00");
  fs::create_directories(project_dir("empty"));
  test::write_file(app_dir() / "projects" / "note.txt", "x");
  std::string warnings;
  EXPECT_EQ(ids(list(&warnings)), std::vector<std::string>{"p1"});
  EXPECT_EQ(warnings, "");
}

TEST_F(ProjectList, UnreadableProjectIsListedAsDamagedWithAWarningAndLeftIntact) {
  saved("p1", "2024-01-01T00:00:00+00:00");
  test::write_file(project_dir("bad") / ".varnelith.json", "{nope");
  std::string warnings;
  const auto records = list(&warnings);
  // The damaged project comes last, behind the one with a readable time.
  EXPECT_EQ(ids(records), (std::vector<std::string>{"p1", "bad"}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[0].damaged.has_value());
  EXPECT_EQ(records[1].project_status, "error");
  EXPECT_EQ(records[1].damaged.value_or("").rfind("Failed to parse metadata JSON: ", 0), 0u);
  EXPECT_EQ(
      warnings.rfind("[WARN] [projects] Listed 'bad' as damaged (unreadable metadata): Failed to parse metadata JSON: ", 0),
      0u)
      << warnings;
  EXPECT_NE(warnings.find(". Directory left intact; repair or restore from backup.\n"), std::string::npos);
  // The broken file is kept byte for byte, so it can still be repaired by hand.
  EXPECT_EQ(test::read_file(project_dir("bad") / ".varnelith.json"), "{nope");
}

TEST_F(ProjectList, NoProjectsFolderMeansAnEmptyList) {
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(fs::is_directory(app_dir() / "projects"));  // made by the application-data folder check
}

TEST_F(ProjectList, FewerProjectsThanTheEarlierProductHadIsReported) {
  const fs::path legacy = app_data_ / "Quillarane" / "projects";
  // These files hold no usable record, yet the folders count, so the comparison is about numbers
  // of folders and not readable projects.
  for (const char* id : {"l1", "l2", "l3"}) test::write_file(legacy / id / ".varnelith.json", "{}");
  saved("p1", "2024-01-01T00:00:00+00:00");
  saved("p2", "2024-01-02T00:00:00+00:00");
  std::string warnings;
  list(&warnings);
  // Three older folders against two loaded projects gives the warning. With p3 added below it is
  // three against three, and the warning stops.
  EXPECT_EQ(warnings, "[WARN] [storage] Found 3 project folder(s) under legacy path " + legacy.string() +
                          " but only 2 loaded from " + (app_dir() / "projects").string() +
                          ". If projects disappeared after an update, copy UUID folders from the legacy path into the "
                          "current projects directory (quit the app first, back up both sides).\n");
  saved("p3", "2024-01-03T00:00:00+00:00");
  list(&warnings);
  EXPECT_EQ(warnings, "");
}

TEST_F(ProjectList, MissingRootShowsInTheListWithoutASave) {
  local_project("p1", root_.path() / "gone");
  std::string warnings;
  EXPECT_EQ(list(&warnings).front().project_status, "missing");
  EXPECT_NE(warnings.find("location failed fs check project_id=p1"), std::string::npos);
  // The stored status is still default, so listing with a drive unplugged, for instance, changes
  // nothing on disk.
  EXPECT_EQ(load_project_metadata("p1").value().project_status, "default");
}

TEST_F(ProjectList, SummarySavesAChangedCheckWithoutTouchingTheTime) {
  const fs::path root = root_.path() / "root";
  const auto p = local_project("p1", root);
  testing::internal::CaptureStderr();
  // The root has not been created yet, so the first check turns the stored default into missing.
  auto summary = load_checked_project_summary("p1");
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(summary.ok()) << summary.error().text;
  EXPECT_EQ(summary->project_status, "missing");
  auto stored = load_project_metadata("p1").value();
  EXPECT_EQ(stored.project_status, "missing");
  // A check is not an edit by the user. A new time here would move the project to the top of the
  // list.
  EXPECT_EQ(stored.updated_at, p.updated_at);

  fs::create_directories(root);
  EXPECT_EQ(load_checked_project_summary("p1").value().project_status, "default");
  stored = load_project_metadata("p1").value();
  EXPECT_EQ(stored.project_status, "default");
  auto unchanged = p;
  // After the root is back, the record equals the first one in full, so the two saves changed
  // nothing but the status.
  EXPECT_EQ(stored, unchanged);

  EXPECT_EQ(load_checked_project_summary("nobody").error().text, "Project metadata not found: nobody");
}

TEST_F(ProjectList, NamesInUseSkipTheAskedProject) {
  saved("p1", "2024-01-01T00:00:00+00:00");
  auto other = test::sample_project("p2");
  other.internal_folder_name = "2024-09-09_0909";
  ASSERT_TRUE(save_project_metadata("p2", other).ok());
  EXPECT_EQ(internal_folder_names_in_use().value(), (std::set<std::string>{"2024-05-06_0708", "2024-09-09_0909"}));
  // Leaving out p2 drops its own name, so a project does not clash with itself when its name is
  // checked.
  EXPECT_EQ(internal_folder_names_in_use("p2").value(), (std::set<std::string>{"2024-05-06_0708"}));
}

}  // namespace
}  // namespace vl::store
