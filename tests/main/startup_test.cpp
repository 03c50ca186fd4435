// Start-up steps before the window: account store lines and the Google client check.
#include "main/startup.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;

// One value with a character that is not white space is enough, whichever of the two it is; the
// check fails when both are empty or blank.
TEST(GoogleClientCheck, EitherCompiledValuePassesUnlessBlank) {
  struct Case {
    std::string_view build_time;
    std::string_view compiled_default;
    bool passes;
  };
  // Blank is judged by Unicode White_Space, not by length or by ASCII alone. The padded x passes
  // since something remains between its spaces.
  const Case cases[] = {
      {"", "SOPDPNUL_HBTNDR_WUKKG_RDFVBF_LY", true},
      {"abc.apps.googleusercontent.com", "", true},
      {"  x  ", "", true},
      {"", "", false},
      {" \t\n", "\r ", false},
      // NO-BREAK SPACE, IDEOGRAPHIC SPACE, LINE SEPARATOR: Unicode white space, not ASCII.
      {"\xC2\xA0\xE3\x80\x80", "\xE2\x80\xA8", false},
      // ZERO WIDTH SPACE is not White_Space.
      {"\xE2\x80\x8B", "", true},
  };
  for (const auto& c : cases) {
    auto r = vl::app::check_google_client_config(c.build_time, c.compiled_default);
    EXPECT_EQ(r.ok(), c.passes) << c.build_time << "|" << c.compiled_default;
    // The error text is looked at only after a failed check, when the result holds an error.
    if (!r.ok()) {
      EXPECT_EQ(r.error().text, vl::app::missing_google_client_id_text);
    }
  }
  // The fatal line is a fixed prefix followed by the error text, so the same constant serves the
  // check and the log line.
  EXPECT_EQ(vl::app::fatal_google_config_line(vl::app::missing_google_client_id_text),
            "Fatal Google OAuth config error: MissingGoogleClientId: VARNELITH_GOOGLE_CLIENT_ID is unset at runtime, "
            "empty in build-time env, and compiled default client id is empty");
}

// Members are destroyed in reverse order, so env_ goes first, while the folder held by root_ still
// exists.
class AccountStoreLines : public testing::Test {
 protected:
  vl::test::TempDir root_;
  vl::test::ScopedEnv env_;
};

TEST_F(AccountStoreLines, FreshFolderReportsZeroAccounts) {
  // The store path is built from APPDATA, so pointing it at the temporary folder keeps the test
  // away from the user's own accounts.
  env_.set("APPDATA", root_.path().string());
  EXPECT_EQ(vl::app::prepare_account_store(),
            (std::vector<std::string>{"[secure_storage] found 0 google accounts, 0 microsoft accounts"}));
  // The database file exists although no account was added: preparing the store creates it, and
  // the count then reads zero for both providers.
  EXPECT_TRUE(fs::is_regular_file(root_.path() / "Varnelith" / "accounts.db"));
}

TEST_F(AccountStoreLines, FailuresGiveTheWarningAndTheCountLine) {
  env_.unset("APPDATA");
  // Both lines end in this same cause. A failed schema step does not stop the count step, so the
  // caller gets two lines, in that order, instead of one.
  const std::string e = "APPDATA environment variable not set; cannot store app data.";
  EXPECT_EQ(vl::app::prepare_account_store(),
            (std::vector<std::string>{"Warning: Failed to initialize secure storage schema: " + e,
                                      "[secure_storage] could not count account rows: " + e}));
}

}  // namespace
