// What the last complete build of local files left beside its documents: a fingerprint of its
// inputs and settings, and the size and digest of every file it wrote. A later build whose inputs
// give the same fingerprint, with those files still as written, leaves them as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/pack_build/build_run.hpp"
#include "json/record.hpp"
#include "json/result.hpp"

namespace vl::commands::build {

// Beside "individual" in the pack folder, like the conversion state.
inline constexpr std::string_view build_record_file = ".last-build.json";
inline constexpr std::string_view no_changes_message = "No changes since the last build";

struct RecordedOutput {
  std::string path;  // relative to the pack folder
  std::uint64_t size = 0;
  std::string sha256;
  // The file's times and identity when it was recorded (utils::FileStamp). While they are still
  // the file's, the file is taken as recorded without reading it: no program can set the
  // status-change time back, so a file written since shows a new one.
  std::optional<std::int64_t> modified_ns;
  std::optional<std::int64_t> changed_ns;
  std::optional<std::uint64_t> device;
  std::optional<std::uint64_t> inode;
  friend bool operator==(const RecordedOutput&, const RecordedOutput&) = default;
};

// The inputs as a full check last found them unchanged since the record was made.
struct ConfirmedInputs {
  std::string listing;  // ListingCheck::digest of the walk
  std::string key;      // unchanged_inputs_key
  friend bool operator==(const ConfirmedInputs&, const ConfirmedInputs&) = default;
};

struct BuildRecord {
  std::string inputs;  // build_inputs_fingerprint
  std::vector<RecordedOutput> outputs;
  std::optional<ConfirmedInputs> confirmed;  // none until a full check has found them unchanged
};

// No e-mail, cloud, web or book item: the files are the pack's only sections.
bool only_local_files(const SelectionRoute& route);

// Of the selection, the settings, the file tree and each local file's content and document name.
// A selection holding anything but local files has none: those items are fetched anew each time.
std::optional<std::string> build_inputs_fingerprint(const BuildRun& run);

// After checking, without reading anything: false when this build surely writes anew (forced,
// nothing to reuse, or files to convert).
bool may_be_unchanged(const BuildRun& run);
// After checking: whether this build would write what the last complete one wrote and finds its
// files unchanged on disk.
bool unchanged_since_last_build(const BuildRun& run);

// Everything a full check of local files reads to find a build unchanged, beside the walk's own
// listing, as one digest: the selection and its settings, the conversion stamp, the file tree, the
// listing's digest, the stored file rows (their digest, `rows_digest`), the individual documents'
// sizes and times (`documents_digest`), the export-gate files' format and times. None when a gate
// file's times cannot be read.
std::optional<std::string> unchanged_inputs_key(const BuildRun& run, const std::filesystem::path& pack_folder,
                                                std::string_view listing_digest, std::string_view rows_digest,
                                                std::string_view documents_digest);
// The last build's record when a full check has confirmed its inputs unchanged since.
std::optional<BuildRecord> confirmed_build_record(const std::filesystem::path& pack_folder);
// Before the file rows are read: the walk matched the listing the record confirmed (whose check
// took every file, so none of its Markdown was this system's own), the key is the confirmed one
// and the files the record names are as written. Such a build is unchanged without checking each file again: every input the full
// check read is as it was then, and so are the export-gate files it left.
bool still_as_confirmed(const BuildRun& run, const BuildRecord& record, const std::filesystem::path& pack_folder,
                        const WalkedSelection& walked, std::string_view rows_digest, std::string_view documents_digest);
// The digest of every entry of the individual folder with its size, times and identity: a document
// removed, added, renamed or written in place (its status-change time) shows. None when the folder
// cannot be read whole.
// With `regular`, the stamps of the entries that are regular files go there by name as well.
std::optional<std::string> documents_digest(const std::filesystem::path& individual,
                                            DocumentStamps* regular = nullptr);
// After a full check found the build unchanged with every walked file reused, and its export-gate
// files are written: the record keeps these inputs as confirmed, with the digest of the file rows
// that check read. Inputs that cannot be told so leave the record without any.
void confirm_unchanged_build(const BuildRun& run, const Result<std::string>& rows_digest);

// The outputs the last build's record names, sorted by path; none without a record. Read before
// the new pack's commit forgets that record, for record_build.
std::vector<RecordedOutput> recorded_outputs(const std::filesystem::path& pack_folder);
// What the record of a build takes that its commit does not change, made on threads of their own
// from the end of the manifests on, while the commit waits for the disk: the fingerprint, whether
// a full check would reuse every file, the documents' digest as checked, and the files the build
// staged (their names in the pack, sizes, digests, modification times and identities; the rename
// into the pack changes their status-change times and nothing else), with the conversion state.
struct RecordAhead {
  std::future<std::optional<std::string>> fingerprint;  // none made for a selection without a record
  std::future<bool> reuse_all;
  std::future<std::optional<std::string>> documents;
  std::future<std::vector<RecordedOutput>> staged;
};
// Once the manifests are written; `staging_root` is the staging folder of the new pack.
RecordAhead start_record(const BuildRun& run, const std::filesystem::path& staging_root);
// After a complete build: its fingerprint and its files, read back from the pack folder. A build
// without a fingerprint removes any earlier record. A build whose own rows show that a full check
// would reuse every file it walked is confirmed at once, with `rows_digest` (of the rows it kept).
// A file whose stamp is still the one in `earlier` (recorded_outputs) is not read again, nor is
// one still as `ahead` read it while it was staged.
void record_build(const BuildRun& run, std::future<Result<std::string>>& rows_digest,
                  const std::vector<RecordedOutput>& earlier, RecordAhead ahead);
// Once a build's new pack is committed: the record describes the pack it replaced.
void forget_build_record(const std::filesystem::path& pack_folder);

// Beside the build record: the failure of the last build in which every item failed, with the
// selection it was made for. Until something converts, a build of the same selection ends with the
// same failure, whatever it reuses: the documents it would reuse are that build's failures.
inline constexpr std::string_view failure_record_file = ".last-failure.json";
void remember_failed_build(const BuildRun& run, const std::string& error);
// The recorded failure when this build converted nothing and selects what the failed one did.
std::optional<std::string> failure_still_standing(const BuildRun& run);
void forget_failed_build(const std::filesystem::path& pack_folder);

}  // namespace vl::commands::build

