// The summary scan of a stored project: routed counts, live e-mail totals through a fake counter,
// and the freshness against the last export.
#include "commands/pack_build/selection/summary_scan.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "model/project.hpp"
#include "store/metadata.hpp"
#include "support/event_sinks.hpp"
#include "utils/test_env.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;

using vl::test::NullSink;

// Message counts by thread id; a missing id fails like a disconnected account.
class FakeCounter {
 public:
  explicit FakeCounter(std::map<std::string, std::uint32_t> counts) : counts_(std::move(counts)) {}
  // The returned function captures this, so the FakeCounter must outlive each use of it; the tests
  // keep it as a local that lives past the scan.
  ThreadMessageCounter counter() {
    return [this](const RoutedEmailThread& thread, bool microsoft) -> Result<std::uint32_t> {
      {
        // The lock covers the call list alone. counts_ is not changed after construction, so
        // lookups from several threads need no lock.
        std::lock_guard lock(mutex_);
        // The call is recorded before the outcome is decided, so calls() also lists requests that
        // throw or fail.
        calls_.push_back(thread.thread_id + (microsoft ? " (microsoft)" : ""));
      }
      // An exception and a returned failure are two separate paths: the scan reports the first as
      // a failed task and the second as a skipped count.
      if (thread.thread_id == "throws") throw std::runtime_error("worker lost");
      const auto it = counts_.find(thread.thread_id);
      if (it == counts_.end()) return fail("Account not found: {}", thread.account);
      return it->second;
    };
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::map<std::string, std::uint32_t> counts_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class SummaryScan : public test::AppDataTest {
 protected:
  void SetUp() override {
    test::AppDataTest::SetUp();
    project_.project_id = "p1";
    project_.project_name = "P";
    project_.internal_folder_name = "2024-01-01_0000";
  }
  // ASSERT_TRUE needs a void function and returns from save() alone: after a failed save the test
  // is marked as failed but its remaining lines still run.
  void save() {
    const auto saved = store::save_project_metadata("p1", project_);
    ASSERT_TRUE(saved.ok()) << saved.error().text;
  }
  struct Run {
    Result<model::SummaryScanResult> result;
    std::string out;
    std::string err;
  };
  // Runs the scan with both streams captured and returns its result with the text it wrote. Both
  // captures are closed before returning, because gtest allows one open capture per stream and a
  // later scan opens new ones.
  Run scan(FakeCounter& counter, const std::string& id = "p1") {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto result = run_summary_scan(ctx_, id, counter.counter());
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {std::move(result), std::move(out), std::move(err)};
  }
  fs::path docs() const { return root_.path() / "docs"; }

  NullSink sink_;
  // Work handed to the context runs at once on the calling thread. sink_ is declared before ctx_
  // because members are built in that order and ctx_ is built from it.
  Context ctx_{sink_, [](std::function<void()> work) { work(); }};
  model::ProjectMetadata project_;
};

TEST_F(SummaryScan, CountsWhatABuildWouldTakeAndTheLiveMessages) {
  test::write_file(docs() / "a.txt", "x");
  test::write_file(docs() / "b.pdf", "");
  // Resizing gives the file a length of 300 * 2^20 = 314572800 bytes without writing that much
  // content.
  fs::resize_file(docs() / "b.pdf", 300u << 20);  // over the size limit: a build skips it
  test::write_file(docs() / "c.png", "x");
  // One item or more of each route: a folder, four mail threads, one single message (m1), one
  // cloud file and three knowledge items (web, calibre, epub).
  project_.selected_paths = {docs().string(),
                             "gmail-thread://acc/t3",
                             "email-thread://google/acc/t5",
                             "gmail://acc/m1",
                             "email-thread://microsoft/acc/conv80",
                             "cloud://google/acc/file1",
                             "web://w1",
                             "calibre://lib/7",
                             "epub://lib/e1",
                             "email-thread://google/acc/gone"};
  save();
  // gone is left out on purpose, so the counter fails for it and the scan must carry on with the
  // other threads.
  FakeCounter counter({{"t3", 3}, {"t5", 5}, {"conv80", 50}});
  const auto run = scan(counter);
  ASSERT_TRUE(run.result.ok()) << run.result.error().text;
  EXPECT_EQ(run.out, "[varnelith][email] summary scan invoked\n");
  const auto& r = *run.result;
  EXPECT_EQ(r.supported_files, 1u);
  EXPECT_EQ(r.unsupported_files, 2u);
  ASSERT_EQ(r.unsupported_sample.size(), 2u);
  EXPECT_EQ(r.unsupported_sample[0].file_name, "b.pdf");
  EXPECT_EQ(r.unsupported_sample[0].reason, "File exceeds 200MB limit");
  EXPECT_EQ(r.unsupported_sample[1].file_name, "c.png");
  EXPECT_EQ(r.email_thread_count, 5u);                 // four threads and one single message
  // The sum is 59: m1 adds 1 without a request, then 3, 5 and 50 come from the counter.
  EXPECT_EQ(r.email_message_count, 1u + 3 + 5 + 50);  // the thread that fails adds nothing
  EXPECT_EQ(r.knowledge_count, 3u);
  EXPECT_EQ(r.cloud_file_items, 1u);
  // The total is 9: one supported file, five mail items and three knowledge items. The cloud file
  // is reported in its own field and is not part of this sum.
  EXPECT_EQ(r.total_items_to_convert, 1u + 5 + 3);
  EXPECT_EQ(r.max_allowed_files, 5000u);
  // Without an earlier export the comparison still counts as computed, with has_baseline false and
  // all three differences at zero.
  EXPECT_EQ(json::to_compact(r.export_freshness),
            R"({"computed":true,"has_baseline":false,"modified_files":0,"new_files":0,"new_emails":0})");
  EXPECT_EQ(run.err, "[WARN] [summary] thread message count skipped: Account not found: acc\n");
  // Gmail threads first, the Microsoft thread after them.
  const auto calls = counter.calls();
  // Five mail items lead to four requests, since the single message is not looked up.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls.back(), "conv80 (microsoft)");
  // The first three calls are compared as a set, so the test does not depend on their order among
  // themselves; only the Microsoft call has a fixed place.
  EXPECT_EQ(std::set<std::string>(calls.begin(), calls.end() - 1), (std::set<std::string>{"t3", "t5", "gone"}));
}

// An unticked file is one of the project's exclusions: counted among the skipped files as before,
// and also apart, so that it is not shown as a format no converter takes.
TEST_F(SummaryScan, CountsExcludedFilesApartFromUnsupportedOnes) {
  test::write_file(docs() / "a.txt", "x");
  test::write_file(docs() / "unticked.txt", "x");
  test::write_file(docs() / "c.png", "x");
  test::write_file(docs() / "old" / "d.txt", "x");
  test::write_file(docs() / "old" / "e.txt", "x");
  project_.selected_paths = {docs().string()};
  // One exclusion names a file and the other a folder holding two files, which shows that the
  // count follows the cuts and not the files behind them.
  project_.excluded_paths = {(docs() / "unticked.txt").string(), (docs() / "old").string()};
  save();
  FakeCounter counter({});
  const auto run = scan(counter);
  ASSERT_TRUE(run.result.ok()) << run.result.error().text;
  EXPECT_EQ(run.result->supported_files, 1u);
  EXPECT_EQ(run.result->excluded_files, 2u);  // the file and the folder, each cut once
  // The two exclusions are included here as well: 2 + 1 for c.png = 3. Whoever wants the
  // unsupported formats alone has to subtract excluded_files.
  EXPECT_EQ(run.result->unsupported_files, 3u);
}

TEST_F(SummaryScan, ComparesWithTheLastExport) {
  test::write_file(docs() / "same.txt", "x");
  test::write_file(docs() / "touched.txt", "x");
  test::write_file(docs() / "new.txt", "x");
  project_.selected_paths = {docs().string(), "gmail-thread://acc/grew", "gmail-thread://acc/shrank",
                             "email-thread://microsoft/acc/lost"};
  model::ExportSnapshotV1 baseline;
  baseline.folder_paths = {docs().string()};
  // Builds the recorded state of a file from the disk: its size and its modification time in
  // milliseconds since the Unix epoch. The file clock may have another epoch, hence the conversion
  // through to_sys.
  const auto state = [](const fs::path& p) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::file_clock::to_sys(fs::last_write_time(p)).time_since_epoch())
                        .count();
    return model::ExportLocalFileStateV1{ms, fs::file_size(p)};
  };
  // Baseline keys are canonical paths, so that a symbolic link in the temporary folder's path does
  // not make a known file look new.
  const auto key = [](const fs::path& p) { return fs::canonical(p).string(); };
  baseline.local_files[key(docs() / "same.txt")] = state(docs() / "same.txt");
  auto touched = state(docs() / "touched.txt");
  // Moving the recorded time back five seconds makes the unchanged file on disk look modified
  // since the export; the size stays equal, so the time alone must reveal it.
  touched.mtime_ms -= 5000;
  baseline.local_files[key(docs() / "touched.txt")] = touched;
  // This file exists in the baseline only. The expected counts below have no place for it: a
  // removed file is neither modified nor new.
  baseline.local_files[key(docs()) + "/removed.txt"] = {1, 1};
  // grew goes from 10 to 12 and gives 2 new messages. shrank goes from 10 to 8 and its loss is not
  // taken off that gain. lost cannot be counted, and unselected is no longer part of the project.
  baseline.email_threads = {{"gmail-thread://acc/grew", 10},
                            {"gmail-thread://acc/shrank", 10},
                            {"email-thread://microsoft/acc/lost", 2},
                            {"gmail-thread://acc/unselected", 1}};
  project_.last_export_snapshot_json = model::export_snapshot_to_json(baseline);
  save();
  FakeCounter counter({{"grew", 12}, {"shrank", 8}});
  const auto run = scan(counter);
  ASSERT_TRUE(run.result.ok()) << run.result.error().text;
  // touched.txt is the modified file and new.txt the new one; same.txt matches its recorded state
  // and adds nothing.
  EXPECT_EQ(json::to_compact(run.result->export_freshness),
            R"({"computed":true,"has_baseline":true,"modified_files":1,"new_files":1,"new_emails":2})");
  // The live total is 12 + 8 = 20, with nothing from the thread that fails.
  EXPECT_EQ(run.result->email_message_count, 20u);
  // The same thread fails in both passes, the live total and the comparison, and each pass words
  // its own warning. Both are searched for, so their order is left open.
  EXPECT_NE(run.err.find("[WARN] [summary] Microsoft thread message count skipped: Account not found: acc\n"),
            std::string::npos);
  EXPECT_NE(run.err.find("[WARN] [summary] export_freshness email refresh skipped: Account not found: acc\n"),
            std::string::npos);
  // Each thread of the last export that is still selected is counted twice.
  EXPECT_EQ(counter.calls().size(), 6u);
}

