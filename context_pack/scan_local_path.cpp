// Local paths of a selection and their display labels.
#include "context_pack/scan_local_path.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "context_pack/text.hpp"

namespace vl::context_pack {

namespace fs = std::filesystem;

namespace {

using Components = std::vector<std::string>;

// The path's components as the path order sees them: empty pieces (doubled or trailing
// separators) and "." pieces after the first are no components.
Components components_of(const fs::path& path) {
  // A leading "." survives while later ones go, so "./a//b/./c/" yields ".", "a", "b", "c". The
  // root "/" of an absolute path is a component of its own.
  Components out;
  for (const fs::path& piece : path) {
    std::string text = piece.native();
    if (text.empty() || (text == "." && !out.empty())) continue;
    out.push_back(std::move(text));
  }
  return out;
}

// Whole components are compared, so /data/pro does not hold /data/project, while a path does hold
// itself. The size test has to come first, because std::equal reads as many elements from inner as
// outer has.
bool contains(const Components& outer, const Components& inner) {
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// Resolves links and ".." on disk. When that fails, for instance because the path does not exist,
// the path goes on as it was given, so callers must not take the result to be absolute or free of
// links.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

// Components of `path` below the first `skip` ones, joined by `joint`.
std::string join_from(const Components& path, std::size_t skip, char joint) {
  std::string out;
  for (std::size_t k = skip; k < path.size(); ++k) {
    if (k > skip) out.push_back(joint);
    out += path[k];
  }
  return out;
}

// The last component when it names a file or folder (not a root, not "..").
std::optional<std::string> last_name(const Components& c) {
  if (c.empty()) return std::nullopt;
  const std::string& last = c.back();
  // The root and the dot names are refused here, and callers put a word of their own, "file" or
  // "folder", in place of the missing name.
  if (last == ".." || last == "." || last == "/") return std::nullopt;
  return to_valid_utf8(last);
}

bool is_drive_prefix(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
}

// "file:///C:/x" names the drive path C:/x. Only slashes before a drive letter go: stripping
// every leading slash would turn each absolute POSIX path into a relative one.
std::string local_item_path(std::string_view item) {
  if (item.size() > 6 && item.starts_with("file://")) item.remove_prefix(7);
  const std::size_t past = item.find_first_not_of('/');
  if (past != std::string_view::npos && past > 0 && is_drive_prefix(item.substr(past))) item.remove_prefix(past);
  return std::string(item);
}

// Ordering by component differs from ordering by text: /a/b comes before /a-b because "a" is less
// than "a-b", although the character '-' sorts before '/'.
bool path_less(const Components& a, const Components& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::optional<fs::path> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    // A variable that is unset or not valid UTF-8 passes the question on to the next name; an
    // empty one ends the search.
    if (value != nullptr && is_valid_utf8(value)) {
      if (*value == '\0') return std::nullopt;  // an empty HOME means no home folder at all
      return fs::path(value);
    }
  }
  return std::nullopt;
}

std::vector<Components> resolved_bases(const std::vector<fs::path>& bases) {
  std::vector<Components> out;
  out.reserve(bases.size());
  for (const fs::path& base : bases) out.push_back(components_of(canonical_or_same(base)));
  return out;
}

// The two labels of a path whose canonical components are `target`, so that display_path resolves
// the path once for both. `bases` are resolved already.
BaseLabel label_below_bases(const Components& target, const std::vector<Components>& bases) {
  const Components* best = nullptr;
  for (const Components& c : bases) {
    // The deepest base wins: for /data/proj/src/a.txt below both /data and /data/proj the label is
    // "src/a.txt", not "proj/src/a.txt". Of two bases equally deep the first one stays.
    if (contains(c, target) && (!best || c.size() > best->size())) best = &c;
  }
  if (!best) return {last_name(target).value_or("file"), false};
  std::string rel = to_valid_utf8(join_from(target, best->size(), '/'));
  std::replace(rel.begin(), rel.end(), '\\', '/');
  const std::size_t first = rel.find_first_not_of('/');
  rel = first == std::string::npos ? std::string{} : rel.substr(first, rel.find_last_not_of('/') - first + 1);
  // An empty rest means the path is the base itself, which is then shown by the base's own name,
  // or as "folder" when the base is the root.
  if (!rel.empty()) return {rel, true};
  return {last_name(*best).value_or("folder"), true};
}

// `h` is the resolved home folder.
std::optional<std::string> label_below_home(const Components& target, const Components& h) {
  // With home /home/u, the path /home/u/docs/a.txt leaves "docs/a.txt" and becomes "~\docs\a.txt";
  // home itself leaves nothing and becomes "~".
  if (!contains(h, target)) return std::nullopt;
  std::string rel = to_valid_utf8(join_from(target, h.size(), '/'));
  std::replace(rel.begin(), rel.end(), '/', '\\');
  const std::size_t first = rel.find_first_not_of('\\');
  if (first == std::string::npos) return "~";
  return "~\\" + rel.substr(first);
}

}  // namespace

bool is_local_path(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return false;
  if (t.starts_with("file://")) return true;
  if (t.find("://") != std::string_view::npos) return false;
  if (t.starts_with("\\\\")) return true;  // "\\?\" verbatim and "\\server" UNC forms
  const Decoded first = decode_at(t, 0);
  // Once the second character is a colon, the first one alone decides: "C:\x" is local, "1:/x" is
  // not.
  if (first.length < t.size() && decode_at(t, first.length).value == ':') {
    return first.value < 0x80 && ((first.value >= 'a' && first.value <= 'z') || (first.value >= 'A' && first.value <= 'Z'));
  }
  return t.starts_with('/') && !t.starts_with("//");
}

std::vector<fs::path> collect_base_paths(const std::vector<std::string>& selected, std::optional<std::string_view> root) {
  std::vector<fs::path> bases;
  if (root) {
    const std::string_view r = trim(*root);
    if (!r.empty()) bases.push_back(canonical_or_same(fs::path(std::string(r))));
  }
  for (const std::string& item : selected) {
    if (!is_local_path(item)) continue;
    bases.push_back(canonical_or_same(fs::path(local_item_path(item))));
  }
  // Duplicates are dropped only after resolving, so a link and the folder it leads to, both
  // selected, end up as one base.
  return sorted_unique_paths(std::move(bases));
}

std::string source_display_label(std::string_view source, const std::vector<fs::path>& bases) {
  if (!is_local_path(source)) return std::string(source);
  return display_path(fs::path(local_item_path(source)), bases);
}

// Each call resolves the path and every base on disk anew; DisplayPaths keeps the resolved bases
// for repeated use.
BaseLabel base_relative_label(const fs::path& path, const std::vector<fs::path>& bases) {
  return label_below_bases(components_of(canonical_or_same(path)), resolved_bases(bases));
}

std::optional<std::string> home_relative_path(const fs::path& path, const fs::path& home) {
  return label_below_home(components_of(canonical_or_same(path)), components_of(canonical_or_same(home)));
}

std::string display_path(const fs::path& path, const std::vector<fs::path>& bases) {
  const std::optional<fs::path> home = home_folder();
  const Components target = components_of(canonical_or_same(path));
  BaseLabel label = label_below_bases(target, resolved_bases(bases));
  // A base takes precedence over home, so a file below a base that itself lies in the home folder
  // gets the base label. Home is resolved only when no base holds the path, and the bare file name
  // remains when home does not hold it either.
  if (!home || label.under) return std::move(label.text);
  return label_below_home(target, components_of(canonical_or_same(*home))).value_or(std::move(label.text));
}

struct DisplayPaths::Resolved {
  std::vector<Components> bases;
  std::optional<Components> home;
  std::mutex mutex;
  // Each folder's canonical components; none when it cannot be resolved.
  std::unordered_map<fs::path::string_type, std::optional<Components>> folders;

