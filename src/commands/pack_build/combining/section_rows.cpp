// The section rows of a build's local files, written on a thread of their own.
#include "commands/pack_build/combining/section_rows.hpp"

#include <fmt/format.h>

#include <utility>

#include "store/metadata_db.hpp"

namespace vl::commands::build {

Result<std::unique_ptr<SectionRowWriter>> SectionRowWriter::open(std::string_view project_id) {
  VL_TRY(db::Connection connection, store::open_metadata_db(project_id));
  std::unique_ptr<SectionRowWriter> out(new SectionRowWriter(std::move(connection)));
  // The statements refer to the connection, which stays where it is inside the writer.
  VL_TRY(store::SectionWriter writer, store::SectionWriter::open(out->connection_, project_id));
  out->writer_.emplace(std::move(writer));
  out->thread_ = std::thread([w = out.get()] { w->run(); });
  return out;
}

SectionRowWriter::SectionRowWriter(db::Connection connection) : connection_(std::move(connection)) {}

SectionRowWriter::~SectionRowWriter() { (void)finish(); }

void SectionRowWriter::add(FileSectionRows rows) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return failure_ || closing_ || finished_ || queue_.size() < max_queued; });
    if (failure_ || closing_ || finished_) return;
    queue_.push_back(std::move(rows));
  }
  changed_.notify_one();
}

std::optional<std::string> SectionRowWriter::failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

Result<void> SectionRowWriter::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return failure_ ? Result<void>(fail_text(*failure_)) : Result<void>();
    closing_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  if (failure_) return fail_text(*failure_);
  return {};
}

// As the build did them on its own thread: the file's redactions and sections go, then its new
// rows come; the texts are those a failed file ends the build with.
Result<void> SectionRowWriter::write(const FileSectionRows& rows) {
  store::SectionWriter& writer = *writer_;
  if (auto deleted = writer.delete_redaction_map_for_file(rows.file_id); !deleted) {
    return fail("Failed to delete existing redaction_map for file: {}", deleted.error().text);
  }
  if (auto deleted = writer.delete_sections_for_file(rows.file_id); !deleted) {
    return fail("Failed to delete existing sections for file: {}", deleted.error().text);
  }
  if (auto inserted = writer.insert_sections(rows.sections); !inserted) {
    return fail("Failed to insert sections: {}", inserted.error().text);
  }
  if (rows.redactions.empty()) return {};
  if (auto inserted = writer.insert_redaction_map_rows(rows.file_id, rows.spans, rows.redactions); !inserted) {
    return fail("Failed to insert redaction_map: {}", inserted.error().text);
  }
  return {};
}

void SectionRowWriter::run() {
  for (;;) {
    FileSectionRows rows;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Nothing waiting: the rows so far go in now, so that no transaction stays open while the
      // build works on a slow file and the project's other writers wait.
      if (queue_.empty() && !closing_) {
        lock.unlock();
        Result<void> committed = writer_->commit();
        lock.lock();
        if (!committed) {
          failure_ = fmt::format("Failed to insert sections: {}", committed.error().text);
          queue_.clear();
          room_.notify_all();
          return;
        }
      }
      changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) break;  // closing, and everything handed over is written
      rows = std::move(queue_.front());
      queue_.pop_front();
    }
    room_.notify_one();
    Result<void> written = write(rows);
    if (written) {
      if (auto committed = writer_->commit_if_due(); !committed) {
        written = fail("Failed to insert sections: {}", committed.error().text);
      }
    }
    if (!written) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = written.error().text;
        queue_.clear();
      }
      room_.notify_all();
      break;
    }
  }
  // The rows written so far stay, also those before a failure.
  Result<void> committed = writer_->commit();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!committed && !failure_) failure_ = fmt::format("Failed to insert sections: {}", committed.error().text);
}

}  // namespace vl::commands::build
