// varnelith-invoke and varnelith-convert end to end: one command or one file, output on stdout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "invoke_runner.hpp"

namespace {

namespace fs = std::filesystem;

// The tests below run the built tools as child processes with an empty environment and compare
// exit codes and standard output with fixed text. Each test takes a folder from here for its input
// files and for err.txt, where the child's standard error goes, and removes it as its last step.
fs::path scratch_dir(const std::string& name) {
  // Not under a folder named tmp or build: the router would skip such paths in a selection.
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  // The name keeps the tests of one process apart and the process id keeps parallel runs apart, as
  // in vl-e2e-invoke-4711.
  const fs::path dir = base / ("vl-e2e-" + name + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// A command that answers with an error still exits with 0: the refusal is in the reply line. The
// whole output is compared, so an extra event line would fail the test too.
TEST(VarnelithInvoke, PrintsRepliesAsJsonLines) {
  struct Case {
    const char* name;
    const char* args;
    const char* out;
  };
  const Case cases[] = {
      {"list_online_sources", "{}",
       "{\"err\":\"invalid args `projectId` for command `list_online_sources`: command list_online_sources missing "
       "required key projectId\"}\n"},
      {"Load_project", "{}", "{\"err\":\"Command Load_project not found\"}\n"},
      {"get_app_version", R"({"x":1})", "{\"ok\":\"1.0.3\"}\n"},
  };
  const auto dir = scratch_dir("invoke");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = vl::test::run_invoke_with_env({}, c.name, c.args, dir / "err.txt");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
  }
  fs::remove_all(dir);
}

// Arguments that do not parse give exit code 2 and nothing on standard output, unlike a refused
// command, whose "err" reply comes with 0.
TEST(VarnelithInvoke, RefusesArgumentsThatAreNotJson) {
  const auto dir = scratch_dir("badjson");
  const auto r = vl::test::run_invoke_with_env({}, "get_app_version", "{not json", dir / "err.txt");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  fs::remove_all(dir);
}

TEST(VarnelithConvert, PrintsTheMarkdownOrTheResultRecord) {
  const auto dir = scratch_dir("convert");
  const auto csv = dir / "table.csv";
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before the
  // child starts.
  std::ofstream(csv) << "a,b\n1,2\n";
  const auto plain = vl::test::run_tool_with_env("varnelith-convert", {csv.string()}, {}, dir / "err.txt");
  EXPECT_EQ(plain.exit_code, 0);
  // rfind with position 0 can match only at the very start, so anything printed before the front
  // matter fails here.
  EXPECT_EQ(plain.out.rfind("---\ntitle: table\n", 0), 0u) << plain.out;
  EXPECT_NE(plain.out.find("| a | b |\n| --- | --- |\n| 1 | 2 |"), std::string::npos);

  const auto pdf = dir / "broken.pdf";
  std::ofstream(pdf) << "not a pdf";
  // With --json a failed conversion is a result like any other: exit code 0, the failure in the
  // record.
  const auto record = vl::test::run_tool_with_env("varnelith-convert", {pdf.string(), "--json"}, {}, dir / "err.txt");
  EXPECT_EQ(record.exit_code, 0);
  auto parsed = vl::json::parse(record.out);
  ASSERT_TRUE(parsed.ok()) << record.out;
  EXPECT_EQ(parsed->find("status")->as_string(), "failed");
  EXPECT_EQ(parsed->find("issue_code")->as_string(), "pdf_extraction_failed");

  // Several files together: each one's Markdown, in the order given.
  const auto notes = dir / "notes.txt";
  std::ofstream(notes) << "harbour notes\n";
  // The table was written first but is named second, so output in order of creation would fail.
  const auto both = vl::test::run_tool_with_env("varnelith-convert", {notes.string(), csv.string()}, {}, dir / "err.txt");
  EXPECT_EQ(both.exit_code, 0);
  EXPECT_LT(both.out.find("harbour notes"), both.out.find("| a | b |")) << both.out;
  EXPECT_NE(both.out.find("harbour notes"), std::string::npos);

  const auto usage = vl::test::run_tool_with_env("varnelith-convert", {}, {}, dir / "err.txt");
  EXPECT_EQ(usage.exit_code, 2);
  fs::remove_all(dir);
}

}  // namespace
