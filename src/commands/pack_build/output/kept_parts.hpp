// A rebuild of local files writes again only the files parts that its changes touch. Each build of
// local files leaves beside its pack a record of its files sections: for each section its key, its
// individual document's stamp, the sizes of the pieces the split cut from it and where its
// navigation entry lies; for each part its stamp, the size of its opening blocks and how many
// pieces it holds. A later build whose files are those sections one for one, every unchanged one
// with its document as recorded, makes only its converted sections anew, plans the parts from the
// recorded sizes and the new pieces, keeps each part that comes out as it was and writes the others
// from the new pieces and the kept pieces' bytes in the old parts. The parts are cut where a full
// build would cut them: the pieces of a section depend on its own text alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "commands/pack_build/output/combined_writer.hpp"
#include "commands/pack_build/output/manifests.hpp"
#include "commands/pack_build/selection/change_detection.hpp"
#include "context_pack/pack_navigation.hpp"
#include "json/record.hpp"
#include "json/result.hpp"
#include "model/combined_outputs.hpp"

namespace vl::commands::build {

struct BuildRun;

struct RecordedSection {
  std::string key;
  std::string document;  // its individual document's file name; empty when it has none
  std::string stamp;     // of that document (stamp_text)
  std::string pieces;    // the sizes of its pieces in order, decimal numbers between spaces
  std::uint64_t entry_at = 0;  // its navigation entry's text in the navigation file
  std::uint64_t entry_size = 0;
};

struct RecordedPart {
  std::string filename;
  std::string stamp;         // as it was staged: the commit's rename changes only its status-change time
  std::uint64_t head = 0;    // the bytes of its opening blocks, before its first piece
  std::uint64_t pieces = 0;  // one after another, "\n\n" between them
};

struct SectionRecord {
  std::uint32_t v = 0;
  std::string settings;    // section_settings_key of its build
  std::string navigation;  // the navigation file's stamp, as staged
  std::vector<RecordedPart> parts;
  std::vector<RecordedSection> sections;  // the n-th is ctx id n
  std::string digest;                     // of everything above: a damaged record is not believed
};

// A file's size, times and identity as one text of five numbers.
std::string stamp_text(const utils::FileStamp& stamp);

// What a section's bytes and its navigation entry depend on beside its document and key: the
// consent settings, the project, the display roots and this record's form.
std::string section_settings_key(const BuildRun& run);

// Whether this build may keep parts: a selection of local files only (their sections are the
// navigation's entries, ctx_001 on), beside its last complete pack, not forced to convert all.
bool kept_parts_may_serve(const BuildRun& run);

// Where a recorded piece lies: part `part` (from 0) of the last pack, `at` bytes into its file.
struct PiecePlace {
  std::uint32_t part = 0;
  std::uint64_t at = 0;
  std::uint64_t size = 0;
};

// The last build's record, believed: made with these settings (section_settings_key), its digest
// right, its parts and navigation file still the ones it describes (by their stamps and the build
// record's), its sizes adding up to theirs with a notice of `notice` bytes. Read on a thread of its
// own once an interrupted commit is finished; with `read_documents` the individual documents'
// stamps are read as well, for a build whose scanning read none.
struct KeptRecord {
  SectionRecord record;
  std::vector<std::size_t> first_piece;  // of each section, an index into `places`
  std::vector<std::optional<utils::FileStamp>> documents_stamps;  // of each section's document, as recorded
  std::vector<PiecePlace> places;        // every piece in order
  std::vector<std::size_t> part_first;   // of each part, its first piece
  std::string navigation;                // the navigation file's text
  DocumentStamps documents;              // the individual documents' stamps, when asked for
};
std::shared_ptr<const KeptRecord> read_kept_record(const std::filesystem::path& pack_folder,
                                                   const std::string& settings, std::size_t notice,
                                                   bool read_documents);

// The files sections of a rebuild that keeps parts, in order: each a recorded one (under the id of
// its new place, of the same width as its old one) or made anew.
struct KeptFiles {
  std::shared_ptr<const KeptRecord> record;
  // For each section, the index of its text in `texts`, or none when it is a recorded one ...
  std::vector<std::optional<std::size_t>> fresh;
  // ... and then the index of that one in the record.
  std::vector<std::size_t> from;
  std::vector<std::string> texts;      // declaration, front matter and body, as a full build writes them
  std::vector<std::string> keys;       // of the texts
  std::vector<std::string> documents;  // their individual documents' file names (empty: none)
  std::vector<std::optional<utils::FileStamp>> stamps;  // of those documents, before they were read
};

// A files section as a full build wrote it: where it begins in the files text, and its document's
// stamp from before it was read (none: never kept).
struct FileSectionMark {
  std::string key;
  std::string document;
  std::size_t at = 0;
  std::optional<utils::FileStamp> stamp;
};

// This build's record while its files are written: everything but the stamps. A rebuild that kept
// parts takes its sections from the last record (`from`, by `sources`), but for the new ones in
// `fresh` with their places; `spans` tell where the navigation holds each entry.
struct PendingSectionRecord {
  SectionRecord record;
  std::vector<bool> staged;  // of each part: written into the staging (else kept in the pack)
  std::shared_ptr<const KeptRecord> from;
  std::vector<std::size_t> sources;
  std::vector<std::pair<std::size_t, RecordedSection>> fresh;
  std::vector<context_pack::EntrySpan> spans;
};

// Of a full build's files: its sections (`marks`, in order), the parts planned from its text
// (`piece_units` from the split) and where the navigation file holds their entries. None when the
// text cannot be told apart by sections, or the entries are not the files' in order.
std::optional<PendingSectionRecord> record_of_full_files(const BuildRun& run, const std::vector<FileSectionMark>& marks,
                                                         const CategoryParts& parts,
                                                         const std::vector<std::size_t>& piece_units,
                                                         const std::vector<context_pack::EntrySpan>& spans,
                                                         std::size_t entries);

// A rebuild's navigation file and files parts from the kept sections and the new ones (whose
// entries `navigation` holds in order): the parts planned, each kept or to be written, and their
// records appended to `out`; then the navigation's text handed to
// `write_navigation`, then the parts written into `input.combined` and the kept ones' names added
// to `kept`; this build's record in `pending`.
Result<void> write_kept_files(const BuildRun& run, const CombinedPartsInput& input, const KeptFiles& files,
                              const context_pack::ContextPackNavigationV1& navigation,
                              const std::function<Result<void>(std::span<const std::string_view>)>& write_navigation,
                              std::vector<model::OutputFileInfo>& out, std::vector<std::string>& kept,
                              PendingSectionRecord& pending);

// The record's text with the stamps of the files as they are now: parts and the navigation in the
// staging (or the pack, where kept), the documents in `individual`. None when one cannot be read.
std::optional<std::string> section_record_text(const BuildRun& run, PendingSectionRecord pending);

}  // namespace vl::commands::build

