// The 1/8-scale JPEG decoder. At 1/8 an 8x8 block becomes one pixel, which
// the block's DC coefficient alone gives. libjpeg still decodes every scan
// of a file for it, and stores and transforms what it decodes. This
// decoder reads only what the 1/8 picture needs:
//
// - sequential (baseline) scans: the DC values, while the AC values are
//   stepped over without being stored, several codes at a time through a
//   table that gives the bits and coefficient positions a run of codes
//   takes. With threads allowed, restart intervals are decoded side by
//   side, and a scan without restart markers is cut into parts whose
//   readers fall into step with each other (see DecodeSpeculative);
// - progressive files: the DC scans (the first and its refinements) alone;
//   the AC scans are passed over by their markers, and reading stops once
//   the DC values are complete.
//
// The picture is libjpeg's own 1/8 picture: the same 1x1 inverse DCT, range
// limit and colour conversion, and where libjpeg scales a component's
// blocks to 2x2 instead (chroma at half the luma's rate both ways, as in
// 4:2:0) the same 2x2 inverse DCT over the AC coefficients it reads, in a
// sequential scan. A progressive file of that kind has those coefficients
// in AC scans this decoder does not read: it takes the DC scans alone only
// when the caller allows (JpegDecodeOptions::progressiveFromDc), and the
// result then is what libjpeg makes of the DC scans alone. A sequential
// file cut short gives what libjpeg gives: the MCU whose data ran out is
// decoded from zero bits, the rest of its restart interval (or scan) keeps
// zero coefficients. A cut progressive file is libjpeg's (see RestIsWhole).
//
// Anything else (arithmetic coding, 12-bit samples, lossless or
// hierarchical frames, sampling libjpeg scales beyond 2x2, restart markers
// out of sequence, markers libjpeg would read after the scan) is left to
// libjpeg: the decoder answers false before producing anything.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/codecs.h"
#include "platform/jpeg_common.h"
#include "platform/parallel.h"
#include "platform/work.h"

