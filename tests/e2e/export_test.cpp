// The export commands end to end: a stored project with a pack written here (combined text,
// navigation, export-gate files), exported through varnelith-invoke with scripted dialogs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <zip.h>

#include <algorithm>
#include <ctime>

#include "context_pack/bundle_index.hpp"
#include "e2e/invoke_home.hpp"
#include "e2e/invoke_runner.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "utils/database.hpp"
#include "utils/file_io.hpp"
#include "utils/test_env.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view thread_uri = "gmail-thread://acc/t1";

class ExportE2e : public test::InvokeHomeTest {
 protected:
  void SetUp() override {
    InvokeHomeTest::SetUp();
    const json::Value created = ok(run("create_project", R"({"name":"Field Notes","rootPath":null,"rootType":"folder"})"));
    id_ = created.find("project_id")->as_string();
    combined_ = library() /
                created.find("internal_folder_name")->as_string() / "combined";
    ok(run("update_project", R"({"projectId":)" + q(id_) + R"(,"updates":{"selected_paths":[)" + q(std::string(thread_uri)) +
                                 "]}}"));
    test::write_file(combined_ / "files.md", "\n\n[id: ctx_001]\n\n# a.txt\n\nAlpha body.\n");
    test::write_file(combined_ / "varnelith_pack_navigation.json",
                     R"({"v":1,"file_tree_markdown":"# File Structure\n\n- docs/\n","entries":[{"ctx_id":"ctx_001",)"
                     R"("file_id":"f1","name":"a.txt","doc_type":"document","source":"docs/a.txt","summary":"Alpha"}]})");
    test::write_file(combined_ / "varnelith_context_schema.txt", "v3");
    test::write_file(combined_ / "varnelith_tresk_inputs_snapshot.json",
                     R"({"v":1,"schema_version":"v3","selected_paths":[")" + std::string(thread_uri) +
                         R"("],"excluded_paths":[],"folder_paths":[],"local_files":{},"email_threads":{")" +
                         std::string(thread_uri) + R"(":2},"remote_uri_fingerprints":{}})");
  }
  test::InvokeRun run(const std::string& name, const std::string& args = "{}", const std::string& dialogs = "") {
    std::map<std::string, std::string> env = invoke_env();
    env["TZ"] = "UTC";
    if (!dialogs.empty()) env["VARNELITH_INVOKE_DIALOGS"] = dialogs;
    return test::run_invoke_with_env(env, name, args, root_.path() / "stderr.txt");
  }
  static std::vector<json::Value> lines(const test::InvokeRun& r) {
    std::vector<json::Value> out;
    std::size_t start = 0;
    while (start < r.out.size()) {
      const std::size_t end = r.out.find('\n', start);
      auto v = json::parse(std::string_view(r.out).substr(start, end - start));
      EXPECT_TRUE(v.ok()) << r.out;
      if (v.ok()) out.push_back(*v);
      start = end == std::string::npos ? r.out.size() : end + 1;
    }
    return out;
  }
  json::Value ok(const test::InvokeRun& r) {
    const auto all = lines(r);
    const json::Value* value = all.empty() ? nullptr : all.back().find("ok");
    EXPECT_NE(value, nullptr) << r.out << r.err;
    return value ? *value : json::Value();
  }
  static std::string q(const std::string& s) { return json::write_compact(json::Value(s)); }
  static std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    return date;
  }
  std::string export_args() const {
    return R"({"projectId":)" + q(id_) + R"(,"savePath":)" + q((root_.path() / "Exports").string()) + "}";
  }
  fs::path export_dir() const { return root_.path() / "Exports" / "Field Notes"; }
  std::string bundle_name() const { return "Field Notes_context_" + today() + "-v1.md"; }

  std::string id_;
  fs::path combined_;
};

