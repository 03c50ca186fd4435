// Sections, redaction map, anonymization rules and file versions.
#include "store/provenance.hpp"

#include <algorithm>
#include <system_error>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "store/metadata_db.hpp"
#include "utils/app_dirs.hpp"
#include "utils/database.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"

namespace vl::store {

namespace fs = std::filesystem;

namespace {

// Missing text becomes a default-constructed Value instead of an empty string, so a NULL column
// and an empty one stay distinct and the key is still written in the exported object.
json::Value optional_text_value(std::optional<std::string> text) {
  return text ? json::Value(std::move(*text)) : json::Value();
}
// The test is for presence, not for the number itself: a stored 0 is exported as 0, and only an
// absent value takes the default Value.
json::Value optional_int_value(std::optional<std::int32_t> n) { return n ? json::Value(*n) : json::Value(); }

// Runs the export query and writes one object per row as an indented array. A row that cannot
// be read fails with the read's own text. Writing cannot fail: the values are built here.
template <class F>
Result<std::string> export_rows(std::string_view project_id, std::string_view sql, const db::QueryFailures& failures,
                                F&& row_value) {
  VL_TRY(db::Connection c, open_metadata_db(project_id));
  json::Array rows;
  // The project id fills the single placeholder of the query, so a query passed in here must have
  // exactly one. The first row that fails ends the export, and the rows gathered so far are
  // dropped with it.
  VL_TRY_VOID(db::for_each_row(c, sql, {project_id}, failures, [&](const db::Statement& row) -> Result<void> {
    VL_TRY(json::Value value, row_value(row));
    rows.push_back(std::move(value));
    return {};
  }));
  // When no row was gathered this writes an empty array; a project with nothing to export is not
  // an error.
  return json::write_indented(json::Value(std::move(rows)));
}

// Scans the spans in the order given, so the first match wins if spans overlap. The end is
// exclusive: with spans [0, 100) and [100, 250), offset 99 gives the first, 100 the second, and
// 250 gives no section.
std::optional<std::string> section_for_offset(const std::vector<SectionSpan>& spans, std::int32_t offset) {
  for (const SectionSpan& span : spans) {
    if (span.char_start <= offset && offset < span.char_end) return span.section_id;
  }
  return std::nullopt;
}

// Sub-folders of "projects" whose names are UTF-8, in byte order.
Result<std::vector<std::string>> project_folder_names() {
  VL_TRY(fs::path app_dir, utils::ensure_app_support_dir());
  const fs::path projects = app_dir / utils::projects_dir_name;
  std::error_code ec;
  // The error_code form reports a folder that cannot be opened through ec instead of throwing, so
  // the failure leaves as a Result like the others here.
  fs::directory_iterator it(projects, ec);
  if (ec) return fail("Failed to read projects dir: {}", ec.message());
  std::vector<std::string> names;
  // Advancing also reports through ec. An error on the way ends the listing, and the names
  // collected up to then are still sorted and returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // Plain files are passed over, and so is an entry whose type cannot be determined; one bad
    // entry does not stop the listing. A link to a folder counts as a folder, since is_directory
    // follows links.
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    std::string name = it->path().filename().string();
    if (utils::is_valid_utf8(name)) names.push_back(std::move(name));
  }
  // Directory iteration has no specified order. Sorting makes the search in
  // query_section_provenance repeatable: if two projects held the same section id, the folder that
  // sorts first would answer each time.
  std::sort(names.begin(), names.end());
  return names;
}

// What query_section_provenance needs from the sections table: the first two fields also serve as
// the key for looking up the file row.
struct SectionRow {
  std::string project_id, file_id, author_id, section_hash;
};

}  // namespace

