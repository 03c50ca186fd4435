// A PDF file's bytes in memory, read once for both libraries.
//
// Both libraries read a document from memory (from the file they would seek and read for every
// object). Each used to read its own copy into a zero-filled string: on a large file that was
// most of the time of a short conversion, since every fresh page of memory costs a fault when it
// is first touched. Now one read serves both, kept while either library's document holds it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include "platform/file_descriptor.hpp"
#include "varnelith_core/pdf/file_identity.hpp"
#include "varnelith_core/pdf/module/adapters.hpp"

namespace vl::core::pdf {
namespace {

// Beyond this a file is read by the library from disk (and cannot be handed over in memory).
constexpr std::uint64_t largest_in_memory = 512u << 20;
constexpr std::size_t mapped_from_bytes = 1u << 20;

bool read_fully(int fd, char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the file shrank while it was read
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

PdfBytes::PdfBytes(std::size_t size) : size_(size) {
  // A large file goes into memory that the system fills with pages in one go; the first touch of
  // each page of it would otherwise cost more than reading it. A small one comes from the heap:
  // a mapping of its own costs more than it saves, above all beside other threads.
  if (size >= mapped_from_bytes) {
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory != MAP_FAILED) {
      data_ = static_cast<char*>(memory);
      mapped_ = true;
    }
    return;
  }
  data_ = new (std::nothrow) char[size];
}

PdfBytes::~PdfBytes() {
  if (mapped_) {
    ::munmap(data_, size_);
  } else {
    delete[] data_;
  }
}

std::shared_ptr<const PdfBytes> read_pdf_bytes(const std::filesystem::path& path) {
  const platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  if (status.st_size <= 0 || static_cast<std::uint64_t>(status.st_size) > largest_in_memory) return nullptr;
  const FileIdentity identity = identity_of(status);

  // The bytes this thread read last, while a document still holds them: the second library's
  // document of one conversion, or a later page range of the same file, shares them.
  thread_local std::string last_path;
  thread_local FileIdentity last_identity;
  thread_local std::weak_ptr<const PdfBytes> last_bytes;
  if (identity == last_identity && path.native() == last_path) {
    if (auto kept = last_bytes.lock()) return kept;
  }

  auto bytes = std::make_shared<PdfBytes>(static_cast<std::size_t>(status.st_size));
  if (!*bytes || !read_fully(fd.get(), bytes->room(), bytes->size())) return nullptr;
  last_path = path.native();
  last_identity = identity;
  last_bytes = bytes;
  return bytes;
}

}  // namespace vl::core::pdf