TEST_F(SummaryScan, AnUnreadableBaselineIsNoBaseline) {
  // Three kinds of unusable text: another version number, text that is not JSON, and a record
  // without a version.
  for (const char* text : {R"({"v":2,"folder_paths":[]})", "not json", R"({"folder_paths":[]})"}) {
    SCOPED_TRACE(text);
    project_.last_export_snapshot_json = text;
    save();
    FakeCounter counter({});
    const auto run = scan(counter);
    ASSERT_TRUE(run.result.ok());
    // The scan succeeds and the comparison counts as computed; the unusable text just leaves it
    // without a baseline.
    EXPECT_TRUE(run.result->export_freshness.computed);
    EXPECT_FALSE(run.result->export_freshness.has_baseline);
  }
}

TEST_F(SummaryScan, AFailedCountingTaskAddsNothing) {
  project_.selected_paths = {"gmail-thread://acc/throws", "gmail-thread://acc/ok"};
  save();
  FakeCounter counter({{"ok", 4}});
  const auto run = scan(counter);
  ASSERT_TRUE(run.result.ok());
  // The exception costs only its own thread: the 4 messages of the other one are still added.
  EXPECT_EQ(run.result->email_message_count, 4u);
  EXPECT_EQ(run.err, "[WARN] [summary] thread message count task failed: worker lost\n");
}

