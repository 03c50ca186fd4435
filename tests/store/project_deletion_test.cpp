// Deleting one project (pack folder, data folder, remembered project) and all of them.
#include "store/project_deletion.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "store/metadata.hpp"
#include "store/project_list.hpp"
#include "utils/database.hpp"
#include "store/project_samples.hpp"
#include "store/settings_store.hpp"
#include "utils/test_env.hpp"

namespace vl::store {
namespace {

namespace fs = std::filesystem;

// Deletes saved projects and checks what is gone and, just as closely, what is still there. A
// project has a data folder in the app data and may have a pack folder in the library, and the
// name of the pack folder is stored in the project record. Deleting one project removes both
// folders and forgets the project if the settings remember it. When the record cannot be read, the
// pack has to be found another way or is left and reported. Deleting all projects clears the data
// folders but leaves the packs and the settings.
class ProjectDeletion : public test::AppDataTest {
 protected:
  fs::path library() const { return home_ / "Documents" / "Varnelith Library"; }
  // A saved project whose pack folder holds one file.
  void project(const std::string& id, const std::string& folder, bool with_pack = true) {
    auto p = test::sample_project(id);
    p.internal_folder_name = folder;
    ASSERT_TRUE(save_project_metadata(id, p).ok());
    // An empty folder name would put the file straight into the library, so nothing is written
    // then. Tests with names such as .. pass false for the same reason.
    if (with_pack && !folder.empty()) test::write_file(library() / folder / "combined" / "files.md", "pack");
  }
  // Writes fresh settings in which just the remembered project is set, replacing earlier ones.
  void remember(const std::string& id) {
    model::GlobalSettings s;
    s.last_project_id = id;
    ASSERT_TRUE(save_global_settings(s).ok());
  }
  // A failed call also gives false, but it is noted as a test failure first. In a passing test,
  // false therefore means that there was no such project.
  bool remove(const std::string& id) {
    auto removed = delete_project_folders(id);
    EXPECT_TRUE(removed.ok()) << removed.error().text;
    return removed.ok() && *removed;
  }
};

// Each way a project database can be damaged: listed as damaged with its reason, its file left
// as it was by the listing, and deleted with its pack folder.
TEST_F(ProjectDeletion, DamagedDatabasesAreListedAsDamagedAndDeletedWithTheirPack) {
  struct Damage {
    std::string label;
    std::string reason;                 // the start of the listed reason
    std::function<void(const fs::path&)> make;  // damages the saved metadata.db
  };
  auto foreign = [](const fs::path& file) {
    // The saved file has to go first, or the open call would find the project's own tables in it.
    fs::remove(file);
    auto c = db::Connection::open(file, db::OpenMode::read_write_create);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute("CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT)").ok());
  };
  auto newer = [](const fs::path& file) {
    // This mode opens the existing file without creating one, so the rest of the schema stays
    // valid and just the version is out of range.
    auto c = db::Connection::open(file, db::OpenMode::read_write);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute("UPDATE schema_version SET version = 99").ok());
  };
  // Cutting in half and keeping 100 bytes both preserve SQLite's file header, so the file still
  // looks like a database and fails when its pages are read. The random bytes have no such header
  // and get another reason. A newer schema is reported with its version and not as damage in the
  // text.
  const std::vector<Damage> cases = {
      {"empty", "Project database is damaged: metadata.db is empty", [](const fs::path& f) { test::write_file(f, ""); }},
      {"cut in half", "Project database is damaged: metadata.db cannot be read: database disk image is malformed",
       [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"random bytes", "Project database is damaged: metadata.db is not an SQLite database",
       [](const fs::path& f) { test::write_file(f, std::string(8192, '\x5A')); }},
      {"header only", "Project database is damaged: metadata.db cannot be read: database disk image is malformed",
       [](const fs::path& f) { fs::resize_file(f, 100); }},
      {"a folder", "Project database is damaged: metadata.db is a folder, not a file",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directories(f);
       }},
      {"a foreign database", "Project database is damaged: metadata.db is not a Varnelith project database", foreign},
      {"a newer schema", "Database schema version 99 is newer than supported 17", newer},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Damage& d = cases[k];
    SCOPED_TRACE(d.label);
    // Each case gets its own id and folder, for example p0 with 2024-01-01_0000, so nothing left
    // by one case can satisfy the checks of the next.
    const std::string id = "p" + std::to_string(k);
    const std::string folder = "2024-01-01_000" + std::to_string(k);
    project(id, folder);
    // The folder name is in the database that is about to be damaged. This file inside the pack
    // names the project, which gives the deletion a way to match the two. The next test leaves it
    // out.
    test::write_file(library() / folder / "consent-manifest.json", R"({"project_id":")" + id + R"("})");
    const fs::path file = project_dir(id) / "metadata.db";
    d.make(file);
    // In the folder case there are no bytes to compare, so the content check is skipped for it.
    const bool is_file = fs::is_regular_file(file);
    const std::string before = is_file ? test::read_file(file) : std::string();

    testing::internal::CaptureStderr();
    auto listed = list_project_records();
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(listed.ok()) << listed.error().text;
    // One entry is right because the previous pass deleted its project. If a deletion failed, the
    // next pass would stop here.
    ASSERT_EQ(listed->size(), 1u);
    const model::ProjectMetadata& record = listed->front();
    EXPECT_EQ(record.project_id, id);
    EXPECT_EQ(record.project_status, "error");
    ASSERT_TRUE(record.damaged.has_value());
    EXPECT_TRUE(record.damaged->starts_with(d.reason)) << *record.damaged;
    // Listing wrote nothing into the file, nor beside it.
    if (is_file) {
      EXPECT_EQ(test::read_file(file), before);
    }
    EXPECT_FALSE(fs::exists(project_dir(id) / "metadata.db-wal"));
    // Opening it says what is wrong.
    auto opened = load_project_metadata(id);
    ASSERT_FALSE(opened.ok());
    // Searched anywhere in the text, since loading may put words of its own before the reason.
    EXPECT_NE(opened.error().text.find(d.reason), std::string::npos) << opened.error().text;

    testing::internal::CaptureStderr();
    EXPECT_TRUE(remove(id));
    (void)testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(project_dir(id)));
    EXPECT_FALSE(fs::exists(library() / folder));
  }
}

