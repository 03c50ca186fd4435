// The pack build in process: stage order and its events, the ways a build ends early, one build
// per project at a time, and what a build leaves in the pack folder and the project record.
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/pack_build.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "commands/pack_build/build_lock.hpp"
#include "commands/pack_build/pack_build_commands.hpp"
#include "commands/project_fixture.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "model/project.hpp"
#include "model/settings.hpp"
#include "store/file_ids.hpp"
#include "store/file_metadata.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/project_changes.hpp"
#include "store/provenance.hpp"
#include "store/settings_store.hpp"
#include "support/event_sinks.hpp"
#include "support/hanging_worker.hpp"
#include "support/pdf_builder.hpp"
#include "support/scoped_env.hpp"
#include "utils/app_dirs.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"
#include "utils/test_env.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;

using test::pack_folder;
using test::RecordingSink;
using Event = test::RecordedEvent;

// The local files' progress as the build told it: the count of each file event and the percent
// never go back, the percent runs from 10 to 80, and each file event names a file of the build.
// Returns the names told, in their order.
std::vector<std::string> expect_steady_pace(const RecordingSink& sink, std::uint64_t total) {
  std::uint64_t count = 0;
  std::uint64_t percent = 0;
  bool processing = false;
  std::vector<std::string> names;
  for (const Event& e : sink.events()) {
    if (e.name == "qv://progress-stage") processing = e.payload.find("stage")->as_string() == "processing";
    if (!processing) continue;
    if (e.name == "qv://progress-file" && e.payload.find("file_name")) {
      const std::uint64_t current = e.payload.find("current")->as_number().u;
      EXPECT_GE(current, std::max<std::uint64_t>(count, 1));
      EXPECT_LE(current, total);
      count = current;
      names.push_back(e.payload.find("file_name")->as_string());
    } else if (e.name == "qv://progress-percent") {
      const std::uint64_t value = e.payload.find("value")->as_number().u;
      EXPECT_GT(value, percent);
      EXPECT_GE(value, 10u);
      EXPECT_LE(value, 80u);
      percent = value;
    }
  }
  EXPECT_EQ(percent, 80u);
  return names;
}

class PackBuild : public test::AppDataTest {
 protected:
  void SetUp() override {
    test::AppDataTest::SetUp();
    sources_ = root_.path() / "sources";
    fs::create_directories(sources_);
  }

  std::string project_with(const std::vector<std::string>& selected) { return test::project_selecting(selected); }

  Result<void> build(RecordingSink& sink, const std::string& id, bool force_full = false) {
    testing::internal::CaptureStderr();
    Result<void> r = build_context_pack(sink, {id, false, force_full});
    stderr_ = testing::internal::GetCapturedStderr();
    return r;
  }

  // Makes the project's database refuse the inserts into `table` that `when` (a WHEN clause, or
  // nothing for all of them) picks, with `message`.
  static void refuse_inserts(const std::string& id, const std::string& table, const std::string& when,
                             const std::string& message) {
    auto c = store::open_metadata_db(id);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute(fmt::format("CREATE TRIGGER refuse_{0} BEFORE INSERT ON {0} {1}"
                                       "BEGIN SELECT RAISE(ABORT, '{2}'); END",
                                       table, when, message))
                    .ok());
  }

  // The "error" text of each varnelith-error event, in order (empty where it has none).
  static std::vector<std::string> error_texts(const RecordingSink& sink) {
    std::vector<std::string> texts;
    for (const Event& e : sink.events()) {
      if (e.name != "varnelith-error") continue;
      const json::Value* text = e.payload.find("error");
      texts.emplace_back(text ? text->string_or("") : "");
    }
    return texts;
  }

  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path sources_;
  std::string stderr_;
};

TEST_F(PackBuild, AFolderBuildsThroughEveryStageInOrder) {
  test::write_file(sources_ / "a.txt", "alpha text\n");
  test::write_file(sources_ / "b.md", "# B\n\nbravo\n");
  test::write_file(sources_ / "c.bin", "unsupported");
  const std::string id = project_with({sources_.string()});

  RecordingSink sink;
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;
  const std::string p = "\"project_id\":\"" + id + "\"";
  const std::string a = utils::local_path_key(sources_ / "a.txt");
  const std::string b = utils::local_path_key(sources_ / "b.md");
  const std::vector<std::string> want = {
      "varnelith-progress {\"message\":\"Scanning selected items\"," + p + "}",
      "qv://progress-stage {\"message\":\"Scanning selected items\",\"stage\":\"scanning\"}",
      "varnelith-progress {\"message\":\"Checking for changes\"," + p + "}",
      "qv://progress-stage {\"message\":\"Checking for changes\",\"stage\":\"checking\"}",
      "qv://progress-percent {\"value\":10}",
      "qv://progress-percent {\"value\":10}",
      "qv://progress-percent {\"value\":15}",
      "varnelith-progress {\"message\":\"Processing new or modified files\"," + p + "}",
      "qv://progress-stage {\"message\":\"Processing new or modified files\",\"stage\":\"processing\"}",
      "qv://progress-file {\"current\":0,\"file\":\"\",\"total\":2}",
      // (the files' own events, told as they end: below)
      "qv://progress-stage {\"message\":\"Converted 2 files (0 failed)\",\"stage\":\"finalizing\"}",
      "varnelith-progress {\"message\":\"Combining files\"," + p + "}",
      "qv://progress-stage {\"message\":\"Combining files\",\"stage\":\"combining\"}",
      "qv://progress-percent {\"value\":85}",
      "varnelith-progress {\"message\":\"Splitting large outputs\"," + p + "}",
      "qv://progress-stage {\"message\":\"Splitting large outputs\",\"stage\":\"splitting\"}",
      "qv://progress-percent {\"value\":90}",
      "varnelith-progress {\"message\":\"Finalizing\"," + p + "}",
      "qv://progress-stage {\"message\":\"Finalizing\",\"stage\":\"finalizing\"}",
      "qv://progress-percent {\"value\":95}",
      "qv://progress-percent {\"value\":100}",
      "varnelith-complete {\"outcome\":{\"converted\":2,\"failed\":0,\"failures\":[],\"missing_paths\":[],"
      "\"not_refreshed\":0,\"removed_at_source\":0,\"skipped\":0,\"skipped_items\":[]}," +
          p + "}",
  };
  std::vector<std::string> got = sink.lines();
  // The light-hearted line of the splitting stage comes at random.
  std::erase_if(got, [](const std::string& l) { return l.starts_with("qv://progress-easter "); });
  // The files end in whatever order their workers finish them: their events are checked apart.
  const auto first = std::find(got.begin(), got.end(), "qv://progress-file {\"current\":0,\"file\":\"\",\"total\":2}");
  const auto summary = std::find_if(first, got.end(), [](const std::string& l) { return l.find("Converted 2 files") != l.npos; });
  ASSERT_NE(summary, got.end());
  std::vector<std::string> told(std::next(first), summary);
  got.erase(std::next(first), summary);
  EXPECT_EQ(got, want);
  for (const std::string& line : told) {
    const bool own = line.starts_with("qv://progress-percent ") || line.find("\"file_path\":\"" + a + "\"") != line.npos ||
                     line.find("\"file_path\":\"" + b + "\"") != line.npos;
    EXPECT_TRUE(own) << line;
  }
  for (const std::string& name : expect_steady_pace(sink, 2)) EXPECT_TRUE(name == "a.txt" || name == "b.md") << name;

  const fs::path pack = pack_folder(id);
  EXPECT_EQ(names_in(pack / "combined"),
            (std::vector<std::string>{"files.md", "knowledge-index.md", "varnelith_context_schema.txt",
                                      "varnelith_pack_navigation.json", "varnelith_tresk_inputs_snapshot.json"}));
  EXPECT_EQ(names_in(pack / "individual"), (std::vector<std::string>{"a.md", "b.md"}));
  EXPECT_TRUE(fs::exists(pack / "consent-manifest.json"));
  EXPECT_TRUE(fs::exists(pack / "contribution-manifest.json"));

  const std::string files = test::read_file(pack / "combined" / "files.md");
  EXPECT_NE(files.find("\n\n[id: ctx_001]\n\n# a.txt\n\n"), std::string::npos) << files;
  EXPECT_NE(files.find("\n\n[id: ctx_002]\n\n# b.md\n\n"), std::string::npos) << files;

  auto project = store::load_project_metadata(id);
  ASSERT_TRUE(project.ok());
  EXPECT_EQ(project->varnelith_status, "complete");
  EXPECT_EQ(project->last_synced_paths, project->selected_paths);
  ASSERT_TRUE(project->combined_outputs_info);
  ASSERT_EQ(project->combined_outputs_info->files.size(), 1u);
  EXPECT_EQ(project->combined_outputs_info->files[0].filename, "files.md");
  EXPECT_EQ(project->combined_outputs_info->files[0].character_count, files.size());
  EXPECT_TRUE(project->last_processed_at->ends_with("+00:00"));

  // The batch stored one row per converted file with its first version.
  auto row = store::load_file_metadata_entry(id, a);
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ((*row)->version_number, 1);
  EXPECT_EQ((*row)->output_filename, "a");
}

