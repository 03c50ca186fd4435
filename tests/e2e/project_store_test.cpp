// The project and settings store end to end: each command runs in its own varnelith-invoke
// process against a temporary APPDATA and HOME, with USERPROFILE unset.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/invoke_runner.hpp"
#include "json/writer.hpp"
#include "utils/test_env.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

// Fixture for tests that talk to the store through the command line tool. invoke runs one command
// and parses its reply, while ok and err build on it and pick out the member the test expects.
// Nothing is carried from one command to the next except what the tool wrote below root_, so
// reading a value back in a later command shows that it reached the disk.
class ProjectStoreE2e : public testing::Test {
 protected:
  // Makes the two base folders but not app_dir(), so what appears below that comes from the tool
  // or from a test that plants it.
  void SetUp() override {
    fs::create_directories(app_data());
    fs::create_directories(home());
  }
  fs::path app_data() const { return root_.path() / "appdata"; }
  fs::path home() const { return root_.path() / "home"; }
  fs::path app_dir() const { return app_data() / "Varnelith"; }

  // The reply line: {"ok": value} or {"err": text}.
  json::Value invoke(const std::string& name, const std::string& args = "{}") {
    // Each call replaces last_, so a test that checks last_.err or last_.out must do so before its
    // next command.
    last_ = test::run_invoke_with_env({{"APPDATA", app_data().string()}, {"HOME", home().string()}}, name, args,
                                      root_.path() / "stderr.txt");
    // err() passes through here too, so a command that refuses is also expected to exit with 0;
    // the refusal shows in the reply alone.
    EXPECT_EQ(last_.exit_code, 0) << name;
    // The whole of stdout is parsed as one JSON value, so a command that prints events before its
    // answer cannot be run through this helper.
    auto line = json::parse(last_.out);
    EXPECT_TRUE(line.ok()) << name << ": " << last_.out;
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // above and the test goes on with a default value.
    return line.ok() ? *line : json::Value();
  }
  // Returns a copy, because the parsed reply that value points into ends with this function. On an
  // err reply the failure message carries the tool's raw output.
  json::Value ok(const std::string& name, const std::string& args = "{}") {
    json::Value line = invoke(name, args);
    const json::Value* value = line.find("ok");
    EXPECT_NE(value, nullptr) << name << " " << args << " -> " << last_.out;
    return value ? *value : json::Value();
  }
  // The reply's value as the tool wrote it, keys in the order of the reply.
  std::string ok_text(const std::string& name, const std::string& args = "{}") {
    // Called for its exit code and syntax checks; the text itself is cut from last_.out, since
    // comparing parsed values would not pin how the tool wrote them.
    invoke(name, args);
    const std::string head = "{\"ok\":";
    EXPECT_EQ(last_.out.rfind(head, 0), 0u) << name << " -> " << last_.out;
    // rfind from position 0 is a prefix test. The size check keeps the unsigned subtraction below
    // from wrapping round when the reply is too short to hold the closing brace and newline.
    if (last_.out.rfind(head, 0) != 0 || last_.out.size() < head.size() + 2) return "";
    // Drops the six characters of the head and the final brace and newline: for {"ok":[1]} and its
    // newline, 11 characters, it takes 11 - 6 - 2 = 3 from position 6, which is [1].
    return last_.out.substr(head.size(), last_.out.size() - head.size() - 2);
  }
  std::string err(const std::string& name, const std::string& args = "{}") {
    json::Value line = invoke(name, args);
    const json::Value* text = line.find("err");
    EXPECT_TRUE(text && text->is_string()) << name << " " << args << " -> " << last_.out;
    return text && text->is_string() ? text->as_string() : "";
  }
  // A value that is not a string comes back in angle brackets, such as <null>, <3> or <absent>, so
  // a comparison with the expected text fails and shows what was there instead.
  static std::string text_of(const json::Value& record, std::string_view key) {
    const json::Value* v = record.find(key);
    return v && v->is_string() ? v->as_string() : "<" + (v ? json::write_compact(*v) : std::string("absent")) + ">";
  }
  // Keeps the order of the list, so comparing the result with a vector checks the sorting of the
  // listing as well as its members.
  static std::vector<std::string> ids_of(const json::Value& list) {
    std::vector<std::string> ids;
    for (const json::Value& r : list.as_array()) ids.push_back(text_of(r, "project_id"));
    return ids;
  }

