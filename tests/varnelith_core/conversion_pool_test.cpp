// The conversion pool: files of every kind come back in the caller's order, and a worker that
// crashes, hangs, runs out of memory, talks nonsense, is cancelled or cannot start fails that
// file alone with a text that says which.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_files.hpp"
#include "support/pdf_builder.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"
#include "varnelith_core/worker/warm_up.hpp"

using namespace std::chrono_literals;
using vl::core::ConversionJob;
using vl::core::ConversionOptions;
using vl::core::ConversionPool;
using vl::core::ConversionPoolOptions;
using vl::core::ConvertedDocument;
using vl::core::WarmUp;

namespace {

const std::filesystem::path worker = std::filesystem::path(VL_BINARY_DIR) / "varnelith-conversion-worker";

ConversionOptions body_only() {
  ConversionOptions o;
  o.output_profile = "llm_body";
  return o;
}

ConversionPoolOptions one_worker(std::vector<std::string> hooks = {}) {
  ConversionPoolOptions o;
  o.worker_path = worker;
  o.workers = 1;  // the file after a bad one needs a new process
  o.extra_worker_args = std::move(hooks);
  return o;
}

// Converts `count` small text files, "bad<i>.txt" at each index of `bad` and "f<i>.txt" elsewhere:
// each bad file fails with its text, and every other file comes back with its own text.
void expect_bad_files_fail_alone(ConversionPool& pool, const vl::test::TempDir& dir, int count,
                                 const std::map<int, std::string>& bad) {
  std::vector<ConversionJob> jobs;
  for (int i = 0; i < count; ++i) {
    const std::string name = (bad.count(i) ? "bad" : "f") + std::to_string(i) + ".txt";
    jobs.push_back({dir.write(name, "Text " + std::to_string(i)), body_only()});
  }
  const auto r = pool.convert_all(jobs);
  ASSERT_EQ(r.size(), jobs.size());
  for (int i = 0; i < count; ++i) {
    if (const auto it = bad.find(i); it != bad.end()) {
      ASSERT_FALSE(r[i].ok()) << i;
      EXPECT_EQ(r[i].error().text, it->second) << i;
      continue;
    }
    ASSERT_TRUE(r[i].ok()) << i << ": " << r[i].error().text;
    EXPECT_EQ(r[i]->markdown, "Text " + std::to_string(i));
  }
}

}  // namespace

TEST(ConversionPool, FilesOfEveryKindComeBackInTheCallersOrderWithTheConvertersAnswers) {
  vl::test::TempDir dir;
  ConversionPoolOptions o = one_worker();
  o.workers = 3;
  ConversionPool pool(o);
  std::vector<ConversionJob> jobs = {
      {dir.write("a.txt", "Plain text file\n"), body_only()},
      {dir.write("b.html", "<html><body><main><p>Web page text</p></main></body></html>"), body_only()},
      {dir.write("c.csv", "name,count\npears,3\n"), body_only()},
      {dir.write("d.xml", "<notes><note>Xml text</note></notes>"), body_only()},
      {dir.write("e.pdf", vl::test::build_pdf({vl::test::FixturePage{vl::test::text_lines({"Pdf text"})}})), body_only()},
      {dir.path() / "missing.txt", body_only()},
  };
  const auto results = pool.convert_all(jobs);
  ASSERT_EQ(results.size(), jobs.size());
  const std::vector<std::string> expected = {"Plain text file", "Web page text", "pears", "Xml text", "Pdf text"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(results[i].ok()) << i << ": " << results[i].error().text;
    EXPECT_NE(results[i]->markdown.find(expected[i]), std::string::npos) << i << ": " << results[i]->markdown;
  }
  // The converter's own error text comes through the worker unchanged.
  const auto in_process = vl::core::convert_in_process(jobs.back().path, body_only());
  ASSERT_FALSE(results.back().ok());
  ASSERT_FALSE(in_process.ok());
  EXPECT_EQ(results.back().error().text, in_process.error().text);
}

