// The pack as one whole, end to end through varnelith-invoke: a build that is cancelled, refused,
// runs out of disk, is killed or converts nothing leaves every file of the last complete pack as
// it was (the individual documents keep their own road), a killed build's documents are reused by
// the next one, and what a build no longer writes does not survive it into an export.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/invoke_home.hpp"
#include "e2e/invoke_runner.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "utils/hash.hpp"
#include "utils/test_env.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::lines_of;
using test::q;

// Every file of the pack folder with the digest of its content, by its path in the folder. The
// individual documents and what remembers them may be rewritten by a build that does not complete
// (they are never read through the combined files), and so may the record of a failure.
std::map<std::string, std::string> pack_digest(const fs::path& pack) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(pack); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), pack).string();
    if (relative == "individual") {
      it.disable_recursion_pending();
      continue;
    }
    if (relative.starts_with(".conversion-state.json") || relative == ".last-failure.json") continue;
    if (it->is_directory()) {
      out[relative + "/"] = "folder";
      continue;
    }
    auto digest = utils::compute_file_hash(it->path().string());
    out[relative] = digest ? *digest : "unreadable";
  }
  return out;
}

json::Value* member(json::Value& value, std::string_view key) {
  return value.is_object() ? value.as_object().find(key) : nullptr;
}

std::string numbered(std::string_view stem, int i) { return std::string(stem).append(std::to_string(i)); }

class PackWholeE2e : public test::InvokeHomeTest {
 protected:
  test::InvokeRun run(const std::string& name, const std::string& args = "{}",
                      const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env = invoke_env();
    env["TZ"] = "UTC";
    env.insert(extra.begin(), extra.end());
    return test::run_invoke_with_env(env, name, args, root_.path() / "stderr.txt");
  }
  json::Value ok(const test::InvokeRun& r) { return test::reply_value(r); }
  static std::string err_of(const test::InvokeRun& r) {
    const auto lines = lines_of(r.out);
    auto line = lines.empty() ? Result<json::Value>(fail_text("none")) : json::parse(lines.back());
    const json::Value* err = line ? line->find("err") : nullptr;
    return err ? err->as_string() : "(no error) " + r.out + r.err;
  }
  void select(const std::vector<std::string>& paths) {
    if (id_.empty()) {
      const json::Value created =
          ok(run("create_project", R"({"name":"Harbour","rootPath":null,"rootType":"folder"})"));
      id_ = created.find("project_id")->as_string();
      pack_ = library() / created.find("internal_folder_name")->as_string();
    }
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ",") + q(p);
    ok(run("update_project", R"({"projectId":)" + q(id_) + R"(,"updates":{"selected_paths":[)" + list + "]}}"));
  }
  test::InvokeRun build(const std::map<std::string, std::string>& extra = {}) {
    return run("varnelith_project", R"({"projectId":)" + q(id_) + "}", extra);
  }
  std::string status() {
    return ok(run("load_project", R"({"projectId":)" + q(id_) + "}")).find("varnelith_status")->as_string();
  }
  // The combined files, files.md or its parts, one after the other.
  std::string files_md() const {
    std::vector<fs::path> parts;
    for (const auto& entry : fs::directory_iterator(pack_ / "combined")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("files") && name.ends_with(".md")) parts.push_back(entry.path());
    }
    std::sort(parts.begin(), parts.end());
    std::string text;
    for (const fs::path& part : parts) text += test::read_file(part);
    return text;
  }
  // `count` text files in docs/, each naming its number and the version of its text.
  fs::path write_docs(int count, const std::string& version, int first = 0) {
    const fs::path docs = root_.path() / "docs";
    for (int i = first; i < count; ++i) {
      test::write_file(docs / numbered("f", i).append(".txt"),
                       "Mooring note " + std::to_string(i) + ", " + version + " version.\n");
    }
    return docs;
  }

  std::string id_;
  fs::path pack_;
};

