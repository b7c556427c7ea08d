// TIFF through libtiff. libtiff reads our TStream through its client-open
// callbacks; it reports errors by return codes (never by longjmp), so the
// callbacks only have to keep C++ exceptions out of its frames. Its messages
// go to a handler of this file's own that drops them: a file that cannot be
// read simply gives no picture.
#include "platform/tiff_codec.h"
#include "platform/tiff_client.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <tiffio.h>

#include "platform/codec_library.h"

namespace zan {

namespace {

#define ZAN_TIFF_FUNCTIONS(X)                                                                                 \
  X(TIFFCurrentDirectory) X(TIFFGetField) X(TIFFGetFieldDefaulted) X(TIFFIsTiled) X(TIFFReadDirectory)        \
  X(TIFFReadScanline) X(TIFFSetDirectory) X(TIFFSetSubDirectory) X(TIFFRGBAImageBegin) X(TIFFRGBAImageEnd)    \
  X(TIFFRGBAImageGet) X(TIFFRGBAImageOK) X(TIFFStripSize64) X(TIFFTileSize64) X(TIFFScanlineSize64)
ZAN_CODEC_LIBRARY(Tiff, ZAN_TIFF_FUNCTIONS, ZAN_SONAME_TIFF)

// Directories looked at when choosing, in the chain and among SubIFDs.
constexpr int kMaxDirectories = 64;
constexpr int kMaxSubDirectories = 8;
// Decoded pixels per byte of input beyond kFreePixels: the bound on the work
// a small file can ask for (deflate and LZW of flat areas pack far fewer).
constexpr int64_t kPixelsPerByte = 4096;
// The largest single block libtiff may allocate for itself.
constexpr int64_t kMaxLibAlloc = int64_t(256) << 20;



// One directory a picture could come from.
struct Candidate {
  bool sub = false;     // a SubIFD, reached by offset
  tdir_t index = 0;     // in the chain
  uint64_t offset = 0;  // of a SubIFD
  uint32_t width = 0, height = 0;
  bool reduced = false;
};

bool Showable(TIFF* tif, Candidate& c) {
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) return false;
  if (w == 0 || h == 0 || w > uint32_t(std::numeric_limits<int32_t>::max()) ||
      h > uint32_t(std::numeric_limits<int32_t>::max()))
    return false;
  uint16_t photometric = 0;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    switch (photometric) {
      case PHOTOMETRIC_MINISWHITE:
      case PHOTOMETRIC_MINISBLACK:
      case PHOTOMETRIC_RGB:
      case PHOTOMETRIC_PALETTE:
      case PHOTOMETRIC_SEPARATED:
      case PHOTOMETRIC_YCBCR:
        break;
      default:
        return false;  // colour filter arrays, linear raw, masks, colorimetric spaces
    }
  }
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return false;
  uint32_t subfile = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfile);
  c.width = w;
  c.height = h;
  c.reduced = (subfile & FILETYPE_REDUCEDIMAGE) != 0;
  return true;
}

// Sums of one band of source rows, reduced into one output row.
class Reducer {
 public:
  Reducer(Bitmap32& out, int32_t width, int32_t height, int32_t factor, bool alpha)
      : out_(out), width_(width), height_(height), factor_(factor), alpha_(alpha),
        sums_(static_cast<size_t>(out.Width()) * 4, 0) {}

  static int64_t WorkBytes(int32_t outWidth) { return int64_t(outWidth) * 4 * int64_t(sizeof(uint64_t)); }

  // One source row of libtiff's packed ABGR pixels (alpha premultiplied).
  void AddRow(const uint32_t* row, int32_t y) {
    uint64_t* s = sums_.data();
    int32_t k = 0;
    for (int32_t x = 0; x < width_; ++x) {
      const uint32_t p = row[x];
      s[0] += TIFFGetR(p);
      s[1] += TIFFGetG(p);
      s[2] += TIFFGetB(p);
      s[3] += TIFFGetA(p);
      if (++k == factor_) {
        k = 0;
        s += 4;
      }
    }
    ++rows_;
    if (rows_ == factor_ || y == height_ - 1) Flush(y / factor_);
  }

