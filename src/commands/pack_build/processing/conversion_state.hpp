// What the pack folder remembers of its individual documents between builds: the stamp of the
// converters' version and of the settings that shape a document's text, and for each local file's
// document the facts of its conversion that its text does not carry. A rebuild reuses documents only
// under the stamp it would write itself, and combines a reused one exactly as when it was converted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "model/consent.hpp"
#include "model/contribution.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::commands::build {

// Beside "individual" in the pack folder, so that the documents' folder holds documents only.
inline constexpr std::string_view conversion_state_file = ".conversion-state.json";

struct DocumentFacts {
  model::ConversionStatus status = model::ConversionStatus::success;
  std::optional<model::ConversionErrorKind> error_code;
  // The page accounting of the navigation entry, for documents converted from pages.
  std::optional<std::uint64_t> page_count;
  std::optional<std::uint64_t> pages_extracted;
  std::optional<std::string> page_issue;
  friend bool operator==(const DocumentFacts&, const DocumentFacts&) = default;
};

struct ConversionState {
  std::string stamp;
  std::map<std::string, DocumentFacts> documents;  // by item key
};

struct ConversionStampInput {
  const model::ConsentSettings& consent;
  bool anonymize = false;
  const std::vector<json::Value>& anonymization_rules;
  bool summaries = false;  // a local AI summary is appended to each document
};

std::string conversion_stamp(const ConversionStampInput& input);

// The navigation's page accounting of a document converted from pages: the page count, the pages
// with a usable text and the issue code of what is missing.
struct PageAccounting {
  std::uint64_t page_count = 0;
  std::uint64_t pages_extracted = 0;
  std::optional<std::string> issue;
};
PageAccounting page_accounting_of(const core::PdfPageReport& report);
std::optional<PageAccounting> page_accounting_of(const DocumentFacts& facts);

DocumentFacts document_facts(const model::ManifestFileStatus& status, const core::PdfPageReport* pages);

// The state the last build whose local files were all converted or reused left; none when missing
// or unreadable.
std::optional<ConversionState> read_conversion_state(const std::filesystem::path& pack_folder);
// Error: the system's text.
Result<void> write_conversion_state(const std::filesystem::path& pack_folder, const ConversionState& state);

}  // namespace vl::commands::build

VL_RECORD(vl::commands::build::DocumentFacts,
          vl::json::field("status", &vl::commands::build::DocumentFacts::status, vl::json::Presence::required),
          vl::json::field("error_code", &vl::commands::build::DocumentFacts::error_code, vl::json::Presence::optional),
          vl::json::field("page_count", &vl::commands::build::DocumentFacts::page_count, vl::json::Presence::optional),
          vl::json::field("pages_extracted", &vl::commands::build::DocumentFacts::pages_extracted,
                          vl::json::Presence::optional),
          vl::json::field("page_issue", &vl::commands::build::DocumentFacts::page_issue, vl::json::Presence::optional))

VL_RECORD(vl::commands::build::ConversionState,
          vl::json::field("stamp", &vl::commands::build::ConversionState::stamp, vl::json::Presence::required),
          vl::json::field("documents", &vl::commands::build::ConversionState::documents,
                          vl::json::Presence::default_value))
