// Writes small compound files and property-set streams for the tests: the
// sectors, allocation table (with extension sectors when it needs more than
// 109), mini stream and directory of a file whose entries the test lays out
// itself, links between siblings included.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "jpeg/jpeg_writer.h"

namespace zan::test {

// The low 32 bits come first, as in the compound file's little-endian fields.
inline Bytes LE64(uint64_t v) { return Cat({LE32(uint32_t(v)), LE32(uint32_t(v >> 32))}); }

// Code units are written little-endian, with no terminator added.
inline Bytes Utf16(const std::u16string& s) {
  Bytes out;
  for (char16_t c : s) out.insert(out.end(), {uint8_t(c & 0xFF), uint8_t(c >> 8)});
  return out;
}

// left, right and child are entry indexes, and -1 means none. A start of -2 is the end-of-chain
// value, used for empty streams. keepStart and keepSize let a test write start and size values
// that do not match the data.
struct Ole2Entry {
  Ole2Entry() = default;
  Ole2Entry(std::u16string n, uint8_t t, int32_t l = -1, int32_t r = -1, int32_t c = -1, Bytes d = {})
      : name(std::move(n)), type(t), left(l), right(r), child(c), data(std::move(d)) {}

  std::u16string name;
  uint8_t type = 2;  // 1 storage, 2 stream, 5 root
  int32_t left = -1;
  int32_t right = -1;
  int32_t child = -1;
  Bytes data;         // a stream's bytes
  int32_t start = -2;  // set by Build unless `keepStart`
  uint32_t size = 0;   // set by Build unless `keepSize`
  bool keepStart = false;
  bool keepSize = false;
};

class Ole2Builder {
 public:
  // The defaults are 512-byte sectors, 64-byte mini sectors and a 4096-byte cutoff. Entry 0 is
  // always the root.
  explicit Ole2Builder(uint16_t sectorShift = 9, uint16_t miniShift = 6, uint32_t cutoff = 4096)
      : shift_(sectorShift), miniShift_(miniShift), cutoff_(cutoff) {
    entries.push_back({u"Root Entry", 5});
  }

  // Adds an entry and returns its number; the links are the caller's.
  int32_t Add(const Ole2Entry& e) {
    entries.push_back(e);
    return int32_t(entries.size() - 1);
  }
  // Adds streams below `parent` as a right-linked sibling list.
  void AddList(int32_t parent, const std::vector<Ole2Entry>& list) {
    int32_t prev = -1;
    for (const Ole2Entry& e : list) {
      const int32_t n = Add(e);
      if (prev < 0)
        entries[parent].child = n;
      else
        entries[prev].right = n;
      prev = n;
    }
  }

  uint32_t SectorSize() const { return 1u << shift_; }

  // Allocation-table entries to change after layout: (sector, successor).
  std::vector<std::pair<int32_t, int32_t>> fatPatch;
  std::vector<std::pair<int32_t, int32_t>> miniFatPatch;
  // Empty sectors before the streams, so that a test can place a stream's
  // data far into the file (extension sectors of the table).
  size_t padSectors = 0;
  // Header fields to force after layout (offset, 16- or 32-bit value).
  std::vector<std::pair<size_t, Bytes>> headerPatch;
  std::vector<Ole2Entry> entries;

