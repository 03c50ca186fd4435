// Application-data, project, library and legacy folders, and user path resolution.
#include "utils/app_dirs.hpp"

#include <gtest/gtest.h>

#include "utils/test_env.hpp"

namespace vl::utils {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Checks where the application's folders lie, when they are created, and how paths typed by a user
// are resolved. The tests change APPDATA, HOME and USERPROFILE through env_ and expect the very
// next call to follow, so the functions under test cannot keep an earlier answer. Results are
// compared with paths built from the fixture's root_, app_data_ and home_, and the file system is
// then inspected to see what was or was not created. Error texts are part of the contract here, so
// a reworded message breaks these tests.
class AppDirs : public test::AppDataTest {};

TEST_F(AppDirs, PathIsVarnelithUnderAppDataAndCreatesNothing) {
  auto dir = app_support_dir_path();
  ASSERT_TRUE(dir.ok()) << dir.error().text;
  EXPECT_EQ(*dir, app_data_ / "Varnelith");
  EXPECT_FALSE(fs::exists(*dir));
}

TEST_F(AppDirs, MissingOrNonUnicodeAppDataIsRefused) {
  const std::string text = "APPDATA environment variable not set; cannot store app data.";
  env_.unset("APPDATA");
  // The first round runs with APPDATA unset, the second with the value set at the end of the
  // first, whose byte 0xFF can never occur in UTF-8. Both must give the same text from all three
  // functions.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(app_support_dir_path().error().text, text);
    EXPECT_EQ(ensure_app_support_dir().error().text, text);
    EXPECT_EQ(project_data_dir("p1").error().text, text);
    env_.set("APPDATA", (root_.path() / "bad\xff").string());
  }
}

TEST_F(AppDirs, EnsureCreatesBothSubfoldersAndIsRepeatable) {
  // The second round finds the folders already there and must succeed just the same.
  for (int round = 0; round < 2; ++round) {
    auto dir = ensure_app_support_dir();
    ASSERT_TRUE(dir.ok()) << dir.error().text;
    EXPECT_EQ(*dir, app_dir());
    EXPECT_TRUE(fs::is_directory(app_dir() / "projects"));
    EXPECT_TRUE(fs::is_directory(app_dir() / "logs"));
  }
}

TEST_F(AppDirs, EnsureReportsTheFolderThatCouldNotBeCreated) {
  write_file(app_data_ / "Varnelith", "a file in the way");
  auto dir = ensure_app_support_dir();
  ASSERT_FALSE(dir.ok());
  EXPECT_TRUE(dir.error().text.starts_with("Failed to create app support directory: ")) << dir.error().text;

  fs::remove(app_data_ / "Varnelith");
  // Now the application folder can be made and only the logs name is taken, so the error has to
  // name the later step. This pins the order: projects first, then logs.
  write_file(app_data_ / "Varnelith" / "logs", "a file in the way");
  dir = ensure_app_support_dir();
  ASSERT_FALSE(dir.ok());
  EXPECT_TRUE(dir.error().text.starts_with("Failed to create logs directory: ")) << dir.error().text;
  EXPECT_TRUE(fs::is_directory(app_dir() / "projects"));  // created before the failure, kept
}

TEST_F(AppDirs, ProjectDataDirCreatesTheParentsButNotTheProjectFolder) {
  auto dir = project_data_dir("0b0c7a52-1d7e-4f43-9b5e-1a2b3c4d5e6f");
  ASSERT_TRUE(dir.ok()) << dir.error().text;
  EXPECT_EQ(*dir, app_dir() / "projects" / "0b0c7a52-1d7e-4f43-9b5e-1a2b3c4d5e6f");
  // The logs folder shows that the call prepares the whole application folder, not just the parent
  // of the project.
  EXPECT_TRUE(fs::is_directory(app_dir() / "logs"));
  EXPECT_FALSE(fs::exists(*dir));
}

TEST_F(AppDirs, ProjectIdThatIsNotOnePlainNameIsRefusedBeforeAnyFolderIsMade) {
  // The explicit length 3 keeps the NUL inside the string; without it the id would end at "a". The
  // last id holds U+0085, a control character that takes two bytes in UTF-8, so a check of single
  // ASCII bytes would miss it.
  const std::string ids[] = {"", ".", "..", "a/b", "..\\up", "C:x", "/abs", std::string("a\0b", 3),
                             "tab\there", "del\x7f", "c1\xc2\x85"};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    auto dir = project_data_dir(id);
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().text, "Invalid project id: " + id);
  }
  // The id has to be checked before the folders are prepared, or the refused calls would have left
  // the application folder behind.
  EXPECT_FALSE(fs::exists(app_dir()));
  EXPECT_TRUE(is_plain_name("2024-01-02_0304"));
  // Only one or two dots are special as a whole name; three dots are an ordinary one.
  EXPECT_TRUE(is_plain_name("..."));
  EXPECT_TRUE(is_plain_name("Projekt \xc3\xa9t\xc3\xa9"));
}

