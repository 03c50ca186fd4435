// global_shortcuts.json: the comparison form of paths, reading and writing the file, the checks of
// `set_global_shortcuts`, keeping an unreadable file, and the one-time gathering of the shortcuts
// that projects stored on their own.
#include "store/global_shortcuts.hpp"

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/project_samples.hpp"
#include "store/settings_store.hpp"
#include "utils/test_env.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;
using model::ProjectShortcut;

class PathForm : public testing::TestWithParam<std::pair<std::string_view, std::string_view>> {};
TEST_P(PathForm, ReplacesBackslashesThenDropsTrailingSlashes) {
  const auto [path, expected] = GetParam();
  EXPECT_EQ(normalize_shortcut_path(path), expected) << path;
}
INSTANTIATE_TEST_SUITE_P(Paths, PathForm,
                         testing::Values(std::pair{"C:\\Docs\\", "C:/Docs"}, std::pair{"C:/Docs", "C:/Docs"},
                                         std::pair{"/home/ann//", "/home/ann"}, std::pair{"\\/\\", ""},
                                         std::pair{"", ""}, std::pair{"Case\\Kept", "Case/Kept"},
                                         std::pair{"drive://acc/folder/", "drive://acc/folder"},
                                         std::pair{"a\\\\b", "a//b"}));

class GlobalShortcuts : public test::AppDataTest {
 protected:
  fs::path file() const { return app_dir() / "global_shortcuts.json"; }
  // A failed read gives an empty list and also records a test failure, so an empty result in a
  // passing test means that the list itself is empty.
  std::vector<ProjectShortcut> read() {
    auto r = read_global_shortcuts();
    EXPECT_TRUE(r.ok()) << r.error().text;
    return r.ok() ? std::move(r).value() : std::vector<ProjectShortcut>{};
  }
  // Unlike read(), this goes through the call that gathers the projects' shortcuts while the flag
  // is unset, so it can write both the list and the settings.
  std::vector<ProjectShortcut> gather() {
    auto r = get_global_shortcuts_body();
    EXPECT_TRUE(r.ok()) << r.error().text;
    return r.ok() ? std::move(r).value() : std::vector<ProjectShortcut>{};
  }
  bool flag() { return load_global_settings().value().shortcuts_migrated_from_projects; }

  // A project with a database whose shortcuts_json holds `column`.
  void db_project(const std::string& id, const std::optional<std::string>& column) {
    // The record is saved first to create the projects row; the column is then set by SQL, which
    // lets a test store text that is not JSON, or NULL for nullopt.
    ASSERT_TRUE(save_project_metadata(id, test::sample_project(id)).ok());
    auto c = open_metadata_db(id);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute("UPDATE projects SET shortcuts_json = ?1", {column}).ok());
  }
  // A project kept only in .varnelith.json, with `shortcuts` as given.
  void legacy_project(const std::string& id, const json::Value& shortcuts) {
    // The shortcuts are added to the raw JSON, so a test can give them any shape, such as an
    // object where a list is expected. No database is created here, which is what keeps the
    // project a legacy one.
    json::Value v = json::to_value(test::sample_project(id));
    v.as_object().append("shortcuts", shortcuts);
    test::write_file(project_dir(id) / ".varnelith.json", json::write_indented(v));
  }
  // Project folders in the order the system lists them, as the gathering visits them.
  std::vector<std::string> listing_order() {
    // The order of a directory_iterator is unspecified, so a test that depends on which project
    // comes first has to ask for it at run time.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app_dir() / "projects")) names.push_back(e.path().filename().string());
    return names;
  }
};

// An unset label and an empty one are different values: the first is left out of the file, the
// second is written as an empty string.
ProjectShortcut shortcut(std::string id, std::string path, std::string type = "local",
                         std::optional<std::string> label = std::nullopt) {
  return {std::move(id), std::move(path), std::move(type), std::move(label)};
}

json::Value shortcut_value(const ProjectShortcut& s) { return json::to_value(s); }

TEST_F(GlobalShortcuts, MissingFileReadsAsEmptyAndADamagedOneIsSetAsideAndSaid) {
  EXPECT_TRUE(read().empty());
  // The four contents fail in different ways: JSON of the wrong shape, text that is no JSON, an
  // entry without its path and type, and a byte that is not valid UTF-8.
  for (const char* content : {"[1,2,3]", "not json", R"({"shortcuts":[{"id":"a"}]})", "{\"shortcuts\":\xff}"}) {
    SCOPED_TRACE(content);
    test::write_file(file(), content);
    testing::internal::CaptureStderr();
    auto r = read_global_shortcuts();
    // The capture ends before the first ASSERT. Leaving the test with a capture still open would
    // abort the next CaptureStderr, as GoogleTest allows one at a time.
    const std::string warning = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text,
              "Failed to read global_shortcuts.json: it is not a shortcut list; it was set aside as "
              "global_shortcuts.json.bad");
    EXPECT_NE(warning.find("[shortcuts] "), std::string::npos) << warning;
    // The .bad file of the previous round is still there, so finding this round's content shows
    // that a newer damaged file replaces the older copy.
    EXPECT_EQ(test::read_file(app_dir() / "global_shortcuts.json.bad"), content);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(read().empty());  // a new list starts from here
  }
}