// The command program opens the ZIP library only when it writes the kit (it does not link it).
TEST_F(ExportE2e, AProjectThatAsksForTheProvenanceKitGetsOneBesideTheBundle) {
  {
    auto c = db::Connection::open(appdata() / "Varnelith" / "projects" / id_ / "metadata.db", db::OpenMode::read_write);
    ASSERT_TRUE(c.ok()) << c.error().text;
    ASSERT_TRUE(c->execute("UPDATE projects SET export_with_provenance = 1").ok());
  }
  ok(run("export_llm_context", export_args()));
  const fs::path kit = export_dir() / "project_provenance_kit.zip";
  int code = 0;
  zip_t* archive = zip_open(kit.c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(archive, nullptr) << "error " << code;
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    names.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
  }
  zip_discard(archive);
  EXPECT_NE(std::find(names.begin(), names.end(), "version_metadata.json"), names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(ExportE2e, BuiltPackExportsOneValidBundleAndTheBaseline) {
  const auto r = run("export_llm_context", export_args());
  const json::Value reply = ok(r);
  EXPECT_EQ(reply.find("export_dir")->as_string(), export_dir().string());
  EXPECT_EQ(reply.find("primary_output_path")->as_string(), (export_dir() / bundle_name()).string());
  const std::string bundle = test::read_file(export_dir() / bundle_name());
  const auto valid = context_pack::validate_bundle_v3(bundle);
  EXPECT_TRUE(valid.ok()) << valid.error().text;
  // The project does not ask for the provenance kit.
  EXPECT_FALSE(fs::exists(export_dir() / "project_provenance_kit.zip"));
  std::vector<std::string> events;
  for (const auto& line : lines(r)) {
    if (const auto* e = line.find("event")) events.push_back(e->as_string() + " " + json::write_compact(*line.find("payload")));
  }
  // The thread cannot be counted here: the pack is exported as built, with one warning.
  ASSERT_EQ(events.size(), 4u) << r.out;
  EXPECT_EQ(events[0].rfind("qv://export-warning {\"message\":\"1 e-mail thread could not be re-checked", 0), 0u);
  EXPECT_EQ(events[3].rfind("qv://export-progress", 0), 0u);
  EXPECT_NE(r.out.find(R"({"event":"qv://export-progress","payload":{"stage":"complete","current":2,"total":2,"percent":100}})"),
            std::string::npos);

  const json::Value project = ok(run("load_project", R"({"projectId":)" + q(id_) + "}"));
  const std::string at = project.find("last_export_at")->as_string();
  EXPECT_TRUE(at.ends_with("+00:00")) << at;
  EXPECT_EQ(project.find("last_export_snapshot_json")->as_string(),
            R"({"v":1,"folder_paths":[],"local_files":{},"email_threads":{}})");

  const json::Value shape = ok(run("export_llm_context_shape", R"({"projectId":)" + q(id_) + "}"));
  EXPECT_EQ(json::write_compact(shape), R"({"folder_name":"Field Notes","part_count":1,"uses_nav_layout":true})");
}

TEST_F(ExportE2e, SecondExportAsksAndReplaceOrCancel) {
  ok(run("export_llm_context", export_args()));
  // No one to answer: a cancel, and the first export stays.
  const auto unanswered = run("export_llm_context", export_args());
  EXPECT_NE(unanswered.out.find(R"({"err":"Export cancelled by user."})"), std::string::npos) << unanswered.out;
  EXPECT_TRUE(fs::exists(export_dir() / bundle_name()));

  const auto replaced = run("export_llm_context", export_args(), R"(["yes"])");
  ok(replaced);
  const auto all = lines(replaced);
  const auto dialog = std::find_if(all.begin(), all.end(), [](const json::Value& l) { return l.find("dialog") != nullptr; });
  ASSERT_NE(dialog, all.end()) << replaced.out;
  EXPECT_EQ(dialog->find("dialog")->find("title")->as_string(), "Export folder exists");
  // The folder was emptied first, so the version starts again at 1.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(export_dir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{bundle_name()}));

  // A file of the user's in the folder: Replace keeps everything.
  test::write_file(export_dir() / "mine.txt", "keep");
  const auto kept = run("export_llm_context", export_args(), R"(["yes"])");
  const std::string why = "The export folder " + json::write_compact(json::Value(export_dir().string())) +
                          " was not replaced: it holds \"mine.txt\", which an earlier export did not write.";
  EXPECT_NE(kept.out.find(json::write_compact(json::Value::object({{"err", json::Value(why)}}))), std::string::npos)
      << kept.out;
  EXPECT_EQ(test::read_file(export_dir() / "mine.txt"), "keep");
}

// Exports killed part way leave their hidden staging folders beside the export, and a replacing
// export killed after its new folder was in place leaves the earlier one set aside: the next
// export removes both. A staging folder that a running export holds, and folders of other names,
// stay.
TEST_F(ExportE2e, AnExportRemovesWhatKilledExportsLeftBesideIt) {
  ok(run("export_llm_context", export_args()));
  const fs::path exports = root_.path() / "Exports";
  const std::vector<fs::path> abandoned = {exports / ".Field Notes.exporting-0f8e3c2a-5b1d-4c7e-9a6f-2d4b8e1c3a57",
                                           exports / ".Field Notes.exporting-7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f",
                                           exports / ".Field Notes.replaced-1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"};
  for (const fs::path& folder : abandoned) test::write_file(folder / "deep" / "part.md", std::string(4096, 'x'));
  const std::vector<fs::path> others = {exports / ".Other Notes.exporting-0f8e3c2a-5b1d-4c7e-9a6f-2d4b8e1c3a57",
                                        exports / ".Field Notes.exporting-mine",
                                        exports / ".Field Notes.exporting-9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a"};
  for (const fs::path& folder : others) test::write_file(folder / "keep.txt", "keep");
  // The last one belongs to an export still running in another process.
  const utils::FileDescriptor running(::open(others.back().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(running);
  ASSERT_EQ(::flock(running.get(), LOCK_EX | LOCK_NB), 0);

  ok(run("export_llm_context", export_args(), R"(["yes"])"));
  EXPECT_TRUE(fs::exists(export_dir() / bundle_name()));
  for (const fs::path& folder : abandoned) EXPECT_FALSE(fs::exists(folder)) << folder;
  for (const fs::path& folder : others) EXPECT_TRUE(fs::exists(folder / "keep.txt")) << folder;
  // This export's own staging folder went into place: nothing hidden of its name is left but those.
  std::vector<std::string> hidden;
  for (const auto& e : fs::directory_iterator(exports)) {
    if (e.path().filename().string().starts_with(".Field Notes.")) hidden.push_back(e.path().filename().string());
  }
  EXPECT_EQ(hidden.size(), 2u);
}

// Every "[id: …]" line of a text is followed, in that text, by its heading and a first line; the
// ids found, in order.
std::vector<std::string> ids_beside_their_text(const std::string& text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("[id: ctx_")) continue;
    ids.emplace_back(lines[i]);
    EXPECT_TRUE(i + 4 < lines.size() && lines[i + 2].starts_with("# ") && !lines[i + 4].empty())
        << lines[i] << " is cut from its section";
  }
  return ids;
}

// A pack of a few megabytes in several parts, built for real and exported: no part of either
// cuts a section's id from its heading, and no export part carries a pack part's own wrapper.
TEST_F(ExportE2e, PartsOfPackAndExportKeepEachIdWithItsSection) {
  const fs::path docs = root_.path() / "docs";
  constexpr int documents = 40;
  for (int i = 0; i < documents; ++i) {
    std::string text;
    const std::size_t size = 30'000 + static_cast<std::size_t>(i % 7) * 17'000;
    while (text.size() < size) text += "Log " + std::to_string(i) + ": the harbour master notes every ship.\n";
    test::write_file(docs / ("log" + std::to_string(100 + i) + ".txt"), text);
  }
  ok(run("update_project", R"({"projectId":)" + q(id_) + R"(,"updates":{"selected_paths":[)" + q(docs.string()) + "]}}"));
  fs::remove_all(combined_);
  ok(run("export_llm_context", export_args()));

  std::vector<std::string> pack_ids;
  std::size_t pack_parts = 0;
  for (std::size_t k = 1; fs::exists(combined_ / ("files_part" + std::to_string(k) + ".md")); ++k) {
    SCOPED_TRACE("pack part " + std::to_string(k));
    for (auto& id : ids_beside_their_text(test::read_file(combined_ / ("files_part" + std::to_string(k) + ".md")))) {
      pack_ids.push_back(std::move(id));
    }
    pack_parts = k;
  }
  ASSERT_GE(pack_parts, 3u);
  EXPECT_EQ(pack_ids.size(), static_cast<std::size_t>(documents));

  std::vector<std::string> export_ids;
  std::size_t export_parts = 0;
  for (std::size_t k = 1;; ++k) {
    const fs::path bundle =
        export_dir() / ("Field Notes_context_" + today() + "-v1_part" + std::to_string(k) + ".md");
    if (!fs::exists(bundle)) break;
    SCOPED_TRACE(bundle.filename().string());
    const std::string text = test::read_file(bundle);
    const auto valid = context_pack::validate_bundle_v3(text);
    EXPECT_TRUE(valid.ok()) << valid.error().text;
    EXPECT_EQ(text.find("Combined Output: files (part"), std::string::npos);
    EXPECT_EQ(text.find("# Files (Part "), std::string::npos);
    for (auto& id : ids_beside_their_text(text)) export_ids.push_back(std::move(id));
    export_parts = k;
  }
  EXPECT_GE(export_parts, 3u);
  // Each section once, in pack order.
  EXPECT_EQ(export_ids, pack_ids);
}

TEST_F(ExportE2e, PackageExportIsNotImplemented) {
  EXPECT_NE(run("export_package", R"({"projectId":"p","outputPath":"/x"})").out.find(R"({"err":"Not implemented"})"),
            std::string::npos);
}

}  // namespace
}  // namespace vl

namespace vl {
namespace {

// The real build behind the gate: a project that was never built is built once, then exported.
TEST_F(ExportE2e, NeverBuiltPackIsBuiltOnceThenExported) {
  const fs::path docs = root_.path() / "docs";
  test::write_file(docs / "notes.txt", "Harbour notes: the tide turns at noon.\n");
  ok(run("update_project", R"({"projectId":)" + q(id_) + R"(,"updates":{"selected_paths":[)" + q(docs.string()) + "]}}"));
  fs::remove_all(combined_);
  const auto r = run("export_llm_context", export_args());
  const json::Value reply = ok(r);
  const auto all = lines(r);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const json::Value& l) {
                            const json::Value* e = l.find("event");
                            return e && e->as_string() == "varnelith-complete";
                          }),
            1);
  const std::string bundle = test::read_file(reply.find("primary_output_path")->as_string());
  const auto valid = context_pack::validate_bundle_v3(bundle);
  EXPECT_TRUE(valid.ok()) << valid.error().text;
  EXPECT_NE(bundle.find("the tide turns at noon"), std::string::npos);
  // The build's manifests lie beside `combined`: the bundle carries their consent and authors.
  EXPECT_NE(bundle.find("    metadata_enabled: true\n"), std::string::npos) << bundle.substr(0, 800);
  EXPECT_EQ(bundle.find("  authorship: []\n"), std::string::npos) << bundle.substr(0, 800);
  EXPECT_EQ(bundle.find("No consent manifest was written for this pack."), std::string::npos);
  // Current now: the next export builds nothing.
  const auto again = run("export_llm_context", export_args(), R"(["yes"])");
  ok(again);
  EXPECT_EQ(again.out.find("varnelith-complete"), std::string::npos);
}

}  // namespace
}  // namespace vl