namespace {

// The four statements are shared by the one-off functions and by SectionWriter, so both routes
// write the same columns. The numbered placeholders must stay in step with the bind lists in the
// run_ helpers below.
constexpr std::string_view insert_section_sql =
    "INSERT INTO sections (section_id, project_id, file_id, author_id, section_index, char_start, char_end, "
    "section_hash, token_estimate, file_version, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr std::string_view insert_redaction_sql =
    "INSERT INTO redaction_map (project_id, file_id, section_id, original_value, replacement_value, rule_id, "
    "offset, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view delete_sections_sql = "DELETE FROM sections WHERE project_id = ?1 AND file_id = ?2";
constexpr std::string_view delete_redactions_sql = "DELETE FROM redaction_map WHERE project_id = ?1 AND file_id = ?2";

// Runs one prepared statement once per section and stops at the first failure. It neither begins
// nor ends a transaction, so whether the earlier rows survive depends on the caller.
Result<void> run_section_inserts(db::Statement& statement, std::string_view project_id,
                                 const std::vector<SectionRecord>& sections, const std::string& now) {
  for (const SectionRecord& s : sections) {
    // Values are matched to ?1 to ?11 by position, and that order is not the field order of
    // SectionRecord: section_hash, for example, is the fourth field but the eighth value.
    auto done = statement.bind({s.section_id, project_id, s.file_id, s.author_id, s.section_index, s.char_start,
                                s.char_end, s.section_hash, s.token_estimate, s.file_version, now});
    if (done.ok()) done = statement.run();
    // Reset comes before the check, so the statement is ready for its next bind even after a
    // failed row; SQLite refuses new bindings on a statement that is still mid-run. The outcome is
    // already held in done.
    statement.reset();
    if (!done.ok()) return fail("Failed to insert section: {}", done.error().text);
  }
  return {};
}

// The section of each entry is worked out here rather than supplied by the caller, so the spans
// must belong to this same file and count positions the same way as the entry offsets.
Result<void> run_redaction_inserts(db::Statement& statement, std::string_view project_id, std::string_view file_id,
                                   const std::vector<SectionSpan>& spans, const std::vector<RedactionEntry>& entries,
                                   const std::string& now) {
  for (const RedactionEntry& e : entries) {
    // An offset outside all spans binds no section id, and the row is still stored. That is why
    // export_redaction_map reads section_id as optional.
    auto done = statement.bind({project_id, file_id, section_for_offset(spans, e.offset), e.original_value,
                                e.replacement_value, e.rule_id, e.offset, now});
    if (done.ok()) done = statement.run();
    statement.reset();
    if (!done.ok()) return fail("Failed to insert redaction_map row: {}", done.error().text);
  }
  return {};
}

// The prepared statement alone decides what is deleted; the table name only goes into the error
// text, so the two must be passed as a matching pair. A file with no rows is no failure, as a
// DELETE that matches nothing succeeds in SQL.
Result<void> run_file_delete(db::Statement& statement, std::string_view project_id, std::string_view file_id,
                             std::string_view table) {
  auto done = statement.bind({project_id, file_id});
  if (done.ok()) done = statement.run();
  statement.reset();
  if (!done.ok()) return fail("Failed to delete {} for file: {}", table, done.error().text);
  return {};
}

}  // namespace

Result<void> insert_sections(db::Connection& c, std::string_view project_id,
    const std::vector<SectionRecord>& sections) {
  if (sections.empty()) return {};
  auto prepared = c.prepare(insert_section_sql);
  if (!prepared.ok()) return fail("Failed to prepare insert sections: {}", prepared.error().text);
  // The time is read once for the call, so all rows of one list carry the same created_at.
  return run_section_inserts(prepared.value(), project_id, sections, utils::rfc3339_utc_now());
}

Result<void> insert_sections(std::string_view project_id, const std::vector<SectionRecord>& sections) {
  // Tested here as well as in the overload it forwards to, because by then the database would
  // already have been opened.
  if (sections.empty()) return {};
  VL_TRY(db::Connection c, open_metadata_db(project_id));
  return insert_sections(c, project_id, sections);
}

Result<void> insert_redaction_map_rows(db::Connection& c, std::string_view project_id, std::string_view file_id,
                                       const std::vector<SectionSpan>& spans,
                                       const std::vector<RedactionEntry>& entries) {
  if (entries.empty()) return {};
  auto prepared = c.prepare(insert_redaction_sql);
  if (!prepared.ok()) return fail("Failed to prepare insert redaction_map: {}", prepared.error().text);
  return run_redaction_inserts(prepared.value(), project_id, file_id, spans, entries, utils::rfc3339_utc_now());
}

