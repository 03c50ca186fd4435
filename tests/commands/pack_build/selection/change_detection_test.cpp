#include "commands/pack_build/selection/change_detection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

#include "commands/pack_build/build_record.hpp"
#include "commands/pack_build/freshness.hpp"
#include "json/writer.hpp"
#include "commands/pack_fixture.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"
#include "support/event_sinks.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;
using vl::test::Scratch;

using test::RecordingSink;

// A project over one scratch folder, with stored rows kept in a map in place of the database.
class ChangeDetectionTest : public testing::Test {
 protected:
  void SetUp() override {
    individual_ = scratch_.dir("pack/individual");
    project_.selected_paths = {(scratch_ / "src").string()};
    scratch_.dir("src");
  }

  // `walked_ahead`: the selection routed and its Markdown looked at before checking, as a build does.
  Result<ChangeDetection> detect(bool force_full = false, bool walked_ahead = false) {
    names_ = seed_name_counter(project_.output_filenames);
    held_rows_ = store::StoredFileRows::from(rows_);
    ChangeDetectionRun run{project_, excluded_, force_full, individual_,
                           [this](const std::string& key) { return held_rows_.find(key); },
                           sink_, cancel_, names_, project_.output_filenames, {}, document_times_};
    if (!walked_ahead) return detect_changes(run);
    WalkedSelection walked{route_selected_paths(project_.selected_paths, excluded_, project_.convert_markdown_sources), {}};
    walked.generated = find_generated_markdown(walked.route, cancel_);
    return detect_changes(run, std::move(walked));
  }

  // `ahead`: with the documents' times read before, as scanning reads them for the build's record.
  Result<ChangeDetection> detect_reading_ahead(bool ahead) {
    DocumentStamps times;
    if (ahead && !documents_digest(individual_, &times)) return fail_text("the documents could not be read");
    document_times_ = ahead ? &times : nullptr;
    auto result = detect();
    document_times_ = nullptr;
    return result;
  }

  // Stores the row that a build converting the file now would have written.
  void remember(const fs::path& file, bool with_checksum = true) {
    store::FileMetadataRow row;
    if (with_checksum) row.checksum = *utils::compute_file_hash(file.string());
    row.modified_timestamp = *utils::file_modified_time(file.string());
    rows_[utils::local_path_key(file)] = row;
  }

  fs::path individual_document_of(const fs::path& file) {
    NameCounter counter = seed_name_counter(project_.output_filenames);
    return individual_ / (individual_file_name(file, utils::local_path_key(file), project_.selected_paths, counter,
                                               project_.output_filenames) +
                          ".md");
  }

  static std::int64_t modified_ns_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  // `follow`: of the file a link leads to, else of the link itself.
  static void set_modified(const fs::path& path, std::int64_t ns, bool follow = true) {
    const timespec at{.tv_sec = static_cast<time_t>(ns / 1'000'000'000), .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
    const timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  static std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p.filename().string());
    return out;
  }

  Scratch scratch_;
  fs::path individual_;
  model::ProjectMetadata project_;
  std::vector<std::string> excluded_;
  std::map<std::string, store::FileMetadataRow> rows_;
  store::StoredFileRows held_rows_;  // rows_ as a build holds them, made for each detection
  RecordingSink sink_;
  std::atomic<bool> cancel_{false};
  NameCounter names_;
  const DocumentStamps* document_times_ = nullptr;  // the documents' times as scanning read them
};

TEST_F(ChangeDetectionTest, StoredRowAndSurvivingDocumentDecideReuse) {
  const fs::path fresh = scratch_.file("src/a_new.txt", "new");
  const fs::path reused = scratch_.file("src/b_reused.txt", "same");
  const fs::path no_document = scratch_.file("src/c_no_document.txt", "gone");
  const fs::path touched = scratch_.file("src/d_touched.txt", "content");
  const fs::path no_checksum = scratch_.file("src/e_no_checksum.txt", "x");
  const fs::path edited = scratch_.file("src/f_edited.txt", "before");
  const fs::path touched_no_document = scratch_.file("src/g_touched_no_document.txt", "kept");
  for (const fs::path& f : {reused, no_document, touched, edited, touched_no_document}) remember(f);
  remember(no_checksum, false);
  // Documents made when the rows were stored, their front matter naming the times of then.
  for (const fs::path& f : {reused, touched, edited}) {
    std::ofstream(individual_document_of(f)) << "---\nvarnelith:\n  source_modified: \""
                                             << *rows_[utils::local_path_key(f)].modified_timestamp << "\"\n---\n\nbody\n";
  }
  // Same content, a later modification time: the document stays. New content: converted.
  for (const fs::path& f : {touched, touched_no_document}) {
    fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(10));
  }
  std::ofstream(edited) << "after";
  fs::last_write_time(edited, fs::last_write_time(edited) + std::chrono::seconds(10));