// The build reads its times and its one chance from its request, never the clocks of the system:
// the record, the file rows, the section rows and every front matter carry the request's time,
// and the light-hearted line comes exactly when its draw says so.
TEST_F(PackBuild, TakesItsTimesAndItsChanceFromItsRequest) {
  test::write_file(sources_ / "a.txt", "alpha text\n");
  const std::string id = project_with({sources_.string()});
  const auto fixed = std::chrono::sys_days{std::chrono::March / 7 / 2025} + std::chrono::hours(14) +
                     std::chrono::minutes(5) + std::chrono::seconds(9);
  const std::string fixed_text = "2025-03-07T14:05:09+00:00";
  const struct {
    std::vector<double> draws;  // taken in turn, the last one again and again
    std::string line;           // the light-hearted line sent, or none
  } cases[] = {
      {{0.5}, ""},
      {{0.05}, ""},
      {{0.0}, "Reticulating splines\u2026"},
      {{0.049, 0.7}, "Aligning quantum matrices\u2026"},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    std::size_t taken = 0;
    BuildRequest request{.project_id = id, .force_full = true};
    request.now = [&] { return fixed; };
    request.draw = [&] { return c.draws[std::min(taken++, c.draws.size() - 1)]; };
    testing::internal::CaptureStderr();
    const Result<void> built = build_context_pack(sink, request);
    stderr_ = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(built.ok()) << stderr_;

    std::vector<std::string> lines;
    for (const Event& e : sink.events()) {
      if (e.name == "qv://progress-easter") lines.emplace_back(e.payload.find("message")->string_or(""));
    }
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});

    auto project = store::load_project_metadata(id);
    ASSERT_TRUE(project.ok());
    EXPECT_EQ(project->last_processed_at, fixed_text);
    EXPECT_EQ(project->updated_at, fixed_text);
    auto row = store::load_file_metadata_entry(id, utils::local_path_key(sources_ / "a.txt"));
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ((*row)->version_timestamp, fixed_text);
    auto c_db = store::open_metadata_db(id);
    ASSERT_TRUE(c_db.ok());
    auto times = c_db->prepare("SELECT DISTINCT created_at FROM sections");
    ASSERT_TRUE(times.ok());
    std::vector<std::string> created;
    for (auto step = times->step(); step.ok() && *step; step = times->step()) {
      auto text = times->text(0);
      created.push_back(text.ok() ? *text : "(unreadable)");
    }
    EXPECT_EQ(created, std::vector<std::string>{fixed_text});
    const std::string individual = test::read_file(pack_folder(id) / "individual" / "a.md");
    const std::string combined = test::read_file(pack_folder(id) / "combined" / "files.md");
    EXPECT_NE(individual.find("generated_at: \"" + fixed_text + "\""), std::string::npos) << individual;
    EXPECT_NE(combined.find("generated_at: \"" + fixed_text + "\""), std::string::npos) << combined;
    EXPECT_NE(combined.find("**Generated on:** 2025-03-07 14:05:09\n"), std::string::npos) << combined;
  }
}

TEST_F(PackBuild, ManyFilesConvertedTogetherStillReportAndCombineInPathOrder) {
  const std::vector<std::string> kinds = {".txt", ".md", ".html", ".csv", ".xml"};
  for (int i = 0; i < 60; ++i) {
    const std::string stem = fmt::format("f{:02}", i);
    const std::string ext = kinds[static_cast<std::size_t>(i) % kinds.size()];
    std::string body = fmt::format("marker{:02}", i);
    if (ext == ".html") body = "<html><body><p>" + body + "</p></body></html>";
    if (ext == ".xml") body = "<r><v>" + body + "</v></r>";
    if (ext == ".csv") body = "a,b\n" + body + ",2\n";
    test::write_file(sources_ / (stem + ext), body);
  }
  const std::string id = project_with({sources_.string()});
  RecordingSink sink;
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;

  // Told as they end, in whatever order; the pack keeps the files' order all the same.
  EXPECT_FALSE(expect_steady_pace(sink, 60).empty());

  const std::string files = test::read_file(pack_folder(id) / "combined" / "files.md");
  std::size_t at = 0;
  for (int i = 0; i < 60; ++i) {
    const std::size_t found = files.find(fmt::format("marker{:02}", i), at);
    ASSERT_NE(found, std::string::npos) << i;
    at = found;
  }
}

TEST_F(PackBuild, WithSummariesAskedFilesGoOneAtATimeAndABuildWithoutTheServerCompletes) {
  model::GlobalSettings settings = model::default_global_settings();
  settings.use_local_ai_automatically = true;
  ASSERT_TRUE(store::save_global_settings(settings).ok());
  for (int i = 0; i < 4; ++i) test::write_file(sources_ / fmt::format("s{}.txt", i), fmt::format("summary text {}\n", i));
  const std::string id = project_with({sources_.string()});
  RecordingSink sink;
  testing::internal::CaptureStderr();
  const Result<void> r = build_context_pack(sink, {id, true, false});
  stderr_ = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().text << stderr_;
  EXPECT_EQ(sink.payloads_of("qv://progress-file").size(), 5u);
  const std::string files = test::read_file(pack_folder(id) / "combined" / "files.md");
  for (int i = 0; i < 4; ++i) EXPECT_NE(files.find(fmt::format("summary text {}", i)), std::string::npos) << i;
}

