// The pack build end to end: a project made and pointed at a real folder through varnelith-invoke,
// then built, each step in its own process against a temporary APPDATA and HOME. Checks the events
// as the front end receives them, the pack folder on disk and the project as stored afterwards.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/invoke_home.hpp"
#include "e2e/invoke_runner.hpp"
#include "json/writer.hpp"
#include "support/docx_builder.hpp"
#include "support/epub_builder.hpp"
#include "support/mixed_folder.hpp"
#include "support/pdf_builder.hpp"
#include "support/xlsx_builder.hpp"
#include "support/zip_fixture.hpp"
#include "utils/hash.hpp"
#include "utils/test_env.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::lines_of;

std::string q(const std::string& s) { return json::write_compact(json::Value(s)); }

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A parsed object keeps its keys sorted, and the indented writer uses two spaces and no final line
// break: a file equal to its own re-indented parse had sorted keys at every level.
void expect_sorted_indented_json(const fs::path& path) {
  SCOPED_TRACE(path.string());
  const std::string text = test::read_file(path);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.ok()) << text;
  EXPECT_EQ(text, json::write_indented(*parsed));
}

class PackBuildE2e : public test::InvokeHomeTest {
 protected:
  test::InvokeRun run(const std::string& name, const std::string& args = "{}") {
    test::InvokeRun r = test::run_invoke_with_env(
        invoke_env(), name, args,
        root_.path() / "stderr.txt");
    if (name == "varnelith_project") test::expect_every_pack_ref_held(home() / "Documents" / "Varnelith Library");
    return r;
  }
  // The value of the reply line {"ok": value}.
  json::Value ok(const test::InvokeRun& r) { return test::reply_value(r); }
  // A new project selecting these paths; its id.
  std::string project_selecting(const std::vector<std::string>& paths) {
    const json::Value created = ok(run("create_project", R"({"name":"Harbour","rootPath":null,"rootType":"folder"})"));
    const std::string id = created.find("project_id")->as_string();
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ",") + q(p);
    ok(run("update_project", R"({"projectId":)" + q(id) + R"(,"updates":{"selected_paths":[)" + list + "]}}"));
    return id;
  }
  json::Value load(const std::string& id) { return ok(run("load_project", R"({"projectId":)" + q(id) + "}")); }
  fs::path pack_folder(const json::Value& project) const {
    return home() / "Documents" / "Varnelith Library" / project.find("internal_folder_name")->as_string();
  }
  // A build of the project that converts (every file, when `full`).
  void build_converting(const std::string& id, bool full = false) {
    const test::InvokeRun built =
        run("varnelith_project", std::string(full ? R"({"forceFull":true,"projectId":)" : R"({"projectId":)") + q(id) + "}");
    EXPECT_TRUE(lines_of(built.out).back().starts_with(R"({"ok":{"converted":)")) << built.err;
  }
  // `docs`/`name` of `lines` numbered lines and then `extra`, its time two seconds ahead, so that a
  // rebuild within the same second takes it as changed.
  static void write_log(const fs::path& docs, const std::string& name, std::size_t lines, const std::string& extra = "") {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) text += name + " line " + std::to_string(i) + ": the tide came in.\n";
    test::write_file(docs / name, text + extra);
    fs::last_write_time(docs / name, fs::file_time_type::clock::now() + std::chrono::seconds(2));
  }

};

std::string event_line(const std::string& event, const std::string& payload) {
  return R"({"event":")" + event + R"(","payload":)" + payload + "}";
}
std::string progress(const std::string& id, const std::string& message) {
  return event_line("varnelith-progress", R"({"message":)" + q(message) + R"(,"project_id":)" + q(id) + "}");
}
std::string stage(const std::string& name, const std::string& message) {
  return event_line("qv://progress-stage", R"({"message":)" + q(message) + R"(,"stage":)" + q(name) + "}");
}
std::string percent(int value) { return event_line("qv://progress-percent", R"({"value":)" + std::to_string(value) + "}"); }

