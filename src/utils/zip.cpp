// ZIP central-directory reader and entry inflation (APPNOTE 6.3.x: stored, deflate, bzip2, zstd;
// ZIP64 end records and extra fields). Every length taken from the file is checked against what
// remains before it is used.
#include "utils/zip.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <fstream>
#include <optional>

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

namespace vl::utils {

namespace {

// Signatures are compared as values read by u32, lowest byte first, so the file bytes 50 4b 03 04
// give 0x04034b50.
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_record_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint16_t zip64_extra_id = 0x0001;

// These are the fixed parts of the records. Names, extra fields and comments of variable length
// follow them, so a size check against one of these constants covers only the fixed fields.
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
// The comment length is a 16-bit field, so this maximum bounds how far before the end of the file
// the end record can start.
constexpr std::size_t max_comment_size = 0xFFFF;

// Input is read in pieces of this size; output is produced in pieces of twice that.
constexpr std::size_t input_chunk = 64 * 1024;
constexpr std::size_t output_chunk = 128 * 1024;

// Little-endian fields of a byte range whose length the caller has checked.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned 32 bits before its shift. A plain p[3] << 24 would work on a
// signed int and overflow for bytes of 0x80 and above.
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// The low half comes first, so the bytes 01 00 00 00 02 00 00 00 give 0x0000000200000001.
std::uint64_t u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}
// Unsigned bytes keep values of 0x80 and above from being sign-extended in u16 and u32. The
// pointer is valid only while the string lives unchanged.
const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sources

class ZipArchive::Source {
 public:
  // The archive owns its source through a pointer to this base class, so destroying the archive
  // must reach the derived destructor that frees the bytes or closes the file.
  virtual ~Source() = default;
  // Both implementations report a size fixed at construction. Range checks made against it
  // therefore stay consistent from reading the directory to reading an entry.
  virtual std::uint64_t size() const = 0;
  // Exactly `length` bytes at `offset` (the caller keeps the range inside size()).
  virtual Result<void> read_at(std::uint64_t offset, std::size_t length, char* out) = 0;
};

namespace {

class MemorySource final : public ZipArchive::Source {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<void> read_at(std::uint64_t offset, std::size_t length, char* out) override {
    // The assertion is gone in builds with NDEBUG, so the real range check lies with the callers:
    // read_range tests its range, and read_entry tests the whole compressed range before its first
    // chunk.
    assert(offset <= bytes_.size() && length <= bytes_.size() - offset && "read outside the bytes");
    std::memcpy(out, bytes_.data() + offset, length);
    return Ok{};
  }

