#include "platform/fast_deflate.h"

#include <zlib.h>
#if defined(ZAN_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>

namespace zan {

static_assert(std::endian::native == std::endian::little, "the bit writer stores words little-endian");

namespace {

// Appends bits least significant first, as deflate orders them, into a
// buffer sized beforehand with 8 bytes to spare: each flush stores a whole
// 64-bit word and moves on by the bytes completed.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : p_(out) {}
  // n + 7 <= 64
  void Put(uint64_t bits, int n) {
    acc_ |= bits << count_;
    count_ += n;
    std::memcpy(p_, &acc_, 8);  // little-endian hosts only (see below)
    p_ += count_ >> 3;
    acc_ = (count_ & ~7) == 64 ? 0 : acc_ >> (count_ & ~7);
    count_ &= 7;
  }
  uint8_t* Finish() {
    if (count_ > 0) *p_++ = static_cast<uint8_t>(acc_);
    return p_;
  }

 private:
  uint8_t* p_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

// Canonical codes for the lengths, bit-reversed for the LSB-first writer.
std::vector<uint16_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  uint16_t countOf[16] = {};
  for (uint8_t l : lengths) ++countOf[l];
  countOf[0] = 0;
  uint16_t next[16] = {};
  uint16_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = static_cast<uint16_t>((code + countOf[bits - 1]) << 1);
    next[bits] = code;
  }
  std::vector<uint16_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s) {
    const int l = lengths[s];
    if (l == 0) continue;
    uint16_t c = next[l]++;
    uint16_t r = 0;
    for (int i = 0; i < l; ++i) {
      r = static_cast<uint16_t>((r << 1) | (c & 1));
      c >>= 1;
    }
    codes[s] = r;
  }
  return codes;
}

uint32_t Adler32(const uint8_t* data, size_t size) {
#if defined(ZAN_HAVE_LIBDEFLATE)
  return libdeflate_adler32(1, data, size);
#else
  uLong a = adler32(0, nullptr, 0);
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(size - done, size_t(1) << 30);
    a = adler32(a, data + done, static_cast<uInt>(n));
    done += n;
  }
  return static_cast<uint32_t>(a);
#endif
}

}  // namespace

std::vector<uint8_t> LimitedHuffmanLengths(const std::vector<uint32_t>& freq, int maxBits) {
  const size_t n = freq.size();
  std::vector<uint8_t> lengths(n, 0);
  std::vector<uint32_t> used;
  for (size_t s = 0; s < n; ++s)
    if (freq[s] != 0) used.push_back(static_cast<uint32_t>(s));
  if (used.empty()) return lengths;
  if (used.size() == 1) {
    // One symbol: give it and a neighbour one bit each, a complete code.
    lengths[used[0]] = 1;
    lengths[used[0] == 0 ? 1 : 0] = 1;
    return lengths;
  }
  // Huffman's construction over the used symbols sorted by frequency, with
  // two queues (leaves and joined nodes) so it stays linear after the sort.
  std::stable_sort(used.begin(), used.end(), [&](uint32_t a, uint32_t b) { return freq[a] < freq[b]; });
  const size_t m = used.size();
  std::vector<uint64_t> weight(2 * m);
  std::vector<int32_t> parent(2 * m, -1);
  for (size_t i = 0; i < m; ++i) weight[i] = freq[used[i]];
  size_t leaf = 0, inner = m, made = m;
  auto take = [&]() -> size_t {
    if (leaf < m && (inner >= made || weight[leaf] <= weight[inner])) return leaf++;
    return inner++;
  };
  while (made < 2 * m - 1) {
    const size_t a = take();
    const size_t b = take();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<int32_t>(made);
    ++made;
  }
  // Depths from the root down (parents always come after their children).
  std::vector<int> depth(2 * m - 1, 0);
  for (size_t i = 2 * m - 1; i-- > 0;)
    if (parent[i] >= 0) depth[i] = depth[static_cast<size_t>(parent[i])] + 1;
  // Counts per length, with lengths past maxBits folded back the way common
  // encoders do it: every over-long code is cut to maxBits, then the Kraft
  // sum is restored by lengthening codes from just above until it fits.
  std::vector<uint32_t> countOf(static_cast<size_t>(std::max(maxBits, 1)) + 1, 0);
  for (size_t i = 0; i < m; ++i) ++countOf[static_cast<size_t>(std::min(depth[i], maxBits))];
  uint64_t kraft = 0;
  for (int l = 1; l <= maxBits; ++l) kraft += static_cast<uint64_t>(countOf[l]) << (maxBits - l);
  const uint64_t full = uint64_t(1) << maxBits;
  while (kraft > full) {
    // Take one code of the longest length and a code of a shorter length
    // that has one: the shorter becomes two codes one bit longer.
    --countOf[maxBits];
    for (int l = maxBits - 1; l > 0; --l) {
      if (countOf[l] != 0) {
        --countOf[l];
        countOf[l + 1] += 2;
        break;
      }
    }
    kraft -= 1;
  }
  // Longest codes to the rarest symbols.
  size_t i = 0;
  for (int l = maxBits; l >= 1; --l)
    for (uint32_t k = 0; k < countOf[l]; ++k) lengths[used[i++]] = static_cast<uint8_t>(l);
  return lengths;
}