TEST_F(PackBuild, ARebuildCountsVersionsAndPrunesDocumentsThatLeftTheSelection) {
  test::write_file(sources_ / "keep.txt", "keep\n");
  test::write_file(sources_ / "gone.txt", "gone\n");
  const std::string id = project_with({(sources_ / "keep.txt").string(), (sources_ / "gone.txt").string()});
  RecordingSink first;
  ASSERT_TRUE(build(first, id).ok()) << stderr_;
  const fs::path individual = pack_folder(id) / "individual";
  ASSERT_TRUE(fs::exists(individual / "gone.md"));

  model::ProjectUpdates updates;
  updates.selected_paths = std::vector<std::string>{(sources_ / "keep.txt").string()};
  ASSERT_TRUE(store::update_project_record(id, updates).ok());
  test::write_file(individual / "notes.TXT", "not ours");  // left alone: not a Markdown file
  test::write_file(sources_ / "keep.txt", "keep, edited\n");
  fs::last_write_time(sources_ / "keep.txt", fs::last_write_time(sources_ / "keep.txt") + std::chrono::seconds(2));
  RecordingSink second;
  ASSERT_TRUE(build(second, id).ok()) << stderr_;
  EXPECT_EQ(names_in(individual), (std::vector<std::string>{"keep.md", "notes.TXT"}));

  auto row = store::load_file_metadata_entry(id, utils::local_path_key(sources_ / "keep.txt"));
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ((*row)->version_number, 2);
  EXPECT_TRUE((*row)->previous_checksum.has_value());
}

// A rebuild credits the files it reused beside the one it converted again: each once, in key
// order, the reused ones with the status their conversion had.
TEST_F(PackBuild, ARebuildsContributionManifestListsReusedAndConvertedFilesOnceInKeyOrder) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::write_file(sources_ / name, std::string(name) + "\n");
  test::write_file(sources_ / "d.xml", "<root><unclosed>");  // its document is the failure placeholder
  const std::string id = project_with({sources_.string()});
  RecordingSink first;
  ASSERT_TRUE(build(first, id).ok()) << stderr_;
  test::write_file(sources_ / "b.txt", "b, edited\n");
  fs::last_write_time(sources_ / "b.txt", fs::last_write_time(sources_ / "b.txt") + std::chrono::seconds(2));
  RecordingSink second;
  ASSERT_TRUE(build(second, id).ok()) << stderr_;

  auto manifest = json::parse(test::read_file(pack_folder(id) / "contribution-manifest.json"));
  ASSERT_TRUE(manifest.ok());
  std::vector<std::string> listed;
  for (const json::Value& f : manifest->find("files")->as_array()) {
    listed.push_back(fmt::format("{} {}", f.find("source_uri")->as_string(), f.find("status")->as_string()));
  }
  std::vector<std::string> want;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) want.push_back("file://" + utils::local_path_key(sources_ / name) + " success");
  want.push_back("file://" + utils::local_path_key(sources_ / "d.xml") + " failed");
  EXPECT_EQ(listed, want);
}

// The message of the stage event that closes processing.
std::string processing_summary_of(const RecordingSink& sink) {
  for (const Event& e : sink.events()) {
    const json::Value* stage = e.payload.find("stage");
    if (e.name == "qv://progress-stage" && stage && stage->as_string() == "finalizing") {
      return std::string(e.payload.find("message")->as_string());
    }
  }
  return {};
}

TEST_F(PackBuild, ABuildWithNothingChangedLeavesTheCombinedFilesAsTheyAre) {
  test::write_file(sources_ / "a.txt", "alpha\n");
  test::write_file(sources_ / "b.txt", "beta\n");
  const std::string id = project_with({sources_.string()});
  RecordingSink cold;
  ASSERT_TRUE(build(cold, id).ok()) << stderr_;
  const fs::path combined = pack_folder(id) / "combined";
  // Times long past on the outputs: a file written again shows a new one.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"files.md", "varnelith_pack_navigation.json", "knowledge-index.md"}) {
    ASSERT_TRUE(fs::exists(combined / name)) << name;
    fs::last_write_time(combined / name, old);
  }
  auto left_alone = [&] {
    for (const char* name : {"files.md", "varnelith_pack_navigation.json", "knowledge-index.md"}) {
      if (fs::last_write_time(combined / name) != old) return false;
    }
    return true;
  };

  RecordingSink again;
  ASSERT_TRUE(build(again, id).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(again), "No changes since the last build");
  EXPECT_TRUE(left_alone());
  EXPECT_EQ(store::load_project_metadata(id)->varnelith_status, "complete");
  const std::vector<std::string> percents = again.payloads_of("qv://progress-percent");
  EXPECT_EQ(std::count(percents.begin(), percents.end(), "{\"value\":85}"), 0);  // no combining

  // A new time on the same content: nothing is converted, and the outputs still stand.
  fs::last_write_time(sources_ / "a.txt", fs::last_write_time(sources_ / "a.txt") + std::chrono::seconds(5));
  RecordingSink touched;
  ASSERT_TRUE(build(touched, id).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(touched), "No changes since the last build");
  EXPECT_TRUE(left_alone());
  // The inputs it records are the files as it found them, the new time included: the pack stands
  // for the export, and a file touched after the build makes it stale.
  auto fresh = check_pack_freshness(id);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(std::holds_alternative<PackCurrent>(*fresh));
  fs::last_write_time(sources_ / "b.txt", fs::last_write_time(sources_ / "b.txt") + std::chrono::seconds(5));
  fresh = check_pack_freshness(id);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(std::holds_alternative<PackStale>(*fresh));
  RecordingSink touched_again;
  ASSERT_TRUE(build(touched_again, id).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(touched_again), "No changes since the last build");
  fresh = check_pack_freshness(id);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(std::holds_alternative<PackCurrent>(*fresh));

  // An output changed since (same size, and its time put back, so only its content tells):
  // everything is made again from the documents.
  std::string files = test::read_file(combined / "files.md");
  files[files.find("alpha")] = 'A';
  test::write_file(combined / "files.md", files);
  fs::last_write_time(combined / "files.md", old);
  RecordingSink repaired;
  ASSERT_TRUE(build(repaired, id).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(repaired), "No files changed since the last build (2 unchanged)");
  EXPECT_NE(test::read_file(combined / "files.md").find("alpha"), std::string::npos);

  // An output only touched keeps its content: it is read once to tell, and the build stands.
  fs::last_write_time(combined / "files.md", old);
  RecordingSink only_touched;
  ASSERT_TRUE(build(only_touched, id).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(only_touched), "No changes since the last build");
  EXPECT_EQ(fs::last_write_time(combined / "files.md"), old);

  // An individual document gone: its file is converted again.
  fs::remove(pack_folder(id) / "individual" / "a.md");
  RecordingSink lost_document;
  ASSERT_TRUE(build(lost_document, id).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(lost_document), "Converted 1 file (0 failed), 1 unchanged");

  // A forced build and an edited file convert.
  RecordingSink forced;
  ASSERT_TRUE(build(forced, id, true).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(forced), "Converted 2 files (0 failed)");
  test::write_file(sources_ / "b.txt", "beta, edited\n");
  fs::last_write_time(sources_ / "b.txt", fs::last_write_time(sources_ / "b.txt") + std::chrono::seconds(5));
  RecordingSink edited;
  ASSERT_TRUE(build(edited, id).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(edited), "Converted 1 file (0 failed), 1 unchanged");
  EXPECT_NE(test::read_file(combined / "files.md").find("beta, edited"), std::string::npos);

  // A file added to the folder changes the selection.
  test::write_file(sources_ / "c.txt", "gamma\n");
  RecordingSink added;
  ASSERT_TRUE(build(added, id).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(added), "Converted 1 file (0 failed), 2 unchanged");
}

