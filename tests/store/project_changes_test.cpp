// New project records, the update argument's normalisations, creation with a pack folder name of
// its own, and updates saved whole.
#include "store/project_changes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "json/record.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/project_list.hpp"
#include "store/project_samples.hpp"
#include "utils/app_dirs.hpp"
#include "utils/test_env.hpp"
#include "utils/uuid.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Builds project records, applies updates to them in memory, and then creates and updates saved
// projects in the fixture's app-data folder. An update goes from JSON text to an updates value, is
// normalised while being applied, and is saved with a new time stamp. The saving tests compare the
// returned record with one loaded again, so what the caller gets and what is stored must agree.
// Creation also writes log lines to stderr, which is captured either to check them or to keep the
// test output quiet.
TEST(NewProject, TakesEveryKeyFromOneReadingOfTheClockInUtc) {
  // At 59.5 seconds, rounding would give 09:31. The folder name must still say 0930, while the
  // time stamps keep the half second.
  const auto at = sys_days(year{2025} / March / 14) + hours(9) + minutes(30) + seconds(59) + milliseconds(500);
  const auto p = new_project_metadata("id-1", "Name", at);
  model::ProjectMetadata expected;
  expected.project_id = "id-1";
  expected.project_name = "Name";
  expected.internal_folder_name = "2025-03-14_0930";
  expected.created_at = "2025-03-14T09:30:59.500+00:00";
  expected.updated_at = expected.created_at;
  EXPECT_EQ(p, expected);
  // The comparison above cannot notice a changed default, since the expected record is built with
  // the same defaults. These lines pin the values themselves.
  EXPECT_EQ(p.engine_version, "1.0");
  EXPECT_EQ(p.varnelith_status, "not_started");
  EXPECT_TRUE(p.convert_markdown_sources);
  EXPECT_FALSE(p.project_root_path.has_value());
}

