// The file-system commands through the real dispatcher, over real temporary folders: the tree
// and the listing, path checks, the selection preview and scan, and the new-file check.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>

#include "dispatch/dispatcher.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "model/project.hpp"
#include "store/file_metadata.hpp"
#include "store/metadata.hpp"
#include "support/command_invoke.hpp"
#include "support/event_sinks.hpp"
#include "utils/local_source_path.hpp"
#include "utils/test_env.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;

using vl::test::NullSink;

// JSON text of a string, for building argument objects.
std::string q(const std::string& text) { return json::write_compact(json::Value(text)); }

void touch(const fs::path& path, const std::string& content = "x") { test::write_file(path, content); }

// A file of `size` bytes that takes no space.
void sparse(const fs::path& path, std::uintmax_t size) {
  touch(path, "");
  fs::resize_file(path, size);
}

class FileSystemCommands : public test::AppDataTest {
 protected:
  std::string invoke(std::string_view name, const std::string& args = "{}") {
    return test::invoke_command(dispatcher_, name, args);
  }
  json::Value ok_value(std::string_view name, const std::string& args) {
    return test::ok_reply_value(name, args, invoke(name, args));
  }
  std::vector<std::string> names(const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& item : list.as_array()) out.push_back(item.find("name")->as_string());
    return out;
  }
  fs::path tree() const { return root_.path() / "tree"; }

  NullSink sink_;
  app::Dispatcher dispatcher_{sink_, 2, 1};
};

TEST_F(FileSystemCommands, TreeOrdersFoldersFirstThenBytesAndLeavesEmptyFoldersWithoutChildren) {
  touch(tree() / "a.txt");
  touch(tree() / "B.txt");
  touch(tree() / ".config" / "x");
  touch(tree() / "node_modules" / "m.js");
  touch(tree() / ".DS_Store");
  fs::create_directories(tree() / "empty");
  const json::Value root = ok_value("read_directory_tree", R"({"rootPath":)" + q(tree().string()) + "}");
  EXPECT_EQ(root.find("path")->as_string(), fs::canonical(tree()).string());
  const json::Value& children = *root.find("children");
  EXPECT_EQ(names(children), (std::vector<std::string>{".config", "empty", "B.txt", "a.txt"}));
  EXPECT_TRUE(children.as_array()[1].find("children")->is_null());
  EXPECT_EQ(children.as_array()[2].find("size")->as_number().u, 1u);
  EXPECT_TRUE(children.as_array()[2].find("children")->is_null());

  EXPECT_EQ(invoke("read_directory_tree", R"({"rootPath":"/no/such/folder"})"),
            "err:Path does not exist: /no/such/folder");
  touch(tree() / "Thumbs.db");
  EXPECT_EQ(invoke("read_directory_tree", R"({"rootPath":)" + q((tree() / "Thumbs.db").string()) + "}"),
            "err:Failed to build directory tree");
}

TEST_F(FileSystemCommands, ListingRanksUnderscoresAndTildesAndHidesDotNames) {
  fs::create_directories(tree() / "Archive");
  fs::create_directories(tree() / "_drafts");
  fs::create_directories(tree() / ".config");
  fs::create_directories(tree() / ".git");
  fs::create_directories(tree() / "node_modules");
  for (const char* f : {"a.txt", "~$report.docx", "_config.py", "__init__.py", ".env", "Z.md"}) touch(tree() / f);
  const std::string dir = q(tree().string());
  const json::Value hidden = ok_value("list_directory_contents", R"({"dirPath":)" + dir + R"(,"showHidden":false})");
  EXPECT_EQ(names(hidden),
            (std::vector<std::string>{"_drafts", "Archive", "__init__.py", "_config.py", "~$report.docx", "Z.md", "a.txt"}));
  EXPECT_EQ(names(ok_value("list_directory_contents", R"({"dirPath":)" + dir + "}")), names(hidden));
  const json::Value shown = ok_value("list_directory_contents", R"({"dirPath":)" + dir + R"(,"showHidden":true})");
  EXPECT_EQ(names(shown), (std::vector<std::string>{"_drafts", ".config", "Archive", "__init__.py", "_config.py",
                                                    "~$report.docx", ".env", "Z.md", "a.txt"}));
  const json::Value& z = shown.as_array()[7];
  EXPECT_EQ(z.find("extension")->as_string(), "md");
  EXPECT_EQ(z.find("size")->as_number().u, 1u);
  EXPECT_TRUE(shown.as_array()[0].find("extension")->is_null());
  EXPECT_TRUE(shown.as_array()[0].find("size")->is_null());

  EXPECT_EQ(invoke("list_directory_contents", R"({"dirPath":"/no/such"})"), "err:Path does not exist: /no/such");
  EXPECT_EQ(invoke("list_directory_contents", R"({"dirPath":)" + q((tree() / "a.txt").string()) + "}"),
            "err:Path is not a directory: " + fs::canonical(tree() / "a.txt").string());
}