// The record names every file of the pack with its size and digest as they are on disk, after a
// cold build and after rebuilds that replace some of the files (their digests taken while they
// were staged) and that keep the others; no staging folder is left behind.
TEST_F(PackBuild, TheRecordHoldsEveryFileOfThePackAsItIsOnDisk) {
  test::write_file(sources_ / "a.txt", "alpha\n");
  test::write_file(sources_ / "b.txt", "beta\n");
  const std::string id = project_with({sources_.string()});
  const fs::path pack = pack_folder(id);
  auto built_and_recorded = [&](const std::string& step) {
    SCOPED_TRACE(step);
    RecordingSink sink;
    ASSERT_TRUE(build(sink, id).ok()) << stderr_;
    EXPECT_FALSE(fs::exists(pack / ".pack-next"));
    auto record = json::parse(test::read_file(pack / ".last-build.json"));
    ASSERT_TRUE(record.ok());
    const json::Value* outputs = record->find("outputs");
    ASSERT_TRUE(outputs && outputs->is_array());
    std::set<std::string> named;
    for (const json::Value& output : outputs->as_array()) {
      const std::string path = output.find("path")->as_string();
      named.insert(path);
      auto digest = utils::compute_file_hash(utils::path_text(pack / path));
      ASSERT_TRUE(digest.ok()) << path;
      EXPECT_EQ(output.find("sha256")->as_string(), *digest) << path;
      EXPECT_EQ(output.find("size")->as_number().as_double(), static_cast<double>(fs::file_size(pack / path))) << path;
    }
    EXPECT_TRUE(named.contains("combined/files.md"));
    EXPECT_TRUE(named.contains("combined/varnelith_pack_navigation.json"));
  };
  built_and_recorded("cold");
  test::write_file(sources_ / "b.txt", "beta, edited at more length\n");
  fs::last_write_time(sources_ / "b.txt", fs::last_write_time(sources_ / "b.txt") + std::chrono::seconds(5));
  built_and_recorded("one file edited");
  test::write_file(sources_ / "c.txt", "gamma\n");
  built_and_recorded("one file added");
}