TEST(ConversionPool, AMisbehavingWorkerFailsThatFileAloneWithItsOwnText) {
  struct Case {
    const char* hook;
    const char* name;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"--test-abort-on", "crash.txt", "Conversion crashed"},
      {"--test-hang-on", "loop.txt", "Conversion stopped after 1.5 s"},
      {"--test-exhaust-memory-on", "greedy.txt", "Conversion ran out of memory"},
      {"--test-oversize-reply-on", "liar.txt", "Conversion crashed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vl::test::TempDir dir;
    ConversionPoolOptions o = one_worker({c.hook, c.name});
    o.limits.time_limit = c.failure.starts_with("Conversion stopped") ? 1500ms : 60s;
    o.limits.memory_limit_bytes = 384ull << 20;  // the hook touches 4 GiB
    ConversionPool pool(o);
    const std::vector<ConversionJob> jobs = {{dir.write("before.txt", "Good text"), body_only()},
                                             {dir.write(c.name, "Good text"), body_only()},
                                             {dir.write("after.txt", "Good text"), body_only()}};
    const auto start = std::chrono::steady_clock::now();
    const auto r = pool.convert_all(jobs);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50s);
    ASSERT_EQ(r.size(), 3u);
    ASSERT_TRUE(r[0].ok() && r[2].ok());
    EXPECT_EQ(r[0]->markdown, "Good text");
    EXPECT_EQ(r[2]->markdown, "Good text");
    ASSERT_FALSE(r[1].ok());
    EXPECT_EQ(r[1].error().text, c.failure);
  }
}

// Small files go to a worker many at a time: a bad one among them still fails alone, and every
// file around it, before or after it in the same batch, comes back converted.
TEST(ConversionPool, ABadFileInABatchOfSmallFilesFailsAloneAndTheRestAreConverted) {
  struct Case {
    const char* hook;  // on bad7.txt
    std::string failure;
    const char* second_hook;  // on bad31.txt
    std::string second_failure;
  };
  const std::vector<Case> cases = {
      {"--test-abort-on", "Conversion crashed", "--test-exhaust-memory-on", "Conversion ran out of memory"},
      {"--test-hang-on", "Conversion stopped after 1.5 s", "--test-abort-on", "Conversion crashed"},
      {"--test-oversize-reply-on", "Conversion crashed", "--test-exhaust-memory-on", "Conversion ran out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook);
    vl::test::TempDir dir;
    for (unsigned workers : {1u, 2u}) {
      ConversionPoolOptions o = one_worker({c.hook, "bad7.txt", c.second_hook, "bad31.txt"});
      o.workers = workers;
      o.limits.time_limit = c.failure.starts_with("Conversion stopped") ? 1500ms : 60s;
      o.limits.memory_limit_bytes = 384ull << 20;  // the hook touches 4 GiB
      ConversionPool pool(o);
      expect_bad_files_fail_alone(pool, dir, 40, {{7, c.failure}, {31, c.second_failure}});
    }
  }
}

// Each result is handed over once, as its file ends: the files answered before a slow one are in
// the caller's hands while the worker is still on it, and a crash among them is that file's alone.
TEST(ConversionPool, EachResultIsHandedOverOnceAsItsFileEnds) {
  vl::test::TempDir dir;
  ConversionPool pool(one_worker({"--test-abort-on", "bad2.txt", "--test-slow-on", "f5.txt", "--test-slow-ms", "3000"}));
  std::vector<ConversionJob> jobs;
  for (int i = 0; i < 6; ++i) {
    const std::string name = (i == 2 ? "bad" : "f") + std::to_string(i) + ".txt";
    jobs.push_back({dir.write(name, "Text " + std::to_string(i)), body_only()});
  }
  std::map<std::size_t, int> handed;
  std::map<std::size_t, std::string> texts;
  std::chrono::steady_clock::time_point first_handed;
  pool.convert_each(jobs, [&](std::size_t i, vl::Result<ConvertedDocument> result) {
    if (handed.empty()) first_handed = std::chrono::steady_clock::now();
    ++handed[i];
    texts[i] = result ? result->markdown : result.error().text;
  });
  // The slow file waits 3 s after the files before it were answered.
  EXPECT_GE(std::chrono::steady_clock::now() - first_handed, 1500ms);
  ASSERT_EQ(handed.size(), jobs.size());
  for (const auto& [i, times] : handed) EXPECT_EQ(times, 1) << i;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(texts[i], i == 2 ? std::string("Conversion crashed") : "Text " + std::to_string(i)) << i;
  }
}

