// ZipArchive: the end record and central directory read by hand, entries
// inflated by zlib. A general archive library looks for the end record by
// reading the whole directory for every candidate in the archive's last
// 64 KB and weighing the candidates against one another, which a file of
// thousands of end records in its comment turns into candidates x entries;
// here each candidate costs a few bytes of reading and the directory is read
// once.
#include "platform/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <zlib.h>

namespace zan {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;       // PK 5 6
constexpr uint32_t kEnd64Signature = 0x06064b50;     // PK 6 6
constexpr uint32_t kLocatorSignature = 0x07064b50;   // PK 6 7
constexpr uint32_t kCentralSignature = 0x02014b50;   // PK 1 2
constexpr uint32_t kLocalSignature = 0x04034b50;     // PK 3 4
constexpr int64_t kEndSize = 22;
constexpr int64_t kLocatorSize = 20;
constexpr int64_t kEnd64Size = 56;
constexpr int64_t kCentralSize = 46;
constexpr int64_t kLocalSize = 30;
constexpr int64_t kMaxComment = 65535;
// Work units of one end-record candidate and one directory entry, besides
// the bytes they take.
constexpr int64_t kCandidateWork = 64;
constexpr int64_t kEntryWork = 64;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | (uint64_t(U32(p + 4)) << 32); }

void Charge(TzanWorkAllowance* work, int64_t units) {
  if (work != nullptr) work->Charge(units);
}

// Reads count bytes at pos, or false when the stream does not hold them.
bool ReadAt(TStream& stream, int64_t pos, void* buffer, int64_t count) {
  if (pos < 0 || count < 0 || pos > stream.Size() - count) return false;
  stream.SetPosition(pos);
  return stream.Read(buffer, count) == count;
}

// Where the directory lies and how many entries it holds.
struct Directory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
};

// The end record at `at` (its bytes in `end`) as a directory, when it holds
// up: one disk, the directory before the record (for the ZIP64 form, before
// its own record), and an entry header where the directory starts. A few
// fixed-size reads, whatever the record claims.
bool Candidate(TStream& stream, int64_t at, const uint8_t* end, Directory& dir) {
  const uint16_t disk = U16(end + 4), cdDisk = U16(end + 6);
  const uint16_t onDisk = U16(end + 8), total = U16(end + 10);
  dir.size = U32(end + 12);
  dir.offset = U32(end + 16);
  dir.entries = total;
  if (disk != 0 || cdDisk != 0 || onDisk != total) return false;
  int64_t limit = at;  // the directory ends before this
  uint8_t locator[kLocatorSize];
  const bool zip64 = total == 0xFFFF || dir.size == 0xFFFFFFFFu || dir.offset == 0xFFFFFFFFu;
  // A record whose fields are at their maximum without a ZIP64 locator
  // before it is taken as it is.
  if (zip64 && ReadAt(stream, at - kLocatorSize, locator, kLocatorSize) && U32(locator) == kLocatorSignature) {
    const uint64_t recordAt = U64(locator + 8);
    uint8_t record[kEnd64Size];
    if (recordAt > uint64_t(at - kLocatorSize) ||
        !ReadAt(stream, static_cast<int64_t>(recordAt), record, kEnd64Size) || U32(record) != kEnd64Signature)
      return false;
    if (U32(record + 16) != 0 || U32(record + 20) != 0 || U64(record + 24) != U64(record + 32)) return false;
    dir.entries = U64(record + 32);
    dir.size = U64(record + 40);
    dir.offset = U64(record + 48);
    limit = static_cast<int64_t>(recordAt);
  }
  if (dir.offset > uint64_t(limit) || dir.size > uint64_t(limit) - dir.offset) return false;
  if (dir.entries == 0) return true;
  uint8_t sig[4];
  return ReadAt(stream, static_cast<int64_t>(dir.offset), sig, 4) && U32(sig) == kCentralSignature;
}

// The first end record, in file order, among the archive's last bytes that
// holds up.
Directory FindDirectory(TStream& stream, TzanWorkAllowance* work) {
  const int64_t size = stream.Size();
  if (size < kEndSize) throw EZipError("Not a readable archive: too short");
  const int64_t window = std::min<int64_t>(size, kEndSize + kMaxComment);
  const int64_t base = size - window;
  Charge(work, window);
  std::vector<uint8_t> tail(static_cast<size_t>(window));
  if (!ReadAt(stream, base, tail.data(), window)) throw EZipError("Not a readable archive: cannot read its end");
  for (int64_t i = 0; i + kEndSize <= window; ++i) {
    const uint8_t* p = tail.data() + i;
    if (U32(p) != kEndSignature) continue;
    Charge(work, kCandidateWork);
    Directory dir;
    if (Candidate(stream, base + i, p, dir)) return dir;
  }
  throw EZipError("Not a readable archive: no end of central directory");
}

// The ZIP64 sizes and offset of an entry's extra field, for those of its
// directory fields that say they are there (0xFFFFFFFF).
void ApplyZip64(const uint8_t* extra, size_t length, ZipEntryInfo& e, bool size64, bool compressed64,
                bool offset64) {
  size_t p = 0;
  while (p + 4 <= length) {
    const uint16_t id = U16(extra + p);
    const uint16_t n = U16(extra + p + 2);
    if (p + 4 + n > length) return;
    if (id == 0x0001) {
      const uint8_t* f = extra + p + 4;
      size_t q = 0;
      if (size64 && q + 8 <= n) e.size = U64(f + q), q += 8;
      if (compressed64 && q + 8 <= n) e.compressedSize = U64(f + q), q += 8;
      if (offset64 && q + 8 <= n) e.localOffset = U64(f + q);
      return;
    }
    p += 4 + size_t(n);
  }
}

}  // namespace