 private:
  void Flush(int32_t outY) {
    uint32_t* dst = out_.Row(outY);
    for (int32_t ox = 0; ox < out_.Width(); ++ox) {
      uint64_t* s = sums_.data() + 4 * static_cast<size_t>(ox);
      const int64_t cols = std::min<int64_t>(factor_, int64_t(width_) - int64_t(ox) * factor_);
      const uint64_t n = static_cast<uint64_t>(cols * rows_);
      uint32_t r, g, b, a = 255;
      if (alpha_) {
        // Averages of premultiplied colour, made straight again.
        a = static_cast<uint32_t>(s[3] / n);
        r = s[3] ? static_cast<uint32_t>(std::min<uint64_t>(s[0] * 255 / s[3], 255)) : 0;
        g = s[3] ? static_cast<uint32_t>(std::min<uint64_t>(s[1] * 255 / s[3], 255)) : 0;
        b = s[3] ? static_cast<uint32_t>(std::min<uint64_t>(s[2] * 255 / s[3], 255)) : 0;
      } else {
        r = static_cast<uint32_t>(s[0] / n);
        g = static_cast<uint32_t>(s[1] / n);
        b = static_cast<uint32_t>(s[2] / n);
      }
      dst[ox] = (a << 24) | (r << 16) | (g << 8) | b;
      s[0] = s[1] = s[2] = s[3] = 0;
    }
    rows_ = 0;
  }

  Bitmap32& out_;
  int32_t width_, height_, factor_;
  bool alpha_;
  int32_t rows_ = 0;
  std::vector<uint64_t> sums_;
};

struct RgbaImage {
  TIFFRGBAImage img{};
  bool begun = false;
  ~RgbaImage() {
    if (begun) TIFFRGBAImageEnd(&img);
  }
};

}  // namespace

