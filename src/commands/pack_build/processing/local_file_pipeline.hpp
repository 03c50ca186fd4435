// The local-file pipeline of the processing stage: each new or changed local file is hashed,
// converted, normalised and written as its individual document on all cores, a bounded window
// ahead of the file the stage takes, and handed over strictly in the files' order together with
// the records the stage links in (its status, facts, section rows and file row).
// Takes: the stage's jobs (one per file, named before any is converted) and the build's frame.
// Hands on: a PreparedFile per job, in order, through PreparedFiles::take.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/combining/section_rows.hpp"
#include "json/result.hpp"
#include "model/provenance.hpp"
#include "store/file_metadata.hpp"
#include "utils/hash.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::commands::build {

// One local file as the processing stage knows it before its conversion: what the database and
// the names say about it.
struct LocalFileJob {
  std::filesystem::path path;
  std::string key;
  std::string file_id;
  std::string name_base;  // of its document's name, from its path alone
  std::optional<std::string> previous_checksum;  // its stored row's checksum
  std::int32_t version = 1;
  std::optional<std::string> digest;  // as the checking stage computed it
  // The file's size and time as they stood before its content was first read (the walk's), which
  // the facts after its conversion are compared with. Without them the digest is taken again.
  std::optional<utils::FileStatus> before;
  std::string file_name;  // of its path, for its progress events
  std::string file_type;
  // Where its document will go: the names are handed out in the files' order before any is
  // converted, so the document can be written where it is prepared, off the stage's thread.
  // Empty for a name handed out twice (stored names can repeat): the stage writes those in order.
  std::string stem;
  std::filesystem::path output;
};

// What the stage records of a file whose document was written where it was prepared, made there
// whole, down to the entries of the stage's maps: the stage's thread only links them in, in order.
struct PreparedRecords {
  std::map<std::string, std::string>::node_type converted;  // its text stays on disk only
  std::map<std::string, BuildCollections::DocumentOnDisk>::node_type on_disk;
  std::map<std::string, model::ManifestFileStatus>::node_type status;
  std::map<std::string, std::string>::node_type checksum;
  std::map<std::string, std::string>::node_type modified;
  std::map<std::string, std::uint64_t>::node_type size;
  store::FileMetadataUpsert update;
};

// The part of one file that needs neither the events nor the database (its digest, conversion
// and normalised text), so that it can run on a worker while earlier files are being written.
struct PreparedFile {
  bool skipped = false;  // not run because the build was being cancelled
  Result<std::string> digest = fail_text("not prepared");
  Result<core::ConvertedDocument> converted = fail_text("not prepared");
  // The individual document (front matter and notice included) is written to the job's
  // `output` where it is prepared and not kept: only its size, and its write, never tried when
  // there is no document. A job without an `output` keeps the text for the stage to write.
  std::string written;
  std::size_t written_size = 0;
  std::optional<Result<void>> stored;
  FileSectionRows rows;
  bool on_disk = false;  // the document is there after the write
  // Where the last pack's document that the write replaced went (DocumentFrame::keep_replaced):
  // a build that stops before it takes this file puts it back. Empty when there was none.
  std::filesystem::path replaced;
  // The file's facts recorded for the next build: those it had before it was read, which its
  // facts after the conversion matched, unless `changed_while_read`.
  Result<std::string> modified = fail_text("not prepared");
  Result<std::uint64_t> size = fail_text("not prepared");
  std::optional<utils::FileStatus> before;  // what the read started from, when known
  // Written to while it was read: its document may hold text from before the edit, so the facts
  // recorded are those of before the read, which no longer match the file; the next build
  // converts it again.
  bool changed_while_read = false;
  std::optional<utils::FileStatus> after;  // the facts read after the conversion
  std::optional<PreparedRecords> records;  // when written and its facts read
};

// What every file's individual document takes from the build besides the file; fixed while
// the files are prepared.
struct DocumentFrame {
  const model::ConsentSettings& consent;
  const std::string& project_id;
  const context_pack::DisplayPaths& display_paths;
  const std::string& default_author_id;
  // What every file's conversion is asked for alike; a file adds its own id, version and digest
  // when it starts (one copy for all rather than one kept per file).
  const core::ConversionOptions& conversion;
  const WallClock& now;  // the build's, for the front matter and the file rows
  // A document written ahead first moves the last pack's document it replaces beside it, under
  // replaced_document_suffix; without this the last pack's document is written over.
  bool keep_replaced = false;
};


// The document written ahead for a file the stage never took, which stands for nothing the
// build records: the last pack's document it replaced is put back, else it goes. The file's
// facts are still the old ones, so a new document there could pass for current.
void undo_written_ahead(const std::filesystem::path& output, const PreparedFile& file);