// A lone worker gets its next small files before it runs out: a crash or a hang among them still
// fails that file alone, and every other file comes back with its own text.
TEST(ConversionPool, ALoneWorkerFedAheadFailsABadFileAloneAndLosesNoOther) {
  vl::test::TempDir dir;
  ConversionPoolOptions o = one_worker({"--test-abort-on", "bad200.txt", "--test-hang-on", "bad250.txt"});
  o.limits.time_limit = 1500ms;
  ConversionPool pool(o);
  expect_bad_files_fail_alone(pool, dir, 300, {{200, "Conversion crashed"}, {250, "Conversion stopped after 1.5 s"}});
}

// The time limit is each file's own: a batch of files that each take a while finishes, however
// long the batch takes in all.

TEST(ConversionPool, EachFileOfABatchHasTheWholeTimeLimit) {
  vl::test::TempDir dir;
  ConversionPoolOptions o = one_worker({"--test-delay-ms", "400"});
  o.limits.time_limit = 1000ms;
  ConversionPool pool(o);
  std::vector<ConversionJob> jobs;
  for (int i = 0; i < 5; ++i) jobs.push_back({dir.write("s" + std::to_string(i) + ".txt", "Slow text"), body_only()});
  const auto r = pool.convert_all(jobs);
  for (const auto& one : r) {
    ASSERT_TRUE(one.ok()) << one.error().text;
    EXPECT_EQ(one->markdown, "Slow text");
  }
}

TEST(ConversionPool, ACancelStopsTheRunningConversionAndTheFilesNotYetStarted) {
  vl::test::TempDir dir;
  ConversionPool pool(one_worker({"--test-hang-on", "slow.txt"}));
  std::atomic<bool> cancel{false};
  ConversionOptions o = body_only();
  o.cancel = &cancel;
  const std::vector<ConversionJob> jobs = {{dir.write("slow.txt", "x"), o}, {dir.write("next.txt", "y"), o}};
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const auto r = pool.convert_all(jobs);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  for (const auto& one : r) {
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error().text, "Conversion cancelled");
  }
  // The pool serves the next call with a fresh worker.
  cancel = false;
  const auto again = pool.convert(dir.write("later.txt", "Later text"), body_only());
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(again->markdown, "Later text");
}

TEST(ConversionPool, AWorkerThatCannotStartIsAWorkerFailureNeverADamagedFile) {
  vl::test::TempDir dir;
  ConversionPoolOptions missing = one_worker();
  missing.worker_path = dir.path() / "no-such-worker";
  // A worker that exits before its first reply (here: refused arguments) fails the same way.
  ConversionPoolOptions refusing = one_worker({"--no-such-flag", "x"});
  for (const auto& o : {missing, refusing}) {
    ConversionPool pool(o);
    const auto path = dir.write("a.pdf", vl::test::build_pdf({vl::test::FixturePage{vl::test::text_lines({"text"})}}));
    const auto r = pool.convert_all(std::vector<ConversionJob>{{path, body_only()}, {path, body_only()}});
    ASSERT_EQ(r.size(), 2u);
    for (const auto& one : r) {
      ASSERT_FALSE(one.ok());
      EXPECT_EQ(one.error().text, "Conversion could not run: the conversion worker could not be started");
    }
  }
}

