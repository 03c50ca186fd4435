#include "commands/pack_build/output/file_tree.hpp"

#include <algorithm>
#include <system_error>

#include "commands/pack_build/selection/selection_route.hpp"
#include "context_pack/markdown_name.hpp"
#include "context_pack/scan_local_path.hpp"
#include "utils/text.hpp"

namespace vl::commands::build {
namespace fs = std::filesystem;

namespace {

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

bool strictly_within(const fs::path& inner, const fs::path& outer) { return inner != outer && is_within(inner, outer); }

struct TreeWriter {
  // Every selected path and every folder above one: the entries that get the mark.
  const std::set<fs::path>& marked;
  const std::vector<std::string>& excluded;
  std::vector<std::string>& lines;
  std::size_t line_limit;
  bool truncated = false;

  bool room() {
    if (lines.size() < line_limit) return true;
    truncated = true;
    return false;
  }

  // `ancestors` holds the canonical folders on the way down, so a link back into one of them is
  // listed but not entered again.
  void render_tree_level(const fs::path& folder, const std::string& prefix, std::vector<fs::path>& ancestors) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    struct Entry {
      fs::path path;
      std::string raw;  // the file name as it is
      std::string name;
      bool is_folder;
    };
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path path = it->path();
      // Only names below the base count: a base that lives under a "build" or "tmp" folder
      // still shows its tree, as the routing still takes its files.
      if (path_has_ignored_component(path.filename()) || is_excluded_path(path, excluded)) continue;
      std::error_code status_ec;
      // Follows links; the entry knows the type of anything else from the folder listing itself.
      const bool is_folder = it->is_directory(status_ec);
      std::string raw = path.filename().string();
      // A name is data: it stays on its line and shows no control character.
      std::string name = text::is_valid_utf8(raw) && !raw.empty() ? context_pack::single_line_name(raw) : "?";
      entries.push_back({path, std::move(raw), std::move(name), is_folder && !status_ec});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.is_folder != b.is_folder) return a.is_folder;
      return a.raw < b.raw;
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!room()) return;
      const Entry& e = entries[i];
      const bool last = i + 1 == entries.size();
      const std::string mark = marked.contains(e.path) ? " [SELECTED]" : "";
      lines.push_back(prefix + (last ? "└── " : "├── ") + e.name + (e.is_folder ? "/" : "") + mark);
      if (!e.is_folder) continue;
      std::error_code canon_ec;
      const fs::path real = fs::canonical(e.path, canon_ec);
      if (canon_ec || std::find(ancestors.begin(), ancestors.end(), real) != ancestors.end()) continue;
      ancestors.push_back(real);
      render_tree_level(e.path, prefix + (last ? "    " : "│   "), ancestors);
      ancestors.pop_back();
    }
  }
};

}  // namespace

std::string build_file_tree_section(const std::vector<std::string>& selected_paths,
                                    const std::vector<fs::path>& display_roots, const std::vector<std::string>& excluded) {
  constexpr std::size_t head_lines = 2;
  std::vector<std::string> lines = {
      "# File Structure\n",
      "The following tree shows the full directory structure of base folders containing selected files:\n"};
  // The fence is longer than any run of backticks in the tree, so no name can close it.
  auto finish = [&lines]() {
    std::string body;
    for (std::size_t i = head_lines; i < lines.size(); ++i) body += lines[i] + '\n';
    const std::string fence = context_pack::code_fence_for(body);
    lines.insert(lines.begin() + head_lines, fence);
    lines.insert(lines.end(), {fence, ""});
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += '\n';
      out += lines[i];
    }
    return out;
  };
  if (selected_paths.empty()) {
    lines.push_back("(No paths selected)");
    return finish();
  }

  std::set<fs::path> selected;
  std::vector<fs::path> valid;
  for (const std::string& s : selected_paths) {
    const fs::path path(s);
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec || !fs::exists(path, ec) || is_excluded_path(path, excluded)) continue;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) canonical = path;
    selected.insert(canonical);
    valid.push_back(canonical);
  }
  if (valid.empty()) {
    lines.push_back("(No valid paths found)");
    return finish();
  }

  std::vector<fs::path> bases;
  for (const fs::path& path : valid) {
    std::error_code ec;
    fs::path base = path;
    if (fs::is_regular_file(path, ec)) {
      if (!path.has_parent_path() || path.parent_path() == path) continue;
      base = path.parent_path();
    }
    bases.push_back(std::move(base));
  }
  // Only the outermost bases stay. In path order everything inside a folder follows it, ahead of
  // any path outside it, so one pass against the last base kept finds them all (comparing every
  // pair took most of a rebuild of many selected folders).
  std::sort(bases.begin(), bases.end());
  bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
  std::vector<fs::path> outermost;
  for (fs::path& base : bases) {
    if (outermost.empty() || !strictly_within(base, outermost.back())) outermost.push_back(std::move(base));
  }
  bases = std::move(outermost);

  // The entries are paths below canonical bases, so a selected path marks them by its prefixes.
  std::set<fs::path> marked;
  for (const fs::path& s : selected) {
    fs::path prefix;
    for (const fs::path& part : s) {
      prefix /= part;
      marked.insert(prefix);
    }
  }
  TreeWriter writer{marked, excluded, lines, max_file_tree_lines};
  const context_pack::DisplayPaths labels(display_roots);  // the roots resolved once, not per base
  for (const fs::path& base : bases) {
    std::error_code ec;
    if (!fs::exists(base, ec) || ec) continue;
    if (!writer.room()) break;
    lines.push_back(context_pack::single_line_name(labels.of(base)));
    std::vector<fs::path> ancestors;
    std::error_code canon_ec;
    if (fs::path real = fs::canonical(base, canon_ec); !canon_ec) ancestors.push_back(real);
    writer.render_tree_level(base, "", ancestors);
    lines.push_back("");
  }
  if (writer.truncated) lines.push_back("(Tree cut at 20000 lines)");
  return finish();
}

}  // namespace vl::commands::build
