// How a build's combined files, navigation, index, export-gate files and manifests become the pack
// together: the build writes them into a staging folder inside the pack folder (".pack-next"), and
// at its end a journal naming every file of the new pack is put on disk and the staged files are
// renamed into place, what the new pack does not hold removed. A commit cut short (a kill, a lost
// rename) is finished by the next build or export from its journal; a staging folder without a
// journal is what a build left that never completed, and it goes. Until a journal is on disk the
// pack is the last complete one, byte for byte. The individual documents keep their own road: the
// pack's combined files hold their texts, never a pointer to one being written.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"

namespace vl::commands::build {

inline constexpr std::string_view staging_folder_name = ".pack-next";
// Inside the staging folder; once it is there, the commit is decided.
inline constexpr std::string_view commit_journal_file = ".commit.json";
// Inside the staging folder: a link to each file of the last pack that the commit replaces, so
// that freeing it is left to the staging folder's removal, after the commit.
inline constexpr std::string_view replaced_folder_name = ".replaced";
// The files beside "combined" that are committed with it are the consent and contribution
// manifests: a build that does not write one leaves none, where an older one would be read as its.
// The new pack while a build writes it. Gone without a commit, it takes its staging folder with it.
class PackStaging {
 public:
  // Finishes or discards what an earlier commit left (recover_pack_commit), then makes an empty
  // staging folder with its "combined".
  static Result<PackStaging> open(const std::filesystem::path& pack_folder);
  PackStaging(PackStaging&& other) noexcept;
  PackStaging& operator=(PackStaging&&) = delete;
  PackStaging(const PackStaging&) = delete;
  PackStaging& operator=(const PackStaging&) = delete;
  ~PackStaging();

  // Where the build writes what goes into "combined", and the side files.
  std::filesystem::path combined() const { return root_ / "combined"; }
  const std::filesystem::path& side() const { return root_; }

  // The new pack holds this file of the current pack unchanged ("combined/{name}" or a side
  // file's name), though it was not staged.
  void keep(std::string relative) { kept_.insert(std::move(relative)); }
  // Every file of the current pack's "combined" and every side file, unless staged anew.
  void keep_current_files();

  // Makes the staged and kept files the pack: the staged files flushed to disk, the journal
  // written, then the renames (recover_pack_commit's road). An error before the journal is on
  // disk leaves the last pack as it was; one after it is finished by the next build or export.
  // `before_renames`, when given, runs once the files are on disk and before the first rename:
  // whatever still reads them in the staging folder has its end there.
  Result<void> commit(const std::function<void()>& before_renames = {});
  // Files of the pack folder that go when the staging folder goes, committed or not (the last
  // pack's documents a build set aside and then replaced): freeing them waits for that.
  void free_with_staging(std::vector<std::filesystem::path> files) {
    replaced_.insert(replaced_.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  }
  // The journal is on disk: the new pack is decided, whatever comes after.
  bool decided() const { return decided_; }

 private:
  PackStaging(std::filesystem::path pack_folder, std::filesystem::path root)
      : pack_(std::move(pack_folder)), root_(std::move(root)) {}
  void discard();
  // Links each file of the pack that a staged one replaces into replaced_folder_name.
  void set_aside_replaced(const std::set<std::string>& files);
  // The journal removed, the staging folder removed on a thread of its own.
  void remove_later();
  std::filesystem::path pack_;
  std::filesystem::path root_;
  std::set<std::string> kept_;
  bool done_ = false;
  bool decided_ = false;
  // The links set_aside_replaced made, and the files handed to free_with_staging.
  std::vector<std::filesystem::path> replaced_;
  // Once committed, the staging folder's removal on a thread of its own (freeing the replaced
  // files takes a while); the staging's end waits for it.
  std::future<void> removal_;
};

// Finishes a commit whose journal is on disk (renames the staged files still there into place,
// removes every file of "combined", every side file and every ".zip" of the pack folder the
// journal does not name) or removes a staging folder without one; nothing to do for a pack folder
// without staging. Safe to run again after any interruption.
Result<void> recover_pack_commit(const std::filesystem::path& pack_folder);
// The same for the pack of a project, before its pack is read (an export); a project without a
// pack folder has nothing to recover.
Result<void> recover_project_pack(std::string_view project_id);

}  // namespace vl::commands::build