TEST_F(GlobalShortcuts, FileIsIndentedWithoutLabelWhenUnset) {
  ASSERT_TRUE(write_global_shortcuts({shortcut("1", "C:/A"), shortcut("2", "drive://x", "drive", "")}).ok());
  EXPECT_EQ(test::read_file(file()),
            "{\n  \"shortcuts\": [\n    {\n      \"id\": \"1\",\n      \"path\": \"C:/A\",\n      \"type\": \"local\"\n"
            "    },\n    {\n      \"id\": \"2\",\n      \"path\": \"drive://x\",\n      \"type\": \"drive\",\n"
            "      \"label\": \"\"\n    }\n  ]\n}");
  // The list is written to a temporary file that then takes the place of the real one, so a
  // successful write leaves no .tmp behind.
  EXPECT_FALSE(fs::exists(app_dir() / "global_shortcuts.json.tmp"));
  EXPECT_EQ(read(), (std::vector{shortcut("1", "C:/A"), shortcut("2", "drive://x", "drive", "")}));
}

TEST_F(GlobalShortcuts, SettingTheListNormalisesPathsAndKeepsEveryEntry) {
  const auto stored = shortcut_list_from_arg(
      {shortcut("1", "C:\\Work\\", "local", "Work"), shortcut("1", "C:\\Work\\", "local", "Work"),
       shortcut("3", "drive://acc/f/", "drive")});
  ASSERT_TRUE(stored.ok()) << stored.error().text;
  const std::vector expected = {shortcut("1", "C:/Work", "local", "Work"), shortcut("1", "C:/Work", "local", "Work"),
                                shortcut("3", "drive://acc/f", "drive")};
  EXPECT_EQ(*stored, expected);
  EXPECT_EQ(read(), expected);
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json"));  // the flag is not the setter's business
}

TEST_F(GlobalShortcuts, BadTypeIsRefusedBeforeAnythingIsWritten) {
  ASSERT_TRUE(write_global_shortcuts({shortcut("1", "/a")}).ok());
  const std::string before = test::read_file(file());
  // The type is compared exactly, so a capital letter or a trailing space is enough to be refused.
  for (const char* type : {"Local", "", "drive ", "folder"}) {
    SCOPED_TRACE(type);
    // A valid entry precedes the bad one. The unchanged file shows that the whole list is checked
    // before writing starts, and that no part of it is stored.
    const auto stored = shortcut_list_from_arg({shortcut("2", "/b"), shortcut("3", "/c", type)});
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().text, "Invalid shortcut type '" + std::string(type) + "': expected 'local' or 'drive'");
    EXPECT_EQ(test::read_file(file()), before);
  }
}

TEST_F(GlobalShortcuts, UnreadableFileIsKeptAsBadBeforeItIsReplaced) {
  test::write_file(file(), "{\"shortcuts\": [ {\"id\": \"lost?\"");
  testing::internal::CaptureStderr();
  // An unreadable file does not block the write. Its bytes go to the .bad copy first, since the
  // new list would otherwise destroy what might still be recovered by hand.
  ASSERT_TRUE(write_global_shortcuts({shortcut("1", "/a")}).ok());
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(test::read_file(app_dir() / "global_shortcuts.json.bad"), "{\"shortcuts\": [ {\"id\": \"lost?\"");
  EXPECT_EQ(warning.rfind("[WARN] [shortcuts] ", 0), 0u) << warning;
  EXPECT_NE(warning.find("global_shortcuts.json.bad"), std::string::npos) << warning;
  EXPECT_EQ(read(), std::vector{shortcut("1", "/a")});

  // A readable file is simply replaced: the kept copy stays as it was.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(write_global_shortcuts({}).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(test::read_file(app_dir() / "global_shortcuts.json.bad"), "{\"shortcuts\": [ {\"id\": \"lost?\"");
}

TEST_F(GlobalShortcuts, FailedWriteLeavesThePreviousFile) {
  ASSERT_TRUE(write_global_shortcuts({shortcut("1", "/a")}).ok());
  const std::string before = test::read_file(file());
  // A folder in the place of the temporary file makes opening it for writing fail. The real file
  // is replaced only after the temporary one is complete, so it keeps its content.
  fs::create_directories(app_dir() / "global_shortcuts.json.tmp");
  auto written = write_global_shortcuts({});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().text.rfind("Failed to write global_shortcuts temp: ", 0), 0u) << written.error().text;
  EXPECT_EQ(test::read_file(file()), before);
}

TEST_F(GlobalShortcuts, GatheringWithNothingToGatherWritesAnEmptyListAndSetsTheFlag) {
  EXPECT_TRUE(gather().empty());
  // The empty list is written out even though nothing was found, and the flag is set, so later
  // calls do not go through the projects again.
  EXPECT_EQ(test::read_file(file()), "{\n  \"shortcuts\": []\n}");
  EXPECT_TRUE(flag());
}