// How far a file's conversion is, as its converter reports it (pages of a long PDF).
struct ConversionProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
};
// Where the files stand while the stage waits for one: how many are prepared, in whatever order
// they ended, and the first of the files in conversion (none while no file is), with the parts of
// it done of the parts in all (0 of 0 when unknown).
struct PipelinePace {
  std::size_t finished = 0;
  std::optional<std::size_t> converting;
  std::uint64_t parts_done = 0;
  std::uint64_t parts_total = 0;
};
// Told on the stage's thread as files end while it waits, and at least this often besides.
using PaceWatcher = std::function<void(const PipelinePace&)>;
constexpr auto heartbeat_interval = std::chrono::seconds(1);

// The manifest status of a file's document.
model::ManifestFileStatus document_status(const std::string& key, const std::filesystem::path& output,
                                          const core::ConvertedDocument& document);
// The file's row for the next build, with the facts of its conversion.
store::FileMetadataUpsert file_row_update(const LocalFileJob& job, const std::string& output_filename,
                                          const std::string& default_author_id, const std::string& digest,
                                          const std::string& modified, std::uint64_t size,
                                          std::string_view version_timestamp);

// Links a node made elsewhere into `map`; an entry already there takes its value.
template <typename Map>
void link_node(Map& map, typename Map::node_type node) {
  // Files are linked in the walk's order, which is nearly always their keys' order: at the end,
  // a node takes one comparison rather than a descent past thousands of long paths.
  const auto at = map.insert(map.end(), std::move(node));
  if (!node.empty()) at->second = std::move(node.mapped());
}

// One file prepared on the calling thread; `told`, when given, hears the conversion's progress
// instead of `progress`.
PreparedFile prepare_local_file(const LocalFileJob& job, bool summaries, bool local_ai, const DocumentFrame& frame,
                                ConversionProgress* progress,
                                std::function<void(std::uint64_t, std::uint64_t)> told = nullptr);
// Several files converted together: small ones share a worker's round trip. Without summaries
// only (a summary is asked for one file at a time). `ended` hears of each file (its place in
// `jobs`) as its conversion ends, in whatever order that is.
std::vector<std::unique_ptr<PreparedFile>> prepare_local_files(std::span<const LocalFileJob> jobs,
                                                               const DocumentFrame& frame,
                                                               ConversionProgress* progress,
                                                               const std::function<void(std::size_t)>& ended);

// Prepares the files ahead of the stage on all cores, a bounded window ahead of the file the
// stage takes, and hands the results over strictly in order. While the stage waits for a file it
// hears how far the others are, so that what it tells follows the work and not the hand-over.
class PreparedFiles {
 public:
  // The most files a worker is handed in one round trip.
  static constexpr std::size_t most_files_at_once = 16;

