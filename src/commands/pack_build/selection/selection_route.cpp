// The route of a selection: every selected string sorted into one kind of source, the local
// selections walked (folders listed on several threads) into their files, and the digest of what
// the walk read. The path rules it applies are in selection_rules.cpp.
#include "commands/pack_build/selection/selection_route.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <system_error>
#include <unordered_set>

#include "utils/log.hpp"
#include "commands/pack_build/selection/selection_walk_filter.hpp"
#include "context_pack/normalize_local_path.hpp"
#include "utils/app_dirs.hpp"
#include "utils/cloud_file_uri.hpp"
#include "utils/email_thread_uri.hpp"
#include "utils/file_io.hpp"
#include "utils/folder_listing.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"
#include "utils/parallel_for.hpp"
#include "utils/text.hpp"

namespace vl::commands::build {
namespace fs = std::filesystem;

namespace {

std::string lossy(const fs::path& path) { return text::decode_utf8_lossy(path.string()); }

// The order of two paths component by component, as a path set holds them, for paths without
// doubled separators, read off their texts without splitting them: a separator sorts before
// every other byte.
bool before_in_path_order(std::string_view a, std::string_view b) {
  const auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (right == b.end()) return false;
  if (left == a.end()) return true;
  const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return rank(*left) < rank(*right);
}

// Keeps first-seen order; a string already present is skipped.
struct UniqueList {
  std::vector<std::string>* list;
  std::unordered_set<std::string> seen;
  void add(const std::string& value) {
    if (seen.insert(value).second) list->push_back(value);
  }
};

// What a file that is neither a folder nor a regular file is, for the user.
std::string_view special_file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISCHR(mode)) return "a character device";
  return "a file of an unknown kind";
}

std::string special_file_reason(std::string_view kind) { return fmt::format("not a regular file ({})", kind); }

// One entry of a walked folder as a walking thread found it: everything the routing needs of it
// that does not depend on the entries met before it.
struct WalkedFolder;
// Its path is kept as text: a rebuild whose listing is unchanged needs no more of it, and a path
// object for each of thousands of files (with its parsed parts) was most of the walk's memory.
struct WalkedEntry {
  enum class Kind { excluded, unreadable, folder, file, special };
  Kind kind = Kind::file;
  std::string path;
  std::error_code error;  // of an unreadable entry
  utils::FileStatus status;  // of a file
  bool supported = false;    // of a file
  std::string_view special;  // of a special file, its kind
  std::unique_ptr<WalkedFolder> folder;  // of a folder
  // What routing a supported file takes of it, made ahead on a few threads once the walk's
  // listing is known to have changed (prepare_routing); made on the spot when it was not.
  struct Routed {
    fs::path path;
    std::string key;                       // normalize_path_separators of the path
    std::optional<std::string> canonical;  // none when it cannot be resolved
  };
  std::optional<Routed> routed;
};