TEST_F(PackWholeE2e, ACancelledRebuildLeavesTheLastPackAndTheNextBuildCompletesIt) {
  const fs::path docs = write_docs(30, "first");
  select({docs.string()});
  ASSERT_TRUE(ok(build()).is_object());
  const auto before = pack_digest(pack_);
  ASSERT_TRUE(before.contains("combined/files.md"));

  write_docs(30, "second, longer");
  // At the first file told: small files convert ahead of the stage, which may tell few of them.
  const test::InvokeRun cancelled = build({{"VARNELITH_INVOKE_CANCEL_AT", "1"}});
  EXPECT_EQ(err_of(cancelled), "Conversion cancelled by user");
  EXPECT_EQ(pack_digest(pack_), before);
  EXPECT_NE(files_md().find("Mooring note 7, first version."), std::string::npos);
  EXPECT_EQ(status(), "failed");

  const test::InvokeRun again = build();
  ASSERT_TRUE(ok(again).is_object()) << again.out;
  EXPECT_NE(files_md().find("Mooring note 7, second, longer version."), std::string::npos);
  EXPECT_EQ(files_md().find("first version."), std::string::npos);
  EXPECT_FALSE(fs::exists(pack_ / ".pack-next"));
  EXPECT_EQ(status(), "complete");
}

TEST_F(PackWholeE2e, ARefusedSelectionOf5002ItemsLeavesTheLastPack) {
  const fs::path docs = write_docs(10, "first");
  select({docs.string()});
  ASSERT_TRUE(ok(build()).is_object());
  const auto before = pack_digest(pack_);

  write_docs(5002, "added", 10);
  const test::InvokeRun refused = build();
  EXPECT_EQ(err_of(refused),
            "Too many items selected (5002). Maximum allowed is 5000. Please reduce your selection before converting.");
  EXPECT_EQ(pack_digest(pack_), before);
}

// A rebuild writes documents ahead of the stage over the last pack's: one that stops before it
// takes them puts the last pack's back, so every document that pack names is still there.
TEST_F(PackWholeE2e, ACancelledRebuildPutsBackTheLastPacksDocumentsItHadNotTaken) {
  constexpr int count = 400;
  const fs::path docs = write_docs(count, "first");
  select({docs.string()});
  ASSERT_TRUE(ok(build()).is_object());
  auto documents = [&] {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(pack_ / "individual")) {
      out[entry.path().filename().string()] = test::read_file(entry.path());
    }
    return out;
  };
  const auto before = documents();
  ASSERT_EQ(before.size(), static_cast<std::size_t>(count));

  write_docs(count, "second, longer");
  const test::InvokeRun cancelled = build({{"VARNELITH_INVOKE_CANCEL_AT", "1"}});
  EXPECT_EQ(err_of(cancelled), "Conversion cancelled by user");
  const auto after = documents();
  ASSERT_EQ(after.size(), before.size());
  long long as_before = 0;
  for (const auto& [name, text] : after) {
    ASSERT_TRUE(before.contains(name)) << name;
    // The last pack's, or the new one of a file the build took before it stopped.
    if (text == before.at(name)) {
      ++as_before;
    } else {
      EXPECT_NE(text.find("second, longer version."), std::string::npos) << name;
    }
  }
  EXPECT_FALSE(fs::exists(pack_ / ".pack-next"));

  // Every file whose document is the last pack's is converted again.
  const json::Value again = ok(build());
  ASSERT_TRUE(again.is_object());
  EXPECT_GE(std::stoll(json::write_compact(*again.find("converted"))), as_before) << json::write_compact(again);
  const std::string files = files_md();
  EXPECT_EQ(files.find("first version."), std::string::npos);
  EXPECT_NE(files.find("Mooring note " + std::to_string(count - 1) + ", second, longer version."), std::string::npos);
}