bool ZipArchive::Available() { return true; }

ZipArchive::ZipArchive(TStream& stream, TzanWorkAllowance* work) : stream_(stream), work_(work) {
  const Directory dir = FindDirectory(stream, work);
  if (dir.entries == 0) return;
  // The directory is read whole, once: its size was checked against the
  // file, and each entry takes at least its fixed header from it.
  const int64_t size = static_cast<int64_t>(dir.size);
  Charge(work, size);
  std::vector<uint8_t> cd(static_cast<size_t>(size));
  if (!ReadAt(stream, static_cast<int64_t>(dir.offset), cd.data(), size))
    throw EZipError("Not a readable archive: cannot read its directory");
  const uint64_t most = uint64_t(size) / kCentralSize;
  entries_.reserve(static_cast<size_t>(std::min(dir.entries, most)));
  size_t p = 0;
  for (uint64_t i = 0; i < dir.entries; ++i) {
    Charge(work, kEntryWork);
    if (p + kCentralSize > cd.size() || U32(cd.data() + p) != kCentralSignature)
      throw EZipError("Damaged archive directory");
    const uint8_t* h = cd.data() + p;
    const size_t nameLength = U16(h + 28), extraLength = U16(h + 30), commentLength = U16(h + 32);
    const size_t next = p + kCentralSize + nameLength + extraLength + commentLength;
    if (next > cd.size()) throw EZipError("Damaged archive directory");
    ZipEntryInfo e;
    e.flags = U16(h + 8);
    e.method = U16(h + 10);
    e.crc = U32(h + 16);
    e.compressedSize = U32(h + 20);
    e.size = U32(h + 24);
    e.localOffset = U32(h + 42);
    e.name.assign(reinterpret_cast<const char*>(h + kCentralSize), nameLength);
    if (e.size == 0xFFFFFFFFu || e.compressedSize == 0xFFFFFFFFu || e.localOffset == 0xFFFFFFFFu)
      ApplyZip64(h + kCentralSize + nameLength, extraLength, e, e.size == 0xFFFFFFFFu,
                 e.compressedSize == 0xFFFFFFFFu, e.localOffset == 0xFFFFFFFFu);
    entries_.push_back(std::move(e));
    p = next;
  }
}

const ZipEntryInfo& ZipArchive::Entry(int64_t index) const {
  if (index < 0 || index >= EntryCount()) throw EZipError("No such archive entry");
  return entries_[static_cast<size_t>(index)];
}

std::string ZipArchive::EntryName(int64_t index) const {
  return index >= 0 && index < EntryCount() ? entries_[static_cast<size_t>(index)].name : std::string();
}

uint64_t ZipArchive::EntrySize(int64_t index) const { return Entry(index).size; }

void ZipArchive::Extract(int64_t index, TStream& target) const { ExtractEntry(stream_, Entry(index), target, work_); }

void ZipArchive::ExtractEntry(TStream& archive, const ZipEntryInfo& entry, TStream& target, TzanWorkAllowance* work) {
  if ((entry.flags & 1) != 0) throw EZipError("Encrypted archive entry");
  if (entry.method != 0 && entry.method != 8) throw EZipError("Archive entry compressed by an unsupported method");
  uint8_t local[kLocalSize];
  if (entry.localOffset > uint64_t(std::numeric_limits<int64_t>::max()) ||
      !ReadAt(archive, static_cast<int64_t>(entry.localOffset), local, kLocalSize) || U32(local) != kLocalSignature)
    throw EZipError("Damaged archive entry");
  const int64_t data = static_cast<int64_t>(entry.localOffset) + kLocalSize + U16(local + 26) + U16(local + 28);
  const int64_t available = archive.Size() - data;
  if (available < 0 || entry.compressedSize > uint64_t(available)) throw EZipError("Damaged archive entry");
  const int64_t input = static_cast<int64_t>(entry.compressedSize);
  archive.SetPosition(data);

  std::vector<uint8_t> in(64 * 1024), out(64 * 1024);
  uint64_t total = 0;
  uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  // Inflating past the size the directory states means the entry lies
  // about itself: stop before keeping more.
  auto deliver = [&](const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    total += n;
    if (total > entry.size) throw EZipError("Archive entry larger than stated");
    Charge(work, static_cast<int64_t>(n));
    crc = static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(n)));
    target.WriteBuffer(bytes, static_cast<int64_t>(n));
  };

  if (entry.method == 0) {
    if (entry.compressedSize != entry.size) throw EZipError("Damaged archive entry");
    int64_t left = input;
    while (left > 0) {
      const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(in.size()));
      if (archive.Read(in.data(), n) != n) throw EZipError("Damaged archive entry");
      deliver(in.data(), static_cast<size_t>(n));
      left -= n;
    }
  } else {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EOutOfResources("Cannot inflate the archive entry");
    struct End {
      z_stream& z;
      ~End() { inflateEnd(&z); }
    } end{z};
    int64_t left = input;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (z.avail_in == 0) {
        if (left == 0) throw EZipError("Damaged archive entry");
        const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(in.size()));
        if (archive.Read(in.data(), n) != n) throw EZipError("Damaged archive entry");
        left -= n;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
      }
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) throw EZipError("Damaged archive entry");
      deliver(out.data(), out.size() - z.avail_out);
    }
  }
  if (total != entry.size || crc != entry.crc) throw EZipError("Damaged archive entry");
}

}  // namespace zan
