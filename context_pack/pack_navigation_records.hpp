// The navigation record of a pack (varnelith_pack_navigation.json): one entry per document of the
// combined text, under the ctx id that marks its section there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace vl::context_pack {

struct ContextPackNavEntryV1 {
  std::string ctx_id;
  std::string file_id;
  std::string name;      // the text of the document's "# " heading
  std::string doc_type;  // "pdf", "markdown", "email", "web", "book" or "document"
  std::string source;
  std::string summary;  // one line, at most 200 bytes
  std::optional<std::uint64_t> page_count;
  std::optional<std::uint64_t> pages_extracted;  // pages from which text was obtained
  std::optional<std::string> conversion_issue;
  std::optional<std::string> parent_ctx_id;  // the e-mail thread of an attachment
  // The document is the one of an earlier build: this build could not fetch its item, for this reason.
  std::optional<std::string> not_refreshed;
  bool operator==(const ContextPackNavEntryV1&) const = default;
};

struct ContextPackNavigationV1 {
  std::uint32_t v = 1;
  std::string file_tree_markdown;
  std::vector<ContextPackNavEntryV1> entries;  // in the order of the combined text
  bool operator==(const ContextPackNavigationV1&) const = default;
};

}  // namespace vl::context_pack

// The optional keys have a default (none), so an entry in array form may stop after `summary`.
VL_RECORD(vl::context_pack::ContextPackNavEntryV1,
          vl::json::field("ctx_id", &vl::context_pack::ContextPackNavEntryV1::ctx_id, vl::json::Presence::required),
          vl::json::field("file_id", &vl::context_pack::ContextPackNavEntryV1::file_id, vl::json::Presence::required),
          vl::json::field("name", &vl::context_pack::ContextPackNavEntryV1::name, vl::json::Presence::required),
          vl::json::field("doc_type", &vl::context_pack::ContextPackNavEntryV1::doc_type, vl::json::Presence::required),
          vl::json::field("source", &vl::context_pack::ContextPackNavEntryV1::source, vl::json::Presence::required),
          vl::json::field("summary", &vl::context_pack::ContextPackNavEntryV1::summary, vl::json::Presence::required),
          vl::json::field("page_count", &vl::context_pack::ContextPackNavEntryV1::page_count,
                          vl::json::Presence::default_value, vl::json::omit_when_empty),
          vl::json::field("pages_extracted", &vl::context_pack::ContextPackNavEntryV1::pages_extracted,
                          vl::json::Presence::default_value, vl::json::omit_when_empty),
          vl::json::field("conversion_issue", &vl::context_pack::ContextPackNavEntryV1::conversion_issue,
                          vl::json::Presence::default_value, vl::json::also_read("extraction_issue"),
                          vl::json::omit_when_empty),
          vl::json::field("parent_ctx_id", &vl::context_pack::ContextPackNavEntryV1::parent_ctx_id,
                          vl::json::Presence::default_value, vl::json::omit_when_empty),
          vl::json::field("not_refreshed", &vl::context_pack::ContextPackNavEntryV1::not_refreshed,
                          vl::json::Presence::default_value, vl::json::omit_when_empty))

VL_RECORD(vl::context_pack::ContextPackNavigationV1,
          vl::json::field("v", &vl::context_pack::ContextPackNavigationV1::v, vl::json::Presence::required),
          vl::json::field("file_tree_markdown", &vl::context_pack::ContextPackNavigationV1::file_tree_markdown,
                          vl::json::Presence::required),
          vl::json::field("entries", &vl::context_pack::ContextPackNavigationV1::entries, vl::json::Presence::required))
