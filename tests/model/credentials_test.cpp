// Google credential files and the check that reports on them.
#include "model/credentials.hpp"

#include <gtest/gtest.h>

#include "model/record_check.hpp"

namespace {

using vl::model::CredentialFileCheck;
using vl::model::DownloadedGoogleCredentialFile;
using vl::model::GoogleCredentialBlock;
using vl::model::testing::BadRead;
using vl::model::testing::expect_read_failures;
using vl::model::testing::expect_round_trip;
using vl::model::testing::read_both_ways;

// Keys that the record does not know, here `project_id` and `redirect_uris`, are skipped without
// an error. An empty secret is kept as an empty string, which differs from an absent one.
TEST(GoogleCredentialFile, ReadsTheBlocksAndSkipsGooglesOtherKeys) {
  const auto f = read_both_ways<DownloadedGoogleCredentialFile>(
      R"({"installed":{"client_id":"123-abc.apps.googleusercontent.com","project_id":"p","client_secret":"",)"
      R"("redirect_uris":["http://localhost"]}})");
  EXPECT_FALSE(f.web.has_value());
  ASSERT_TRUE(f.installed.has_value());
  EXPECT_EQ(f.installed->client_id, "123-abc.apps.googleusercontent.com");
  EXPECT_EQ(f.installed->client_secret, "");

  // Null and an empty object are different: null leaves the block absent, while `{}` creates a
  // block whose two fields are absent.
  EXPECT_EQ(read_both_ways<DownloadedGoogleCredentialFile>(R"({"web":null,"installed":{}})"),
            (DownloadedGoogleCredentialFile{std::nullopt, GoogleCredentialBlock{}}));
  // Records may also be written as arrays, with the fields by position: web then installed, and
  // inside a block the id then the secret. Reordering the members would change what such input
  // means.
  EXPECT_EQ(read_both_ways<DownloadedGoogleCredentialFile>(R"([null,[null,"s"]])"),
            (DownloadedGoogleCredentialFile{std::nullopt, GoogleCredentialBlock{std::nullopt, "s"}}));
  expect_round_trip(DownloadedGoogleCredentialFile{GoogleCredentialBlock{"w", std::nullopt}, GoogleCredentialBlock{"i", "s"}});
}

// Each row gives the input, the error with its position and the same error without one; the
// duplicate-key row leaves the last text empty. A key may be missing from an object, but an array
// must have its full length, so `[{}]` fails. The duplicate is reported at column 15, the end of
// the second `"web"` key, before its value is read.
constexpr BadRead bad_files[] = {
    {R"({"web":"x"})", "invalid type: string \"x\", expected struct GoogleCredentialBlock at line 1 column 10",
     "invalid type: string \"x\", expected struct GoogleCredentialBlock"},
    {R"([{}])", "invalid length 1, expected struct DownloadedGoogleCredentialFile with 2 elements at line 1 column 4",
     "invalid length 1, expected struct DownloadedGoogleCredentialFile with 2 elements"},
    {R"({"web":["id"]})", "invalid length 1, expected struct GoogleCredentialBlock with 2 elements at line 1 column 13",
     "invalid length 1, expected struct GoogleCredentialBlock with 2 elements"},
    {R"({"installed":{"client_id":7}})", "invalid type: integer `7`, expected a string at line 1 column 27",
     "invalid type: integer `7`, expected a string"},
    {"\"file\"", "invalid type: string \"file\", expected struct DownloadedGoogleCredentialFile at line 1 column 6",
     "invalid type: string \"file\", expected struct DownloadedGoogleCredentialFile"},
    {R"({"web":{},"web":{}})", "duplicate field `web` at line 1 column 15", ""},
};

TEST(GoogleCredentialFile, RejectsWrongKindsAndShortArrays) {
  expect_read_failures<DownloadedGoogleCredentialFile>(bad_files);
}

// With both blocks present the reply comes entirely from the installed one. Its secret is only
// whitespace and so counts as missing, although the web block has one. The suffix is the last 8
// characters of `1234567890-installedid`, which gives `talledid`.
TEST(CredentialFileCheck, ReportsTheInstalledBlockFirst) {
  const DownloadedGoogleCredentialFile both{GoogleCredentialBlock{"web-id.apps", "s"},
                                            GoogleCredentialBlock{"1234567890-installedid.apps.googleusercontent.com", " \t"}};
  const CredentialFileCheck c = vl::model::check_credential_file("/home/u/client.json", both);
  EXPECT_EQ(vl::json::to_compact(c),
            R"({"found":true,"path":"/home/u/client.json","credential_type":"installed",)"
            R"("client_id_suffix":"talledid","has_client_secret":false})");

  // A web block alone is enough to be found. Its absent id becomes a null suffix, independently of
  // the secret flag.
  const CredentialFileCheck web =
      vl::model::check_credential_file("c.json", {GoogleCredentialBlock{std::nullopt, "s3cr3t-value"}, std::nullopt});
  EXPECT_EQ(vl::json::to_compact(web),
            R"({"found":true,"path":"c.json","credential_type":"web","client_id_suffix":null,"has_client_secret":true})");
  // Nothing of the secret reaches the reply.
  EXPECT_EQ(vl::json::to_compact(web).find("s3cr3t"), std::string::npos);

  // With neither block the path is null as well, even though one was passed in: the reply names a
  // path just when it found credentials.
  EXPECT_EQ(vl::json::to_compact(vl::model::check_credential_file("c.json", {})),
            R"({"found":false,"path":null,"credential_type":null,"client_id_suffix":null,"has_client_secret":false})");
}

// The id is cut at the first dot and then at most its last 8 characters are kept, so `abcdefghijk`
// loses three and `short` stays whole. Characters are counted, not bytes: the last row keeps eight
// two-byte letters, 16 bytes, and drops the `x`. Counting bytes would keep four of them.
TEST(CredentialFileCheck, ClientIdSuffixIsTheTailBeforeTheFirstDot) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1234567890-abcdefgh.apps.googleusercontent.com", "abcdefgh"},
      {"short", "short"},
      {"abcdefghijk", "defghijk"},
      {".apps", ""},
      {"", ""},
      {"x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.y", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const auto& [id, suffix] : cases) EXPECT_EQ(vl::model::client_id_suffix(id), suffix) << id;
}

}  // namespace
