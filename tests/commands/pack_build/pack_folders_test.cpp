/*
 * Checks the handling of a pack's folder on disk: naming and creating it, clearing zip files from
 * it, revealing an exported file, and opening a project's folder. The first fixture points HOME at
 * a scratch directory, so the library path resolves below it and the user's own library stays out
 * of reach. Where a program would be started, the tests pass in a function that records the call
 * and picks the outcome. The last fixture creates a stored project first, because opening starts
 * from a project id and not from a path.
 */
#include "commands/pack_build/pack_folders.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/pack_fixture.hpp"
#include "store/metadata.hpp"
#include "store/project_changes.hpp"
#include "utils/app_dirs.hpp"
#include "utils/test_env.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;
using vl::test::Scratch;

class PackFolders : public testing::Test {
 protected:
  // The expected path is spelled out by hand instead of being asked from the code under test, so a
  // change of the library's layout shows up here. USERPROFILE is removed so that HOME alone
  // decides the location.
  void SetUp() override {
    env_.set("HOME", scratch_.path().string());
    env_.unset("USERPROFILE");
    pack_ = scratch_.path() / "Documents" / "Varnelith Library" / "proj";
  }
  // Declared before env_, so the directory is destroyed after the environment object that points
  // HOME into it.
  Scratch scratch_;
  vl::test::ScopedEnv env_;
  fs::path pack_;
};

TEST_F(PackFolders, MissingPackFolderIsNotAnErrorAndIsCreated) {
  // The check only looks: a missing folder passes, and the next line shows that it was not created
  // on the way. Creation is left to prepare_pack_folders.
  EXPECT_TRUE(check_pack_folders("proj").ok());
  EXPECT_FALSE(fs::exists(pack_));
  auto made = prepare_pack_folders("proj");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, pack_);
  EXPECT_TRUE(fs::is_directory(pack_ / "combined"));
  EXPECT_TRUE(fs::is_directory(pack_ / "individual"));
  // The second call finds the folders already in place and has to succeed as well, since a pack is
  // built more than once.
  EXPECT_TRUE(prepare_pack_folders("proj").ok());
  // A slash in the name would lead somewhere other than a direct child of the library root. Both
  // functions refuse it with the same text.
  EXPECT_EQ(prepare_pack_folders("../x").error().text, "Invalid internal folder name: ../x");
  EXPECT_EQ(check_pack_folders("a/b").error().text, "Invalid internal folder name: a/b");
}

TEST_F(PackFolders, RemovesOnlyLowerCaseZipFilesDirectlyInThePack) {
  ASSERT_TRUE(prepare_pack_folders("proj").ok());
  auto write = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  };
  write(pack_ / "bundle.zip");
  // Differs from bundle.zip by case alone, so the test needs a file system that tells the two
  // names apart.
  write(pack_ / "bundle.ZIP");
  write(pack_ / "notes.txt");
  // Lies one level down, which shows that the removal does not descend into subfolders.
  write(pack_ / "keep" / "inner.zip");
  remove_pack_zips(pack_);
  EXPECT_FALSE(fs::exists(pack_ / "bundle.zip"));
  EXPECT_TRUE(fs::exists(pack_ / "bundle.ZIP"));
  EXPECT_TRUE(fs::exists(pack_ / "notes.txt"));
  EXPECT_TRUE(fs::exists(pack_ / "keep" / "inner.zip"));
}