TEST_F(ProjectDeletion, ADamagedProjectWhosePackCannotBeFoundSaysSo) {
  project("p1", "2024-01-01_0000");
  test::write_file(project_dir("p1") / "metadata.db", "");
  testing::internal::CaptureStderr();
  // The answer is still true: the data folder goes even though the pack has to stay behind.
  EXPECT_TRUE(remove("p1"));
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("[projects] Project 'p1' cannot be read (Project database is damaged: metadata.db is "
                          "empty); no pack folder in "),
            std::string::npos)
      << warnings;
  EXPECT_FALSE(fs::exists(project_dir("p1")));
  EXPECT_TRUE(fs::exists(library() / "2024-01-01_0000"));  // told, not guessed at
}

TEST_F(ProjectDeletion, RemovesPackDataAndTheRememberedProject) {
  project("p1", "2024-01-01_0000");
  remember("p1");
  EXPECT_TRUE(remove("p1"));
  EXPECT_FALSE(fs::exists(project_dir("p1")));
  EXPECT_FALSE(fs::exists(library() / "2024-01-01_0000"));
  EXPECT_TRUE(fs::exists(library()));
  // A remembered id without a project would point to nothing, so it is cleared along with the
  // folders.
  EXPECT_FALSE(load_global_settings().value().last_project_id.has_value());
}

TEST_F(ProjectDeletion, AnotherRememberedProjectAndAMissingPackAreLeftAlone) {
  project("p1", "2024-01-01_0000", false);
  remember("p2");
  const std::string settings_before = test::read_file(app_dir() / "settings.json");
  EXPECT_TRUE(remove("p1"));
  EXPECT_EQ(test::read_file(app_dir() / "settings.json"), settings_before);
  // A second save would leave the earlier settings as a .bak file. Its absence, with the unchanged
  // text above, shows that the deletion did not write settings that had no need to change.
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json.bak"));  // not saved again

  project("p3", "2024-01-01_0001");
  EXPECT_TRUE(remove("p3"));
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json.bak"));
}

TEST_F(ProjectDeletion, UnknownProjectAnswersFalseAndRemovesNothing) {
  project("p1", "2024-01-01_0000");
  EXPECT_FALSE(remove("nobody"));
  EXPECT_TRUE(fs::exists(library() / "2024-01-01_0000" / "combined" / "files.md"));
  // The deletion must not create a settings file just to look up the remembered project.
  EXPECT_FALSE(fs::exists(app_dir() / "settings.json"));
}

TEST_F(ProjectDeletion, SharedPackFolderStaysWhileAnotherProjectNamesIt) {
  project("p1", "2024-01-01_0000");
  project("p2", "2024-01-01_0000");
  // Both records name the same folder. Deleting p1 leaves p2 still using it, so the pack stays,
  // and after p2 no record names it and it goes.
  EXPECT_TRUE(remove("p1"));
  EXPECT_TRUE(fs::exists(library() / "2024-01-01_0000" / "combined" / "files.md"));
  EXPECT_TRUE(remove("p2"));
  EXPECT_FALSE(fs::exists(library() / "2024-01-01_0000"));
}

TEST_F(ProjectDeletion, NeverTheLibraryRootNorAnythingOutsideIt) {
  test::write_file(library() / "other" / "keep.md", "keep");
  // An empty name and a dot mean the library itself, the next two lead to its parent folder, and
  // a/b is a path and not a single name. The project is deleted in each case, but nothing in the
  // library may go with it.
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
  // The project was saved without a pack, so the library may not exist yet, and a link cannot be
  // made in a missing folder.
  fs::create_directories(library());
  fs::create_directory_symlink(elsewhere, library() / "2024-01-01_0000");
  EXPECT_TRUE(remove("p1"));
  // symlink_status looks at the link itself. A plain exists would follow it and answer for the
  // target.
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
  // The broken text shows that deletion does not depend on reading the record.
  test::write_file(project_dir("p1") / ".varnelith.json", "{not readable");
  EXPECT_TRUE(remove("p1"));
  EXPECT_FALSE(fs::exists(project_dir("p1")));
}

TEST_F(ProjectDeletion, WithoutAProfileFolderNothingIsRemoved) {
  project("p1", "2024-01-01_0000");
  // Without the profile folder the library cannot be located. The call has to fail before it
  // removes the data folder, or the pack would be left with no record naming it.
  env_.unset("HOME");
  auto removed = delete_project_folders("p1");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().text, "Could not determine your profile folder (USERPROFILE). Sign in again or contact support.");
  EXPECT_TRUE(fs::exists(project_dir("p1") / "metadata.db"));
  // The profile is still unset here, so getting the id's error shows that the id is checked first.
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
  // The count is of folders: p1, p2 and the empty one. The stray file is neither counted nor
  // removed.
  EXPECT_EQ(*removed, 3u);
  EXPECT_TRUE(fs::exists(app_dir() / "projects" / "stray.txt"));
  EXPECT_FALSE(fs::exists(project_dir("p1")));
  // Unlike the deletion of a single project, this one keeps the packs and, as the next line shows,
  // the remembered id.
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