// Source files and logs count as convertible when they are selected, and so they are converted:
// their text in a fenced block, never a "Conversion Failed" document.
TEST_F(PackBuildE2e, ACodeFolderBuildsWithoutAFailedDocument) {
  const fs::path code = root_.path() / "code";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"src/app.js", "export const tide = 'high';"},         {"src/types.ts", "type Berth = { id: number };"},
      {"src/View.jsx", "const Quay = () => <div/>;"},        {"src/Panel.tsx", "const Dock: FC = () => null;"},
      {"package.json", "{\"name\": \"harbour\"}"},           {"styles/site.css", ".buoy { color: red; }"},
      {"scripts/run.vbs", "MsgBox \"Lighthouse\""},          {"logs/server.log", "12:00 ferry departed"},
      {"scripts/Mail.applescript", "tell application \"Mail\" to quit"},
  };
  for (const auto& [name, content] : files) test::write_file(code / name, content + "\n");
  const std::string id = project_selecting({code.string()});

  const test::InvokeRun built = run("varnelith_project", R"({"projectId":)" + q(id) + "}");
  EXPECT_TRUE(ok(built).is_object()) << built.err;
  const fs::path pack = pack_folder(load(id));
  const std::string combined = test::read_file(pack / "combined" / "files.md");
  EXPECT_EQ(combined.find("Conversion Failed"), std::string::npos) << combined;
  for (const auto& [name, content] : files) EXPECT_NE(combined.find(content), std::string::npos) << name;
  for (const char* fence : {"```javascript\n", "```typescript\n", "```jsx\n", "```tsx\n", "```json\n", "```css\n",
                            "```vbscript\n", "```text\n", "```applescript\n"}) {
    EXPECT_NE(combined.find(fence), std::string::npos) << fence;
  }
  for (const auto& entry : fs::directory_iterator(pack / "individual")) {
    EXPECT_EQ(test::read_file(entry.path()).find("Conversion Failed"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(built.err.find("could not be converted"), std::string::npos) << built.err;
}

TEST_F(PackBuildE2e, MixedFolderBuildsEveryKindIntoOnePack) {
  const fs::path docs = root_.path() / "docs";
  test::write_mixed_folder(docs);
  const std::string id = project_selecting({docs.string()});

  const test::InvokeRun built = run("varnelith_project", R"({"projectId":)" + q(id) + "}");
  std::vector<std::string> lines = lines_of(built.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with(R"({"ok":{"converted":)")) << built.err;
  lines.pop_back();
  // About one build in twenty sends a light-hearted line at the start of splitting; it carries no
  // information for this test.
  std::erase_if(lines, [](const std::string& l) { return l.find(R"("event":"qv://progress-easter")") != std::string::npos; });

  // The files' own events come as they end, in whatever order: they are checked apart below.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"book.xlsx", "xlsx"}, {"data.xml", "xml"},   {"guide.md", "md"},     {"letter.docx", "docx"}, {"notes.txt", "txt"},
      {"novel.epub", "epub"}, {"page.html", "html"}, {"report.pdf", "pdf"}, {"table.csv", "csv"}};
  std::vector<std::string> expected = {progress(id, "Scanning selected items"),
                                       stage("scanning", "Scanning selected items"),
                                       progress(id, "Checking for changes"),
                                       stage("checking", "Checking for changes"),
                                       percent(10),
                                       percent(10),  // the first of nine files
                                       percent(18),  // the last: 10 + floor(10 * 8 / 9)
                                       progress(id, "Processing new or modified files"),
                                       stage("processing", "Processing new or modified files"),
                                       event_line("qv://progress-file", R"({"current":0,"file":"","total":9})")};
  const fs::path canonical_docs = fs::canonical(docs);
  const auto opening = std::find(lines.begin(), lines.end(), expected.back());
  const auto summary = std::find(opening, lines.end(), stage("finalizing", "Converted 9 files (0 failed)"));
  ASSERT_NE(summary, lines.end()) << built.err;
  // Each names one of the nine with its key and type, counted after the files ended before it;
  // the count and the percent never go back, and the percent ends at 80.
  std::uint64_t count = 1;
  std::uint64_t last_percent = 0;
  for (auto line = std::next(opening); line != summary; ++line) {
    auto parsed = json::parse(*line);
    ASSERT_TRUE(parsed.ok()) << *line;
    const json::Value& payload = *parsed->find("payload");
    if (parsed->find("event")->as_string() == "qv://progress-percent") {
      EXPECT_GT(payload.find("value")->as_number().u, last_percent) << *line;
      last_percent = payload.find("value")->as_number().u;
      continue;
    }
    ASSERT_EQ(parsed->find("event")->as_string(), "qv://progress-file") << *line;
    const std::uint64_t current = payload.find("current")->as_number().u;
    EXPECT_GE(current, count) << *line;
    EXPECT_LE(current, 9u) << *line;
    count = current;
    const std::string name = payload.find("file_name")->as_string();
    const auto known = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == name; });
    ASSERT_NE(known, files.end()) << *line;
    EXPECT_EQ(payload.find("file_path")->as_string(), (canonical_docs / name).string());
    EXPECT_EQ(payload.find("file_type")->as_string(), known->second);
  }
  EXPECT_EQ(last_percent, 80u);
  lines.erase(std::next(opening), summary);
  for (const std::string& line : {stage("finalizing", "Converted 9 files (0 failed)"), progress(id, "Combining files"),
                                  stage("combining", "Combining files"), percent(85),
                                  progress(id, "Splitting large outputs"), stage("splitting", "Splitting large outputs"),
                                  percent(90), progress(id, "Finalizing"), stage("finalizing", "Finalizing"), percent(95),
                                  percent(100),
                                  event_line("varnelith-complete",
                                             R"({"outcome":{"converted":9,"failed":0,"failures":[],"missing_paths":[],)"
                                             R"("not_refreshed":0,"removed_at_source":0,"skipped":0,"skipped_items":[]},"project_id":)" +
                                                 q(id) + "}")}) {
    expected.push_back(line);
  }
  EXPECT_EQ(lines, expected) << built.err;

  const json::Value project = load(id);
  EXPECT_EQ(project.find("varnelith_status")->as_string(), "complete");
  const fs::path pack = pack_folder(project);

  // One individual document per converted file, under the names the project recorded.
  const json::Value* stems = project.find("output_filenames");
  ASSERT_TRUE(stems && stems->is_object());
  std::vector<std::string> expected_individual;
  for (const auto& [name, type] : files) {
    const json::Value* stem = stems->find((canonical_docs / name).string());
    ASSERT_NE(stem, nullptr) << name;
    expected_individual.push_back(stem->as_string() + ".md");
  }
  std::sort(expected_individual.begin(), expected_individual.end());
  EXPECT_EQ(names_in(pack / "individual"), expected_individual);

  EXPECT_EQ(names_in(pack / "combined"),
            (std::vector<std::string>{"files.md", "knowledge-index.md", "varnelith_context_schema.txt",
                                      "varnelith_pack_navigation.json", "varnelith_tresk_inputs_snapshot.json"}));
  EXPECT_EQ(test::read_file(pack / "combined" / "varnelith_context_schema.txt"), "v3");
  auto snapshot = json::parse(test::read_file(pack / "combined" / "varnelith_tresk_inputs_snapshot.json"));
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(snapshot->find("schema_version")->as_string(), "v3");
  const json::Value* snapshot_files = snapshot->find("local_files");
  ASSERT_TRUE(snapshot_files && snapshot_files->is_object());
  EXPECT_EQ(snapshot_files->as_object().size(), 9u);  // the picture is not an input of the pack
  EXPECT_FALSE(snapshot_files->as_object().contains((docs / "photo.png").string()));

  // Each section of files.md opens with its ctx id; the navigation lists the same ids, in order,
  // and the heading under each id is the entry's name.
  const std::string combined = test::read_file(pack / "combined" / "files.md");
  EXPECT_EQ(combined.rfind("---\nvarnelith:\n  role: corpus\n  indexed_by: knowledge-index.md\n---\n\n", 0), 0u);
  auto navigation = json::parse(test::read_file(pack / "combined" / "varnelith_pack_navigation.json"));
  ASSERT_TRUE(navigation.ok());
  const auto& entries = navigation->find("entries")->as_array();
  std::vector<std::string> section_ids;
  std::size_t at = 0;
  while ((at = combined.find("\n[id: ", at)) != std::string::npos) {
    const std::size_t end = combined.find(']', at);
    section_ids.push_back(combined.substr(at + 6, end - at - 6));
    at = end;
  }
  std::vector<std::string> entry_ids;
  for (const json::Value& e : entries) {
    entry_ids.push_back(e.find("ctx_id")->as_string());
    const std::string header = "\n\n[id: " + entry_ids.back() + "]\n\n# " + e.find("name")->as_string() + "\n\n";
    EXPECT_NE(combined.find(header), std::string::npos) << header;
  }
  ASSERT_EQ(entry_ids.size(), 9u);
  EXPECT_EQ(section_ids, entry_ids);
  EXPECT_EQ(entry_ids.front(), "ctx_001");
  for (const std::string word : {"tide turns", "Lighthouse keeping", "anchor", "Boats moor", "Petrel", "Crates",
                                 "the lamp is lit", "Revenue from moorings", "left at dawn"}) {
    EXPECT_NE(combined.find(word), std::string::npos) << word;
  }

  // The manifests beside combined, sorted at every level; every converted file is a document.
  expect_sorted_indented_json(pack / "consent-manifest.json");
  expect_sorted_indented_json(pack / "contribution-manifest.json");
  auto consent = json::parse(test::read_file(pack / "consent-manifest.json"));
  ASSERT_TRUE(consent.ok());
  std::set<std::string> uris;
  for (const json::Value& d : consent->find("documents")->as_array()) {
    EXPECT_EQ(d.find("source_type")->as_string(), "file");
    uris.insert(d.find("uri")->as_string());
  }
  std::set<std::string> expected_uris;
  for (const auto& [name, type] : files) expected_uris.insert("file://" + (canonical_docs / name).string());
  EXPECT_EQ(uris, expected_uris);
  auto contribution = json::parse(test::read_file(pack / "contribution-manifest.json"));
  ASSERT_TRUE(contribution.ok());
  EXPECT_EQ(contribution->find("files")->as_array().size(), 9u);
  EXPECT_EQ(contribution->find("authors")->as_array().size(), 1u);

  // The stored outputs: one files part, its size as written.
  const json::Value* outputs = project.find("combined_outputs_info");
  ASSERT_TRUE(outputs && outputs->is_object());
  const auto& listed = outputs->find("files")->as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].find("filename")->as_string(), "files.md");
  EXPECT_EQ(json::write_compact(*listed[0].find("character_count")), std::to_string(combined.size()));
  // A category in one part has no part number or total; the stored form writes them as null.
  EXPECT_TRUE(listed[0].find("part_number")->is_null());
  EXPECT_TRUE(listed[0].find("total_parts")->is_null());
}