// The text of `folder / name` for a name without a separator, as the path operator makes it.
std::string joined(const std::string& folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

struct WalkedFolder {
  fs::path path;
  fs::path resolved;
  std::vector<WalkedEntry> entries;  // in listing order, without the ignored ones
  utils::FolderListingErrors errors;
  bool pack = false;  // a folder of the program's own packs: its entries are not taken
};

// What the walk keeps out whatever the selection: the program's own library folder (resolved
// when it exists), where every pack is written.
struct WalkLimits {
  fs::path library;
};

WalkLimits walk_limits() {
  WalkLimits limits;
  auto library = utils::library_root_dir();
  if (!library) return limits;
  std::error_code ec;
  limits.library = fs::weakly_canonical(*library, ec);
  if (ec) limits.library = library->lexically_normal();
  return limits;
}

// A resolved path below the library folder.
bool inside_library(const fs::path& resolved, const WalkLimits& limits) {
  if (limits.library.empty()) return false;
  const auto [left, right] = std::mismatch(limits.library.begin(), limits.library.end(), resolved.begin(), resolved.end());
  return left == limits.library.end() && right != resolved.end();
}

bool is_library_folder(const WalkedFolder& folder, bool resolved, const WalkLimits& limits) {
  if (limits.library.empty()) return false;
  return (resolved ? folder.resolved : folder.path.lexically_normal()) == limits.library;
}

constexpr std::size_t entries_reserved = 256;

// What decides which of a walk's files are supported.
struct WalkSettings {
  bool convert_markdown_sources = true;
};

// Lists one folder below a selected folder, whose own path already passed the walk filter: only
// the entry's own name can make it ignored. The folders found are appended to `found`.
void list_walked_folder(WalkedFolder& folder, bool resolved, const std::vector<std::string>& excluded,
                        const WalkSettings& settings, const WalkLimits& limits, std::vector<WalkedFolder*>& found) {
  const bool convert_markdown_sources = settings.convert_markdown_sources;
  // A pack this program wrote is never a source: its documents would come back as documents.
  if (is_library_folder(folder, resolved, limits)) {
    folder.pack = true;
    return;
  }
  const std::size_t found_before = found.size();
  // Room for the entries of a usual folder at once: growing the list entry by entry moved every
  // entry met so far again and again, into fresh memory each time.
  folder.entries.reserve(entries_reserved);
  // Each entry is looked at on disk, relative to the open folder: its type and, for a file, the
  // size and time that checking needs, in one call. A folder that can be listed but not searched
  // refuses each of its entries, and each is reported.
  folder.errors = utils::list_folder_entries(folder.path, [&](const utils::FolderEntry& listed) {
    if (folder.pack) return;
    if (is_pack_marker_name(listed.name)) {
      folder.pack = true;
      return;
    }
    const fs::path name(listed.name);
    if (path_has_ignored_component(name)) return;
    WalkedEntry entry;
    entry.path = joined(folder.path.native(), listed.name);
    if (!excluded.empty() && is_excluded_path(fs::path(entry.path), excluded)) {
      entry.kind = WalkedEntry::Kind::excluded;
      folder.entries.push_back(std::move(entry));
      return;
    }
    struct stat st {};
    if (const std::error_code status_ec = listed.status(st, utils::LinkMode::no_follow)) {
      entry.kind = WalkedEntry::Kind::unreadable;
      entry.error = status_ec;
      folder.entries.push_back(std::move(entry));
      return;
    }
    // The name alone tells the kind of file (its extension), as the whole path would.
    if (S_ISDIR(st.st_mode)) {
      entry.kind = WalkedEntry::Kind::folder;
      entry.folder = std::make_unique<WalkedFolder>();
      entry.folder->path = entry.path;
      if (resolved) entry.folder->resolved = folder.resolved / name;
      found.push_back(entry.folder.get());
    } else if (S_ISREG(st.st_mode)) {
      entry.kind = WalkedEntry::Kind::file;
      entry.status = utils::file_status_of(st);
      entry.supported = is_supported_local_file(name, convert_markdown_sources);
    } else if (is_supported_local_file(name, convert_markdown_sources)) {
      // A special file under a name the build would convert: named in the outcome, never opened.
      entry.kind = WalkedEntry::Kind::special;
      entry.special = special_file_kind(st.st_mode);
    } else {
      return;
    }
    folder.entries.push_back(std::move(entry));
  });
  if (folder.pack) {
    found.resize(found_before);
    folder.entries.clear();
    folder.errors = {};
  }
}

// The folders of the tree below `root` listed on a few threads, each taken by the first thread
// free; the tree keeps every folder's entries in listing order.
void list_tree(WalkedFolder& root, bool resolved, const std::vector<std::string>& excluded,
               const WalkSettings& settings, const WalkLimits& limits) {
  std::vector<WalkedFolder*> queue;
  list_walked_folder(root, resolved, excluded, settings, limits, queue);
  if (queue.empty()) return;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t busy = 0;  // folders being listed
  auto work = [&] {
    std::vector<WalkedFolder*> found;
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !queue.empty() || busy == 0; });
      if (queue.empty()) return;
      WalkedFolder* folder = queue.back();
      queue.pop_back();
      ++busy;
      lock.unlock();
      found.clear();
      list_walked_folder(*folder, resolved, excluded, settings, limits, found);
      lock.lock();
      queue.insert(queue.end(), found.begin(), found.end());
      --busy;
      changed.notify_all();
    }
  };
  // A few threads: the walk waits mostly on the file system's own locks beyond that.
  const std::size_t helpers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 4) - 1;
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
  work();
}

// What the walk read of one local selection before it is routed: the path's kind and a file's
// canonical path and status, or a folder's tree.
struct ListedLocal {
  enum class Kind { missing, file, folder, other };
  const std::string* selected = nullptr;
  Kind kind = Kind::other;
  fs::path path;  // normalize_local_path of the selection
  std::optional<std::string> canonical;   // of a file; none when it cannot be resolved
  std::optional<utils::FileStatus> status;  // of a file, for the digest only
  bool kept = false;           // of a folder: selection_walk_filter of the root
  std::uint64_t excluded = 0;  // what that filter counted
  bool resolved = false;       // the root's canonical path is known (tree.resolved)
  std::string_view special = "a file of an unknown kind";  // of an other: its kind
  WalkedFolder tree;
};

