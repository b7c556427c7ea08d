// The TIFF writer of the tests and fuzz seeds (libtiff over our stream).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/encoders.h"
#include "platform/tiff_client.h"

namespace zan {

namespace {

// This is the plain mean of R, G and B, without weights; pure red (255, 0, 0) gives 85.
uint8_t Grey(uint32_t c) {
  return static_cast<uint8_t>((((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3);
}

// The samples of one row segment [x0, x0 + n) of the page, packed as stored.
void PackRow(const TiffPage& page, int32_t y, int32_t x0, int32_t n, uint8_t* out) {
  const Bitmap32& im = page.image;
  const int bits = page.color == TiffColor::Bilevel ? 1 : page.bitsPerSample;
  auto put16 = [&](size_t& i, uint8_t v) {
    // Multiplying by 257 maps 0..255 onto the full 16-bit range, so 255 becomes 65535.
    const uint16_t s = static_cast<uint16_t>(v * 257);
    std::memcpy(out + i, &s, 2);  // libtiff swaps native samples itself
    i += 2;
  };
  size_t i = 0;
  // Bilevel pixels are 1 when their grey is at least 128, and palette indices are the top `bits`
  // bits of red. Both are packed highest bit first: with 4 bits, red 0xA7 gives index 0xA, and
  // pixel 1 starts at bit 4, so it is shifted by 8 − 4 − 4 = 0 into the low nibble. Columns past
  // the picture's width read as 0.
  if (page.color == TiffColor::Bilevel || (page.color == TiffColor::Palette && bits < 8)) {
    std::memset(out, 0, static_cast<size_t>((int64_t(n) * bits + 7) / 8));
    for (int32_t x = 0; x < n; ++x) {
      const uint32_t c = x0 + x < im.Width() ? im.Pixel(x0 + x, y) : 0;
      const uint32_t v =
          page.color == TiffColor::Bilevel ? (Grey(c) >= 128 ? 1u : 0u) : (((c >> 16) & 0xFF) >> (8 - bits));
      const int64_t bit = int64_t(x) * bits;
      out[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
    }
    return;
  }
  // Every other layout stores a pixel's samples side by side, each as 8 bits or, when bits is 16,
  // as 16 bits.
  for (int32_t x = 0; x < n; ++x) {
    const uint32_t c = x0 + x < im.Width() ? im.Pixel(x0 + x, y) : 0;
    const uint8_t r = static_cast<uint8_t>(c >> 16), g = static_cast<uint8_t>(c >> 8), b = static_cast<uint8_t>(c),
                  a = static_cast<uint8_t>(c >> 24);
    uint8_t samples[4];
    int count = 0;
    switch (page.color) {
      case TiffColor::Rgb:
      case TiffColor::YCbCr:
        // A YCbCr page gets RGB samples; for JPEG compression, WritePage asks libtiff to take RGB
        // input.
        samples[0] = r, samples[1] = g, samples[2] = b, count = 3;
        break;
      case TiffColor::Rgba:
        samples[0] = r, samples[1] = g, samples[2] = b, samples[3] = a, count = 4;
        break;
      case TiffColor::Grey:
        samples[0] = Grey(c), count = 1;
        break;
      case TiffColor::WhiteIsZero:
        samples[0] = static_cast<uint8_t>(255 - Grey(c)), count = 1;
        break;
      case TiffColor::Palette:
        samples[0] = r, count = 1;
        break;
      // CMYK is the inverse of RGB, with K always 0.
      case TiffColor::Cmyk:
        samples[0] = static_cast<uint8_t>(255 - r), samples[1] = static_cast<uint8_t>(255 - g),
        samples[2] = static_cast<uint8_t>(255 - b), samples[3] = 0, count = 4;
        break;
      case TiffColor::Bilevel:
        break;
    }
    for (int k = 0; k < count; ++k) {
      if (bits == 16)
        put16(i, samples[k]);
      else
        out[i++] = samples[k];
    }
  }
}

// libtiff calls give 0 on failure, and what names the step in the exception.
void Check(int ok, const char* what) {
  if (!ok) throw Exception(std::string("TIFF writing: ") + what);
}

// Sets the tags of one directory, writes the pixels as tiles or strips, then closes the directory
// so that the next page starts a new one; the tags must be set before the pixels.
void WritePage(TIFF* tif, const TiffPage& page) {
  const int32_t w = page.image.Width(), h = page.image.Height();
  const int bits = page.color == TiffColor::Bilevel ? 1 : page.bitsPerSample;
  int spp = 3;
  uint16_t photometric = PHOTOMETRIC_RGB;
  switch (page.color) {
    case TiffColor::Rgb: break;
    case TiffColor::Rgba: spp = 4; break;
    case TiffColor::Grey:
    case TiffColor::Bilevel: spp = 1, photometric = PHOTOMETRIC_MINISBLACK; break;
    case TiffColor::WhiteIsZero: spp = 1, photometric = PHOTOMETRIC_MINISWHITE; break;
    case TiffColor::Palette: spp = 1, photometric = PHOTOMETRIC_PALETTE; break;
    case TiffColor::Cmyk: spp = 4, photometric = PHOTOMETRIC_SEPARATED; break;
    case TiffColor::YCbCr: photometric = PHOTOMETRIC_YCBCR; break;
  }
  Check(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w)), "width");
  Check(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h)), "height");
  Check(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits)), "bits");
  Check(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(spp)), "samples");
  Check(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "planar");
  // Subfile type and orientation are written only when they are nonzero.
  if (page.subfileType != 0) Check(TIFFSetField(tif, TIFFTAG_SUBFILETYPE, page.subfileType), "subfile");
  if (page.orientation != 0)
    Check(TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(page.orientation)), "orientation");
  if (page.color == TiffColor::Rgba) {
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    Check(TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra), "extra samples");
  }
  if (page.color == TiffColor::Palette) {
    // The map holds 3 × 2^bits values, all the reds, then the greens, then the blues; 4 bits need
    // 48 values.
    const size_t n = size_t(1) << bits;
    if (page.colorMap.size() != 3 * n) throw Exception("TIFF writing: colour map size");
    Check(TIFFSetField(tif, TIFFTAG_COLORMAP, page.colorMap.data(), page.colorMap.data() + n,
                       page.colorMap.data() + 2 * n),
          "colour map");
  }
  uint16_t compression = COMPRESSION_NONE;
  switch (page.compression) {
    case TiffCompression::None: break;
    case TiffCompression::Lzw: compression = COMPRESSION_LZW; break;
    case TiffCompression::Deflate: compression = COMPRESSION_ADOBE_DEFLATE; break;
    case TiffCompression::PackBits: compression = COMPRESSION_PACKBITS; break;
    case TiffCompression::Jpeg: compression = COMPRESSION_JPEG; break;
  }
  Check(TIFFSetField(tif, TIFFTAG_COMPRESSION, compression), "compression");
  Check(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric), "photometric");
  // Quality 90. The colour mode lets the RGB samples from PackRow be converted to YCbCr by
  // libtiff.
  if (compression == COMPRESSION_JPEG) {
    Check(TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90), "quality");
    if (photometric == PHOTOMETRIC_YCBCR) Check(TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), "mode");
  }
  // For example, RGB at 16 bits gives (3 × 16 + 7) / 8 = 6 bytes.
  const int64_t pixelBytes = (int64_t(spp) * bits + 7) / 8;
  if (page.tileSize > 0) {
    const int32_t t = page.tileSize;
    Check(TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<uint32_t>(t)), "tile width");
    Check(TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<uint32_t>(t)), "tile length");
    // Sub-byte samples are single-sample here, so a tile row packs t pixels into bits; t = 16 at 1
    // bit gives 2 bytes.
    const int64_t rowBytes = bits < 8 ? (int64_t(t) * bits + 7) / 8 : t * pixelBytes;
    std::vector<uint8_t> tile(static_cast<size_t>(rowBytes * t));
    // Edge tiles hold zeros beyond the picture: the fill clears rows past h, and PackRow writes 0
    // for columns past the width.
    for (int32_t ty = 0; ty < h; ty += t) {
      for (int32_t tx = 0; tx < w; tx += t) {
        std::fill(tile.begin(), tile.end(), 0);
        for (int32_t r = 0; r < t && ty + r < h; ++r) PackRow(page, ty + r, tx, t, tile.data() + r * rowBytes);
        Check(TIFFWriteTile(tif, tile.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), 0, 0) >= 0, "tile");
      }
    }
  } else {
    // A value of 0 or less chooses a default: 16 rows for JPEG, otherwise libtiff's own choice.
    uint32_t rps = page.rowsPerStrip > 0 ? static_cast<uint32_t>(page.rowsPerStrip) : 0;
    if (rps == 0) rps = compression == COMPRESSION_JPEG ? 16 : TIFFDefaultStripSize(tif, 0);
    // Rounded up to a multiple of 16; for example, 20 becomes 32.
    if (compression == COMPRESSION_JPEG) rps = (rps + 15) / 16 * 16;  // whole rows of JPEG blocks
    Check(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps), "rows per strip");
    // This must come after the tags, because libtiff's scanline size depends on them; the buffer
    // is at least 1 byte.
    std::vector<uint8_t> line(static_cast<size_t>(std::max<int64_t>(TIFFScanlineSize64(tif), 1)));
    for (int32_t y = 0; y < h; ++y) {
      PackRow(page, y, 0, w, line.data());
      Check(TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0) >= 0, "scanline");
    }
  }
  Check(TIFFWriteDirectory(tif), "directory");
}

}  // namespace

void TiffEncode(TStream& stream, const std::vector<TiffPage>& pages, bool bigEndian) {
  TiffClient client{&stream, stream.Position(), true};
  // Mode "wb" writes big-endian and "wl" little-endian.
  TiffPtr tif = OpenTiffClient(client, bigEndian ? "wb" : "wl", int64_t(256) << 20);
  if (!tif) throw Exception("TIFF writing: cannot open");
  for (const TiffPage& page : pages) WritePage(tif.get(), page);
  // The handle is released before TIFFClose so the TiffPtr does not close it a second time.
  TIFF* raw = tif.release();
  TIFFClose(raw);
}

}  // namespace zan