Result<void> insert_redaction_map_rows(std::string_view project_id, std::string_view file_id,
                                       const std::vector<SectionSpan>& spans,
                                       const std::vector<RedactionEntry>& entries) {
  if (entries.empty()) return {};
  VL_TRY(db::Connection c, open_metadata_db(project_id));
  return insert_redaction_map_rows(c, project_id, file_id, spans, entries);
}

Result<void> delete_sections_for_file(db::Connection& c, std::string_view project_id, std::string_view file_id) {
  auto prepared = c.prepare(delete_sections_sql);
  if (!prepared.ok()) return fail("Failed to delete sections for file: {}", prepared.error().text);
  return run_file_delete(prepared.value(), project_id, file_id, "sections");
}

Result<void> delete_sections_for_file(std::string_view project_id, std::string_view file_id) {
  VL_TRY(db::Connection c, open_metadata_db(project_id));
  return delete_sections_for_file(c, project_id, file_id);
}

Result<void> delete_redaction_map_for_file(db::Connection& c, std::string_view project_id, std::string_view file_id) {
  auto prepared = c.prepare(delete_redactions_sql);
  if (!prepared.ok()) return fail("Failed to delete redaction_map for file: {}", prepared.error().text);
  return run_file_delete(prepared.value(), project_id, file_id, "redaction_map");
}

// Prepares all four statements up front, so an SQL failure shows before anything is written. No
// transaction starts yet; the first write does that. The writer keeps the address of the
// connection, which must therefore outlive it and stay in place.
Result<SectionWriter> SectionWriter::open(db::Connection& c, std::string_view project_id, WallClock now) {
  auto insert_section = c.prepare(insert_section_sql);
  if (!insert_section.ok()) return fail("Failed to prepare insert sections: {}", insert_section.error().text);
  auto insert_redaction = c.prepare(insert_redaction_sql);
  if (!insert_redaction.ok()) return fail("Failed to prepare insert redaction_map: {}", insert_redaction.error().text);
  auto delete_sections = c.prepare(delete_sections_sql);
  if (!delete_sections.ok()) return fail("Failed to delete sections for file: {}", delete_sections.error().text);
  auto delete_redactions = c.prepare(delete_redactions_sql);
  if (!delete_redactions.ok()) return fail("Failed to delete redaction_map for file: {}", delete_redactions.error().text);
  // Four arguments of the same type follow one another here, so the compiler would not notice a
  // swap. Their order must match the constructor: insert section, insert redaction, delete
  // sections, delete redactions.
  return SectionWriter(c, std::string(project_id), std::move(insert_section.value()),
                       std::move(insert_redaction.value()), std::move(delete_sections.value()),
                       std::move(delete_redactions.value()), std::move(now));
}

// An empty now_ means that no clock was given to open(). Both branches give UTC text, and each
// insert call asks once, so the rows of one call share a time while later calls in the same
// transaction may differ.
std::string SectionWriter::now_text() const { return now_ ? utils::rfc3339_utc(now_()) : utils::rfc3339_utc_now(); }

// Each write calls this first. It begins a transaction only when none is open, so writes for
// several files join the same one until a commit.
Result<void> SectionWriter::in_transaction() {
  if (transaction_) return {};
  // An immediate transaction takes SQLite's write lock at the start, so a wait for another writer
  // happens here, before any row of this batch has been changed.
  auto begun = db::Transaction::begin(*connection_, db::Transaction::Kind::immediate);
  if (!begun.ok()) return begun.error();
  transaction_.emplace(std::move(begun.value()));
  // Set only when a transaction begins, so its age counts from the first write and later writes do
  // not extend it. The steady clock keeps that age right when the system time is changed.
  opened_ = std::chrono::steady_clock::now();
  return {};
}

// The delete joins the open transaction instead of committing on its own. If the caller commits
// only between files, the removal of a file's old rows and the insertion of its new ones become
// visible together.
Result<void> SectionWriter::delete_redaction_map_for_file(std::string_view file_id) {
  VL_TRY_VOID(in_transaction());
  return run_file_delete(delete_redactions_, project_id_, file_id, "redaction_map");
}

Result<void> SectionWriter::delete_sections_for_file(std::string_view file_id) {
  VL_TRY_VOID(in_transaction());
  return run_file_delete(delete_sections_, project_id_, file_id, "sections");
}

