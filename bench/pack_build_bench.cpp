// Pack builds of generated folders in a temporary APPDATA and HOME, each build in a child process
// of its own so that its wall time, CPU time (all threads, and the build thread alone) and peak
// memory are its own:
// - 5,000 mixed files (text, Markdown, CSV, HTML, XML, DOCX, XLSX, PDF, EPUB, a few KB each): the
//   cold build, a rebuild with nothing changed and a rebuild after touching 10 files, each timed per
//   stage through the build's own stage events;
// - 5,000 small text files (text, Markdown, CSV, HTML, XML): full builds beside
//   `cat` of the same files in the same run.
// Beside them, general tools on the same files where the machine has them: sha256sum for the
// hashing share and pdftotext for the PDF share. Run by hand:
//   ninja -C build pack_build_bench && build/bench/pack_build_bench 2>/dev/null
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_worker.hpp"
#include "commands/context.hpp"
#include "commands/export/export_writer.hpp"
#include "commands/pack_build/pack_build.hpp"
#include "store/metadata.hpp"
#include "store/project_changes.hpp"
#include "support/docx_builder.hpp"
#include "support/epub_builder.hpp"
#include "support/pdf_builder.hpp"
#include "support/xlsx_builder.hpp"
#include "support/zip_fixture.hpp"
#include "utils/app_dirs.hpp"
#include "utils/hash.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// --- The generated folder --------------------------------------------------------------------

const char* const words[] = {"harbour", "ledger", "tide", "vessel", "cargo", "manifest", "quay", "anchor",
                             "pilot",   "berth",  "crane", "season", "report", "figures", "north", "south",
                             "the",     "a",      "of",    "and",    "with",   "for",     "each",  "review"};

class Words {
 public:
  std::string sentence(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += words[pick_(rng_)];
    }
    return out + ".";
  }
  std::string paragraph(int sentences) {
    std::string out;
    // Appended piece by piece: " " + std::string draws a false -Wrestrict from GCC 12 at -O3.
    for (int i = 0; i < sentences; ++i) {
      if (i) out += ' ';
      out += sentence(12);
    }
    return out;
  }

 private:
  std::mt19937 rng_{20240601};
  std::uniform_int_distribution<std::size_t> pick_{0, std::size(words) - 1};
};

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path.string());
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

struct Kind {
  const char* extension;
  int count;
};

// In proportion to what a working folder tends to hold; 5,000 in all.
constexpr Kind kinds[] = {{"txt", 750}, {"md", 750}, {"csv", 500}, {"html", 750}, {"xml", 500},
                          {"docx", 500}, {"xlsx", 500}, {"pdf", 500}, {"epub", 250}};
// Only the kinds the build reads as text; 5,000 in all.
constexpr Kind text_kinds[] = {{"txt", 1500}, {"md", 1500}, {"csv", 700}, {"html", 800}, {"xml", 500}};