std::vector<uint8_t> ZlibCompressHuffmanOnly(const uint8_t* data, size_t size) {
  // Literals 0..255 and the end of block; no lengths, so no length codes.
  constexpr size_t kLiterals = 257;
  std::vector<uint32_t> freq(kLiterals, 0);
  {
    // Four tables so that runs of one byte do not stall on one counter.
    std::vector<uint32_t> part(4 * 256, 0);
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
      ++part[data[i]];
      ++part[256 + data[i + 1]];
      ++part[512 + data[i + 2]];
      ++part[768 + data[i + 3]];
    }
    for (; i < size; ++i) ++part[data[i]];
    for (size_t s = 0; s < 256; ++s) freq[s] = part[s] + part[256 + s] + part[512 + s] + part[768 + s];
  }
  freq[256] = 1;
  const std::vector<uint8_t> lengths = LimitedHuffmanLengths(freq, 15);
  const std::vector<uint16_t> codes = CanonicalCodes(lengths);

  // The exact size: header fields and code lengths, then the data.
  uint64_t bits = 3 + 5 + 5 + 4 + 19 * 3 + (kLiterals + 2) * 4;
  for (size_t sym = 0; sym < kLiterals; ++sym) bits += uint64_t(freq[sym]) * lengths[sym];
  std::vector<uint8_t> out(2 + static_cast<size_t>((bits + 7) / 8) + 8 + 4);
  out[0] = 0x78;  // deflate, 32K window
  out[1] = 0x01;  // fastest; the header's check bits make 0x7801 a multiple of 31
  BitWriter w(out.data() + 2);
  w.Put(1, 1);  // final block
  w.Put(2, 2);  // dynamic Huffman codes
  w.Put(0, 5);  // 257 literal/length codes
  w.Put(1, 5);  // 2 distance codes (both unused, one bit each: a complete code)
  w.Put(15, 4);  // all 19 code-length code lengths follow
  // The code-length alphabet: lengths 0..15 sent as themselves with a
  // 4-bit code each (a complete code), no repeat codes.
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int sym : kOrder) w.Put(sym <= 15 ? 4 : 0, 3);
  std::vector<uint8_t> clLengths(19, 0);
  for (int sym = 0; sym <= 15; ++sym) clLengths[sym] = 4;
  const std::vector<uint16_t> clCodes = CanonicalCodes(clLengths);
  for (size_t sym = 0; sym < kLiterals; ++sym) w.Put(clCodes[lengths[sym]], 4);
  w.Put(clCodes[1], 4);  // distance code 0: one bit
  w.Put(clCodes[1], 4);  // distance code 1: one bit
  // The data, three symbols a flush (at most 45 bits).
  uint32_t packed[256];
  for (size_t sym = 0; sym < 256; ++sym) packed[sym] = uint32_t(codes[sym]) | (uint32_t(lengths[sym]) << 16);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t x = packed[data[i]], y = packed[data[i + 1]], z = packed[data[i + 2]];
    const int lx = static_cast<int>(x >> 16), ly = static_cast<int>(y >> 16);
    const uint64_t v = uint64_t(x & 0xFFFFu) | (uint64_t(y & 0xFFFFu) << lx) | (uint64_t(z & 0xFFFFu) << (lx + ly));
    w.Put(v, lx + ly + static_cast<int>(z >> 16));
  }
  for (; i < size; ++i) w.Put(packed[data[i]] & 0xFFFFu, static_cast<int>(packed[data[i]] >> 16));
  w.Put(codes[256], lengths[256]);
  uint8_t* end = w.Finish();
  out.resize(static_cast<size_t>(end - out.data()));
  const uint32_t adler = Adler32(data, size);
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(adler >> (8 * k)));
  return out;
}

}  // namespace zan
