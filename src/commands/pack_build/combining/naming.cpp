#include "commands/pack_build/combining/naming.hpp"

#include <fmt/format.h>

#include "json/unicode.hpp"
#include "utils/text.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::commands::build {
namespace fs = std::filesystem;

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::vector<std::string> normal_components(const fs::path& path) {
  std::vector<std::string> out;
  for (const fs::path& part : path.relative_path()) {
    const std::string s = part.string();
    if (s.empty() || s == "." || s == "..") continue;
    out.push_back(text::decode_utf8_lossy(s));
  }
  return out;
}

// Number of components when `root` is a component-wise prefix of `path`.
std::optional<std::size_t> prefix_depth(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  std::size_t depth = 0;
  for (; r != root.end(); ++r, ++p, ++depth) {
    if (r->empty()) continue;  // a trailing separator adds an empty last element
    if (p == path.end() || *r != *p) return std::nullopt;
  }
  return depth;
}

// A base longer than this keeps its start and ends in a digest: with a "-N" suffix and ".md" the
// file name stays far below the 255 bytes a name may have on every file system.
constexpr std::size_t max_individual_base_bytes = 200;
constexpr std::size_t base_digest_chars = 16;
constexpr std::size_t max_name_bytes = 255;
constexpr std::string_view document_extension = ".md";

// The base cut to fit, told apart from every other cut base by a digest of `identity` (the full
// path or name it was made from), so the same item gets the same name in every build.
std::string fitted_base(std::string base, std::string_view identity) {
  if (base.size() <= max_individual_base_bytes) return base;
  base.resize(max_individual_base_bytes - base_digest_chars - 1);
  while (!base.empty() && base.back() == '-') base.pop_back();
  return base + '-' + core::sha256_hex(identity).substr(0, base_digest_chars);
}

}  // namespace

std::string slugify_segment(std::string_view text) {
  std::string out;
  bool pending_separator = false;
  for (const char c : text) {
    if (is_ascii_alnum(c)) {
      if (pending_separator && !out.empty()) out += '-';
      pending_separator = false;
      out += unicode::ascii_lower(c);
    } else {
      pending_separator = true;
    }
  }
  // Leading separators would add a hyphen that is trimmed again; trailing ones never reach `out`.
  return out.empty() ? "segment" : out;
}

std::string unique_individual_name(const std::string& given_base, NameCounter& counter) {
  const std::string base = fitted_base(given_base, given_base);
  if (counter.used.insert(base).second) return base;
  std::uint64_t n = std::max<std::uint64_t>(2, counter.next_suffix[base]);
  std::string name;
  do {
    name = fmt::format("{}-{}", base, n++);
  } while (!counter.used.insert(name).second);
  counter.next_suffix[base] = n;
  return name;
}

bool is_valid_stored_name(std::string_view name) {
  // A name too long for its file could never be written: such an item is named afresh.
  if (name.empty() || name.size() + document_extension.size() > max_name_bytes) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

NameCounter seed_name_counter(const std::map<std::string, std::string>& output_filenames) {
  NameCounter counter;
  for (const auto& [key, name] : output_filenames) {
    if (is_valid_stored_name(name)) counter.used.insert(name);
  }
  return counter;
}

std::string individual_name_base(const fs::path& path, const std::vector<std::string>& selection_roots) {
  const fs::path* root = nullptr;
  fs::path root_storage;
  std::size_t best = 0;
  for (const std::string& candidate : selection_roots) {
    const fs::path candidate_path(candidate);
    const auto depth = prefix_depth(candidate_path, path);
    if (depth && (!root || *depth >= best)) {
      best = *depth;
      root_storage = candidate_path;
      root = &root_storage;
    }
  }

  const std::string file_name = path.filename().string();
  std::vector<std::string> segments;
  if (root) {
    segments = normal_components(path.lexically_relative(*root));
    if (segments.empty() && !file_name.empty()) segments.push_back(text::decode_utf8_lossy(file_name));
  } else if (!file_name.empty() && text::is_valid_utf8(file_name)) {
    segments.push_back(file_name);
  }
  if (!segments.empty() && segments.back() == text::decode_utf8_lossy(file_name)) {
    segments.back() = text::decode_utf8_lossy(path.stem().string());
  }

  std::string base;
  for (const std::string& segment : segments) {
    if (!base.empty()) base += '-';
    base += slugify_segment(segment);
  }
  return base.empty() ? "document" : fitted_base(std::move(base), path.native());
}

std::string individual_file_name_from_base(const std::string& key, const std::string& base, NameCounter& counter,
                                           std::map<std::string, std::string>& output_filenames) {
  if (auto stored = output_filenames.find(key);
      stored != output_filenames.end() && is_valid_stored_name(stored->second)) {
    return stored->second;
  }
  std::string name = unique_individual_name(base, counter);
  output_filenames[key] = name;
  return name;
}

std::string individual_file_name(const fs::path& path, const std::string& key,
                                 const std::vector<std::string>& selection_roots, NameCounter& counter,
                                 std::map<std::string, std::string>& output_filenames) {
  if (auto stored = output_filenames.find(key);
      stored != output_filenames.end() && is_valid_stored_name(stored->second)) {
    return stored->second;
  }
  return individual_file_name_from_base(key, individual_name_base(path, selection_roots), counter, output_filenames);
}

std::string legacy_individual_name(std::string_view identifier) {
  const fs::path path{std::string(identifier)};
  std::string stem = path.stem().string();
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  if (stem.empty() || !text::is_valid_utf8(stem)) stem = "file";
  if (ext.empty() || !text::is_valid_utf8(ext)) ext = "txt";
  return stem + "_" + ext;
}

std::string shown_file_name(std::string_view name, std::string_view extension) {
  constexpr std::size_t max_name_bytes = 200;  // below the 255 bytes of a file name, with room for the extension
  const std::string text = text::decode_utf8_lossy(name);
  const std::size_t slash = text.find_last_of("/\\");
  const std::string_view last = slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);
  std::string out;
  for (const char c : last) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? '_' : c;
  }
  if (out.size() > max_name_bytes) {
    std::size_t cut = max_name_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    out.resize(cut);
  }
  out = std::string(text::trim(out));
  if (out.empty() || out == "." || out == "..") out = "document";
  if (!extension.empty() && !text::ascii_lower(out).ends_with("." + text::ascii_lower(extension))) {
    out += '.';
    out += extension;
  }
  return out;
}

fs::path download_folder(const fs::path& base, std::string_view identity) {
  return base / ("item-" + core::sha256_hex(identity).substr(0, 16));
}

}  // namespace vl::commands::build
