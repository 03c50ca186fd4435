// Whole-file reads with the system's own error description.
#include "varnelith_core/source_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "utils/file_io.hpp"

namespace vl::core {

namespace {

constexpr std::size_t read_chunk_bytes = 1 << 16;

Error read_error(const std::filesystem::path& path, int error) {
  return fail("failed to read {}: {}", path.string(), std::generic_category().message(error));
}

}  // namespace

Result<std::string> read_source_bytes(const std::filesystem::path& path) {
  const utils::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return read_error(path, errno);
  // A small regular file is read in pieces of its own size and one byte more, so it is not read
  // into a large cleared buffer; the loop still reads to the end, should the file grow. (A size of
  // nothing says little: files the system makes up on reading have it.)
  std::size_t chunk = read_chunk_bytes;
  struct stat status {};
  if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
      static_cast<std::uint64_t>(status.st_size) < read_chunk_bytes) {
    chunk = static_cast<std::size_t>(status.st_size) + 1;
  }
  std::string bytes;
  while (true) {
    const std::size_t used = bytes.size();
    bytes.resize(used + chunk);
    const ssize_t n = ::read(file.get(), bytes.data() + used, chunk);
    if (n < 0) {
      if (errno == EINTR) {
        bytes.resize(used);
        continue;
      }
      return read_error(path, errno);
    }
    bytes.resize(used + static_cast<std::size_t>(n));
    if (n == 0) break;
    if (static_cast<std::size_t>(n) == chunk) chunk = read_chunk_bytes;  // it grew: read on in full pieces
  }
  return bytes;
}

}  // namespace vl::core