void write_one(const fs::path& path, std::string_view extension, int n, Words& w) {
  namespace docx = vl::test::docx;
  namespace xlsx = vl::test::xlsx;
  namespace epub = vl::test::epub;
  const std::string title = fmt::format("Record {}", n);
  if (extension == "txt") {
    std::string text;
    for (int p = 0; p < 6; ++p) text += w.paragraph(4) + "\n\n";
    write_bytes(path, text);
  } else if (extension == "md") {
    std::string text = "# " + title + "\n\n";
    for (int p = 0; p < 5; ++p) text += fmt::format("## Part {}\n\n{}\n\n- {}\n- {}\n\n", p, w.paragraph(3), w.sentence(5), w.sentence(5));
    write_bytes(path, text);
  } else if (extension == "csv") {
    std::string text = "name,count,note\n";
    for (int r = 0; r < 60; ++r) text += fmt::format("{},{},{}\n", words[r % std::size(words)], r * 7, w.sentence(4));
    write_bytes(path, text);
  } else if (extension == "html") {
    std::string body = "<h1>" + title + "</h1>";
    for (int p = 0; p < 6; ++p) body += "<p>" + w.paragraph(3) + "</p>";
    write_bytes(path, "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>");
  } else if (extension == "xml") {
    std::string text = "<?xml version=\"1.0\"?><log>";
    for (int e = 0; e < 20; ++e) text += "<entry>" + w.sentence(14) + "</entry>";
    write_bytes(path, text + "</log>");
  } else if (extension == "docx") {
    std::string body = docx::styled("Heading1", docx::run(title));
    for (int p = 0; p < 8; ++p) body += docx::para(docx::run(w.paragraph(3)));
    vl::test::write_zip(path, docx::docx_parts(docx::document(body)));
  } else if (extension == "xlsx") {
    std::string rows;
    for (int r = 1; r <= 40; ++r) {
      rows += xlsx::row(r, xlsx::is(fmt::format("A{}", r), words[r % std::size(words)]) +
                               xlsx::n(fmt::format("B{}", r), std::to_string(r * 3)) +
                               xlsx::is(fmt::format("C{}", r), w.sentence(6)));
    }
    write_bytes(path, xlsx::build_xlsx({.sheets = {{"Sheet1", rows}}}));
  } else if (extension == "pdf") {
    std::vector<vl::test::FixturePage> pages;
    for (int p = 0; p < 2; ++p) {
      std::vector<std::string> lines;
      for (int l = 0; l < 30; ++l) lines.push_back(w.sentence(10));
      pages.push_back({.content = vl::test::text_lines(lines)});
    }
    write_bytes(path, vl::test::build_pdf(pages));
  } else if (extension == "epub") {
    const std::string package = epub::package_xml(
        fmt::format("<dc:title>{}</dc:title><dc:creator>Ann Reed</dc:creator><dc:identifier id=\"uid\">urn:uuid:{}</dc:identifier>",
                    title, n),
        epub::item("c1", "c1.xhtml") + epub::item("c2", "c2.xhtml"), epub::itemref("c1") + epub::itemref("c2"));
    vl::test::write_zip(path, epub::book_parts(package, {{"OEBPS/c1.xhtml", epub::xhtml("<h1>One</h1><p>" + w.paragraph(6) + "</p>")},
                                                         {"OEBPS/c2.xhtml", epub::xhtml("<h1>Two</h1><p>" + w.paragraph(6) + "</p>")}}));
  }
}

struct Corpus {
  std::vector<fs::path> files;
  std::vector<fs::path> pdfs;
  std::uintmax_t bytes = 0;
};

// Fifty folders of a hundred files, kinds interleaved.
template <std::size_t N>
Corpus write_corpus(const fs::path& docs, const Kind (&mix)[N]) {
  Corpus corpus;
  Words w;
  int n = 0;
  for (const Kind& kind : mix) {
    for (int i = 0; i < kind.count; ++i, ++n) {
      const fs::path path = docs / fmt::format("folder{:02}", n % 50) / fmt::format("{}_{:04}.{}", kind.extension, n, kind.extension);
      write_one(path, kind.extension, n, w);
      corpus.files.push_back(path);
      if (std::string_view(kind.extension) == "pdf") corpus.pdfs.push_back(path);
      corpus.bytes += fs::file_size(path);
    }
  }
  return corpus;
}