 private:
  std::string bytes_;
};

// Reads from a file through one stream whose position and error state are shared by all calls, so
// two reads must not run at the same time.
class FileSource final : public ZipArchive::Source {
 public:
  FileSource(std::ifstream file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<void> read_at(std::uint64_t offset, std::size_t length, char* out) override {
    assert(offset <= size_ && length <= size_ - offset && "read outside the file");
    // A failed or short read leaves error bits set, and seekg would then fail too. Clearing them
    // first lets a later read succeed after an earlier one went wrong.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(out, static_cast<std::streamsize>(length));
    // The size was taken when the file was opened. If the file has shrunk since, the read comes up
    // short and is reported here instead of passing on a partly filled buffer.
    if (!file_ || static_cast<std::size_t>(file_.gcount()) != length) {
      return fail("read error at offset {}", offset);
    }
    return Ok{};
  }

 private:
  std::ifstream file_;
  std::uint64_t size_;
};

// Checked way to fetch bytes at an offset taken from the file. The buffer is allocated only after
// the range is known to fit, so a forged length can't ask for more memory than the archive's own
// size.
Result<std::string> read_range(ZipArchive::Source& source, std::uint64_t offset, std::uint64_t length) {
  // The subtraction avoids the overflow that offset + length could have. With a size of 100 and
  // offset 90, length 10 passes and 11 fails; offset 100 with length 0 passes and gives an empty
  // string.
  if (offset > source.size() || length > source.size() - offset) {
    return fail("{} bytes at offset {} lie outside the archive", length, offset);
  }
  std::string out(static_cast<std::size_t>(length), '\0');
  VL_TRY_VOID(source.read_at(offset, out.size(), out.data()));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Decoders: one step turns some input into some output.

enum class StepKind { more, end, error };
// The outcome of one step. The counts are valid for an end as well as for more, so the last step
// may still deliver output, and read_entry stores that output before it looks at the kind.
struct Step {
  StepKind kind = StepKind::more;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  std::string error;  // for StepKind::error
};

// Common interface that lets read_entry run one loop for all methods. A decoder keeps its stream
// state between steps, so each entry needs a fresh one.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // input_done says that nothing follows the bytes in this buffer, not that the buffer is empty.
  // Bytes not consumed are offered again in the next step. A step of kind more that consumes and
  // produces nothing makes read_entry give up.
  virtual Step step(const char* in, std::size_t in_size, char* out, std::size_t out_size, bool input_done) = 0;
};

// Stored data has no end mark of its own, so the end is known only from input_done.
class StoredDecoder final : public Decoder {
 public:
  Step step(const char* in, std::size_t in_size, char* out, std::size_t out_size, bool input_done) override {
    const std::size_t n = std::min(in_size, out_size);
    std::memcpy(out, in, n);
    Step s;
    s.consumed = s.produced = n;
    // Both conditions are needed: bytes that did not fit in the output must be offered again
    // before the data can end. An empty entry has in_size 0 and input_done set, so its first step
    // ends it with no output.
    if (input_done && n == in_size) s.kind = StepKind::end;
    return s;
  }
};

class DeflateDecoder final : public Decoder {
 public:
  DeflateDecoder() {
    // Negative window bits: raw deflate, as ZIP stores it (no zlib header or trailer).
    ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
  }
  ~DeflateDecoder() override {
    // Only a stream that was initialised may be ended; ok_ records whether the constructor got
    // that far.
    if (ok_) inflateEnd(&z_);
  }
  Step step(const char* in, std::size_t in_size, char* out, std::size_t out_size, bool) override {
    Step s;
    // The constructor has no result to return, so a failed start is remembered in ok_ and surfaces
    // here, at the first step.
    if (!ok_) return {StepKind::error, 0, 0, "cannot start the deflate decoder"};
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    // The narrowing casts lose nothing because read_entry passes at most 64 KiB of input and 128
    // KiB of output space.
    z_.avail_in = static_cast<uInt>(in_size);
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(out_size);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    // zlib counts avail_in and avail_out down, so the progress is the difference: 65536 bytes
    // offered with 100 left over means 65436 consumed.
    s.consumed = in_size - z_.avail_in;
    s.produced = out_size - z_.avail_out;
    // The deflate stream marks its own end, which is why input_done goes unused. Z_BUF_ERROR only
    // means that no progress was possible, so it stays kind more with zero counts, and read_entry
    // decides whether the data was cut short or damaged.
    if (rc == Z_STREAM_END) {
      s.kind = StepKind::end;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      s.kind = StepKind::error;
      s.error = fmt::format("invalid deflate data ({})", z_.msg != nullptr ? z_.msg : "error");
    }
    return s;
  }

