// The capability `default` and the page's content security policy.
#include "platform/app_config.hpp"

#include <gtest/gtest.h>

namespace {

// Checks which plugin commands the page may call and what its content security policy says. A name
// is first recognised as a plugin command and then looked up among the granted ones, and a refused
// name gets a fixed message. The policy text is built from a list of extra origins and searched
// for its directives.
TEST(Capability, GrantsOnlyItsPluginCommands) {
  for (std::string_view name : {"plugin:event|listen", "plugin:event|unlisten", "plugin:deep-link|get_current",
                                "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message",
                                "plugin:dialog|open", "plugin:dialog|save"}) {
    EXPECT_TRUE(vl::platform::is_granted_plugin_command(name)) << name;
  }
  // These are all plugin commands, yet none is granted: the match is exact, so "Open" and "open "
  // with a trailing blank both fail.
  for (std::string_view name : {"plugin:deep-link|register", "plugin:dialog|Open", "plugin:shell|open",
                                "plugin:fs|read_file", "plugin:dialog|open ", "plugin:event"}) {
    EXPECT_TRUE(vl::platform::is_plugin_command(name));
    EXPECT_FALSE(vl::platform::is_granted_plugin_command(name)) << name;
  }
  EXPECT_FALSE(vl::platform::is_plugin_command("get_app_version"));
  EXPECT_EQ(vl::platform::refused_plugin_command_text("plugin:shell|open"),
            "Command plugin:shell|open not allowed by the capability default");
}

TEST(ContentSecurityPolicy, ScriptsFromSelfConnectionsToConfiguredOrigins) {
  const std::string bare = vl::platform::content_security_policy("");
  EXPECT_NE(bare.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(bare.find("connect-src 'self';"), std::string::npos);
  EXPECT_NE(bare.find("default-src 'self';"), std::string::npos);
  EXPECT_EQ(bare.find("unsafe-eval"), std::string::npos);

  // Including the semicolon in the search proves that nothing follows the two origins in this
  // directive.
  const std::string with = vl::platform::content_security_policy("https://a.example https://b.example");
  EXPECT_NE(with.find("connect-src 'self' https://a.example https://b.example;"), std::string::npos);
}

}  // namespace