// --- Timing the build ------------------------------------------------------------------------

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The time of every stage event (and the build thread's CPU time then: stage events come from
// it), and the items the build could not convert.
class TimingSink : public vl::commands::EventSink {
 public:
  void emit(std::string_view event, const vl::json::Value& payload) override {
    if (event == vl::commands::events::progress_stage) {
      stages.push_back({payload.find("stage")->as_string(), Clock::now(), thread_cpu_seconds()});
    } else if (event == vl::commands::events::progress_unsupported) {
      ++unsupported;
    }
  }
  // From the first event of `from` (the last one with `last`) to the first event of `to` after
  // it: the wall time and the build thread's CPU time.
  std::pair<double, double> between(std::string_view from, std::string_view to, bool last = false) const {
    std::optional<std::size_t> start;
    for (std::size_t i = 0; i < stages.size(); ++i) {
      if (stages[i].name == from && (last || !start)) start = i;
    }
    for (std::size_t j = start ? *start + 1 : stages.size(); j < stages.size(); ++j) {
      if (stages[j].name != to) continue;
      return {std::chrono::duration<double>(stages[j].at - stages[*start].at).count(), stages[j].cpu - stages[*start].cpu};
    }
    return {-1, -1};
  }
  struct Stage {
    std::string name;
    Clock::time_point at;
    double cpu;
  };
  std::vector<Stage> stages;
  int unsupported = 0;
};

double cpu_seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

struct BuildFigures {
  double wall = 0;
  double cpu = 0;         // every thread and worker process of the build
  double peak_mb = 0;     // the build's resident peak (its own process)
  bool ok = false;        // built, with every file converted
};

// Set by a build that failed or left files unconverted: the run then ends with a failing status.
bool any_build_failed = false;

// One build in a child process; the child prints its stages, the parent its resources.
BuildFigures measure_build(const char* label, const std::string& project_id, bool force_full, std::size_t files) {
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    TimingSink sink;
    const double thread_start = thread_cpu_seconds();
    auto built = vl::commands::build::build_context_pack(sink, {.project_id = project_id, .force_full = force_full});
    const double build_thread = thread_cpu_seconds() - thread_start;
    const double total = seconds_since(start);
    std::printf("%s: %.3f s, %.0f files/s%s%s\n", label, total, static_cast<double>(files) / total,
                built ? "" : ", FAILED: ", built ? "" : built.error().text.c_str());
    sink.stages.push_back({"end", Clock::now(), thread_cpu_seconds()});
    const std::pair<double, double> stage[] = {
        sink.between("scanning", "checking"),  sink.between("checking", "processing"),
        sink.between("processing", "finalizing"), sink.between("combining", "splitting"),
        sink.between("splitting", "finalizing"),  sink.between("finalizing", "end", true)};
    std::printf("  scanning %.3f s, checking %.3f s, processing %.3f s, combining %.3f s, splitting %.3f s, "
                "finalizing %.3f s\n",
                stage[0].first, stage[1].first, stage[2].first, stage[3].first, stage[4].first, stage[5].first);
    std::printf("  build thread CPU in them: %.3f, %.3f, %.3f, %.3f, %.3f, %.3f s\n", stage[0].second,
                stage[1].second, stage[2].second, stage[3].second, stage[4].second, stage[5].second);
    std::printf("  build thread CPU %.3f s; items reported unconverted: %d\n", build_thread, sink.unsupported);
    std::fflush(stdout);
    // A build whose conversions failed measures failures, not conversions.
    ::_exit(built && sink.unsupported == 0 ? 0 : 1);
  }
  BuildFigures figures;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  figures.wall = seconds_since(start);
  figures.cpu = cpu_seconds(usage.ru_utime) + cpu_seconds(usage.ru_stime);
  // The child leaves its conversion workers behind; they end as their channel closes and, this
  // process being their subreaper, come back here: their time is the build's too.
  rusage worker{};
  while (::wait4(-1, &status, 0, &worker) > 0 || errno == EINTR) {
    figures.cpu += cpu_seconds(worker.ru_utime) + cpu_seconds(worker.ru_stime);
    worker = {};
  }
  figures.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!figures.ok) any_build_failed = true;
  std::printf("  CPU %.2f s = %.2f cores on average; peak memory %.1f MB%s\n", figures.cpu, figures.cpu / figures.wall,
              figures.peak_mb, figures.ok ? "" : " (build failed or files left unconverted)");
  return figures;
}

std::string make_project(const fs::path& folder) {
  auto project = vl::store::create_new_project("Bench", std::nullopt, "folder");
  if (!project) throw std::runtime_error("create project failed: " + project.error().text);
  vl::model::ProjectUpdates updates;
  updates.selected_paths = std::vector<std::string>{folder.string()};
  if (auto updated = vl::store::update_project_record(project->project_id, updates); !updated) {
    throw std::runtime_error("update project failed: " + updated.error().text);
  }
  return project->project_id;
}

void touch(const fs::path& file) {
  std::error_code ec;
  fs::last_write_time(file, fs::last_write_time(file, ec) + std::chrono::seconds(5), ec);
}