TEST_F(AppDirs, LibraryRootPrefersUserProfileOverHome) {
  auto root = library_root_dir();
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, home_ / "Documents" / "Varnelith Library");

  // HOME is still set here, so this result shows that USERPROFILE wins. The folder it names does
  // not exist and must not be created by the lookup.
  env_.set("USERPROFILE", (root_.path() / "profile").string());
  EXPECT_EQ(library_root_dir().value(), root_.path() / "profile" / "Documents" / "Varnelith Library");
  EXPECT_FALSE(fs::exists(root_.path() / "profile"));

  env_.unset("USERPROFILE");
  env_.unset("HOME");
  EXPECT_EQ(library_root_dir().error().text,
            "Could not determine your profile folder (USERPROFILE). Sign in again or contact support.");
}

TEST_F(AppDirs, LibraryProjectDirGuardsTheStoredFolderName) {
  EXPECT_EQ(library_project_dir("2024-05-06_0708").value(),
            home_ / "Documents" / "Varnelith Library" / "2024-05-06_0708");
  // The refused name is appended to the message as it is, so for the empty name the text ends
  // right after the colon and space.
  for (const char* name : {"", "..", "../x", "a\\b"}) {
    EXPECT_EQ(library_project_dir(name).error().text, std::string("Invalid internal folder name: ") + name);
  }
}

TEST_F(AppDirs, LegacyProjectsDirTriesAppDataThenHome) {
  EXPECT_FALSE(legacy_projects_dir().has_value());

  const fs::path home_candidate = home_ / "Library" / "Application Support" / "Quillarane" / "projects";
  fs::create_directories(home_candidate);
  // A file where the APPDATA candidate would be does not count.
  write_file(app_data_ / "Quillarane" / "projects", "not a folder");
  EXPECT_EQ(legacy_projects_dir(), home_candidate);

  fs::remove(app_data_ / "Quillarane" / "projects");
  fs::create_directories(app_data_ / "Quillarane" / "projects");
  // Both candidates are folders now, and the one under APPDATA wins.
  EXPECT_EQ(legacy_projects_dir(), app_data_ / "Quillarane" / "projects");

  env_.unset("APPDATA");
  // A missing APPDATA only skips that candidate; unlike app_support_dir_path, this lookup does not
  // fail because of it.
  EXPECT_EQ(legacy_projects_dir(), home_candidate);
  env_.unset("HOME");
  EXPECT_FALSE(legacy_projects_dir().has_value());
}

TEST_F(AppDirs, CountsLegacyFoldersHoldingEitherFileOnce) {
  const fs::path legacy = root_.path() / "legacy";
  write_file(legacy / "json-only" / ".varnelith.json", "{}");
  write_file(legacy / "db-only" / "metadata.db", "");
  write_file(legacy / "both" / ".varnelith.json", "{}");
  write_file(legacy / "both" / "metadata.db", "");
  write_file(legacy / "neither" / "notes.txt", "");
  write_file(legacy / "metadata.db", "");  // a file at the top never counts
  fs::create_directories(root_.path() / "elsewhere");
  write_file(root_.path() / "elsewhere" / "metadata.db", "");
  fs::create_directory_symlink(root_.path() / "elsewhere", legacy / "linked");  // links are followed
  // The four are json-only, db-only, both and linked. The folder with both files counts once, and
  // a missing root gives zero instead of an error.
  EXPECT_EQ(count_legacy_project_folders(legacy), 4u);
  EXPECT_EQ(count_legacy_project_folders(root_.path() / "missing"), 0u);
}

struct UserPath {
  std::string input;
  std::string expected;  // "~" at the start stands for HOME
};

TEST_F(AppDirs, ResolvesUserPaths) {
  const UserPath cases[] = {
      {"   \t ", ""},
      {"~", "~"},
      {"~/docs/a.txt", "~/docs/a.txt"},
      {"~\\docs", "~/docs"},
      {"~bob/x", "~bob/x"},
      {"  file:///C:/Users/x%20y.txt ", "C:/Users/x%20y.txt"},
      {"/C:/data", "C:/data"},
      {"file://D:\\a", "D:\\a"},
      {"/srv/data", "/srv/data"},
      {"file:///srv/data", "/srv/data"},
      {"relative/x", "relative/x"},
      {"\xe2\x80\x83 C:\\x \xe3\x80\x80", "C:\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    fs::path expected = c.expected;
    if (c.expected == "~") expected = home_;
    else if (c.expected.starts_with("~/")) expected = home_ / c.expected.substr(2);
    EXPECT_EQ(resolve_user_path(c.input), expected);
  }
}

// The order is the reverse of library_root_dir, which prefers USERPROFILE. With neither variable
// set the text comes back unchanged and is no error.
TEST_F(AppDirs, TildeUsesHomeBeforeUserProfileAndStaysWithoutEither) {
  env_.set("USERPROFILE", (root_.path() / "profile").string());
  EXPECT_EQ(resolve_user_path("~"), home_);
  env_.unset("HOME");
  EXPECT_EQ(resolve_user_path("~/a"), root_.path() / "profile" / "a");
  env_.unset("USERPROFILE");
  EXPECT_EQ(resolve_user_path("~/a"), fs::path("~/a"));
}

}  // namespace
}  // namespace vl::utils
