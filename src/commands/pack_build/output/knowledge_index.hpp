// The pack's "knowledge-index.md": the file an AI system reads first, naming the combined files
// and listing every book, web source, file and e-mail of the pack by its title.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commands/pack_build/pack_build.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "context_pack/scan_local_path.hpp"
#include "model/combined_outputs.hpp"

namespace vl::commands::build {

inline constexpr std::string_view knowledge_index_file = "knowledge-index.md";

struct KnowledgeIndexInput {
  const model::CombinedOutputsInfo& outputs;                  // as the splitting stage filled it
  const std::vector<std::string>& knowledge_keys;             // combining's knowledge list (item keys, in order)
  const std::vector<std::string>& file_keys;                  // combining's reduced files list (item keys, in order)
  const std::vector<std::filesystem::path>& unchanged_files;  // checking stage's list
  const BuildCollections& collections;
  const std::map<std::string, std::string>& output_filenames;  // item key -> individual stem
  const std::filesystem::path& individual;                     // the pack's individual folder
  const std::vector<std::filesystem::path>& display_roots;     // for the display names
  const LocalFileKeys* local_keys = nullptr;                   // the selection's, when known
  const context_pack::DisplayPaths* display_paths = nullptr;   // the build's, of display_roots, when known
  // Documents known to be there (read back by combining a moment ago), by path text; others are looked for.
  const std::unordered_set<std::string>* documents_read = nullptr;
};

// The whole file text; `generated_on` is the RFC 3339 text (the caller reads the clock once).
// Empty when the pack has no combined file to index: then no index is written.
std::string knowledge_index_text(const KnowledgeIndexInput& input, std::string_view generated_on);

// The index's counts and lists, which do not depend on the parts: a build makes them while it
// plans and writes the parts, and adds the parts' names when it knows them.
struct KnowledgeIndexBody {
  std::size_t books = 0;
  std::size_t web_sources = 0;
  std::size_t files = 0;
  std::size_t emails = 0;
  std::string text;  // from the instruction paragraph to the end
};
KnowledgeIndexBody knowledge_index_body(const KnowledgeIndexInput& input);  // reads no `outputs`
// The same text as above from the parts' records and the body.
std::string knowledge_index_text(const model::CombinedOutputsInfo& outputs, const KnowledgeIndexBody& body,
                                 std::string_view generated_on);

// Writes combined/"knowledge-index.md" (whole file, in place); a failure ends the build, since a
// pack without its index is not complete ("Failed to write knowledge-index.md: {e}").
Result<void> write_knowledge_index(const KnowledgeIndexInput& input, const std::filesystem::path& combined);

// Whether the item's individual document is on disk: by its recorded output path, else by its stem.
bool has_individual_document(const KnowledgeIndexInput& input, const std::string& key);

// "Drive" for web addresses and Drive items, else the upper-cased extension, else "File".
std::string index_type_label(std::string_view key);

}  // namespace vl::commands::build
