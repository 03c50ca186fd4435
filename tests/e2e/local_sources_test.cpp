// The local-source commands end to end: each runs in its own varnelith-invoke process against a
// temporary APPDATA and HOME and real files.
#include <gtest/gtest.h>

#include <chrono>

#include "e2e/invoke_home.hpp"
#include "e2e/invoke_runner.hpp"
#include "json/writer.hpp"
#include "utils/test_env.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

// These tests call the commands one process at a time, so a later call can build on an earlier one
// only through what is stored on disk. The fixture gives every call of a test the same APPDATA and
// HOME, which is how a project made by one run is found by the next. A test either unwraps the
// reply with ok() or compares the raw output where its exact text matters.
class LocalSourcesE2e : public test::InvokeHomeTest {
 protected:
  // Every run writes the same stderr.txt from empty; the runner has read it into the result before
  // the next run starts.
  test::InvokeRun run(const std::string& name, const std::string& args = "{}") {
    return test::run_invoke_with_env(
        invoke_env(), name, args,
        root_.path() / "stderr.txt");
  }
  // The value of the last line, {"ok": value}.
  json::Value ok(const test::InvokeRun& r) {
    std::string_view out = r.out;
    // Without this the search below would find the final break and leave an empty line to parse.
    // For "event\n{...}\n" it now finds the break at 5, and the reply starts at 6.
    if (out.ends_with('\n')) out.remove_suffix(1);
    const std::size_t start = out.rfind('\n');
    auto line = json::parse(start == std::string_view::npos ? out : out.substr(start + 1));
    EXPECT_TRUE(line.ok()) << r.out;
    const json::Value* value = line.ok() ? line->find("ok") : nullptr;
    EXPECT_NE(value, nullptr) << r.out;
    // Returned by value, since the pointer leads into the parsed line, which ends with this
    // function.
    return value ? *value : json::Value();
  }
  // The result carries its own quotes and escapes, so a path can be joined straight into the raw
  // JSON pieces below.
  static std::string q(const std::string& s) { return json::write_compact(json::Value(s)); }

};

TEST_F(LocalSourcesE2e, DetectOllamaAnswersFalseWhenNothingListens) {
  const auto start = std::chrono::steady_clock::now();
  const auto r = run("detect_ollama");
  // The limit covers the child's whole life, because run() returns only after it has exited.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  EXPECT_EQ(r.out, "{\"ok\":false}\n");
}

TEST_F(LocalSourcesE2e, TreeAndScanOfARealFolder) {
  const fs::path docs = root_.path() / "docs";
  test::write_file(docs / "a.txt", "x");
  test::write_file(docs / "b.png", "x");
  fs::create_directories(docs / "empty");
  const json::Value tree = ok(run("read_directory_tree", R"({"rootPath":)" + q(docs.string()) + "}"));
  ASSERT_TRUE(tree.is_object());
  // The folder comes first although "a.txt" sorts before "empty" by name, and its children are
  // null, not an empty array.
  EXPECT_EQ(tree.find("children")->as_array()[0].find("name")->as_string(), "empty");
  EXPECT_TRUE(tree.find("children")->as_array()[0].find("children")->is_null());

  const json::Value scan = ok(run("scan_selected_files", R"({"selectedPaths":[)" + q(docs.string()) + "]}"));
  // Of the two files in docs, a.txt is supported and b.png is not; the empty folder adds to
  // neither count.
  EXPECT_EQ(json::write_compact(*scan.find("supported_count")), "1");
  EXPECT_EQ(json::write_compact(*scan.find("total_unsupported_count")), "1");
}

TEST_F(LocalSourcesE2e, SummaryScanOfAStoredProject) {
  const fs::path docs = root_.path() / "docs";
  test::write_file(docs / "a.txt", "x");
  const json::Value created = ok(run("create_project", R"({"name":"P","rootPath":null,"rootType":"folder"})"));
  const std::string id = created.find("project_id")->as_string();
  // One folder holding one file and two mail addresses: the scan below reports 1 supported file
  // and 3 items in total. ok() is called for its checks alone, so a refused update fails here.
  ok(run("update_project", R"({"projectId":)" + q(id) + R"(,"updates":{"selected_paths":[)" + q(docs.string()) +
                               R"(,"gmail-thread://acc/t1","gmail://acc/m1"]}})"));
  // The raw run is kept because the test also checks the line before the reply, the order of the
  // keys and standard error.
  const auto r = run("varnelith_summary_scan", R"({"projectId":)" + q(id) + "}");
  EXPECT_EQ(r.out.rfind("[varnelith][email] summary scan invoked\n", 0), 0u) << r.out;
  // The reply line as written, keys in the reply's order.
  EXPECT_NE(r.out.find(R"({"ok":{"supported_files":1,"unsupported_files":0,"unsupported_sample":[],)"
                       R"("total_items_to_convert":3,)"
            R"("knowledge_count":0,"cloud_file_items":0,"max_allowed_files":5000,"email_thread_count":2,)"
            R"("email_message_count":1,"export_freshness":{"computed":true,"has_baseline":false,"modified_files":0,)"
            R"("new_files":0,"new_emails":0},"excluded_files":0}})" "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("[WARN] [summary] thread message count skipped: "), std::string::npos) << r.err;

  EXPECT_EQ(run("check_for_new_files_in_directories", R"({"projectId":)" + q(id) + "}").out, "{\"ok\":false}\n");
  // An unknown project id is answered with an "err" reply; only the start of its message is
  // compared.
  const auto missing = run("varnelith_summary_scan", R"({"projectId":"nope"})");
  EXPECT_NE(missing.out.find("{\"err\":\"Failed to load project metadata: "), std::string::npos) << missing.out;
}

}  // namespace
}  // namespace vl
