// Writes a minimal legacy XLS workbook for tests: BIFF8 records (shared strings, numbers, one
// date format) in a compound file with a single "Workbook" stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace vl::test {

struct XlsCell {
  std::uint16_t row = 0;
  std::uint16_t column = 0;
  std::variant<double, std::string> value;
  bool date = false;  // a number shown with the built-in date format
};

struct XlsSheet {
  std::string name;
  std::vector<XlsCell> cells;
};

namespace xls_detail {

inline void put8(std::string& s, unsigned v) { s.push_back(static_cast<char>(v & 0xFF)); }
inline void put16(std::string& s, unsigned v) {
  put8(s, v);
  put8(s, v >> 8);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
inline void record(std::string& s, unsigned type, const std::string& body) {
  put16(s, type);
  put16(s, static_cast<unsigned>(body.size()));
  s += body;
}
inline std::string bof(unsigned kind) {
  std::string b;
  put16(b, 0x0600);  // BIFF8
  put16(b, kind);    // 0x0005 globals, 0x0010 worksheet
  put16(b, 0x0DBB);
  put16(b, 0x07CC);
  put32(b, 0);
  put32(b, 0x0006);
  return b;
}
inline std::string xf(unsigned format) {
  std::string b;
  put16(b, 0);       // font
  put16(b, format);  // number format
  put16(b, 0x0001);  // cell XF, locked
  b.append(14, '\0');
  return b;
}

}  // namespace xls_detail

inline std::string build_xls(const std::vector<XlsSheet>& sheets) {
  using namespace xls_detail;
  // Shared strings, in order of first use.
  std::vector<std::string> strings;
  for (const auto& sheet : sheets) {
    for (const auto& c : sheet.cells) {
      if (const auto* s = std::get_if<std::string>(&c.value)) strings.push_back(*s);
    }
  }

  std::string globals;
  record(globals, 0x0809, bof(0x0005));
  {
    std::string b;
    put16(b, 1200);  // UTF-16 code page
    record(globals, 0x0042, b);
  }
  {
    std::string b;
    put16(b, 0);
    record(globals, 0x0022, b);  // 1900 date system
  }
  {
    std::string b;
    put16(b, 0);
    put16(b, 200);
    put16(b, 0);
    put16(b, 400);
    put16(b, 0);
    put8(b, 0);
    put8(b, 0);
    put8(b, 0);
    put8(b, 0);
    put8(b, 5);
    put8(b, 0);
    put8(b, 'A');
    record(globals, 0x0031, b);  // FONT "A"
  }
  for (int i = 0; i < 16; ++i) record(globals, 0x00E0, xf(0));  // the style XFs every workbook has
  record(globals, 0x00E0, xf(0));                                 // XF 16: General
  record(globals, 0x00E0, xf(14));                                // XF 17: built-in date format
  {
    std::string b;
    put32(b, static_cast<std::uint32_t>(strings.size()));
    put32(b, static_cast<std::uint32_t>(strings.size()));
    for (const auto& s : strings) {
      put16(b, static_cast<unsigned>(s.size()));
      put8(b, 0);  // 8-bit characters
      b += s;
    }
    record(globals, 0x00FC, b);
  }
  // Sheet records point at each sheet's BOF; their offsets are filled in below.
  std::vector<std::size_t> sheet_offset_fields;
  for (const auto& sheet : sheets) {
    std::string b;
    put32(b, 0);
    put8(b, 0);  // visible
    put8(b, 0);  // worksheet
    put8(b, static_cast<unsigned>(sheet.name.size()));
    put8(b, 0);
    b += sheet.name;
    sheet_offset_fields.push_back(globals.size() + 4);
    record(globals, 0x0085, b);
  }
  // The stream must reach 4096 bytes to live outside the compound file's mini stream.
  const std::string padding(2000, ' ');
  record(globals, 0x005C, padding);
  record(globals, 0x005C, padding);
  record(globals, 0x000A, "");

  std::string stream = globals;
  std::size_t string_index = 0;
  for (std::size_t k = 0; k < sheets.size(); ++k) {
    const std::uint32_t offset = static_cast<std::uint32_t>(stream.size());
    std::memcpy(stream.data() + sheet_offset_fields[k], &offset, 4);  // little-endian machine
    std::string s;
    record(s, 0x0809, bof(0x0010));
    unsigned last_row = 0, last_col = 0;
    for (const auto& c : sheets[k].cells) {
      last_row = std::max<unsigned>(last_row, c.row + 1u);
      last_col = std::max<unsigned>(last_col, c.column + 1u);
    }
    {
      std::string b;
      put32(b, 0);
      put32(b, last_row);
      put16(b, 0);
      put16(b, last_col);
      put16(b, 0);
      record(s, 0x0200, b);  // DIMENSIONS
    }
    for (const auto& c : sheets[k].cells) {
      std::string b;
      put16(b, c.row);
      put16(b, c.column);
      put16(b, c.date ? 17 : 16);
      if (const auto* d = std::get_if<double>(&c.value)) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, d, 8);
        put32(b, static_cast<std::uint32_t>(bits));
        put32(b, static_cast<std::uint32_t>(bits >> 32));
        record(s, 0x0203, b);  // NUMBER
      } else {
        put32(b, static_cast<std::uint32_t>(string_index++));
        record(s, 0x00FD, b);  // LABELSST
      }
    }
    record(s, 0x000A, "");
    stream += s;
  }

  // Compound file: sector 0 the FAT, sector 1 the directory, then the stream.
  constexpr std::size_t sector = 512;
  const std::size_t stream_sectors = (stream.size() + sector - 1) / sector;
  std::string file;
  file += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  file.append(16, '\0');
  put16(file, 0x003E);
  put16(file, 0x0003);
  put16(file, 0xFFFE);
  put16(file, 9);  // 512-byte sectors
  put16(file, 6);  // 64-byte mini sectors
  file.append(6, '\0');
  put32(file, 0);           // directory sectors (version 3: 0)
  put32(file, 1);           // FAT sectors
  put32(file, 1);           // first directory sector
  put32(file, 0);           // transaction
  put32(file, 4096);        // mini stream cut-off
  put32(file, 0xFFFFFFFE);  // no mini FAT
  put32(file, 0);
  put32(file, 0xFFFFFFFE);  // no further DIFAT
  put32(file, 0);
  put32(file, 0);  // DIFAT[0]: the FAT is sector 0
  for (int i = 1; i < 109; ++i) put32(file, 0xFFFFFFFF);

  std::string fat;
  put32(fat, 0xFFFFFFFD);  // sector 0: FAT
  put32(fat, 0xFFFFFFFE);  // sector 1: directory, one sector
  for (std::size_t i = 0; i < stream_sectors; ++i) {
    put32(fat, i + 1 == stream_sectors ? 0xFFFFFFFE : static_cast<std::uint32_t>(i + 3));
  }
  while (fat.size() < sector) put32(fat, 0xFFFFFFFF);
  file += fat;

  auto entry = [](const std::u16string& name, unsigned type, std::uint32_t child, std::uint32_t start,
                  std::uint32_t size) {
    std::string e;
    for (const char16_t c : name) put16(e, c);
    e.append(64 - e.size(), '\0');
    put16(e, name.empty() ? 0 : static_cast<unsigned>((name.size() + 1) * 2));
    put8(e, type);
    put8(e, 1);  // black
    put32(e, 0xFFFFFFFF);
    put32(e, 0xFFFFFFFF);
    put32(e, child);
    e.append(16 + 4 + 16, '\0');  // class id, state bits, times
    put32(e, start);
    put32(e, size);
    put32(e, 0);
    return e;
  };
  file += entry(u"Root Entry", 5, 1, 0xFFFFFFFE, 0);
  file += entry(u"Workbook", 2, 0xFFFFFFFF, 2, static_cast<std::uint32_t>(stream.size()));
  file += entry(u"", 0, 0xFFFFFFFF, 0, 0);
  file += entry(u"", 0, 0xFFFFFFFF, 0, 0);
  stream.resize(stream_sectors * sector, '\0');
  file += stream;
  return file;
}

}  // namespace vl::test
