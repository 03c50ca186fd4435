// One command through the real dispatcher, as the front end sends it: a name and a JSON argument
// text in, the reply as text out, so tests compare replies and error texts whole.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <string_view>

#include "dispatch/dispatcher.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vl::test {

// "ok:" and the compact reply, or "err:" and the error text; waits until the dispatcher is idle.
inline std::string invoke_command(app::Dispatcher& dispatcher, std::string_view name, std::string_view args) {
  std::promise<commands::Reply> replied;
  auto reply = replied.get_future();
  auto parsed = json::parse(args);
  EXPECT_TRUE(parsed.ok()) << args;
  EXPECT_TRUE(dispatcher.dispatch_command(name, *parsed, [&](commands::Reply r) { replied.set_value(std::move(r)); }));
  auto r = reply.get();
  dispatcher.wait_idle();
  return r.ok() ? "ok:" + json::write_compact(*r) : "err:" + r.error().text;
}

// The value of an "ok:" reply; a failed one fails the test and gives null.
inline json::Value ok_reply_value(std::string_view name, std::string_view args, const std::string& reply) {
  EXPECT_EQ(reply.rfind("ok:", 0), 0u) << name << " " << args << " -> " << reply;
  if (reply.rfind("ok:", 0) != 0) return json::Value();
  auto value = json::parse(reply.substr(3));
  return value.ok() ? *value : json::Value();
}

}  // namespace vl::test
