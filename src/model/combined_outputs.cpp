// Names and entries of the combined files of a pack.
#include "model/combined_outputs.hpp"

namespace vl::model {

std::string combined_file_name(std::string_view stem, std::optional<std::uint64_t> part_number) {
  std::string name(stem);
  // The number is written as given, without padding or a range check: stem "emails" and 2 give
  // "emails_part2.md".
  if (part_number) name += "_part" + std::to_string(*part_number);
  name += ".md";
  return name;
}

std::vector<OutputFileInfo> output_file_infos(std::string_view stem, const std::vector<std::string>& texts) {
  std::vector<OutputFileInfo> out;
  if (texts.size() == 1) {
    out.push_back({combined_file_name(stem, std::nullopt), character_count(texts[0]), std::nullopt, std::nullopt});
    return out;
  }
  // No texts also come this way: `total` is 0, the loop does not run and the list stays empty.
  const std::uint64_t total = texts.size();
  out.reserve(texts.size());
  for (std::uint64_t k = 0; k < total; ++k) {
    // `k` counts from 0 and parts from 1: the first of three texts becomes part 1 of 3.
    out.push_back({combined_file_name(stem, k + 1), character_count(texts[k]), k + 1, total});
  }
  return out;
}

// The pointer leads into `info`, so the caller can change the list through it, but only while
// `info` lives. Keys match exactly: the file stem "emails" gives null.
std::vector<OutputFileInfo>* outputs_for_category(CombinedOutputsInfo& info, std::string_view category) {
  if (category == "files") return &info.files;
  if (category == "email") return &info.email;
  if (category == "cloud") return &info.cloud;
  if (category == "knowledge") return &info.knowledge;
  return nullptr;
}

bool has_no_outputs(const CombinedOutputsInfo& info) {
  return info.files.empty() && info.email.empty() && info.cloud.empty() && info.knowledge.empty();
}

}  // namespace vl::model
