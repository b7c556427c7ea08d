/*
 * Implements box walking in three layers: TzanBoxReader reads and checks headers straight from the
 * stream, ReadBody copies a body into a TzanBoxBytes buffer charged to the budget, and
 * TzanBoxCursor parses big-endian fields from those bytes. Children hands out a reader for a box's
 * body at one more depth level. Readers set the stream position before every read, so nested
 * readers can share one stream in any order.
 */
#include "isobmff/box.h"

#include <utility>

#include "meta/utils.h"

namespace zan {

std::string FourCCToString(TzanFourCC code) {
  std::string text(4, '\0');
  // The highest byte comes first: for 0x66747970, i = 0 shifts by 24 and gives 0x66, 'f'.
  for (int i = 0; i < 4; ++i) text[static_cast<size_t>(i)] = static_cast<char>(uint8_t(code >> (24 - 8 * i)));
  return text;
}

// ---- TzanBoxBytes ------------------------------------------------------------------

TzanBoxBytes::TzanBoxBytes(TzanBudget* budget, size_t size) {
  // The charge comes before the allocation, and budget_ is set only after it succeeds, so a
  // refused charge leaves nothing to give back.
  if (budget != nullptr) budget->Charge(static_cast<int64_t>(size));
  budget_ = budget;
  try {
    bytes_.resize(size);
  } catch (...) {
    Release();
    throw EOutOfResources("Out of memory");
  }
}

TzanBoxBytes::~TzanBoxBytes() { Release(); }

TzanBoxBytes::TzanBoxBytes(TzanBoxBytes&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::move(other.bytes_)) {
  // The source's budget is nulled, so its destructor releases nothing that this object now owns.
  other.bytes_.clear();
}

TzanBoxBytes& TzanBoxBytes::operator=(TzanBoxBytes&& other) noexcept {
  if (this != &other) {
    // Our own charge is returned before the other's is taken over; otherwise it would never be
    // released.
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void TzanBoxBytes::Release() {
  if (budget_ != nullptr) budget_->Release(static_cast<int64_t>(bytes_.size()));
  budget_ = nullptr;
  // Swapping with an empty vector frees the capacity too, which clear would keep.
  std::vector<uint8_t>().swap(bytes_);
}

// ---- TzanBoxReader -----------------------------------------------------------------

TzanBoxReader::TzanBoxReader(TStream& stream, TzanBudget& budget, int64_t begin, int64_t end, int32_t depth)
    : stream_(&stream), budget_(&budget), depth_(depth) {
  const int64_t size = stream.Size();
  // Clamping example: begin -5 becomes 0, and end 1000 on a 600-byte stream becomes 600; an end
  // below begin gives an empty range, so Next reports End at once.
  begin_ = begin < 0 ? 0 : (begin > size ? size : begin);
  end_ = end > size ? size : end;
  if (end_ < begin_) end_ = begin_;
  next_ = begin_;
}

TzanBoxReader::TzanBoxReader(TStream& stream, TzanBudget& budget) : TzanBoxReader(stream, budget, 0, stream.Size()) {}

bool TzanBoxReader::Next(TzanBox& box) {
  // Once a walk has ended, every later call returns false.
  if (walk_ != TzanBoxWalk::Open) return false;
  const int64_t remaining = end_ - next_;
  if (remaining == 0) {
    walk_ = TzanBoxWalk::End;
    return false;
  }
  if (remaining < 8) {
    walk_ = TzanBoxWalk::Tail;
    return false;
  }
  // The work is charged before any read, so a spent allowance raises without touching the stream.
  budget_->ChargeWork(kBoxWork);
  uint8_t header[16];
  stream_->SetPosition(next_);
  stream_->ReadBuffer(header, 8);
  TzanBox found;
  found.offset = next_;
  found.type = GetU32BE(header + 4);
  found.headerSize = 8;
  const uint32_t size32 = GetU32BE(header);
  // The stored size, or -1 when it reaches past what any range could hold.
  int64_t stored = size32;
  if (size32 == 1) {
    if (remaining < 16) {
      walk_ = TzanBoxWalk::Tail;
      return false;
    }
    stream_->ReadBuffer(header + 8, 8);
    const uint64_t size64 = (uint64_t(GetU32BE(header + 8)) << 32) | GetU32BE(header + 12);
    // Sizes beyond INT64_MAX become -1 and are then cut to what remains of the range.
    stored = size64 > uint64_t(INT64_MAX) ? -1 : static_cast<int64_t>(size64);
    found.headerSize = 16;
  } else if (size32 == 0) {
    stored = remaining;
    found.toEnd = true;
  }
  if (found.type == FourCC("uuid")) {
    if (remaining < found.headerSize + 16) {
      walk_ = TzanBoxWalk::Tail;
      return false;
    }
    stream_->ReadBuffer(found.uuid.data(), 16);
    found.headerSize += 16;
  }
  // A stored size of 4 with an 8-byte header ends the walk as BadSize; this check runs before
  // cutting, so a cut box still covers its whole header.
  if (stored >= 0 && stored < found.headerSize) {
    walk_ = TzanBoxWalk::BadSize;
    return false;
  }
  if (stored < 0 || stored > remaining) {
    found.cut = true;
    stored = remaining;
  }
  found.size = stored;
  // This never passes end_, because size is at most remaining.
  next_ = found.End();
  box = found;
  return true;
}

bool TzanBoxReader::Find(TzanFourCC type, TzanBox& box) {
  TzanBox next;
  while (Next(next)) {
    if (next.type == type) {
      box = next;
      return true;
    }
  }
  return false;
}

TzanBoxReader TzanBoxReader::Children(const TzanBox& box, int64_t skip) const {
  if (depth_ >= kMaxNestingDepth) throw EzanNestingTooDeep("Boxes nested too deeply");
  // With skip checked against the body, the child range is never inverted.
  if (skip < 0 || skip > box.BodySize()) throw EzanBoxError("Box body too short");
  return TzanBoxReader(*stream_, *budget_, box.BodyOffset() + skip, box.End(), depth_ + 1);
}

TzanFullBox TzanBoxReader::ReadFullBox(const TzanBox& box) {
  if (box.BodySize() < 4) throw EzanBoxError("Full box too short");
  uint8_t bytes[4];
  stream_->SetPosition(box.BodyOffset());
  stream_->ReadBuffer(bytes, 4);
  // The first byte is the version and the low 24 bits are the flags.
  return {bytes[0], GetU32BE(bytes) & 0xFFFFFF};
}

TzanBoxBytes TzanBoxReader::ReadBody(const TzanBox& box, int64_t skip, int64_t count, int64_t limit) {
  // Comparing count with BodySize - skip, rather than adding skip to count, avoids overflow.
  if (skip < 0 || count < 0 || skip > box.BodySize() || count > box.BodySize() - skip)
    throw EzanBoxError("Box body too short");
  // The limit is checked before any charge, so a refused request costs nothing.
  if (count > limit) throw EOutOfResources("Box too large");
  budget_->ChargeWork(count);
  TzanBoxBytes bytes(budget_, static_cast<size_t>(count));
  stream_->SetPosition(box.BodyOffset() + skip);
  stream_->ReadBuffer(bytes.data(), count);
  return bytes;
}

int64_t TzanBoxReader::MetaChildrenSkip(const TzanBox& meta) {
  if (meta.BodySize() < 8) return 4;
  uint8_t bytes[8];
  stream_->SetPosition(meta.BodyOffset());
  stream_->ReadBuffer(bytes, 8);
  // In the QuickTime layout the body opens with a box header, whose type sits in bytes 4 to 7.
  return GetU32BE(bytes + 4) == FourCC("hdlr") ? 0 : 4;
}

// ---- TzanBoxCursor -----------------------------------------------------------------

const uint8_t* TzanBoxCursor::Take(size_t count) {
  // pos_ never exceeds size_, so size_ - pos_ cannot wrap.
  if (count > size_ - pos_) throw EzanBoxError("Box body too short");
  const uint8_t* p = data_ + pos_;
  pos_ += count;
  return p;
}

uint8_t TzanBoxCursor::U8() { return *Take(1); }

uint16_t TzanBoxCursor::U16() { return GetU16BE(Take(2)); }

uint32_t TzanBoxCursor::U24() {
  const uint8_t* p = Take(3);
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

uint32_t TzanBoxCursor::U32() { return GetU32BE(Take(4)); }

uint64_t TzanBoxCursor::U64() {
  const uint8_t* p = Take(8);
  return (uint64_t(GetU32BE(p)) << 32) | GetU32BE(p + 4);
}

uint64_t TzanBoxCursor::UN(int32_t bytes) {
  switch (bytes) {
    case 0: return 0;
    case 1: return U8();
    case 2: return U16();
    case 4: return U32();
    case 8: return U64();
    default: throw EzanBoxError("Field size not allowed");
  }
}

TzanFullBox TzanBoxCursor::FullBox() {
  const uint32_t word = U32();
  return {uint8_t(word >> 24), word & 0xFFFFFF};
}

std::string TzanBoxCursor::CString() {
  size_t end = pos_;
  while (end < size_ && data_[end] != 0) ++end;
  std::string text(reinterpret_cast<const char*>(data_ + pos_), end - pos_);
  // For "ab\0c" pos_ moves past the NUL to 3; without a NUL it stops at size_.
  pos_ = end < size_ ? end + 1 : end;
  return text;
}

}  // namespace zan