// Once a full check has found a pack unchanged, the next build with the same walk, rows, settings
// and outputs takes it as unchanged without checking each file; any of those changed since sends
// it through the full check, which decides as it always did.
TEST_F(PackBuild, ABuildConfirmedUnchangedIsTakenAsSuchUntilAnInputChanges) {
  test::write_file(sources_ / "a.txt", "alpha\n");
  test::write_file(sources_ / "b.txt", "beta\n");
  const std::string marked_notes = "generator: Varnelith\n";
  test::write_file(sources_ / "notes.md", "# Notes\n" + std::string(marked_notes.size() - 8, 'n'));
  // The Markdown file is met twice: inside the folder and selected by itself.
  const std::string id = project_with({sources_.string(), (sources_ / "notes.md").string()});
  RecordingSink cold;
  ASSERT_TRUE(build(cold, id).ok()) << stderr_;
  const fs::path pack = pack_folder(id);
  const fs::path combined = pack / "combined";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(combined / "files.md", old);
  auto confirmed = [&] { return test::read_file(pack / ".last-build.json").find("\"confirmed\":{") != std::string::npos; };
  // Builds until one is confirmed (a build that could not confirm itself, such as one whose file was
  // read a second time, may first write the combined files again), then one more through the
  // confirmation.
  auto settle = [&](const std::string& step) {
    SCOPED_TRACE(step);
    for (int i = 0; i < 3 && !confirmed(); ++i) {
      RecordingSink again;
      ASSERT_TRUE(build(again, id).ok()) << stderr_;
    }
    EXPECT_TRUE(confirmed());
    RecordingSink again;
    ASSERT_TRUE(build(again, id).ok()) << stderr_;
    EXPECT_EQ(processing_summary_of(again), "No changes since the last build");
    EXPECT_TRUE(confirmed());
    EXPECT_EQ(again.payloads_of("varnelith-complete").size(), 1u);
  };
  // The complete build confirms itself: its own rows show that a full check would reuse every file.
  EXPECT_TRUE(confirmed());
  settle("after the cold build");
  EXPECT_EQ(fs::last_write_time(combined / "files.md"), old);
  auto fresh = check_pack_freshness(id);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(std::holds_alternative<PackCurrent>(*fresh));

  struct Change {
    std::string what;
    std::function<void()> make;
    std::string summary;  // of the build that follows it
  };
  const std::vector<Change> changes = {
      {"a stored row changed", [&] {
         auto c = store::open_metadata_db(id);
         ASSERT_TRUE(c->execute("UPDATE file_metadata SET checksum = 'other' WHERE file_path LIKE '%a.txt'").ok());
       }, "No files changed since the last build (3 unchanged)"},
      {"the exclusions changed (the walk is the same)", [&] {
         model::ProjectUpdates updates;
         updates.excluded_paths = std::vector<std::string>{(sources_ / "elsewhere").string()};
         ASSERT_TRUE(store::update_project_record(id, updates).ok());
       }, "No files changed since the last build (3 unchanged)"},
      {"a document gone", [&] { fs::remove(pack / "individual" / "a.md"); }, "Converted 1 file (0 failed), 2 unchanged"},
      {"a document written in place with an older time", [&] {
         test::write_file(pack / "individual" / "b.md", "# Something else\n");
         fs::last_write_time(pack / "individual" / "b.md", old);
       }, "Converted 1 file (0 failed), 2 unchanged"},
      {"a file touched", [&] {
         fs::last_write_time(sources_ / "b.txt", fs::last_write_time(sources_ / "b.txt") + std::chrono::seconds(5));
       }, "No changes since the last build"},
      {"the inputs snapshot gone", [&] { fs::remove(combined / "varnelith_tresk_inputs_snapshot.json"); },
       "No changes since the last build"},
      {"a file added", [&] { test::write_file(sources_ / "c.txt", "gamma\n"); }, "Converted 1 file (0 failed), 3 unchanged"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    RecordingSink after;
    ASSERT_TRUE(build(after, id).ok()) << stderr_;
    EXPECT_EQ(processing_summary_of(after), change.summary);
    EXPECT_TRUE(fs::exists(combined / "varnelith_tresk_inputs_snapshot.json"));
    settle("after " + change.what);
    fresh = check_pack_freshness(id);
    ASSERT_TRUE(fresh.ok());
    EXPECT_TRUE(std::holds_alternative<PackCurrent>(*fresh));
  }
  // A forced build converts everything, confirmed or not.
  RecordingSink forced;
  ASSERT_TRUE(build(forced, id, true).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(forced), "Converted 4 files (0 failed)");
  settle("after the forced build");

  // Same size and time: the confirmed listing stands for every file's content, Markdown too, so
  // nothing is read and the change is not seen, as no change of content at the same size and time
  // is. Once its time moves, the full check finds Markdown of this system's own, reports it and
  // leaves it out, and from then on no build is confirmed: every one reports it.
  const auto time = fs::last_write_time(sources_ / "notes.md");
  test::write_file(sources_ / "notes.md", marked_notes);
  fs::last_write_time(sources_ / "notes.md", time);
  RecordingSink unseen;
  ASSERT_TRUE(build(unseen, id).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(unseen), "No changes since the last build");
  EXPECT_TRUE(unseen.payloads_of("qv://progress-unsupported").empty());
  EXPECT_TRUE(confirmed());
  fs::last_write_time(sources_ / "notes.md", time + std::chrono::seconds(5));
  RecordingSink marked;
  ASSERT_TRUE(build(marked, id).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(marked), "No files changed since the last build (3 unchanged)");
  EXPECT_EQ(marked.payloads_of("qv://progress-unsupported").size(), 1u);
  for (int i = 0; i < 2; ++i) {
    RecordingSink again;
    ASSERT_TRUE(build(again, id).ok()) << stderr_;
    EXPECT_EQ(processing_summary_of(again), "No changes since the last build");
    EXPECT_EQ(again.payloads_of("qv://progress-unsupported").size(), 1u);
    EXPECT_FALSE(confirmed());
  }
}

// A file edited after the build converted it (while the build combines): the next build converts
// it again, though the build that read it went on to complete.
TEST_F(PackBuild, AFileEditedDuringTheBuildIsConvertedAgainByTheNext) {
  test::write_file(sources_ / "a.txt", "alpha\n");
  test::write_file(sources_ / "b.txt", "beta\n");
  const std::string id = project_with({sources_.string()});
  RecordingSink during;
  bool edited = false;
  during.on_event = [&](std::string_view name, const json::Value& payload) {
    const json::Value* stage = payload.find("stage");
    if (edited || name != "qv://progress-stage" || !stage || stage->as_string() != "combining") return;
    edited = true;
    test::write_file(sources_ / "b.txt", "beta, edited while the build ran\n");
    fs::last_write_time(sources_ / "b.txt", fs::last_write_time(sources_ / "b.txt") + std::chrono::seconds(5));
  };
  ASSERT_TRUE(build(during, id).ok()) << stderr_;
  ASSERT_TRUE(edited);
  RecordingSink next;
  ASSERT_TRUE(build(next, id).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(next), "Converted 1 file (0 failed), 1 unchanged");
  EXPECT_NE(test::read_file(pack_folder(id) / "combined" / "files.md").find("edited while the build ran"),
            std::string::npos);
  RecordingSink settled;
  ASSERT_TRUE(build(settled, id).ok()) << stderr_;
  EXPECT_EQ(processing_summary_of(settled), "No changes since the last build");
}

TEST_F(PackBuild, AnUnknownProjectEndsAfterScanningWithTheErrorEvent) {
  RecordingSink sink;
  const Result<void> r = build(sink, "no-such-project");
  ASSERT_FALSE(r.ok());
  const std::vector<std::string> got = sink.lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], "qv://progress-stage {\"message\":\"Scanning selected items\",\"stage\":\"scanning\"}");
  EXPECT_EQ(got[2], "varnelith-error " + json::write_compact(json::Value::object(
                                              {{"error", r.error().text}, {"project_id", "no-such-project"}})));
  EXPECT_NE(stderr_.find("[ERROR] Tresk error: " + r.error().text), std::string::npos);
}

TEST_F(PackBuild, TooManyItemsEndTheBuildWithoutTheErrorEvent) {
  std::vector<std::string> selected;
  for (int i = 0; i < 5001; ++i) selected.push_back("web://source-" + std::to_string(i));
  const std::string id = project_with(selected);
  RecordingSink sink;
  const Result<void> r = build(sink, id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "Too many items selected (5001). Maximum allowed is 5000. Please reduce your selection before converting.");
  for (const Event& e : sink.events()) EXPECT_NE(e.name, "varnelith-error");
  EXPECT_EQ(store::load_project_metadata(id)->varnelith_status, "failed");
}

TEST_F(PackBuild, ACancelDuringCheckingIsSeenAtTheNextFile) {
  // Named by appending, not "f" + std::to_string(i): GCC 12 at -O3 draws a false -Wrestrict from that.
  for (int i = 0; i < 3; ++i) {
    test::write_file(sources_ / std::string(1, 'f').append(std::to_string(i)).append(".txt"), "x\n");
  }
  const std::string id = project_with({sources_.string()});
  build_cancel_flag().store(true);  // a request left from before is cleared when the build starts
  RecordingSink sink;
  sink.on_event = [](std::string_view name, const json::Value& payload) {
    const json::Value* stage = payload.find("stage");
    if (name == "qv://progress-stage" && stage && stage->as_string() == "checking") build_cancel_flag().store(true);
  };
  const Result<void> r = build(sink, id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Conversion cancelled by user");
  const std::vector<std::string> got = sink.lines();
  EXPECT_EQ(got.back(), "qv://progress-stage {\"message\":\"Conversion cancelled by user\",\"stage\":\"cancelled\"}");
  for (const Event& e : sink.events()) {
    EXPECT_NE(e.name, "varnelith-error");
    EXPECT_NE(e.name, "qv://progress-file");
  }
  EXPECT_EQ(store::load_project_metadata(id)->varnelith_status, "failed");

  RecordingSink again;  // the next build clears the flag and runs to its end
  EXPECT_TRUE(build(again, id).ok()) << stderr_;
}

// The project's deletion stops its build: the build says so, not that the user cancelled it, and
// the next build of another project is not touched by it.
TEST_F(PackBuild, ABuildStoppedForItsProjectsDeletionSaysSo) {
  test::write_file(sources_ / "a.txt", "a\n");
  const std::string id = project_with({sources_.string()});
  RecordingSink sink;
  sink.on_event = [&id](std::string_view name, const json::Value& payload) {
    const json::Value* stage = payload.find("stage");
    if (name == "qv://progress-stage" && stage && stage->as_string() == "checking") cancel_build_for_deletion(id);
  };
  const Result<void> r = build(sink, id);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().cancelled());
  EXPECT_EQ(r.error().text, build_stopped_for_deletion_message);
  EXPECT_EQ(sink.payloads_of("qv://progress-stage").back(),
            fmt::format(R"({{"message":"{}","stage":"cancelled"}})", build_stopped_for_deletion_message));
  EXPECT_FALSE(take_deletion_stop(id));  // asked once, as the build ended

  build_cancel_flag().store(true);  // the user's own cancel still reads as before
  const std::string other = project_with({sources_.string()});
  RecordingSink again;
  again.on_event = [](std::string_view name, const json::Value& payload) {
    const json::Value* stage = payload.find("stage");
    if (name == "qv://progress-stage" && stage && stage->as_string() == "checking") build_cancel_flag().store(true);
  };
  const Result<void> cancelled = build(again, other);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().text, "Conversion cancelled by user");
}