TEST(ProjectUpdates, ApplyOnlyTheKeysGivenWithTheirNormalisations) {
  model::ProjectMetadata base = test::sample_project("p1");
  // Works on a copy of the base, so no case sees the changes of another, and goes through the JSON
  // reader, so unknown keys and nulls are covered as well.
  const auto apply = [&](std::string_view updates_json) {
    auto updates = json::read_text<model::ProjectUpdates>(updates_json);
    EXPECT_TRUE(updates.ok()) << updates.error().text;
    model::ProjectMetadata r = base;
    apply_project_updates(r, *updates);
    return r;
  };

  EXPECT_EQ(apply("{}"), base);
  // The id, the creation time and the processing status cannot be changed by an update, and
  // neither they nor an unknown key make the reading fail.
  EXPECT_EQ(apply(R"({"project_id":"other","created_at":"x","varnelith_status":"y","nonsense":1})"), base);
  // Null counts as not given, so it does not clear the root. A blank text does that, as shown
  // below.
  EXPECT_EQ(apply(R"({"project_root_path":null,"project_name":null})"), base);

  // Backslashes become slashes and trailing slashes go, so the first two entries both become
  // C:/Data and are kept once. The entries made of slashes alone end up empty and are dropped.
  // Spaces are kept, and " b " sorts first because a space comes before letters.
  EXPECT_EQ(apply(R"({"excluded_paths":["C:\\Data\\","C:/Data","name//","/","\\\\"," b "]})").excluded_paths,
            (std::vector<std::string>{" b ", "C:/Data", "name"}));
  // The no-break space counts as blank too. A root with other characters keeps its outer spaces,
  // as the next case shows.
  EXPECT_FALSE(apply(R"({"project_root_path":" \t\u00a0"})").project_root_path.has_value());
  EXPECT_EQ(apply(R"({"project_root_path":" /x "})").project_root_path, " /x ");
  // An unknown status, source type or root type falls back to a default instead of failing.
  // Matching respects case, so Missing becomes default and FILE becomes folder.
  EXPECT_EQ(apply(R"({"project_status":"Missing"})").project_status, "default");
  EXPECT_EQ(apply(R"({"project_status":"error"})").project_status, "error");
  EXPECT_EQ(apply(R"({"project_source_type":"microsoft"})").project_source_type, "microsoft");
  EXPECT_EQ(apply(R"({"project_source_type":"dropbox"})").project_source_type, "local");
  EXPECT_EQ(apply(R"({"project_root_type":"FILE"})").project_root_type, "folder");
  // An empty map is a given value and replaces the labels, unlike a missing key.
  EXPECT_TRUE(apply(R"({"custom_labels":{}})").custom_labels.empty());
  EXPECT_EQ(apply(R"({"custom_labels":{"k":"v"}})").custom_labels, (std::map<std::string, std::string>{{"k", "v"}}));
  // Applying accepts an empty name. The refusal of blank names belongs to update_project_record,
  // tested further down.
  EXPECT_EQ(apply(R"({"project_name":""})").project_name, "");
  EXPECT_TRUE(apply(R"({"convert_markdown_sources":true})").convert_markdown_sources);
  // Unlike the excluded paths, the selection keeps its order and its duplicates.
  EXPECT_EQ(apply(R"({"selected_paths":["b","a","a"]})").selected_paths, (std::vector<std::string>{"b", "a", "a"}));
}

class ProjectCreation : public test::AppDataTest {
 protected:
  fs::path library() const { return home_ / "Documents" / "Varnelith Library"; }
  // Returns void because ASSERT_TRUE needs that. A failed save ends this helper but not the
  // calling test.
  void project_with_folder(const std::string& id, const std::string& folder) {
    auto p = test::sample_project(id);
    p.internal_folder_name = folder;
    ASSERT_TRUE(save_project_metadata(id, p).ok());
  }
};

TEST_F(ProjectCreation, DefaultsAndTheGivenRootAreSaved) {
  testing::internal::CaptureStderr();
  auto created = create_new_project(std::nullopt, " /data ", "file");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(created.ok()) << created.error().text;
  const auto& p = *created;
  EXPECT_TRUE(utils::parse_uuid(p.project_id).has_value());
  EXPECT_EQ(p.project_name, "Untitled");
  EXPECT_EQ(p.project_root_path, " /data ");
  EXPECT_EQ(p.project_root_type, "file");
  EXPECT_EQ(p.created_at, p.updated_at);
  // The stored record must equal the returned one in full, so nothing was filled in only on one
  // side.
  EXPECT_EQ(load_project_metadata(p.project_id).value(), p);
  // The id is new on each run, so the expected log is built from the returned record.
  EXPECT_EQ(log, "[create_project] Starting project creation\n[create_project] Project ID: " + p.project_id +
                     ", Name: Untitled\n[create_project] Metadata created, writing to database...\n"
                     "[create_project] Project created successfully: " + p.project_id + "\n");

  auto blank_root = create_new_project("Harbour", "   ", "File");
  ASSERT_TRUE(blank_root.ok());
  EXPECT_FALSE(blank_root->project_root_path.has_value());
  // The capital letter makes File an unknown type, so it becomes folder, while the lower-case file
  // above was kept.
  EXPECT_EQ(blank_root->project_root_type, "folder");
}

// A blank name could never be exported; it is refused before anything is written, on creation
// and on update alike.
TEST_F(ProjectCreation, ABlankNameIsRefused) {
  testing::internal::CaptureStderr();
  // A valid project is needed first, so that the updates below fail because of the name and not
  // because the project is missing.
  auto project = create_new_project("Harbour", std::nullopt, std::nullopt);
  for (const std::string name : {"", "   ", "\t\n"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(create_new_project(name, std::nullopt, std::nullopt).error().text,
              "Failed to create project: the project name is blank");
    model::ProjectUpdates updates;
    updates.project_name = name;
    EXPECT_EQ(update_project_record(project->project_id, updates).error().text,
              "Failed to update project: the project name is blank");
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(load_project_metadata(project->project_id)->project_name, "Harbour");
  // Only the first project is listed, so the three refused creations left nothing that shows up.
  EXPECT_EQ(list_project_records()->size(), 1u);
}

// Whatever a killed creation left in the staging folder never shows as a project and is cleared
// by the next creation, without a word.
TEST_F(ProjectCreation, LeftoversOfAKilledCreationAreClearedSilently) {
  const fs::path staging = *utils::app_support_dir_path() / "projects" / ".creating" / "0b5e7d3e-0000-4000-8000-000000000000";
  fs::create_directories(staging);
  // The content is no database at all, so a listing that looked into the staging folder would have
  // something to complain about.
  std::ofstream(staging / "metadata.db") << "half";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(list_project_records()->empty());
  auto created = create_new_project("Harbour", std::nullopt, std::nullopt);
  ASSERT_TRUE(created.ok()) << created.error().text;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Skipped"), std::string::npos) << err;
  // The parent is the .creating folder itself, so this covers the old leftovers and the staging of
  // the creation that has just finished.
  EXPECT_FALSE(fs::exists(staging.parent_path()));
  EXPECT_EQ(list_project_records()->size(), 1u);
}

TEST_F(ProjectCreation, PackFolderNameSkipsNamesOfOtherProjectsAndExistingFolders) {
  EXPECT_EQ(unused_internal_folder_name("2025-03-14_0930").value(), "2025-03-14_0930");
  project_with_folder("p1", "2025-03-14_0930");
  project_with_folder("p2", "2025-03-14_0930_2");
  fs::create_directories(library() / "2025-03-14_0930_3");
  fs::create_symlink("/nowhere", library() / "2025-03-14_0930_4");  // a dangling link is a name in use too
  // The plain name belongs to p1, _2 to p2, _3 is a folder without a project and _4 is the link,
  // so the first free number is 5.
  EXPECT_EQ(unused_internal_folder_name("2025-03-14_0930").value(), "2025-03-14_0930_5");
}

TEST_F(ProjectCreation, TwoProjectsCreatedTogetherNeverShareAPackFolder) {
  testing::internal::CaptureStderr();
  auto a = create_new_project("a", std::nullopt, std::nullopt);
  auto b = create_new_project("b", std::nullopt, std::nullopt);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a.ok() && b.ok());
  // Both creations normally fall in the same minute and would get the same name from the clock, so
  // the second needs a suffix. If the minute turns in between, the names differ anyway and the
  // check still holds.
  EXPECT_NE(a->internal_folder_name, b->internal_folder_name);
  EXPECT_NE(a->project_id, b->project_id);
}

TEST_F(ProjectCreation, FailedSaveIsLoggedAndAnswered) {
  // Without this variable there is no place for app data, which makes the save fail after the
  // record has been built.
  env_.unset("APPDATA");
  testing::internal::CaptureStderr();
  auto created = create_new_project("a", std::nullopt, std::nullopt);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(created.ok());
  const std::string error = "APPDATA environment variable not set; cannot store app data.";
  EXPECT_EQ(created.error().text, error);
  EXPECT_NE(log.find("[create_project] Failed to write metadata: " + error + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("successfully"), std::string::npos);
}

TEST_F(ProjectCreation, UpdateStampsTheTimeAndSavesTheWholeRecord) {
  auto p = test::sample_project("p1");
  ASSERT_TRUE(save_project_metadata("p1", p).ok());
  auto updated = update_project_record("p1", json::read_text<model::ProjectUpdates>(R"({"project_name":"new"})").value());
  ASSERT_TRUE(updated.ok()) << updated.error().text;
  // The sample's time is fixed in the past, so any fresh stamp differs from it.
  EXPECT_NE(updated->updated_at, p.updated_at);
  p.project_name = "new";
  // Taking over the new stamp lets the whole record be compared, which shows that the name and the
  // time are the only changes.
  p.updated_at = updated->updated_at;
  EXPECT_EQ(*updated, p);
  EXPECT_EQ(load_project_metadata("p1").value(), p);

  EXPECT_EQ(update_project_record("nobody", {}).error().text, "Project metadata not found: nobody");
}

TEST_F(ProjectCreation, UpdatingAnOlderProjectMovesItIntoItsDatabaseWithItsFileRows) {
  auto p = test::sample_project("p1");
  // The backslashes in these keys have to survive both the JSON escaping and the move into file
  // rows.
  p.checksums = {{"C:\\Users\\ann\\Docs\\a.txt", "h1"}};
  p.file_sizes = {{"C:\\Users\\ann\\Docs\\a.txt", 12}};
  test::write_file(project_dir("p1") / ".varnelith.json", json::to_indented(p));
  // The update names only the excluded paths, so the checksums and sizes compared below must have
  // come from the JSON file.
  auto updated = update_project_record("p1", json::read_text<model::ProjectUpdates>(R"({"excluded_paths":[]})").value());
  ASSERT_TRUE(updated.ok()) << updated.error().text;
  EXPECT_TRUE(metadata_db_exists("p1"));
  const auto loaded = load_project_metadata("p1").value();
  EXPECT_EQ(loaded.checksums, p.checksums);
  EXPECT_EQ(loaded.file_sizes, p.file_sizes);
  EXPECT_TRUE(loaded.excluded_paths.empty());
  EXPECT_EQ(loaded, *updated);
}

}  // namespace
}  // namespace vl::store
