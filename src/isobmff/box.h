// Boxes: the structure of HEIF/AVIF pictures, MP4 and MOV movies, M4A audio,
// raw files that follow the same layout, and the JPEG XL container. A box is
// a 32-bit big-endian size, a four-character type, a 64-bit size when the
// first one is 1, a 16-byte extended type for 'uuid' boxes, then its body
// (for full boxes a version byte and 24 bits of flags first). A stored size of
// 0 means the box runs to the end of whatever encloses it.
//
// The reader walks the boxes that lie in one range of a stream. Every header
// is checked against what remains of the range before it is believed, every
// box is charged to the request's work allowance, and every byte read into
// memory is charged to its budget. Ranges nest no deeper than
// kMaxNestingDepth. The reader keeps nothing itself and makes no nodes: the
// format units decide what becomes part of their tree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "meta/budget.h"
#include "meta/meta.h"
#include "platform/stream.h"

namespace zan {

// A four-character code read as one big-endian value: 'ftyp' is 0x66747970.
using TzanFourCC = uint32_t;

constexpr TzanFourCC FourCC(const char (&text)[5]) {
  return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
         (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// The code as four 8-bit characters.
std::string FourCCToString(TzanFourCC code);

// A 16-byte extended type of a 'uuid' box, as stored.
using TzanBoxUuid = std::array<uint8_t, 16>;

// Raised for bytes that break the box structure: a body read past its end, a
// field that contradicts the box it stands in.
class EzanBoxError : public EzanMetaException {
 public:
  using EzanMetaException::EzanMetaException;
};

// One box as it lies in the stream the reader walks.
struct TzanBox {
  TzanFourCC type = 0;
  int64_t offset = 0;      // the header's first byte
  int64_t headerSize = 0;  // 8; 16 with a 64-bit size; 16 more for 'uuid'
  int64_t size = 0;        // header and body, never past the enclosing range
  bool toEnd = false;      // the stored size was 0: the box runs to the range's end
  bool cut = false;        // the stored size reached past the range: size is what remains
  TzanBoxUuid uuid{};      // the extended type of a 'uuid' box; zeros otherwise

  int64_t BodyOffset() const { return offset + headerSize; }
  int64_t BodySize() const { return size - headerSize; }
  int64_t End() const { return offset + size; }
  bool Is(TzanFourCC code) const { return type == code; }
  bool IsUuid(const TzanBoxUuid& id) const { return type == FourCC("uuid") && uuid == id; }
};

// The version and flags that open a full box's body.
struct TzanFullBox {
  uint8_t version = 0;
  uint32_t flags = 0;  // 24 bits
};

// How a walk ended. A walk ends at the first header that cannot be believed;
// what came before it stays valid.
enum class TzanBoxWalk {
  Open,       // not at the end yet
  End,        // the range ended where the last box ended
  Tail,       // fewer bytes than a header were left over at the end
  BadSize,    // a stored size smaller than its own header
};

// Bytes read from a file and kept in memory, charged to a request's budget for
// as long as they live.
class TzanBoxBytes {
 public:
  TzanBoxBytes() = default;
  // Charges `size` bytes (raising EOutOfResources when they do not fit) and
  // makes room for them, zeroed.
  TzanBoxBytes(TzanBudget* budget, size_t size);
  ~TzanBoxBytes();
  TzanBoxBytes(TzanBoxBytes&& other) noexcept;
  TzanBoxBytes& operator=(TzanBoxBytes&& other) noexcept;
  TzanBoxBytes(const TzanBoxBytes&) = delete;
  TzanBoxBytes& operator=(const TzanBoxBytes&) = delete;

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  void Release();
  TzanBudget* budget_ = nullptr;
  std::vector<uint8_t> bytes_;
};

// Walks the boxes that lie in [begin, end) of a stream. The reader positions
// the stream before every read, so several readers (of nested ranges) may
// share one stream.
class TzanBoxReader {
 public:
  // What one box costs the work allowance besides the bytes read for it:
  // the header, the checks and the caller's step.
  static constexpr int64_t kBoxWork = 64;

  // The boxes of [begin, end), the end clamped to the stream's size, at
  // nesting depth `depth` (0 for the top level of a file).
  TzanBoxReader(TStream& stream, TzanBudget& budget, int64_t begin, int64_t end, int32_t depth = 0);
  // The top-level boxes of the whole stream.
  TzanBoxReader(TStream& stream, TzanBudget& budget);

  // Reads the next box's header and checks it against the range: a size 0
  // runs to the range's end, a size past the range is cut to it (and
  // marked), a size smaller than the header ends the walk. Charges the
  // box's work first (raises EzanWorkExhausted when the allowance is spent).
  // False when the walk is over (Walk() tells how).
  bool Next(TzanBox& box);
  // The next box of the given type, passing over the others; false when
  // none is left.
  bool Find(TzanFourCC type, TzanBox& box);
  TzanBoxWalk Walk() const { return walk_; }

  // A reader of the boxes inside a box's body, `skip` bytes into it (4 past
  // a full box's version and flags, a sample entry's own fields). Raises
  // EzanNestingTooDeep when that would nest deeper than kMaxNestingDepth,
  // and EzanBoxError when `skip` is more than the body holds.
  TzanBoxReader Children(const TzanBox& box, int64_t skip = 0) const;

  // The version and flags at the start of a full box's body; raises
  // EzanBoxError when the body is shorter than 4 bytes.
  TzanFullBox ReadFullBox(const TzanBox& box);

  // `count` bytes of the box's body from `skip` bytes in, into memory charged
  // to the budget; the bytes read are charged to the work allowance too.
  // Raises EzanBoxError when the body holds fewer, EOutOfResources when more
  // than `limit` are asked for or the budget cannot hold them.
  TzanBoxBytes ReadBody(const TzanBox& box, int64_t skip, int64_t count, int64_t limit);
  // The whole body from `skip` bytes in.
  TzanBoxBytes ReadBody(const TzanBox& box, int64_t skip, int64_t limit) {
    return ReadBody(box, skip, box.BodySize() - skip, limit);
  }

  // Where the children of a 'meta' box start in its body: 4 for the full box
  // of the ISO layout, 0 for QuickTime's plain box (whose body starts with a
  // box header, 'hdlr' as a rule).
  int64_t MetaChildrenSkip(const TzanBox& meta);

  TStream& Stream() const { return *stream_; }
  TzanBudget& Budget() const { return *budget_; }
  int64_t Begin() const { return begin_; }
  int64_t End() const { return end_; }
  int64_t Position() const { return next_; }
  int32_t Depth() const { return depth_; }

 private:
  TStream* stream_;
  TzanBudget* budget_;
  int64_t begin_;
  int64_t end_;
  int64_t next_;
  int32_t depth_;
  TzanBoxWalk walk_ = TzanBoxWalk::Open;
};

// A bounds-checked reader of big-endian fields in bytes held in memory (a
// box's body): every read checks what remains and raises EzanBoxError when
// it would pass the end.
class TzanBoxCursor {
 public:
  TzanBoxCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit TzanBoxCursor(const TzanBoxBytes& bytes) : TzanBoxCursor(bytes.data(), bytes.size()) {}

  uint8_t U8();
  uint16_t U16();
  uint32_t U24();
  uint32_t U32();
  uint64_t U64();
  // An unsigned field of 0, 1, 2, 4 or 8 bytes (0 bytes read as 0), as
  // item locations size their offsets and lengths.
  uint64_t UN(int32_t bytes);
  TzanFourCC Code() { return U32(); }
  TzanFullBox FullBox();
  // A string up to its NUL (consumed) or to the end of the bytes.
  std::string CString();
  // The next `count` bytes, in place.
  const uint8_t* Take(size_t count);
  void Skip(size_t count) { Take(count); }

  size_t Position() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace zan
