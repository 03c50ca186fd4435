// The table of events the core sends: names unique, keys unique within an event, and the check
// that every test sink applies to what is emitted.
#include "commands/events.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/event_sinks.hpp"

namespace {

namespace events = vl::commands::events;
using vl::json::Value;

TEST(EventTable, NamesAndKeysAreUnique) {
  std::set<std::string_view> names;
  for (const events::EventRow& row : events::event_table) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // A set drops repeated keys, so a smaller size than the row's own list means a duplicate.
    std::set<std::string_view> keys(row.keys.begin(), row.keys.end());
    EXPECT_EQ(keys.size(), row.keys.size()) << row.name;
    EXPECT_FALSE(keys.contains("")) << row.name;
    // Keys can be checked only in an object, so a row with another payload kind must not declare
    // them.
    if (row.payload != events::Payload::object) {
      EXPECT_TRUE(row.keys.empty()) << row.name;
    }
  }
}

TEST(EventTable, ConstantsAreTheWireNames) {
  // The names are spelled out here because sender and listener must agree on the text; a changed
  // constant fails this test even when all C++ code uses the constant.
  EXPECT_EQ(events::progress_file, "qv://progress-file");
  EXPECT_EQ(events::export_progress, "qv://export-progress");
  EXPECT_EQ(events::deep_link_new_url, "deep-link://new-url");
  EXPECT_EQ(events::about_varnelith, "about-varnelith");
  ASSERT_NE(events::find_event("varnelith-error"), nullptr);
  EXPECT_EQ(events::find_event("varnelith-error")->keys.size(), 2u);
  EXPECT_EQ(events::find_event("qv://progress-File"), nullptr);  // names match exactly
}

TEST(EventTable, SinksRefuseWhatIsNotDeclared) {
  // An empty fault means that the payload is accepted. The refused cases cover an unknown name, an
  // undeclared key and a payload of the wrong kind for object, null and list events.
  const struct {
    std::string_view name;
    Value payload;
    std::string fault;
  } cases[] = {
      {"qv://progress-percent", Value::object({{"value", 5}}), ""},
      {"varnelith-complete", Value::object({{"project_id", "p"}}), ""},
      {"about-varnelith", Value(nullptr), ""},
      {"deep-link://new-url", Value(vl::json::Array{Value("varnelith://x")}), ""},
      {"supabase_oauth_callback", Value(3), ""},
      {"qv://progress-unknown", Value(nullptr), "not in events.def"},
      {"qv://progress-percent", Value::object({{"percent", 5}}), "payload key \"percent\" is not declared"},
      {"qv://progress-percent", Value(5), "payload is not an object"},
      {"about-varnelith", Value::object({}), "payload is not null"},
      {"deep-link://new-url", Value("varnelith://x"), "payload is not a list"},
  };
  for (const auto& c : cases) {
    // The check returns its finding as text, so refusals can be tested here without failing the
    // test.
    EXPECT_EQ(vl::test::undeclared_event_fault(c.name, c.payload), c.fault) << c.name;
  }
}

}  // namespace