 private:
  // Zero-initialised because inflateInit2 reads the allocator fields and the input fields; null
  // allocators select zlib's defaults. The inflate state also points back to this struct, so the
  // decoder must not be moved once started.
  z_stream z_{};
  bool ok_ = false;
};

class Bzip2Decoder final : public Decoder {
 public:
  // The two zeros turn off diagnostic output and choose the normal algorithm over the slower one
  // that uses less memory.
  Bzip2Decoder() { ok_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() override {
    if (ok_) BZ2_bzDecompressEnd(&bz_);
  }
  Step step(const char* in, std::size_t in_size, char* out, std::size_t out_size, bool) override {
    Step s;
    if (!ok_) return {StepKind::error, 0, 0, "cannot start the bzip2 decoder"};
    bz_.next_in = const_cast<char*>(in);
    bz_.avail_in = static_cast<unsigned int>(in_size);
    bz_.next_out = out;
    bz_.avail_out = static_cast<unsigned int>(out_size);
    const int rc = BZ2_bzDecompress(&bz_);
    s.consumed = in_size - bz_.avail_in;
    s.produced = out_size - bz_.avail_out;
    // As with deflate, the stream carries its own end mark. Running out of input is not an error
    // code here: the library returns BZ_OK without progress, and read_entry recognises the stall
    // from the zero counts.
    if (rc == BZ_STREAM_END) {
      s.kind = StepKind::end;
    } else if (rc != BZ_OK) {
      s.kind = StepKind::error;
      s.error = fmt::format("invalid bzip2 data (code {})", rc);
    }
    return s;
  }

 private:
  bz_stream bz_{};
  bool ok_ = false;
};

// Decodes zstd data that may consist of several frames in a row, so the end of one frame is not
// taken for the end of the entry.
class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder() : ctx_(ZSTD_createDCtx()) {}
  // ZSTD_freeDCtx accepts a null pointer, so a context that could not be created needs no test
  // here.
  ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }
  Step step(const char* in, std::size_t in_size, char* out, std::size_t out_size, bool input_done) override {
    Step s;
    if (ctx_ == nullptr) return {StepKind::error, 0, 0, "cannot start the zstd decoder"};
    ZSTD_inBuffer input{in, in_size, 0};
    ZSTD_outBuffer output{out, out_size, 0};
    // The return value is an error code, 0 when a frame is complete and fully flushed, or
    // otherwise a hint for how much input to offer next. Only the first two matter here.
    const std::size_t rc = ZSTD_decompressStream(ctx_, &output, &input);
    s.consumed = input.pos;
    s.produced = output.pos;
    if (ZSTD_isError(rc)) {
      s.kind = StepKind::error;
      s.error = fmt::format("invalid zstd data ({})", ZSTD_getErrorName(rc));
    } else if (rc == 0 && input_done && input.pos == in_size) {
      // A frame is complete and flushed and no input is left: frames may follow one another,
      // so the data ends only where the input does.
      s.kind = StepKind::end;
    }
    return s;
  }