  // The lock is not held while the disk is asked, so two threads may resolve the same folder at
  // once; emplace keeps whichever result came first and both return that one. A failure is stored
  // too and not tried again. The result is a copy, which the caller may extend without touching
  // the cache.
  std::optional<Components> folder(const fs::path& folder_path) {
    {
      const std::lock_guard lock(mutex);
      if (const auto it = folders.find(folder_path.native()); it != folders.end()) return it->second;
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder_path, ec);
    std::optional<Components> resolved;
    if (!ec) resolved = components_of(canonical);
    const std::lock_guard lock(mutex);
    return folders.emplace(folder_path.native(), std::move(resolved)).first->second;
  }

  // components_of(canonical_or_same(path)). A name that is no link resolves to itself below its
  // resolved folder, so one status call stands for the walk along the whole path.
  Components target(const fs::path& path) {
    const fs::path name = path.filename();
    // "." and ".." cannot simply be appended to a resolved folder, since they name another place
    // than a child of it. These, relative paths, links, missing files and unresolved folders all
    // take the full resolution at the end.
    const bool plain_name = !name.empty() && name != "." && name != "..";
    if (plain_name && path.is_absolute()) {
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(path, ec);
      if (!ec && fs::exists(status) && !fs::is_symlink(status)) {
        if (std::optional<Components> resolved = folder(path.parent_path())) {
          resolved->push_back(name.native());
          return std::move(*resolved);
        }
      }
    }
    return components_of(canonical_or_same(path));
  }
};

DisplayPaths::DisplayPaths(std::vector<fs::path> bases)
    : bases_(std::move(bases)), resolved_(std::make_unique<Resolved>()) {
  resolved_->bases = resolved_bases(bases_);
  if (const std::optional<fs::path> home = home_folder()) resolved_->home = components_of(canonical_or_same(*home));
}

// The moves and the destructor are defined here because Resolved is complete only in this file.
// Its mutex cannot move, but the pointer to it can; a moved-from object holds no Resolved and must
// not be asked for labels.
DisplayPaths::DisplayPaths(DisplayPaths&&) noexcept = default;
DisplayPaths& DisplayPaths::operator=(DisplayPaths&&) noexcept = default;
DisplayPaths::~DisplayPaths() = default;

std::string DisplayPaths::of(const fs::path& path) const {
  // The lookup is by exact path text and takes no lock, so the set must be given before threads
  // share the object and stay unchanged while they use it.
  const bool canonical = canonical_paths_ != nullptr && canonical_paths_->contains(path.native());
  const Components target = canonical ? components_of(path) : resolved_->target(path);
  BaseLabel label = label_below_bases(target, resolved_->bases);
  if (!resolved_->home || label.under) return std::move(label.text);
  return label_below_home(target, *resolved_->home).value_or(std::move(label.text));
}

std::string DisplayPaths::source_label(std::string_view source) const {
  if (!is_local_path(source)) return std::string(source);
  return of(fs::path(local_item_path(source)));
}

std::vector<fs::path> sorted_unique_paths(std::vector<fs::path> paths) {
  if (paths.size() < 2) return paths;
  std::vector<std::pair<Components, std::size_t>> keyed;
  keyed.reserve(paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) keyed.emplace_back(components_of(paths[k]), k);
  // Stability makes the first spelling given survive: "/a//b" followed by "/a/b" have equal keys,
  // and "/a//b" is returned. Keys carry the index, so the paths themselves move only once,
  // afterwards.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return path_less(a.first, b.first); });
  std::vector<fs::path> out;
  out.reserve(paths.size());
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    if (k > 0 && keyed[k].first == keyed[k - 1].first) continue;
    out.push_back(std::move(paths[keyed[k].second]));
  }
  return out;
}

std::string_view strip_file_structure_blocks(std::string_view text) {
  constexpr std::string_view heading = "# File Structure";
  constexpr std::string_view sentence =
      "The following tree shows the full directory structure of base folders containing selected files:";
  std::string_view current = text;
  // Each round removes one whole block. `current` advances only after the closing fence is found,
  // so an incomplete block stays untouched, and text without a block comes back with its leading
  // white space.
  for (;;) {
    std::string_view t = trim_start(current);
    if (!t.starts_with(heading)) break;
    t = trim_start(t.substr(heading.size()));
    if (!t.starts_with(sentence)) break;
    t = trim_start(t.substr(sentence.size()));
    // The tree's fence is three backticks or more (longer than any run inside the tree).
    const std::size_t fence_size = t.find_first_not_of('`');
    // npos means nothing but backticks, or nothing at all, follows the sentence; being the largest
    // value, it passes the first test and needs its own.
    if (fence_size < 3 || fence_size == std::string_view::npos) break;
    const std::string close_line = "\n" + std::string(fence_size, '`');
    const std::size_t close = t.find(close_line, fence_size);
    if (close == std::string_view::npos) break;
    current = trim_start(t.substr(close + close_line.size()));
  }
  return current;
}

}  // namespace vl::context_pack
