#include "meta/jxl_header.h"

#include <algorithm>
#include <cstring>

#include "meta/utils.h"

namespace zan {

namespace {

// Fields packed least significant bit first, as the codestream stores them.
class BitCursor {
 public:
  BitCursor(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}

  uint32_t Read(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= bits_) {
        ok_ = false;
        return 0;
      }
      value |= uint32_t((data_[pos_ / 8] >> (pos_ % 8)) & 1) << i;
      ++pos_;
    }
    return value;
  }

  // A 32-bit field of four distributions chosen by two bits: a number of
  // bits to read (0 for a fixed value) and an offset added to them.
  struct Distribution {
    int bits;
    uint32_t offset;
  };
  uint32_t U32(const Distribution (&d)[4]) {
    const Distribution& chosen = d[Read(2)];
    return Read(chosen.bits) + chosen.offset;
  }

  bool Ok() const { return ok_; }

 private:
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
  bool ok_ = true;
};

constexpr BitCursor::Distribution kSideLength[4] = {{9, 1}, {13, 1}, {18, 1}, {30, 1}};

// The aspect ratios a header may name instead of storing the width.
constexpr uint32_t kRatios[7][2] = {{1, 1}, {12, 10}, {4, 3}, {3, 2}, {16, 9}, {5, 4}, {2, 1}};

}  // namespace

bool ReadJxlCodestreamHeader(const uint8_t* data, size_t size, JxlCodestreamHeader& header) {
  if (size < 2 || data[0] != kJxlCodestreamSignature[0] || data[1] != kJxlCodestreamSignature[1]) return false;
  BitCursor bits(data + 2, size - 2);
  const bool small = bits.Read(1) != 0;
  const uint32_t height = small ? (bits.Read(5) + 1) * 8 : bits.U32(kSideLength);
  const uint32_t ratio = bits.Read(3);
  uint64_t width = 0;
  if (ratio == 0)
    width = small ? (bits.Read(5) + 1) * 8 : bits.U32(kSideLength);
  else
    width = uint64_t(height) * kRatios[ratio - 1][0] / kRatios[ratio - 1][1];
  // The image metadata: all defaults, or an "extra fields" bit that says
  // whether the orientation is stored.
  int32_t orientation = 1;
  if (bits.Read(1) == 0 && bits.Read(1) != 0) orientation = static_cast<int32_t>(bits.Read(3)) + 1;
  if (!bits.Ok()) return false;
  header.width = static_cast<uint32_t>(width);
  header.height = height;
  header.orientation = orientation;
  return true;
}

size_t JxlCodestreamStart(TStream& stream, uint8_t* out, size_t count) {
  const int64_t start = stream.Position();
  const int64_t end = stream.Size();
  uint8_t head[16];
  const int64_t got = stream.Read(head, sizeof kJxlContainerSignature);
  if (got >= 2 && head[0] == kJxlCodestreamSignature[0] && head[1] == kJxlCodestreamSignature[1]) {
    stream.SetPosition(start);
    return static_cast<size_t>(stream.Read(out, static_cast<int64_t>(count)));
  }
  if (got != int64_t(sizeof kJxlContainerSignature) ||
      std::memcmp(head, kJxlContainerSignature, sizeof kJxlContainerSignature) != 0)
    return 0;
  // The container: the codestream boxes come after a few small ones (file
  // type, level, metadata); a file that holds more before its codestream
  // is not sized.
  constexpr int kMaxBoxes = 64;
  size_t copied = 0;
  int64_t pos = start + int64_t(sizeof kJxlContainerSignature);
  for (int i = 0; i < kMaxBoxes && copied < count && end - pos >= 8; ++i) {
    stream.SetPosition(pos);
    stream.ReadBuffer(head, 8);
    const uint32_t size32 = GetU32BE(head);
    const uint32_t type = GetU32BE(head + 4);
    int64_t headerSize = 8;
    int64_t size = size32;
    if (size32 == 1) {
      if (end - pos < 16) break;
      stream.ReadBuffer(head + 8, 8);
      const uint64_t size64 = (uint64_t(GetU32BE(head + 8)) << 32) | GetU32BE(head + 12);
      headerSize = 16;
      size = size64 > uint64_t(end - pos) ? end - pos : static_cast<int64_t>(size64);
    } else if (size32 == 0) {
      size = end - pos;
    }
    if (size < headerSize) break;
    const int64_t boxEnd = std::min(end, pos + size);
    int64_t body = pos + headerSize;
    const bool whole = type == 0x6A786C63;  // 'jxlc'
    const bool part = type == 0x6A786C70;   // 'jxlp'
    if (whole || part) {
      bool last = whole;
      if (part) {
        if (boxEnd - body < 4) break;
        stream.SetPosition(body);
        stream.ReadBuffer(head, 4);
        last = (head[0] & 0x80) != 0;
        body += 4;
      }
      const int64_t take = std::min<int64_t>(boxEnd - body, static_cast<int64_t>(count - copied));
      stream.SetPosition(body);
      stream.ReadBuffer(out + copied, take);
      copied += static_cast<size_t>(take);
      if (last) break;
    }
    pos = boxEnd;
  }
  return copied;
}

}  // namespace zan
