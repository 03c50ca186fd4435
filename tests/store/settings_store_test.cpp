// settings.json: defaults without a file, the backup and temporary siblings of a save, the
// readers' fill rules, failures that leave the file alone, and the lock around changes.
#include "store/settings_store.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "utils/test_env.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;

// The helpers turn a failed result into a test failure, so tests use them where a load or save
// must succeed, and call load_global_settings or save_global_settings directly where they expect
// an error.
class SettingsStore : public test::AppDataTest {
 protected:
  fs::path file() const { return app_dir() / "settings.json"; }
  // An ASSERT macro needs a void function, so a failed load is recorded with EXPECT and
  // default-constructed settings are returned to let the test go on.
  model::GlobalSettings load() {
    auto loaded = load_global_settings();
    EXPECT_TRUE(loaded.ok()) << loaded.error().text;
    return loaded.ok() ? std::move(loaded).value() : model::GlobalSettings{};
  }
  // The ASSERT leaves only this helper: the calling test records the failure but still runs its
  // next lines.
  void save(const model::GlobalSettings& s) {
    auto saved = save_global_settings(s);
    ASSERT_TRUE(saved.ok()) << saved.error().text;
  }
};

TEST_F(SettingsStore, NoFileGivesTheDefaultsAndCreatesNothing) {
  EXPECT_EQ(load(), model::default_global_settings());
  EXPECT_FALSE(fs::exists(app_dir()));
}

TEST_F(SettingsStore, SaveWritesEveryKeyIndentedAndKeepsThePreviousFileAsBackup) {
  model::GlobalSettings first;
  first.last_project_id = "p1";
  save(first);
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json.bak"));  // nothing to back up yet
  EXPECT_FALSE(fs::exists(app_dir() / "projects"));            // only the folder itself is made
  const std::string first_text = test::read_file(file());
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means
  // "starts with". This fixes the order of the first two keys and the two-space indent.
  EXPECT_EQ(first_text.rfind("{\n  \"last_project_id\": \"p1\",\n  \"use_local_ai_automatically\": false,", 0), 0u)
      << first_text;
  EXPECT_NE(first_text.back(), '\n');

  model::GlobalSettings second;
  // last_project_id stays unset here, so the null expected below shows that a save replaces the
  // whole content and does not merge in the "p1" of the first save.
  second.theme = "dark";
  save(second);
  EXPECT_EQ(test::read_file(app_dir() / "settings.json.bak"), first_text);
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json.tmp"));
  const std::string second_text = test::read_file(file());
  EXPECT_NE(second_text.find("\"last_project_id\": null,"), std::string::npos);
  // An object whose members are all unset is still written out with its keys, one indent level
  // deeper.
  EXPECT_NE(second_text.find("\"google_oauth\": {\n    \"client_id\": null,\n    \"redirect_base\": null\n  },"),
            std::string::npos);
  EXPECT_NE(second_text.find("\"web\": null"), std::string::npos);
  EXPECT_EQ(load(), second);
}

TEST_F(SettingsStore, MissingKeysTakeTheirDefaultsAtEveryLevel) {
  test::write_file(file(), "{}");
  EXPECT_EQ(load(), model::default_global_settings());

  // One key is given at each of three levels, and its siblings are left out. The unknown key must
  // be ignored, not rejected.
  test::write_file(file(), R"({"theme":"dark","consent":{"owner_name":"Ann","defaults":{"training_allowed":true}},
                             "unknown":[1]})");
  auto expected = model::default_global_settings();
  expected.theme = "dark";
  expected.consent.owner_name = "Ann";
  expected.consent.defaults.training_allowed = true;
  const auto loaded = load();
  EXPECT_EQ(loaded, expected);
  // These two are also checked by value, because the expected settings above come from
  // default_global_settings() and would follow a changed default.
  EXPECT_TRUE(loaded.consent.include_metadata);
  EXPECT_TRUE(loaded.consent.defaults.attribution_required);
}