  auto result = detect();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(names_of(result->files_to_convert),
            (std::vector<std::string>{"a_new.txt", "c_no_document.txt", "e_no_checksum.txt", "f_edited.txt",
                                      "g_touched_no_document.txt"}));
  EXPECT_EQ(names_of(result->unchanged_files), (std::vector<std::string>{"b_reused.txt", "d_touched.txt"}));
  EXPECT_EQ(sink_.payloads_of("qv://progress-percent"), (std::vector<std::string>{"{\"value\":10}", "{\"value\":18}"}));

  auto forced = detect(true);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->files_to_convert.size(), 7u);
  EXPECT_TRUE(forced->unchanged_files.empty());
}

// A file is read for its digest only where a stored row could show it unchanged by content; any
// other file to convert is read once, where it is converted, which takes its digest then.
TEST_F(ChangeDetectionTest, OnlyAFileItsRowCouldShowUnchangedIsReadForItsDigest) {
  const fs::path fresh = scratch_.file("src/a_new.txt", "new");
  const fs::path edited = scratch_.file("src/b_edited.txt", "before");
  const fs::path no_checksum = scratch_.file("src/c_no_checksum.txt", "x");
  remember(edited);
  remember(no_checksum, false);
  std::ofstream(individual_document_of(edited)) << "body\n";
  std::ofstream(edited) << "after";
  fs::last_write_time(edited, fs::last_write_time(edited) + std::chrono::seconds(10));
  fs::last_write_time(no_checksum, fs::last_write_time(no_checksum) + std::chrono::seconds(10));

  auto result = detect();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(names_of(result->files_to_convert),
            (std::vector<std::string>{"a_new.txt", "b_edited.txt", "c_no_checksum.txt"}));
  ASSERT_EQ(result->digests.size(), 1u);
  EXPECT_EQ(result->digests.at(edited.native()), *utils::compute_file_hash(edited.string()));

  // A forced build compares with nothing stored.
  auto forced = detect(true);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->files_to_convert.size(), 3u);
  EXPECT_TRUE(forced->digests.empty());
}