// --- Peers -----------------------------------------------------------------------------------

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Runs the tool with these arguments, its output thrown away; false when it did not run cleanly.
bool run_quietly(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> texts{tool};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double time_stats(const std::vector<fs::path>& files) {
  const auto start = Clock::now();
  std::uintmax_t sink = 0;
  for (const fs::path& f : files) {
    std::error_code ec;
    sink += fs::file_size(f, ec);
    sink += static_cast<std::uintmax_t>(fs::last_write_time(f, ec).time_since_epoch().count() & 1);
  }
  const double s = seconds_since(start);
  if (sink == 0) std::printf("(no bytes)\n");
  return s;
}

// The export of the pack (into its pack folder, as without a chosen folder) beside `cp -r` of the
// pack folder, each in its own child process, in turns.
void export_beside_copy(const std::string& project_id, const fs::path& root, int rounds) {
  const auto project = vl::store::load_project_metadata(project_id);
  if (!project) throw std::runtime_error("load project failed: " + project.error().text);
  const fs::path pack = *vl::utils::library_project_dir(project->internal_folder_name);
  const fs::path exported = pack / project->project_name;
  std::vector<double> exports;
  std::vector<double> copies;
  std::error_code ec;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(exported, ec);
    const fs::path copy = root / "pack-copy";
    auto start = Clock::now();
    const bool copied = run_quietly("cp", {"-r", pack.string(), copy.string()});
    copies.push_back(seconds_since(start));
    fs::remove_all(copy, ec);
    std::fflush(stdout);
    start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      vl::commands::exporting::ProgressChannel channel;
      TimingSink sink;
      const vl::commands::exporting::ExportEnv env{sink, nullptr};
      auto r = vl::commands::exporting::write_llm_context_export(env, project_id, std::nullopt, channel.sender());
      if (!r) std::printf("export FAILED: %s\n", r.error().text.c_str());
      std::fflush(stdout);
      ::_exit(r ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exports.push_back(seconds_since(start));
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) any_build_failed = true;
    std::printf("export %.3f s, cp -r of the pack folder %.3f s%s\n", exports.back(), copies.back(),
                copied ? "" : " (cp failed)");
  }
  std::sort(exports.begin(), exports.end());
  std::sort(copies.begin(), copies.end());
  const std::size_t mid = exports.size() / 2;
  std::printf("median export %.3f s, median cp -r of the pack %.3f s: %.2fx cp -r\n\n", exports[mid], copies[mid],
              exports[mid] / copies[mid]);
}

}  // namespace