// A file's size and time as the walk read them.
void digest_status(const utils::FileStatus& status, utils::FieldDigest& d) {
  d.add_number(static_cast<std::int64_t>(status.size));
  d.add_field(status.modified);
  d.add_number(status.modified_at.tv_sec);
  d.add_number(status.modified_at.tv_nsec);
}

void digest_tree(const WalkedFolder& folder, utils::FieldDigest& d, bool& clean) {
  if (folder.errors.open || folder.errors.read) clean = false;
  d.add_field(folder.path.native());
  d.add_field(folder.resolved.native());
  d.add_number(folder.pack ? 1 : 0);
  d.add_number(static_cast<std::int64_t>(folder.entries.size()));
  for (const WalkedEntry& e : folder.entries) {
    d.add_number(static_cast<std::int64_t>(e.kind));
    d.add_field(e.path);
    switch (e.kind) {
      case WalkedEntry::Kind::excluded: break;
      // A special file is told by every build: no walk with one is taken as unchanged.
      case WalkedEntry::Kind::unreadable:
      case WalkedEntry::Kind::special: clean = false; break;
      case WalkedEntry::Kind::folder: digest_tree(*e.folder, d, clean); break;
      // Its canonical path and key follow from its path and its folder's, digested already.
      case WalkedEntry::Kind::file:
        d.add_number(e.supported ? 1 : 0);
        digest_status(e.status, d);
        break;
    }
  }
}

// A walked file's path, key and canonical path. With its folder resolved, the file's name joined
// to the folder's canonical path is canonical itself (below the root no link is followed); else
// it is resolved here.
WalkedEntry::Routed routed_file(std::string path_text, const WalkedFolder& folder, bool resolved) {
  WalkedEntry::Routed routed{.path = fs::path(std::move(path_text))};
  routed.key = normalize_path_separators(routed.path);
  if (resolved) {
    routed.canonical = utils::path_text(folder.resolved / routed.path.filename());
  } else {
    std::error_code ec;
    std::string canonical = utils::path_text(fs::canonical(routed.path, ec));
    if (!ec) routed.canonical = std::move(canonical);
  }
  return routed;
}

struct FileToRoute {
  WalkedEntry* entry;
  const WalkedFolder* folder;
  bool resolved;
};

void files_to_route(WalkedFolder& folder, bool resolved, std::vector<FileToRoute>& out) {
  if (folder.pack) return;
  for (WalkedEntry& entry : folder.entries) {
    if (entry.kind == WalkedEntry::Kind::folder) files_to_route(*entry.folder, resolved, out);
    if (entry.kind == WalkedEntry::Kind::file && entry.supported) out.push_back({&entry, &folder, resolved});
  }
}

// Each supported file's path parsed, its key and its canonical path made on a few threads: one
// after another in the routing they were most of a rebuild's walk once its listing had changed.
// Returns how many files there are.
std::size_t prepare_routing(std::vector<ListedLocal>& listed) {
  std::vector<FileToRoute> files;
  for (ListedLocal& l : listed) {
    if (l.kind == ListedLocal::Kind::folder && l.kept) files_to_route(l.tree, l.resolved, files);
  }
  const std::size_t threads = std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
  utils::parallel_for(files.size(), threads, [&](std::size_t k) {
    WalkedEntry& entry = *files[k].entry;
    entry.routed = routed_file(std::move(entry.path), *files[k].folder, files[k].resolved);
  }, 128);
  return files.size();
}

struct Router {
  const std::vector<std::string>& excluded;
  bool convert_markdown_sources;
  WalkLimits limits;
  SelectionRoute route;
  std::unordered_set<std::string> local_keys;
  std::map<std::string, model::UnsupportedFileInfo> unsupported;
  std::vector<fs::path> walked_files;  // the supported files of the walks, in the order met

  void add_unsupported(const fs::path& path) {
    std::string key = lossy(path);
    if (unsupported.count(key) != 0) return;
    model::UnsupportedFileInfo info;
    const std::string name = path.filename().string();
    info.file_name = !name.empty() && text::is_valid_utf8(name) ? name : "unknown";
    info.file_path = key;
    const std::string ext = path.extension().string();
    info.file_type = ext.size() > 1 ? text::decode_utf8_lossy(ext.substr(1)) : "unknown";
    info.reason = "Unsupported file type";
    unsupported.emplace(std::move(key), std::move(info));
  }

