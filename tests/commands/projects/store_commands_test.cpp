// The project, settings and shortcut commands through the real dispatcher: JSON arguments in,
// one reply out, against a temporary application-data folder.
#include <gtest/gtest.h>

#include <future>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "dispatch/dispatcher.hpp"
#include "model/settings.hpp"
#include "utils/test_env.hpp"
#include "support/command_invoke.hpp"
#include "support/event_sinks.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

using vl::test::NullSink;

class StoreCommands : public test::AppDataTest {
 protected:
  // "ok:" and the compact reply, or "err:" and the error text.
  std::string invoke(std::string_view name, std::string_view args = "{}") {
    // The capture must be closed again before returning, because the next invoke opens another one
    // on the same stream.
    testing::internal::CaptureStderr();
    std::string reply = test::invoke_command(dispatcher_, name, args);
    testing::internal::GetCapturedStderr();
    return reply;
  }
  // For commands expected to succeed: hands the reply to the helper that yields its JSON value,
  // together with the name and arguments of the call.
  json::Value ok_value(std::string_view name, std::string_view args = "{}") {
    return test::ok_reply_value(name, args, invoke(name, args));
  }

  NullSink sink_;
  // The dispatcher is built from sink_, which therefore has to be declared before it.
  app::Dispatcher dispatcher_{sink_, 2, 1};
};

TEST_F(StoreCommands, CreateUpdateAndLoadAProject) {
  const std::string created_reply = invoke("create_project", R"({"name":"Docs","rootPath":null,"rootType":"file"})");
  ASSERT_EQ(created_reply.rfind("ok:", 0), 0u) << created_reply;
  // substr(3) removes the "ok:" tag and leaves the JSON.
  const json::Value created = *json::parse(created_reply.substr(3));
  const std::string id = created.find("project_id")->as_string();
  EXPECT_EQ(created.find("project_name")->as_string(), "Docs");
  EXPECT_EQ(created.find("project_root_type")->as_string(), "file");
  EXPECT_TRUE(created.find("project_root_path")->is_null());
  // Comparing whole replies shows that the stored project reads back exactly as creation returned
  // it, including field order and null values.
  EXPECT_EQ(invoke("load_project", R"({"projectId":")" + id + R"("})"), created_reply);

  const std::string updated_reply = invoke(
      "update_project", R"({"projectId":")" + id +
                            R"(","updates":{"excluded_paths":["C:\\Data\\","C:/Data","name//","/"],"project_id":"x"}})");
  ASSERT_EQ(updated_reply.rfind("ok:", 0), 0u) << updated_reply;
  const json::Value updated = *json::parse(updated_reply.substr(3));
  EXPECT_EQ(json::write_compact(*updated.find("excluded_paths")), R"(["C:/Data","name"])");
  // The update also carried a project_id of "x", which does not replace the real one.
  EXPECT_EQ(updated.find("project_id")->as_string(), id);
  EXPECT_EQ(invoke("load_project", R"({"projectId":")" + id + R"("})"), updated_reply);
}

TEST_F(StoreCommands, BadUpdatesAreRefusedBeforeAnythingIsRead) {
  const std::string id = ok_value("create_project").find("project_id")->as_string();
  // A snapshot of the record before the refused updates, compared at the end to show that neither
  // changed it.
  const std::string before = invoke("load_project", R"({"projectId":")" + id + R"("})");
  // A string where a list is needed and a missing updates key are both refused as argument errors,
  // with the argument and the command named in the message.
  EXPECT_EQ(invoke("update_project", R"({"projectId":")" + id + R"(","updates":{"selected_paths":"a"}})"),
            "err:invalid args `updates` for command `update_project`: invalid type: string \"a\", expected a "
            "sequence");
  EXPECT_EQ(invoke("update_project", R"({"projectId":")" + id + R"("})"),
            "err:invalid args `updates` for command `update_project`: command update_project missing required key "
            "updates");
  EXPECT_EQ(invoke("load_project", R"({"projectId":")" + id + R"("})"), before);
}