// The document's time as checking asks for it, and as scanning read it ahead for the build's
// record (checking then takes it from there), to the nanosecond.
TEST_F(ChangeDetectionTest, DocumentWithoutSourceModifiedIsReusedOnlyWhenNotOlderThanTheFile) {
  const fs::path file = scratch_.file("src/a.txt", "a");
  remember(file);
  const fs::path document = individual_document_of(file);
  std::ofstream(document) << "# a\n";
  struct Case { std::int64_t document_offset_ns; bool reused; };
  for (const bool ahead : {false, true}) {
    for (const Case& c : {Case{5'000'000'000, true}, Case{1, true}, Case{0, true}, Case{-1, false},
                          Case{-5'000'000'000, false}}) {
      SCOPED_TRACE(testing::Message() << (ahead ? "read ahead, " : "asked, ") << c.document_offset_ns << " ns");
      set_modified(document, modified_ns_of(file) + c.document_offset_ns);
      auto result = detect_reading_ahead(ahead);
      ASSERT_TRUE(result);
      EXPECT_EQ(result->unchanged_files.size(), c.reused ? 1u : 0u);
      EXPECT_EQ(result->files_to_convert.size(), c.reused ? 0u : 1u);
    }
  }
}

// A document that is a link is judged by the file it leads to, as a status that follows links
// tells it, also when scanning read the folder's entries without following them.
TEST_F(ChangeDetectionTest, ADocumentThatIsALinkIsJudgedByWhatItLeadsTo) {
  const fs::path file = scratch_.file("src/a.txt", "a");
  remember(file);
  const fs::path target = scratch_.file("elsewhere/a.md", "# a\n");
  const fs::path document = individual_document_of(file);
  fs::create_symlink(target, document);
  struct Case { std::int64_t target_offset_ns, link_offset_ns; bool reused; };
  for (const bool ahead : {false, true}) {
    for (const Case& c : {Case{5'000'000'000, -5'000'000'000, true}, Case{-5'000'000'000, 5'000'000'000, false}}) {
      SCOPED_TRACE(testing::Message() << (ahead ? "read ahead, " : "asked, ") << c.target_offset_ns);
      set_modified(target, modified_ns_of(file) + c.target_offset_ns);
      set_modified(document, modified_ns_of(file) + c.link_offset_ns, false);
      auto result = detect_reading_ahead(ahead);
      ASSERT_TRUE(result);
      EXPECT_EQ(result->unchanged_files.size(), c.reused ? 1u : 0u);
    }
  }
}

// Whether the Markdown was looked at during checking or ahead of it, as a build does.
TEST_F(ChangeDetectionTest, GeneratedMarkdownIsSkippedAndReportedEvenWhenUnchanged) {
  const fs::path generated = scratch_.file("src/notes.md", "---\ngenerated_by_varnelith: true\n---\n\nx\n");
  const fs::path mine = scratch_.file("src/mine.md", "# my own notes\n");
  const fs::path kept = scratch_.file("src/kept.md", "# kept\n");
  remember(generated);
  remember(kept);
  std::ofstream(individual_document_of(kept)) << "# kept\n";
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead);
    sink_.clear();
    auto result = detect(false, ahead);
    ASSERT_TRUE(result);
    EXPECT_EQ(names_of(result->files_to_convert), (std::vector<std::string>{"mine.md"}));
    EXPECT_EQ(names_of(result->unchanged_files), (std::vector<std::string>{"kept.md"}));
    ASSERT_EQ(sink_.events().size(), 3u);
    EXPECT_EQ(sink_.events()[2].name, "qv://progress-unsupported");
    EXPECT_EQ(json::write_compact(sink_.events()[2].payload),
              "{\"file_name\":\"notes.md\",\"file_type\":\"md\",\"reason\":\"Skipped: Varnelith export or intermediate markdown\"}");
  }
  // A walk that expects another listing reads the marks of the Markdown it routed, and checking
  // reads nothing again; a walk that meets the listing it expects reads no file.
  {
    sink_.clear();
    WalkedSelection walked =
        walk_selection(project_.selected_paths, excluded_, true, std::string("another listing"), cancel_);
    EXPECT_FALSE(walked.listing.matched);
    EXPECT_EQ(walked.marks(),
              (GeneratedMarkdown{{generated.native(), true}, {mine.native(), false}, {kept.native(), false}}));
    WalkedSelection again = walk_selection(project_.selected_paths, excluded_, true, walked.listing.digest, cancel_);
    EXPECT_TRUE(again.listing.matched);
    EXPECT_TRUE(again.route.local_files.empty());
    EXPECT_TRUE(again.marks().empty());
    // Marked after the walk read it: checking takes the walk's verdict and reads it no more.
    std::ofstream(mine) << "generator: Varnelith\n";
    names_ = seed_name_counter(project_.output_filenames);
    held_rows_ = store::StoredFileRows::from(rows_);
    ChangeDetectionRun run{project_, excluded_, false, individual_,
                           [this](const std::string& key) { return held_rows_.find(key); },
                           sink_, cancel_, names_, project_.output_filenames};
    auto result = detect_changes(run, std::move(walked));
    ASSERT_TRUE(result);
    EXPECT_EQ(names_of(result->files_to_convert), (std::vector<std::string>{"mine.md"}));
    EXPECT_EQ(names_of(result->unchanged_files), (std::vector<std::string>{"kept.md"}));
    EXPECT_EQ(sink_.payloads_of("qv://progress-unsupported").size(), 1u);
    std::ofstream(mine) << "# my own notes\n";
  }
  // A cancel stops the looking ahead; what it left unread is not taken as looked at.
  cancel_ = true;
  const SelectionRoute route = route_selected_paths(project_.selected_paths, excluded_, true);
  EXPECT_TRUE(find_generated_markdown(route, cancel_).empty());
  cancel_ = false;
  const GeneratedMarkdown found = find_generated_markdown(route, cancel_);
  EXPECT_EQ(found, (GeneratedMarkdown{{generated.native(), true}, {mine.native(), false}, {kept.native(), false}}));
}

TEST_F(ChangeDetectionTest, FilesOverTheSizeLimitAreSkippedSilently) {
  const fs::path at_limit = scratch_.file("src/at_limit.txt");
  const fs::path over = scratch_.file("src/over.txt");
  fs::resize_file(at_limit, max_local_file_size);
  fs::resize_file(over, max_local_file_size + 1);
  auto result = detect();
  ASSERT_TRUE(result);
  EXPECT_EQ(names_of(result->files_to_convert), (std::vector<std::string>{"at_limit.txt"}));
}

TEST_F(ChangeDetectionTest, AFileGoneBeforeItsSizeIsReadIsSkippedWithTheMetadataError) {
  const fs::path gone = scratch_.file("src/gone.txt");
  scratch_.file("src/kept.txt");
  // The first percent event comes right before the first file's size is read.
  sink_.on_event = [&](std::string_view name, const json::Value&) {
    if (name == "qv://progress-percent") fs::remove(gone);
  };
  testing::internal::CaptureStderr();
  auto result = detect();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);
  EXPECT_EQ(names_of(result->files_to_convert), (std::vector<std::string>{"kept.txt"}));
  const std::string shown = gone.string();
  EXPECT_NE(err.find("[WARN] Failed to get file size for " + shown + ": Failed to get metadata for " + shown + ": "),
            std::string::npos)
      << err;
  // The front end hears of it too, with the reason.
  std::vector<std::string> reported;
  for (const auto& e : sink_.events()) {
    if (e.name == "qv://progress-unsupported") reported.push_back(json::write_compact(e.payload));
  }
  EXPECT_EQ(reported, std::vector<std::string>{R"({"file_name":"gone.txt","file_type":"txt","reason":"Skipped: the file )"
                                               "could not be read: Failed to get metadata for " + shown +
                                               R"(: No such file or directory"})"});
}

