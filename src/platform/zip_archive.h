// A read-only ZIP archive read through one of our streams: its central
// directory and the bytes of one entry. The directory is read by our own
// code in time linear in the bytes it reads, whatever the archive's end
// records claim; an entry is inflated by zlib (stored and deflated entries,
// the two methods office documents use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "platform/work.h"

namespace zan {

// Raised when a stream holds no readable archive or an entry cannot be
// inflated.
class EZipError : public Exception {
 public:
  using Exception::Exception;
};

// What the central directory says of one entry.
struct ZipEntryInfo {
  std::string name;  // as stored ("/" between folders)
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;  // inflated, as stated
  uint64_t localOffset = 0;
};

class ZipArchive {
 public:
  // Whether this build can read archives at all.
  static bool Available();

  // Reads the central directory of the archive held in the stream (all of
  // it, from position 0); the stream is not owned and must outlive the
  // archive. The end record is the first, in file order, of those in the
  // archive's last 64 KB whose directory lies before it and starts with an
  // entry header; each candidate costs a fixed amount of work, and the
  // directory is read once. The bytes read and the entries are charged to
  // `work` (when given) as structure work. Raises EZipError when no end
  // record holds up or the directory is damaged, EzanWorkExhausted when the
  // allowance is spent.
  explicit ZipArchive(TStream& stream, TzanWorkAllowance* work = nullptr);

  int64_t EntryCount() const { return static_cast<int64_t>(entries_.size()); }
  // The entry's path as stored ("/" between folders).
  std::string EntryName(int64_t index) const;
  // The uncompressed size the directory states.
  uint64_t EntrySize(int64_t index) const;
  const ZipEntryInfo& Entry(int64_t index) const;
  // Inflates the entry into target (from its position). Raises EZipError
  // when the entry is damaged, encrypted, compressed by a method other than
  // stored and deflated, or yields more bytes than its stated size.
  void Extract(int64_t index, TStream& target) const;
  // The same for an entry of the archive in `archive`, as its directory
  // describes it; the bytes inflated are charged to `work` (when given) as
  // structure work.
  static void ExtractEntry(TStream& archive, const ZipEntryInfo& entry, TStream& target,
                           TzanWorkAllowance* work = nullptr);

 private:
  TStream& stream_;
  TzanWorkAllowance* work_;
  std::vector<ZipEntryInfo> entries_;
};

}  // namespace zan
