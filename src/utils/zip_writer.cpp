// ZIP archives written with libzip.
#include "utils/zip_writer.hpp"

#include <zip.h>

#include <utility>

#include "platform/shared_library.hpp"
#include "utils/file_io.hpp"

namespace vl::utils {
namespace {

// libzip's functions, from the library opened at the first archive: only an export writes one,
// and the library with what it brings (the crypto library among them) would cost every process's
// start.
#define VL_ZIP_FUNCTIONS(X) \
  X(close, zip_close) \
  X(discard, zip_discard) \
  X(error_fini, zip_error_fini) \
  X(error_init_with_code, zip_error_init_with_code) \
  X(error_strerror, zip_error_strerror) \
  X(file_add, zip_file_add) \
  X(file_set_external_attributes, zip_file_set_external_attributes) \
  X(file_set_mtime, zip_file_set_mtime) \
  X(get_error, zip_get_error) \
  X(open, zip_open) \
  X(set_file_compression, zip_set_file_compression) \
  X(source_buffer, zip_source_buffer) \
  X(source_free, zip_source_free)
VL_LIBRARY_FUNCTIONS(Zip, open_zip, "libzip.so.4", VL_ZIP_FUNCTIONS)

const Result<Zip>& zip_library() { return platform::opened_once<open_zip>(); }

// Only once create() found the library open: every archive comes from it.
const Zip& libzip() { return *zip_library(); }

std::string archive_error(zip* archive) { return libzip().error_strerror(libzip().get_error(archive)); }

// End of central directory of an archive without entries (APPNOTE 4.3.16).
constexpr char empty_archive[22] = {'P', 'K', 5, 6};

}  // namespace

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  const Result<Zip>& library = zip_library();
  if (!library) return fail_text(library.error().text);
  if (const std::error_code ec = write_file(path, {}, false)) return fail_text(ec.message());
  int code = 0;
  zip* archive = library->open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t error;
    library->error_init_with_code(&error, code);
    std::string text = library->error_strerror(&error);
    library->error_fini(&error);
    return fail_text(std::move(text));
  }
  return ZipWriter(path, archive);
}

ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : path_(std::move(other.path_)),
      archive_(std::exchange(other.archive_, nullptr)),
      buffers_(std::move(other.buffers_)),
      entries_(other.entries_) {}

ZipWriter::~ZipWriter() {
  if (archive_) libzip().discard(archive_);
}

Result<void> ZipWriter::add(std::string_view name, std::string bytes, std::time_t mtime, std::uint32_t unix_mode) {
  if (!archive_) return fail("the archive is finished");
  const std::string& data = buffers_.emplace_back(std::move(bytes));
  zip_source_t* source = libzip().source_buffer(archive_, data.data(), data.size(), 0);
  if (!source) return fail_text(archive_error(archive_));
  const zip_int64_t index = libzip().file_add(archive_, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    libzip().source_free(source);
    return fail_text(archive_error(archive_));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  const Zip& lib = libzip();
  if (lib.set_file_compression(archive_, i, ZIP_CM_DEFLATE, 0) != 0 || lib.file_set_mtime(archive_, i, mtime, 0) != 0 ||
      lib.file_set_external_attributes(archive_, i, 0, ZIP_OPSYS_UNIX, (0100000u | unix_mode) << 16) != 0) {
    return fail_text(archive_error(archive_));
  }
  ++entries_;
  return {};
}

Result<void> ZipWriter::finish() {
  if (!archive_) return fail("the archive is finished");
  if (entries_ == 0) {
    // libzip removes an archive that has no entries; the empty archive is written here instead.
    libzip().discard(std::exchange(archive_, nullptr));
    if (const std::error_code ec = write_file(path_, std::string_view(empty_archive, sizeof empty_archive), false)) {
      return fail_text(ec.message());
    }
    return {};
  }
  if (libzip().close(archive_) != 0) {
    std::string text = archive_error(archive_);
    libzip().discard(std::exchange(archive_, nullptr));
    return fail_text(std::move(text));
  }
  archive_ = nullptr;
  return {};
}

}  // namespace vl::utils