TiffPicture TiffDecode(TStream& stream, int32_t boxWidth, int32_t boxHeight, DecodeAllowance& allowance,
                       const TzanDecodeLimits& limits) {
  // A machine without libtiff decodes no TIFF picture.
  if (!TiffLoad()) throw Exception("TIFF: libtiff not available: " + LastCodecLibraryError());
  TiffClient client{&stream, stream.Position(), false};
  const int64_t fileBytes = std::max<int64_t>(stream.Size() - client.base, 0);
  TiffPtr tif = OpenTiffClient(client, "rm", std::clamp<int64_t>(allowance.Available(), 0, kMaxLibAlloc));
  if (!tif) throw Exception("TIFF: not a readable file");

  // Choose: the first directory we can show, or a smaller reduced-resolution
  // one that still covers the box.
  const int32_t bw = std::max(boxWidth, 1), bh = std::max(boxHeight, 1);
  Candidate primary, reduced;
  bool havePrimary = false, haveReduced = false;
  std::vector<uint64_t> subOffsets;
  auto consider = [&](const Candidate& c) {
    if (!havePrimary) {
      primary = c;
      havePrimary = true;
      return;
    }
    if (!c.reduced || c.width < uint32_t(bw) || c.height < uint32_t(bh)) return;
    const uint64_t area = uint64_t(c.width) * c.height;
    if (area >= uint64_t(primary.width) * primary.height) return;
    if (!haveReduced || area < uint64_t(reduced.width) * reduced.height) {
      reduced = c;
      haveReduced = true;
    }
  };
  for (int i = 0; i < kMaxDirectories; ++i) {
    Candidate c;
    c.index = TIFFCurrentDirectory(tif.get());
    const bool firstShowable = !havePrimary;
    if (Showable(tif.get(), c)) {
      consider(c);
      uint16_t count = 0;
      uint64_t* offsets = nullptr;
      if (firstShowable && TIFFGetField(tif.get(), TIFFTAG_SUBIFD, &count, &offsets) && offsets != nullptr)
        subOffsets.assign(offsets, offsets + std::min<int>(count, kMaxSubDirectories));
    }
    if (!TIFFReadDirectory(tif.get())) break;
  }
  for (const uint64_t offset : subOffsets) {
    if (!TIFFSetSubDirectory(tif.get(), offset)) continue;
    Candidate c;
    c.sub = true;
    c.offset = offset;
    if (Showable(tif.get(), c)) consider(c);
  }
  if (!havePrimary) throw Exception("TIFF: no directory holds a picture we can show");
  const Candidate& chosen = haveReduced ? reduced : primary;
  if (!(chosen.sub ? TIFFSetSubDirectory(tif.get(), chosen.offset) : TIFFSetDirectory(tif.get(), chosen.index)))
    throw Exception("TIFF: cannot return to the chosen directory");

  const auto w = static_cast<int32_t>(chosen.width);
  const auto h = static_cast<int32_t>(chosen.height);
  limits.Admit(w, h, fileBytes, kPixelsPerByte);

  RgbaImage rgba;
  char message[1024] = {};
  if (!TIFFRGBAImageBegin(&rgba.img, tif.get(), 0, message)) throw Exception(std::string("TIFF: ") + message);
  rgba.begun = true;
  TIFFRGBAImage& img = rgba.img;
  // Rows in the order they are stored: the orientation is applied later,
  // with that of every other picture.
  img.req_orientation = img.orientation;

  TiffPicture picture;
  picture.orientation = img.orientation >= 1 && img.orientation <= 8 ? img.orientation : 1;
  picture.width = w;
  picture.height = h;
  const int32_t factor = std::max(1, std::min(w / bw, h / bh));
  picture.factor = factor;
  const int32_t ow = static_cast<int32_t>((int64_t(w) + factor - 1) / factor);
  const int32_t oh = static_cast<int32_t>((int64_t(h) + factor - 1) / factor);
  const bool alpha = img.alpha != 0;

  DecodeBytes output(allowance, int64_t(ow) * oh * 4);
  picture.bitmap.SetSize(ow, oh);
  picture.bitmap.Clear(alpha ? 0u : 0xFFFFFFFFu);
  picture.bitmap.SetDrawMode(alpha ? DrawMode::Blend : DrawMode::Opaque);
  const DecodeBytes sums(allowance, Reducer::WorkBytes(ow));
  Reducer reducer(picture.bitmap, w, h, factor, alpha);

  uint16_t hs = 1, vs = 1;
  if (img.photometric == PHOTOMETRIC_YCBCR) TIFFGetFieldDefaulted(tif.get(), TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
  const bool tiled = TIFFIsTiled(tif.get()) != 0;
  bool anyRead = false;

  if (!tiled && img.isContig && hs == 1 && vs == 1 && img.put.contig != nullptr) {
    // Strips of interleaved samples: one scanline at a time, so even a
    // single huge strip is read and decoded in small steps.
    const int64_t scanline = static_cast<int64_t>(TIFFScanlineSize64(tif.get()));
    if (scanline <= 0) throw Exception("TIFF: bad scanline size");
    if (scanline > kMaxLibAlloc) throw EOutOfResources("TIFF: scanline too large");
    // Our row buffers, and what libtiff reads ahead and decodes into.
    const DecodeBytes work(allowance, scanline + int64_t(w) * 4 + scanline * 18 + 5000);
    std::vector<uint8_t> line(static_cast<size_t>(scanline));
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif.get(), line.data(), static_cast<uint32_t>(y), 0) < 0) {
        picture.incomplete = true;
        break;
      }
      img.put.contig(&img, row.data(), 0, static_cast<uint32_t>(y), static_cast<uint32_t>(w), 1, 0, 0, line.data());
      reducer.AddRow(row.data(), y);
      anyRead = true;
    }
  } else {
    // Tiles, separate planes, subsampled YCbCr: libtiff's own readers, one
    // band of whole tiles or strips at a time.
    uint32_t band = 0;
    int64_t unit = 0;
    if (tiled) {
      TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &band);
      unit = static_cast<int64_t>(TIFFTileSize64(tif.get()));
    } else {
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &band);
      unit = static_cast<int64_t>(TIFFStripSize64(tif.get()));
    }
    band = std::clamp<uint32_t>(band, 1, static_cast<uint32_t>(h));
    if (unit <= 0) throw Exception("TIFF: bad strip or tile size");
    if (unit > kMaxLibAlloc) throw EOutOfResources("TIFF: strip or tile too large");
    const int64_t planes = img.isContig ? 1 : std::max<int64_t>(img.samplesperpixel, 1);
    const DecodeBytes work(allowance, int64_t(w) * band * 4 + unit * (planes + 1));
    std::vector<uint32_t> raster(static_cast<size_t>(w) * band);
    for (int64_t top = 0; top < h; top += band) {
      const auto rows = static_cast<uint32_t>(std::min<int64_t>(band, h - top));
      std::fill(raster.begin(), raster.end(), alpha ? 0u : 0xFFFFFFFFu);
      img.row_offset = static_cast<int>(top);
      img.col_offset = 0;
      if (TIFFRGBAImageGet(&img, raster.data(), static_cast<uint32_t>(w), rows))
        anyRead = true;
      else
        picture.incomplete = true;
      for (uint32_t r = 0; r < rows; ++r)
        reducer.AddRow(raster.data() + static_cast<size_t>(r) * w, static_cast<int32_t>(top + r));
    }
  }
  if (!anyRead) throw Exception("TIFF: no row of the picture could be read");
  output.Keep();
  return picture;
}

// ---- writing ---------------------------------------------------------------------------

}  // namespace zan
