// Hand-over of a later start, the deep-link facility and menu events, with a recording handle.
#include "dispatch/deep_links.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"

namespace {

using vl::app::AppHandle;
using vl::app::DeepLinkFacility;

// Stands in for the application and writes events and focus requests to one log in call order, so
// a test can check their order as well as their texts. An event is logged as its name, a space and
// its payload as compact JSON.
class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, const vl::json::Value& payload) override {
    log.push_back(std::string(event) + " " + vl::json::write_compact(payload));
  }
  void focus_window(std::string_view label) override { log.push_back("focus " + std::string(label)); }
  DeepLinkFacility& deep_links() override { return facility; }

  // The same object is handed out by deep_links(), so a test can read the link that the code under
  // test recorded through the handle.
  DeepLinkFacility facility;
  std::vector<std::string> log;
};

const std::string program = "/usr/bin/varnelith";

TEST(FilterAppSchemeUrls, KeepsVarnelithUrlsInOrder) {
  // The scheme matches in any letter case and comes back in lower case, with the rest of the URL
  // unchanged. Repeated URLs are kept. The colon decides: "varnelith:" passes, while the bare word
  // and the Windows path that merely contains it do not.
  const std::vector<std::string> args = {
      program,
      "varnelith://auth?access_token=a&refresh_token=b",
      "https://example.com/",
      "--flag",
      "VARNELITH://auth/google/callback?code=c&state=s",
      "file:///tmp/x",
      "C:\\Program Files\\Varnelith\\varnelith.exe",
      "varnelith://auth?access_token=a&refresh_token=b",
      "varnelith",
      "varnelith:",
  };
  EXPECT_EQ(vl::app::filter_app_scheme_urls(args),
            (std::vector<std::string>{"varnelith://auth?access_token=a&refresh_token=b",
                                      "varnelith://auth/google/callback?code=c&state=s",
                                      "varnelith://auth?access_token=a&refresh_token=b", "varnelith:"}));
}

TEST(ForwardSecondInstance, LoneUrlIsAnnouncedTwiceThenFocus) {
  RecordingApp app;
  const std::vector<std::string> args = {program, "Varnelith://auth?x=1"};
  vl::app::forward_second_instance(app, args, "/home/u");
  // Recording a lone URL sends one event by itself, as the facility's own test below shows, and
  // the list of URLs found sends another. A listener therefore has to cope with the same link
  // arriving twice.
  EXPECT_EQ(app.log, (std::vector<std::string>{R"(deep-link://new-url ["varnelith://auth?x=1"])",
                                               R"(deep-link://new-url ["varnelith://auth?x=1"])", "focus main"}));
  EXPECT_EQ(app.facility.current(), (std::vector<std::string>{"varnelith://auth?x=1"}));
}

TEST(ForwardSecondInstance, SeveralUrlsGoInOneEventAndKeepTheCurrentLink) {
  RecordingApp app;
  app.facility.take_command_line(std::vector<std::string>{program, "varnelith://first"}, app);
  // Taking the command line has already logged an event for the first link; without this the
  // comparison below would see it too.
  app.log.clear();
  const std::vector<std::string> args = {program, "varnelith://a", "varnelith://b"};
  vl::app::forward_second_instance(app, args, "/");
  EXPECT_EQ(app.log, (std::vector<std::string>{R"(deep-link://new-url ["varnelith://a","varnelith://b"])",
                                               "focus main"}));
  // Two URLs do not qualify as a lone link, so the earlier one is neither replaced nor cleared.
  EXPECT_EQ(app.facility.current(), (std::vector<std::string>{"varnelith://first"}));
}

TEST(ForwardSecondInstance, WithoutUrlsOnlyFocuses) {
  // The last start has no arguments at all, not even a program name, and must still bring the
  // window to the front.
  const std::vector<std::vector<std::string>> starts = {
      {program}, {program, "--minimized"}, {program, "https://example.com/"}, {}};
  for (const auto& args : starts) {
    RecordingApp app;
    vl::app::forward_second_instance(app, args, "/");
    EXPECT_EQ(app.log, (std::vector<std::string>{"focus main"}));
    EXPECT_FALSE(app.facility.current().has_value());
  }
}

TEST(DeepLinkFacility, RecordsOnlyALoneQualifyingArgument) {
  struct Case {
    std::vector<std::string> args;
    bool recorded;
  };
  // A link is recorded only from exactly two arguments, the program and then the URL. In the last
  // case the URL stands in the program's place and is passed over.
  const Case cases[] = {
      {{program, "varnelith://auth?x=1"}, true},
      {{program, "varnelith://auth?x=1", "--x"}, false},
      {{program, "--x", "varnelith://auth?x=1"}, false},
      {{program, "https://example.com/"}, false},
      {{"varnelith://auth?x=1"}, false},
  };
  for (const auto& c : cases) {
    // A new handle for each case, since a link recorded by the first would make the later ones
    // look recorded too.
    RecordingApp app;
    app.facility.take_command_line(c.args, app);
    EXPECT_EQ(app.facility.current().has_value(), c.recorded) << c.args.size();
    EXPECT_EQ(app.log.size(), c.recorded ? 1u : 0u);
  }
}

TEST(HandleMenuEvent, OnlyTheExactIdSendsAbout) {
  RecordingApp app;
  // The near misses differ by letter case, one extra character, one lacking character or being
  // empty, so a prefix match or one that ignores case would log more than the single event
  // expected.
  for (std::string_view id : {"About_varnelith", "about_varnelith2", "about_varnelit", "", "about_varnelith"}) {
    vl::app::handle_menu_event(app, id);
  }
  EXPECT_EQ(app.log, (std::vector<std::string>{"about-varnelith null"}));
}

}  // namespace
