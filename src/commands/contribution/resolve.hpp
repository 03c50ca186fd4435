// Whose material a response rests on: the response's estimated tokens divided among the authors
// of a pack's contribution manifest, by the section ids the response names or, without any, by how
// much of its text reappears in each section's marked text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/result.hpp"

namespace vl::commands::contribution {

inline constexpr std::string_view section_marker = "QUILLARANE_SECTION:";
// The combined files are about one megabyte each.
inline constexpr std::uint64_t max_markdown_bytes = std::uint64_t{1} << 30;

struct ContributorShare {
  std::string author_id;
  std::uint64_t tokens_attributed = 0;
  std::uint64_t percentage = 0;  // of total_tokens, whole number, at most 100
  friend bool operator==(const ContributorShare&, const ContributorShare&) = default;
};

struct ContributionReport {
  std::uint64_t total_tokens = 0;
  std::vector<ContributorShare> contributors;  // by author id
  std::string attribution_method;              // "explicit_section_id" or "overlap"
  friend bool operator==(const ContributionReport&, const ContributionReport&) = default;
};

// NFC, full lowercase character by character, white space runs as one space, trimmed; as
// Unicode scalar values.
std::u32string normalize_for_matching(std::string_view text);

// Reads `contribution-manifest.json` directly inside `pack` and the marked sections of the
// Markdown files of `pack`/combined. Reads files only.
Result<ContributionReport> resolve_contribution(std::string_view response, const std::filesystem::path& pack);

// The report as indented JSON text, no final line break; written to `output` too when given.
Result<std::string> generate_contribution_report(std::string_view response, const std::filesystem::path& pack,
                                                 const std::optional<std::filesystem::path>& output);

}  // namespace vl::commands::contribution

VL_RECORD(vl::commands::contribution::ContributorShare,
          vl::json::field("author_id", &vl::commands::contribution::ContributorShare::author_id,
                          vl::json::Presence::required),
          vl::json::field("tokens_attributed", &vl::commands::contribution::ContributorShare::tokens_attributed,
                          vl::json::Presence::required),
          vl::json::field("percentage", &vl::commands::contribution::ContributorShare::percentage,
                          vl::json::Presence::required))
VL_RECORD(vl::commands::contribution::ContributionReport,
          vl::json::field("total_tokens", &vl::commands::contribution::ContributionReport::total_tokens,
                          vl::json::Presence::required),
          vl::json::field("contributors", &vl::commands::contribution::ContributionReport::contributors,
                          vl::json::Presence::required),
          vl::json::field("attribution_method", &vl::commands::contribution::ContributionReport::attribution_method,
                          vl::json::Presence::required))
