// Writes ZIP archives byte by byte for tests: any method, ZIP64 records, and deliberate damage
// (wrong CRC, lying sizes, other names in the local header) that a real ZIP writer would refuse.
#pragma once

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vl::test {

// Assembles a complete ZIP archive in memory and returns it as a string. build_zip walks the
// entries in order, gets each one's bytes from compress_for, and appends a local header and the
// data to the output while a second string collects the matching central directory records. The
// directory and the end records follow once the offsets are known. The compressors return the
// finished stream cut to its real length, or throw std::runtime_error. Override fields go into the
// headers as given, with no consistency check, so a caller can make the headers disagree with the
// data.
inline std::string deflate_raw(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string bzip2_compress(std::string_view data) {
  // Room for bzip2's worst case, 1% growth plus 600 bytes: 1000 input bytes get 1000 + 10 + 600 =
  // 1610. The variable goes in as the capacity and comes back as the length written, which the
  // resize below relies on.
  unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned int>(data.size()), 9,
                               0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(size);
  return out;
}

inline std::string zstd_compress(std::string_view data, int level = 3) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

inline std::uint32_t crc_of(std::string_view data) {
  // The call with a null buffer yields the starting value of the checksum. crc32_z takes a size_t
  // length, so the size is not narrowed as it would be with crc32.
  return static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

struct ZipBuildEntry {
  std::string name;
  std::string content;              // the inflated content
  std::uint16_t method = 8;         // 0 stored, 8 deflate, 12 bzip2, 93 zstd, or any other number
  std::string compressed;           // used as is when not empty; else made from content by method
  std::uint16_t flags = 0x0800;     // UTF-8 names
  std::optional<std::uint32_t> crc;                // override the CRC
  std::optional<std::uint64_t> declared_size;      // override the uncompressed size
  std::optional<std::string> local_name;           // override the local header's name
};

struct ZipBuildOptions {
  bool zip64 = false;                // ZIP64 end records and extra fields with 0xFFFFFFFF markers
  std::string comment;               // archive comment
  std::string prefix;                // bytes before the first local header
};

// Writes the low 16 bits, low byte first, as ZIP wants: 0x0102 becomes the bytes 02 01. The wider
// helpers build on this one and put their low half first.
inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}

inline std::string compress_for(const ZipBuildEntry& e) {
  // An empty string means "not set", so an entry cannot ask for zero compressed bytes this way;
  // with the default method, empty content still becomes a short deflate stream.
  if (!e.compressed.empty()) return e.compressed;
  switch (e.method) {
    case 0: return e.content;
    case 8: return deflate_raw(e.content);
    case 12: return bzip2_compress(e.content);
    case 93: return zstd_compress(e.content);
    // For a method number without a compressor the content goes in unchanged, while the headers
    // still carry that number.
    default: return e.content;
  }
}

inline std::string build_zip(const std::vector<ZipBuildEntry>& entries, const ZipBuildOptions& options = {}) {
  std::string out = options.prefix;
  std::string directory;
  for (const auto& e : entries) {
    const std::string data = compress_for(e);
    // The checksum covers the inflated content, not the stored bytes. An entry with ready-made
    // compressed bytes therefore needs matching content too, or an explicit crc, if its checksum
    // is to agree.
    const std::uint32_t crc = e.crc.value_or(crc_of(e.content));
    const std::uint64_t usize = e.declared_size.value_or(e.content.size());
    // Taken before the local header is written and counted from the start of the output, so it
    // includes options.prefix.
    const std::uint64_t offset = out.size();
    const std::string& local_name = e.local_name ? *e.local_name : e.name;
    std::string zip64_extra;
    if (options.zip64) {
      put16(zip64_extra, 0x0001);
      // 24 is the payload length: three 64-bit values of 8 bytes each. ZIP64 fixes their order as
      // uncompressed size, compressed size, header offset.
      put16(zip64_extra, 24);
      put64(zip64_extra, usize);
      put64(zip64_extra, data.size());
      put64(zip64_extra, offset);
    }
    put32(out, 0x04034b50);
    put16(out, options.zip64 ? 45 : 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(data.size()));
    put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(usize));
    // The length is that of the name written here, so the data still starts where the header says
    // when local_name differs from the directory's name.
    put16(out, static_cast<std::uint32_t>(local_name.size()));
    put16(out, 0);
    out += local_name;
    out += data;

    put32(directory, 0x02014b50);
    put16(directory, options.zip64 ? 45 : 20);
    put16(directory, options.zip64 ? 45 : 20);
    put16(directory, e.flags);
    put16(directory, e.method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(data.size()));
    put32(directory, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(usize));
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, static_cast<std::uint32_t>(zip64_extra.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
    directory += e.name;
    directory += zip64_extra;
  }
  const std::uint64_t directory_offset = out.size();
  out += directory;
  if (options.zip64) {
    const std::uint64_t record_offset = out.size();
    put32(out, 0x06064b50);
    // The record's size without its signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    // It must change if fields are added below.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, directory.size());
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    // Points back to the start of the ZIP64 end record, which is why that offset was saved before
    // the record was written.
    put64(out, record_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // With zip64 set, the counts, size and offset here are all-ones markers that send a reader to
  // the ZIP64 record for the real values.
  put16(out, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put16(out, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory.size()));
  put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_offset));
  put16(out, static_cast<std::uint32_t>(options.comment.size()));
  out += options.comment;
  return out;
}

}  // namespace vl::test
