// The section rows of a build's local files, written on a thread and a connection of their own
// while the build goes on with the next file.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/result.hpp"
#include "store/provenance.hpp"
#include "utils/database.hpp"

namespace vl::commands::build {

// One file's rows: its earlier sections and redactions give way to these.
struct FileSectionRows {
  std::string file_id;
  std::vector<store::SectionRecord> sections;
  std::vector<store::SectionSpan> spans;
  std::vector<store::RedactionEntry> redactions;
};

// Writes the files' rows in the order they were handed over, in transactions committed at least
// every SectionWriter::max_open. The first failure stops the writing; the rows before it stay.
class SectionRowWriter {
 public:
  static Result<std::unique_ptr<SectionRowWriter>> open(std::string_view project_id);
  SectionRowWriter(const SectionRowWriter&) = delete;
  SectionRowWriter& operator=(const SectionRowWriter&) = delete;
  ~SectionRowWriter();

  void add(FileSectionRows rows);
  // The text of the first failed write so far, as the build ends with it.
  std::optional<std::string> failure();
  // Waits until every row handed over is written and committed; the first failure, if any.
  Result<void> finish();

 private:
  explicit SectionRowWriter(db::Connection connection);
  void run();
  Result<void> write(const FileSectionRows& rows);

  db::Connection connection_;
  std::optional<store::SectionWriter> writer_;
  // Files handed over and not yet written, at most: the build waits rather than run far ahead of
  // the disk, and a cancel waits for no more than these.
  static constexpr std::size_t max_queued = 1024;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable room_;
  std::deque<FileSectionRows> queue_;
  bool closing_ = false;
  bool finished_ = false;
  std::optional<std::string> failure_;
  std::thread thread_;
};

}  // namespace vl::commands::build
