// Knowledge commands through the real dispatcher, against a temporary APPDATA and HOME, with one
// project created for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dispatch/dispatcher.hpp"
#include "json/writer.hpp"
#include "support/command_invoke.hpp"
#include "support/event_sinks.hpp"
#include "utils/test_env.hpp"

namespace vl::test {

class KnowledgeCommands : public AppDataTest {
 protected:
  void SetUp() override {
    AppDataTest::SetUp();
    project_ = ok("create_project").find("project_id")->as_string();
  }

  // "ok:" and the compact reply, or "err:" and the error text.
  std::string invoke(std::string_view name, std::string_view args = "{}") {
    return invoke_command(dispatcher_, name, args);
  }
  json::Value ok(std::string_view name, std::string_view args = "{}") {
    return ok_reply_value(name, args, invoke(name, args));
  }
  // {"projectId": <the project>} with further members written as JSON text.
  std::string project_args(std::string_view more = "") const {
    // Appended piece by piece: R"(...)" + std::string draws a false -Wrestrict from GCC 12 at -O3.
    std::string args = R"({"projectId":")";
    args += project_;
    args += '"';
    if (!more.empty()) {
      args += ',';
      args += more;
    }
    args += '}';
    return args;
  }

  NullSink sink_;
  app::Dispatcher dispatcher_{sink_, 2, 1};
  std::string project_;
};

// A JSON string literal of the text.
inline std::string quoted(std::string_view text) { return json::write_compact(json::Value(text)); }

}  // namespace vl::test
