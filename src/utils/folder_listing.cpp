/*
 * Lists one folder through a directory stream and hands each entry to a callback together with the
 * folder's open descriptor, so that an entry's status can be read relative to it without walking
 * the path again. Failing to open and failing while reading are reported separately.
 */
#include "utils/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace vl::utils {
namespace {

struct FolderStreamCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using FolderStream = std::unique_ptr<DIR, FolderStreamCloser>;

std::error_code system_error_of(int number) { return std::error_code(number, std::system_category()); }

}  // namespace

std::error_code FolderEntry::status(struct stat& out, LinkMode links) const {
  const int flags = links == LinkMode::no_follow ? AT_SYMLINK_NOFOLLOW : 0;
  if (::fstatat(folder_fd, name, &out, flags) != 0) return system_error_of(errno);
  return {};
}

FolderListingErrors list_folder_entries(const std::filesystem::path& folder,
                                        const std::function<void(const FolderEntry&)>& visit) {
  FolderStream stream(::opendir(folder.c_str()));
  if (!stream) return {.open = system_error_of(errno), .read = {}};
  // The descriptor belongs to the stream, which closes it on return.
  const int folder_fd = ::dirfd(stream.get());
  for (;;) {
    // readdir tells the end from a failure only by errno.
    errno = 0;
    const dirent* d = ::readdir(stream.get());
    if (!d) return {.open = {}, .read = errno == 0 ? std::error_code() : system_error_of(errno)};
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    // The entry borrows the name and descriptor, so a visitor must copy the name to keep it after
    // returning.
    visit(FolderEntry{folder_fd, d->d_name});
  }
}

}  // namespace vl::utils
