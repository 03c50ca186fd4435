// varnelith-invoke end to end: one command through the real dispatcher, reply as a JSON line.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

struct Run {
  std::string out;
  int status;
};

// The arguments are fixed test strings, quoted for the shell here.
Run run_invoke(const std::string& name, const std::string& args) {
  const std::string command = std::string(VL_BINARY_DIR) + "/varnelith-invoke '" + name + "' '" + args + "' 2>/dev/null";
  Run run{{}, -1};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) run.out.append(buf.data(), n);
  run.status = pclose(pipe);
  return run;
}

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_invoke(c.name, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(VarnelithInvoke, RefusesArgumentsThatAreNotJson) {
  const auto r = run_invoke("get_app_version", "{not json");
  EXPECT_EQ(WEXITSTATUS(r.status), 2);
  EXPECT_EQ(r.out, "");
}

}  // namespace