// The files of the combined folder with the build's own times blanked: the generated-on line of each
// part, the index's generated_on, and the generated_at of each front matter.
std::map<std::string, std::string> combined_without_times(const fs::path& combined) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(combined)) {
    std::string text;
    for (const std::string& line : lines_of(test::read_file(entry.path()))) {
      const bool timed = line.find("Generated on") != std::string::npos || line.find("generated_at") != std::string::npos ||
                         line.find("generated_on") != std::string::npos;
      text += (timed ? std::string("(time)") : line) + "\n";
    }
    out[entry.path().filename().string()] = text;
  }
  return out;
}

std::map<std::string, fs::file_time_type> write_times_in(const fs::path& folder) {
  std::map<std::string, fs::file_time_type> out;
  for (const auto& entry : fs::directory_iterator(folder)) out[entry.path().filename().string()] = entry.last_write_time();
  return out;
}

// How many items the build converted: the total of the processing stage's opening event.
std::size_t items_converted(const std::string& out) {
  for (const std::string& line : lines_of(out)) {
    if (line.find(R"("event":"qv://progress-file")") == std::string::npos) continue;
    auto parsed = json::parse(line);
    if (!parsed.ok()) continue;
    const json::Value* payload = parsed->find("payload");
    if (payload->find("file")) return static_cast<std::size_t>(payload->find("total")->as_number().u);
  }
  return 0;
}

TEST_F(PackBuildE2e, ARebuildConvertsOnlyWhatChangedAndWritesTheSamePack) {
  const fs::path docs = root_.path() / "docs";
  test::write_mixed_folder(docs);
  // A folder named like a file beside it: the reused sections keep the order of the converted ones.
  test::write_file(docs / "guide" / "extra.txt", "Extra guidance for the night watch.\n");
  const std::string id = project_selecting({docs.string()});
  const std::string args = R"({"projectId":)" + q(id) + "}";
  auto build = [&](const char* label) {
    const test::InvokeRun built = run("varnelith_project", args);
    EXPECT_TRUE(lines_of(built.out).back().starts_with(R"({"ok":{"converted":)")) << label << built.err;
    return built;
  };

  const test::InvokeRun first = build("first");
  EXPECT_EQ(items_converted(first.out), 10u);
  const fs::path pack = pack_folder(load(id));
  const auto first_pack = combined_without_times(pack / "combined");
  const auto first_times = write_times_in(pack / "individual");
  ASSERT_EQ(first_times.size(), 10u);

  // Nothing changed: no file is converted, no document written, and the pack reads the same.
  const test::InvokeRun again = build("again");
  EXPECT_EQ(items_converted(again.out), 0u);
  EXPECT_NE(again.out.find(R"({"current":0,"file":"","total":0})"), std::string::npos) << again.out;
  EXPECT_EQ(write_times_in(pack / "individual"), first_times);
  const auto again_pack = combined_without_times(pack / "combined");
  ASSERT_EQ(again_pack.size(), first_pack.size());
  for (const auto& [name, text] : first_pack) EXPECT_EQ(again_pack.at(name), text) << name;

  // One file touched: it alone is converted again.
  test::write_file(docs / "notes.txt", "Harbour notes: the tide turns at one.\n");
  fs::last_write_time(docs / "notes.txt", fs::last_write_time(docs / "notes.txt") + std::chrono::seconds(2));
  const test::InvokeRun touched = build("touched");
  EXPECT_EQ(items_converted(touched.out), 1u);  // notes.txt: its document alone is new
  const auto touched_times = write_times_in(pack / "individual");
  for (const auto& [name, time] : first_times) {
    if (name != load(id).find("output_filenames")->find((fs::canonical(docs) / "notes.txt").string())->as_string() + ".md") {
      EXPECT_EQ(touched_times.at(name), time) << name;
    }
  }
  EXPECT_NE(test::read_file(pack / "combined" / "files.md").find("the tide turns at one"), std::string::npos);

  // Documents of another converter version are never reused.
  test::write_file(pack / ".conversion-state.json", R"({"stamp":"converter 0","documents":{}})");
  const test::InvokeRun upgraded = build("upgraded");
  EXPECT_EQ(items_converted(upgraded.out), 10u);
  const test::InvokeRun settled = build("settled");
  EXPECT_EQ(items_converted(settled.out), 0u);

  // forceFull converts every file although nothing changed.
  const test::InvokeRun forced = run("varnelith_project", R"({"forceFull":true,"projectId":)" + q(id) + "}");
  EXPECT_TRUE(lines_of(forced.out).back().starts_with(R"({"ok":{"converted":)")) << forced.err;
  EXPECT_EQ(items_converted(forced.out), 10u);

  // A file that left the folder takes its document with it; the others stay as they were.
  const std::string gone = load(id).find("output_filenames")->find((fs::canonical(docs) / "table.csv").string())->as_string() + ".md";
  ASSERT_TRUE(fs::exists(pack / "individual" / gone));
  const auto before_removal = write_times_in(pack / "individual");
  fs::remove(docs / "table.csv");
  const test::InvokeRun pruned = build("pruned");
  EXPECT_EQ(items_converted(pruned.out), 0u);
  auto after_removal = write_times_in(pack / "individual");
  EXPECT_FALSE(after_removal.count(gone));
  auto expected = before_removal;
  expected.erase(gone);
  EXPECT_EQ(after_removal, expected);
  EXPECT_EQ(test::read_file(pack / "combined" / "files.md").find("anchor"), std::string::npos);
}

// A rebuild writes only what its changes touched, and what it leaves is what a full build of the
// same folder writes (times aside): the parts before an edited file stay as they were on disk.
TEST_F(PackBuildE2e, ARebuildRewritesOnlyThePartsItsChangesTouchAndWritesWhatAFullBuildWould) {
  const fs::path docs = root_.path() / "docs";
  // About 4 MB: several parts of about one megabyte.
  for (int i = 10; i < 50; ++i) write_log(docs, "log" + std::to_string(i) + ".txt", 2'500);
  const std::string id = project_selecting({docs.string()});
  build_converting(id);
  const fs::path combined = pack_folder(load(id)) / "combined";
  const auto first_times = write_times_in(combined);
  ASSERT_GE(first_times.count("files_part4.md"), 1u);
  // A rebuild and a forced full build of the same folder write the same pack.
  auto expect_as_full_build = [&](const std::string& label) {
    SCOPED_TRACE(label);
    const auto rebuilt = combined_without_times(combined);
    build_converting(id, true);
    EXPECT_EQ(combined_without_times(combined), rebuilt);
  };

  // The last file edited: the parts before its own are kept, and so is the index.
  test::write_file(docs / "log49.txt", test::read_file(docs / "log49.txt") + "Edited.\n");
  fs::last_write_time(docs / "log49.txt", fs::last_write_time(docs / "log49.txt") + std::chrono::seconds(2));
  build_converting(id);
  const auto edited_times = write_times_in(combined);
  EXPECT_EQ(edited_times.at("files_part1.md"), first_times.at("files_part1.md"));
  EXPECT_EQ(edited_times.at("files_part2.md"), first_times.at("files_part2.md"));
  EXPECT_EQ(edited_times.at("knowledge-index.md"), first_times.at("knowledge-index.md"));
  std::string edited_part;
  for (const auto& [name, time] : edited_times) {
    if (test::read_file(combined / name).find("Edited.") != std::string::npos) edited_part = name;
  }
  ASSERT_TRUE(edited_part.starts_with("files_part")) << edited_part;
  EXPECT_NE(edited_times.at(edited_part), first_times.at(edited_part));
  expect_as_full_build("edited");

  // Files added before and among the others, and one removed.
  write_log(docs, "log05.txt", 300);
  write_log(docs, "log305.txt", 300);
  write_log(docs, "log45a.txt", 300);
  fs::remove(docs / "log20.txt");
  build_converting(id);
  const std::string all = [&] {
    std::string text;
    for (const auto& [name, part] : combined_without_times(combined)) text += part;
    return text;
  }();
  EXPECT_NE(all.find("log305.txt line 299"), std::string::npos);
  EXPECT_EQ(all.find("log20.txt line"), std::string::npos);
  expect_as_full_build("added and removed");
}

// A rebuild of local files takes its untouched files' sections from the record the last build left
// beside its pack: a part that comes out as it was is left as it is (its record entry carried over),
// the others are cut where a full build cuts them, and a record, part or document changed since is
// not believed.
TEST_F(PackBuildE2e, ARebuildKeepsTheRecordedPartsItsChangesLeaveAndCutsTheRestAsAFullBuild) {
  const fs::path docs = root_.path() / "docs";
  for (int i = 10; i < 50; ++i) write_log(docs, "log" + std::to_string(i) + ".txt", 2'500);
  const std::string id = project_selecting({docs.string()});
  build_converting(id);
  const fs::path pack = pack_folder(load(id));
  const fs::path combined = pack / "combined";
  // Each part's stamp in the record: carried over for a part the rebuild kept, taken anew otherwise.
  auto recorded_parts = [&] {
    std::map<std::string, std::string> out;
    const auto record = json::parse(test::read_file(pack / ".last-sections.json"));
    if (!record.ok()) return out;
    for (const json::Value& part : record->find("parts")->as_array()) {
      out[part.find("filename")->as_string()] = part.find("stamp")->as_string();
    }
    return out;
  };
  auto carried_over = [](const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
    std::size_t n = 0;
    for (const auto& [name, stamp] : after) n += before.count(name) && before.at(name) == stamp ? 1 : 0;
    return n;
  };
  auto expect_as_full_build = [&](const std::string& label) {
    SCOPED_TRACE(label);
    const auto rebuilt = combined_without_times(combined);
    build_converting(id, true);
    EXPECT_EQ(combined_without_times(combined), rebuilt);
  };
  ASSERT_GE(recorded_parts().size(), 4u);

  {
    SCOPED_TRACE("a line appended");
    const auto before = recorded_parts();
    write_log(docs, "log25.txt", 2'500, "Edited.\n");
    build_converting(id);
    const auto after = recorded_parts();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_GE(carried_over(before, after), before.size() - 2);
    EXPECT_LT(carried_over(before, after), before.size());
    expect_as_full_build("a line appended");
  }
  {
    SCOPED_TRACE("grown by a tenth of a part and cut to a line");
    const auto before = recorded_parts();
    write_log(docs, "log44.txt", 5'000);
    write_log(docs, "log47.txt", 1);
    build_converting(id);
    // The parts before the first change stay; from there on every cut moves.
    EXPECT_GE(carried_over(before, recorded_parts()), 2u);
    expect_as_full_build("grown and cut");
  }
  {
    SCOPED_TRACE("grown past a part of its own");
    const auto before = recorded_parts();
    write_log(docs, "log12.txt", 40'000);
    write_log(docs, "log15.txt", 11'000);
    build_converting(id);
    EXPECT_GT(recorded_parts().size(), before.size());
    expect_as_full_build("another part");
  }
  {
    SCOPED_TRACE("a part changed by hand");
    test::write_file(combined / "files_part2.md", test::read_file(combined / "files_part2.md") + "By hand.\n");
    write_log(docs, "log40.txt", 2'500, "Edited again.\n");
    build_converting(id);
    EXPECT_EQ(test::read_file(combined / "files_part2.md").find("By hand."), std::string::npos);
    expect_as_full_build("a part changed by hand");
  }
  {
    SCOPED_TRACE("a damaged record");
    std::string record = test::read_file(pack / ".last-sections.json");
    const std::size_t at = record.find(R"("pieces":")");
    ASSERT_NE(at, std::string::npos);
    char& digit = record[at + 10];
    digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
    test::write_file(pack / ".last-sections.json", record);
    write_log(docs, "log41.txt", 2'500, "Edited once more.\n");
    build_converting(id);
    expect_as_full_build("a damaged record");
  }
  {
    SCOPED_TRACE("files added among the others and one removed");
    const auto before = recorded_parts();
    write_log(docs, "log455.txt", 300);
    write_log(docs, "log46a.txt", 300);
    fs::remove(docs / "log48.txt");
    build_converting(id);
    // The parts before the first added file stay; every id after it moves by one.
    EXPECT_GE(carried_over(before, recorded_parts()), 1u);
    expect_as_full_build("added and removed");
    write_log(docs, "log05.txt", 300);
    build_converting(id);
    expect_as_full_build("added before all others");
  }
  {
    SCOPED_TRACE("an unchanged file's document changed by hand");
    fs::path document;
    for (const auto& entry : fs::directory_iterator(pack / "individual")) {
      if (test::read_file(entry.path()).find("log20.txt line 0:") != std::string::npos) document = entry.path();
    }
    ASSERT_FALSE(document.empty());
    test::write_file(document, test::read_file(document) + "\nA note by hand.\n");
    write_log(docs, "log42.txt", 2'500, "Edited at last.\n");
    build_converting(id);
    std::string all;
    for (const auto& [name, text] : combined_without_times(combined)) all += text;
    EXPECT_NE(all.find("A note by hand."), std::string::npos);
  }
}

// A file added before a thousand others moves every id by one, and one of them grows a digit
// (ctx_999 to ctx_1000): every kept section and navigation entry is written under its new id, and
// the pack is what a full build writes.
TEST_F(PackBuildE2e, ARebuildThatMovesEveryIdWritesWhatAFullBuildWould) {
  const fs::path docs = root_.path() / "docs";
  auto write_note = [&](const std::string& name, const std::string& text) {
    test::write_file(docs / name, text);
    fs::last_write_time(docs / name, fs::file_time_type::clock::now() + std::chrono::seconds(2));
  };
  for (int i = 1000; i < 2000; ++i) write_note("n" + std::to_string(i) + ".txt", "note " + std::to_string(i) + "\n");
  const std::string id = project_selecting({docs.string()});
  build_converting(id);
  const fs::path combined = pack_folder(load(id)) / "combined";
  write_note("n0999.txt", "the first note\n");
  build_converting(id);
  const auto rebuilt = combined_without_times(combined);
  ASSERT_NE(rebuilt.at("files.md").find("[id: ctx_1001]"), std::string::npos);
  build_converting(id, true);
  EXPECT_EQ(combined_without_times(combined), rebuilt);
}

// Large files between small ones fill four parts; with the large ones gone, the small ones' kept
// sections from those four old parts make one new part, written whole from the old parts.
TEST_F(PackBuildE2e, ARebuildThatJoinsTheSectionsOfManyOldPartsWritesWhatAFullBuildWould) {
  const fs::path docs = root_.path() / "docs";
  for (int i = 1; i <= 9; ++i) write_log(docs, "f0" + std::to_string(i) + ".txt", i % 2 ? 2'500 : 24'000);
  const std::string id = project_selecting({docs.string()});
  build_converting(id);
  const fs::path combined = pack_folder(load(id)) / "combined";
  ASSERT_TRUE(fs::exists(combined / "files_part4.md"));
  for (int i = 2; i <= 8; i += 2) fs::remove(docs / ("f0" + std::to_string(i) + ".txt"));
  build_converting(id);
  const auto rebuilt = combined_without_times(combined);
  ASSERT_TRUE(rebuilt.count("files.md"));
  for (int i = 1; i <= 9; i += 2) {
    EXPECT_NE(rebuilt.at("files.md").find("f0" + std::to_string(i) + ".txt line 2499:"), std::string::npos) << i;
  }
  build_converting(id, true);
  EXPECT_EQ(combined_without_times(combined), rebuilt);
}

// The last section is cut with nothing after it, any other with the next declaration after it: a
// section whose document ends in a carriage return (written by hand) is made again when it becomes
// the last one or stops being it, so its bytes are a full build's; with every file gone, the pack
// holds the one empty files part, as a full build's does.
TEST_F(PackBuildE2e, ARebuildRemakesASectionWhosePlaceAtTheEndChanges) {
  const fs::path docs = root_.path() / "docs";
  auto put = [&](const std::string& name, const std::string& text) {
    test::write_file(docs / name, text);
    fs::last_write_time(docs / name, fs::file_time_type::clock::now() + std::chrono::seconds(2));
  };
  std::string filler;
  for (int i = 0; i < 200; ++i) filler += "filler line " + std::to_string(i) + "\n";
  put("a.txt", filler);
  put("b.txt", "bee\n");
  const std::string id = project_selecting({docs.string()});
  // Only what changed is converted: a hand edit of a document that a build made again would be lost.
  auto build = [&](int converted) {
    const test::InvokeRun built = run("varnelith_project", R"({"projectId":)" + q(id) + "}");
    EXPECT_TRUE(lines_of(built.out).back().starts_with(R"({"ok":{"converted":)" + std::to_string(converted) + ","))
        << built.out << built.err;
  };
  build(2);
  const fs::path pack = pack_folder(load(id));
  fs::path document;
  // By its last line: the project id in every document's front matter can hold "bee".
  for (const auto& entry : fs::directory_iterator(pack / "individual")) {
    if (test::read_file(entry.path()).ends_with("\nbee")) document = entry.path();
  }
  ASSERT_FALSE(document.empty());
  test::write_file(document, test::read_file(document) + "by hand\r");
  put("a.txt", filler + "x\n");
  build(1);
  EXPECT_TRUE(test::read_file(pack / "combined" / "files.md").ends_with("by hand\r"));

  put("c.txt", "cee\n");
  build(1);
  const std::string followed = test::read_file(pack / "combined" / "files.md");
  EXPECT_NE(followed.find("by hand\n\n[id: ctx_003]"), std::string::npos);
  EXPECT_EQ(followed.find("by hand\r"), std::string::npos);

  fs::remove(docs / "c.txt");
  put("a.txt", filler + "y\n");
  build(1);
  EXPECT_TRUE(test::read_file(pack / "combined" / "files.md").ends_with("by hand\r"));

  fs::remove(docs / "a.txt");
  fs::remove(docs / "b.txt");
  build(0);
  const auto emptied = combined_without_times(pack / "combined");
  EXPECT_TRUE(emptied.count("files.md"));
  EXPECT_TRUE(emptied.count("knowledge-index.md"));
  run("varnelith_project", R"({"forceFull":true,"projectId":)" + q(id) + "}");
  EXPECT_EQ(combined_without_times(pack / "combined"), emptied);
}

// The build record names every file of the pack with its true size and digest after rebuilds
// that keep most of them: a kept file's entry is the one recorded before, a rewritten file's is
// made from what it holds now, and the next rebuild finds the pack unchanged through it. A
// manifest a rebuild would write as the pack holds it stays on disk as it was.
TEST_F(PackBuildE2e, TheRecordOfARebuildKeepsTheEntriesOfKeptFilesAndDigestsWhatItRewrote) {
  const fs::path docs = root_.path() / "docs";
  for (int i = 10; i < 30; ++i) {
    std::string text;
    for (int line = 0; line < 2'500; ++line) {
      text += "note " + std::to_string(i) + " line " + std::to_string(line) + ": the tide came in and went out.\n";
    }
    test::write_file(docs / ("note" + std::to_string(i) + ".txt"), text);
  }
  const std::string id = project_selecting({docs.string()});
  const std::string args = R"({"projectId":)" + q(id) + "}";
  auto build = [&] {
    const test::InvokeRun built = run("varnelith_project", args);
    EXPECT_TRUE(lines_of(built.out).back().starts_with(R"({"ok":)")) << built.err;
    return built;
  };
  build();
  const fs::path pack = pack_folder(load(id));
  // path → the record's entry as written, and its size and digest.
  auto recorded = [&] {
    std::map<std::string, std::pair<std::string, std::string>> out;
    auto record = json::parse(test::read_file(pack / ".last-build.json"));
    EXPECT_TRUE(record.ok());
    if (!record.ok()) return out;
    for (const json::Value& output : record->find("outputs")->as_array()) {
      out[output.find("path")->as_string()] = {
          json::write_compact(output),
          json::write_compact(*output.find("size")) + " " + output.find("sha256")->as_string()};
    }
    return out;
  };
  auto expect_true_entries = [&](const auto& entries) {
    for (const auto& [path, entry] : entries) {
      SCOPED_TRACE(path);
      auto digest = utils::compute_file_hash((pack / path).string());
      ASSERT_TRUE(digest.ok());
      EXPECT_EQ(entry.second, std::to_string(fs::file_size(pack / path)) + " " + *digest);
    }
  };
  auto edit = [&] {
    test::write_file(docs / "note29.txt", test::read_file(docs / "note29.txt") + "Edited.\n");
    fs::last_write_time(docs / "note29.txt", fs::last_write_time(docs / "note29.txt") + std::chrono::seconds(2));
    build();
  };
  const auto first = recorded();
  ASSERT_TRUE(first.contains("combined/files_part1.md"));

  edit();
  const auto second = recorded();
  ASSERT_FALSE(second.empty());
  expect_true_entries(second);
  // The parts before the edited note's own stay as they were.
  EXPECT_EQ(second.at("combined/files_part1.md").first, first.at("combined/files_part1.md").first);

  // The same note edited again: the consent manifest lists the same files in the same order and
  // stays; the contribution manifest names the note's new sections and is written anew.
  const fs::path consent = pack / "consent-manifest.json";
  const fs::path contribution = pack / "contribution-manifest.json";
  const auto consent_written = fs::last_write_time(consent);
  const std::string contribution_before = test::read_file(contribution);
  edit();
  const auto third = recorded();
  expect_true_entries(third);
  EXPECT_EQ(fs::last_write_time(consent), consent_written);
  EXPECT_EQ(third.at("consent-manifest.json").first, second.at("consent-manifest.json").first);
  EXPECT_NE(test::read_file(contribution), contribution_before);
  EXPECT_NE(build().out.find("No changes since the last build"), std::string::npos);
}

TEST_F(PackBuildE2e, UnderAnAddressSpaceLimitBelowTheWorkersOwnPdfsStillConvert) {
  const fs::path docs = root_.path() / "docs";
  for (int i = 0; i < 3; ++i) {
    test::write_file(docs / ("report" + std::to_string(i) + ".pdf"),
                     test::build_pdf({test::FixturePage{test::text_lines({"Limited report " + std::to_string(i)})}}));
  }
  const std::string id = project_selecting({docs.string()});
  // As `ulimit -v 3145728` does: 3 GiB, below the worker's own 4 GiB, and never raised again by
  // this test's process or anything it starts.
  const rlimit limited{3145728ull * 1024, 3145728ull * 1024};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);

  const test::InvokeRun converted = test::run_tool_with_env("varnelith-convert", {(docs / "report0.pdf").string(), "--json"},
                                                            {}, root_.path() / "convert-stderr.txt");
  EXPECT_EQ(converted.exit_code, 0) << converted.err;
  EXPECT_NE(converted.out.find(R"("status": "success")"), std::string::npos) << converted.out << converted.err;
  EXPECT_NE(converted.out.find("Limited report 0"), std::string::npos) << converted.out;

  const test::InvokeRun built = run("varnelith_project", R"({"projectId":)" + q(id) + "}");
  ASSERT_TRUE(lines_of(built.out).back().starts_with(R"({"ok":{"converted":)")) << built.err;
  const std::string files = test::read_file(pack_folder(load(id)) / "combined" / "files.md");
  for (int i = 0; i < 3; ++i) EXPECT_NE(files.find("Limited report " + std::to_string(i)), std::string::npos) << files;
  EXPECT_EQ(built.err.find("Conversion"), std::string::npos) << built.err;
}

TEST_F(PackBuildE2e, MoreThanAMegabyteOfTextIsWrittenInParts) {
  const fs::path docs = root_.path() / "docs";
  std::string paragraph;
  while (paragraph.size() < 320'000) paragraph += "The harbour master logs every ship that enters the bay.\n";
  for (int i = 0; i < 5; ++i) test::write_file(docs / ("log" + std::to_string(i) + ".txt"), paragraph);
  const std::string id = project_selecting({docs.string()});

  const test::InvokeRun built = run("varnelith_project", R"({"projectId":)" + q(id) + "}");
  ASSERT_TRUE(lines_of(built.out).back().starts_with(R"({"ok":{"converted":)")) << built.err;

  const json::Value project = load(id);
  const fs::path combined = pack_folder(project) / "combined";
  const auto& listed = project.find("combined_outputs_info")->find("files")->as_array();
  const std::size_t total = listed.size();
  ASSERT_GE(total, 2u);
  std::vector<std::string> expected_names = {"knowledge-index.md", "varnelith_context_schema.txt",
                                             "varnelith_pack_navigation.json", "varnelith_tresk_inputs_snapshot.json"};
  for (std::size_t k = 1; k <= total; ++k) {
    SCOPED_TRACE(k);
    const json::Value& info = listed[k - 1];
    const std::string name = "files_part" + std::to_string(k) + ".md";
    expected_names.push_back(name);
    EXPECT_EQ(info.find("filename")->as_string(), name);
    EXPECT_EQ(json::write_compact(*info.find("part_number")), std::to_string(k));
    EXPECT_EQ(json::write_compact(*info.find("total_parts")), std::to_string(total));
    EXPECT_EQ(json::write_compact(*info.find("character_count")), std::to_string(fs::file_size(combined / name)));
    const std::string text = test::read_file(combined / name);
    const std::string heading = "# Files (Part " + std::to_string(k) + " of " + std::to_string(total) + ")\n\n";
    EXPECT_NE(text.find(heading), std::string::npos);
    EXPECT_EQ(text.rfind("---\nvarnelith:\n  role: corpus\n", 0), 0u);
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(names_in(combined), expected_names);
}

// Every file under a folder with its content, links not followed.
std::map<std::string, std::string> files_under(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out[fs::relative(entry.path(), folder).string()] = test::read_file(entry.path());
  }
  return out;
}

// A user's folder that looks like a pack: a build led into it would empty and overwrite it.
fs::path user_folder_like_a_pack(const fs::path& folder) {
  test::write_file(folder / "combined" / "files.md", "my own files list");
  test::write_file(folder / "combined" / "knowledge-index.md", "my own index");
  test::write_file(folder / "individual" / "diary.md", "dear diary");
  test::write_file(folder / "holiday.zip", "photos");
  test::write_file(folder / "consent-manifest.json", "{\"mine\":true}");
  test::write_file(folder / "notes.txt", "keep me");
  return folder;
}

// A link in place of the pack folder or of one of its working folders ends the build with the
// link's path before anything is deleted or written; the project records the failure.
TEST_F(PackBuildE2e, ALinkInPlaceOfAPackFolderIsRefusedAndTheLinkedFolderStaysAsItWas) {
  const fs::path docs = root_.path() / "docs";
  test::write_file(docs / "notes.txt", "Harbour notes.\n");
  struct Case {
    std::string name;
    std::string linked;  // "" for the pack folder itself
  };
  for (const Case& c : {Case{"pack folder", ""}, Case{"combined", "combined"}, Case{"individual", "individual"}}) {
    SCOPED_TRACE(c.name);
    const fs::path user = user_folder_like_a_pack(root_.path() / ("user-" + c.name));
    const std::map<std::string, std::string> before = files_under(user);
    const std::string id = project_selecting({docs.string()});
    const fs::path pack = pack_folder(load(id));
    fs::create_directories(c.linked.empty() ? pack.parent_path() : pack);
    const fs::path link = c.linked.empty() ? pack : pack / c.linked;
    fs::create_directory_symlink(c.linked.empty() ? user : user / c.linked, link);

    const test::InvokeRun built = run("varnelith_project", R"({"projectId":)" + q(id) + "}");
    const std::string error = "Failed to prepare pack folder " + q(link.string()) +
                              ": it is a link or a file, not a folder of its own; nothing was deleted or written";
    const std::vector<std::string> lines = lines_of(built.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), R"({"err":)" + q(error) + "}");
    EXPECT_EQ(lines[lines.size() - 2],
              event_line("varnelith-error", R"({"error":)" + q(error) + R"(,"project_id":)" + q(id) + "}"));
    EXPECT_EQ(files_under(user), before);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(load(id).find("varnelith_status")->as_string(), "failed");
  }
}

// A link among the pack's files is removed as a link; the build writes its own file in its place
// and never through it.
TEST_F(PackBuildE2e, ALinkInsideTheCombinedFolderIsNeverWrittenThrough) {
  const fs::path docs = root_.path() / "docs";
  test::write_file(docs / "notes.txt", "Harbour notes.\n");
  const fs::path user = user_folder_like_a_pack(root_.path() / "user");
  const std::map<std::string, std::string> before = files_under(user);
  const std::string id = project_selecting({docs.string()});
  const fs::path pack = pack_folder(load(id));
  fs::create_directories(pack / "combined");
  fs::create_symlink(user / "combined" / "files.md", pack / "combined" / "files.md");
  fs::create_symlink(user / "combined" / "knowledge-index.md", pack / "combined" / "knowledge-index.md");

  const test::InvokeRun built = run("varnelith_project", R"({"projectId":)" + q(id) + "}");
  EXPECT_TRUE(lines_of(built.out).back().starts_with(R"({"ok":{"converted":)")) << built.err;
  EXPECT_EQ(files_under(user), before);
  EXPECT_FALSE(fs::is_symlink(pack / "combined" / "files.md"));
  EXPECT_NE(test::read_file(pack / "combined" / "files.md").find("Harbour notes."), std::string::npos);
}

// The application-data folder on a small file system of its own that fills up during the build:
// the build fails with the disk's error and records it; once room is made, the next build completes.
TEST_F(PackBuildE2e, AFullDiskFailsTheBuildAndTheNextBuildCompletesOnceThereIsRoom) {
  const fs::path app_data = root_.path() / "appdata";
  if (::mount("tmpfs", app_data.c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{app_data};
  const fs::path docs = root_.path() / "docs";
  for (int i = 0; i < 120; ++i) {
    std::string text;
    for (int k = 0; k < 40; ++k) text += "Paragraph " + std::to_string(k) + " about mooring " + std::to_string(i) + ".\n\n";
    test::write_file(docs / ("f" + std::to_string(i) + ".txt"), text);
  }
  const std::string id = project_selecting({docs.string()});

  // Fill the disk, then leave a little room: enough to start the build, far too little to end it.
  const fs::path filler = app_data / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }
  fs::resize_file(filler, fs::file_size(filler) - 128 * 1024);

  const test::InvokeRun full = run("varnelith_project", R"({"projectId":)" + q(id) + "}");
  const std::string reply = lines_of(full.out).back();
  EXPECT_TRUE(reply.starts_with(R"({"err":")")) << reply;
  EXPECT_NE(reply.find("database or disk is full"), std::string::npos) << reply;
  EXPECT_NE(full.out.find(R"({"event":"varnelith-error")"), std::string::npos);
  fs::remove(filler);
  EXPECT_EQ(load(id).find("varnelith_status")->as_string(), "failed");

  const test::InvokeRun again = run("varnelith_project", R"({"projectId":)" + q(id) + "}");
  EXPECT_TRUE(lines_of(again.out).back().starts_with(R"({"ok":{"converted":)")) << again.err;
  const json::Value project = load(id);
  EXPECT_EQ(project.find("varnelith_status")->as_string(), "complete");
  EXPECT_EQ(project.find("checksums")->as_object().size(), 120u);
}

TEST_F(PackBuildE2e, UnknownProjectEndsAfterScanningWithTheErrorEvent) {
  const test::InvokeRun built = run("varnelith_project", R"({"projectId":"no-such-project"})");
  std::vector<std::string> lines = lines_of(built.out);
  ASSERT_EQ(lines.size(), 4u) << built.out;
  auto reply = json::parse(lines.back());
  ASSERT_TRUE(reply.ok() && reply->find("err")) << built.out;
  const std::string error = reply->find("err")->as_string();
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(lines[0], progress("no-such-project", "Scanning selected items"));
  EXPECT_EQ(lines[1], stage("scanning", "Scanning selected items"));
  EXPECT_EQ(lines[2], event_line("varnelith-error", R"({"error":)" + q(error) + R"(,"project_id":"no-such-project"})"));
  EXPECT_NE(built.err.find("[ERROR] Tresk error: " + error + "\n"), std::string::npos) << built.err;
  EXPECT_FALSE(fs::exists(home() / "Documents" / "Varnelith Library" / "no-such-project"));
}

TEST_F(PackBuildE2e, MoreThanFiveThousandItemsAreRefusedWithoutTheErrorEvent) {
  const fs::path docs = root_.path() / "many";
  fs::create_directories(docs);
  for (int i = 0; i < 5001; ++i) {
    // Named by appending, not "f" + std::to_string(i): GCC 12 at -O3 draws a false -Wrestrict from that.
    std::ofstream(docs / std::string(1, 'f').append(std::to_string(i)).append(".txt")) << "x";
  }
  const std::string id = project_selecting({docs.string()});

  const test::InvokeRun built = run("varnelith_project", R"({"projectId":)" + q(id) + "}");
  const std::string message =
      "Too many items selected (5001). Maximum allowed is 5000. Please reduce your selection before converting.";
  const std::vector<std::string> expected = {progress(id, "Scanning selected items"),
                                             stage("scanning", "Scanning selected items"),
                                             progress(id, "Checking for changes"),
                                             stage("checking", "Checking for changes"),
                                             percent(10),
                                             R"({"err":)" + q(message) + "}"};
  EXPECT_EQ(lines_of(built.out), expected);
  EXPECT_NE(built.err.find("[ERROR] [varnelith] " + message + "\n"), std::string::npos) << built.err;
  EXPECT_EQ(load(id).find("varnelith_status")->as_string(), "failed");
}

}  // namespace
}  // namespace vl

namespace vl {
namespace {

// The loader's lines (LD_DEBUG) of the process that wrote the first one: the command's own, not its
// conversion workers'.
std::string first_process_lines(const std::string& err) {
  const std::size_t colon = err.find(':');
  if (colon == std::string::npos) return {};
  const std::string pid = err.substr(0, colon);
  std::string out;
  for (const std::string& line : test::lines_of(err)) {
    if (line.starts_with(pid + ":")) out += line + "\n";
  }
  return out;
}

// The libraries of HTTP, GIO, image decoding and ZIP writing are opened when a command first
// needs them: a build of local files, first or again, starts and ends without them (the loader's
// own list of what it opens shows it).
TEST_F(PackBuildE2e, ABuildOfLocalFilesLoadsNoLibraryOfTheCommandsThatUseTheNetworkOrTheDesktop) {
  const fs::path docs = root_.path() / "docs";
  test::write_file(docs / "notes.txt", "harbour notes\n");
  test::write_file(docs / "page.html", "<html><body><p>tide tables</p></body></html>\n");
  const std::string id = project_selecting({docs.string()});
  std::map<std::string, std::string> env = invoke_env();
  env["LD_DEBUG"] = "files";
  for (const char* round : {"first", "again"}) {
    SCOPED_TRACE(round);
    const fs::path err = root_.path() / (std::string(round) + "-stderr.txt");
    const test::InvokeRun built = test::run_invoke_with_env(env, "varnelith_project", R"({"projectId":)" + q(id) + "}", err);
    EXPECT_EQ(built.out.find("{\"err\""), std::string::npos) << built.out;
    const std::string loaded = first_process_lines(built.err);
    ASSERT_NE(loaded.find("libstdc++"), std::string::npos) << "no list of the loaded libraries";
    for (const char* library : {"libcurl", "libgio", "libgdk_pixbuf", "libgnutls", "libkrb5", "libzip"}) {
      EXPECT_EQ(loaded.find(library), std::string::npos) << library;
    }
  }
}

}  // namespace
}  // namespace vl