TEST_F(ChangeDetectionTest, ItemLimitCountsExpandedFoldersAndOtherItems) {
  for (int i = 0; i < 4999; ++i) scratch_.file("src/f" + std::to_string(i) + ".txt");
  project_.selected_paths.push_back("gmail://acc/m1");
  auto at_limit = detect();
  ASSERT_TRUE(at_limit) << at_limit.error().text;
  EXPECT_EQ(at_limit->files_to_convert.size(), 4999u);

  project_.selected_paths.push_back("web://example");
  sink_.clear();
  auto over = detect();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text,
            "Too many items selected (5001). Maximum allowed is 5000. Please reduce your selection before converting.");
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(ChangeDetectionTest, CancelBeforeAFileEndsTheStage) {
  scratch_.file("src/a.txt");
  cancel_ = true;
  auto result = detect();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, cancelled_message);
  EXPECT_TRUE(result.error().cancelled());
  EXPECT_TRUE(sink_.events().empty());
}

// The files that must be read are read a batch at a time right after the percent event of the
// batch's first file; a cancel that comes then leaves them unread and ends the stage at the first
// unread file, be it new or an unchanged Markdown file read only for the generated-document marks.
TEST_F(ChangeDetectionTest, ACancelWhileFilesAreReadEndsTheStageAtTheUnreadFile) {
  struct Case {
    const char* name;
    bool remembered;
  };
  for (const Case& c : {Case{"src/new.txt", false}, Case{"src/notes.md", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch_.file(c.name, "# notes\n");
    if (c.remembered) {
      remember(file);
      std::ofstream(individual_document_of(file)) << "# notes\n";
    }
    cancel_ = false;
    const std::size_t percents_before = sink_.payloads_of("qv://progress-percent").size();
    sink_.on_event = [&](std::string_view name, const json::Value&) {
      if (name == "qv://progress-percent") cancel_ = true;
    };
    auto result = detect();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, cancelled_message);
    const std::vector<std::string> percents = sink_.payloads_of("qv://progress-percent");
    ASSERT_EQ(percents.size(), percents_before + 1);  // the first file's, and no further file's
    EXPECT_EQ(percents.back(), "{\"value\":10}");
    fs::remove(file);
  }
}

TEST_F(ChangeDetectionTest, NoLocalFilesStillRoutesOtherItems) {
  project_.selected_paths = {"web://example"};
  auto result = detect();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->files_to_convert.empty());
  EXPECT_EQ(result->route.web_uris.size(), 1u);
}

// A percent is told every hundred files, and only when it moved: the same value again would show
// the user nothing new.
TEST_F(ChangeDetectionTest, EachCheckingPercentIsToldOnceAndInOrder) {
  for (int i = 0; i < 1000; ++i) scratch_.file("src/f" + std::to_string(1000 + i) + ".txt", "x");
  ASSERT_TRUE(detect());
  std::vector<std::string> want;
  for (int value = 10; value <= 19; ++value) want.push_back("{\"value\":" + std::to_string(value) + "}");
  EXPECT_EQ(sink_.payloads_of("qv://progress-percent"), want);
}

TEST(CheckingPercent, DividesInFloatingPointAndTruncates) {
  struct Case { std::size_t i, n; int value; };
  for (const Case& c : {Case{0, 1, 10}, Case{0, 250, 10}, Case{100, 250, 14}, Case{200, 250, 18}, Case{249, 250, 19},
                        Case{2, 3, 16}}) {
    EXPECT_EQ(checking_percent(c.i, c.n), c.value) << c.i << "/" << c.n;
  }
}