TEST_F(GlobalShortcuts, GatheringKeepsTheFirstOccurrenceOfEachPath) {
  // The global list's own entries come first and keep their stored paths.
  ASSERT_TRUE(write_global_shortcuts({shortcut("g", "D:\\Data", "local", "Mine")}).ok());
  db_project("pa", R"([{"id":"a1","path":"C:\\Work\\","type":"local","label":"A"},{"id":"a2","path":"D:/Data/","type":"local"}])");
  // The type odd-type would be refused by shortcut_list_from_arg, but the gathering takes it over
  // as stored.
  legacy_project("pb", json::Value::array({shortcut_value(shortcut("b1", "C:/Work", "drive", "B")),
                                           shortcut_value(shortcut("b2", "E:\\Other\\", "odd-type"))}));
  const auto order = listing_order();
  ASSERT_EQ(order.size(), 2u);
  const bool a_first = order.front() == "pa";

  // C:\Work\ and C:/Work are one place: the project listed first gives its id, type and label.
  const auto work = a_first ? shortcut("a1", "C:/Work", "local", "A") : shortcut("b1", "C:/Work", "drive", "B");
  // The order of this list holds for both visiting orders. If pb comes first, b1 and b2 are taken
  // and both entries of pa are duplicates; if pa comes first, a1 is taken, b1 is the duplicate and
  // b2 follows.
  const std::vector expected = {shortcut("g", "D:\\Data", "local", "Mine"), work,
                                shortcut("b2", "E:/Other", "odd-type")};
  EXPECT_EQ(gather(), expected);
  EXPECT_EQ(read(), expected);
  EXPECT_TRUE(flag());
  // The gathering reads the older project in place: it does not migrate it.
  EXPECT_FALSE(metadata_db_exists("pb"));
}

TEST_F(GlobalShortcuts, UnreadableProjectShortcutsContributeNothing) {
  db_project("p1", "not json");
  db_project("p2", std::nullopt);
  legacy_project("p3", json::Value::object({{"id", "x"}, {"path", "/x"}, {"type", "local"}}));
  // Damage is judged entry by entry inside a list: the number 5 is passed over, while the entry
  // after it is kept, with its path normalised from /kept/ to /kept.
  legacy_project("p4", json::Value::array({json::Value(5), shortcut_value(shortcut("ok", "/kept/"))}));
  test::write_file(app_dir() / "projects" / "stray.txt", "a file");
  fs::create_directories(app_dir() / "projects" / "a:b");  // no project can be named so
  EXPECT_EQ(gather(), std::vector{shortcut("ok", "/kept")});
  EXPECT_TRUE(flag());
}

TEST_F(GlobalShortcuts, ShortcutsOfAProjectSurviveItsSavesUntilTheGathering) {
  db_project("p1", R"([{"id":"kept","path":"/kept","type":"local"}])");
  auto p = load_project_metadata("p1").value();
  p.project_name = "saved again";
  // Saving writes the loaded record back as a whole. It must leave the shortcuts_json column
  // alone, because until the gathering that column is where the project's shortcuts are kept.
  ASSERT_TRUE(save_project_metadata("p1", p).ok());
  EXPECT_EQ(gather(), std::vector{shortcut("kept", "/kept")});
}

TEST_F(GlobalShortcuts, AfterTheGatheringOnlyTheFileIsRead) {
  EXPECT_TRUE(gather().empty());
  // This project appears after the flag was set, so its shortcuts are not picked up: from then on
  // the answer comes from the file.
  db_project("p1", R"([{"id":"late","path":"/late","type":"local"}])");
  EXPECT_TRUE(gather().empty());
  ASSERT_TRUE(write_global_shortcuts({shortcut("1", "/a")}).ok());
  EXPECT_EQ(gather(), std::vector{shortcut("1", "/a")});
}

TEST_F(GlobalShortcuts, GatheringKeepsOtherSettingsAndFailsOnUnreadableSettings) {
  // The settings differ from their defaults, so a gathering that saved a fresh settings object
  // with just the flag set would be noticed.
  model::GlobalSettings s;
  s.theme = "dark";
  s.last_project_id = "p9";
  ASSERT_TRUE(save_global_settings(s).ok());
  gather();
  s.shortcuts_migrated_from_projects = true;
  EXPECT_EQ(load_global_settings().value(), s);

  test::write_file(app_dir() / "settings.json", "{broken");
  // Without readable settings the flag is unknown, so the call fails instead of gathering again or
  // taking the settings for empty.
  auto r = get_global_shortcuts_body();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind("Failed to parse settings JSON: ", 0), 0u);
}

TEST_F(GlobalShortcuts, BrokenLegacyFileEndsTheGatheringAndLeavesTheFlag) {
  // A legacy file that does not parse is an error, unlike a readable one whose shortcuts have an
  // odd shape. The flag stays unset, so a later call tries the gathering again.
  test::write_file(project_dir("p1") / ".varnelith.json", "{oops");
  auto r = get_global_shortcuts_body();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.rfind("Failed to parse metadata JSON: ", 0), 0u) << r.error().text;
  EXPECT_FALSE(load_global_settings().value().shortcuts_migrated_from_projects);
}

}  // namespace
}  // namespace vl::store