VL_RECORD(vl::commands::build::RecordedSection,
          vl::json::field("key", &vl::commands::build::RecordedSection::key, vl::json::Presence::required),
          vl::json::field("document", &vl::commands::build::RecordedSection::document, vl::json::Presence::required),
          vl::json::field("stamp", &vl::commands::build::RecordedSection::stamp, vl::json::Presence::required),
          vl::json::field("pieces", &vl::commands::build::RecordedSection::pieces, vl::json::Presence::required),
          vl::json::field("entry_at", &vl::commands::build::RecordedSection::entry_at, vl::json::Presence::required),
          vl::json::field("entry_size", &vl::commands::build::RecordedSection::entry_size,
                          vl::json::Presence::required))

VL_RECORD(vl::commands::build::RecordedPart,
          vl::json::field("filename", &vl::commands::build::RecordedPart::filename, vl::json::Presence::required),
          vl::json::field("stamp", &vl::commands::build::RecordedPart::stamp, vl::json::Presence::required),
          vl::json::field("head", &vl::commands::build::RecordedPart::head, vl::json::Presence::required),
          vl::json::field("pieces", &vl::commands::build::RecordedPart::pieces, vl::json::Presence::required))

VL_RECORD(vl::commands::build::SectionRecord,
          vl::json::field("v", &vl::commands::build::SectionRecord::v, vl::json::Presence::required),
          vl::json::field("settings", &vl::commands::build::SectionRecord::settings, vl::json::Presence::required),
          vl::json::field("navigation", &vl::commands::build::SectionRecord::navigation, vl::json::Presence::required),
          vl::json::field("parts", &vl::commands::build::SectionRecord::parts, vl::json::Presence::required),
          vl::json::field("sections", &vl::commands::build::SectionRecord::sections, vl::json::Presence::required),
          vl::json::field("digest", &vl::commands::build::SectionRecord::digest, vl::json::Presence::required))