// An empty list returns before a transaction is opened, so it takes no write lock. If a row fails,
// the rows before it remain in the open transaction, and a later commit() would store them.
Result<void> SectionWriter::insert_sections(const std::vector<SectionRecord>& sections) {
  if (sections.empty()) return {};
  VL_TRY_VOID(in_transaction());
  return run_section_inserts(insert_section_, project_id_, sections, now_text());
}

Result<void> SectionWriter::insert_redaction_map_rows(std::string_view file_id, const std::vector<SectionSpan>& spans,
                                                      const std::vector<RedactionEntry>& entries) {
  if (entries.empty()) return {};
  VL_TRY_VOID(in_transaction());
  return run_redaction_inserts(insert_redaction_, project_id_, file_id, spans, entries, now_text());
}

Result<void> SectionWriter::commit_if_due() {
  // The open transaction is tested first because opened_ has no meaning without one. At 249 ms the
  // transaction stays open, at 250 ms it is committed. Nothing runs on a timer: the limit holds
  // only as far as the caller keeps calling this.
  if (!transaction_ || std::chrono::steady_clock::now() - opened_ < max_open) return {};
  return commit();
}

Result<void> SectionWriter::commit() {
  // With nothing written since the last commit this succeeds without touching the database, so a
  // final call is harmless after commit_if_due() has just committed.
  if (!transaction_) return {};
  auto committed = transaction_->commit();
  // The transaction is dropped whether or not the commit worked, so the next write begins a new
  // one. The result was saved beforehand and still reaches the caller.
  transaction_.reset();
  return committed;
}

Result<void> delete_redaction_map_for_file(std::string_view project_id, std::string_view file_id) {
  VL_TRY(db::Connection c, open_metadata_db(project_id));
  return delete_redaction_map_for_file(c, project_id, file_id);
}

// The rules come back ordered by rule_id, so their order does not depend on when they were stored.
// A row that cannot be read fails the whole call; no partial list is returned.
Result<std::vector<model::AnonymizationRule>> get_anonymization_rules(db::Connection& c, std::string_view project_id) {
  std::vector<model::AnonymizationRule> rules;
  VL_TRY_VOID(db::for_each_row(
      c,
      "SELECT project_id, rule_id, pattern, replacement_token, reversible FROM anonymization_rules "
      "WHERE project_id = ? ORDER BY rule_id",
      {project_id},
      {"Failed to prepare get_anonymization_rules", "Failed to query anonymization_rules",
       "Failed to read anonymization_rule row"},
      [&](const db::Statement& row) -> Result<void> {
        model::AnonymizationRule rule;
        VL_TRY(rule.project_id, row.text(0));
        VL_TRY(rule.rule_id, row.text(1));
        VL_TRY(rule.pattern, row.text(2));
        VL_TRY(rule.replacement_token, row.text(3));
        VL_TRY(auto reversible, row.int64(4));
        // SQLite has no boolean type, so the flag is stored as an integer, and a value other than
        // 0 counts as true.
        rule.reversible = reversible != 0;
        rules.push_back(std::move(rule));
        return {};
      }));
  return rules;
}

Result<std::vector<model::AnonymizationRule>> get_anonymization_rules(std::string_view project_id) {
  VL_TRY(db::Connection c, open_metadata_db(project_id));
  return get_anonymization_rules(c, project_id);
}