 private:
  ZSTD_DCtx* ctx_;
};

// The method number comes straight from the file, so it may match no case. The null result then
// becomes an error in read_entry, which means an archive with an unknown method still opens and
// its other entries can be read.
std::unique_ptr<Decoder> make_decoder(std::uint16_t method) {
  switch (static_cast<ZipMethod>(method)) {
    case ZipMethod::stored: return std::make_unique<StoredDecoder>();
    case ZipMethod::deflate: return std::make_unique<DeflateDecoder>();
    case ZipMethod::bzip2: return std::make_unique<Bzip2Decoder>();
    case ZipMethod::zstd: return std::make_unique<ZstdDecoder>();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Central directory

struct EndRecord {
  // The fields are 64 bits wide so that they can hold the values of either the classic or the
  // ZIP64 end record.
  std::uint64_t entry_count = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_limit = 0;  // the directory must end at or before this offset
};

// The last end-of-central-directory signature in the tail whose comment fits in the file.
std::optional<std::size_t> find_end_record(const std::string& tail) {
  // Guards the unsigned subtraction in the loop start, which would wrap around for a shorter tail.
  if (tail.size() < end_record_size) return std::nullopt;
  const auto* p = bytes_of(tail);
  // Scans backwards and includes position 0: a tail of exactly 22 bytes starts with pos 1, and the
  // decrement in the condition makes it 0 for the only pass.
  for (std::size_t pos = tail.size() - end_record_size + 1; pos-- > 0;) {
    if (u32(p + pos) != end_record_signature) continue;
    // The signature bytes may also occur inside a comment, so the comment length must fit as well.
    // In a tail of 30 bytes with a match at 4, 30 - 4 - 22 leaves 4 bytes: a length of 4 is
    // accepted, 5 is skipped and the scan goes on.
    const std::size_t comment = u16(p + pos + 20);
    if (comment <= tail.size() - pos - end_record_size) return pos;
  }
  return std::nullopt;
}

// Locates the central directory from the end of the archive. The classic record supplies the
// values first, a ZIP64 record replaces them when its locator is present, and the result is
// returned only if the directory fits before the record that describes it.
Result<EndRecord> read_end_records(ZipArchive::Source& source) {
  const std::uint64_t size = source.size();
  // The end record plus the longest comment is 22 + 65535 = 65557 bytes, so no more than that is
  // read. A smaller archive is read whole.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, end_record_size + max_comment_size);
  VL_TRY(const std::string tail, read_range(source, size - tail_size, tail_size));
  const auto found = find_end_record(tail);
  if (!found) return fail("end of central directory not found (not a ZIP archive)");
  // Turns the position within the tail into one within the archive: with a size of 100000 the tail
  // starts at 34443, so a match at 65535 lies at 99978.
  const std::uint64_t end_offset = size - tail_size + *found;
  const auto* e = bytes_of(tail) + *found;

  EndRecord r;
  const std::uint16_t disk = u16(e + 4);
  const std::uint16_t directory_disk = u16(e + 6);
  const std::uint16_t entries_on_disk = u16(e + 8);
  r.entry_count = u16(e + 10);
  r.directory_size = u32(e + 12);
  r.directory_offset = u32(e + 16);
  r.directory_limit = end_offset;

  // ZIP64: a locator directly before the end record points to the ZIP64 end record.
  bool zip64 = false;
  if (end_offset >= zip64_locator_size) {
    VL_TRY(const std::string locator, read_range(source, end_offset - zip64_locator_size, zip64_locator_size));
    const auto* l = bytes_of(locator);
    if (u32(l) == zip64_locator_signature) {
      const std::uint64_t record_offset = u64(l + 8);
      // The record must end before its locator begins. The first test keeps the subtraction in the
      // second from wrapping around when the offset read from the file is too large.
      if (record_offset > end_offset - zip64_locator_size ||
          zip64_end_record_size > end_offset - zip64_locator_size - record_offset) {
        return fail("ZIP64 end record lies outside the archive");
      }
      VL_TRY(const std::string record, read_range(source, record_offset, zip64_end_record_size));
      const auto* z = bytes_of(record);
      if (u32(z) != zip64_end_record_signature) return fail("ZIP64 end record not found where its locator points");
      if (u32(z + 16) != 0 || u32(z + 20) != 0 || u32(l + 4) != 0) {
        return fail("archives split over several disks are not supported");
      }
      r.entry_count = u64(z + 32);
      r.directory_size = u64(z + 40);
      r.directory_offset = u64(z + 48);
      // The ZIP64 record lies before the classic one, so the directory has to end earlier than the
      // limit set above.
      r.directory_limit = record_offset;
      zip64 = true;
    }
  }
  if (!zip64) {
    // These are the marker values that send a reader to the ZIP64 record. Without that record they
    // can't be taken as real counts or offsets.
    if (r.entry_count == 0xFFFF || r.directory_size == 0xFFFFFFFF || r.directory_offset == 0xFFFFFFFF) {
      return fail("ZIP64 end record missing");
    }
    if (disk != 0 || directory_disk != 0 || entries_on_disk != r.entry_count) {
      return fail("archives split over several disks are not supported");
    }
  }
  // Written without a sum, since ZIP64 values near the top of the 64-bit range could overflow it.
  // With a limit of 1000 and a size of 300, offset 700 passes and 701 fails.
  if (r.directory_size > r.directory_limit || r.directory_offset > r.directory_limit - r.directory_size) {
    return fail("central directory lies outside the archive");
  }
  return r;
}

// Replaces the 32-bit fields that hold their ZIP64 marker by the values of the ZIP64 extra field.
Result<void> apply_zip64_extra(const unsigned char* extra, std::size_t extra_size, ZipEntry& entry,
                               bool need_uncompressed, bool need_compressed, bool need_offset) {
  std::size_t pos = 0;
  // pos never passes extra_size, because each data_size is checked before it is added, so the
  // subtraction can't wrap around. Fewer than four bytes at the end can't hold a field header and
  // are ignored.
  while (extra_size - pos >= 4) {
    const std::uint16_t id = u16(extra + pos);
    const std::size_t data_size = u16(extra + pos + 2);
    pos += 4;
    if (data_size > extra_size - pos) return fail("extra field of entry {} is truncated", entry.name);
    if (id == zip64_extra_id) {
      const unsigned char* d = extra + pos;
      std::size_t left = data_size;
      // Takes the next eight bytes as one value and moves on, or leaves the field alone when too
      // few remain.
      auto take = [&](std::uint64_t& field) -> bool {
        if (left < 8) return false;
        field = u64(d);
        d += 8;
        left -= 8;
        return true;
      };
      // The values stand in this fixed order, but only those whose 32-bit field held the marker
      // are present. If just the offset is needed, the first eight bytes are the offset, so take
      // must not run for the other two.
      if ((need_uncompressed && !take(entry.uncompressed_size)) || (need_compressed && !take(entry.compressed_size)) ||
          (need_offset && !take(entry.local_header_offset))) {
        return fail("ZIP64 extra field of entry {} is too short", entry.name);
      }
      return Ok{};
    }
    pos += data_size;
  }
  // Reached when no ZIP64 field was found. That is normal for an ordinary entry, but a marker left
  // in place would be used as a real size or offset.
  if (need_uncompressed || need_compressed || need_offset) {
    return fail("entry {} has no ZIP64 extra field for its sizes", entry.name);
  }
  return Ok{};
}

}  // namespace

// Accepts relative paths with "/" separators and no "." or ".." segment. Backslashes and a colon
// in second place are refused because Windows treats them as separators and drive prefixes.
// "a/../b" is refused, while "..a" and the directory name "a/" pass. Opening an archive does not
// apply this test.
bool is_safe_zip_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  // The bound includes name.size() so that the segment after a trailing "/" is looked at too. It
  // is empty and passes; start then becomes size + 1 and ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// ZipArchive

ZipArchive::ZipArchive(std::unique_ptr<Source> source, std::string label, ZipLimits limits)
    : source_(std::move(source)), label_(std::move(label)), limits_(limits) {}
// The moves and the destructor are defaulted here, after the definition of Source, because
// destroying the owned source needs its complete type.
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open_file(const std::filesystem::path& path, const ZipLimits& limits) {
  std::error_code ec;
  // The overload with an error code reports a missing or unreadable file as a result instead of
  // throwing.
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail("Failed to read ZIP archive {}: {}", path.string(), ec.message());
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail("Failed to read ZIP archive {}: cannot open the file", path.string());
  return open(std::make_unique<FileSource>(std::move(file), size), path.string(), limits);
}

Result<ZipArchive> ZipArchive::open_memory(std::string bytes, const ZipLimits& limits) {
  return open(std::make_unique<MemorySource>(std::move(bytes)), std::string{}, limits);
}

// Both ways of opening meet here. The directory is read before the archive is handed out, so a
// caller never holds one whose entries have not been checked.
Result<ZipArchive> ZipArchive::open(std::unique_ptr<Source> source, std::string label, const ZipLimits& limits) {
  ZipArchive archive(std::move(source), std::move(label), limits);
  auto read = archive.read_directory();
  if (!read.ok()) return fail("Failed to read ZIP archive{}: {}", archive.describe(), read.error().text);
  return archive;
}

// The leading space belongs to the label, so an archive in memory, which has none, gives "archive:
// ..." without a stray gap.
std::string ZipArchive::describe() const { return label_.empty() ? std::string{} : " " + label_; }

Result<void> ZipArchive::read_directory() {
  VL_TRY(const EndRecord end, read_end_records(*source_));
  if (end.entry_count > limits_.max_entries) {
    return fail("{} entries exceed the limit of {}", end.entry_count, limits_.max_entries);
  }
  // Each record takes at least 46 bytes, so a directory of 460 bytes can hold at most 10 entries.
  // Testing this before the reserve below keeps a false count from causing a large allocation.
  if (end.entry_count > end.directory_size / central_header_size) {
    return fail("central directory too small for {} entries", end.entry_count);
  }
  VL_TRY(const std::string directory, read_range(*source_, end.directory_offset, end.directory_size));
  const auto* d = bytes_of(directory);
  std::size_t pos = 0;
  entries_.reserve(static_cast<std::size_t>(end.entry_count));
  for (std::uint64_t i = 0; i < end.entry_count; ++i) {
    // pos only advances by lengths that were checked, so it never passes the directory's size and
    // the subtraction can't wrap around.
    if (directory.size() - pos < central_header_size || u32(d + pos) != central_header_signature) {
      return fail("central directory record {} is damaged", i);
    }
    const unsigned char* h = d + pos;
    const std::size_t name_size = u16(h + 28);
    const std::size_t extra_size = u16(h + 30);
    const std::size_t comment_size = u16(h + 32);
    const std::uint16_t start_disk = u16(h + 34);
    // Three 16-bit lengths can't overflow the sum, and the test before has shown that the fixed 46
    // bytes are there to subtract.
    if (name_size + extra_size + comment_size > directory.size() - pos - central_header_size) {
      return fail("central directory record {} is truncated", i);
    }
    ZipEntry entry;
    entry.flags = u16(h + 8);
    entry.method = u16(h + 10);
    entry.crc32 = u32(h + 16);
    entry.compressed_size = u32(h + 20);
    entry.uncompressed_size = u32(h + 24);
    entry.local_header_offset = u32(h + 42);
    entry.name.assign(reinterpret_cast<const char*>(h + central_header_size), name_size);
    if (entry.name.empty()) return fail("central directory record {} has an empty name", i);
    if (entry.name.find('\0') != std::string::npos) return fail("central directory record {} has a NUL in its name", i);
    // The markers are tested while the fields still hold their 32-bit values; the call then
    // overwrites those that matched with the 64-bit ones.
    VL_TRY_VOID(apply_zip64_extra(h + central_header_size + name_size, extra_size, entry,
                                  entry.uncompressed_size == 0xFFFFFFFF, entry.compressed_size == 0xFFFFFFFF,
                                  entry.local_header_offset == 0xFFFFFFFF));
    // 0xFFFF is the marker for a disk number kept in the ZIP64 field, so it is let through; any
    // other number but 0 means a split archive.
    if (start_disk != 0 && start_disk != 0xFFFF) return fail("archives split over several disks are not supported");
    entries_.push_back(std::move(entry));
    pos += central_header_size + name_size + extra_size + comment_size;
  }

  // Sorts indices and not the entries, so entries_ keeps the order of the directory while find can
  // search by name. Sorting also puts equal names side by side, so comparing neighbours finds
  // every duplicate.
  by_name_.resize(entries_.size());
  for (std::uint32_t i = 0; i < by_name_.size(); ++i) by_name_[i] = i;
  std::stable_sort(by_name_.begin(), by_name_.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return entries_[a].name < entries_[b].name; });
  // Two entries of one name would let a reader and a checker see different contents.
  for (std::size_t i = 1; i < by_name_.size(); ++i) {
    if (entries_[by_name_[i - 1]].name == entries_[by_name_[i]].name) {
      return fail("duplicate entry name {}", entries_[by_name_[i]].name);
    }
  }
  return Ok{};
}

// Binary search over by_name_, which depends on the order set up by read_directory. The pointer
// refers into entries_ and is valid only as long as that vector is.
const ZipEntry* ZipArchive::find(std::string_view name) const {
  const auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                                   [&](std::uint32_t index, std::string_view n) { return entries_[index].name < n; });
  if (it == by_name_.end() || entries_[*it].name != name) return nullptr;
  return &entries_[*it];
}

Result<std::string> ZipArchive::read(std::string_view name) {
  const ZipEntry* entry = find(name);
  if (entry == nullptr) return fail("Failed to read ZIP entry {}{}: no such entry", name, label_.empty() ? "" : " in " + label_);
  return read(*entry);
}

// Adds the entry name and archive label to whatever read_entry reports, so the messages there
// state only the cause.
Result<std::string> ZipArchive::read(const ZipEntry& entry) {
  auto content = read_entry(entry);
  if (!content.ok()) {
    return fail("Failed to read ZIP entry {}{}: {}", entry.name, label_.empty() ? "" : " in " + label_,
                content.error().text);
  }
  return content;
}

// Inflates one entry in chunks, with limits applied while output is produced, and returns it only
// if both size and checksum match. Each call adds to inflated_bytes_, so reading the same entry
// twice uses the archive's budget twice.
Result<std::string> ZipArchive::read_entry(const ZipEntry& entry) {
  if (entry.is_encrypted()) return fail("entry is encrypted");
  auto decoder = make_decoder(entry.method);
  if (!decoder) return fail("unsupported compression method {}", entry.method);

  // The inner minimum stops at zero instead of wrapping around. With a total limit of 100 and 70
  // bytes already inflated, 30 are left, and an entry limit of 50 then gives a cap of 30.
  const std::uint64_t budget_left = limits_.max_total_bytes - std::min(limits_.max_total_bytes, inflated_bytes_);
  const std::uint64_t cap = std::min(limits_.max_entry_bytes, budget_left);
  auto over_cap = [&]() -> Error {
    // Names the limit that set the cap; when both are equal, the one per entry is reported.
    if (cap == limits_.max_entry_bytes) {
      return fail("inflated size exceeds the limit of {} bytes per entry", limits_.max_entry_bytes);
    }
    return fail("inflated bytes exceed the limit of {} bytes per archive", limits_.max_total_bytes);
  };
  // Refuses early on the declared size. That size may be false, so the loop checks the real output
  // again.
  if (entry.uncompressed_size > cap) return over_cap();

  // Local header: its name and extra lengths give where the data starts.
  const std::uint64_t size = source_->size();
  if (entry.local_header_offset > size || local_header_size > size - entry.local_header_offset) {
    return fail("local header lies outside the archive");
  }
  VL_TRY(const std::string header, read_range(*source_, entry.local_header_offset, local_header_size));
  const auto* h = bytes_of(header);
  if (u32(h) != local_header_signature) return fail("local header not found");
  const std::uint64_t name_offset = entry.local_header_offset + local_header_size;
  VL_TRY(const std::string local_name, read_range(*source_, name_offset, u16(h + 26)));
  // The directory and the local header each carry the name. Requiring them to agree keeps an
  // offset from pointing one entry at another's data.
  if (local_name != entry.name) return fail("local header names a different entry");
  // Uses the local header's own extra length, which may differ from the one in the directory. A
  // header at 0 with a 5-byte name and no extra field puts the data at 30 + 5 = 35.
  const std::uint64_t data_offset = name_offset + u16(h + 26) + u16(h + 28);
  if (data_offset > size || entry.compressed_size > size - data_offset) {
    return fail("compressed data lies outside the archive");
  }

  // The declared size is within the cap here, so reserving it costs at most what a full read would.
  std::string out;
  out.reserve(static_cast<std::size_t>(entry.uncompressed_size));
  std::vector<char> in_buffer(input_chunk);
  std::vector<char> out_buffer(output_chunk);
  std::uint64_t read_offset = data_offset;
  std::uint64_t input_left = entry.compressed_size;
  std::size_t in_begin = 0;
  std::size_t in_end = 0;
  std::uint32_t crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
  bool ended = false;
  while (!ended) {
    // Refills only once the buffer is used up, so unconsumed bytes are never overwritten.
    if (in_begin == in_end && input_left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(input_left, in_buffer.size()));
      VL_TRY_VOID(source_->read_at(read_offset, n, in_buffer.data()));
      read_offset += n;
      input_left -= n;
      in_begin = 0;
      in_end = n;
    }
    const bool input_done = input_left == 0;
    Step step = decoder->step(in_buffer.data() + in_begin, in_end - in_begin, out_buffer.data(), out_buffer.size(),
                              input_done);
    in_begin += step.consumed;
    if (step.produced > 0) {
      // out never grows beyond cap, so the subtraction can't wrap around. The test comes before
      // the append, so the chunk that would cross the limit is not stored.
      if (step.produced > cap - out.size()) {
        // Output made before a failure counts too, so repeated reads of a bad entry still use up
        // the archive's budget.
        inflated_bytes_ += out.size();
        return over_cap();
      }
      crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(out_buffer.data()), step.produced));
      out.append(out_buffer.data(), step.produced);
    }
    if (step.kind == StepKind::error) {
      inflated_bytes_ += out.size();
      return fail_text(std::move(step.error));
    }
    ended = step.kind == StepKind::end;
    if (!ended && step.consumed == 0 && step.produced == 0) {
      // Input is read whenever none is buffered, so a step without progress either had nothing
      // left to decode or stalled on damaged data.
      inflated_bytes_ += out.size();
      // An empty buffer at this point means that all compressed bytes were used and the decoder
      // still expected more; leftover bytes mean that it could not use them.
      if (in_begin == in_end) return fail("compressed data ends early");
      return fail("compressed data is damaged");
    }
  }
  inflated_bytes_ += out.size();
  // The cap only bounds the output from above, so this also catches data that ends cleanly but is
  // shorter than declared.
  if (out.size() != entry.uncompressed_size) {
    return fail("inflated size {} differs from the declared size {}", out.size(), entry.uncompressed_size);
  }
  if (crc != entry.crc32) return fail("CRC-32 mismatch");
  return out;
}

}  // namespace vl::utils
