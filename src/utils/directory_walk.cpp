// The directory walk.
#include "utils/directory_walk.hpp"

#include <vector>

namespace vl::utils {

namespace fs = std::filesystem;

void walk_directory(const fs::path& root, const WalkVisitor& visit, const WalkErrorHandler& on_error) {
  const auto report = [&](const fs::path& path, const std::error_code& ec) {
    if (on_error) on_error(path, ec);
  };
  std::error_code ec;
  const fs::file_status root_status = fs::status(root, ec);
  if (ec) {
    report(root, ec);
    return;
  }
  const WalkStep first = visit(WalkEntry{root, root_status.type(), 0});
  if (first != WalkStep::go_on || root_status.type() != fs::file_type::directory) return;

  std::vector<fs::directory_iterator> open;  // one listing per folder on the way down
  std::vector<fs::path> folders;             // the folder of each listing
  fs::directory_iterator listing(root, ec);
  if (ec) {
    report(root, ec);
    return;
  }
  open.push_back(std::move(listing));
  folders.push_back(root);
  while (!open.empty()) {
    fs::directory_iterator& it = open.back();
    if (it == fs::directory_iterator()) {
      open.pop_back();
      folders.pop_back();
      continue;
    }
    const fs::path path = it->path();
    std::error_code type_ec;
    const fs::file_type type = it->symlink_status(type_ec).type();
    // Step past the entry now: a folder pushed below would otherwise leave it current.
    it.increment(ec);
    if (ec) {
      report(folders.back(), ec);
      open.back() = fs::directory_iterator();  // the listing cannot go on
    }
    if (type_ec) {
      report(path, type_ec);
      continue;
    }
    const WalkStep step = visit(WalkEntry{path, type, open.size()});
    if (step == WalkStep::stop) return;
    if (step == WalkStep::skip || type != fs::file_type::directory) continue;
    fs::directory_iterator sub(path, ec);
    if (ec) {
      report(path, ec);
      continue;
    }
    open.push_back(std::move(sub));
    folders.push_back(path);
  }
}

}  // namespace vl::utils