TEST_F(StoreCommands, SettingsDefaultsReplacementAndTheLastProject) {
  EXPECT_EQ(invoke("get_settings"), "ok:" + json::to_compact(model::default_global_settings()));
  EXPECT_EQ(invoke("get_last_project_id"), "ok:null");
  // Asking for the settings answers with defaults and does not create the settings file.
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json"));

  // Only the id of a project that exists is remembered.
  EXPECT_EQ(invoke("save_last_project_id", R"({"projectId":"p1"})"), "err:Project metadata not found: p1");
  // An id shaped like a path is refused for its form, with another message than a well-formed id
  // that has no project. Neither attempt creates the settings file.
  EXPECT_EQ(invoke("save_last_project_id", R"({"projectId":"../x"})"), "err:Invalid project id: ../x");
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json"));
  const std::string id = ok_value("create_project").find("project_id")->as_string();
  EXPECT_EQ(invoke("save_last_project_id", R"({"projectId":")" + id + R"("})"), "ok:null");
  EXPECT_EQ(invoke("get_last_project_id"), "ok:\"" + id + "\"");
  // A whole record replaces the stored one: what it lacks takes its default.
  EXPECT_EQ(invoke("update_settings", R"({"newSettings":{"theme":"dark","consent":{"owner_name":"Ann"}}})"), "ok:null");
  // The expected record starts from the defaults and sets just the two values that were sent, at
  // both nesting levels: theme on the record and owner_name inside consent.
  model::GlobalSettings expected;
  expected.theme = "dark";
  expected.consent.owner_name = "Ann";
  EXPECT_EQ(invoke("get_settings"), "ok:" + json::to_compact(expected));
  // A value of the wrong type is refused while the arguments are read, so the error names
  // newSettings and the expected type.
  EXPECT_EQ(invoke("update_settings", R"({"newSettings":{"theme":5}})"),
            "err:invalid args `newSettings` for command `update_settings`: invalid type: integer `5`, expected a "
            "string");
}

TEST_F(StoreCommands, ShortcutsAreStoredInTheirComparisonForm) {
  EXPECT_EQ(invoke("set_global_shortcuts", R"({"list":[{"id":"1","path":"C:\\A\\","type":"local","label":"A"}]})"),
            R"(ok:[{"id":"1","path":"C:/A","type":"local","label":"A"}])");
  EXPECT_EQ(invoke("get_global_shortcuts"), R"(ok:[{"id":"1","path":"C:/A","type":"local","label":"A"}])");
  EXPECT_EQ(invoke("set_global_shortcuts", R"({"list":[{"id":"2","path":"/b"}]})"),
            "err:invalid args `list` for command `set_global_shortcuts`: missing field `type`");
  // The type is matched with its case. A missing type fails as an argument error, while a present
  // but unknown one reaches the command's own check and gets its own wording.
  EXPECT_EQ(invoke("set_global_shortcuts", R"({"list":[{"id":"2","path":"/b","type":"Local"}]})"),
            "err:Invalid shortcut type 'Local': expected 'local' or 'drive'");
  // Neither refused list has replaced the stored one.
  EXPECT_EQ(invoke("get_global_shortcuts"), R"(ok:[{"id":"1","path":"C:/A","type":"local","label":"A"}])");
}

TEST_F(StoreCommands, SmallFactsAndTheDiscardedLog) {
  // The path is written as a JSON string, so quotes and characters that need escaping match the
  // reply.
  EXPECT_EQ(invoke("get_app_support_dir"), "ok:" + json::write_compact(json::Value(app_dir().string())));
  EXPECT_TRUE(fs::is_directory(app_dir() / "logs"));
  EXPECT_EQ(invoke("write_log", R"({"message":"m","level":"info"})"), "ok:null");
  // level is required: without it the call is refused before the message is handled.
  EXPECT_EQ(invoke("write_log", R"({"message":"m"})"),
            "err:invalid args `level` for command `write_log`: command write_log missing required key level");
  EXPECT_EQ(invoke("get_app_version"), "ok:\"1.0.3\"");
}

TEST_F(StoreCommands, DeletionAndMigrationAnswers) {
  // The project is also made the last used one, so that its deletion can be seen to clear that
  // setting.
  const std::string id = ok_value("create_project").find("project_id")->as_string();
  EXPECT_EQ(invoke("save_last_project_id", R"({"projectId":")" + id + R"("})"), "ok:null");
  EXPECT_EQ(invoke("migrate_json_to_sqlite", R"({"projectId":5})"),
            "err:invalid args `projectId` for command `migrate_json_to_sqlite`: invalid type: integer `5`, expected a "
            "string");
  // The migration answers with one entry per outcome here: a project without a JSON file puts the
  // error inside its entry while the command itself succeeds.
  const json::Value migrated = ok_value("migrate_json_to_sqlite", R"({"projectId":null})");
  ASSERT_EQ(migrated.as_array().size(), 1u);
  EXPECT_EQ(migrated.as_array()[0].find("error")->as_string(), "JSON metadata file not found");

  EXPECT_EQ(invoke("delete_project", R"({"projectId":")" + id + R"("})"), "ok:true");
  // Deleting the project also ends its role as last project, so no dangling id is returned.
  EXPECT_EQ(invoke("get_last_project_id"), "ok:null");
  // Deleting an id that is already gone answers false and is not an error.
  EXPECT_EQ(invoke("delete_project", R"({"projectId":")" + id + R"("})"), "ok:false");
  ok_value("create_project");
  ok_value("create_project");
  // The first project was deleted above, so the count covers just the two created since.
  EXPECT_EQ(invoke("delete_all_projects"), "ok:2");
  EXPECT_EQ(invoke("list_projects"), "ok:[]");
  EXPECT_EQ(invoke("load_project_summary", R"({"projectId":"../x"})"), "err:Invalid project id: ../x");
}

}  // namespace
}  // namespace vl