  test::TempDir root_;
  test::InvokeRun last_;
};

// Follows two projects from creation to deletion. The steps depend on each other: Beta is still
// there for delete_all_projects to count after Alpha has been deleted by its id.
TEST_F(ProjectStoreE2e, ProjectLifecycle) {
  const json::Value a = ok("create_project", R"({"name":"Alpha"})");
  EXPECT_NE(last_.err.find("[create_project] Project created successfully: " + text_of(a, "project_id")),
            std::string::npos);
  const json::Value b = ok("create_project", R"({"name":"Beta","rootType":"File"})");
  const std::string id_a = text_of(a, "project_id");
  const std::string id_b = text_of(b, "project_id");
  // Beta was created with rootType "File", and that spelling is not kept: the record says
  // "folder".
  EXPECT_EQ(text_of(b, "project_root_type"), "folder");
  EXPECT_NE(text_of(a, "internal_folder_name"), text_of(b, "internal_folder_name"));

  // An update makes Alpha the newest, with its exclusions normalised.
  const json::Value updated = ok("update_project", R"({"projectId":")" + id_a + R"(","updates":{)"
                                 R"("excluded_paths":["C:\\Data\\","C:/Data","name//","/"],"project_name":"Alpha 2"}})");
  // Backslashes become slashes and trailing slashes go, so the first two entries both turn into
  // C:/Data and are stored once. "name//" becomes "name", and "/" has nothing left and is dropped.
  EXPECT_EQ(json::write_compact(*updated.find("excluded_paths")), R"(["C:/Data","name"])");
  // Alpha was created before Beta, so its place at the head of the list comes from the update and
  // not from the order of creation.
  EXPECT_EQ(ids_of(ok("list_projects")), (std::vector<std::string>{id_a, id_b}));
  const json::Value loaded = ok("load_project", R"({"projectId":")" + id_a + R"("})");
  EXPECT_EQ(loaded, updated);
  EXPECT_EQ(text_of(loaded, "project_name"), "Alpha 2");

  // A local root that is not there: the summary shows and saves "missing".
  const std::string gone = (root_.path() / "gone").string();
  ok("update_project", R"({"projectId":")" + id_b + R"(","updates":{"project_root_path":")" + gone + R"("}})");
  const json::Value summary = ok("load_project_summary", R"({"projectId":")" + id_b + R"("})");
  EXPECT_EQ(text_of(summary, "project_status"), "missing");
  // Pins the number of members in the summary, so adding or removing one in the tool means
  // changing this count too.
  EXPECT_EQ(summary.as_object().size(), 18u);
  EXPECT_NE(last_.err.find("[WARN] [projects] local project location failed fs check project_id=" + id_b),
            std::string::npos);
  EXPECT_EQ(text_of(ok("load_project", R"({"projectId":")" + id_b + R"("})"), "project_status"), "missing");

  EXPECT_EQ(ok("delete_project", R"({"projectId":")" + id_a + R"("})"), json::Value(true));
  // Deleting a project that is already gone is answered with false, not with an err reply, which
  // ok() would report as a failure.
  EXPECT_EQ(ok("delete_project", R"({"projectId":")" + id_a + R"("})"), json::Value(false));
  EXPECT_EQ(ids_of(ok("list_projects")), std::vector<std::string>{id_b});
  EXPECT_EQ(ok("delete_all_projects"), json::Value(1));
  EXPECT_EQ(ok("list_projects"), json::Value::array());
}

TEST_F(ProjectStoreE2e, SettingsDefaultsAndBackup) {
  const json::Value defaults = ok("get_settings");
  EXPECT_EQ(text_of(defaults, "theme"), "system");
  EXPECT_TRUE(defaults.find("last_project_id")->is_null());
  EXPECT_EQ(text_of(*defaults.find("consent"), "owner_name"), "User");
  EXPECT_EQ(*defaults.find("shortcuts_migrated_from_projects"), json::Value(false));
  // Reading the settings answers the defaults without writing them, so the file is still absent
  // here and the first update below has no earlier file to back up.
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json"));
  EXPECT_TRUE(ok("get_last_project_id").is_null());

  EXPECT_TRUE(ok("update_settings", R"({"newSettings":{"theme":"dark"}})").is_null());
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json.bak"));
  // The text after the first write, kept to compare with the backup that the second write leaves.
  const std::string first = test::read_file(app_dir() / "settings.json");
  const std::string id = text_of(ok("create_project", R"({"name":"Alpha"})"), "project_id");
  EXPECT_TRUE(ok("save_last_project_id", R"({"projectId":")" + id + R"("})").is_null());
  // The backup is the file as it stood one write earlier, byte for byte: it has the dark theme but
  // not yet the last project id.
  EXPECT_EQ(test::read_file(app_dir() / "settings.json.bak"), first);
  const json::Value now = ok("get_settings");
  // Saving the last project id changes that one member and keeps the theme set before it.
  EXPECT_EQ(text_of(now, "theme"), "dark");
  EXPECT_EQ(text_of(now, "last_project_id"), id);
  EXPECT_EQ(ok("get_last_project_id"), json::Value(id));
}

TEST_F(ProjectStoreE2e, ShortcutsSetReadBackAndRefused) {
  const std::string list = R"([{"id":"1","path":"C:\\Work\\","type":"local","label":"Work"},)"
                           R"({"id":"2","path":"drive://acc/folder/","type":"drive"}])";
  // What the list above becomes: slashes for backslashes, no trailing slash on local or drive
  // paths, and no label member for the shortcut that came without one. The comparison is on text,
  // so the order of the keys counts.
  const std::string stored = R"([{"id":"1","path":"C:/Work","type":"local","label":"Work"},)"
                             R"({"id":"2","path":"drive://acc/folder","type":"drive"}])";
  EXPECT_EQ(ok_text("set_global_shortcuts", R"({"list":)" + list + "}"), stored);
  EXPECT_EQ(ok_text("get_global_shortcuts"), stored);
  const std::string file_before = test::read_file(app_dir() / "global_shortcuts.json");

  // The type is matched with its case, so "Local" is refused. The file and the list are then
  // compared with their earlier state to show that the refusal came without a write.
  EXPECT_EQ(err("set_global_shortcuts", R"({"list":[{"id":"3","path":"/x","type":"Local"}]})"),
            "Invalid shortcut type 'Local': expected 'local' or 'drive'");
  EXPECT_EQ(test::read_file(app_dir() / "global_shortcuts.json"), file_before);
  EXPECT_EQ(ok_text("get_global_shortcuts"), stored);
}

TEST_F(ProjectStoreE2e, OlderJsonProjectMigratesAndLoadsFromItsDatabase) {
  const fs::path folder = app_dir() / "projects" / "legacy-1";
  // The folder is named after the project id, while internal_folder_name differs from it. b.txt
  // has a checksum but no size, and two of the four output groups are empty, so the checks below
  // can tell an absent value from a lost one.
  test::write_file(folder / ".varnelith.json", R"({
  "project_id": "legacy-1",
  "project_name": "Old",
  "project_root_path": "/data/old",
  "project_status": "disconnected",
  "internal_folder_name": "2023-04-05_0907",
  "created_at": "2023-04-05T09:07:00+02:00",
  "updated_at": "2023-04-06T00:00:00+00:00",
  "selected_paths": ["/data/old/a.txt", "/data/old/b.txt"],
  "excluded_paths": ["/data/old/tmp"],
  "custom_instructions": "",
  "custom_labels": {"/data/old/a.txt": "A", "/data/old/b.txt": "B"},
  "engine_version": "1.0",
  "checksums": {"/data/old/a.txt": "ha", "/data/old/b.txt": "hb"},
  "file_sizes": {"/data/old/a.txt": 3},
  "combined_outputs_info": {"files": [{"filename": "files.md", "character_count": 9}], "email": [], "cloud": [],
                            "knowledge": [{"filename": "knowledge.md", "character_count": 4}]},
  "convert_markdown_sources": false,
  "last_export_at": "2023-05-01T00:00:00+00:00",
  "shortcuts": [{"id": "s1", "path": "/data/old", "type": "local"}]
})");
  const json::Value results = ok("migrate_json_to_sqlite", R"({"projectId":"legacy-1"})");
  ASSERT_EQ(results.as_array().size(), 1u);
  const json::Value& r = results.as_array()[0];
  EXPECT_EQ(*r.find("success"), json::Value(true));
  EXPECT_EQ(*r.find("files_migrated"), json::Value(2));
  EXPECT_EQ(*r.find("labels_migrated"), json::Value(2));
  // One from files and one from knowledge; the empty email and cloud groups add nothing to the
  // count.
  EXPECT_EQ(*r.find("outputs_migrated"), json::Value(2));
  EXPECT_TRUE(r.find("error")->is_null());
  EXPECT_TRUE(fs::exists(folder / "metadata.db"));
  EXPECT_TRUE(fs::exists(folder / ".varnelith.json.backup"));
  // The JSON file gives way to its backup once the database exists, which is why migrating again
  // further down finds no metadata file.
  EXPECT_FALSE(fs::exists(folder / ".varnelith.json"));

  const json::Value loaded = ok("load_project", R"({"projectId":"legacy-1"})");
  EXPECT_EQ(text_of(loaded, "project_name"), "Old");
  EXPECT_EQ(json::write_compact(*loaded.find("checksums")), R"({"/data/old/a.txt":"ha","/data/old/b.txt":"hb"})");
  // The file without a recorded size stays absent from the map rather than coming back as 0.
  EXPECT_EQ(json::write_compact(*loaded.find("file_sizes")), R"({"/data/old/a.txt":3})");
  EXPECT_EQ(json::write_compact(*loaded.find("excluded_paths")), R"(["/data/old/tmp"])");
  EXPECT_EQ(text_of(loaded, "project_root_path"), "/data/old");
  EXPECT_EQ(text_of(loaded, "project_status"), "disconnected");
  EXPECT_EQ(*loaded.find("convert_markdown_sources"), json::Value(false));
  EXPECT_EQ(text_of(loaded, "last_export_at"), "2023-05-01T00:00:00+00:00");
  // The older outputs had no part_number or total_parts, and both come back as null.
  EXPECT_EQ(*loaded.find("combined_outputs_info"),
            *json::parse(R"({"files":[{"filename":"files.md","character_count":9,"part_number":null,"total_parts":null}],)"
                         R"("email":[],"cloud":[],"knowledge":[{"filename":"knowledge.md","character_count":4,)"
                         R"("part_number":null,"total_parts":null}]})"));

  // The project's own shortcuts reach the global list once.
  EXPECT_EQ(ok_text("get_global_shortcuts"), R"([{"id":"s1","path":"/data/old","type":"local"}])");
  // A failed migration is reported inside its own result, so the command as a whole still replies
  // with ok.
  EXPECT_EQ(ok("migrate_json_to_sqlite", R"({"projectId":"legacy-1"})").as_array()[0].find("error")->as_string(),
            "JSON metadata file not found");
}