  // A file selected by itself, with its canonical path when it could be resolved.
  void add_file(const fs::path& path, std::optional<std::string> canonical) {
    // A file of a pack (ticked inside the library) is the program's own output, not a source.
    if (canonical && inside_library(fs::path(*canonical), limits)) {
      std::string folder = lossy(path.parent_path());
      auto& skipped = route.skipped_pack_folders;
      if (std::find(skipped.begin(), skipped.end(), folder) == skipped.end()) skipped.push_back(std::move(folder));
      return;
    }
    if (is_excluded_path(path, excluded)) {
      ++route.excluded_count;
      return;
    }
    if (!is_supported_local_file(path, convert_markdown_sources)) {
      add_unsupported(path);
      return;
    }
    if (local_keys.insert(normalize_path_separators(path)).second) {
      route.local_files.insert(path);
      if (canonical) route.local_keys.add(path, std::move(*canonical));
    }
  }

  // A file met in a walk of `folder`, which passed the exclusion test there.
  void add_walked_file(WalkedEntry& file, const WalkedFolder& folder, bool resolved) {
    if (!file.supported) {
      add_unsupported(fs::path(std::move(file.path)));
      return;
    }
    WalkedEntry::Routed routed =
        file.routed ? std::move(*file.routed) : routed_file(std::move(file.path), folder, resolved);
    if (!local_keys.insert(std::move(routed.key)).second) return;
    fs::path& path = routed.path;
    if (routed.canonical) route.local_keys.add(path, std::move(*routed.canonical));
    route.local_statuses.emplace(path.native(), std::move(file.status));
    // Last, as the path moves: into the set once the walk is routed (place_walked_files).
    walked_files.push_back(std::move(path));
  }

  // The walked files into the set, sorted first by their text: in the set's order they go in at
  // its end for one comparison each, where inserted as met each took a search through thousands
  // of paths compared component by component (a third of routing a large folder). A pair that
  // the text sorts otherwise than the set only costs that pair a search.
  void place_walked_files() {
    std::sort(walked_files.begin(), walked_files.end(),
              [](const fs::path& a, const fs::path& b) { return before_in_path_order(a.native(), b.native()); });
    for (fs::path& path : walked_files) route.local_files.emplace_hint(route.local_files.end(), std::move(path));
    walked_files.clear();
  }

  void add_special(const fs::path& path, std::string_view kind) {
    if (is_excluded_path(path, excluded)) {
      ++route.excluded_count;
      return;
    }
    route.special_files.push_back(skipped_file(path, special_file_reason(kind)));
  }

  void walk_error(const fs::path& folder, const std::error_code& ec) {
    utils::log_warning(fmt::format("[selection_scan] walk error under {}: {}",
                                   utils::quoted_path(utils::path_text(folder)), ec.message()));
  }

  // The tree of a selected folder, listed already.
  void route_tree(WalkedFolder& tree, bool resolved) {
    // The entries are taken as one thread walking depth first in listing order would meet them,
    // so counts, warnings and the first of two equal keys come out as they would.
    std::vector<WalkedFolder*> pending{&tree};
    while (!pending.empty()) {
      WalkedFolder& folder = *pending.back();
      pending.pop_back();
      if (folder.pack) {
        route.skipped_pack_folders.push_back(lossy(folder.path));
        continue;
      }
      std::vector<WalkedFolder*> subfolders;
      for (WalkedEntry& entry : folder.entries) {
        switch (entry.kind) {
          case WalkedEntry::Kind::excluded: ++route.excluded_count; break;
          case WalkedEntry::Kind::unreadable: walk_error(fs::path(entry.path), entry.error); break;
          case WalkedEntry::Kind::folder: subfolders.push_back(entry.folder.get()); break;
          case WalkedEntry::Kind::file: add_walked_file(entry, folder, resolved); break;
          case WalkedEntry::Kind::special: add_special(fs::path(entry.path), entry.special); break;
        }
      }
      if (folder.errors.open || folder.errors.read) {
        walk_error(folder.path, folder.errors.open ? folder.errors.open : folder.errors.read);
      }
      for (auto sub = subfolders.rbegin(); sub != subfolders.rend(); ++sub) pending.push_back(*sub);
    }
  }

