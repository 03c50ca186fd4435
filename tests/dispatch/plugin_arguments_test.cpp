// The plugin commands' arguments: what each reader accepts and the exact texts of what it refuses.
#include "dispatch/plugin_arguments.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace {

using namespace vl::app;
using vl::json::Value;

// Text that does not parse fails the test and prints itself, then an empty object is returned so
// the remaining checks still run.
Value args(std::string_view text) {
  auto parsed = vl::json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : Value::object();
}

constexpr std::string_view command = "plugin:dialog|open";

TEST(PluginArguments, ReadWhatTheyAccept) {
  EXPECT_EQ(*string_argument(args(R"({"event":"e"})"), command, "event"), "e");
  EXPECT_EQ(*id_argument(args(R"({"handler":7})"), command, "handler"), 7u);
  // The star unwraps only the result, leaving an optional: a null title is accepted as no title,
  // not refused.
  EXPECT_EQ(*text_option(args(R"({"title":null})"), command, "title"), std::nullopt);
  EXPECT_EQ(*text_option(args(R"({"title":"T"})"), command, "title"), "T");
  // A missing flag reads as false, so callers need not send it.
  EXPECT_FALSE(*flag_option(args("{}"), command, "multiple"));
  EXPECT_TRUE(*flag_option(args(R"({"multiple":true})"), command, "multiple"));
  constexpr std::string_view kinds[] = {"info", "warning", "error"};
  EXPECT_EQ(*choice_option(args(R"({"kind":"warning"})"), command, "kind", kinds), "warning");
  const auto filters = filters_option(args(R"({"filters":[{"name":"Docs","extensions":["pdf","md"]}]})"), command);
  // These two assertions end the test early, since the lines below dereference the result and
  // index its first entry.
  ASSERT_TRUE(filters.ok()) << filters.error().text;
  ASSERT_EQ(filters->size(), 1u);
  EXPECT_EQ((*filters)[0].name, "Docs");
  EXPECT_EQ((*filters)[0].extensions, (std::vector<std::string>{"pdf", "md"}));
  EXPECT_TRUE(filters_option(args(R"({"filters":null})"), command)->empty());
}

// An unexpected success becomes "(accepted)", so the comparison fails with readable text and
// error() is not called on an accepted result.
template <class T>
std::string refusal(const vl::Result<T>& r) {
  return r.ok() ? std::string("(accepted)") : r.error().text;
}

TEST(PluginArguments, RefusalsNameTheKeyAndWhatWasExpected) {
  constexpr std::string_view kinds[] = {"info", "warning", "error"};
  // The key goes between the two halves: "event" gives "invalid args `event` for command
  // `plugin:dialog|open`: expected a string".
  const std::string head = "invalid args `";
  const std::string tail = " for command `plugin:dialog|open`: expected ";
  EXPECT_EQ(refusal(string_argument(args("{}"), command, "event")), head + "event`" + tail + "a string");
  // Unlike the optional title above, a required string refuses null just as it refuses a missing
  // key.
  EXPECT_EQ(refusal(string_argument(args(R"({"event":null})"), command, "event")), head + "event`" + tail + "a string");
  EXPECT_EQ(refusal(id_argument(args(R"({"handler":-1})"), command, "handler")),
            head + "handler`" + tail + "a non-negative integer");
  // A fraction is refused, not cut down to 1.
  EXPECT_EQ(refusal(id_argument(args(R"({"handler":1.5})"), command, "handler")),
            head + "handler`" + tail + "a non-negative integer");
  EXPECT_EQ(refusal(text_option(args(R"({"title":3})"), command, "title")), head + "title`" + tail + "a string");
  EXPECT_EQ(refusal(flag_option(args(R"({"multiple":"yes"})"), command, "multiple")),
            head + "multiple`" + tail + "a boolean");
  // The expected text lists the choices in the order of kinds, with "or" before the last.
  EXPECT_EQ(refusal(choice_option(args(R"({"kind":"loud"})"), command, "kind", kinds)),
            head + "kind`" + tail + R"("info", "warning" or "error")");
  // An object in place of the list, an entry without extensions and a numeric extension share one
  // text, which names the whole filters key and not the faulty entry.
  for (const char* bad : {R"({"filters":{}})", R"({"filters":[{"name":"Docs"}]})",
                          R"({"filters":[{"name":"Docs","extensions":[1]}]})"}) {
    EXPECT_EQ(refusal(filters_option(args(bad), command)), head + "filters`" + tail + "a list of {name, extensions}")
        << bad;
  }
  EXPECT_EQ(unknown_plugin_command_text("plugin:dialog|paint"), "Command plugin:dialog|paint not found");
}

}  // namespace