TEST_F(ProjectStoreE2e, WithoutAppDataTheStoreRefusesPlainly) {
  // Runs the tool directly because invoke() sets APPDATA each time. The comparison covers all of
  // stdout, newline included.
  last_ = test::run_invoke_with_env({{"HOME", home().string()}}, "list_projects", "{}", root_.path() / "stderr.txt");
  EXPECT_EQ(last_.out, "{\"err\":\"APPDATA environment variable not set; cannot store app data.\"}\n");
}

// Projects created in one minute by separate processes at once each get a pack folder of their own.
TEST_F(ProjectStoreE2e, TwentyProcessesCreatingProjectsAtOnceGetTwentyPackFolders) {
  constexpr int count = 20;
  // Sized before the threads start, so each one writes an element of its own and the vector does
  // not move under them; no lock is needed.
  std::vector<test::InvokeRun> runs(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // i is captured by value, since the loop changes it while the threads already started are
    // still running.
    threads.emplace_back([&, i] {
      // Does not go through invoke(), which would have all the threads write last_ and share one
      // stderr file.
      runs[i] = test::run_invoke_with_env({{"APPDATA", app_data().string()}, {"HOME", home().string()}},
                                          "create_project", R"({"name":"P)" + std::to_string(i) + R"("})",
                                          root_.path() / ("stderr-" + std::to_string(i) + ".txt"));
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> ids, folders;
  for (const test::InvokeRun& r : runs) {
    auto line = json::parse(r.out);
    ASSERT_TRUE(line.ok() && line->find("ok")) << r.out << r.err;
    ids.insert(text_of(*line->find("ok"), "project_id"));
    folders.insert(text_of(*line->find("ok"), "internal_folder_name"));
  }
  // A set keeps equal values once, so 20 entries from 20 runs means that no two processes were
  // given the same id; the folders are checked in the same way.
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(folders.size(), 20u);
  std::set<std::string> stored;
  const json::Value listed = ok("list_projects");
  for (const json::Value& r : listed.as_array()) stored.insert(text_of(r, "internal_folder_name"));
  // The folders read back from the store are those the processes were told, so none was
  // overwritten by another after its reply.
  EXPECT_EQ(stored, folders);
  EXPECT_TRUE(last_.err.empty()) << last_.err;  // nothing half-made for the listing to warn about
}

// A NUL in a name or path is refused by every command that would store it: the system would end
// the path at it, so what is used would not be what was stored.
TEST_F(ProjectStoreE2e, NamesAndPathsWithANulCharacterAreRefused) {
  const std::string id = text_of(ok("create_project", R"({"name":"Alpha"})"), "project_id");
  const std::string before = json::write_compact(ok("load_project", R"({"projectId":")" + id + R"("})"));
  // A fragment without braces, to be joined with further members into the arguments of each
  // command below.
  const std::string project = R"("projectId":")" + id + R"(")";
  const fs::path book = home() / "book.pdf";
  // This file exists at exactly the path that remains when the override path below is cut at its
  // NUL, so a command that cut it there would find a real file.
  test::write_file(book, "%PDF-1.4\n");
  // The six characters of the JSON escape, not a NUL itself: the character comes into being when
  // the tool parses its arguments.
  const std::string nul = "\\u0000";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":"Al)" + nul + R"(pha"})", "Failed to create project: the project name contains a NUL character"},
      {R"({"name":"Beta","rootPath":"/data)" + nul + R"(/x"})",
       "Failed to create project: the root path contains a NUL character"},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(err("create_project", args), text);
  }
  // Each pair holds one member of updates and the words the refusal uses for it. In selected_paths
  // the first entry is valid, so one bad path is enough to refuse the whole update.
  const std::vector<std::pair<std::string, std::string>> updates = {
      {R"("project_name":"A)" + nul + R"(")", "the project name"},
      {R"("project_root_path":"/a)" + nul + R"(")", "the root path"},
      {R"("selected_paths":["/ok","/etc/passwd)" + nul + R"(.txt"])", "a selected path"},
      {R"("excluded_paths":["/a)" + nul + R"("])", "an excluded path"},
      {R"("last_synced_paths":["/a)" + nul + R"("])", "a synced path"},
      {R"("custom_labels":{"/a)" + nul + R"(":"A"})", "a labelled path"},
  };
  for (const auto& [update, what] : updates) {
    SCOPED_TRACE(update);
    EXPECT_EQ(err("update_project", "{" + project + R"(,"updates":{)" + update + "}}"),
              "Failed to update project: " + what + " contains a NUL character");
  }
  // The record is the same text as before the refused updates, and the listing after it shows that
  // the refused creations added no project.
  EXPECT_EQ(json::write_compact(ok("load_project", "{" + project + "}")), before);
  EXPECT_EQ(ids_of(ok("list_projects")), std::vector<std::string>{id});

  EXPECT_EQ(err("set_global_shortcuts", R"({"list":[{"id":"1","path":"/Work)" + nul + R"(/x","type":"local"}]})"),
            "Failed to save shortcuts: a shortcut path contains a NUL character");
  EXPECT_FALSE(fs::exists(app_dir() / "global_shortcuts.json"));
  EXPECT_EQ(err("set_epub_override", "{" + project + R"(,"epubUri":"epub://fp/1","overrideFilePath":")" +
                                         book.string() + nul + R"(.epub"})"),
            "Failed to set the EPUB override: the file path contains a NUL character");
  EXPECT_EQ(err("export_llm_context", "{" + project + R"(,"savePath":")" + (home() / "out").string() + nul + R"(x"})"),
            "Failed to export: the export folder path contains a NUL character");
  // Cut at its NUL, the export path would name this folder, so its absence shows that nothing was
  // exported to the shortened path.
  EXPECT_FALSE(fs::exists(home() / "out"));
}