  // Reads what routing the selection needs from disk (and a file's status for a digest, when
  // `for_digest`); nothing of the route changes yet.
  ListedLocal list_local(const std::string& selected, bool for_digest) const {
    ListedLocal out;
    out.selected = &selected;
    out.path = context_pack::normalize_local_path(selected);
    std::error_code ec;
    const fs::file_status status = fs::status(out.path, ec);
    if (ec || !fs::exists(status)) {
      out.kind = ListedLocal::Kind::missing;
    } else if (fs::is_regular_file(status)) {
      out.kind = ListedLocal::Kind::file;
      std::error_code canonical_ec;
      std::string canonical = utils::path_text(fs::canonical(out.path, canonical_ec));
      if (!canonical_ec) out.canonical = std::move(canonical);
      if (for_digest) {
        if (auto read = utils::read_file_status(utils::path_text(out.path))) out.status = std::move(*read);
      }
    } else if (!fs::is_directory(status)) {
      out.kind = ListedLocal::Kind::other;
      struct stat st {};
      if (::stat(out.path.c_str(), &st) == 0) out.special = special_file_kind(st.st_mode);
    } else {
      out.kind = ListedLocal::Kind::folder;
      out.kept = selection_walk_filter(out.path, out.path, excluded, out.excluded);
      if (out.kept) {
        // A root that cannot be resolved leaves its files to be resolved one by one.
        std::error_code canonical_ec;
        out.tree.path = out.path;
        out.tree.resolved = fs::canonical(out.path, canonical_ec);
        out.resolved = !canonical_ec;
        list_tree(out.tree, out.resolved, excluded, {convert_markdown_sources}, limits);
      }
    }
    return out;
  }

  void route_local(ListedLocal& listed) {
    switch (listed.kind) {
      case ListedLocal::Kind::missing:
        utils::log_warning(fmt::format("[selection_scan] path not found on disk (skipped): {}",
                                       context_pack::shorten_for_log(*listed.selected)));
        route.missing_paths.push_back(*listed.selected);
        break;
      case ListedLocal::Kind::file: add_file(listed.path, std::move(listed.canonical)); break;
      case ListedLocal::Kind::folder:
        route.excluded_count += listed.excluded;
        if (listed.kept) route_tree(listed.tree, listed.resolved);
        break;
      case ListedLocal::Kind::other: add_special(listed.path, listed.special); break;
    }
  }
};

// The digest of what the walk read of the local selections, in their order; `clean` is false when
// a path was missing or part of a folder could not be read (each is told again when routed).
std::string digest_listing(const std::vector<ListedLocal>& listed, bool& clean) {
  utils::FieldDigest d;
  clean = true;
  for (const ListedLocal& l : listed) {
    d.add_number(static_cast<std::int64_t>(l.kind));
    d.add_field(l.path.native());
    switch (l.kind) {
      case ListedLocal::Kind::missing: clean = false; break;
      case ListedLocal::Kind::file:
        d.add_field(l.canonical ? *l.canonical : std::string(1, '\0'));
        if (l.status) {
          digest_status(*l.status, d);
        } else {
          clean = false;
        }
        break;
      case ListedLocal::Kind::folder:
        d.add_number(l.kept ? 1 : 0);
        d.add_number(static_cast<std::int64_t>(l.excluded));
        d.add_number(l.resolved ? 1 : 0);
        if (l.kept) digest_tree(l.tree, d, clean);
        break;
      case ListedLocal::Kind::other: clean = false; break;
    }
  }
  return d.hex();
}

std::optional<RoutedEmailThread> thread_from(std::string_view uri, std::string_view rest) {
  auto split = utils::split_account_and_id(rest);
  if (!split) return std::nullopt;
  return RoutedEmailThread{std::string(uri), split->first, split->second};
}

std::optional<RoutedEmailThread> route_thread(std::string_view s) {
  if (s.size() >= 25 && s.starts_with("email-thread://microsoft/")) {
    if (auto t = thread_from(s, s.substr(25))) return t;
  }
  if (s.starts_with("gmail-thread://")) {
    if (auto t = thread_from(s, s.substr(15))) return t;
  } else if (s.size() >= 22 && s.starts_with("email-thread://google/")) {
    if (auto t = thread_from(s, s.substr(22))) return t;
  }
  return std::nullopt;
}

enum class SelectionKind { thread, gmail, cloud, web, calibre, epub, local };