TEST_F(SettingsStore, UnreadableFileFailsEveryReaderAndIsNeverOverwrittenByAChange) {
  struct Case {
    const char* content;
    const char* prefix;
  };
  // The cases are broken syntax, a repeated key, which is an error rather than "last one wins",
  // and the byte 0xff, which can't occur in UTF-8 and is reported as a read failure, not a parse
  // failure.
  const Case cases[] = {
      {"{not json", "Failed to parse settings JSON: "},
      {R"({"theme":"a","theme":"b"})", "Failed to parse settings JSON: duplicate field `theme`"},
      {"{\"theme\":\"\xff\"}", "Failed to read settings file: invalid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    test::write_file(file(), c.content);
    auto loaded = load_global_settings();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().text.rfind(c.prefix, 0), 0u) << loaded.error().text;
    bool called = false;
    // The lambda sets the flag and returns true, which would ask for a save. An unchanged file and
    // an unset flag show that the failed load ends the change before the callback runs.
    auto changed = modify_global_settings([&](model::GlobalSettings&) { return called = true; });
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().text, loaded.error().text);
    EXPECT_FALSE(called);
    EXPECT_EQ(test::read_file(file()), c.content);
  }
}

TEST_F(SettingsStore, FailedWriteOrRenameLeavesThePreviousFile) {
  model::GlobalSettings before;
  before.theme = "before";
  save(before);
  const std::string before_text = test::read_file(file());
  model::GlobalSettings after;
  after.theme = "after";

  // The temporary sibling cannot be written: a folder holds its name.
  fs::create_directories(app_dir() / "settings.json.tmp");
  auto saved = save_global_settings(after);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text.rfind("Failed to write settings file: ", 0), 0u) << saved.error().text;
  EXPECT_EQ(test::read_file(file()), before_text);
  // The blocking folder has to go, or the next save would fail at the write again and never reach
  // the rename.
  fs::remove(app_dir() / "settings.json.tmp");

  // The rename cannot replace the target: a folder with content holds its name.
  fs::remove(file());
  // The child folder matters: a rename can't put a file over a folder, and the child's survival
  // shows that the target was not cleared away first.
  fs::create_directories(file() / "inside");
  saved = save_global_settings(after);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text.rfind("Failed to rename temp file: ", 0), 0u) << saved.error().text;
  EXPECT_TRUE(fs::exists(file() / "inside"));
}

TEST_F(SettingsStore, WithoutAppDataNothingIsReadOrWritten) {
  env_.unset("APPDATA");
  const std::string text = "APPDATA environment variable not set; cannot store app data.";
  EXPECT_EQ(load_global_settings().error().text, text);
  EXPECT_EQ(save_global_settings({}).error().text, text);
}

TEST_F(SettingsStore, ConcurrentChangesAreNeverLost) {
  model::GlobalSettings start;
  // The theme serves as a counter, so it must hold a number from the start for std::stoi to accept
  // it.
  start.theme = "0";
  save(start);
  constexpr int threads = 6;
  constexpr int rounds = 15;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([] {
      for (int i = 0; i < rounds; ++i) {
        // Reading and incrementing happen inside one callback. If two threads could load the same
        // value, say 7, both would save 8 and one step would be lost. With 6 threads of 15 rounds
        // the final value must be exactly 90.
        auto changed = modify_global_settings([](model::GlobalSettings& s) {
          s.theme = std::to_string(std::stoi(s.theme) + 1);
          return true;
        });
        EXPECT_TRUE(changed.ok()) << changed.error().text;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(load().theme, std::to_string(threads * rounds));
}

TEST_F(SettingsStore, ChangeThatSavesNothingWritesNoFile) {
  // Returning false counts as success without a save. No file existed before, so its absence
  // proves that not even the defaults were written.
  auto changed = modify_global_settings([](model::GlobalSettings&) { return false; });
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace vl::store