VL_RECORD(vl::commands::build::RecordedOutput,
          vl::json::field("path", &vl::commands::build::RecordedOutput::path, vl::json::Presence::required),
          vl::json::field("size", &vl::commands::build::RecordedOutput::size, vl::json::Presence::required),
          vl::json::field("sha256", &vl::commands::build::RecordedOutput::sha256, vl::json::Presence::required),
          vl::json::field("modified_ns", &vl::commands::build::RecordedOutput::modified_ns, vl::json::Presence::optional),
          vl::json::field("changed_ns", &vl::commands::build::RecordedOutput::changed_ns, vl::json::Presence::optional),
          vl::json::field("device", &vl::commands::build::RecordedOutput::device, vl::json::Presence::optional),
          vl::json::field("inode", &vl::commands::build::RecordedOutput::inode, vl::json::Presence::optional))

VL_RECORD(vl::commands::build::BuildRecord,
          vl::json::field("inputs", &vl::commands::build::BuildRecord::inputs, vl::json::Presence::required),
          vl::json::field("outputs", &vl::commands::build::BuildRecord::outputs, vl::json::Presence::required),
          vl::json::field("confirmed", &vl::commands::build::BuildRecord::confirmed, vl::json::Presence::optional))

VL_RECORD(vl::commands::build::ConfirmedInputs,
          vl::json::field("listing", &vl::commands::build::ConfirmedInputs::listing, vl::json::Presence::required),
          vl::json::field("key", &vl::commands::build::ConfirmedInputs::key, vl::json::Presence::required))
