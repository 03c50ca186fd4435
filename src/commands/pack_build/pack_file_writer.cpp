#include "commands/pack_build/pack_file_writer.hpp"

#include <cerrno>
#include <system_error>

#include "commands/pack_build/pack_commit.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

// A file in the new pack's staging folder ("combined" in it, or beside it), which the commit
// flushes, large enough that the disk takes a while: its writeback is started as it is written.
// A small one waits for the commit, so that its writer never queues behind the large ones.
bool starts_writeback(const fs::path& path, std::span<const std::string_view> pieces) {
  constexpr std::size_t large_bytes = 256 * 1024;
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  if (size < large_bytes) return false;
  const fs::path folder = path.parent_path();
  return folder.filename() == staging_folder_name || folder.parent_path().filename() == staging_folder_name;
}

}  // namespace

Result<void> write_pack_file(const fs::path& path, std::string_view text) {
  return write_pack_file_pieces(path, std::span<const std::string_view>(&text, 1));
}

Result<void> write_pack_file_pieces(const fs::path& path, std::span<const std::string_view> pieces) {
  // Never through a link: one in a pack file's place would have us overwrite what it points to.
  // A large staged file goes to disk while the build goes on: the commit that flushes the new
  // pack then waits for what is left, not for all of it.
  const std::error_code ec =
      starts_writeback(path, pieces) ? utils::write_file_pieces_started(path, pieces, true)
                                     : utils::write_file_pieces(path, pieces, true);
  if (ec == std::errc::too_many_symbolic_link_levels) {
    return fail("{} is a link; a pack file is never written through a link",
                utils::quoted_path(utils::path_text(path)));
  }
  // A full disk is no fault of the file: the error says where the room ran out.
  if (ec == std::errc::no_space_on_device || ec.value() == EDQUOT) {
    return fail("{}; there is no room left in {}", utils::os_error_text(ec),
                utils::quoted_path(utils::path_text(path.parent_path())));
  }
  if (ec) return fail("{}", utils::os_error_text(ec));
  return {};
}

}  // namespace vl::commands::build