// The library on a small file system of its own, full when the rebuild writes its new pack.
TEST_F(PackWholeE2e, ARebuildThatRunsOutOfDiskLeavesTheLastPack) {
  fs::create_directories(library());
  if (::mount("tmpfs", library().c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{library()};
  const fs::path docs = write_docs(40, "first");
  select({docs.string()});
  ASSERT_TRUE(ok(build()).is_object());
  const auto before = pack_digest(pack_);

  write_docs(40, "second, a good deal longer than the first");
  const fs::path filler = library() / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(16 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }
  const test::InvokeRun full = build();
  EXPECT_FALSE(err_of(full).starts_with("(no error)")) << full.out;
  EXPECT_NE(err_of(full).find("the last complete pack was kept as it was"), std::string::npos) << err_of(full);
  EXPECT_EQ(pack_digest(pack_), before);
  EXPECT_EQ(status(), "failed");

  fs::remove(filler);
  ASSERT_TRUE(ok(build()).is_object());
  EXPECT_NE(files_md().find("Mooring note 3, second, a good deal longer than the first version."), std::string::npos);
}

// Killed after more than a checkpoint's worth of files: the pack stays the last one, and the next
// build converts only what the killed one had not kept.
TEST_F(PackWholeE2e, AKilledBuildLeavesTheLastPackAndItsDocumentsAreReused) {
  // Files finish ahead of the one being linked by at most the pipeline's window (32 files a
  // worker, a worker a core), and the checkpoint begun at 1,024 linked is on disk before 256 more
  // are linked, so a kill past 1,280 and a window of finished files comes after it. The files after
  // those keep the progress events coming until the kill: the count that ends the last batches at
  // once is never told.
  const int window = 32 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  const int kill_at = 1024 + 256 + window + 24;
  const int count = kill_at + 240;
  const fs::path docs = write_docs(count, "first");
  select({docs.string()});
  ASSERT_TRUE(ok(build()).is_object());
  const auto before = pack_digest(pack_);

  write_docs(count, "second");
  const test::InvokeRun killed = build({{"VARNELITH_INVOKE_KILL_AT", std::to_string(kill_at)}});
  ASSERT_EQ(lines_of(killed.out).back().find(R"({"ok")"), std::string::npos) << "the build was not killed";
  EXPECT_NE(killed.exit_code, 0);
  // Its staging folder is left for the next build to take away; it was never committed.
  EXPECT_FALSE(fs::exists(pack_ / ".pack-next" / ".commit.json"));
  auto after = pack_digest(pack_);
  std::erase_if(after, [](const auto& entry) { return entry.first.starts_with(".pack-next"); });
  EXPECT_EQ(after, before);

  const test::InvokeRun again = build();
  const json::Value outcome = ok(again);
  ASSERT_TRUE(outcome.is_object()) << again.out << again.err;
  const long long converted = std::stoll(json::write_compact(*outcome.find("converted")));
  EXPECT_GT(converted, 0);
  EXPECT_LE(converted, count - 1024);
  const std::string files = files_md();
  for (int i = 0; i < count; i += 137) {
    EXPECT_NE(files.find("Mooring note " + std::to_string(i) + ", second version."), std::string::npos) << i;
  }
  EXPECT_EQ(files.find("first version."), std::string::npos);
  EXPECT_FALSE(fs::exists(pack_ / ".pack-next"));
}

// A commit cut short by a kill after its journal was written (here: written by hand, a new files.md
// staged and not yet renamed): the next export finishes it before it reads the pack.
TEST_F(PackWholeE2e, AnExportFinishesACommitAKillCutShort) {
  const fs::path docs = write_docs(2, "first");
  select({docs.string()});
  ASSERT_TRUE(ok(build()).is_object());
  std::string listed;
  for (const auto& entry : fs::directory_iterator(pack_ / "combined")) {
    listed += (listed.empty() ? "" : ",") + q("combined/" + entry.path().filename().string());
  }
  std::string staged = files_md();
  const std::size_t at = staged.find("Mooring note 1, first version.");
  ASSERT_NE(at, std::string::npos);
  staged.replace(at, 30, "Mooring note 1, staged version");
  test::write_file(pack_ / ".pack-next" / "combined" / "files.md", staged);
  test::write_file(pack_ / ".pack-next" / ".commit.json", R"({"files":[)" + listed + "]}");

  const json::Value exported = ok(run("export_llm_context", R"({"projectId":)" + q(id_) + R"(,"savePath":)" +
                                                                q((root_.path() / "Exports").string()) + "}"));
  ASSERT_TRUE(exported.is_object());
  EXPECT_FALSE(fs::exists(pack_ / ".pack-next"));
  // The manifests the journal does not name are not the committed pack's.
  EXPECT_FALSE(fs::exists(pack_ / "consent-manifest.json"));
  EXPECT_NE(files_md().find("Mooring note 1, staged version"), std::string::npos);
  const std::string bundle = test::read_file(exported.find("primary_output_path")->as_string());
  EXPECT_NE(bundle.find("Mooring note 1, staged version"), std::string::npos);
}

// Nothing converts: the pack is not rewritten, and until something converts an unchanged rebuild
// answers the same failure rather than "no changes" or "complete".
TEST_F(PackWholeE2e, ABuildInWhichEveryItemFailsLeavesThePackAndItsFailureStands) {
  const fs::path docs = root_.path() / "docs";
  test::write_file(docs / "Plan.txt", "Dredge the channel in May.\n");
  select({docs.string()});
  ASSERT_TRUE(ok(build()).is_object());
  const auto before = pack_digest(pack_);

  fs::remove(docs / "Plan.txt");
  test::write_file(docs / "Plan.docx", "this is no word document");
  const test::InvokeRun failed = build();
  const std::string error = err_of(failed);
  EXPECT_TRUE(error.starts_with("The build failed: Plan.docx could not be converted")) << error;
  EXPECT_TRUE(error.ends_with("(the last complete pack was kept as it was)")) << error;
  EXPECT_EQ(pack_digest(pack_), before);
  EXPECT_NE(files_md().find("Dredge the channel in May."), std::string::npos);

  const test::InvokeRun again = build();
  EXPECT_EQ(err_of(again), error);
  EXPECT_EQ(again.out.find("No changes since the last build"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find(R"("event":"varnelith-complete")"), std::string::npos) << again.out;
  EXPECT_EQ(status(), "failed");
  EXPECT_EQ(pack_digest(pack_), before);

  test::write_file(docs / "Notes.txt", "Buoys are red to port.\n");
  ASSERT_TRUE(ok(build()).is_object());
  EXPECT_EQ(status(), "complete");
}

// The consent manifest of a build with metadata goes with the next build without metadata: its
// export says no manifest was written, not what the old one allowed.
TEST_F(PackWholeE2e, ConsentTurnedOffLeavesNoManifestForTheExportToRead) {
  const fs::path docs = write_docs(3, "first");
  select({docs.string()});
  json::Value settings = ok(run("get_settings"));
  json::Value* consent = member(settings, "consent");
  ASSERT_NE(consent, nullptr) << json::write_compact(settings);
  *member(*consent, "include_metadata") = json::Value(true);
  json::Value* defaults = member(*consent, "defaults");
  ASSERT_NE(defaults, nullptr);
  *member(*defaults, "training_allowed") = json::Value(true);
  ok(run("update_settings", R"({"newSettings":)" + json::write_compact(settings) + "}"));
  ASSERT_TRUE(ok(build()).is_object());
  ASSERT_TRUE(fs::exists(pack_ / "consent-manifest.json"));

  *member(*consent, "include_metadata") = json::Value(false);
  ok(run("update_settings", R"({"newSettings":)" + json::write_compact(settings) + "}"));
  write_docs(3, "second");
  ASSERT_TRUE(ok(build()).is_object());
  EXPECT_FALSE(fs::exists(pack_ / "consent-manifest.json"));

  const fs::path exports = root_.path() / "Exports";
  const json::Value exported =
      ok(run("export_llm_context", R"({"projectId":)" + q(id_) + R"(,"savePath":)" + q(exports.string()) + "}"));
  ASSERT_TRUE(exported.is_object());
  const std::string bundle = test::read_file(exported.find("primary_output_path")->as_string());
  EXPECT_NE(bundle.find("metadata_enabled: false"), std::string::npos);
  EXPECT_NE(bundle.find("training_permitted: false"), std::string::npos);
  EXPECT_NE(bundle.find("No consent manifest was written for this pack."), std::string::npos);
  EXPECT_NE(bundle.find("Mooring note 1, second version."), std::string::npos);
}

}  // namespace
}  // namespace vl