TEST(ConversionPool, OneShotConversionsKeepWorkersAndFollowTheLimitsAndTheEnvironment) {
  vl::test::TempDir dir;
  {
    vl::test::ScopedEnv env;
    env.set("VARNELITH_CONVERSION_WORKER", worker.string());
    EXPECT_EQ(vl::core::find_conversion_worker(), worker);
    const auto doc = vl::core::convert_in_worker(dir.write("one.md", "# Single shot\n"), body_only());
    ASSERT_TRUE(doc.ok()) << doc.error().text;
    EXPECT_NE(doc->markdown.find("Single shot"), std::string::npos);
  }
  {
    vl::test::ScopedEnv env;
    env.unset("VARNELITH_CONVERSION_WORKER");
    EXPECT_EQ(vl::core::find_conversion_worker(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path() / "varnelith-conversion-worker");
  }
  const vl::core::ConversionLimits before = vl::core::conversion_limits();
  EXPECT_EQ(before.time_limit, 120s);
  EXPECT_EQ(vl::core::conversion_stopped_after(before.time_limit), "Conversion stopped after 120 s");
  EXPECT_EQ(vl::core::conversion_stopped_after(1500ms), "Conversion stopped after 1.5 s");
}

namespace {

// The process ids that workers noted as they started, one per line.
std::vector<pid_t> noted_starts(const std::filesystem::path& notes) {
  std::vector<pid_t> pids;
  std::istringstream lines(vl::test::read_file(notes));
  for (long pid = 0; lines >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// A file of /proc, or nothing when its process is gone: the other tests' processes, run beside
// this one, can end between the listing of /proc and the read (which an ifstream throws for).
std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The state letter and the parent of a process, from its status line.
std::pair<char, pid_t> state_and_parent(pid_t pid) {
  std::istringstream stat(read_proc_file("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  stat >> field;  // the process id
  std::getline(stat, field, ')');  // the name, which may hold blanks
  char state = 0;
  long parent = 0;
  stat >> state >> parent;
  return {state, static_cast<pid_t>(parent)};
}
pid_t parent_of(pid_t pid) { return state_and_parent(pid).second; }
char process_state(pid_t pid) { return state_and_parent(pid).first; }

bool maps_pdf_module(pid_t pid) {
  return read_proc_file("/proc/" + std::to_string(pid) + "/maps").find("libvarnelith_pdf.so") != std::string::npos;
}

// This process's children started as zygotes with `notes` among their arguments (their workers
// carry the same arguments, so the workers noted there are left out).
std::vector<pid_t> zygotes_noting_in(const std::filesystem::path& notes) {
  const std::vector<pid_t> workers = noted_starts(notes);
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (std::find(workers.begin(), workers.end(), pid) != workers.end()) continue;
    const std::string cmdline = read_proc_file(entry.path() / "cmdline");
    if (cmdline.find(std::string("--zygote\0", 9)) == std::string::npos) continue;
    if (cmdline.find(notes.string()) == std::string::npos) continue;
    if (parent_of(pid) == ::getpid()) found.push_back(pid);
  }
  return found;
}

std::vector<ConversionJob> text_files(const vl::test::TempDir& dir, int count) {
  std::vector<ConversionJob> jobs;
  for (int i = 0; i < count; ++i) {
    jobs.push_back({dir.write("note" + std::to_string(i) + ".txt", "Note " + std::to_string(i)), body_only()});
  }
  return jobs;
}

}  // namespace

// Workers are forked by a zygote that loaded the PDF libraries once: each has them before its
// first PDF, and this process is its parent, which reads how it ends. A zygote that dies is
// replaced at the next start, and conversions go on.
TEST(ConversionPool, WorkersForkedWithThePdfLibrariesLoadedStayThisProcesssChildren) {
  vl::test::TempDir dir;
  const auto notes = dir.path() / "starts";
  ConversionPoolOptions o = one_worker({"--test-note-start-in", notes.string()});
  o.workers = 2;
  std::vector<pid_t> workers;
  {
    ConversionPool pool(o);
    const auto r = pool.convert_all(text_files(dir, 40));
    for (const auto& one : r) ASSERT_TRUE(one.ok()) << one.error().text;
    workers = noted_starts(notes);
    ASSERT_EQ(workers.size(), 2u);
    for (const pid_t pid : workers) {
      EXPECT_EQ(parent_of(pid), ::getpid());
      EXPECT_TRUE(maps_pdf_module(pid)) << "worker " << pid << " converted text only";
    }
  }
  const std::vector<pid_t> zygotes = zygotes_noting_in(notes);
  ASSERT_EQ(zygotes.size(), 1u);
  ASSERT_EQ(::kill(zygotes.front(), SIGKILL), 0);
  // Dead before the next start asks it (one that dies while asked is covered by the fallback).
  for (int i = 0; i < 500 && process_state(zygotes.front()) != 'Z'; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(process_state(zygotes.front()), 'Z');

  ConversionPool after(o);
  const auto again = after.convert(dir.write("after.txt", "After the zygote"), body_only());
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(again->markdown, "After the zygote");
  const std::vector<pid_t> all = noted_starts(notes);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(parent_of(all.back()), ::getpid());
  EXPECT_TRUE(maps_pdf_module(all.back()));
  EXPECT_EQ(zygotes_noting_in(notes).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(zygotes.front())));  // reaped
}

// A worker started alone (a rebuild's one worker ahead) starts from the executable, without the
// PDF libraries a text file never needs; once a zygote of its command forks, it is forked there.
TEST(ConversionPool, AWorkerStartedAloneWaitsForNoZygoteUnlessOneForksAlready) {
  vl::test::TempDir dir;
  const auto notes = dir.path() / "starts";
  ConversionPoolOptions alone = one_worker({"--test-note-start-in", notes.string()});
  alone.start_alone = true;
  auto converts = [&](ConversionPool& pool, const std::string& name, const std::string& text) {
    const auto converted = pool.convert(dir.write(name, text), body_only());
    ASSERT_TRUE(converted.ok()) << converted.error().text;
    EXPECT_EQ(converted->markdown, text);
  };
  {
    ConversionPool pool(alone);
    converts(pool, "a.txt", "Alone");
    const std::vector<pid_t> started = noted_starts(notes);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(parent_of(started[0]), ::getpid());
    EXPECT_FALSE(maps_pdf_module(started[0]));
    EXPECT_TRUE(zygotes_noting_in(notes).empty());
  }
  ConversionPool first(one_worker({"--test-note-start-in", notes.string()}));
  converts(first, "b.txt", "Forked");
  ConversionPool later(alone);
  converts(later, "c.txt", "Forked too");
  const std::vector<pid_t> all = noted_starts(notes);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(parent_of(all[2]), ::getpid());
  EXPECT_TRUE(maps_pdf_module(all[2]));
  EXPECT_EQ(zygotes_noting_in(notes).size(), 1u);
}

TEST(ConversionPool, WorkersStartedAheadWithOrWithoutWarmUpConvertAsEver) {
  for (const WarmUp warm_up : {WarmUp::yes, WarmUp::no}) {
    SCOPED_TRACE(warm_up == WarmUp::yes ? "warmed up" : "only started");
    vl::test::TempDir dir;
    // Hooks name files; the warm-up names none and must not set one off.
    ConversionPoolOptions o = one_worker({"--test-abort-on", "crash.txt", "--test-hang-on", "hang.txt"});
    o.workers = 3;
    o.limits.time_limit = 20s;
    ConversionPool pool(o);
    EXPECT_TRUE(pool.start_workers(warm_up));
    EXPECT_TRUE(pool.start_workers(warm_up));  // running already: nothing to do
    std::vector<ConversionJob> jobs = text_files(dir, 200);
    jobs.insert(jobs.begin() + 150, {dir.write("crash.txt", "Bad"), body_only()});
    const auto r = pool.convert_all(jobs);
    ASSERT_EQ(r.size(), jobs.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i == 150) continue;
      ASSERT_TRUE(r[i].ok()) << i << ": " << r[i].error().text;
      EXPECT_EQ(r[i]->markdown, vl::test::read_file(jobs[i].path)) << i;
    }
    ASSERT_FALSE(r[150].ok());
    EXPECT_EQ(r[150].error().text, "Conversion crashed");

    ConversionPoolOptions missing = one_worker();
    missing.worker_path = dir.path() / "no-such-worker";
    ConversionPool none(missing);
    EXPECT_FALSE(none.start_workers(warm_up));
    const auto failed = none.convert(dir.write("a.txt", "A"), body_only());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, "Conversion could not run: the conversion worker could not be started");
  }
}

// Kept workers started ahead (as a build starts them beside its checks) are the ones its files
// then use: no file waits for a start of its own.
TEST(ConversionPool, KeptWorkersStartedAheadAreTheOnesTheFilesUse) {
  vl::test::TempDir dir;
  const auto notes = dir.path() / "starts";
  const auto wrapper = dir.path() / "noting-worker.sh";
  vl::test::write_file(wrapper, "#!/bin/sh\nexec '" + worker.string() + "' \"$@\" --test-note-start-in '" +
                                    notes.string() + "'\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  vl::test::ScopedEnv env;
  env.set("VARNELITH_CONVERSION_WORKER", wrapper.string());
  vl::core::start_conversion_workers(2);
  ASSERT_EQ(noted_starts(notes).size(), 2u);
  std::vector<std::jthread> threads;
  std::atomic<int> converted{0};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "t" + std::to_string(t) + ".txt";
      if (vl::core::convert_in_worker(dir.write(name, "Text " + name), body_only()).ok()) ++converted;
    });
  }
  threads.clear();
  EXPECT_EQ(converted.load(), 2);
  EXPECT_EQ(noted_starts(notes).size(), 2u);
}

