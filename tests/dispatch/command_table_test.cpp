// The command table and the argument decoding of every command wrapper.
#include "dispatch/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "dispatch/dispatcher.hpp"
#include "support/event_sinks.hpp"
#include "support/free_port.hpp"
#include "support/scoped_env.hpp"

namespace {

using vl::app::Mode;

using vl::test::NullSink;

TEST(CommandTable, HoldsExactlyTheEightyThreeCommands) {
  const auto table = vl::app::command_table();
  EXPECT_EQ(table.size(), 83u);
  std::set<std::string> now;
  std::size_t tasks_without_keys = 0;
  for (const auto& c : table) {
    if (c.mode == Mode::now) now.insert(std::string(c.name));
    if (c.mode == Mode::task && c.key_count == 0) ++tasks_without_keys;
    EXPECT_GE(c.name.size(), 8u);
    EXPECT_LE(c.name.size(), 40u);
  }
  // The library listings read every cover of a library: they run as tasks, off the window's thread.
  const std::set<std::string> expected_now = {
      "list_online_sources", "upsert_online_source", "delete_online_source", "detect_calibre_library",
      "detect_ade_library",  "list_epub_overrides",  "set_epub_override",    "clear_epub_override",
      "get_global_shortcuts", "set_global_shortcuts"};
  EXPECT_EQ(now, expected_now);
  // 11 plain ones, and the two sign-in starters that take only the application handle.
  EXPECT_EQ(tasks_without_keys, 13u);
}

TEST(CommandTable, MatchesNamesExactly) {
  EXPECT_NE(vl::app::find_command("load_project"), nullptr);
  for (const char* name : {"Load_project", "load_project ", " load_project", "load_projec", "LOAD_PROJECT", ""}) {
    EXPECT_EQ(vl::app::find_command(name), nullptr) << name;
  }
  const auto* shorter = vl::app::find_command("list_microsoft_messages");
  const auto* longer = vl::app::find_command("list_microsoft_messages_for_conversation");
  ASSERT_NE(shorter, nullptr);
  ASSERT_NE(longer, nullptr);
  EXPECT_NE(shorter, longer);
  EXPECT_EQ(shorter->key_count, 3u);
  EXPECT_EQ(longer->key_count, 2u);
}

// Runs one command through the dispatcher and returns its reply as {"ok":..} or {"err":..}.
std::string invoke(vl::app::Dispatcher& d, std::string_view name, std::string_view args) {
  std::promise<vl::commands::Reply> p;
  auto f = p.get_future();
  if (!d.dispatch_command(name, *vl::json::parse(args), [&](vl::commands::Reply r) { p.set_value(std::move(r)); }))
    return "unhandled";
  auto r = f.get();
  if (r.ok()) return "ok:" + vl::json::write_compact(*r);
  return "err:" + r.error().text;
}

struct ArgCase {
  const char* name;
  const char* args;
  const char* reply;
};

const ArgCase arg_cases[] = {
    {"list_online_sources", "{}",
     "err:invalid args `projectId` for command `list_online_sources`: command list_online_sources missing required "
     "key projectId"},
    {"load_project", "[]",
     "err:invalid args `projectId` for command `load_project`: command load_project missing required key projectId"},
    {"load_project", R"({"projectId":null})",
     "err:invalid args `projectId` for command `load_project`: invalid type: null, expected a string"},
    {"set_epub_override", R"({"projectId":"p","epubUri":5,"overrideFilePath":"x"})",
     "err:invalid args `epubUri` for command `set_epub_override`: invalid type: integer `5`, expected a string"},
    {"set_epub_override", R"({"projectId":"p"})",
     "err:invalid args `epubUri` for command `set_epub_override`: command set_epub_override missing required key "
     "epubUri"},
    {"list_directory_contents", R"({"dirPath":"/","showHidden":"yes"})",
     "err:invalid args `showHidden` for command `list_directory_contents`: invalid type: string \"yes\", expected a "
     "boolean"},
    {"count_directory_selection_preview", R"({"rootPath":"/"})",
     "err:invalid args `convertMarkdownSources` for command `count_directory_selection_preview`: command "
     "count_directory_selection_preview missing required key convertMarkdownSources"},
    {"validate_paths", R"({"paths":["a",{}]})",
     "err:invalid args `paths` for command `validate_paths`: invalid type: map, expected a string"},
    {"validate_paths", R"({"paths":"a"})",
     "err:invalid args `paths` for command `validate_paths`: invalid type: string \"a\", expected a sequence"},
    {"store_google_oauth_tokens", R"({"accessToken":"a","refreshToken":"r","expiresIn":3.0,"scope":"s"})",
     "err:invalid args `expiresIn` for command `store_google_oauth_tokens`: invalid type: floating point `3.0`, "
     "expected i64"},
    {"store_google_oauth_tokens", R"({"accessToken":"a","refreshToken":"r","expiresIn":9223372036854775808,"scope":"s"})",
     "err:invalid args `expiresIn` for command `store_google_oauth_tokens`: invalid value: integer "
     "`9223372036854775808`, expected i64"},
    // Optional keys: absent and null both mean none, so decoding reaches the body.
    {"oauth_debug_build_token_exchange_curl", R"({"code":"c","state":"s","includeSecrets":null})",
     "ok:\"Google Drive/Gmail authorization code is exchanged via the Supabase edge function "
     "`google-oauth-token-exchange` (PKCE + server-side client secret). No direct curl to oauth2.googleapis.com from "
     "the desktop app.\""},
    {"get_app_version", R"({"anything":[1,2,{"x":null}]})", "ok:\"1.0.3\""},
    {"cancel_varnelith", "{}", "ok:true"},
    {"Command_that_is_not", "{}", "unhandled"},
};

TEST(CommandWrappers, DecodeArgumentsWithTheirExactTexts) {
  NullSink sink;
  vl::app::Dispatcher d(sink, 2, 1);
  for (const auto& c : arg_cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(invoke(d, c.name, c.args), c.reply);
  }
}

TEST(CommandWrappers, EveryBodyAnswersOnceAndNoneFakesSuccess) {
  // Without an application-data folder the store's commands fail honestly, and none of them can
  // touch a real user's folder.
  vl::test::ScopedEnv env;
  env.unset("APPDATA");
  env.unset("MICROSOFT_APPLICATION_CLIENT_ID");
  env.unset("VARNELITH_GOOGLE_REDIRECT_URI");
  // The library detections look under the home folder only: one that holds no library.
  env.set("HOME", "/nonexistent-home-of-the-command-table-test");
  env.unset("USERPROFILE");
  // The loopback listener this starts stays for the life of the process, with its sink.
  static NullSink sink;
  vl::app::Dispatcher d(sink, 4, 1);
  vl::utils::RemoteEndpoints endpoints = vl::utils::production_endpoints();
  endpoints.oauth_callback = "http://127.0.0.1:" + std::to_string(vl::test::free_loopback_port());
  d.use_endpoints(endpoints);
  // Commands that answer without arguments and without the application-data folder.
  const std::set<std::string> built = {"get_app_version",
                                       "cancel_varnelith",
                                       "get_home_directory",
                                       "detect_ollama",
                                       "ensure_supabase_oauth_listener",
                                       "get_google_oauth_config_resolution",
                                       "oauth_debug_dump_google_credential_file",
                                       "detect_calibre_library",
                                       "detect_ade_library"};
  for (const auto& c : vl::app::command_table()) {
    // Every key absent: decoding fails on the first required key, or the body runs.
    const std::string reply = invoke(d, c.name, "{}");
    SCOPED_TRACE(std::string(c.name) + " -> " + reply);
    if (built.count(std::string(c.name))) {
      EXPECT_EQ(reply.rfind("ok:", 0), 0u);
    } else {
      EXPECT_EQ(reply.rfind("err:", 0), 0u);
    }
  }
  d.wait_idle();
}

TEST(Dispatcher, ReportsUnknownNamesAsNotHandled) {
  EXPECT_EQ(vl::app::unknown_command_text("nope"), "Command nope not found");
}

}  // namespace