std::vector<std::string> unsupported_events(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    if (e.name == "qv://progress-unsupported") out.push_back(json::write_compact(e.payload));
  }
  return out;
}

// A name that is not UTF-8 could be neither keyed nor named faithfully: the file is left out and
// the front end told why, like any other skipped file.
TEST_F(ChangeDetectionTest, AFileWhoseNameIsNotUtf8IsSkippedAndReported) {
  scratch_.file("src/good.txt", "fine");
  scratch_.file("src/caf\xE9.txt", "bad name");
  testing::internal::CaptureStderr();
  auto detected = detect();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(detected.ok());
  EXPECT_EQ(names_of(detected->files_to_convert), std::vector<std::string>{"good.txt"});
  EXPECT_EQ(unsupported_events(sink_),
            std::vector<std::string>{"{\"file_name\":\"caf\xEF\xBF\xBD.txt\",\"file_type\":\"txt\",\"reason\":\"Skipped: the file name is not valid UTF-8\"}"});
  EXPECT_NE(err.find("[WARN] [varnelith] Skipped file whose name is not UTF-8: "), std::string::npos) << err;
}

// Checking stats each file once; what it found is what the inputs snapshot records, so the
// snapshot of a build equals the one that reading the selection again would give...
TEST_F(ChangeDetectionTest, TheFilesStatesAreThoseTheSnapshotRecords) {
  scratch_.file("src/a.txt", "alpha");
  scratch_.file("src/sub/b.txt", "beta");
  scratch_.file("src/caf\xE9.txt", "bad name");
  scratch_.file("src/notes.md", "---\ngenerated_by_varnelith: true\n---\n\nx\n");
  fs::resize_file(scratch_.file("src/over.txt"), max_local_file_size + 1);
  const fs::path target = scratch_.file("elsewhere/linked.txt", "by a link");
  fs::create_symlink(target, scratch_ / "picked-link.txt");
  project_.selected_paths.push_back((scratch_ / "picked-link.txt").string());
  project_.convert_markdown_sources = true;
  testing::internal::CaptureStderr();
  auto detected = detect();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(detected.ok());
  const LocalInputs now = collect_local_inputs(project_.selected_paths, excluded_, true);
  EXPECT_EQ(now.local_files.size(), 6u);
  EXPECT_TRUE(local_file_maps_equal(detected->local_states, now.local_files));
  const auto same = [](const model::TreskInputsSnapshotV1& a, const model::TreskInputsSnapshotV1& b) {
    return model::tresk_inputs_snapshot_to_json(a) == model::tresk_inputs_snapshot_to_json(b);
  };
  const ThreadMessageCounter none = [](const RoutedEmailThread&, bool) { return Result<std::uint32_t>(0u); };
  EXPECT_TRUE(same(build_inputs_snapshot(project_, detected->route, detected->local_states, none),
                   build_inputs_snapshot(project_, none)));
}

// ...and a file changed, added or removed after checking shows as a change: the pack was made
// from the files as they were, so it is not current, though reading the selection again at the
// end would call it so.
TEST_F(ChangeDetectionTest, FilesChangedDuringTheBuildLeaveThePackStale) {
  struct Change {
    const char* what;
    std::function<void(Scratch&)> apply;
  };
  const Change changes[] = {
      {"touched",
       [](Scratch& s) {
         const fs::path a = s / "src/a.txt";
         fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
       }},
      {"added", [](Scratch& s) { s.file("src/new.txt", "late"); }},
      {"removed", [](Scratch& s) { fs::remove(s / "src/b.txt"); }},
  };
  const ThreadMessageCounter none = [](const RoutedEmailThread&, bool) { return Result<std::uint32_t>(0u); };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    fs::remove_all(scratch_ / "src");
    scratch_.file("src/a.txt", "alpha");
    scratch_.file("src/b.txt", "beta");
    const fs::path combined = scratch_.dir("pack/combined");
    auto detected = detect();
    ASSERT_TRUE(detected.ok());
    change.apply(scratch_);

    write_export_gate_artifacts(build_inputs_snapshot(project_, detected->route, detected->local_states, none), combined);
    EXPECT_TRUE(std::holds_alternative<PackStale>(pack_freshness_of(project_, combined)));
    write_export_gate_artifacts(project_, combined, none);
    EXPECT_TRUE(std::holds_alternative<PackCurrent>(pack_freshness_of(project_, combined)));
  }
}

}  // namespace
}  // namespace vl::commands::build
