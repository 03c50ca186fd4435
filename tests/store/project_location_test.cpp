// The location check and the three value normalisers.
#include "store/project_location.hpp"

#include <gtest/gtest.h>

#include "utils/test_env.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;

// Tests how a project record leaves check_local_project_location with its root path, root type and
// status settled, how the three normalisers fall back on unlisted values, and which paths
// is_existing_file accepts. The first test runs a table of inputs through function pointers. The
// others share a fixture that writes a small docs tree, builds a record with local(), in places
// alters its source type or status, and sends it through check(), which also captures standard
// error so that warnings can be compared.
TEST(ProjectValues, NormalisersCompareWholeValuesCaseSensitively) {
  struct Case {
    std::string (*normalize)(std::string_view);
    std::string_view in, out;
  };
  // The fallbacks are local, folder and default. An input that differs by one capital or one
  // blank, such as "file ", takes the fallback, so nothing is trimmed or case-folded first.
  const Case cases[] = {
      {normalize_project_source_type, "google", "google"},   {normalize_project_source_type, "microsoft", "microsoft"},
      {normalize_project_source_type, "Google", "local"},    {normalize_project_source_type, " google", "local"},
      {normalize_project_source_type, "", "local"},          {normalize_project_root_type, "file", "file"},
      {normalize_project_root_type, "File", "folder"},       {normalize_project_root_type, "file ", "folder"},
      {normalize_project_status, "missing", "missing"},      {normalize_project_status, "error", "error"},
      {normalize_project_status, "disconnected", "disconnected"}, {normalize_project_status, "MISSING", "default"},
      {normalize_project_status, "whatever", "default"},     {normalize_project_status, "default", "default"},
      {normalize_project_status, "error ", "default"},       {normalize_project_status, "", "default"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.normalize(c.in), c.out) << c.in;
}

class LocationCheck : public test::AppDataTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because the files below are written under its root_.
    test::AppDataTest::SetUp();
    docs_ = root_.path() / "docs";
    test::write_file(docs_ / "a.txt", "a");
    test::write_file(docs_ / "sub" / "b.txt", "b");
  }
  // With no root given, the check has to derive one from the selected paths. The source type keeps
  // the default of ProjectSummary; tests that need another set it afterwards.
  model::ProjectSummary local(std::vector<std::string> selected, std::string root_type = "folder",
                              std::optional<std::string> root = std::nullopt) {
    model::ProjectSummary s;
    s.project_id = "p1";
    s.selected_paths = std::move(selected);
    s.project_root_type = std::move(root_type);
    s.project_root_path = std::move(root);
    return s;
  }
  // Without a warning pointer the call must log nothing, so each such call is also a test for
  // silence. With one, the captured text goes to the caller instead.
  model::ProjectSummary check(model::ProjectSummary s, std::string* warning = nullptr) {
    testing::internal::CaptureStderr();
    auto out = check_local_project_location(std::move(s));
    const std::string err = testing::internal::GetCapturedStderr();
    if (warning) *warning = err;
    else EXPECT_EQ(err, "");
    return out;
  }
  // Joining an empty path would add a trailing separator, and the string would no longer equal the
  // root the check returns.
  std::string docs(const std::string& rest = "") const { return rest.empty() ? docs_.string() : (docs_ / rest).string(); }
  fs::path docs_;
};

TEST_F(LocationCheck, SingleExistingFileBecomesAFileRoot) {
  const auto s = check(local({docs("a.txt")}));
  EXPECT_EQ(s.project_root_path, docs("a.txt"));
  EXPECT_EQ(s.project_root_type, "file");
  EXPECT_EQ(s.project_status, "default");
}

TEST_F(LocationCheck, SeveralSelectionsShareTheirLongestLeadingRun) {
  // The trailing slash, the cloud identifier and the blank entry must not count. What remains is
  // docs/a.txt and docs/sub/b.txt, which share docs.
  auto s = check(local({docs("a.txt"), docs("sub/b.txt") + "/", "cloud://google/a/f", "  "}));
  EXPECT_EQ(s.project_root_path, docs());
  EXPECT_EQ(s.project_root_type, "folder");
  EXPECT_EQ(s.project_status, "default");

  // The stored root type stays as it was: a "file" root that is a folder is missing.
  std::string warning;
  s = check(local({docs("a.txt"), "file://" + docs("sub/b.txt")}, "file"), &warning);
  EXPECT_EQ(s.project_root_path, docs());
  EXPECT_EQ(s.project_root_type, "file");
  EXPECT_EQ(s.project_status, "missing");
  EXPECT_NE(warning.find("root_type=file"), std::string::npos) << warning;
}

TEST_F(LocationCheck, SourceIdentifiersAloneGiveNoRoot) {
  auto s = local({"email-thread://google/acc/t1", "cloud://google/acc/f1", "relative/path"});
  // A status other than the default shows that it passes through when there is no root to look up.
  s.project_status = "error";
  s = check(std::move(s));
  EXPECT_FALSE(s.project_root_path.has_value());
  EXPECT_EQ(s.project_status, "error");
}

TEST_F(LocationCheck, MissingRootIsReportedAndAReturningRootIsDefaultAgain) {
  const std::string gone = docs("gone\\\"x");
  std::string warning;
  auto s = check(local({}, "Folder", gone), &warning);
  EXPECT_EQ(s.project_status, "missing");
  EXPECT_EQ(s.project_root_type, "folder");
  // The log puts a backslash before each backslash and each quote, so gone\"x on disk appears as
  // gone\\\"x between the outer quotes.
  const std::string quoted = "\"" + docs() + "/gone\\\\\\\"x\"";
  EXPECT_EQ(warning, "[WARN] [projects] local project location failed fs check project_id=p1 root_type=folder stored=" +
                         quoted + " resolved=" + quoted + " exists=false is_dir=false is_file=false\n");

  // An old status does not stick: once the root is found with the matching type, both missing and
  // disconnected turn into default.
  auto back = local({}, "folder", docs());
  back.project_status = "missing";
  EXPECT_EQ(check(std::move(back)).project_status, "default");
  auto file_root = local({}, "file", docs("a.txt"));
  file_root.project_status = "disconnected";
  EXPECT_EQ(check(std::move(file_root)).project_status, "default");
}

TEST_F(LocationCheck, NonLocalProjectsOnlyHaveTheirValuesNormalised) {
  // This path would fail the file check, so the kept error status and the silent log show that the
  // disk result is not applied to a google project.
  auto s = local({}, "file", "/nowhere");
  s.project_source_type = "google";
  s.project_status = "error";
  s = check(std::move(s));
  EXPECT_EQ(s.project_status, "error");
  EXPECT_EQ(s.project_root_type, "file");

  auto odd = local({});
  odd.project_source_type = "Google";
  odd.project_status = "Missing";
  odd = check(std::move(odd));
  EXPECT_EQ(odd.project_source_type, "local");
  EXPECT_EQ(odd.project_status, "default");  // local, but without a root
}

TEST_F(LocationCheck, ExistingFileFollowsLinksButNotFolders) {
  fs::create_symlink(docs_ / "a.txt", docs_ / "link.txt");
  EXPECT_TRUE(is_existing_file(docs("link.txt")));
  EXPECT_TRUE(is_existing_file("  file://" + docs("a.txt")));
  EXPECT_FALSE(is_existing_file(docs("sub")));
  EXPECT_FALSE(is_existing_file(docs("none.txt")));
}

}  // namespace
}  // namespace vl::store
