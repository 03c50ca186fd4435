// The manifests stage, after splitting: the consent and contribution manifests, their texts made
// on threads of their own while combining and splitting run, and the build's file rows, written
// on a thread of their own while splitting runs and kept only when this stage says so.
// Takes: the run after processing (its collections and detection). Hands on: the manifests in the
// pack folder, the file rows committed and `conversion_state_saved`.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "commands/pack_build/build_run.hpp"
#include "json/result.hpp"
#include "utils/database.hpp"
#include "store/metadata_db.hpp"

namespace vl::commands::build {

// The manifests' texts, made from the database and the build's results on two threads of their
// own while combining and splitting run; the build thread only writes them, in their order, after
// the knowledge index. Made beside combining's texts, they raise the build's peak memory (by
// about a third for 5,000 small files) but take their time off the build's path.
struct ManifestTexts {
  std::optional<std::string> consent;  // with the metadata consent only
  bool contribution_due = false;       // a default author and files to credit
  // The contribution manifest in pieces that follow one another (made on threads of their own),
  // or why the stored sections could not be listed for it.
  Result<std::vector<std::string>> contribution = std::vector<std::string>();
  // What the contribution manifest was made from, freed on a thread of its own once the text was
  // made; the end of the texts waits for it.
  std::future<void> inputs_freed;
};

// Both read only: the build thread changes none of what they read until it takes the texts. The
// trees are dropped as soon as their texts are made.
std::optional<std::string> make_consent_text(const BuildRun& run);
ManifestTexts make_contribution_text(BuildRun& run);

// The two manifests' texts, each on a thread of its own.
struct ManifestsInMaking {
  std::future<std::optional<std::string>> consent;
  std::future<ManifestTexts> contribution;
  ManifestTexts take() {
    ManifestTexts texts = contribution.get();
    texts.consent = consent.get();
    return texts;
  }
};

// The build's file rows, written into the database on a thread of their own while splitting
// runs, but kept (committed) only when the manifests stage says so: a build that fails before
// leaves none, as when they were written there.
class PendingFileRows {
 public:
  PendingFileRows() = default;
  PendingFileRows(const PendingFileRows&) = delete;
  PendingFileRows& operator=(const PendingFileRows&) = delete;
  ~PendingFileRows() {
    decide(false);
    if (written_.valid()) written_.wait();
  }

  void start(BuildRun& run) {
    if (run.collections.file_metadata_updates.empty() || !run.db) return;
    written_ = std::async(std::launch::async, [this, &run]() -> Result<void> {
      VL_TRY(db::Connection c, store::open_metadata_db(run.project.project_id));
      return store::upsert_file_metadata_batch_when(c, run.project.project_id, run.collections.file_metadata_updates,
                                                    [this] { return keep_decided_.get(); });
    });
  }
  // The rows are kept; their result (when they were started).
  Result<void> keep() {
    decide(true);
    if (!written_.valid()) return {};
    return written_.get();
  }

 private:
  void decide(bool keep) {
    if (decided_) return;
    decided_ = true;
    keep_.set_value(keep);
  }

  std::promise<bool> keep_;
  std::future<bool> keep_decided_ = keep_.get_future();
  bool decided_ = false;
  std::future<Result<void>> written_;
};

// The manifests and the file records of the build; a pack without them is not complete, so any
// failure here ends the build. `rows_kept`, when given, runs once the file rows are kept, before
// the contribution manifest is written.
Result<void> manifests_stage(BuildRun& run, ManifestTexts texts, PendingFileRows& rows,
                             const std::function<void()>& rows_kept = {});

}  // namespace vl::commands::build