// Files are prepared and their documents written well ahead of the stage; a cancel leaves no
// document of a file the stage never reached, as its facts are still those of the last build.
TEST_F(PackBuild, ACancelLeavesNoDocumentOfAFileTheStageNeverReached) {
  for (int i = 0; i < 300; ++i) test::write_file(sources_ / fmt::format("f{:03}.txt", i), "text\n");
  const std::string id = project_with({sources_.string()});
  RecordingSink sink;
  // Cancelled once a few files are linked in, while the workers have written documents ahead.
  bool processing = false;
  sink.on_event = [&processing](std::string_view name, const json::Value& payload) {
    if (name == "qv://progress-stage") processing = payload.find("stage")->as_string() == "processing";
    if (processing && name == "qv://progress-percent" && payload.find("value")->as_number().u >= 12) {
      build_cancel_flag().store(true);
    }
  };
  const Result<void> r = build(sink, id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Conversion cancelled by user");
  // A cancel, not a failure: the interface is told by the stage "cancelled".
  EXPECT_TRUE(r.error().cancelled());
  EXPECT_EQ(sink.payloads_of("qv://progress-stage").back(),
            R"({"message":"Conversion cancelled by user","stage":"cancelled"})");
  // Only the files the stage had linked in, in the files' order, keep their documents.
  const std::vector<std::string> left = names_in(pack_folder(id) / "individual");
  EXPECT_LT(left.size(), 300u);
  for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i], fmt::format("f{:03}.md", i));

  RecordingSink again;
  ASSERT_TRUE(build(again, id).ok()) << stderr_;
  EXPECT_EQ(names_in(pack_folder(id) / "individual").size(), 300u);
}

