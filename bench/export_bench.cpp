// The export writer on a pack of about 2.5 MB (25 documents with section ids and navigation):
// join, split into three parts, index, validation and writing, per export.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "commands/export/export_writer.hpp"
#include "context_pack/pack_navigation.hpp"
#include "store/project_changes.hpp"
#include "utils/app_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl;

// Sets up a throwaway project on disk and times repeated exports of it, discarding the events they
// emit. Setup order matters: the environment is redirected first, then the project is created,
// then the pack text and its navigation are written into the project's folder, where the export is
// run by project id. The temporary tree is deleted after the last iteration.
class NullSink : public commands::EventSink {
 public:
  void emit(std::string_view, const json::Value&) override {}
};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

void BM_ExportWriter(benchmark::State& state) {
  std::random_device rd;
  const fs::path root = fs::temp_directory_path() / ("vl-export-bench-" + std::to_string(rd()));
  fs::create_directories(root / "appdata");
  fs::create_directories(root / "home");
  // These are set before the first store call, so code that reads them finds the temporary tree
  // and not the user's own folders.
  setenv("APPDATA", (root / "appdata").c_str(), 1);
  setenv("HOME", (root / "home").c_str(), 1);
  unsetenv("USERPROFILE");
  auto project = store::create_new_project(std::string("Bench"), std::nullopt, std::string("folder"));
  if (!project.ok()) return state.SkipWithError(project.error().text.c_str());
  const fs::path pack = *utils::library_project_dir(project->internal_folder_name);

  context_pack::CombineNavEmitter emitter("# File Structure\n");
  std::string text;
  const std::string paragraph(999, 'x');
  for (int i = 0; i < 25; ++i) {
    std::string body;
    // Each pass adds 999 + 2 bytes, so a body is 100,100 bytes and the 25 bodies come to 2,502,500
    // before the emitter's headings.
    for (int k = 0; k < 100; ++k) body += paragraph + "\n\n";
    // Names appended, not "f" + std::to_string(i): GCC 12 at -O3 draws a false -Wrestrict from that.
    const std::string id = std::string(1, 'f').append(std::to_string(i));
    const std::string name = std::string("doc").append(std::to_string(i)).append(".txt");
    // The text begin_doc returns goes in front of the body, and finish_doc gets that same body, so
    // the emitter's record and the combined text must advance in step.
    text += *emitter.begin_doc(id, name, "document", "docs/d");
    text += body;
    (void)emitter.finish_doc(body);
  }
  write(pack / "combined" / "files.md", text);
  write(pack / "combined" / "varnelith_pack_navigation.json",
        context_pack::write_navigation_json(*std::move(emitter).into_navigation_v1()));

  NullSink sink;
  commands::exporting::ProgressChannel channel;
  const commands::exporting::ProgressSender progress = channel.sender();
  const commands::exporting::ExportEnv env{sink, nullptr};
  for (auto _ : state) {
    state.PauseTiming();
    // Removed with the clock stopped, so every timed export starts without the folder left by the
    // previous one.
    fs::remove_all(pack / "Bench");
    state.ResumeTiming();
    auto r = commands::exporting::write_llm_context_export(env, project->project_id, std::nullopt, progress);
    if (!r.ok()) return state.SkipWithError(r.error().text.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  fs::remove_all(root);
}
BENCHMARK(BM_ExportWriter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