int main(int argc, char** argv) {
  // `pack_build_bench text N`: only the text corpus, N full builds (for profiling one stage);
  // `pack_build_bench text N builds`: those builds and their peers alone, for a profiler.
  const bool text_only = argc > 1 && std::string_view(argv[1]) == "text";
  const int text_rounds = text_only && argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const bool builds_only = text_only && argc > 3 && std::string_view(argv[3]) == "builds";
  std::string pattern = (fs::temp_directory_path() / "vl-pack-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 2;
  const fs::path root = pattern;
  fs::create_directories(root / "appdata");
  fs::create_directories(root / "home");
  ::setenv("APPDATA", (root / "appdata").c_str(), 1);
  ::setenv("HOME", (root / "home").c_str(), 1);
  if (!vl::bench::conversion_worker_found()) return 1;
  // The workers a build leaves behind become this process's children, for their CPU time.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::error_code ec;

  auto generated = Clock::now();
  const Corpus corpus = text_only ? Corpus{} : write_corpus(root / "docs", kinds);
  std::printf("mixed corpus: %zu files, %.2f MB, written in %.2f s, %u hardware threads\n", corpus.files.size(),
              static_cast<double>(corpus.bytes) / 1e6, seconds_since(generated), std::thread::hardware_concurrency());
  if (!text_only) {
    const std::string mixed = make_project(root / "docs");
    const BuildFigures cold = measure_build("cold build", mixed, false, corpus.files.size());
    const BuildFigures again = measure_build("no-change rebuild", mixed, false, corpus.files.size());
    for (std::size_t i = 0; i < 10; ++i) touch(corpus.files[i * corpus.files.size() / 10]);
    measure_build("rebuild after touching 10 files", mixed, false, corpus.files.size());
    std::printf("no-change rebuild / cold build: %.1f %%\n\n", 100.0 * again.wall / cold.wall);
  }

  generated = Clock::now();
  const Corpus texts = write_corpus(root / "texts", text_kinds);
  std::printf("text corpus: %zu files, %.2f MB, written in %.2f s\n", texts.files.size(),
              static_cast<double>(texts.bytes) / 1e6, seconds_since(generated));
  std::vector<std::string> text_names;
  for (const fs::path& f : texts.files) text_names.push_back(f.string());
  const std::string text_project = make_project(root / "texts");
  std::vector<double> builds;
  std::vector<double> cats;
  std::vector<double> copies;
  for (int round = 0; round < text_rounds; ++round) {
    // The previous build's documents on disk, as they are when a user builds again later.
    ::sync();
    builds.push_back(measure_build("full build", text_project, true, texts.files.size()).wall);
    const auto start = Clock::now();
    const bool ran = run_quietly("cat", text_names);
    cats.push_back(seconds_since(start));
    std::printf("cat of the same files (one process): %.3f s%s\n", cats.back(), ran ? "" : " (failed)");
    // Reading every file and writing a copy of each: the least a build that writes a document per
    // file does.
    const fs::path copy = root / "copy";
    const auto copy_start = Clock::now();
    const bool copied = run_quietly("cp", {"-r", (root / "texts").string(), copy.string()});
    copies.push_back(seconds_since(copy_start));
    std::printf("cp -r of the folder: %.3f s%s\n", copies.back(), copied ? "" : " (failed)");
    fs::remove_all(copy, ec);
  }
  std::sort(builds.begin(), builds.end());
  std::sort(cats.begin(), cats.end());
  std::sort(copies.begin(), copies.end());
  const std::size_t mid = builds.size() / 2;
  std::printf("median cp -r %.3f s: full build %.2fx cp -r\n", copies[mid], builds[mid] / copies[mid]);
  std::printf("median full build %.3f s, median cat %.3f s: %.2fx cat\n", builds[mid], cats[mid], builds[mid] / cats[mid]);
  if (builds_only) {
    fs::remove_all(root, ec);
    return any_build_failed ? 1 : 0;
  }
  // A rebuild with nothing changed beside the full builds of the same files.
  std::vector<double> rebuilds;
  for (int round = 0; round < text_rounds; ++round) {
    rebuilds.push_back(measure_build("no-change rebuild", text_project, false, texts.files.size()).wall);
  }
  std::sort(rebuilds.begin(), rebuilds.end());
  std::printf("median no-change rebuild %.3f s: %.3f of the median full build\n", rebuilds[mid], rebuilds[mid] / builds[mid]);
  export_beside_copy(text_project, root, text_rounds);
  // The same files with one cat process each, as a loop in a shell reads them.
  const auto each_start = Clock::now();
  bool each_ran = true;
  for (const std::string& f : text_names) each_ran = run_quietly("cat", {f}) && each_ran;
  const double each = seconds_since(each_start);
  std::printf("cat once per file: %.3f s%s: full build %.2fx that\n\n", each, each_ran ? "" : " (some failed)",
              builds[mid] / each);
  if (text_only) {
    fs::remove_all(root, ec);
    return any_build_failed ? 1 : 0;
  }

  std::printf("stat of every mixed file (size and modification time): %.4f s\n", time_stats(corpus.files));
  std::vector<std::string> names;
  for (const fs::path& f : corpus.files) names.push_back(f.string());
  auto start = Clock::now();
  for (const std::string& f : names) (void)vl::utils::compute_file_hash(f);
  std::printf("compute_file_hash over every mixed file: %.4f s\n", seconds_since(start));
  if (on_path("sha256sum")) {
    start = Clock::now();
    const bool ran = run_quietly("sha256sum", names);
    std::printf("sha256sum over every mixed file (one process): %.4f s%s\n", seconds_since(start), ran ? "" : " (failed)");
  } else {
    std::printf("sha256sum: not installed\n");
  }

  // A hundred of the PDFs, one after another, beside pdftotext on the same hundred.
  const std::vector<fs::path> pdfs(corpus.pdfs.begin(), corpus.pdfs.begin() + std::min<std::size_t>(100, corpus.pdfs.size()));
  vl::core::ConversionOptions options;
  options.output_profile = "llm_body";
  start = Clock::now();
  std::size_t pdf_failures = 0;
  for (const fs::path& pdf : pdfs) pdf_failures += vl::core::convert_in_worker(pdf, options).ok() ? 0 : 1;
  std::printf("convert_in_worker over %zu PDFs, one after another: %.3f s\n", pdfs.size(), seconds_since(start));
  if (on_path("pdftotext")) {
    start = Clock::now();
    bool all_ran = true;
    for (const fs::path& pdf : pdfs) all_ran = run_quietly("pdftotext", {pdf.string(), "-"}) && all_ran;
    std::printf("pdftotext over %zu PDFs, one process each: %.3f s%s\n", pdfs.size(), seconds_since(start),
                all_ran ? "" : " (some failed)");
  } else {
    std::printf("pdftotext: not installed\n");
  }

  fs::remove_all(root, ec);
  if (pdf_failures > 0) std::fprintf(stderr, "%zu PDF conversions failed\n", pdf_failures);
  return any_build_failed || pdf_failures > 0 ? 1 : 0;
}