TEST_F(PackBuild, ASecondBuildOfTheSameProjectIsRefusedWhileOneRuns) {
  const std::string id = project_with({sources_.string()});
  std::optional<ProjectBuildLock> held = ProjectBuildLock::try_acquire(id);
  ASSERT_TRUE(held);
  RecordingSink sink;
  const Result<void> r = build(sink, id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Failed to start build: a build of this project is already running");
  EXPECT_TRUE(sink.events().empty());
  // The holder itself may build (the export's rebuilds).
  testing::internal::CaptureStderr();
  EXPECT_TRUE(build_context_pack_locked(sink, {id, false, false}, *held).ok());
  testing::internal::GetCapturedStderr();
}

TEST_F(PackBuild, OneUnreadableFileFailsAloneAndTheBuildCompletes) {
  test::write_file(sources_ / "good.txt", "fine\n");
  test::write_file(sources_ / "locked.txt", "secret\n");
  const std::string id = project_with({sources_.string()});
  RecordingSink sink;
  // Removed between checking and processing: the digest of that one file fails.
  sink.on_event = [this](std::string_view name, const json::Value& payload) {
    const json::Value* stage = payload.find("stage");
    if (name == "qv://progress-stage" && stage && stage->as_string() == "processing") {
      fs::remove(sources_ / "locked.txt");
    }
  };
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;
  bool reported = false;
  for (const Event& e : sink.events()) {
    if (e.name == "qv://progress-unsupported") reported = e.payload.find("file_name")->as_string() == "locked.txt";
  }
  EXPECT_TRUE(reported);
  const fs::path individual = pack_folder(id) / "individual";
  EXPECT_NE(test::read_file(individual / "locked.md").find("# Conversion Failed\n"), std::string::npos);
  EXPECT_NE(stderr_.find("[WARN] 1 file(s) could not be converted. Check logs for details."), std::string::npos);
}

// A file that opens but cannot be read is left out as unreadable, told and counted as a skip,
// whether checking read it (a stored row could show it unchanged) or its conversion did (a new
// file, a forced build); a file gone after checking stays that item's failure (above).
TEST_F(PackBuild, AFileThatOpensButCannotBeReadIsSkippedWhereverItIsFirstRead) {
  test::write_file(sources_ / "good.txt", "fine\n");
  const fs::path readable = root_.path() / "readable.txt";
  test::write_file(readable, "was readable\n");
  // The build's own memory opens, but reading it from its start fails: nothing is mapped there.
  const fs::path unreadable = "/proc/self/mem";
  // Selected by itself: a walked folder's links are not followed.
  const fs::path file = root_.path() / "bad.txt";
  const std::string id = project_with({sources_.string(), file.string()});
  struct Case { const char* step; bool readable_before; bool force_full; };
  for (const Case& c : {Case{"a new file", false, false}, Case{"a file with a stored row", true, false},
                        Case{"a forced build", true, true}}) {
    SCOPED_TRACE(c.step);
    fs::remove(file);
    if (c.readable_before) {
      fs::create_symlink(readable, file);
      RecordingSink before;
      ASSERT_TRUE(build(before, id).ok()) << stderr_;
      fs::remove(file);
    }
    fs::create_symlink(unreadable, file);
    RecordingSink sink;
    ASSERT_TRUE(build(sink, id, c.force_full).ok()) << stderr_;
    const std::vector<std::string> told = sink.payloads_of("qv://progress-unsupported");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(R"("file_name":"bad.txt","file_type":"txt","reason":"Skipped: the file could not be read: )"
                           "Failed to read file "),
              std::string::npos)
        << told[0];
    const std::vector<std::string> complete = sink.payloads_of("varnelith-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_NE(complete[0].find(R"("failed":0,"failures":[])"), std::string::npos) << complete[0];
    EXPECT_NE(complete[0].find(R"("skipped":1,"skipped_items":[{"key":")"), std::string::npos) << complete[0];
    EXPECT_NE(stderr_.find("Failed to compute hash for " + file.string()), std::string::npos) << stderr_;
    EXPECT_EQ(test::read_file(pack_folder(id) / "combined" / "files.md").find("# Conversion Failed"), std::string::npos);
    // Left out of the pack as a whole: no document of an earlier build stays for it.
    EXPECT_EQ(names_in(pack_folder(id) / "individual"), std::vector<std::string>{"good.md"});
  }
}

// A worker opens the PDF module from beside itself at its first PDF; a worker without it fails each
// PDF with the reason, converts every other file, and the build counts the PDF as failed.
TEST_F(PackBuild, WithoutThePdfModuleEachPdfFailsAloneWithTheReason) {
  const fs::path lonely = root_.path() / "lonely";
  fs::create_directories(lonely);
  fs::copy_file(fs::path(VL_BINARY_DIR) / "varnelith-conversion-worker", lonely / "varnelith-conversion-worker");
  test::ScopedEnv env;
  env.set("VARNELITH_CONVERSION_WORKER", (lonely / "varnelith-conversion-worker").string());
  test::write_file(sources_ / "notes.txt", "Plain notes\n");
  test::write_file(sources_ / "report.pdf", test::build_pdf({test::FixturePage{test::text_lines({"Report text"})}}));
  const std::string id = project_with({sources_.string()});
  RecordingSink sink;
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;

  std::optional<json::Value> outcome;
  for (const Event& e : sink.events()) {
    if (e.name == "varnelith-complete" && e.payload.find("outcome")) outcome = *e.payload.find("outcome");
  }
  ASSERT_TRUE(outcome) << stderr_;
  EXPECT_EQ(*outcome->find("converted"), json::Value(1)) << json::write_compact(*outcome);
  EXPECT_EQ(*outcome->find("failed"), json::Value(1)) << json::write_compact(*outcome);
  const fs::path individual = pack_folder(id) / "individual";
  EXPECT_NE(test::read_file(individual / "notes.md").find("Plain notes"), std::string::npos);
  const std::string failed = test::read_file(individual / "report.md");
  EXPECT_NE(failed.find("# Conversion Failed\n"), std::string::npos) << failed;
  EXPECT_NE(failed.find("PDF support could not be loaded: "), std::string::npos) << failed;
  EXPECT_NE(failed.find("libvarnelith_pdf.so"), std::string::npos) << failed;
}

// Documents are written ahead of the stage on the conversion threads; one that cannot be written
// (a folder in its place) is still that file's failure alone, reported in its place in the order.
TEST_F(PackBuild, ADocumentThatCannotBeWrittenFailsAloneAndTheOthersKeepTheirNames) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::write_file(sources_ / name, std::string(name) + " text\n");
  const std::string id = project_with({sources_.string()});
  const fs::path individual = pack_folder(id) / "individual";
  fs::create_directories(individual / "b.md" / "inside");
  RecordingSink sink;
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;

  std::vector<std::string> failed;
  for (const Event& e : sink.events()) {
    if (e.name == "qv://progress-unsupported") failed.push_back(e.payload.find("file_name")->as_string());
  }
  EXPECT_EQ(failed, (std::vector<std::string>{"b.txt"}));
  expect_steady_pace(sink, 3);
  EXPECT_NE(stderr_.find("Failed to write individual file"), std::string::npos) << stderr_;
  EXPECT_NE(test::read_file(individual / "a.md").find("a.txt text"), std::string::npos);
  EXPECT_NE(test::read_file(individual / "c.md").find("c.txt text"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(individual / "b.md" / "inside"));
}

// Stored names are not checked for repeats; two files given one name by hand are written one
// after the other in the files' order, never at once, so the later document is there whole.
TEST_F(PackBuild, TwoFilesWithTheSameStoredNameAreWrittenInOrder) {
  test::write_file(sources_ / "one.txt", "one\n");
  test::write_file(sources_ / "two.txt", "two\n");
  const std::string id = project_with({sources_.string()});
  RecordingSink first_build;
  ASSERT_TRUE(build(first_build, id).ok()) << stderr_;
  {
    auto c = store::open_metadata_db(id);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute("UPDATE file_metadata SET output_filename = 'same'").ok());
  }
  const std::string first(300000, 'a');
  const std::string second(200000, 'b');
  test::write_file(sources_ / "one.txt", first + "\n");
  test::write_file(sources_ / "two.txt", second + "\n");
  RecordingSink sink;
  ASSERT_TRUE(build(sink, id, true).ok()) << stderr_;
  const std::string text = test::read_file(pack_folder(id) / "individual" / "same.md");
  EXPECT_NE(text.find(second), std::string::npos)
      << fmt::format("{}", fmt::join(names_in(pack_folder(id) / "individual"), ","));
  EXPECT_EQ(text.find(std::string(100, 'a')), std::string::npos);
  // Both are converted, and both rows record the files as they are now.
  EXPECT_EQ(stderr_.find("Failed to record file facts"), std::string::npos) << stderr_;
  for (const auto& [name, size] : {std::pair{"one.txt", first.size() + 1}, std::pair{"two.txt", second.size() + 1}}) {
    auto row = store::load_file_metadata_entry(id, utils::local_path_key(sources_ / name));
    ASSERT_TRUE(row.ok() && row->has_value()) << name;
    EXPECT_EQ((*row)->file_size, std::optional<std::uint64_t>(size)) << name;
  }
}

// The section rows are written behind the stage; a write the database refuses still ends the
// build with its text, and the rows of the files before it stay.
TEST_F(PackBuild, ARefusedSectionWriteEndsTheBuildAndTheEarlierRowsStay) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::write_file(sources_ / name, std::string(name) + " text\n");
  const std::string id = project_with({sources_.string()});
  const std::string b_id = store::file_id_for_path(id, utils::local_path_key(sources_ / "b.txt"));
  ASSERT_NO_FATAL_FAILURE(
      refuse_inserts(id, "sections", fmt::format("WHEN NEW.file_id = '{}' ", b_id), "refused for the test"));
  RecordingSink sink;
  const Result<void> built = build(sink, id);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().text.rfind("Failed to insert sections: ", 0), 0u) << built.error().text;
  EXPECT_NE(built.error().text.find("refused for the test"), std::string::npos) << built.error().text;
  EXPECT_EQ(error_texts(sink), std::vector<std::string>{built.error().text});
  auto sections = store::list_sections(id);
  ASSERT_TRUE(sections.ok());
  std::set<std::string> files;
  for (const auto& s : *sections) files.insert(s.file_id);
  EXPECT_EQ(files, (std::set<std::string>{store::file_id_for_path(id, utils::local_path_key(sources_ / "a.txt"))}));
}

// The file rows are written beside the contribution manifest; a refusal still ends the build
// with its own text and one error event.
TEST_F(PackBuild, RefusedFileRowsEndTheBuildWithTheirText) {
  test::write_file(sources_ / "a.txt", "a text\n");
  const std::string id = project_with({sources_.string()});
  ASSERT_NO_FATAL_FAILURE(refuse_inserts(id, "file_metadata", "", "rows refused for the test"));
  RecordingSink sink;
  const Result<void> built = build(sink, id);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().text.rfind("Failed to batch update file metadata: ", 0), 0u) << built.error().text;
  EXPECT_NE(built.error().text.find("rows refused for the test"), std::string::npos) << built.error().text;
  EXPECT_EQ(error_texts(sink).size(), 1u);
  EXPECT_EQ(store::load_project_metadata(id)->varnelith_status, "failed");
}