TEST(ConversionPool, TheWarmUpConvertsInAFolderOfItsOwnAndRemovesIt) {
  vl::test::TempDir dir;
  vl::test::ScopedEnv env;
  env.set("TMPDIR", dir.path().string());
  // A folder that a killed warm-up left is removed; one of a process still running is not.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const auto left = dir.path() / ("varnelith-warm-" + std::to_string(gone) + "-Ab12Cd");
  const auto running = dir.path() / ("varnelith-warm-" + std::to_string(::getpid()) + "-Ef34Gh");
  for (const auto& folder : {left, running}) vl::test::write_file(folder / "sample.txt", "left");
  EXPECT_EQ(vl::core::worker::warm_up_converters(), 6u);  // every sample converts
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(running / "sample.txt"));
  std::filesystem::remove_all(running);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // Nowhere to write: it only warms less.
  env.set("TMPDIR", (dir.path() / "missing").string());
  EXPECT_EQ(vl::core::worker::warm_up_converters(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A worker executable that cannot serve as a zygote (here: a wrapper that refuses it) still
// converts: its workers start from the executable, one process each.
TEST(ConversionPool, WithoutAZygoteWorkersStartFromTheExecutable) {
  vl::test::TempDir dir;
  const auto notes = dir.path() / "starts";
  const auto wrapper = dir.path() / "no-zygote-worker.sh";
  vl::test::write_file(wrapper, "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --zygote ] && exit 2; done\nexec '" +
                                    worker.string() + "' \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  ConversionPoolOptions o = one_worker({"--test-note-start-in", notes.string(), "--test-abort-on", "crash.txt"});
  o.worker_path = wrapper;
  ConversionPool pool(o);
  std::vector<ConversionJob> jobs = text_files(dir, 3);
  jobs.insert(jobs.begin() + 1, {dir.write("crash.txt", "Bad"), body_only()});
  const auto r = pool.convert_all(jobs);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_TRUE(r[0].ok() && r[2].ok() && r[3].ok());
  ASSERT_FALSE(r[1].ok());
  EXPECT_EQ(r[1].error().text, "Conversion crashed");
  const std::vector<pid_t> started = noted_starts(notes);
  ASSERT_EQ(started.size(), 2u);  // the one before the crash, and the one after it
  EXPECT_FALSE(maps_pdf_module(started.back()));  // loaded at its first PDF, as ever
}