  // Sectors are laid out in a fixed order: padding, large streams, the mini stream (as the root's
  // chain), the mini table, the directory, then the allocation-table sectors and extension sectors
  // last. Sector n starts at (n + 1) × sector size, after the one-sector header.
  Bytes Build() {
    const uint32_t ss = SectorSize();
    const uint32_t mss = 1u << miniShift_;
    sectors_.clear();
    fat_.clear();
    Bytes mini;
    std::vector<int32_t> miniFat;
    for (size_t k = 0; k < padSectors; ++k) AddChain(Fill(ss, 0));
    for (size_t i = 1; i < entries.size(); ++i) {
      Ole2Entry& e = entries[i];
      // Storages have no data and keep the start and size they were given.
      if (e.type == 1) continue;
      if (!e.keepSize) e.size = uint32_t(e.data.size());
      if (e.data.empty()) {
        if (!e.keepStart) e.start = -2;
        continue;
      }
      // A stream below the cutoff goes into the mini stream. For 100 bytes with 64-byte mini
      // sectors, count is 2 and the mini table gets {first + 1, -2}.
      if (e.data.size() < cutoff_) {
        const int32_t first = int32_t(mini.size() / mss);
        const size_t count = (e.data.size() + mss - 1) / mss;
        Bytes padded = e.data;
        padded.resize(count * mss, 0);
        mini.insert(mini.end(), padded.begin(), padded.end());
        for (size_t k = 0; k < count; ++k) miniFat.push_back(k + 1 < count ? first + int32_t(k) + 1 : -2);
        if (!e.keepStart) e.start = first;
      } else {
        const int32_t start = AddChain(e.data);
        if (!e.keepStart) e.start = start;
      }
    }
    for (auto [s, next] : miniFatPatch) {
      // A patch past the end grows the mini table and fills the gap with -1 (free).
      if (size_t(s) >= miniFat.size()) miniFat.resize(size_t(s) + 1, -1);
      miniFat[size_t(s)] = next;
    }
    entries[0].start = mini.empty() ? -2 : AddChain(mini);
    entries[0].size = uint32_t(mini.size());
    Bytes miniFatBytes;
    for (int32_t v : miniFat) Append(miniFatBytes, LE32(uint32_t(v)));
    const int32_t miniFatStart = miniFatBytes.empty() ? -2 : AddChain(miniFatBytes);
    Bytes dir;
    // Each entry takes 128 bytes, so four fit in a 512-byte sector.
    for (const Ole2Entry& e : entries) Append(dir, EntryBytes(e));
    const int32_t dirStart = AddChain(dir);
    // Only existing entries are indexed, and unlike the mini patch this does not grow the table.
    for (auto [s, next] : fatPatch) fat_[size_t(s)] = next;

    // The table's own sectors, and extension sectors when more than 109.
    const size_t perSector = ss / 4;
    size_t fatCount = 0, extCount = 0;
    // The table must also cover its own sectors and the extension sectors, so the counts are
    // recomputed until they stop changing. With 128 entries per sector and 200 data sectors, the
    // first pass needs 2, the second sees 202 sectors and again needs 2, and the loop stops.
    for (;;) {
      const size_t total = sectors_.size() + fatCount + extCount;
      const size_t needFat = (total + perSector - 1) / perSector;
      // Each extension sector lists perSector − 1 table sectors beyond the first 109, so the count
      // is rounded up.
      const size_t needExt = needFat > 109 ? (needFat - 109 + perSector - 2) / (perSector - 1) : 0;
      if (needFat == fatCount && needExt == extCount) break;
      fatCount = needFat;
      extCount = needExt;
    }
    const int32_t firstFat = int32_t(sectors_.size());
    const int32_t firstExt = firstFat + int32_t(fatCount);
    // Table sectors are marked -3 and extension sectors -4. The tail of the last table sector is
    // -1 (free).
    for (size_t k = 0; k < fatCount; ++k) fat_.push_back(-3);
    for (size_t k = 0; k < extCount; ++k) fat_.push_back(-4);
    fat_.resize(fatCount * perSector, -1);
    for (size_t k = 0; k < fatCount; ++k) {
      Bytes sector;
      for (size_t j = 0; j < perSector; ++j) Append(sector, LE32(uint32_t(fat_[k * perSector + j])));
      sectors_.push_back(sector);
    }
    for (size_t k = 0; k < extCount; ++k) {
      Bytes sector;
      for (size_t j = 0; j + 1 < perSector; ++j) {
        const size_t fatIndex = 109 + k * (perSector - 1) + j;
        Append(sector, LE32(fatIndex < fatCount ? uint32_t(firstFat + int32_t(fatIndex)) : 0xFFFFFFFFu));
      }
      // The last word links to the next extension sector, or -2 at the end.
      Append(sector, LE32(k + 1 < extCount ? uint32_t(firstExt + int32_t(k) + 1) : 0xFFFFFFFEu));
      sectors_.push_back(sector);
    }

    // After the signature and a zero class id, the header sets major version 4 for 4096-byte
    // sectors and 3 otherwise, plus the byte-order mark, both shifts, the table count, the
    // directory, cutoff and mini-table starts, and the extension-sector start and count.
    Bytes header = Cat({{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, Fill(16, 0), LE16(0x3E),
                        LE16(shift_ >= 12 ? 4 : 3), LE16(0xFFFE), LE16(shift_), LE16(miniShift_), Fill(6, 0),
                        LE32(shift_ >= 12 ? 1 : 0), LE32(uint32_t(fatCount)), LE32(uint32_t(dirStart)), LE32(0),
                        LE32(cutoff_), LE32(uint32_t(miniFatStart)), LE32(miniFat.empty() ? 0 : 1),
                        LE32(extCount ? uint32_t(firstExt) : 0xFFFFFFFEu), LE32(uint32_t(extCount))});
    // The header holds the first 109 table sector numbers, with -1 past the table's end.
    for (size_t k = 0; k < 109; ++k) Append(header, LE32(k < fatCount ? uint32_t(firstFat + int32_t(k)) : 0xFFFFFFFFu));
    // Patches are applied before the header is padded to a full sector.
    for (auto& [offset, bytes] : headerPatch) std::copy(bytes.begin(), bytes.end(), header.begin() + long(offset));
    header.resize(ss, 0);
    Bytes file = header;
    for (const Bytes& s : sectors_) Append(file, s);
    return file;
  }

 private:
  static void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

  // Even empty data gets one zero sector, so every chain has a start. Each sector's table entry
  // links to the next, and the last is -2.
  int32_t AddChain(const Bytes& data) {
    const uint32_t ss = SectorSize();
    const int32_t first = int32_t(sectors_.size());
    const size_t count = std::max<size_t>(1, (data.size() + ss - 1) / ss);
    for (size_t k = 0; k < count; ++k) {
      Bytes sector(ss, 0);
      const size_t from = k * ss;
      if (from < data.size()) std::copy(data.begin() + long(from), data.begin() + long(std::min<size_t>(data.size(), from + ss)), sector.begin());
      sectors_.push_back(sector);
      fat_.push_back(k + 1 < count ? first + int32_t(k) + 1 : -2);
    }
    return first;
  }

  // The name is cut to 32 code units and padded to 64 bytes. Its length field counts the
  // terminator in bytes, capped at 64: "Root Entry" gives 22. The colour byte is 1, and the class
  // id, state bits, timestamps and high size are zero.
  static Bytes EntryBytes(const Ole2Entry& e) {
    Bytes name = Utf16(e.name.substr(0, 32));
    name.resize(64, 0);
    return Cat({name, LE16(uint16_t(std::min<size_t>(e.name.size() + 1, 32) * 2)), {e.type, 1}, LE32(uint32_t(e.left)),
                LE32(uint32_t(e.right)), LE32(uint32_t(e.child)), Fill(16, 0), LE32(0), LE64(0), LE64(0),
                LE32(uint32_t(e.start)), LE32(e.size), LE32(0)});
  }

  uint16_t shift_;
  uint16_t miniShift_;
  uint32_t cutoff_;
  std::vector<Bytes> sectors_;
  std::vector<int32_t> fat_;
};

// A property value: its type and the bytes after the type field.
struct PropValue {
  uint32_t id;
  uint32_t type;
  Bytes value;
};

// One section of a property set; a code page property (identifier 1) and a
// dictionary (identifier 0, raw bytes) are given like any other property.
struct PropSection {
  Bytes fmtid;
  std::vector<PropValue> properties;
};

inline void Append4(Bytes& out, uint32_t a, uint32_t b) {
  Bytes x = Cat({LE32(a), LE32(b)});
  out.insert(out.end(), x.begin(), x.end());
}

// The 28-byte header is followed by 20 bytes per section (identifier and offset). Each section
// holds its size, its count, id/offset pairs measured from the section start, and then the values,
// each padded to 4 bytes. One section with a 6-byte value gives an entry of 10 padded to 12, a
// section size of 28 and a section offset of 48.
inline Bytes PropertySetBytes(const std::vector<PropSection>& sections) {
  Bytes out = Cat({LE16(0xFFFE), LE16(0), LE32(0x00020006), Fill(16, 0), LE32(uint32_t(sections.size()))});
  const size_t headerSize = out.size() + 20 * sections.size();
  std::vector<Bytes> bodies;
  for (const PropSection& s : sections) {
    Bytes values;
    Bytes table;
    const size_t tableSize = 8 + 8 * s.properties.size();
    for (const PropValue& p : s.properties) {
      Append4(table, p.id, uint32_t(tableSize + values.size()));
      Bytes v = Cat({LE32(p.type), p.value});
      v.resize((v.size() + 3) & ~size_t(3), 0);
      values.insert(values.end(), v.begin(), v.end());
    }
    bodies.push_back(Cat({LE32(uint32_t(tableSize + values.size())), LE32(uint32_t(s.properties.size())), table, values}));
  }
  size_t offset = headerSize;
  for (size_t i = 0; i < sections.size(); ++i) {
    out.insert(out.end(), sections[i].fmtid.begin(), sections[i].fmtid.end());
    Bytes o = LE32(uint32_t(offset));
    out.insert(out.end(), o.begin(), o.end());
    offset += bodies[i].size();
  }
  for (const Bytes& b : bodies) out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline const Bytes kSummaryFmtId = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                    0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
inline const Bytes kDocSummaryFmtId = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                       0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
inline const Bytes kUserDefinedFmtId = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                        0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

// Values by type.
inline Bytes LpstrValue(const Bytes& bytes) { return Cat({LE32(uint32_t(bytes.size())), bytes}); }
// The count is in characters and includes the terminator: u"ab" is written as 3, then four bytes,
// then two zero bytes.
inline Bytes LpwstrValue(const std::u16string& s) { return Cat({LE32(uint32_t(s.size() + 1)), Utf16(s), LE16(0)}); }
inline Bytes BlobValue(const Bytes& bytes) { return Cat({LE32(uint32_t(bytes.size())), bytes}); }
// A clipboard value: size, tag -1 (a Windows clipboard format), the format
// number and its data.
inline Bytes ClipboardValue(uint32_t format, const Bytes& data) {
  // The leading size covers the tag and format words (8 bytes) plus the data.
  return Cat({LE32(uint32_t(8 + data.size())), LE32(0xFFFFFFFFu), LE32(format), data});
}

}  // namespace zan::test
