// What a pack build tells of its items in its answer and its completion event: every item of the
// selection is converted, failed, skipped or missing, each one not converted with its reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace vl::model {

// An item the build could not convert or fetch.
struct BuildFailure {
  std::string key;
  std::string name;    // as the user knows the item
  std::string reason;  // why, in one line
  // The document of the last build was kept in the pack (marked as not refreshed).
  bool kept_earlier = false;
  // The source answered that the item is no longer there: its document left the pack.
  bool removed_at_source = false;
  friend bool operator==(const BuildFailure&, const BuildFailure&) = default;
};

// A selected file the build left out on purpose: not a regular file, over the size limit, a name
// that is not UTF-8, unreadable, or a document this system wrote.
struct BuildSkip {
  std::string key;
  std::string name;
  std::string reason;
  friend bool operator==(const BuildSkip&, const BuildSkip&) = default;
};

struct BuildOutcome {
  std::uint64_t converted = 0;
  std::uint64_t failed = 0;  // the size of `failures`
  std::uint64_t not_refreshed = 0;
  std::uint64_t removed_at_source = 0;  // failures whose item its source removed
  std::vector<BuildFailure> failures;
  std::vector<std::string> missing_paths;
  std::uint64_t skipped = 0;  // the size of `skipped_items`
  std::vector<BuildSkip> skipped_items;
  friend bool operator==(const BuildOutcome&, const BuildOutcome&) = default;
};

}  // namespace vl::model

VL_RECORD(vl::model::BuildFailure,
          vl::json::field("key", &vl::model::BuildFailure::key, vl::json::Presence::required),
          vl::json::field("name", &vl::model::BuildFailure::name, vl::json::Presence::required),
          vl::json::field("reason", &vl::model::BuildFailure::reason, vl::json::Presence::required),
          vl::json::field("kept_earlier", &vl::model::BuildFailure::kept_earlier, vl::json::Presence::required),
          vl::json::field("removed_at_source", &vl::model::BuildFailure::removed_at_source,
                          vl::json::Presence::required))

VL_RECORD(vl::model::BuildSkip,
          vl::json::field("key", &vl::model::BuildSkip::key, vl::json::Presence::required),
          vl::json::field("name", &vl::model::BuildSkip::name, vl::json::Presence::required),
          vl::json::field("reason", &vl::model::BuildSkip::reason, vl::json::Presence::required))

#define VL_OUTCOME_FIELD(key) vl::json::field(#key, &vl::model::BuildOutcome::key, vl::json::Presence::required)
VL_RECORD(vl::model::BuildOutcome,
          VL_OUTCOME_FIELD(converted),
          VL_OUTCOME_FIELD(failed),
          VL_OUTCOME_FIELD(not_refreshed),
          VL_OUTCOME_FIELD(removed_at_source),
          VL_OUTCOME_FIELD(failures),
          VL_OUTCOME_FIELD(missing_paths),
          VL_OUTCOME_FIELD(skipped),
          VL_OUTCOME_FIELD(skipped_items))
#undef VL_OUTCOME_FIELD
