// Deleting one project (pack folder, data folder, remembered project) and all of them.
#include "store/project_deletion.hpp"

#include <gtest/gtest.h>

#include "store/metadata.hpp"
#include "store/project_samples.hpp"
#include "store/settings_store.hpp"
#include "utils/test_env.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;

class ProjectDeletion : public test::AppDataTest {
 protected:
  fs::path library() const { return home_ / "Documents" / "Varnelith Library"; }
  // A saved project whose pack folder holds one file.
  void project(const std::string& id, const std::string& folder, bool with_pack = true) {
    auto p = test::sample_project(id);
    p.internal_folder_name = folder;
    ASSERT_TRUE(save_project_metadata(id, p).ok());
    if (with_pack && !folder.empty()) test::write_file(library() / folder / "combined" / "files.md", "pack");
  }
  void remember(const std::string& id) {
    model::GlobalSettings s;
    s.last_project_id = id;
    ASSERT_TRUE(save_global_settings(s).ok());
  }
  bool remove(const std::string& id) {
    auto removed = delete_project_folders(id);
    EXPECT_TRUE(removed.ok()) << removed.error().text;
    return removed.ok() && *removed;
  }
};

TEST_F(ProjectDeletion, RemovesPackDataAndTheRememberedProject) {
  project("p1", "2024-01-01_0000");
  remember("p1");
  EXPECT_TRUE(remove("p1"));
  EXPECT_FALSE(fs::exists(project_dir("p1")));
  EXPECT_FALSE(fs::exists(library() / "2024-01-01_0000"));
  EXPECT_TRUE(fs::exists(library()));
  EXPECT_FALSE(load_global_settings().value().last_project_id.has_value());
}

TEST_F(ProjectDeletion, AnotherRememberedProjectAndAMissingPackAreLeftAlone) {
  project("p1", "2024-01-01_0000", false);
  remember("p2");
  const std::string settings_before = test::read_file(app_dir() / "settings.json");
  EXPECT_TRUE(remove("p1"));
  EXPECT_EQ(test::read_file(app_dir() / "settings.json"), settings_before);
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json.bak"));  // not saved again

  project("p3", "2024-01-01_0001");
  EXPECT_TRUE(remove("p3"));
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json.bak"));
}

TEST_F(ProjectDeletion, UnknownProjectAnswersFalseAndRemovesNothing) {
  project("p1", "2024-01-01_0000");
  EXPECT_FALSE(remove("nobody"));
  EXPECT_TRUE(fs::exists(library() / "2024-01-01_0000" / "combined" / "files.md"));
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json"));
}

TEST_F(ProjectDeletion, SharedPackFolderStaysWhileAnotherProjectNamesIt) {
  project("p1", "2024-01-01_0000");
  project("p2", "2024-01-01_0000");
  EXPECT_TRUE(remove("p1"));
  EXPECT_TRUE(fs::exists(library() / "2024-01-01_0000" / "combined" / "files.md"));
  EXPECT_TRUE(remove("p2"));
  EXPECT_FALSE(fs::exists(library() / "2024-01-01_0000"));
}

TEST_F(ProjectDeletion, NeverTheLibraryRootNorAnythingOutsideIt) {
  test::write_file(library() / "other" / "keep.md", "keep");
  for (const char* name : {"", ".", "..", "../Documents", "a/b"}) {
    SCOPED_TRACE(name);
    project("p1", name, false);
    EXPECT_TRUE(remove("p1"));
    EXPECT_TRUE(fs::exists(library() / "other" / "keep.md"));
  }
}

TEST_F(ProjectDeletion, LinkedPackFolderIsRemovedAsALinkOnly) {
  const fs::path elsewhere = root_.path() / "elsewhere";
  test::write_file(elsewhere / "precious.md", "mine");
  project("p1", "2024-01-01_0000", false);
  fs::create_directories(library());
  fs::create_directory_symlink(elsewhere, library() / "2024-01-01_0000");
  EXPECT_TRUE(remove("p1"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(library() / "2024-01-01_0000")));
  EXPECT_EQ(test::read_file(elsewhere / "precious.md"), "mine");

  // A link inside the pack folder is not followed either.
  project("p2", "2024-01-01_0001");
  fs::create_directory_symlink(elsewhere, library() / "2024-01-01_0001" / "inner");
  EXPECT_TRUE(remove("p2"));
  EXPECT_FALSE(fs::exists(library() / "2024-01-01_0001"));
  EXPECT_EQ(test::read_file(elsewhere / "precious.md"), "mine");
}

TEST_F(ProjectDeletion, OlderProjectIsDeletedFromItsJsonFolder) {
  test::write_file(project_dir("p1") / ".varnelith.json", "{not readable");
  EXPECT_TRUE(remove("p1"));
  EXPECT_FALSE(fs::exists(project_dir("p1")));
}

TEST_F(ProjectDeletion, WithoutAProfileFolderNothingIsRemoved) {
  project("p1", "2024-01-01_0000");
  env_.unset("HOME");
  auto removed = delete_project_folders("p1");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().text, "Could not determine your profile folder (USERPROFILE). Sign in again or contact support.");
  EXPECT_TRUE(fs::exists(project_dir("p1") / "metadata.db"));
  EXPECT_EQ(delete_project_folders("../x").error().text, "Invalid project id: ../x");
}

TEST_F(ProjectDeletion, DeleteAllRemovesEveryProjectFolderAndNothingElse) {
  project("p1", "2024-01-01_0000");
  project("p2", "2024-01-01_0001");
  fs::create_directories(project_dir("empty"));
  test::write_file(app_dir() / "projects" / "stray.txt", "x");
  remember("p1");
  auto removed = delete_all_project_folders();
  ASSERT_TRUE(removed.ok()) << removed.error().text;
  EXPECT_EQ(*removed, 3u);
  EXPECT_TRUE(fs::exists(app_dir() / "projects" / "stray.txt"));
  EXPECT_FALSE(fs::exists(project_dir("p1")));
  EXPECT_TRUE(fs::exists(library() / "2024-01-01_0000" / "combined" / "files.md"));
  EXPECT_EQ(load_global_settings().value().last_project_id, "p1");
}

TEST_F(ProjectDeletion, DeleteAllOnAFreshInstallationMakesTheFoldersAndAnswersZero) {
  EXPECT_EQ(delete_all_project_folders().value(), 0u);
  EXPECT_TRUE(fs::is_directory(app_dir() / "projects"));
  EXPECT_TRUE(fs::is_directory(app_dir() / "logs"));
}

}  // namespace
}  // namespace vl::store