// What the manifests are made of is read while combining and splitting run, but nothing is written
// before they succeed: a build that fails in splitting leaves no manifest behind, and the file rows
// it holds back for the end are not written (only those a checkpoint kept for documents already
// written may be, and none is due in a build this short).
TEST_F(PackBuild, AFailedSplitWritesNoManifestAndNoFileRows) {
  test::write_file(sources_ / "a.txt", "a text\n");
  const std::string id = project_with({sources_.string()});
  const fs::path pack = pack_folder(id);
  RecordingSink sink;
  // A folder in the navigation's place in the new pack being written.
  sink.on_event = [&pack](std::string_view name, const json::Value& payload) {
    const json::Value* stage = payload.find("stage");
    if (name == "qv://progress-stage" && stage && stage->as_string() == "splitting") {
      fs::create_directories(pack / ".pack-next" / "combined" / "varnelith_pack_navigation.json");
    }
  };
  const Result<void> built = build(sink, id);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().text.rfind("Failed to write varnelith_pack_navigation.json: ", 0), 0u) << built.error().text;
  EXPECT_FALSE(fs::exists(pack / "consent-manifest.json"));
  EXPECT_FALSE(fs::exists(pack / "contribution-manifest.json"));
  EXPECT_FALSE(fs::exists(pack / ".pack-next"));
  auto db = store::open_metadata_db(id);
  ASSERT_TRUE(db.ok()) << db.error().text;
  auto rows = store::load_file_metadata_rows(*db, id);
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  EXPECT_LE(rows->size(), 1u);
}

// The index is made while the parts are written, but written only after all of them; a part that
// cannot be written ends the build, and nothing of it (the navigation written before the part
// included) reaches the pack.
TEST_F(PackBuild, AFailedPartLeavesTheNavigationAndWritesNoIndex) {
  test::write_file(sources_ / "a.txt", "a text\n");
  const std::string id = project_with({sources_.string()});
  const fs::path combined = pack_folder(id) / "combined";
  const fs::path staged = pack_folder(id) / ".pack-next" / "combined";
  RecordingSink sink;
  sink.on_event = [&staged](std::string_view name, const json::Value& payload) {
    const json::Value* stage = payload.find("stage");
    if (name == "qv://progress-stage" && stage && stage->as_string() == "splitting") {
      fs::create_directories(staged / "files.md");
    }
  };
  const Result<void> built = build(sink, id);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().text.rfind("Failed to write combined file: ", 0), 0u) << built.error().text;
  EXPECT_NE(stderr_.find("[ERROR] [varnelith] Failed to write combined file "), std::string::npos) << stderr_;
  EXPECT_TRUE(error_texts(sink).empty());
  EXPECT_FALSE(fs::exists(combined / "varnelith_pack_navigation.json"));
  EXPECT_FALSE(fs::exists(combined / "knowledge-index.md"));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(pack_folder(id) / "contribution-manifest.json"));
}

// A file whose conversion takes long (here: a worker that never answers for it, stopped by the
// time limit) does not leave the front end without news: its file event and the percent come
// again every second while the build waits for it.
TEST_F(PackBuild, ALongConversionKeepsReportingWhileTheBuildWaits) {
  test::ScopedEnv env;
  env.set("VARNELITH_CONVERSION_WORKER", test::worker_hanging_on(root_.path(), "slow.pdf").string());
  const core::ConversionLimits before = core::conversion_limits();
  core::set_conversion_limits({std::chrono::milliseconds(2'600), before.memory_limit_bytes});

  test::write_file(sources_ / "a.txt", "alpha\n");
  test::write_file(sources_ / "slow.pdf", "%PDF-1.7\n");
  const std::string id = project_with({sources_.string()});
  RecordingSink sink;
  const auto built = build(sink, id);
  core::set_conversion_limits(before);
  ASSERT_TRUE(built.ok()) << stderr_;

  std::size_t slow_events = 0;
  std::vector<std::string> after;  // the events from the slow file's first one on
  for (const std::string& line : sink.lines()) {
    if (line.find("\"file_name\":\"slow.pdf\"") != std::string::npos) ++slow_events;
    if (slow_events > 0) after.push_back(line);
  }
  EXPECT_GE(slow_events, 3u);  // its own event, then one at about 1 s and one at about 2 s
  // Counted after the file that ended while it waits, never back (no pages are known).
  for (const std::string& line : after) {
    if (line.starts_with("qv://progress-file ") && line.find("slow.pdf") != std::string::npos) {
      EXPECT_NE(line.find("\"current\":2,"), std::string::npos) << line;
    }
  }
  expect_steady_pace(sink, 2);
  EXPECT_NE(stderr_.find("Conversion stopped after 2.6 s"), std::string::npos) << stderr_;
}

// A slow file early in the selection and one at its end: while the early one is converted the
// count goes on with the files that end behind it, and it stays the file named; the pack keeps
// the files' order.
TEST_F(PackBuild, TheCountFollowsTheFilesThatEndAndNotTheOrderTheyAreLinkedIn) {
  test::ScopedEnv env;
  env.set("VARNELITH_CONVERSION_WORKER", test::worker_slow_on(root_.path(), {"a-slow.txt", "z-slow.txt"}, 4000).string());
  test::write_file(sources_ / "a-slow.txt", "marker early\n");
  for (int i = 0; i < 40; ++i) test::write_file(sources_ / fmt::format("f{:02}.txt", i), fmt::format("marker{:02}\n", i));
  test::write_file(sources_ / "z-slow.txt", "marker late\n");
  const std::string id = project_with({sources_.string()});
  RecordingSink sink;
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;

  std::set<std::uint64_t> early_counts;
  for (const Event& e : sink.events()) {
    const json::Value* name = e.payload.find("file_name");
    if (e.name == "qv://progress-file" && name && name->as_string() == "a-slow.txt") {
      early_counts.insert(e.payload.find("current")->as_number().u);
    }
  }
  EXPECT_GE(early_counts.size(), 2u) << "the count stood still while the early slow file was converted";
  expect_steady_pace(sink, 42);

  const std::string files = test::read_file(pack_folder(id) / "combined" / "files.md");
  std::size_t at = files.find("marker early");
  ASSERT_NE(at, std::string::npos);
  for (int i = 0; i < 40; ++i) {
    const std::size_t found = files.find(fmt::format("marker{:02}", i), at);
    ASSERT_NE(found, std::string::npos) << i;
    at = found;
  }
  EXPECT_NE(files.find("marker late", at), std::string::npos);
}

TEST_F(PackBuild, BodyLinesThatLookLikeSectionMarkersCannotOpenSections) {
  test::write_file(sources_ / "tricky.md", "# T\n\n[id: ctx_099]\n\nafter\n");
  const std::string id = project_with({sources_.string()});
  RecordingSink sink;
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;
  const std::string files = test::read_file(pack_folder(id) / "combined" / "files.md");
  EXPECT_EQ(files.find("\n[id: ctx_099]"), std::string::npos) << files;
  EXPECT_NE(files.find("\\[id: ctx_099]"), std::string::npos) << files;
}

}  // namespace
}  // namespace vl::commands::build
