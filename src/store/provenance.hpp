// Provenance kept in the project database: the sections each source file was cut into, the
// replacements anonymization made in them, the project's anonymization rules, and the version
// columns of the file rows; and the search for the project and file version of one section.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "utils/database.hpp"
#include "model/provenance.hpp"

namespace vl::store {

// One section to store.
struct SectionRecord {
  std::string section_id;
  std::string file_id;
  std::string author_id;
  std::string section_hash;
  std::int32_t section_index = 0;
  std::int32_t char_start = 0;
  std::int32_t char_end = 0;
  std::int32_t token_estimate = 0;
  std::int32_t file_version = 0;
};

// Where a section lies in its file: [char_start, char_end).
struct SectionSpan {
  std::string section_id;
  std::int32_t char_start = 0;
  std::int32_t char_end = 0;
};

// One replacement made in a file's text.
struct RedactionEntry {
  std::string original_value;
  std::string replacement_value;
  std::string rule_id;
  std::int32_t offset = 0;  // position in the file's text
};

struct SectionListEntry {
  std::string section_id;
  std::string file_id;
  std::string author_id;
  std::int32_t section_index = 0;
  std::string section_hash;
  std::int32_t token_estimate = 0;
  friend bool operator==(const SectionListEntry&, const SectionListEntry&) = default;
};

// Not atomic: a failure leaves the rows before it, which the caller's next run for the file
// removes with the two deletes. Empty lists neither open nor create the database.
Result<void> insert_sections(std::string_view project_id, const std::vector<SectionRecord>& sections);
Result<void> insert_sections(db::Connection& c, std::string_view project_id,
    const std::vector<SectionRecord>& sections);
// Each entry goes to the first span that holds its offset, or to no section.
Result<void> insert_redaction_map_rows(std::string_view project_id, std::string_view file_id,
                                       const std::vector<SectionSpan>& spans,
                                       const std::vector<RedactionEntry>& entries);
Result<void> insert_redaction_map_rows(db::Connection& c, std::string_view project_id, std::string_view file_id,
                                       const std::vector<SectionSpan>& spans,
                                       const std::vector<RedactionEntry>& entries);
Result<void> delete_sections_for_file(std::string_view project_id, std::string_view file_id);
Result<void> delete_sections_for_file(db::Connection& c, std::string_view project_id, std::string_view file_id);
Result<void> delete_redaction_map_for_file(std::string_view project_id, std::string_view file_id);
Result<void> delete_redaction_map_for_file(db::Connection& c, std::string_view project_id, std::string_view file_id);

// The section writes of many files on one connection, as the operations above do them: each
// statement prepared once, and the writes gathered in transactions that are committed at least
// every max_open, so that other writers of the project wait no longer than that. Writes not yet
// committed are rolled back when the writer goes without commit().
class SectionWriter {
 public:
  static constexpr std::chrono::milliseconds max_open{250};
  // The rows' `created_at` is read from `now` (the system clock when none is given).
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  static Result<SectionWriter> open(db::Connection& c, std::string_view project_id, WallClock now = {});

  Result<void> delete_redaction_map_for_file(std::string_view file_id);
  Result<void> delete_sections_for_file(std::string_view file_id);
  Result<void> insert_sections(const std::vector<SectionRecord>& sections);
  Result<void> insert_redaction_map_rows(std::string_view file_id, const std::vector<SectionSpan>& spans,
                                         const std::vector<RedactionEntry>& entries);
  // Commits when the open transaction has been open for max_open; between files.
  Result<void> commit_if_due();
  Result<void> commit();

 private:
  SectionWriter(db::Connection& c, std::string project_id, db::Statement insert_section, db::Statement insert_redaction,
                db::Statement delete_sections, db::Statement delete_redactions, WallClock now)
      : connection_(&c), project_id_(std::move(project_id)), insert_section_(std::move(insert_section)),
        insert_redaction_(std::move(insert_redaction)), delete_sections_(std::move(delete_sections)),
        delete_redactions_(std::move(delete_redactions)), now_(std::move(now)) {}
  Result<void> in_transaction();
  std::string now_text() const;

  db::Connection* connection_;
  std::string project_id_;
  db::Statement insert_section_;
  db::Statement insert_redaction_;
  db::Statement delete_sections_;
  db::Statement delete_redactions_;
  std::optional<db::Transaction> transaction_;
  std::chrono::steady_clock::time_point opened_;
  WallClock now_;
};

Result<std::vector<model::AnonymizationRule>> get_anonymization_rules(std::string_view project_id);
Result<std::vector<model::AnonymizationRule>> get_anonymization_rules(db::Connection& c, std::string_view project_id);
// Ordered by file id, then section index.
Result<std::vector<SectionListEntry>> list_sections(std::string_view project_id);
Result<std::vector<SectionListEntry>> list_sections(db::Connection& c, std::string_view project_id);

// Indented JSON arrays for the provenance kit, members of each object in byte order of their keys.
Result<std::string> export_redaction_map(std::string_view project_id);
Result<std::string> export_version_metadata(std::string_view project_id);

// Searches the project databases, in byte order of their folder names, for the section.
Result<model::FileVersionRecord> query_section_provenance(std::string_view section_id);

}  // namespace vl::store