  PreparedFiles(const std::vector<LocalFileJob>& jobs, std::size_t workers, bool summaries, bool local_ai,
                DocumentFrame frame, const std::atomic<bool>& cancel)
      : jobs_(jobs), summaries_(summaries), local_ai_(local_ai), frame_(frame), cancel_(cancel), slots_(jobs.size()),
        progress_(std::make_unique<ConversionProgress[]>(jobs.size())), ended_(jobs.size(), 0),
        // Wide: a file waiting for the stage holds only its facts and section rows, and a slow
        // file should not hold up the threads behind it.
        window_(std::max<std::size_t>(32 * workers, 64)),
        thread_count_(std::min(workers, jobs.size())), working_(thread_count_) {
    for (std::size_t w = 0; w < thread_count_; ++w) threads_.emplace_back([this, w] { work(w); });
  }
  PreparedFiles(const PreparedFiles&) = delete;
  PreparedFiles& operator=(const PreparedFiles&) = delete;
  ~PreparedFiles() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_open_.notify_all();
    for (std::thread& t : threads_) t.join();
    // A stage that stopped early (cancelled, or ended in error) leaves no document it never got
    // to (undo_written_ahead).
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i] && slots_[i]->stored && slots_[i]->stored->ok()) undo_written_ahead(jobs_[i].output, *slots_[i]);
    }
  }

  // File i, once prepared; `watch` is told of the others as they end while the stage waits for
  // it, every second besides, and once as the stage comes for it.
  PreparedFile take(std::size_t i, const PaceWatcher& watch) {
    std::unique_ptr<PreparedFile> got;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      taken_ = i + 1;
      work_open_.notify_one();  // the window moved on by one file: one worker may start it
      for (;;) {
        const PipelinePace pace = pace_locked(i);
        lock.unlock();
        watch(pace);
        lock.lock();
        if (threads_.empty() || slots_[i]) break;
        const std::uint64_t seen = changes_;
        slot_filled_.wait_for(lock, heartbeat_interval, [&] { return slots_[i] != nullptr || changes_ != seen; });
      }
      got = std::move(slots_[i]);
    }
    if (!got || got->skipped) return prepare_here(i, watch);
    return std::move(*got);
  }

 private:
  // On the stage's own thread the conversion's progress can be told as it comes, every second.
  PreparedFile prepare_here(std::size_t i, const PaceWatcher& watch) {
    PipelinePace pace;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pace = pace_locked(i);
    }
    pace.converting = i;
    watch(pace);
    auto last = std::chrono::steady_clock::now();
    PreparedFile out = prepare_local_file(jobs_[i], summaries_, local_ai_, frame_, nullptr,
                                          [&](std::uint64_t done, std::uint64_t total) {
                                            const auto now = std::chrono::steady_clock::now();
                                            if (now - last < heartbeat_interval) return;
                                            last = now;
                                            pace.parts_done = done;
                                            pace.parts_total = total;
                                            watch(pace);
                                          });
    std::lock_guard<std::mutex> lock(mutex_);
    note_ended_locked(i);
    return out;
  }

  // The files a worker has in hand, converted in their order; `next` is the one in conversion.
  struct InHand {
    std::size_t next = 0;
    std::size_t end = 0;
  };

  void note_ended_locked(std::size_t i) {
    if (ended_[i]) return;
    ended_[i] = 1;
    ++finished_;
    ++changes_;
  }

  // One of worker w's files ended: the next in its hand is now being converted.
  void ended(std::size_t w, std::size_t i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      note_ended_locked(i);
      InHand& hand = working_[w];
      while (hand.next < hand.end && ended_[hand.next]) ++hand.next;
    }
    slot_filled_.notify_one();
  }

  // The file told as the current one is the first in the selection's order of those being
  // converted: a slow file stays named until it is done, while the count goes on past it. While
  // no worker has begun one (they are still starting), it is `waited`, the file the stage waits
  // for, unless that one is prepared: else a conversion shorter than a heartbeat is never named.
  PipelinePace pace_locked(std::size_t waited) const {
    PipelinePace pace{.finished = finished_};
    for (const InHand& hand : working_) {
      if (hand.next < hand.end && (!pace.converting || hand.next < *pace.converting)) pace.converting = hand.next;
    }
    if (!pace.converting && !slots_[waited]) pace.converting = waited;
    if (pace.converting) {
      pace.parts_done = progress_[*pace.converting].done.load(std::memory_order_relaxed);
      pace.parts_total = progress_[*pace.converting].total.load(std::memory_order_relaxed);
    }
    return pace;
  }

  void work(std::size_t w) {
    for (;;) {
      std::size_t first = 0;
      std::size_t count = 1;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_open_.wait(lock, [&] { return stop_ || next_ >= jobs_.size() || next_ < taken_ + window_; });
        if (stop_ || next_ >= jobs_.size()) return;
        first = next_;
        // Several files at once, within the window and a fair share of what is left: small files
        // then share a worker's round trip.
        if (!summaries_) {
          const std::size_t left = jobs_.size() - next_;
          const std::size_t share = std::max<std::size_t>(1, left / (2 * thread_count_));
          count = std::min({most_files_at_once, share, taken_ + window_ - next_});
        }
        next_ += count;
        working_[w] = {first, first + count};
      }
      std::vector<std::unique_ptr<PreparedFile>> prepared(count);
      const bool skipped = cancel_.load(std::memory_order_relaxed);
      if (skipped) {
        for (auto& p : prepared) p = std::make_unique<PreparedFile>();
        for (auto& p : prepared) p->skipped = true;
      } else if (count == 1) {
        prepared[0] = std::make_unique<PreparedFile>(
            prepare_local_file(jobs_[first], summaries_, local_ai_, frame_, &progress_[first]));
      } else {
        prepared = prepare_local_files(std::span(jobs_).subspan(first, count), frame_, &progress_[first],
                                       [this, w, first](std::size_t k) { ended(w, first + k); });
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t k = 0; k < count; ++k) {
          if (!skipped) note_ended_locked(first + k);
          slots_[first + k] = std::move(prepared[k]);
        }
        working_[w] = {};
        ++changes_;
      }
      slot_filled_.notify_one();  // only the stage's own thread waits for a slot
    }
  }

  const std::vector<LocalFileJob>& jobs_;
  const bool summaries_;
  const bool local_ai_;
  const DocumentFrame frame_;
  const std::atomic<bool>& cancel_;
  // Filled only inside the window: a slot per file held inline would be touched for every file
  // of a large folder, when only a window's worth is ever waiting.
  std::vector<std::unique_ptr<PreparedFile>> slots_;
  std::unique_ptr<ConversionProgress[]> progress_;
  std::vector<char> ended_;  // the file's conversion has ended (not always yet handed over)
  const std::size_t window_;
  const std::size_t thread_count_;
  std::vector<InHand> working_;  // one per worker
  std::mutex mutex_;
  std::condition_variable work_open_;    // workers wait here for a file inside the window
  std::condition_variable slot_filled_;  // the stage waits here for the file it takes next, or any end
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  std::size_t finished_ = 0;
  std::uint64_t changes_ = 0;  // raised with every end, so the waiting stage wakes for it
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vl::commands::build