namespace {

// Both queries take their columns from this macro because read_sections reads them by position, 0
// to 5. A change to the list must be matched there.
#define VL_SECTION_COLUMNS "SELECT section_id, file_id, author_id, section_index, section_hash, token_estimate "
// The whole table in its own order, read straight through: a project's database holds its own
// sections only.
constexpr std::string_view sections_as_stored = VL_SECTION_COLUMNS "FROM sections NOT INDEXED WHERE project_id = ?";
constexpr std::string_view sections_in_order =
    VL_SECTION_COLUMNS "FROM sections WHERE project_id = ? ORDER BY file_id, section_index";
#undef VL_SECTION_COLUMNS

// Appends to the given vector and does not clear it. After a failure the rows read before it are
// still there, so a caller that tries again must empty the vector first.
Result<void> read_sections(db::Connection& c, std::string_view sql, std::string_view project_id,
                           std::vector<SectionListEntry>& sections) {
  return db::for_each_row(
      c, sql, {project_id}, {"Failed to prepare list sections", "Failed to query sections", "Failed to read section row"},
      [&](const db::Statement& row) -> Result<void> {
        SectionListEntry e;
        VL_TRY(e.section_id, row.text(0));
        VL_TRY(e.file_id, row.text(1));
        VL_TRY(e.author_id, row.text(2));
        VL_TRY(e.section_index, row.int32(3));
        VL_TRY(e.section_hash, row.text(4));
        VL_TRY(e.token_estimate, row.int32(5));
        sections.push_back(std::move(e));
        return {};
      });
}

// SQLite's order: file ids compared byte by byte (its BINARY collation, as std::string compares),
// then the indexes as integers.
bool section_before(const SectionListEntry& a, const SectionListEntry& b) {
  // File "a" index 9 comes before file "b" index 0, and within one file index 2 comes before 10.
  // Two entries with the same file and index are before each other in neither direction, which
  // order_sections relies on to find ties.
  return a.file_id != b.file_id ? a.file_id < b.file_id : a.section_index < b.section_index;
}

// Orders the sections by file id, then section index; false when two are equal in both, whose
// order among themselves only SQLite's sorter decides.
bool order_sections(std::vector<SectionListEntry>& sections) {
  // True for a neighbouring pair that is not strictly ascending, whether it is out of order or
  // equal, so one scan tests for both.
  const auto not_before = [](const SectionListEntry& a, const SectionListEntry& b) { return !section_before(a, b); };
  // Rows already strictly ascending skip the sort, and so does a list with no or one entry.
  // Indexes 0, 1, 2 of one file return here.
  if (std::adjacent_find(sections.begin(), sections.end(), not_before) == sections.end()) return true;
  std::sort(sections.begin(), sections.end(), section_before);
  // Sorting puts equal entries side by side, so a second scan finds every tie. Indexes 0, 2, 1
  // become 0, 1, 2 and give true; 0, 1, 1 still holds an equal pair and gives false.
  return std::adjacent_find(sections.begin(), sections.end(), not_before) == sections.end();
}

}  // namespace

Result<std::vector<SectionListEntry>> list_sections(db::Connection& c, std::string_view project_id) {
  // Read as stored and ordered here: SQLite orders them through the file index, looking each row
  // up, and by section index within each file with one small sort per file; for 5,000 files that
  // took 8.7 ms of CPU in the build and this takes 6.3 (8-core VM). Sections equal in file and
  // index, or a listing that fails, are listed again in SQLite's order: those rows, and the
  // failure that stops it, are the ones it gives.
  std::vector<SectionListEntry> sections;
  // Ordering runs only after a complete read. A failure of this first read is not reported; it
  // leads to the second query, whose own outcome is returned.
  if (read_sections(c, sections_as_stored, project_id, sections) && order_sections(sections)) return sections;
  // The first attempt may have left some or all of the rows behind. Without this the second read
  // would append to them and list sections twice.
  sections.clear();
  VL_TRY_VOID(read_sections(c, sections_in_order, project_id, sections));
  return sections;
}

Result<std::vector<SectionListEntry>> list_sections(std::string_view project_id) {
  VL_TRY(db::Connection c, open_metadata_db(project_id));
  return list_sections(c, project_id);
}

// Rows are ordered by file and then by offset. Replacements with the same file and offset have no
// further sort key, so their relative order is left to SQLite.
Result<std::string> export_redaction_map(std::string_view project_id) {
  return export_rows(
      project_id,
      "SELECT file_id, section_id, original_value, replacement_value, rule_id, offset, created_at "
      "FROM redaction_map WHERE project_id = ? ORDER BY file_id, offset",
      {"Failed to prepare export redaction_map", "Failed to query redaction_map", ""},
      [](const db::Statement& row) -> Result<json::Value> {
        VL_TRY(auto file_id, row.optional_text(0));
        VL_TRY(auto section_id, row.optional_text(1));
        VL_TRY(auto original, row.text(2));
        VL_TRY(auto replacement, row.text(3));
        VL_TRY(auto rule_id, row.text(4));
        VL_TRY(auto offset, row.int32(5));
        VL_TRY(auto created_at, row.text(6));
        // The pairs are listed in byte order of their keys, not in the column order of the query.
        // A new member has to be put in its sorted place.
        return json::Value::object({{"created_at", created_at},
                                    {"file_id", optional_text_value(std::move(file_id))},
                                    {"offset", offset},
                                    {"original_value", original},
                                    {"replacement_value", replacement},
                                    {"rule_id", rule_id},
                                    {"section_id", optional_text_value(std::move(section_id))}});
      });
}

