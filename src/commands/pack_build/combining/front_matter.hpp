// The `varnelith:` block that opens every document of a pack, and the two fixed pieces at the
// head of every combined output file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "context_pack/scan_local_path.hpp"
#include "model/consent.hpp"

namespace vl::commands::build {

struct FrontMatterInput {
  std::string project_id;
  std::string source_type;  // "file", "email", "book", "web"
  std::string title;
  std::string uri;  // a local path or a source URI; local ones are shown in display form
  std::optional<std::string> author;
  std::string author_role = "unknown";  // "author" or "unknown"
  std::optional<std::string> source_modified;
};

// Reads `now` for `generated_at`.
std::string build_individual_front_matter(const model::ConsentSettings& consent, const FrontMatterInput& input,
                                          const std::vector<std::filesystem::path>& display_roots,
                                          const WallClock& now);
// The same block with a given generation time (RFC 3339 text).
std::string build_individual_front_matter_at(const model::ConsentSettings& consent, const FrontMatterInput& input,
                                             const std::vector<std::filesystem::path>& display_roots,
                                             std::string_view generated_at);
// The same two through a build's resolver of display paths.
std::string build_individual_front_matter(const model::ConsentSettings& consent, const FrontMatterInput& input,
                                          const context_pack::DisplayPaths& display_paths, const WallClock& now);
std::string build_individual_front_matter_at(const model::ConsentSettings& consent, const FrontMatterInput& input,
                                             const context_pack::DisplayPaths& display_paths,
                                             std::string_view generated_at);

// Appends the notice to an individual document when the consent asks for one and its text is not
// blank.
void append_notice(const model::ConsentSettings& consent, std::string& document);

// The policy of a source kind: its override when set, else the defaults. Unknown kinds take the
// defaults.
model::ConsentPolicy consent_policy_for_kind(const model::ConsentSettings& consent, std::string_view source_kind);

// A YAML double-quoted scalar. Every character that YAML does not allow in a document is escaped,
// so any title, path or name reads back as written.
std::string quote_yaml_string(std::string_view text);

// The author of a converted EPUB book: its "authors:" front-matter list, else an "**Author:**"
// line among the first 40.
std::optional<std::string> epub_document_author(const std::filesystem::path& path, std::string_view markdown);

std::string catalog_front_matter();
std::string generated_document_header(const WallClock& now);
std::string generated_document_header_at(std::string_view generated_on);  // "%Y-%m-%d %H:%M:%S"

}  // namespace vl::commands::build