// A well-formed id of no project: every command that takes one answers that it is not found and
// leaves nothing behind, so the listing after them has nothing to warn about.
TEST_F(ProjectStoreE2e, AnUnknownProjectIdCreatesNothing) {
  // Libraries to list, so the listing commands reach the project's store.
  test::write_file(home() / "Calibre Library" / "metadata.db", "");
  test::write_file(home() / "Documents" / "My Digital Editions" / "a.epub", "PK");
  const std::string id = "123e4567-e89b-42d3-a456-426614174000";
  const std::string project = R"("projectId":")" + id + R"(")";
  const std::string not_found = "Project metadata not found: " + id;
  // Each command with the arguments it needs besides the project id. These start with a comma
  // because they are appended after the projectId member.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"load_project", ""},
      {"load_project_summary", ""},
      {"update_project", R"(,"updates":{"project_name":"X"})"},
      {"save_last_project_id", ""},
      {"list_online_sources", ""},
      {"upsert_online_source", R"(,"url":"https://example.com/a")"},
      {"delete_online_source", R"(,"sourceId":"s1")"},
      {"refresh_online_source_metadata", R"(,"sourceId":"s1")"},
      {"list_calibre_books", ""},
      {"list_epub_books", ""},
      {"list_epub_overrides", ""},
      {"clear_epub_override", R"(,"epubUri":"epub://fp/1")"},
      {"check_for_new_files_in_directories", ""},
      {"export_llm_context_shape", ""},
  };
  for (const auto& [name, more] : commands) {
    SCOPED_TRACE(name);
    EXPECT_EQ(err(name, "{" + project + more + "}"), not_found);
    // Checked after each command rather than once at the end, so the trace names the command that
    // made the folder.
    EXPECT_FALSE(fs::exists(app_dir() / "projects" / id));
  }
  // The build answers after its events; its last line is the answer.
  const test::InvokeRun built = test::run_invoke_with_env({{"APPDATA", app_data().string()}, {"HOME", home().string()}},
                                                          "varnelith_project", "{" + project + "}",
                                                          root_.path() / "stderr.txt");
  EXPECT_NE(built.out.find(R"({"err":")" + not_found + "\"}\n"), std::string::npos) << built.out;
  EXPECT_FALSE(fs::exists(app_dir() / "projects" / id));
  EXPECT_EQ(ok("list_projects"), json::Value::array());
  // last_ belongs to the listing just above; the build's output went into built and did not
  // replace it.
  EXPECT_EQ(last_.err.find("[projects] Skipped"), std::string::npos) << last_.err;
}

}  // namespace
}  // namespace vl
