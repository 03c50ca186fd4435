// Listing one folder of 5,000 files as `list_directory_contents` answers it (the entries read and
// sorted, then the reply written as JSON text, as the window's bridge sends it), beside `ls -l` of
// the same folder in the same run (the shell's process start included). Run by hand:
//   ninja -C build listing_bench && build/bench/listing_bench [files]
// The folder is written to a temporary folder that is removed afterwards.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "commands/context.hpp"
#include "commands/local/filesystem.hpp"
#include "json/writer.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runs = 7;

class NoEvents : public vl::commands::EventSink {
 public:
  void emit(std::string_view, const vl::json::Value&) override {}
};

template <class F>
double best_ms(F&& f) {
  double best = 1e300;
  for (int n = 0; n < runs; ++n) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 5'000;
  const fs::path root = fs::temp_directory_path() / fmt::format("vl-listing-bench-{}", ::getpid());
  const fs::path folder = root / "wide";
  fs::create_directories(folder);
  for (int i = 0; i < files; ++i) std::ofstream(folder / fmt::format("w-{:04}.md", i)) << "# w " << i << "\n";

  NoEvents events;
  vl::commands::Context ctx{events, [](std::function<void()> work) { work(); }};
  std::size_t listed = 0;
  std::size_t bytes = 0;
  const double entries = best_ms([&] {
    auto reply = vl::commands::list_directory_contents(ctx, folder.string(), false);
    if (!reply) std::exit(1);
    listed = reply->as_array().size();
  });
  const double with_json = best_ms([&] {
    auto reply = vl::commands::list_directory_contents(ctx, folder.string(), false);
    if (!reply) std::exit(1);
    bytes = vl::json::write_compact(*reply).size();
  });
  const std::string ls = "ls -l '" + folder.string() + "' > /dev/null";
  const double shell = best_ms([&] {
    if (std::system(ls.c_str()) != 0) std::exit(1);
  });
  std::printf("%zu entries: listing %.1f ms, with the JSON reply (%.2f MB) %.1f ms; ls -l %.1f ms (best of %d)\n", listed,
              entries, static_cast<double>(bytes) / 1e6, with_json, shell, runs);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
