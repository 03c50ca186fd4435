// The export writer: a built pack's combined text as version 3 bundle files in an export folder
// of their own, each part with the full index, and the provenance kit when the project asks.
// It reads the pack and the project database only; it never rebuilds anything.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "commands/export/progress_relay.hpp"
#include "commands/pack_build/freshness.hpp"
#include "json/result.hpp"
#include "model/export_replies.hpp"
#include "platform/native_dialogs.hpp"

namespace vl::commands::exporting {

// More combined files than this make one-shot uploads awkward.
inline constexpr std::size_t combined_files_warning_threshold = 10;
inline constexpr std::string_view too_many_files_warning =
    "This pack has more than 10 combined context markdown files. One-shot uploads (for example, in ChatGPT) are "
    "often easier with fewer files; consider selecting less context next time if that workflow matters to you.";
inline constexpr std::string_view image_only_pdf_notice =
    "This PDF appears to contain only scanned images. OCR is required.";

struct ExportEnv {
  EventSink& events;
  platform::NativeDialogs* dialogs = nullptr;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// Blocking; the dialogs of the folder choice wait for the user on this thread. `seen`, when given,
// is the selection as the export gate found it current: read from the project's selection, it
// stands for the selection's files instead of a walk of its own.
Result<model::LlmContextExportResult> write_llm_context_export(const ExportEnv& env, std::string_view project_id,
                                                               const std::optional<std::string>& save_path,
                                                               const ProgressSender& progress,
                                                               const build::SelectionSeen* seen = nullptr);

// The export time as bundles show it: local time in RFC 3339 with its offset ("+02:00"), the
// fraction in 3, 6 or 9 digits and none when zero; and its date "%Y-%m-%d".
std::string local_rfc3339(std::chrono::system_clock::time_point time);
std::string local_date(std::chrono::system_clock::time_point time);

// Where the export folder is made: the folder of `save_path` (its parent when it names a file,
// that is, has an extension and is not an existing folder), else the pack folder.
std::filesystem::path export_parent_folder(const std::optional<std::string>& save_path,
                                           const std::filesystem::path& pack_folder);

}  // namespace vl::commands::exporting