// Each entry is read once, links followed: what it points to decides folder or file and the size;
// a link that leads nowhere is left out; the time is the file's own, in local time.
TEST_F(FileSystemCommands, ListingFollowsLinksDropsDanglingOnesAndGivesTheModificationTime) {
  touch(tree() / "target" / "inside.txt");
  touch(tree() / "five.txt", "12345");
  fs::create_directory_symlink(tree() / "target", tree() / "linked-folder");
  fs::create_symlink(tree() / "five.txt", tree() / "linked-file.txt");
  fs::create_symlink(tree() / "gone.txt", tree() / "dangling.txt");
  const auto when = std::chrono::system_clock::from_time_t(1'700'000'000) + std::chrono::milliseconds(700);
  fs::last_write_time(tree() / "five.txt", std::chrono::file_clock::from_sys(when));
  const json::Value listed = ok_value("list_directory_contents", R"({"dirPath":)" + q(tree().string()) + "}");
  EXPECT_EQ(names(listed), (std::vector<std::string>{"linked-folder", "target", "five.txt", "linked-file.txt"}));
  const auto& entries = listed.as_array();
  EXPECT_TRUE(entries[0].find("is_dir")->as_bool());
  EXPECT_FALSE(entries[0].find("is_file")->as_bool());
  EXPECT_EQ(entries[0].find("path")->as_string(), (fs::canonical(tree()) / "linked-folder").string());
  EXPECT_TRUE(entries[3].find("is_file")->as_bool());
  EXPECT_EQ(entries[3].find("size")->as_number().u, 5u);
  std::time_t t = 1'700'000'000;
  std::tm local{};
  ASSERT_NE(localtime_r(&t, &local), nullptr);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
  EXPECT_EQ(entries[2].find("modified")->as_string(), expected);
}

TEST_F(FileSystemCommands, HomeFolderComesFromTheEnvironmentUnchanged) {
  EXPECT_EQ(invoke("get_home_directory"), "ok:" + q(home_.string()));
  env_.set("HOME", "");
  EXPECT_EQ(invoke("get_home_directory"), "ok:\"\"");
  env_.unset("HOME");
  env_.set("USERPROFILE", "C:\\Users\\ann");
  EXPECT_EQ(invoke("get_home_directory"), "ok:\"C:\\\\Users\\\\ann\"");
  env_.set("HOME", "/bad\xff");
  EXPECT_EQ(invoke("get_home_directory"), "ok:\"C:\\\\Users\\\\ann\"");
  env_.unset("USERPROFILE");
  EXPECT_EQ(invoke("get_home_directory"), "err:Could not determine home directory");
}

TEST_F(FileSystemCommands, ParentOfAPathIsWorkedOutFromTheText) {
  struct Case {
    std::string input;
    std::string reply;
  };
  const Case cases[] = {
      {"C:\\Data", R"("C:\\")"},
      {"C:\\Data\\Reports\\q1.pdf", R"("C:\\Data\\Reports")"},
      {"C:/Data/x/", R"("C:/Data")"},
      {"C:\\", "null"},
      {"C:", "null"},
      {"C:rel", R"("C:")"},
      {"\\\\srv\\share\\docs", R"("\\\\srv\\share\\")"},
      {"\\\\srv\\share", "null"},
      {"\\\\?\\C:\\Data", R"("\\\\?\\C:\\")"},
      {"\\\\?\\UNC\\srv\\share\\d", R"("\\\\?\\UNC\\srv\\share\\")"},
      {"report.txt", R"("")"},
      {"", "null"},
      {"/", "null"},
      {"/home", R"("/")"},
      {"/home/ann/", R"("/home")"},
      {"a/./b", R"("a")"},
      {"  spaced/x ", R"("  spaced")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke("get_parent_directory", R"({"pathStr":)" + q(c.input) + "}"), "ok:" + c.reply) << c.input;
  }
}

TEST_F(FileSystemCommands, PathChecksKeepOrderOrDropWhatIsMissing) {
  touch(tree() / "f.txt");
  fs::create_symlink(tree() / "gone", tree() / "dangling");
  const std::string paths = "[" + q((tree() / "f.txt").string()) + R"(,"/no/such",)" + q(tree().string()) + "," +
                            q((tree() / "dangling").string()) + "]";
  EXPECT_EQ(invoke("validate_paths", R"({"paths":)" + paths + "}"),
            "ok:[{\"path\":" + q((tree() / "f.txt").string()) + R"(,"exists":true,"error":null},)" +
                R"({"path":"/no/such","exists":false,"error":"Path does not exist"},)" + "{\"path\":" +
                q(tree().string()) + R"(,"exists":true,"error":null},)" + "{\"path\":" +
                q((tree() / "dangling").string()) + R"(,"exists":false,"error":"Path does not exist"}])");
  EXPECT_EQ(invoke("check_path_types", R"({"paths":)" + paths + "}"),
            "ok:[{\"path\":" + q((tree() / "f.txt").string()) + R"(,"is_file":true,"is_dir":false},)" +
                "{\"path\":" + q(tree().string()) + R"(,"is_file":false,"is_dir":true}])");
}

TEST_F(FileSystemCommands, PreviewStopsAfterFiveHundredSupportedFiles) {
  for (int k = 0; k < 500; ++k) touch(tree() / "d" / (std::to_string(k) + ".txt"));
  touch(tree() / "d" / "skip.png");
  const std::string args = R"({"rootPath":)" + q(tree().string()) + R"(,"convertMarkdownSources":false})";
  EXPECT_EQ(invoke("count_directory_selection_preview", args),
            R"(ok:{"supported_count":500,"supported_truncated":false,"entries_visited":501,)"
            R"("visit_budget_truncated":false,"warn_threshold":500})");
  touch(tree() / "d" / "last.txt");
  const json::Value over = ok_value("count_directory_selection_preview", args);
  EXPECT_EQ(over.find("supported_count")->as_number().u, 501u);
  EXPECT_TRUE(over.find("supported_truncated")->as_bool());
  EXPECT_FALSE(over.find("visit_budget_truncated")->as_bool());
}

TEST_F(FileSystemCommands, PreviewLooksAtTwentyFiveThousandFilesAtMost) {
  const fs::path d = tree() / "build";  // a root named like an ignored folder is still walked
  fs::create_directories(d);
  for (int k = 0; k < 24'999; ++k) std::ofstream(d / (std::to_string(k) + ".png"));
  touch(d / "notes.md");
  touch(d / "node_modules" / "x.txt");
  const std::string args = R"({"rootPath":)" + q(d.string()) + R"(,"convertMarkdownSources":true})";
  EXPECT_EQ(invoke("count_directory_selection_preview", args),
            R"(ok:{"supported_count":1,"supported_truncated":false,"entries_visited":25000,)"
            R"("visit_budget_truncated":true,"warn_threshold":500})");
  fs::remove(d / "0.png");
  EXPECT_EQ(invoke("count_directory_selection_preview", args),
            R"(ok:{"supported_count":1,"supported_truncated":false,"entries_visited":24999,)"
            R"("visit_budget_truncated":false,"warn_threshold":500})");
  EXPECT_EQ(invoke("count_directory_selection_preview",
                   R"({"rootPath":)" + q((d / "notes.md").string()) + R"(,"convertMarkdownSources":true})"),
            "err:Path is not a directory: " + (d / "notes.md").string());
  EXPECT_EQ(invoke("count_directory_selection_preview", R"({"rootPath":"/no/such","convertMarkdownSources":true})"),
            "err:Path does not exist: /no/such");
}

TEST_F(FileSystemCommands, ScanListsAHundredOfItsUnsupportedFilesAndCountsThemAll) {
  for (int k = 0; k < 150; ++k) touch(tree() / "pics" / (std::to_string(1000 + k) + ".PNG"));
  touch(tree() / "pics" / "ok.txt");
  const json::Value scan =
      ok_value("scan_selected_files", R"({"selectedPaths":[)" + q((tree() / "pics").string()) + "]}");
  EXPECT_EQ(scan.find("supported_count")->as_number().u, 1u);
  EXPECT_EQ(scan.find("total_unsupported_count")->as_number().u, 150u);
  EXPECT_EQ(scan.find("folder_count")->as_number().u, 1u);
  EXPECT_EQ(scan.find("file_count")->as_number().u, 0u);
  const auto& listed = scan.find("unsupported_files")->as_array();
  ASSERT_EQ(listed.size(), 100u);
  const std::string canonical = fs::canonical(tree()).string();
  EXPECT_EQ(json::write_compact(listed[0]), R"({"file_name":"1000.PNG","file_path":)" +
                                                q(canonical + "/pics/1000.PNG") +
                                                R"(,"file_type":"PNG","reason":"Unsupported file type"})");
  EXPECT_EQ(listed[99].find("file_name")->as_string(), "1099.PNG");
}

TEST_F(FileSystemCommands, ScanAppliesTheSizeLimitToFilesFoundInFoldersOnly) {
  const fs::path big = tree() / "docs" / "big.pdf";
  sparse(big, 209'715'201);
  sparse(tree() / "docs" / "limit.pdf", 209'715'200);
  touch(tree() / "docs" / "notes.md");
  const std::string args = R"({"selectedPaths":[)" + q((tree() / "docs").string()) + "," + q(big.string()) + "," +
                           q((tree() / "docs" / "limit.pdf").string()) + R"(,"/no/such/file.txt"]})";
  const json::Value scan = ok_value("scan_selected_files", args);
  // big.pdf selected directly counts; limit.pdf is one path named the same way twice.
  EXPECT_EQ(scan.find("supported_count")->as_number().u, 2u);
  EXPECT_EQ(scan.find("file_count")->as_number().u, 2u);
  EXPECT_EQ(scan.find("folder_count")->as_number().u, 1u);
  const std::string canonical = fs::canonical(tree()).string();
  EXPECT_EQ(json::write_compact(*scan.find("unsupported_files")),
            R"([{"file_name":"big.pdf","file_path":)" + q(canonical + "/docs/big.pdf") +
                R"(,"file_type":"pdf","reason":"File exceeds 200MB limit"},)" +
                R"({"file_name":"notes.md","file_path":)" + q(canonical + "/docs/notes.md") +
                R"(,"file_type":"md","reason":"Unsupported file type"}])");
}

TEST_F(FileSystemCommands, ScanReadsASelectedFolderThatLiesUnderAnIgnoredName) {
  // The test's own folder lies under /tmp: only names below the selected folder are tested.
  touch(tree() / "tmp" / ".hidden" / "work" / "a.txt");
  touch(tree() / "tmp" / ".hidden" / "work" / "build" / "b.txt");
  touch(tree() / "tmp" / ".hidden" / "work" / ".git" / "c.txt");
  touch(tree() / "tmp" / ".hidden" / "work" / "sub" / "d.txt");
  const json::Value scan = ok_value(
      "scan_selected_files", R"({"selectedPaths":[)" + q((tree() / "tmp" / ".hidden" / "work").string()) + "]}");
  EXPECT_EQ(scan.find("supported_count")->as_number().u, 2u);
  EXPECT_EQ(scan.find("total_unsupported_count")->as_number().u, 0u);
}

class NewFileCheck : public FileSystemCommands {
 protected:
  void SetUp() override {
    FileSystemCommands::SetUp();
    touch(folder() / "known.txt");
    project_.project_id = "p1";
    project_.project_name = "P";
    project_.internal_folder_name = "2024-01-01_0000";
    project_.selected_paths = {folder().string()};
    project_.last_synced_paths = {folder().string()};
    project_.last_processed_at = "2024-01-01T00:00:00+00:00";
    save();
    known(folder() / "known.txt");
  }
  fs::path folder() const { return tree() / "docs"; }
  void save() {
    const auto saved = store::save_project_metadata(project_.project_id, project_);
    ASSERT_TRUE(saved.ok()) << saved.error().text;
  }
  void known(const fs::path& file) {
    store::FileMetadataUpsert row;
    row.file_path = utils::local_path_key(file);
    row.row.checksum = "abc";
    ASSERT_TRUE(store::upsert_file_metadata_batch("p1", {row}).ok());
  }
  std::string check() { return invoke("check_for_new_files_in_directories", R"({"projectId":"p1"})"); }

  model::ProjectMetadata project_;
};

TEST_F(NewFileCheck, OnlyANewSupportedFileWithinTheLimitCounts) {
  EXPECT_EQ(check(), "ok:false");
  touch(folder() / "photo.png");
  touch(folder() / "node_modules" / "pkg" / "readme.txt");
  touch(folder() / ".git" / "notes.txt");
  touch(folder() / "build" / "out.txt");
  sparse(folder() / "huge.pdf", 250u << 20);
  EXPECT_EQ(check(), "ok:false");
  touch(folder() / "notes.md");
  EXPECT_EQ(check(), "ok:true");
  project_.convert_markdown_sources = false;
  save();
  EXPECT_EQ(check(), "ok:false");
  touch(folder() / "sub" / "new.txt");
  EXPECT_EQ(check(), "ok:true");
}

TEST_F(NewFileCheck, LooksOnlyAtFoldersOfTheLastBuildThatAreNotExcluded) {
  touch(folder() / "private" / "new.txt");
  project_.excluded_paths = {(folder() / "private").string() + "/"};
  save();
  EXPECT_EQ(check(), "ok:false");
  touch(tree() / "later" / "new.txt");
  project_.selected_paths.push_back((tree() / "later").string());
  save();
  EXPECT_EQ(check(), "ok:false");
  project_.last_synced_paths.push_back((tree() / "later").string());
  save();
  EXPECT_EQ(check(), "ok:true");
}

TEST_F(NewFileCheck, AKnownFileIsKnownWhateverFormTheFolderWasGivenIn) {
  fs::create_directory_symlink(folder(), tree() / "docs-link");
  project_.selected_paths = {(tree() / "docs-link").string() + "/"};
  project_.last_synced_paths = project_.selected_paths;
  save();
  EXPECT_EQ(check(), "ok:false");
}

TEST_F(NewFileCheck, AProjectNeverBuiltHasNothingNew) {
  touch(folder() / "new.txt");
  EXPECT_EQ(check(), "ok:true");
  project_.last_processed_at.reset();
  save();
  EXPECT_EQ(check(), "ok:false");
  EXPECT_EQ(invoke("check_for_new_files_in_directories", R"({"projectId":"nope"})").rfind("err:", 0), 0u);
}

}  // namespace
}  // namespace vl