// Which kind of source a selected string names, in the order the routing tests them; a thread's
// parts into `thread` when asked.
SelectionKind kind_of(const std::string& s, std::optional<RoutedEmailThread>* thread) {
  if (auto routed = route_thread(s)) {
    if (thread) *thread = std::move(routed);
    return SelectionKind::thread;
  }
  if (s.size() >= 8 && s.starts_with("gmail://")) return SelectionKind::gmail;
  if (utils::parse_cloud_file_uri(s)) return SelectionKind::cloud;
  if (s.size() >= 6 && s.starts_with("web://")) return SelectionKind::web;
  if (s.size() >= 10 && s.starts_with("calibre://")) return SelectionKind::calibre;
  if (s.size() >= 7 && s.starts_with("epub://")) return SelectionKind::epub;
  return SelectionKind::local;
}

}  // namespace

model::BuildSkip skipped_file(const fs::path& path, std::string reason) {
  const std::string name = path.filename().string();
  return {lossy(path), name.empty() ? std::string("unknown") : text::decode_utf8_lossy(name), std::move(reason)};
}

std::uint64_t SelectionRoute::item_count() const {
  return local_files.size() + email_threads.size() + gmail_messages.size() + cloud_uris.size() + web_uris.size() +
         calibre_uris.size() + epub_uris.size();
}

SelectionRoute route_selected_paths(const std::vector<std::string>& selected, const std::vector<std::string>& excluded,
                                    bool convert_markdown_sources, ListingCheck* check) {
  Router router{excluded, convert_markdown_sources, walk_limits(), {}, {}, {}};
  // For a digest, every local selection is read from disk first, then all are routed in their order;
  // without one, each is routed as soon as it is read.
  std::vector<ListedLocal> listed;
  if (check) {
    for (const std::string& s : selected) {
      if (kind_of(s, nullptr) == SelectionKind::local) {
        listed.push_back(router.list_local(s, true));
      }
    }
    bool clean = false;
    check->digest = digest_listing(listed, clean);
    check->matched = clean && check->expected && *check->expected == check->digest;
    if (check->matched) return {};
    const std::size_t files = prepare_routing(listed);
    router.local_keys.reserve(files);
    router.route.local_keys.reserve(files);
    router.route.local_statuses.reserve(files);
    router.walked_files.reserve(files);
  }
  auto next_listed = listed.begin();
  SelectionRoute& route = router.route;
  std::unordered_set<std::string> thread_seen;
  UniqueList gmail{&route.gmail_messages, {}}, cloud{&route.cloud_uris, {}}, web{&route.web_uris, {}},
      calibre{&route.calibre_uris, {}}, epub{&route.epub_uris, {}};

  for (const std::string& s : selected) {
    std::optional<RoutedEmailThread> thread;
    const SelectionKind kind = kind_of(s, &thread);
    if (kind == SelectionKind::thread) {
      // One thread under two addresses (gmail-thread:// and email-thread://google/) is built once,
      // under the address met first.
      const std::string_view provider = s.starts_with("email-thread://microsoft/") ? "microsoft" : "google";
      std::string identity(provider);
      identity.append(1, '\0').append(thread->account).append(1, '\0').append(thread->thread_id);
      if (thread_seen.insert(std::move(identity)).second) route.email_threads.push_back(std::move(*thread));
    } else if (kind == SelectionKind::gmail) {
      gmail.add(s);
    } else if (kind == SelectionKind::cloud) {
      cloud.add(s);
    } else if (kind == SelectionKind::web) {
      web.add(s);
    } else if (kind == SelectionKind::calibre) {
      calibre.add(s);
    } else if (kind == SelectionKind::epub) {
      epub.add(s);
    } else {
      if (check) {
        router.route_local(*next_listed++);
      } else {
        ListedLocal one = router.list_local(s, false);
        router.route_local(one);
      }
    }
  }

  router.place_walked_files();
  // The map is keyed by the path text, so the records come out sorted by `file_path`.
  for (auto& [key, info] : router.unsupported) route.unsupported.push_back(std::move(info));
  route.unsupported_total = route.unsupported.size() + route.excluded_count;
  if (route.excluded_count > 0) {
    const std::uint64_t n = route.excluded_count;
    route.unsupported.push_back(model::UnsupportedFileInfo{
        fmt::format("{} excluded path item{}", n, n == 1 ? "" : "s"), "(excluded by project settings)", "excluded",
        fmt::format("{} selected file(s) were skipped because they are under excluded paths.", n)});
  }
  if (route.unsupported.size() > max_unsupported_records) route.unsupported.resize(max_unsupported_records);
  return std::move(router.route);
}

}  // namespace vl::commands::build