// A link or a file in place of any of the three folders is refused by name, and nothing of what
// a link points to is emptied or written.
TEST_F(PackFolders, AFolderReplacedByALinkOrAFileIsRefused) {
  // Stands for a folder of the user's that a link leads to. It has its own combined/files.md, so
  // emptying "combined" through the link would destroy a file that is checked below.
  const fs::path outside = scratch_.dir("user-folder");
  std::ofstream(outside / "mine.txt") << "x";
  fs::create_directories(outside / "combined");
  std::ofstream(outside / "combined" / "files.md") << "user's";
  struct Case {
    std::string name;
    std::function<fs::path()> make;  // the path that stands in the wrong place
  };
  const std::vector<Case> cases = {
      {"pack folder as a link", [&] { fs::create_directories(pack_.parent_path()); fs::create_directory_symlink(outside, pack_); return pack_; }},
      {"combined as a link", [&] { fs::create_directories(pack_); fs::create_directory_symlink(outside, pack_ / "combined"); return pack_ / "combined"; }},
      {"individual as a link", [&] { fs::create_directories(pack_); fs::create_directory_symlink(outside, pack_ / "individual"); return pack_ / "individual"; }},
      {"individual as a file", [&] { fs::create_directories(pack_); std::ofstream(pack_ / "individual") << "x"; return pack_ / "individual"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a symbolic link itself and not its target, so each case starts without a
    // library folder while `outside` keeps its contents.
    fs::remove_all(pack_.parent_path());
    const fs::path wrong = c.make();
    const std::string expected = "Failed to prepare pack folder \"" + wrong.string() +
                                 "\": it is a link or a file, not a folder of its own; nothing was deleted or written";
    EXPECT_EQ(check_pack_folders("proj").error().text, expected);
    EXPECT_EQ(prepare_pack_folders("proj").error().text, expected);
    EXPECT_EQ(vl::test::read_file(outside / "mine.txt"), "x");
    EXPECT_EQ(vl::test::read_file(outside / "combined" / "files.md"), "user's");
    // `outside` starts without this folder, so finding it would mean that the preparation had
    // written through the link.
    EXPECT_FALSE(fs::exists(outside / "individual"));
  }
}

TEST_F(PackFolders, RevealPassesOneArgumentVectorAndFallsBackToTheFolder) {
  std::vector<std::vector<std::string>> calls;
  int show_status = 1;
  // Stands in for starting a process. gdbus exits with show_status and any other program with 0,
  // so show_status decides whether the fallback is needed.
  const platform::ProcessRunner runner = [&](const std::vector<std::string>& argv) -> Result<int> {
    calls.push_back(argv);
    return argv[0] == "gdbus" ? show_status : 0;
  };
  // The name holds both kinds of quote and characters that mean something to a shell, to prove
  // that it travels as data within one argument.
  const fs::path file = scratch_.file("out/My \"report\" 'x';$(rm).md");
  ASSERT_TRUE(reveal_in_explorer(file, runner).ok());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][0], "gdbus");
  EXPECT_EQ(calls[0][9], "['" + platform::file_uri_for(file) + "']");
  EXPECT_EQ(calls[0][9].find('"'), std::string::npos);
  // The argument has the form ['uri'], with the opening quote at index 1. The next single quote
  // from index 2 on must be the closing one at size - 2, so the quotes in the file name cannot end
  // the string early.
  EXPECT_EQ(calls[0][9].find('\'', 2), calls[0][9].size() - 2);
  EXPECT_EQ(calls[1], (std::vector<std::string>{"xdg-open", file.parent_path().string()}));

  // When gdbus exits with 0, the folder is not opened as well, so one call remains.
  calls.clear();
  show_status = 0;
  ASSERT_TRUE(reveal_in_explorer(file, runner).ok());
  EXPECT_EQ(calls.size(), 1u);

  calls.clear();
  const fs::path folder = scratch_.path() / "out";
  EXPECT_EQ(reveal_in_explorer(folder, runner).error().text, "Not a file: \"" + folder.string() + "\"");
  EXPECT_TRUE(calls.empty());

  // Here the program cannot be started at all, unlike a non-zero exit status. The runner's own
  // text then reaches the caller behind a fixed prefix.
  const platform::ProcessRunner broken = [](const std::vector<std::string>&) -> Result<int> {
    return fail("No such file or directory");
  };
  EXPECT_EQ(reveal_in_explorer(file, broken).error().text, "Failed to reveal in Explorer: No such file or directory");
}

}  // namespace
}  // namespace vl::commands::build

#include "commands/pack_build/pack_build_commands.hpp"

namespace vl::commands {
namespace {

// Satisfies the context's need for an event sink and discards what it gets; the test looks at the
// reply alone.
struct NoEvents : EventSink {
  void emit(std::string_view, const json::Value&) override {}
};

TEST(RevealExportInFinder, RefusesAFolderWithTheQuotedPath) {
  vl::test::Scratch s;
  NoEvents events;
  // Work handed to the context runs at once on the calling thread, so nothing is left running when
  // the test ends.
  Context context{events, [](std::function<void()> work) { work(); }};
  const Reply reply = reveal_export_in_finder(context, s.path().string());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text, "Not a file: \"" + s.path().string() + "\"");
}

}  // namespace
}  // namespace vl::commands

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;

class OpenProjectFolder : public vl::test::AppDataTest {
 protected:
  // Has to run before folder_ is used, because the internal folder name is known only once the
  // project is created. Messages on stderr are captured and dropped to keep them out of the test
  // output.
  std::string make_project() {
    testing::internal::CaptureStderr();
    auto created = store::create_new_project("P", std::nullopt, "folder");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(created.ok());
    folder_ = *utils::library_root_dir() / created->internal_folder_name;
    return created->project_id;
  }
  fs::path folder_;
};

TEST_F(OpenProjectFolder, OpensTheProjectsFolderInTheLibrary) {
  const std::string id = make_project();
  fs::create_directories(folder_ / "combined");
  std::vector<fs::path> opened;
  const FolderOpener record = [&](const fs::path& p) -> Result<void> {
    opened.push_back(p);
    return {};
  };
  ASSERT_TRUE(open_project_folder(id, record).ok());
  // The opener is called once with the project's own folder, not with the "combined" folder inside
  // it.
  EXPECT_EQ(opened, std::vector<fs::path>{folder_});

  const FolderOpener refuse = [](const fs::path&) -> Result<void> { return fail_text("no file manager"); };
  EXPECT_EQ(open_project_folder(id, refuse).error().text, "Failed to open in Finder: no file manager");
}

TEST_F(OpenProjectFolder, AMissingFolderOrProjectOpensNothing) {
  const std::string id = make_project();
  int calls = 0;
  const FolderOpener count = [&](const fs::path&) -> Result<void> {
    ++calls;
    return {};
  };
  // With the folder gone, a known id gives the folder message, while an unknown id passes on the
  // text of load_project_metadata unchanged. The opener is called in neither case.
  fs::remove_all(folder_);
  EXPECT_EQ(open_project_folder(id, count).error().text, "Project directory does not exist");
  auto unknown = open_project_folder("no-such-project", count);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text, store::load_project_metadata("no-such-project").error().text);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vl::commands::build
