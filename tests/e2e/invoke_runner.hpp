// Runs varnelith-invoke as a child process with an environment built here (nothing inherited,
// no shell between): the arguments go to the child exactly as given.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vl::test {

// The lines of a tool's output, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// How often `part` stands in `text`, occurrences not overlapping.
inline std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A string as a JSON literal, for writing a command's arguments.
inline std::string q(const std::string& s) { return json::write_compact(json::Value(s)); }

struct InvokeRun {
  std::string out;  // standard output: the event lines and the reply line
  std::string err;  // standard error
  int exit_code = -1;
};

// The value of a run's reply line {"ok": value}: a null value, and a test failure, when the run
// gave none.
inline json::Value reply_value(const InvokeRun& r) {
  const std::vector<std::string> lines = lines_of(r.out);
  EXPECT_FALSE(lines.empty()) << r.err;
  if (lines.empty()) return {};
  auto line = json::parse(lines.back());
  EXPECT_TRUE(line.ok()) << r.out;
  const json::Value* value = line.ok() ? line->find("ok") : nullptr;
  EXPECT_NE(value, nullptr) << r.out << r.err;
  return value ? *value : json::Value();
}

// Every "[ref: ctx_NNN]" in the packs of a library folder names an id that the same pack holds
// ("[id: ctx_NNN]" in one of its combined files): a reference that points nowhere is a fault
// whichever build wrote it. Called after every build the end-to-end tests run.
inline void expect_every_pack_ref_held(const std::filesystem::path& library) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(library, ec)) return;
  for (const auto& pack : fs::directory_iterator(library, ec)) {
    const fs::path combined = pack.path() / "combined";
    if (!fs::is_directory(combined, ec)) continue;
    std::string texts;
    for (const auto& file : fs::directory_iterator(combined, ec)) {
      if (file.path().extension() != ".md") continue;
      std::ifstream in(file.path(), std::ios::binary);
      texts.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      texts += '\n';
    }
    constexpr std::string_view open = "[ref: ";
    for (std::size_t at = texts.find(open); at != std::string::npos; at = texts.find(open, at + open.size())) {
      const std::size_t end = texts.find(']', at);
      if (end == std::string::npos) break;
      const std::string id = texts.substr(at + open.size(), end - at - open.size());
      EXPECT_NE(texts.find("[id: " + id + "]"), std::string::npos)
          << "the pack " << pack.path().filename().string() << " refers to " << id << ", which it does not hold";
    }
  }
}

// One line of a tool's standard output as it comes, while the tool still runs.
using OutputLineWatcher = std::function<void(std::string_view line)>;

// One of the project's tools from the build folder, with these arguments; `watch`, when given,
// hears each line of its standard output as soon as it is written.
inline InvokeRun run_tool_with_env(const std::string& tool, std::vector<std::string> tool_args,
                                   const std::map<std::string, std::string>& env,
                                   const std::filesystem::path& err_file, const OutputLineWatcher& watch = nullptr) {
  InvokeRun run;
  const std::string binary = std::string(VL_BINARY_DIR) + "/" + tool;
  std::vector<std::string> env_lines;
  for (const auto& [key, value] : env) env_lines.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_texts = {binary};
  for (auto& a : tool_args) arg_texts.push_back(std::move(a));
  std::vector<char*> argv;
  for (auto& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  if (::pipe(out_pipe) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[1]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]);
    return run;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t heard = run.out.size();
    run.out.append(buffer, static_cast<std::size_t>(n));
    if (!watch) continue;
    // The line begun before this read starts after the last break read before it.
    const std::size_t before = heard == 0 ? std::string::npos : run.out.rfind('\n', heard - 1);
    std::size_t start = before == std::string::npos ? 0 : before + 1;
    for (std::size_t end = run.out.find('\n', heard); end != std::string::npos; end = run.out.find('\n', start)) {
      watch(std::string_view(run.out).substr(start, end - start));
      start = end + 1;
    }
  }
  ::close(out_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_file, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

inline InvokeRun run_invoke_with_env(const std::map<std::string, std::string>& env, const std::string& name,
                                     const std::string& args, const std::filesystem::path& err_file,
                                     const OutputLineWatcher& watch = nullptr) {
  return run_tool_with_env("varnelith-invoke", {name, args}, env, err_file, watch);
}

}  // namespace vl::test
