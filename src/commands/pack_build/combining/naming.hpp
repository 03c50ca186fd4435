// Names of the individual documents: lower-case hyphenated slugs, unique within one build, kept
// from build to build through the project's `output_filenames`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vl::commands::build {

// Every name handed out in one build, the seeded names of earlier builds included, and the next
// suffix to try for each base.
struct NameCounter {
  std::set<std::string> used;
  std::map<std::string, std::uint64_t> next_suffix;
};

std::string slugify_segment(std::string_view text);

// The base when it is free, else base-2, base-3, ... the first one not handed out yet. A base over
// 200 bytes is cut and ends in a digest of itself, so every name fits a file system's 255 bytes.
std::string unique_individual_name(const std::string& base, NameCounter& counter);

// The name a downloaded item (a cloud file, a mail attachment) is converted under, so that its title
// and "Original filename:" show the name its owner gave it: the last component of `name`, control
// characters as "_", at most 200 bytes, "document" when nothing is left, and "." + `extension`
// added unless the name already ends so (ASCII case ignored).
std::string shown_file_name(std::string_view name, std::string_view extension);

// A folder of its own below `base` for one download, named by a hash of `identity` (provider,
// account and item ids), so that two items of one name never meet and no id shows in a path.
std::filesystem::path download_folder(const std::filesystem::path& base, std::string_view identity);

// A stored name is taken as a file name only in this form: [a-z0-9_-]+, short enough for its file.
bool is_valid_stored_name(std::string_view name);

// Enters every usable stored name, so earlier builds' names are never given to another item.
NameCounter seed_name_counter(const std::map<std::string, std::string>& output_filenames);

// The stored name of `key` when it is usable, else a new unique name from the file's path below
// the selected folder it lies deepest in, recorded in `output_filenames`.
std::string individual_file_name(const std::filesystem::path& path, const std::string& key,
                                 const std::vector<std::string>& selection_roots, NameCounter& counter,
                                 std::map<std::string, std::string>& output_filenames);
// The same in two steps: the base depends on the path alone, so it can be worked out anywhere and
// ahead; only handing the name out goes in order. A long base is cut and ends in a digest of the
// full path.
std::string individual_name_base(const std::filesystem::path& path, const std::vector<std::string>& selection_roots);
std::string individual_file_name_from_base(const std::string& key, const std::string& base, NameCounter& counter,
                                           std::map<std::string, std::string>& output_filenames);

// "{stem}_{extension}" ("file" and "txt" standing in for missing parts): report.pdf -> report_pdf.
std::string legacy_individual_name(std::string_view identifier);

}  // namespace vl::commands::build