// Reads the file rows, not the sections, so a file appears once per metadata row even if it was
// never cut into sections. All four columns may be NULL and are then exported as missing values.
Result<std::string> export_version_metadata(std::string_view project_id) {
  return export_rows(
      project_id,
      "SELECT file_id, version_number, checksum, version_timestamp FROM file_metadata WHERE project_id = ? "
      "ORDER BY file_id",
      {"Failed to prepare export version_metadata", "Failed to query file_metadata", ""},
      [](const db::Statement& row) -> Result<json::Value> {
        VL_TRY(auto file_id, row.optional_text(0));
        VL_TRY(auto version, row.optional_int32(1));
        VL_TRY(auto checksum, row.optional_text(2));
        VL_TRY(auto timestamp, row.optional_text(3));
        return json::Value::object({{"checksum", optional_text_value(std::move(checksum))},
                                    {"file_id", optional_text_value(std::move(file_id))},
                                    {"version_number", optional_int_value(version)},
                                    {"version_timestamp", optional_text_value(std::move(timestamp))}});
      });
}

// Takes the project folders one by one and returns at the first that holds the section. Only the
// section id is known at the start; the project and file ids come from the row that is found.
Result<model::FileVersionRecord> query_section_provenance(std::string_view section_id) {
  VL_TRY(auto names, project_folder_names());
  for (const std::string& name : names) {
    // A folder without metadata.db is not searched, and the search never creates one.
    if (!metadata_db_exists(name)) continue;
    auto opened = open_metadata_db(name);
    // A database that cannot be opened is passed over, so one damaged project does not hide a
    // section kept in another.
    if (!opened.ok()) continue;
    db::Connection& c = opened.value();
    auto section = db::query_single_row(
        c, "SELECT s.project_id, s.file_id, s.author_id, s.section_hash FROM sections s WHERE s.section_id = ?",
        {section_id}, [](const db::Statement& row) -> Result<SectionRow> {
          SectionRow r;
          VL_TRY(r.project_id, row.text(0));
          VL_TRY(r.file_id, row.text(1));
          VL_TRY(r.author_id, row.text(2));
          VL_TRY(r.section_hash, row.text(3));
          return r;
        });
    // A missing row and a failed query are treated alike: the search moves on to the next folder.
    // The final "Section not found" can therefore also follow from databases that could not be
    // read.
    if (!section.ok()) continue;

    model::FileVersionRecord record;
    record.project_id = section->project_id;
    record.file_id = section->file_id;
    record.author_id = section->author_id;
    record.section_hash = section->section_hash;
    // The lookup uses the project id stored in the section row, not the folder name. The callback
    // writes straight into record and so returns no value of its own.
    auto file = db::query_single_row(
        c, "SELECT version_number, checksum, version_timestamp FROM file_metadata WHERE project_id = ? AND file_id = ?",
        {section->project_id, section->file_id}, [&](const db::Statement& row) -> Result<void> {
          VL_TRY(auto version, row.optional_int32(0));
          VL_TRY(record.checksum, row.optional_text(1));
          VL_TRY(record.timestamp, row.optional_text(2));
          // A file row without a version number counts as version 1 here, whereas
          // export_version_metadata leaves it missing.
          record.version_number = version.value_or(1);
          return {};
        });
    // Once the section is found, a failure ends the search instead of moving on, because the
    // project is already known and a later folder could only give a misleading answer.
    if (!file.ok()) return fail("Failed to query file_metadata for provenance: {}", file.error().text);
    return record;
  }
  return fail("Section not found: {}", section_id);
}

}  // namespace vl::store
