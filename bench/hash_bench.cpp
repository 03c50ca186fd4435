// SHA-256 of a 1 GiB file: compute_file_hash against `openssl dgst -sha256` on the same file,
// best of three runs each, with the file in the page cache. Run by hand:
//   ninja -C build hash_bench && build/bench/hash_bench [file]
// Without a file argument a sparse 1 GiB file is made in the temporary folder and removed after.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "utils/hash.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uintmax_t one_gib = 1ull << 30;
constexpr int runs = 3;

template <class F>
double best_seconds(F&& f) {
  double best = 1e300;
  for (int k = 0; k < runs; ++k) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

std::string openssl_digest(const fs::path& file) {
  const std::string command = "openssl dgst -sha256 -r '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  return read ? std::string(line).substr(0, 64) : std::string{};
}

}  // namespace

int main(int argc, char** argv) {
  fs::path file;
  bool made = false;
  if (argc > 1) {
    file = argv[1];
  } else {
    file = fs::temp_directory_path() / "vl-hash-bench-1gib.bin";
    std::ofstream(file, std::ios::binary).close();
    fs::resize_file(file, one_gib);
    made = true;
  }
  std::string ours;
  std::string theirs;
  (void)vl::utils::compute_file_hash(file.string());  // bring the file into the page cache
  const double ours_s = best_seconds([&] {
    auto digest = vl::utils::compute_file_hash(file.string());
    ours = digest.ok() ? *digest : digest.error().text;
  });
  const double theirs_s = best_seconds([&] { theirs = openssl_digest(file); });
  const double gib = static_cast<double>(fs::file_size(file)) / static_cast<double>(one_gib);
  std::printf("file: %s (%.2f GiB)\n", file.c_str(), gib);
  std::printf("compute_file_hash: %.3f s (%.2f GiB/s) %s\n", ours_s, gib / ours_s, ours.c_str());
  std::printf("openssl dgst:      %.3f s (%.2f GiB/s) %s\n", theirs_s, gib / theirs_s, theirs.c_str());
  std::printf("ratio (ours / openssl): %.3f, digests %s\n", ours_s / theirs_s, ours == theirs ? "equal" : "DIFFER");
  if (made) fs::remove(file);
  return ours == theirs ? 0 : 1;
}