TEST_F(SummaryScan, AProjectThatCannotBeLoadedEndsBeforeAnyRequest) {
  FakeCounter counter({});
  const auto run = scan(counter, "missing");
  ASSERT_FALSE(run.result.ok());
  // A search from position 0 that returns 0 means the text starts with this prefix. The rest of
  // the message is left open.
  EXPECT_EQ(run.result.error().text.rfind("Failed to load project metadata: ", 0), 0u) << run.result.error().text;
  EXPECT_TRUE(counter.calls().empty());
}

TEST_F(SummaryScan, UntilMailSourcesExistEveryThreadIsSkipped) {
  project_.selected_paths = {"gmail-thread://acc/t1"};
  save();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // scan() accepts a FakeCounter only, so this test opens and closes the captures itself to pass
  // the real placeholder counter.
  const auto result = run_summary_scan(ctx_, "p1", unavailable_thread_counter());
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok());
  // A counter that always declines costs the message total and leaves a warning, but the scan as a
  // whole succeeds.
  EXPECT_EQ(result->email_message_count, 0u);
  EXPECT_EQ(err,
            "[WARN] [summary] thread message count skipped: Failed to fetch thread messages: mail sources are not "
            "available yet\n");
}

}  // namespace
}  // namespace vl::commands::build
