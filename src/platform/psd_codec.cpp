// The merged picture of a Photoshop document. Layout (numbers big-endian):
//   header        "8BPS", version (1; 2 for the large-document variant),
//                 6 reserved bytes, channels, rows, columns, depth, mode
//   colour mode   length, data (an indexed picture's 768-byte palette)
//   resources     length, then resources ("8BIM", id, padded name, length,
//                 padded data)
//   layers        length (8 bytes in the large variant); its layer info
//                 starts with a length of its own and the layer count
//   image data    compression (0 raw, 1 PackBits), then for PackBits the
//                 byte count of every row of every channel (2 bytes each, 4
//                 in the large variant), then the rows: all rows of channel
//                 0, all rows of channel 1, ...
#include "platform/psd_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zan {

namespace {

constexpr int kModeBitmap = 0, kModeGray = 1, kModeIndexed = 2, kModeRgb = 3, kModeCmyk = 4, kModeDuotone = 8;
constexpr uint16_t kResourceThumbnailOld = 1033, kResourceThumbnail = 1036, kResourceTransparentIndex = 1047;
constexpr int32_t kMaxChannels = 56;
constexpr int32_t kMaxReduction = 4096;
constexpr size_t kDataBuffer = 65536, kCountBuffer = 8192;

[[noreturn]] void Fail(const std::string& what) { throw Exception("Photoshop: " + what); }

uint64_t Be(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// A read cursor over [position, end) of the stream with a buffer of its
// own: the channels lie one after the other in the file, and each is read
// through its own cursor, row by row.
class Cursor {
 public:
  Cursor(TStream& stream, int64_t position, int64_t end, size_t bufferSize)
      : stream_(stream), next_(position), end_(end), buffer_(bufferSize) {}

  void Read(uint8_t* out, int64_t count) {
    while (count > 0) {
      if (at_ == filled_) Fill();
      const size_t n = static_cast<size_t>(std::min<int64_t>(count, int64_t(filled_ - at_)));
      if (out != nullptr) {
        std::memcpy(out, buffer_.data() + at_, n);
        out += n;
      }
      at_ += n;
      count -= int64_t(n);
    }
  }
  void Skip(int64_t count) { Read(nullptr, count); }
  uint8_t Byte() {
    if (at_ == filled_) Fill();
    return buffer_[at_++];
  }
  uint64_t Number(int bytes) {
    uint8_t b[8];
    Read(b, bytes);
    return Be(b, bytes);
  }

 private:
  void Fill() {
    const int64_t n = std::min<int64_t>(int64_t(buffer_.size()), end_ - next_);
    if (n <= 0) throw EReadError("Photoshop: composite data cut short");
    stream_.SetPosition(next_);
    stream_.ReadBuffer(buffer_.data(), n);
    next_ += n;
    at_ = 0;
    filled_ = static_cast<size_t>(n);
  }

  TStream& stream_;
  int64_t next_;
  int64_t end_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, filled_ = 0;
};

// One PackBits row of `count` bytes into `out` (outLength bytes): runs and
// literals that reach past the row are cut at its end, and a row that ends
// early leaves the rest 0.
void UnpackBits(Cursor& in, int64_t count, uint8_t* out, int64_t outLength) {
  int64_t o = 0;
  while (count > 0) {
    const auto header = static_cast<int8_t>(in.Byte());
    --count;
    if (header >= 0) {
      const int64_t n = std::min<int64_t>(int64_t(header) + 1, count);
      const int64_t kept = std::min(n, outLength - o);
      in.Read(out + o, kept);
      in.Skip(n - kept);
      o += kept;
      count -= n;
    } else if (header != -128) {
      if (count == 0) break;
      const uint8_t value = in.Byte();
      --count;
      const int64_t n = std::min<int64_t>(1 - int64_t(header), outLength - o);
      std::memset(out + o, value, static_cast<size_t>(n));
      o += n;
    }
  }
  if (o < outLength) std::memset(out + o, 0, static_cast<size_t>(outLength - o));
}

struct Document {
  bool large = false;
  int32_t channels = 0;
  int64_t rows = 0, columns = 0;
  int32_t depth = 0;
  int32_t mode = 0;
  uint32_t palette[256] = {};
  int32_t transparentIndex = -1;
  bool mergedAlpha = false;  // negative layer count
};

// Colour channels of each mode.
int32_t ColourChannels(int32_t mode) {
  switch (mode) {
    case kModeBitmap:
    case kModeGray:
    case kModeIndexed:
    case kModeDuotone:
      return 1;
    case kModeRgb:
      return 3;
    case kModeCmyk:
      return 4;
    default:
      Fail("colour mode " + std::to_string(mode) + " not supported");
  }
}

// Reads the sections before the image data; the stream is left at the
// image data's compression field.
Document ReadSections(TStream& stream, DecodeAllowance& allowance) {
  Document d;
  uint8_t h[26];
  stream.ReadBuffer(h, sizeof h);
  if (std::memcmp(h, "8BPS", 4) != 0) Fail("not a Photoshop document");
  const uint64_t version = Be(h + 4, 2);
  if (version != 1 && version != 2) Fail("version " + std::to_string(version));
  d.large = version == 2;
  d.channels = static_cast<int32_t>(Be(h + 12, 2));
  d.rows = static_cast<int64_t>(Be(h + 14, 4));
  d.columns = static_cast<int64_t>(Be(h + 18, 4));
  d.depth = static_cast<int32_t>(Be(h + 22, 2));
  d.mode = static_cast<int32_t>(Be(h + 24, 2));
  const int64_t maxSide = d.large ? 300000 : 30000;
  if (d.channels < 1 || d.channels > kMaxChannels) Fail("channel count out of range");
  if (d.rows < 1 || d.columns < 1 || d.rows > maxSide || d.columns > maxSide) Fail("size out of range");
  if (d.channels < ColourChannels(d.mode)) Fail("too few channels for the mode");
  const bool depthOk = d.mode == kModeBitmap ? d.depth == 1
                       : d.mode == kModeIndexed ? d.depth == 8
                                                : d.depth == 8 || d.depth == 16;
  if (!depthOk) Fail("depth " + std::to_string(d.depth) + " not supported for the mode");

  // Colour mode data: the palette of an indexed picture.
  const int64_t colourLength = stream.ReadU32BE();
  if (colourLength > stream.Remaining()) Fail("colour mode data past the end");
  const int64_t colourEnd = stream.Position() + colourLength;
  if (d.mode == kModeIndexed) {
    if (colourLength < 768) Fail("palette cut short");
    uint8_t p[768];
    stream.ReadBuffer(p, sizeof p);
    for (int i = 0; i < 256; ++i)
      d.palette[i] = 0xFF000000u | (uint32_t(p[i]) << 16) | (uint32_t(p[256 + i]) << 8) | p[512 + i];
  }
  stream.SetPosition(colourEnd);

  // Image resources: a thumbnail means there is nothing to do here.
  const int64_t resourceLength = stream.ReadU32BE();
  if (resourceLength > stream.Remaining()) Fail("image resources past the end");
  const int64_t resourceEnd = stream.Position() + resourceLength;
  while (stream.Position() + 12 <= resourceEnd) {
    ChargeDecodeWork(allowance, 12);
    uint8_t r[7];
    stream.ReadBuffer(r, sizeof r);  // signature, id, name length
    const auto id = static_cast<uint16_t>(Be(r + 4, 2));
    // The name (a length byte and its characters) is padded to even.
    const int64_t nameRest = (int64_t(r[6]) + 2) / 2 * 2 - 1;
    stream.Skip(nameRest);
    if (stream.Position() + 4 > resourceEnd) break;
    const int64_t size = stream.ReadU32BE();
    const int64_t data = stream.Position();
    if (size > resourceEnd - data) break;
    if (id == kResourceThumbnail || id == kResourceThumbnailOld) Fail("the document has a thumbnail resource");
    if (id == kResourceTransparentIndex && size >= 2) d.transparentIndex = stream.ReadU16BE();
    stream.SetPosition(data + size + (size & 1));
  }
  stream.SetPosition(resourceEnd);

  // Layer and mask information: only the layer count's sign is needed.
  const int lengthBytes = d.large ? 8 : 4;
  uint8_t l[8];
  stream.ReadBuffer(l, lengthBytes);
  const uint64_t layerLength = Be(l, lengthBytes);
  const int64_t layerStart = stream.Position();
  if (layerLength > uint64_t(stream.Remaining())) Fail("layer section past the end");
  if (layerLength >= uint64_t(lengthBytes) + 2) {
    stream.ReadBuffer(l, lengthBytes);
    if (Be(l, lengthBytes) >= 2) d.mergedAlpha = static_cast<int16_t>(stream.ReadU16BE()) < 0;
  }
  stream.SetPosition(layerStart + static_cast<int64_t>(layerLength));
  return d;
}

// 8-bit samples of one row of a channel as stored.
void ToSamples(const Document& d, const uint8_t* row, uint8_t* out) {
  const int64_t w = d.columns;
  if (d.depth == 16) {
    for (int64_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>((Be(row + 2 * x, 2) * 255 + 32767) / 65535);
  } else if (d.depth == 1) {
    for (int64_t x = 0; x < w; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  } else {
    std::memcpy(out, row, static_cast<size_t>(w));
  }
}

// A colour stored blended with white, taken back out of its alpha.
inline uint8_t Unblend(uint8_t stored, uint8_t alpha) {
  if (alpha == 255) return stored;
  if (alpha == 0) return 0;
  const int v = ((int(stored) - (255 - int(alpha))) * 255 + alpha / 2) / alpha;
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

inline uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// One row of 32-bit pixels from the channels' samples.
void Compose(const Document& d, bool alpha, std::vector<std::vector<uint8_t>>& s, uint32_t* line) {
  const int64_t w = d.columns;
  const int32_t n = ColourChannels(d.mode);
  if (alpha) {
    const uint8_t* a = s[size_t(n)].data();
    for (int32_t c = 0; c < n; ++c)
      for (int64_t x = 0; x < w; ++x) s[size_t(c)][size_t(x)] = Unblend(s[size_t(c)][size_t(x)], a[x]);
  }
  const uint8_t* a = alpha ? s[size_t(n)].data() : nullptr;
  auto alphaAt = [&](int64_t x) -> uint32_t { return a != nullptr ? a[x] : 255u; };
  switch (d.mode) {
    case kModeBitmap:
      for (int64_t x = 0; x < w; ++x) line[x] = s[0][size_t(x)] ? 0xFF000000u : 0xFFFFFFFFu;
      return;
    case kModeIndexed:
      for (int64_t x = 0; x < w; ++x) {
        const uint8_t i = s[0][size_t(x)];
        line[x] = i == d.transparentIndex ? 0u : d.palette[i];
      }
      return;
    case kModeRgb:
      for (int64_t x = 0; x < w; ++x)
        line[x] = Argb(alphaAt(x), s[0][size_t(x)], s[1][size_t(x)], s[2][size_t(x)]);
      return;
    case kModeCmyk:
      // Ink is stored inverted: 255 is none.
      for (int64_t x = 0; x < w; ++x) {
        const uint32_t k = s[3][size_t(x)];
        line[x] = Argb(alphaAt(x), (s[0][size_t(x)] * k + 127) / 255, (s[1][size_t(x)] * k + 127) / 255,
                       (s[2][size_t(x)] * k + 127) / 255);
      }
      return;
    default:  // grayscale and duotone
      for (int64_t x = 0; x < w; ++x) {
        const uint32_t g = s[0][size_t(x)];
        line[x] = Argb(alphaAt(x), g, g, g);
      }
      return;
  }
}

}  // namespace

PsdPicture PsdDecodeComposite(TStream& stream, const std::function<int32_t(int32_t width, int32_t height)>& reduction,
                              DecodeAllowance& allowance) {
  const Document d = ReadSections(stream, allowance);
  const uint16_t compression = stream.ReadU16BE();
  if (compression != 0 && compression != 1) Fail("compression " + std::to_string(compression) + " not supported");
  const bool packBits = compression == 1;

  const int32_t colour = ColourChannels(d.mode);
  const bool alpha = d.mergedAlpha && d.channels > colour && d.mode != kModeBitmap && d.mode != kModeIndexed;
  const int32_t used = colour + (alpha ? 1 : 0);
  const int64_t w = d.columns, h = d.rows;
  const int64_t rowBytes = d.depth == 1 ? (w + 7) / 8 : w * (d.depth / 8);
  const int64_t dataStart = stream.Position();
  const int64_t end = stream.Size();

  // Where each used channel's rows (and, for PackBits, their byte counts)
  // begin; the data of every used channel must lie within the file.
  std::vector<int64_t> rowsAt(static_cast<size_t>(used)), countsAt(static_cast<size_t>(used));
  const int countBytes = d.large ? 4 : 2;
  if (!packBits) {
    const int64_t plane = rowBytes * h;
    if (plane * used > end - dataStart) Fail("composite data cut short");
    for (int32_t c = 0; c < used; ++c) rowsAt[size_t(c)] = dataStart + plane * c;
  } else {
    const int64_t table = int64_t(d.channels) * h * countBytes;
    if (table > end - dataStart) Fail("row byte counts past the end");
    const DecodeBytes buffer(allowance, int64_t(kDataBuffer));
    Cursor counts(stream, dataStart, dataStart + table, kDataBuffer);
    int64_t at = dataStart + table;
    for (int32_t c = 0; c < used; ++c) {
      ChargeDecodeWork(allowance, h);
      countsAt[size_t(c)] = dataStart + int64_t(c) * h * countBytes;
      rowsAt[size_t(c)] = at;
      for (int64_t y = 0; y < h; ++y) at += static_cast<int64_t>(counts.Number(countBytes));
      if (at > end) Fail("composite data cut short");
    }
  }

  // The pixels to be made, charged before any is.
  ChargeDecodeWork(allowance, w * h * used);
  int32_t factor = reduction ? reduction(static_cast<int32_t>(w), static_cast<int32_t>(h)) : 1;
  factor = std::clamp(factor, 1, kMaxReduction);
  const int64_t outW = RowReducer::ReducedLength(static_cast<int32_t>(w), factor);
  const int64_t outH = RowReducer::ReducedLength(static_cast<int32_t>(h), factor);
  CheckPixelLimit(outW, outH);
  DecodeBytes pictureBytes(allowance, outW * outH * 4);
  const DecodeBytes working(allowance, outW * 16 + w * 4 + rowBytes + int64_t(used) * w +
                                           int64_t(used) * int64_t(kDataBuffer + kCountBuffer));
  RowReducer reducer(static_cast<int32_t>(w), static_cast<int32_t>(h), factor);

  std::vector<std::unique_ptr<Cursor>> rows, counts;
  for (int32_t c = 0; c < used; ++c) {
    rows.push_back(std::make_unique<Cursor>(stream, rowsAt[size_t(c)], end, kDataBuffer));
    if (packBits)
      counts.push_back(std::make_unique<Cursor>(stream, countsAt[size_t(c)], countsAt[size_t(c)] + h * countBytes,
                                                kCountBuffer));
  }
  std::vector<uint8_t> raw(static_cast<size_t>(rowBytes));
  std::vector<std::vector<uint8_t>> samples(static_cast<size_t>(used), std::vector<uint8_t>(static_cast<size_t>(w)));
  std::vector<uint32_t> line(static_cast<size_t>(w));
  for (int64_t y = 0; y < h; ++y) {
    for (int32_t c = 0; c < used; ++c) {
      if (packBits) {
        const auto count = static_cast<int64_t>(counts[size_t(c)]->Number(countBytes));
        ChargeDecodeWork(allowance, count);
        UnpackBits(*rows[size_t(c)], count, raw.data(), rowBytes);
      } else {
        rows[size_t(c)]->Read(raw.data(), rowBytes);
      }
      ToSamples(d, raw.data(), samples[size_t(c)].data());
    }
    Compose(d, alpha, samples, line.data());
    reducer.AddRow(line.data());
  }

  PsdPicture picture;
  picture.bitmap = reducer.Take();
  const bool transparent = alpha || (d.mode == kModeIndexed && d.transparentIndex >= 0);
  picture.bitmap.SetDrawMode(transparent ? DrawMode::Blend : DrawMode::Opaque);
  picture.width = static_cast<int32_t>(w);
  picture.height = static_cast<int32_t>(h);
  picture.factor = factor;
  pictureBytes.Keep();
  return picture;
}

}  // namespace zan