namespace zan {

namespace {

// ---- fixed tables -----------------------------------------------------------

// Zigzag index to natural position; the 16 extra entries catch a run that
// goes past the block's end in damaged data, as libjpeg's table does.
constexpr uint8_t kNatural[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

struct Tables {
  // The inverse DCT's output limit, indexed by value & 1023: the value in
  // -512..511 plus 128, clamped to 0..255 (values beyond wrap, as they do
  // in libjpeg's table).
  uint8_t idct[1024];
  // YCbCr to RGB in 16-bit fixed point, rounded as libjpeg rounds.
  int crR[256], cbB[256], crG[256], cbG[256];

  Tables() {
    for (int i = 0; i < 1024; ++i) {
      const int v = i < 512 ? i : i - 1024;
      idct[i] = static_cast<uint8_t>(std::clamp(v + 128, 0, 255));
    }
    constexpr int kScale = 16;
    constexpr int32_t kHalf = int32_t(1) << (kScale - 1);
    auto fix = [](double x) { return static_cast<int32_t>(x * (1 << kScale) + 0.5); };
    for (int i = 0; i < 256; ++i) {
      const int32_t x = i - 128;
      crR[i] = static_cast<int>((fix(1.40200) * x + kHalf) >> kScale);
      cbB[i] = static_cast<int>((fix(1.77200) * x + kHalf) >> kScale);
      crG[i] = -fix(0.71414) * x;
      cbG[i] = -fix(0.34414) * x + kHalf;
    }
  }
};

const Tables kTables;

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// libjpeg's quantisation multipliers are 16-bit in its SIMD builds.
inline int Dequantize(int16_t coef, uint16_t q) { return int(coef) * int(int16_t(q)); }

// ---- memory and work ---------------------------------------------------------

// Bytes taken from the caller's allowance, given back when the decode ends.
class Held {
 public:
  explicit Held(DecodeAllowance* memory) : memory_(memory) {}
  ~Held() {
    if (memory_ != nullptr && bytes_ != 0) memory_->Give(bytes_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void Take(int64_t bytes) {
    if (bytes <= 0) return;
    if (memory_ != nullptr) memory_->Take(bytes);
    bytes_ += bytes;
  }

 private:
  DecodeAllowance* memory_;
  int64_t bytes_ = 0;
};

// ---- input --------------------------------------------------------------------

// The file's bytes from where the decode began, read from the stream as far
// as they are needed and kept.
class Input {
 public:
  Input(TStream& stream, Held& held) : stream_(stream), held_(held), start_(stream.Position()) {
    total_ = std::max<int64_t>(stream.Size() - start_, 0);
  }

  // Whether `end` bytes are at hand (reading more when they are not yet).
  bool Have(size_t end) {
    while (size_ < end && !eof_) More(end);
    return size_ >= end;
  }
  // The bytes read so far (moved only when a very large stream grows).
  const uint8_t* Data() const { return data_.get(); }
  size_t Size() const { return size_; }
  bool Eof() const { return eof_; }
  // Reads at least one more byte unless at the end.
  void ReadMore() {
    if (!eof_) More(size_ + 1);
  }
  // Whether the stream's last two bytes are an end-of-image marker.
  bool EndsWithEoi() {
    if (total_ < 4) return false;
    if (size_ == static_cast<size_t>(total_)) return data_[size_ - 2] == 0xFF && data_[size_ - 1] == 0xD9;
    uint8_t tail[2] = {0, 0};
    stream_.SetPosition(start_ + total_ - 2);
    return stream_.Read(tail, 2) == 2 && tail[0] == 0xFF && tail[1] == 0xD9;
  }
  // Leaves the stream after the first `used` bytes.
  void Finish(size_t used) { stream_.SetPosition(start_ + static_cast<int64_t>(used)); }
  int64_t Total() const { return total_; }

 private:
  void More(size_t end) {
    const int64_t left = total_ - static_cast<int64_t>(size_);
    if (left <= 0) {
      eof_ = true;
      return;
    }
    // Read in large steps: a picture's data is usually read whole.
    const int64_t want = std::max<int64_t>(static_cast<int64_t>(end) - static_cast<int64_t>(size_),
                                           std::max<int64_t>(int64_t(1) << 20, static_cast<int64_t>(size_)));
    const int64_t n = std::min(want, left);
    if (size_ + static_cast<size_t>(n) > capacity_) {
      // Room for the whole stream at once (its pages are touched only as
      // they are read), so that nothing read is moved; a very large stream
      // grows as it is read.
      const int64_t whole = static_cast<int64_t>(size_) + left;
      const size_t capacity = static_cast<size_t>(whole <= kWholeAtOnce ? whole : static_cast<int64_t>(size_) + n);
      held_.Take(static_cast<int64_t>(capacity - capacity_));
      auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
      if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    stream_.SetPosition(start_ + static_cast<int64_t>(size_));
    const int64_t got = stream_.Read(data_.get() + size_, n);
    size_ += static_cast<size_t>(std::max<int64_t>(got, 0));
    if (got < n) {
      eof_ = true;
      total_ = static_cast<int64_t>(size_);
    }
  }

  static constexpr int64_t kWholeAtOnce = int64_t(256) << 20;

  TStream& stream_;
  Held& held_;
  int64_t start_;
  int64_t total_;
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0, capacity_ = 0;
  bool eof_ = false;
};

// ---- Huffman tables ---------------------------------------------------------------

constexpr int kLookBits = 11;  // codes this long or shorter are found by one look-up
constexpr int kSkipBits = 14;  // bits a look-up of the AC stepping table covers
// Threads one interval is split among (each keeps notes of its MCUs).
constexpr int kMaxSpeculativeThreads = 8;

struct Huffman {
  bool defined = false;
  uint8_t counts[17] = {};  // codes of each length 1..16
  uint8_t values[256] = {};
  int numValues = 0;
  // Derived as libjpeg derives them.
  int32_t maxCode[18] = {};
  int32_t valOffset[18] = {};
  uint16_t look[1 << kLookBits] = {};  // (length << 8) | value; 0: a longer code
  // AC stepping: (bits) | (coefficients advanced << 5) | (ended by EOB << 11)
  // for as many whole codes (with their value bits) as the next kSkipBits
  // bits hold; an advance of 63 when not even one does.
  std::unique_ptr<uint16_t[]> skip;

  // False for a table libjpeg refuses.
  bool Derive(bool isDc) {
    int code = 0, p = 0;
    int codes[257];
    int sizes[257];
    for (int l = 1; l <= 16; ++l)
      for (int i = 0; i < counts[l]; ++i) sizes[p++] = l;
    sizes[p] = 0;
    if (p != numValues) return false;
    int si = sizes[0];
    p = 0;
    while (sizes[p] != 0) {
      while (sizes[p] == si) codes[p++] = code++;
      if (code >= (1 << si)) return false;
      code <<= 1;
      ++si;
    }
    p = 0;
    for (int l = 1; l <= 16; ++l) {
      if (counts[l] != 0) {
        valOffset[l] = p - codes[p];
        p += counts[l];
        maxCode[l] = codes[p - 1];
      } else {
        maxCode[l] = -1;
      }
    }
    valOffset[17] = 0;
    maxCode[17] = 0xFFFFF;
    std::fill(std::begin(look), std::end(look), uint16_t(0));
    p = 0;
    for (int l = 1; l <= kLookBits; ++l)
      for (int i = 0; i < counts[l]; ++i, ++p) {
        const int first = codes[p] << (kLookBits - l);
        for (int k = 0; k < (1 << (kLookBits - l)); ++k)
          look[first + k] = static_cast<uint16_t>((l << 8) | values[p]);
      }
    if (isDc)
      for (int i = 0; i < numValues; ++i)
        if (values[i] > 15) return false;
    skip.reset();
    return true;
  }

  // The value and length of the code at the top of `bits` (16 bits, left
  // aligned); a code libjpeg cannot find is 17 bits long and means 0.
  inline int Decode(uint32_t bits16, int& length) const {
    const uint16_t e = look[bits16 >> (16 - kLookBits)];
    if (e != 0) {
      length = e >> 8;
      return e & 0xFF;
    }
    int l = kLookBits + 1;
    int32_t code = 0;
    for (; l <= 16; ++l) {
      code = static_cast<int32_t>(bits16 >> (16 - l));
      if (code <= maxCode[l]) break;
    }
    if (l > 16) {
      length = 17;
      return 0;
    }
    length = l;
    return values[(code + valOffset[l]) & 0xFF];
  }

  void BuildSkip() {
    if (skip) return;
    skip = std::make_unique<uint16_t[]>(size_t(1) << kSkipBits);
    for (uint32_t i = 0; i < (uint32_t(1) << kSkipBits); ++i) {
      int pos = 0, adv = 0, eob = 0;
      while (pos < kSkipBits) {
        // The code at pos, if it ends within the window.
        int l = 1, found = 0;
        int32_t code = 0;
        for (; l <= 16 && pos + l <= kSkipBits; ++l) {
          code = static_cast<int32_t>((i >> (kSkipBits - pos - l)) & ((1u << l) - 1));
          if (code <= maxCode[l]) {
            found = 1;
            break;
          }
        }
        if (!found) break;
        const int sym = values[(code + valOffset[l]) & 0xFF];
        const int r = sym >> 4, s = sym & 15;
        if (s == 0 && r != 15) {  // end of block
          pos += l;
          eob = 1;
          break;
        }
        const int step = s == 0 ? 16 : r + 1;
        if (pos + l + s > kSkipBits || adv + step > 63) break;
        pos += l + s;
        adv += step;
      }
      // Without a whole code, an advance no block allows sends the reader
      // to the one-code path.
      skip[i] = static_cast<uint16_t>(pos == 0 ? 63 << 5 : pos | (adv << 5) | (eob << 11));
    }
  }
};

// ---- bit reader -------------------------------------------------------------------

inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline bool HasFF(uint64_t w) {
  // A byte of all ones: its complement is a zero byte.
  const uint64_t x = ~w;
  return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// Entropy-coded data of one segment (a scan, or one restart interval of
// it) as libjpeg reads it: FF 00 (after any FF fill bytes) is a data byte
// FF, any other byte after FF is a marker that ends the data. Past the end
// the reader delivers zero bits; `short_` tells that some were used.
struct BitReader {
  const uint8_t* p;
  const uint8_t* end;
  uint64_t buf = 0;  // `count` bits, left aligned; below them zeros or the next data bits
  int count = 0;
  bool short_ = false;
  int64_t fed = 0;  // data bytes put into buf so far

  BitReader(const uint8_t* begin, const uint8_t* stop) : p(begin), end(stop) {}

  // Data bits used so far.
  int64_t Used() const { return fed * 8 - count; }

  inline void Refill() {
    if (count > 56) return;
    if (end - p >= 8) {
      const uint64_t w = LoadBE64(p);
      if (!HasFF(w)) {
        buf |= w >> count;
        const int bytes = (63 - count) >> 3;
        p += bytes;
        fed += bytes;
        count |= 56;
        return;
      }
    }
    RefillSlow();
  }

  __attribute__((noinline)) void RefillSlow() {
    while (count <= 56) {
      if (p >= end) return;
      uint32_t c = *p;
      if (c == 0xFF) {
        const uint8_t* q = p + 1;
        while (q < end && *q == 0xFF) ++q;
        if (q >= end || *q != 0) {
          end = p;  // a marker: the data ends here
          return;
        }
        p = q + 1;
      } else {
        ++p;
      }
      buf |= uint64_t(c) << (56 - count);
      count += 8;
      ++fed;
    }
  }

  inline uint32_t Peek16() const { return static_cast<uint32_t>(buf >> 48); }
  inline uint32_t Peek(int n) const { return static_cast<uint32_t>(buf >> (64 - n)); }
  inline void Drop(int n) {
    if (n <= count) {
      buf <<= n;
      count -= n;
    } else {
      buf = 0;
      count = 0;
      short_ = true;
    }
  }
  // n in 1..16.
  inline uint32_t Get(int n) {
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
};

inline int Extend(uint32_t v, int s) {
  return static_cast<int>(v) - ((static_cast<int>(v) < (1 << (s - 1))) ? (1 << s) - 1 : 0);
}

// ---- the 2x2 inverse DCT, split at the DC ----------------------------------------------
//
// libjpeg's 2x2 IDCT reads rows and columns 0, 1, 3, 5 and 7. Its rounding
// lets the DC's share be separated exactly: each of the four samples is
// idct[((d0 + w) >> 3) & 1023] with d0 the dequantised DC and w a number
// the AC coefficients alone give (modulo 8192, which the mask absorbs). A
// block without those AC coefficients has w = 4, the 1x1 IDCT's rounding.

// Zigzag index to the index of the 2x2 IDCT's 25 coefficients (-1 for the
// others); the extra entries, like kNatural's, land on position 63.
struct Need2x2 {
  int8_t index[80];
  uint8_t natural[25];
  Need2x2() {
    static constexpr int kRows[5] = {0, 1, 3, 5, 7};
    int n = 0;
    int8_t at[64];
    std::fill(std::begin(at), std::end(at), int8_t(-1));
    for (int r : kRows)
      for (int c : kRows) {
        at[r * 8 + c] = static_cast<int8_t>(n);
        natural[n++] = static_cast<uint8_t>(r * 8 + c);
      }
    for (int k = 0; k < 80; ++k) index[k] = at[kNatural[k]];
  }
};

const Need2x2 kNeed2x2;

// The AC share w of the four samples from the 25 coefficients (natural
// order within the 5 x 5 grid of rows and columns 0, 1, 3, 5, 7; entry 0,
// the DC, is not read).
void AcShare2x2(const int16_t* c, const uint16_t* quant, int16_t w[4]) {
  constexpr int64_t k0720959822 = 5906, k0850430095 = 6967, k1272758580 = 10426, k3624509785 = 29692;
  const uint8_t* nat = kNeed2x2.natural;
  auto d = [&](int i) { return int64_t(Dequantize(c[i], quant[nat[i]])); };
  // Pass 1, columns: the AC part of each column's two outputs (column 0's
  // DC share, 4 x d0, taken out).
  int64_t ws[2][5];
  for (int col = 0; col < 5; ++col) {
    if (c[5 + col] == 0 && c[10 + col] == 0 && c[15 + col] == 0 && c[20 + col] == 0) {
      ws[0][col] = ws[1][col] = col == 0 ? 0 : d(col) * 4;
      continue;
    }
    const int64_t even = col == 0 ? 0 : d(col) << 15;
    const int64_t odd = d(20 + col) * -k0720959822 + d(15 + col) * k0850430095 + d(10 + col) * -k1272758580 +
                        d(5 + col) * k3624509785;
    // With column 0 the even part is 4 x d0 x 2^13: an exact multiple of the
    // divisor, so the rounding of the rest alone decides.
    ws[0][col] = (even + odd + (int64_t(1) << 12)) >> 13;
    ws[1][col] = (even - odd + (int64_t(1) << 12)) >> 13;
  }
  // Pass 2, rows: w = floor((x0 * 2^15 +- odd + 2^19) / 2^17), x0 being the
  // row's column-0 value without 4 x d0.
  for (int row = 0; row < 2; ++row) {
    const int64_t* v = ws[row];
    const int64_t odd =
        v[4] * -k0720959822 + v[3] * k0850430095 + v[2] * -k1272758580 + v[1] * k3624509785;
    const int64_t even = v[0] * 32768 + (int64_t(1) << 19);
    w[2 * row] = static_cast<int16_t>(((even + odd) >> 17) & 8191);
    w[2 * row + 1] = static_cast<int16_t>(((even - odd) >> 17) & 8191);
  }
}

inline uint8_t SampleOf(int16_t dc, uint16_t q0, int w) { return kTables.idct[((Dequantize(dc, q0) + w) >> 3) & 1023]; }

// ---- the frame -------------------------------------------------------------------------

enum class ColorSpace { Grey, YCbCr, Rgb, Cmyk, Ycck };

struct Component {
  int id = 0, h = 1, v = 1, tq = 0;
  int ssize = 1;           // samples per block side at 1/8 (libjpeg's scaled DCT size)
  int hexp = 1, vexp = 1;  // output pixels per sample
  int blocksWide = 0, blocksHigh = 0;        // the MCU grid's blocks
  int ownBlocksWide = 0, ownBlocksHigh = 0;  // the component's own blocks (non-interleaved scans)
  uint16_t quant[64] = {};                   // natural order, taken at the component's first scan
  bool quantLatched = false;
  // Sequential: samples, (blocksWide * ssize) x (blocksHigh * ssize).
  // Progressive: DC coefficients, blocksWide x blocksHigh.
  std::vector<uint8_t> samples;
  std::vector<int16_t> dc;
  int dcAl = -1;         // progressive: the DC's known bits end at this position (-1: no DC scan yet)
  bool lowAc = false;    // progressive: a scan of some of AC coefficients 1..9 was seen
  bool scanned = false;  // sequential: the component's scan was read
  int SampleStride() const { return blocksWide * ssize; }
};

struct ScanPart {
  int comp;
  int dcTable, acTable;
};

struct ScanHeader {
  int ns = 0;
  ScanPart parts[4];
  int ss = 0, se = 63, ah = 0, al = 0;
};

// One block of a scan's MCU.
struct Slot {
  int comp;
  int dx, dy;          // block offset within the MCU
  bool twoByTwo;       // sequential: the 2x2 IDCT's AC coefficients are read
  int wIndex;          // where its four w values go in an MCU's record (2x2 blocks)
  const Huffman* dc;
  const Huffman* ac;
  const uint16_t* quant;
  // Sequential: where its samples go. The block at (bx, by) of the
  // component has its first sample at plane + by * rowStep + bx * ssize.
  uint8_t* plane;
  size_t stride;   // samples in a row of the plane
  size_t rowStep;  // samples from one row of blocks to the next
  int h, v;        // the component's blocks in an MCU
  // Progressive: its DC coefficients, a row of blocks `stride` apart.
  int16_t* dcPlane;
};

// A scan's blocks and where they go.
struct ScanLayout {
  std::vector<Slot> slots;
  int twoByTwo = 0;      // slots with a 2x2 IDCT
  int mcusX = 0;         // MCUs in a row
  int64_t mcus = 0;      // MCUs in the scan
  bool interleaved = false;
  int RecordSize() const { return static_cast<int>(slots.size()) + 4 * twoByTwo; }  // int16 values per MCU
};

// ---- decoding blocks -----------------------------------------------------------------

// Steps over a block's AC values: several codes at a time where the
// stepping table covers them, one at a time otherwise.
inline void SkipAc(BitReader& br, const Huffman& ac) {
  const uint16_t* skip = ac.skip.get();
  int n = 1;
  for (;;) {
    if (br.count < kSkipBits) br.Refill();
    const uint32_t e = skip[br.Peek(kSkipBits)];
    const int adv = (e >> 5) & 63;
    if (n + adv <= 63) {
      br.Drop(e & 31);
      n += adv;
      if (e & 2048) return;
      continue;
    }
    if (br.count < 32) br.Refill();
    int length;
    const int sym = ac.Decode(br.Peek16(), length);
    br.Drop(length);
    const int r = sym >> 4, s = sym & 15;
    if (s) {
      br.Drop(s);
      n += r + 1;
    } else if (r == 15) {
      n += 16;
    } else {
      return;
    }
    if (n >= 64) return;
  }
}

// Reads a block's AC values as libjpeg does, keeping those the 2x2 IDCT
// reads, and gives its AC share.
inline void DecodeAc2x2(BitReader& br, const Huffman& ac, const uint16_t* quant, int16_t w[4]) {
  int16_t c[25] = {};
  bool any = false;
  const int8_t* need = kNeed2x2.index;
  for (int k = 1; k < 64; ++k) {
    if (br.count < 32) br.Refill();
    int length;
    const int sym = ac.Decode(br.Peek16(), length);
    br.Drop(length);
    const int r = sym >> 4, s = sym & 15;
    if (s) {
      k += r;
      const int v = Extend(br.Get(s), s);
      const int i = need[k];
      if (i >= 0) {
        c[i] = static_cast<int16_t>(v);
        any = true;
      }
    } else {
      if (r != 15) break;
      k += 15;
    }
  }
  if (!any) {
    w[0] = w[1] = w[2] = w[3] = 4;
    return;
  }
  AcShare2x2(c, quant, w);
}

// One MCU of a sequential scan: per slot its DC coefficient (the
// predictors applied, as libjpeg stores it), then the 2x2 blocks' w values.
inline void DecodeSequentialMcu(BitReader& br, const ScanLayout& layout, int32_t* pred, int16_t* record) {
  const size_t n = layout.slots.size();
  for (size_t i = 0; i < n; ++i) {
    const Slot& slot = layout.slots[i];
    br.Refill();
    int length;
    const int s = slot.dc->Decode(br.Peek16(), length);
    br.Drop(length);
    int diff = 0;
    if (s) diff = Extend(br.Get(s), s);
    int32_t& last = pred[slot.comp];
    last = static_cast<int32_t>(static_cast<uint32_t>(last) + static_cast<uint32_t>(diff));
    record[i] = static_cast<int16_t>(last);
    if (slot.twoByTwo) {
      DecodeAc2x2(br, *slot.ac, slot.quant, record + n + slot.wIndex);
    } else {
      SkipAc(br, *slot.ac);
    }
  }
}

// ---- the decoder -------------------------------------------------------------------------

// A scan's entropy-coded data and where each restart interval's data ends.
struct ScanData {
  size_t begin = 0;
  std::vector<size_t> intervalEnds;  // raw offsets of the restart markers
  size_t end = 0;                    // the scan's end (the marker that follows, or the end of the data)
  bool terminated = false;           // a marker ends it (rather than the end of the file)
};

// The bytes of [from, to) the bit reader drops: after an FF the fill bytes
// and the stuffed zero. No such run may cross `to`.
int64_t DroppedBytes(const uint8_t* base, size_t from, size_t to) {
  int64_t dropped = 0;
  size_t i = from;
  while (i < to) {
    const void* hit = std::memchr(base + i, 0xFF, to - i);
    if (hit == nullptr) break;
    size_t j = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base) + 1;
    while (j < to && base[j] == 0xFF) ++j;
    if (j < to && base[j] == 0) {
      dropped += static_cast<int64_t>(j - (static_cast<size_t>(static_cast<const uint8_t*>(hit) - base)));
      ++j;
    }
    i = j;
  }
  return dropped;
}

class Decoder {
 public:
  Decoder(TStream& stream, const JpegDecodeOptions& options)
      : options_(options), held_(options.memory), in_(stream, held_) {}

  // False when the file is not one this decoder serves (nothing produced).
  bool Run(Bitmap32& out, bool* endedEarly);

 private:
  bool ReadMarkers();
  bool ParseFrame(const uint8_t* p, int length, uint8_t marker);
  bool ParseQuant(const uint8_t* p, int length);
  bool ParseHuffman(const uint8_t* p, int length);
  bool ParseScan(const uint8_t* p, int length, ScanHeader& scan);
  bool SetUpComponents();
  bool Prepare();
  // Finds the end of the entropy-coded data that starts at `from`, noting
  // where its restart markers are when `noteRestarts` (the notes are taken
  // from the allowance). False when its restart markers are out of sequence.
  bool FindScanEnd(size_t from, ScanData& data, bool noteRestarts);
  bool DecodeScan(const ScanHeader& scan, size_t dataStart);
  // Whether the rest of a progressive file, after its DC scans, is whole.
  bool RestIsWhole();
  bool MakeLayout(const ScanHeader& scan, ScanLayout& layout);
  // Sequential scans: one restart interval's MCUs straight into the planes;
  // true when its data ran out.
  bool DecodeInterval(const ScanLayout& layout, int64_t firstMcu, int64_t mcus, const uint8_t* begin,
                      const uint8_t* end);
  // Progressive DC scans, the same way.
  bool DecodeDcInterval(const ScanLayout& layout, const ScanHeader& scan, int64_t firstMcu, int64_t mcus,
                        const uint8_t* begin, const uint8_t* end);
  // A sequential scan without restart markers on several threads; false
  // when the threads' parts could not be joined (the caller then decodes
  // it on one thread).
  bool DecodeSpeculative(const ScanLayout& layout, const ScanData& data, int threads, bool& ranShort);
  void Store(const ScanLayout& layout, int64_t mcu, const int16_t* record, const uint16_t* dcOffset);
  void Output(Bitmap32& out);

  const JpegDecodeOptions& options_;
  Held held_;
  Input in_;
  size_t pos_ = 0;  // next unread byte of in_

  // Frame and tables.
  bool frameSeen_ = false;
  bool progressive_ = false;
  int width_ = 0, height_ = 0;
  int numComponents_ = 0;
  Component comps_[4];
  int maxH_ = 1, maxV_ = 1;
  int mcusX_ = 0, mcusY_ = 0;
  uint16_t quant_[4][64] = {};
  bool quantDefined_[4] = {};
  Huffman dcTables_[4], acTables_[4];
  int restartInterval_ = 0;
  bool sawJfif_ = false, sawAdobe_ = false;
  int adobeTransform_ = 0;
  ColorSpace color_ = ColorSpace::YCbCr;
  bool endedEarly_ = false;
  bool prepared_ = false;
  int outWidth_ = 0, outHeight_ = 0;
  int scans_ = 0;
  bool cut_ = false;  // some scan's data ran to the end of the file
};

void Decoder::Store(const ScanLayout& layout, int64_t mcu, const int16_t* record, const uint16_t* dcOffset) {
  const size_t n = layout.slots.size();
  const size_t mx = static_cast<size_t>(mcu % layout.mcusX), my = static_cast<size_t>(mcu / layout.mcusX);
  for (size_t i = 0; i < n; ++i) {
    const Slot& slot = layout.slots[i];
    // In a scan that is not interleaved an MCU is one block (h = v = 1).
    const size_t bx = mx * size_t(slot.h) + size_t(slot.dx), by = my * size_t(slot.v) + size_t(slot.dy);
    int16_t dc = record[i];
    if (dcOffset != nullptr) dc = static_cast<int16_t>(static_cast<uint16_t>(dc) + dcOffset[slot.comp]);
    const uint16_t q0 = slot.quant[0];
    if (!slot.twoByTwo) {
      slot.plane[by * slot.rowStep + bx] = SampleOf(dc, q0, 4);
    } else {
      const int16_t* w = record + n + slot.wIndex;
      uint8_t* o = slot.plane + by * slot.rowStep + bx * 2;
      o[0] = SampleOf(dc, q0, w[0]);
      o[1] = SampleOf(dc, q0, w[1]);
      o[slot.stride] = SampleOf(dc, q0, w[2]);
      o[slot.stride + 1] = SampleOf(dc, q0, w[3]);
    }
  }
}

bool Decoder::DecodeInterval(const ScanLayout& layout, int64_t firstMcu, int64_t mcus, const uint8_t* begin,
                             const uint8_t* end) {
  BitReader br(begin, end);
  int32_t pred[4] = {0, 0, 0, 0};
  int16_t record[10 + 40];
  for (int64_t m = 0; m < mcus; ++m) {
    // Once the data has run out, the rest of the interval keeps zero
    // coefficients (what the planes hold already).
    if (br.short_) break;
    DecodeSequentialMcu(br, layout, pred, record);
    Store(layout, firstMcu + m, record, nullptr);
  }
  return br.short_;
}

bool Decoder::DecodeDcInterval(const ScanLayout& layout, const ScanHeader& scan, int64_t firstMcu, int64_t mcus,
                               const uint8_t* begin, const uint8_t* end) {
  BitReader br(begin, end);
  int32_t pred[4] = {0, 0, 0, 0};
  const int al = scan.al;
  const bool refine = scan.ah != 0;
  size_t mx = static_cast<size_t>(firstMcu % layout.mcusX), my = static_cast<size_t>(firstMcu / layout.mcusX);
  for (int64_t m = 0; m < mcus; ++m) {
    if (br.short_) break;
    for (const Slot& slot : layout.slots) {
      int16_t& coef = slot.dcPlane[(my * size_t(slot.v) + size_t(slot.dy)) * slot.stride + mx * size_t(slot.h) +
                                   size_t(slot.dx)];
      br.Refill();
      if (refine) {
        coef = static_cast<int16_t>(coef | (br.Get(1) << al));
        continue;
      }
      int length;
      const int s = slot.dc->Decode(br.Peek16(), length);
      br.Drop(length);
      const int diff = s ? Extend(br.Get(s), s) : 0;
      int32_t& last = pred[slot.comp];
      // libjpeg refuses a DC value beyond 32 bits here.
      const int64_t sum = int64_t(last) + diff;
      if (sum > INT32_MAX || sum < INT32_MIN) throw Exception("JPEG error: DCT coefficient out of range");
      last = static_cast<int32_t>(sum);
      coef = static_cast<int16_t>(static_cast<uint32_t>(last) << al);
    }
    if (++mx == size_t(layout.mcusX)) mx = 0, ++my;
  }
  return br.short_;
}

bool Decoder::MakeLayout(const ScanHeader& scan, ScanLayout& layout) {
  layout.interleaved = scan.ns > 1;
  if (layout.interleaved) {
    layout.mcusX = mcusX_;
    layout.mcus = int64_t(mcusX_) * mcusY_;
  } else {
    const Component& k = comps_[scan.parts[0].comp];
    layout.mcusX = k.ownBlocksWide;
    layout.mcus = int64_t(k.ownBlocksWide) * k.ownBlocksHigh;
  }
  const bool acScan = progressive_ && scan.ss != 0;
  for (int i = 0; i < scan.ns; ++i) {
    const ScanPart& part = scan.parts[i];
    Component& k = comps_[part.comp];
    const Huffman* dc = &dcTables_[part.dcTable];
    Huffman* ac = &acTables_[part.acTable];
    if (acScan) continue;
    if (!(progressive_ && scan.ah != 0) && !dc->defined) return false;
    if (!progressive_ && !ac->defined) return false;
    if (!k.quantLatched) {
      if (!quantDefined_[k.tq]) return false;
      std::memcpy(k.quant, quant_[k.tq], sizeof k.quant);
      k.quantLatched = true;
    }
    const bool twoByTwo = !progressive_ && k.ssize == 2;
    if (!progressive_ && !twoByTwo) ac->BuildSkip();
    const int bw = layout.interleaved ? k.h : 1, bh = layout.interleaved ? k.v : 1;
    const size_t stride = static_cast<size_t>(k.SampleStride());
    for (int dy = 0; dy < bh; ++dy)
      for (int dx = 0; dx < bw; ++dx) {
        layout.slots.push_back({part.comp, dx, dy, twoByTwo, 4 * layout.twoByTwo, dc, ac, k.quant,
                                k.samples.data(), progressive_ ? size_t(k.blocksWide) : stride,
                                stride * size_t(k.ssize), bw, bh, k.dc.data()});
        if (twoByTwo) ++layout.twoByTwo;
      }
  }
  return layout.slots.size() <= 10;
}

// ---- several threads on one interval ------------------------------------------------------
//
// Without restart markers a scan is one chain of codes, but Huffman codes
// fall back into step by themselves: a reader started at an arbitrary
// byte soon reads the same codes, block and MCU boundaries as the reader
// that came from the start. So the data is cut into parts, one a thread;
// each thread reads its part from the cut (guessing an MCU starts there)
// and on into the next part by a margin, noting where each MCU it reads
// begins. Where the reader of one part meets an MCU start the next part's
// reader also found, the two are in step, and from there the next part's
// MCUs are the scan's own. The DC values a part read count from zero; the
// difference to the true predictors at the meeting point is added when the
// MCUs are stored. A part that never falls into step leaves the scan to
// one thread.

namespace {

struct Part {
  size_t rawBegin = 0;   // where its reader starts
  int64_t bitBegin = 0;  // that point's data bits from the scan's start
  int64_t bitStop = 0;   // it reads MCUs that start before this (the next part's start plus the margin)
  bool last = false;
  // What it read.
  std::vector<int64_t> starts;  // data bits at each MCU's start
  std::vector<int16_t> records;
  int64_t capacity = 0;  // MCUs it may note (more: not data it can read)
  bool overflow = false;
  int64_t shortAt = -1;  // the MCU in which the data ran out
};

}  // namespace

bool Decoder::DecodeSpeculative(const ScanLayout& layout, const ScanData& data, int threads, bool& ranShort) {
  const uint8_t* base = in_.Data();
  const size_t bytes = data.end - data.begin;
  const int recordSize = layout.RecordSize();
  // A margin that real files fall into step within by far (they do within
  // a few thousand bits), small against a part.
  const int64_t margin = std::min<int64_t>(int64_t(bytes / size_t(threads)) * 8 / 4, int64_t(1) << 18);
  std::vector<Part> parts(static_cast<size_t>(threads));
  int64_t dropped = 0;  // before the part's start
  for (int t = 0; t < threads; ++t) {
    Part& part = parts[static_cast<size_t>(t)];
    size_t raw = data.begin + bytes * size_t(t) / size_t(threads);
    // Start on a data byte: not on the zero of a stuffed FF, nor within fill bytes.
    while (raw > data.begin && raw < data.end && base[raw - 1] == 0xFF) ++raw;
    if (t > 0) dropped += DroppedBytes(base, parts[static_cast<size_t>(t) - 1].rawBegin, raw);
    part.rawBegin = raw;
    part.bitBegin = int64_t(raw - data.begin) * 8 - dropped * 8;
    part.last = t == threads - 1;
  }
  for (int t = 0; t < threads; ++t) {
    Part& part = parts[static_cast<size_t>(t)];
    part.bitStop = part.last ? INT64_MAX : parts[static_cast<size_t>(t) + 1].bitBegin + margin;
    // MCUs a part may note: its share of the scan's bytes, with room for a
    // picture whose detail is uneven, never more than the scan has.
    const size_t partEnd = part.last ? data.end : parts[static_cast<size_t>(t) + 1].rawBegin;
    const double share = (double(partEnd - part.rawBegin) + double(margin) / 8) / double(std::max<size_t>(bytes, 1));
    part.capacity = std::min<int64_t>(layout.mcus + 1, static_cast<int64_t>(double(layout.mcus) * share * 3) + 4096);
    held_.Take(part.capacity * (8 + 2 * int64_t(recordSize)));
    part.starts.reserve(static_cast<size_t>(part.capacity));
    part.records.reserve(static_cast<size_t>(part.capacity) * static_cast<size_t>(recordSize));
  }

  RunParallel(threads, threads, [&](int t) {
    Part& part = parts[static_cast<size_t>(t)];
    BitReader br(base + part.rawBegin, base + data.end);
    int32_t pred[4] = {0, 0, 0, 0};
    int16_t record[10 + 40];
    for (;;) {
      const int64_t at = part.bitBegin + br.Used();
      if (at >= part.bitStop || br.short_) break;
      if (int64_t(part.starts.size()) >= part.capacity) {
        part.overflow = true;
        break;
      }
      part.starts.push_back(at);
      DecodeSequentialMcu(br, layout, pred, record);
      part.records.insert(part.records.end(), record, record + recordSize);
      if (br.short_) part.shortAt = static_cast<int64_t>(part.starts.size()) - 1;
    }
  });

  // Join the parts: where each falls into step with the one before.
  struct Range {
    size_t first = 0, end = 0;  // its MCUs that are the scan's
    int64_t mcu = 0;            // the scan's MCU number of `first`
    uint16_t offset[4] = {};    // added to its DC values
  };
  std::vector<Range> ranges(static_cast<size_t>(threads));
  const size_t n = layout.slots.size();
  // The predictor of a component before MCU i of a part: the DC value of
  // the component's last block in MCU i - 1 (0 before the first).
  auto predictorBefore = [&](const Part& part, size_t i, int comp) -> uint16_t {
    if (i == 0) return 0;
    const int16_t* r = part.records.data() + (i - 1) * size_t(recordSize);
    for (size_t s = n; s-- > 0;)
      if (layout.slots[s].comp == comp) return static_cast<uint16_t>(r[s]);
    return 0;
  };
  for (int t = 0; t + 1 < threads; ++t) {
    Part& a = parts[static_cast<size_t>(t)];
    Part& b = parts[static_cast<size_t>(t) + 1];
    if (a.overflow) return false;
    size_t i = static_cast<size_t>(std::lower_bound(a.starts.begin(), a.starts.end(), b.bitBegin) - a.starts.begin());
    size_t j = 0;
    bool met = false;
    while (i < a.starts.size() && j < b.starts.size()) {
      if (a.starts[i] == b.starts[j]) {
        met = true;
        break;
      }
      if (a.starts[i] < b.starts[j]) ++i;
      else ++j;
    }
    Range& ra = ranges[static_cast<size_t>(t)];
    Range& rb = ranges[static_cast<size_t>(t) + 1];
    if (!met || i < ra.first) return false;
    ra.end = i;
    rb.first = j;
    rb.mcu = ra.mcu + int64_t(i - ra.first);
    for (int c = 0; c < numComponents_; ++c) {
      // The true predictor at the meeting point, less the one part b counted.
      const uint16_t truth = static_cast<uint16_t>(predictorBefore(a, i, c) + ra.offset[c]);
      rb.offset[c] = static_cast<uint16_t>(truth - predictorBefore(b, j, c));
    }
  }
  Part& lastPart = parts.back();
  if (lastPart.overflow) return false;
  ranges.back().end = lastPart.starts.size();

  // Store every part's MCUs of the scan, side by side.
  RunParallel(threads, threads, [&](int t) {
    const Part& part = parts[static_cast<size_t>(t)];
    const Range& r = ranges[static_cast<size_t>(t)];
    for (size_t i = r.first; i < r.end; ++i) {
      const int64_t mcu = r.mcu + int64_t(i - r.first);
      if (mcu >= layout.mcus) break;
      Store(layout, mcu, part.records.data() + i * size_t(recordSize), r.offset);
    }
  });
  // The last part reads on to the end of the data, past the scan's last
  // MCU: only an MCU of the scan that ran out of data counts, or MCUs the
  // data did not reach (they keep zero coefficients).
  const Range& r = ranges.back();
  const int64_t reached = r.mcu + int64_t(r.end - r.first);
  ranShort = reached < layout.mcus ||
             (lastPart.shortAt >= int64_t(r.first) && r.mcu + (lastPart.shortAt - int64_t(r.first)) < layout.mcus);
  return true;
}

bool Decoder::DecodeScan(const ScanHeader& scan, size_t dataStart) {
  // As many scans as libjpeg allows.
  if (++scans_ > kJpegMaxScans || !Prepare()) return false;
  ScanData data;
  if (!FindScanEnd(dataStart, data, !progressive_ || scan.ss == 0)) return false;
  const int64_t scanBytes = static_cast<int64_t>(data.end - data.begin);
  pos_ = data.end;
  if (!data.terminated) cut_ = true;

  if (progressive_ && scan.ss != 0) {
    // An AC scan: passed over; only its data's length is work.
    ChargeDrawingWork(options_.work, scanBytes);
    if (scan.ss <= 9)
      for (int i = 0; i < scan.ns; ++i) comps_[scan.parts[i].comp].lowAc = true;
    return true;
  }

  ScanLayout layout;
  if (!MakeLayout(scan, layout)) return false;
  // libjpeg's checks of the progression: each component's DC scans in turn,
  // and a sequential component read once.
  for (int i = 0; i < scan.ns; ++i) {
    Component& k = comps_[scan.parts[i].comp];
    if (progressive_ ? (scan.ah == 0 ? k.dcAl != -1 : k.dcAl != scan.ah) : k.scanned) return false;
  }

  // The intervals: each restart marker ends one; the scan's end ends the
  // last one with data. Intervals beyond the data keep zero coefficients.
  const int64_t interval = restartInterval_ > 0 ? restartInterval_ : std::max<int64_t>(layout.mcus, 1);
  const int64_t intervals = (layout.mcus + interval - 1) / interval;
  if (int64_t(data.intervalEnds.size()) >= std::max<int64_t>(intervals, 1)) return false;  // markers past the last MCU
  std::vector<size_t> ends = std::move(data.intervalEnds);
  ends.push_back(data.end);
  const int64_t withData = static_cast<int64_t>(ends.size());
  held_.Take(withData);  // the intervals' flags below
  if (withData < intervals) endedEarly_ = true;

  // Work: every byte of the data and every block.
  ChargeDrawingWork(options_.work, scanBytes + layout.mcus * static_cast<int64_t>(layout.slots.size()));

  const uint8_t* base = in_.Data();
  std::vector<uint8_t> ranShort(static_cast<size_t>(withData), 0);
  auto run = [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      const size_t begin = i == 0 ? data.begin : ends[static_cast<size_t>(i - 1)] + 2;
      const size_t end = std::max(begin, ends[static_cast<size_t>(i)]);
      const int64_t firstMcu = i * interval, mcus = std::min(interval, layout.mcus - firstMcu);
      const bool ran = progressive_ ? DecodeDcInterval(layout, scan, firstMcu, mcus, base + begin, base + end)
                                    : DecodeInterval(layout, firstMcu, mcus, base + begin, base + end);
      ranShort[static_cast<size_t>(i)] = ran ? 1 : 0;
    }
  };
  const int threads = scanBytes >= options_.parallelMinBytes ? ParallelThreadsFor(options_.threads) : 1;
  bool done = false;
  if (threads > 1 && withData == 1 && !progressive_ && scanBytes >= options_.parallelMinBytes) {
    bool ran = false;
    try {
      done = DecodeSpeculative(layout, data, std::min(threads, kMaxSpeculativeThreads), ran);
    } catch (const EOutOfResources&) {
      done = false;  // no room for the parts' notes: one thread reads it
    }
    if (done && ran) endedEarly_ = true;
  }
  if (!done) {
    if (threads <= 1 || withData == 1) {
      run(0, withData);
    } else {
      // Runs of intervals, a few a thread so that uneven ones even out.
      const int parts = static_cast<int>(std::min<int64_t>(withData, int64_t(threads) * 4));
      RunParallel(parts, threads, [&](int part) { run(withData * part / parts, withData * (part + 1) / parts); });
    }
    for (uint8_t f : ranShort)
      if (f) endedEarly_ = true;
  }

  for (int i = 0; i < scan.ns; ++i) {
    Component& k = comps_[scan.parts[i].comp];
    if (progressive_) k.dcAl = scan.al;
    else k.scanned = true;
  }
  return true;
}

bool Decoder::ParseQuant(const uint8_t* p, int length) {
  while (length > 0) {
    const int pq = p[0] >> 4, tq = p[0] & 15;
    if (pq > 1 || tq > 3) return false;
    const int size = 1 + 64 * (pq + 1);
    if (length < size) return false;
    for (int i = 0; i < 64; ++i)
      quant_[tq][kNatural[i]] = pq ? static_cast<uint16_t>((p[1 + 2 * i] << 8) | p[2 + 2 * i]) : p[1 + i];
    quantDefined_[tq] = true;
    p += size;
    length -= size;
  }
  return true;
}

bool Decoder::ParseHuffman(const uint8_t* p, int length) {
  while (length > 0) {
    if (length < 17) return false;
    const int tc = p[0] >> 4, th = p[0] & 15;
    if (tc > 1 || th > 3) return false;
    Huffman& h = tc == 0 ? dcTables_[th] : acTables_[th];
    int n = 0;
    h.counts[0] = 0;
    for (int l = 1; l <= 16; ++l) n += (h.counts[l] = p[l]);
    if (n > 256 || 17 + n > length) return false;
    h.numValues = n;
    std::memcpy(h.values, p + 17, static_cast<size_t>(n));
    if (!h.Derive(tc == 0)) return false;
    h.defined = true;
    p += 17 + n;
    length -= 17 + n;
  }
  return true;
}

bool Decoder::ParseFrame(const uint8_t* p, int length, uint8_t marker) {
  if (frameSeen_ || length < 6) return false;
  frameSeen_ = true;
  progressive_ = marker == 0xC2;
  if (p[0] != 8) return false;  // 12-bit samples
  height_ = (p[1] << 8) | p[2];
  width_ = (p[3] << 8) | p[4];
  numComponents_ = p[5];
  if (width_ == 0 || height_ == 0) return false;  // the height comes later (DNL)
  if (numComponents_ != 1 && numComponents_ != 3 && numComponents_ != 4) return false;
  if (length < 6 + 3 * numComponents_) return false;
  for (int c = 0; c < numComponents_; ++c) {
    Component& k = comps_[c];
    k.id = p[6 + 3 * c];
    k.h = p[7 + 3 * c] >> 4;
    k.v = p[7 + 3 * c] & 15;
    k.tq = p[8 + 3 * c];
    if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4 || k.tq > 3) return false;
    for (int d = 0; d < c; ++d)
      if (comps_[d].id == k.id) return false;
  }
  return true;
}

bool Decoder::ParseScan(const uint8_t* p, int length, ScanHeader& scan) {
  if (length < 1) return false;
  scan.ns = p[0];
  if (scan.ns < 1 || scan.ns > 4 || length != 4 + 2 * scan.ns) return false;
  for (int i = 0; i < scan.ns; ++i) {
    const int id = p[1 + 2 * i];
    int c = 0;
    while (c < numComponents_ && comps_[c].id != id) ++c;
    if (c == numComponents_) return false;
    for (int j = 0; j < i; ++j)
      if (scan.parts[j].comp == c) return false;
    scan.parts[i] = {c, p[2 + 2 * i] >> 4, p[2 + 2 * i] & 15};
    if (scan.parts[i].dcTable > 3 || scan.parts[i].acTable > 3) return false;
  }
  const uint8_t* q = p + 1 + 2 * scan.ns;
  scan.ss = q[0];
  scan.se = q[1];
  scan.ah = q[2] >> 4;
  scan.al = q[2] & 15;
  if (!progressive_) return scan.ss == 0 && scan.se == 63 && scan.ah == 0 && scan.al == 0;
  // libjpeg's checks of a progressive scan.
  if (scan.ss == 0) {
    if (scan.se != 0) return false;
  } else {
    if (scan.se < scan.ss || scan.se > 63 || scan.ns != 1) return false;
  }
  if (scan.ah != 0 && scan.al != scan.ah - 1) return false;
  return scan.al <= 13;
}

bool Decoder::SetUpComponents() {
  for (int c = 0; c < numComponents_; ++c) {
    maxH_ = std::max(maxH_, comps_[c].h);
    maxV_ = std::max(maxV_, comps_[c].v);
  }
  mcusX_ = (width_ + 8 * maxH_ - 1) / (8 * maxH_);
  mcusY_ = (height_ + 8 * maxV_ - 1) / (8 * maxV_);
  for (int c = 0; c < numComponents_; ++c) {
    Component& k = comps_[c];
    // libjpeg scales a component's IDCT up (instead of upsampling) while
    // its sampling allows: 1x1, or 2x2 for half-rate chroma.
    int ssize = 1;
    while (ssize < 8 && (maxH_ % (k.h * ssize * 2)) == 0 && (maxV_ % (k.v * ssize * 2)) == 0) ssize *= 2;
    if (ssize > 2) return false;
    k.ssize = ssize;
    if (maxH_ % (k.h * ssize) != 0 || maxV_ % (k.v * ssize) != 0) return false;
    k.hexp = maxH_ / (k.h * ssize);
    k.vexp = maxV_ / (k.v * ssize);
    k.blocksWide = mcusX_ * k.h;
    k.blocksHigh = mcusY_ * k.v;
    const int64_t w = (int64_t(width_) * k.h + maxH_ - 1) / maxH_;
    const int64_t hgt = (int64_t(height_) * k.v + maxV_ - 1) / maxV_;
    k.ownBlocksWide = static_cast<int>((w + 7) / 8);
    k.ownBlocksHigh = static_cast<int>((hgt + 7) / 8);
  }
  if (numComponents_ == 1) {
    color_ = ColorSpace::Grey;
  } else if (numComponents_ == 3) {
    if (sawJfif_) {
      color_ = ColorSpace::YCbCr;
    } else if (sawAdobe_) {
      color_ = adobeTransform_ == 0 ? ColorSpace::Rgb : ColorSpace::YCbCr;
    } else {
      const int a = comps_[0].id, b = comps_[1].id, c = comps_[2].id;
      color_ = (a == 82 && b == 71 && c == 66) ? ColorSpace::Rgb : ColorSpace::YCbCr;
    }
  } else {
    color_ = sawAdobe_ && adobeTransform_ != 0 ? ColorSpace::Ycck : ColorSpace::Cmyk;
  }
  return true;
}

bool Decoder::FindScanEnd(size_t from, ScanData& data, bool noteRestarts) {
  data = ScanData{};
  data.begin = from;
  size_t i = from;
  int expected = 0;  // the next restart marker's number
  auto finish = [&](size_t end, bool terminated) {
    data.end = end;
    data.terminated = terminated;
    return true;
  };
  for (;;) {
    const uint8_t* d = in_.Data();
    const size_t n = in_.Size();
    const void* hit = i < n ? std::memchr(d + i, 0xFF, n - i) : nullptr;
    if (hit == nullptr) {
      if (in_.Eof()) return finish(n, false);
      i = n;
      in_.ReadMore();
      continue;
    }
    const size_t ff = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
    // Fill bytes, then what follows them.
    size_t j = ff + 1;
    while (in_.Have(j + 1) && in_.Data()[j] == 0xFF) ++j;
    if (!in_.Have(j + 1)) return finish(ff, false);  // FF at the very end: the data ends there
    const uint8_t m = in_.Data()[j];
    if (m == 0) {
      i = j + 1;
      continue;
    }
    if (m >= 0xD0 && m <= 0xD7) {
      if (m - 0xD0 != expected) return false;
      expected = (expected + 1) & 7;
      if (noteRestarts) {
        // Room for one more than the markers: the scan's end joins them.
        std::vector<size_t>& ends = data.intervalEnds;
        if (ends.size() + 2 > ends.capacity()) {
          const size_t grown = std::max<size_t>(64, ends.capacity() * 2);
          held_.Take(static_cast<int64_t>((grown - ends.capacity()) * sizeof(size_t)));
          ends.reserve(grown);
        }
        ends.push_back(ff);
      }
      i = j + 1;
      continue;
    }
    return finish(ff, true);
  }
}

// libjpeg makes up for the scans a cut progressive file lacks: it
// estimates AC coefficients from the DC values around each block, and
// where a component's latest scan was its first with low AC coefficients,
// it smooths the DC values themselves in the rows the cut scan did not
// reach. The DC picture is libjpeg's only for a whole file, so a cut one is
// left to libjpeg. A whole file ends with the end-of-image marker, also
// when data follows the picture (the pictures of a Multi-Picture Format
// file end with one too): the rest is read only when the file's last bytes
// are something else, passing over its scans to the marker.
bool Decoder::RestIsWhole() {
  if (in_.EndsWithEoi()) return true;
  size_t p = pos_;
  for (int scans = scans_; scans <= kJpegMaxScans; ++scans) {
    if (!in_.Have(p + 2) || in_.Data()[p] != 0xFF) return false;
    size_t m = p + 1;
    while (in_.Have(m + 1) && in_.Data()[m] == 0xFF) ++m;
    if (!in_.Have(m + 1)) return false;
    const uint8_t marker = in_.Data()[m];
    if (marker == 0xD9) return true;
    if (!in_.Have(m + 3)) return false;
    const size_t next = m + 1 + ((size_t(in_.Data()[m + 1]) << 8) | in_.Data()[m + 2]);
    if (!in_.Have(next)) return false;
    p = next;
    if (marker != 0xDA) continue;
    ScanData data;
    if (!FindScanEnd(p, data, false) || !data.terminated) return false;
    ChargeDrawingWork(options_.work, static_cast<int64_t>(data.end - data.begin));
    p = data.end;
  }
  return false;
}

bool Decoder::ReadMarkers() {
  if (!in_.Have(2) || in_.Data()[0] != 0xFF || in_.Data()[1] != 0xD8) return false;
  pos_ = 2;
  for (;;) {
    // A marker, after any fill bytes.
    // A file cut among its markers is libjpeg's (a progressive one too: see
    // RestIsWhole).
    if (!in_.Have(pos_ + 2)) return false;
    if (in_.Data()[pos_] != 0xFF) return false;  // stray bytes: libjpeg's business
    size_t m = pos_ + 1;
    while (in_.Have(m + 1) && in_.Data()[m] == 0xFF) ++m;
    if (!in_.Have(m + 1)) return false;
    const uint8_t marker = in_.Data()[m];
    pos_ = m + 1;
    if (marker == 0xD9) {  // end of image
      if (!frameSeen_) return false;
      return true;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) return false;
    if (!in_.Have(pos_ + 2)) return false;
    const int length = (in_.Data()[pos_] << 8) | in_.Data()[pos_ + 1];
    if (length < 2) return false;
    if (!in_.Have(pos_ + length)) return false;
    const uint8_t* p = in_.Data() + pos_ + 2;
    const int n = length - 2;
    const size_t next = pos_ + length;
    switch (marker) {
      case 0xC0:
      case 0xC1:
      case 0xC2:
        if (!ParseFrame(p, n, marker) || !SetUpComponents()) return false;
        break;
      case 0xC4:
        if (!ParseHuffman(p, n)) return false;
        break;
      case 0xDB:
        if (!ParseQuant(p, n)) return false;
        break;
      case 0xDD:
        if (n < 2) return false;
        restartInterval_ = (p[0] << 8) | p[1];
        break;
      case 0xE0:
        if (n >= 14 && std::memcmp(p, "JFIF\0", 5) == 0) sawJfif_ = true;
        break;
      case 0xEE:
        if (n >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
          sawAdobe_ = true;
          adobeTransform_ = p[11];
        }
        break;
      case 0xDA: {
        if (!frameSeen_) return false;
        ScanHeader scan;
        if (!ParseScan(p, n, scan)) return false;
        if (!DecodeScan(scan, next)) return false;
        if (!progressive_) {
          // A sequential file ends when every component was read.
          bool all = true;
          for (int c = 0; c < numComponents_; ++c) all = all && comps_[c].scanned;
          if (all) {
            // Past the end-of-image marker. A file cut short has none (libjpeg
            // then finishes with what it has); any other marker libjpeg would
            // read on to the end of the image, and may refuse: its business.
            if (!in_.Have(pos_ + 2)) return true;
            const uint8_t* d = in_.Data();
            if (d[pos_] != 0xFF || d[pos_ + 1] != 0xD9) return false;
            pos_ += 2;
            return true;
          }
        } else {
          // Reading stops once every DC value is complete and every
          // component has had low AC coefficients, as then libjpeg's
          // picture at 1/8 needs nothing more (see Run).
          if (cut_) return false;
          bool done = true;
          for (int c = 0; c < numComponents_; ++c) done = done && comps_[c].dcAl == 0 && comps_[c].lowAc;
          if (done) return RestIsWhole();
        }
        continue;
      }
      default:
        // Arithmetic coding, other frame types, DNL, tables of kinds we do
        // not read: libjpeg's business. Other APPn and COM are stepped over.
        if ((marker >= 0xC3 && marker <= 0xCF) || marker == 0xDC || marker == 0xDE || marker == 0xDF) return false;
        if (marker < 0xC0) return false;
        break;
    }
    pos_ = next;
  }
}

bool Decoder::Prepare() {
  if (prepared_) return true;
  // libjpeg's picture at 1/8 for a progressive file with half-rate chroma
  // reads low AC coefficients of the chroma: built from the DC scans it
  // differs from that, so only when the caller asks for it.
  if (progressive_ && !options_.progressiveFromDc)
    for (int c = 0; c < numComponents_; ++c)
      if (comps_[c].ssize != 1) return false;
  outWidth_ = (width_ + 7) / 8;
  outHeight_ = (height_ + 7) / 8;
  // The limits of the libjpeg path, before anything is allocated.
  CheckPixelBudget(outWidth_, outHeight_, options_.limits.SourceBytes(in_.Total()), kJpegPixelsPerByte);
  for (int c = 0; c < numComponents_; ++c) {
    Component& k = comps_[c];
    const int64_t blocks = int64_t(k.blocksWide) * k.blocksHigh;
    if (progressive_) {
      held_.Take(blocks * 3);  // the coefficients, then their samples
      k.dc.assign(static_cast<size_t>(blocks), 0);
    } else {
      const int64_t samples = blocks * k.ssize * k.ssize;
      held_.Take(samples);
      // Blocks no data reaches keep zero coefficients: mid-grey samples.
      k.samples.assign(static_cast<size_t>(samples), 128);
    }
  }
  prepared_ = true;
  return true;
}

void Decoder::Output(Bitmap32& out) {
  const Tables& t = kTables;
  struct Plane {
    const uint8_t* data;
    size_t stride;
    int vexp;
    std::vector<int32_t> xmap;
  };
  Plane planes[4];
  for (int c = 0; c < numComponents_; ++c) {
    Component& k = comps_[c];
    Plane& p = planes[c];
    int hexp = k.hexp, vexp = k.vexp;
    if (progressive_) {
      // One sample a block from the DC; a 2x2 component's four samples are
      // equal then.
      const size_t blocks = k.dc.size();
      k.samples.resize(blocks);
      for (size_t i = 0; i < blocks; ++i) k.samples[i] = SampleOf(k.dc[i], k.quant[0], 4);
      p.stride = static_cast<size_t>(k.blocksWide);
      hexp *= k.ssize;
      vexp *= k.ssize;
    } else {
      p.stride = static_cast<size_t>(k.SampleStride());
    }
    p.data = k.samples.data();
    p.vexp = vexp;
    p.xmap.resize(static_cast<size_t>(outWidth_));
    for (int x = 0; x < outWidth_; ++x) p.xmap[static_cast<size_t>(x)] = x / hexp;
  }
  out.Allocate(outWidth_, outHeight_);
  const bool inverted = sawAdobe_;
  for (int y = 0; y < outHeight_; ++y) {
    const uint8_t* rows[4] = {};
    for (int c = 0; c < numComponents_; ++c)
      rows[c] = planes[c].data + static_cast<size_t>(y / planes[c].vexp) * planes[c].stride;
    uint32_t* dst = out.Row(y);
    switch (color_) {
      case ColorSpace::Grey: {
        const int32_t* m0 = planes[0].xmap.data();
        for (int x = 0; x < outWidth_; ++x) {
          const uint32_t g = rows[0][m0[x]];
          dst[x] = 0xFF000000u | (g << 16) | (g << 8) | g;
        }
        break;
      }
      case ColorSpace::YCbCr: {
        const int32_t *m0 = planes[0].xmap.data(), *m1 = planes[1].xmap.data(), *m2 = planes[2].xmap.data();
        for (int x = 0; x < outWidth_; ++x) {
          const int yy = rows[0][m0[x]], cb = rows[1][m1[x]], cr = rows[2][m2[x]];
          const uint32_t r = Clamp255(yy + t.crR[cr]);
          const uint32_t g = Clamp255(yy + ((t.cbG[cb] + t.crG[cr]) >> 16));
          const uint32_t b = Clamp255(yy + t.cbB[cb]);
          dst[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
        break;
      }
      case ColorSpace::Rgb: {
        const int32_t *m0 = planes[0].xmap.data(), *m1 = planes[1].xmap.data(), *m2 = planes[2].xmap.data();
        for (int x = 0; x < outWidth_; ++x)
          dst[x] = 0xFF000000u | (uint32_t(rows[0][m0[x]]) << 16) | (uint32_t(rows[1][m1[x]]) << 8) | rows[2][m2[x]];
        break;
      }
      case ColorSpace::Cmyk:
      case ColorSpace::Ycck: {
        const int32_t *m0 = planes[0].xmap.data(), *m1 = planes[1].xmap.data(), *m2 = planes[2].xmap.data(),
                      *m3 = planes[3].xmap.data();
        for (int x = 0; x < outWidth_; ++x) {
          uint32_t c, m, ye;
          const uint32_t k0 = rows[3][m3[x]];
          if (color_ == ColorSpace::Ycck) {
            const int yy = rows[0][m0[x]], cb = rows[1][m1[x]], cr = rows[2][m2[x]];
            c = Clamp255(255 - (yy + t.crR[cr]));
            m = Clamp255(255 - (yy + ((t.cbG[cb] + t.crG[cr]) >> 16)));
            ye = Clamp255(255 - (yy + t.cbB[cb]));
          } else {
            c = rows[0][m0[x]], m = rows[1][m1[x]], ye = rows[2][m2[x]];
          }
          dst[x] = CmykToPixel(c, m, ye, k0, inverted);
        }
        break;
      }
    }
  }
}

bool Decoder::Run(Bitmap32& out, bool* endedEarly) {
  if (!ReadMarkers() || !prepared_) return false;
  if (progressive_) {
    // libjpeg smooths a progressive picture whose AC coefficients are
    // incomplete; for a component without any low AC coefficient that
    // changes its DC values too (unless some component has no DC at all,
    // when it smooths nothing). Such files (cut before their AC scans, or
    // without any) are left to libjpeg.
    bool allDc = true, allLowAc = true;
    for (int c = 0; c < numComponents_; ++c) {
      allDc = allDc && comps_[c].dcAl >= 0;
      allLowAc = allLowAc && comps_[c].lowAc;
    }
    if (allDc && !allLowAc) return false;
  }
  // The picture is short of data when a component's scan (or some of its
  // DC bits) never came.
  for (int c = 0; c < numComponents_; ++c)
    if (progressive_ ? comps_[c].dcAl != 0 : !comps_[c].scanned) endedEarly_ = true;
  Output(out);
  in_.Finish(pos_);
  if (endedEarly != nullptr) *endedEarly = endedEarly_;
  return true;
}

}  // namespace

bool JpegDecodeEighth(TStream& stream, const JpegDecodeOptions& options, Bitmap32& out, bool* endedEarly) {
  const int64_t start = stream.Position();
  bool served = false;
  try {
    // Its tables are large for a host thread's stack.
    const auto decoder = std::make_unique<Decoder>(stream, options);
    served = decoder->Run(out, endedEarly);
  } catch (...) {
    stream.SetPosition(start);
    throw;
  }
  if (!served) stream.SetPosition(start);
  return served;
}

Bitmap32 JpegDecodeScaled(TStream& stream, int scale, const JpegDecodeOptions& options, bool* endedEarly) {
  if (scale == 8) {
    Bitmap32 out;
    try {
      if (JpegDecodeEighth(stream, options, out, endedEarly)) return out;
    } catch (const EzanWorkExhausted&) {
      throw;
    } catch (const EOutOfResources&) {
      // No room for the file's bytes: libjpeg reads them a few kilobytes
      // at a time (and refuses a picture out of proportion as we do).
    }
  }
  return JpegDecode(stream, scale, endedEarly, options.limits);
}

}  // namespace zan
