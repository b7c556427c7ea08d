// A read-only ZIP archive read through one of our streams: its entry paths
// and the bytes of one entry. The archive library stays behind this
// interface; builds without it report that no archive can be read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"

namespace zan {

// Raised when a stream holds no readable archive or an entry cannot be
// inflated.
class EZipError : public Exception {
 public:
  using Exception::Exception;
};

class ZipArchive {
 public:
  // Whether this build can read archives at all.
  static bool Available();

  // Opens the archive held in the stream (all of it, from position 0);
  // the stream is not owned and must outlive the archive. Raises EZipError
  // when it is no archive or its directory is damaged.
  explicit ZipArchive(TStream& stream);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  int64_t EntryCount() const;
  // The entry's path as stored ("/" between folders).
  std::string EntryName(int64_t index) const;
  // The uncompressed size the directory states.
  uint64_t EntrySize(int64_t index) const;
  // Inflates the entry into target (from its position). Raises EZipError
  // when the entry is damaged or yields more bytes than its stated size.
  void Extract(int64_t index, TStream& target) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zan
