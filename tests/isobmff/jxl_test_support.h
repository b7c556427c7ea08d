// Fixtures of the JPEG XL tests: containers built around codestreams that
// libjxl's encoder made, Exif blocks with a thumbnail, thumbnails through
// the whole pipeline, and libjxl's own tool (djxl) as the reference decoder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "exif/tiff_builder.h"
#include "front/graphic.h"
#include "front/pipeline.h"
#include "front/render.h"
#include "isobmff/box_writer.h"
#include "platform/codecs.h"
#include "platform/encoders.h"
#include "platform/encoders/jxl_encoder.h"
#include "support/fixtures.h"
#include "support/host.h"

namespace zan::test {

using JxlBytes = std::vector<uint8_t>;

// A picture without fine detail: gradients and a few large blocks. Lossy
// coding and the 1/8 pass (means taken in another colour space) keep it
// close to itself, unlike TestPattern's pixel-fine stripes.
inline Bitmap32 Smooth(int32_t width, int32_t height, uint32_t seed = 1) {
  Bitmap32 b(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t r = uint32_t(x) * 255u / uint32_t(std::max(width - 1, 1));
      const uint32_t g = uint32_t(y) * 255u / uint32_t(std::max(height - 1, 1));
      const uint32_t bl = ((x * 4 / width + y * 4 / height + int32_t(seed)) & 1) ? 200u : 60u;
      b.SetPixel(x, y, 0xFF000000u | (r << 16) | (g << 8) | bl);
    }
  return b;
}

// The container around a codestream: signature box, 'ftyp', an 'Exif' box
// when exifBody is not empty, then the codestream in one 'jxlc' box, or cut
// at `cuts` (offsets into the codestream) into 'jxlp' parts numbered in
// order, the last one marked.
inline JxlBytes JxlContainer(const JxlBytes& codestream, const JxlBytes& exifBody = {},
                             const std::vector<size_t>& cuts = {}) {
  JxlBytes out = BoxCat({Box("JXL ", {0x0D, 0x0A, 0x87, 0x0A}),
                         Box("ftyp", BoxCat({BoxStr("jxl "), BE32(0), BoxStr("jxl ")}))});
  if (!exifBody.empty()) out = BoxCat({out, Box("Exif", exifBody)});
  if (cuts.empty()) return BoxCat({out, Box("jxlc", codestream)});
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : codestream.size();
    const uint32_t index = uint32_t(i) | (i == cuts.size() ? 0x80000000u : 0u);
    out = BoxCat({out, Box("jxlp", BoxCat({BE32(index), JxlBytes(codestream.begin() + from, codestream.begin() + to)}))});
    from = to;
  }
  return out;
}

// The body of an Exif box: the 4-byte offset (0), then a big-endian TIFF
// structure with IFD0's orientation and an IFD1 JPEG thumbnail of
// width x height, made from Smooth(seed).
inline JxlBytes JxlExifBody(int32_t orientation, int32_t width, int32_t height, uint32_t seed = 7) {
  TMemoryStream jpeg;
  JpegEncode(jpeg, Smooth(width, height, seed), 85);
  TiffBuilder tiff(true);
  const int blob = tiff.AddBlob(StreamBytes(jpeg));
  tiff.AddIfd().entries = {tiff.Short(274, {uint16_t(orientation)})};
  tiff.AddIfd().entries = {tiff.Short(259, {6}), tiff.BlobOffset(513, blob),
                           tiff.Long(514, {uint32_t(StreamBytes(jpeg).size())})};
  return BoxCat({BE32(0), tiff.Build()});
}

// A thumbnail of the bytes through the whole pipeline, as the module makes
// it (alpha kept); empty when there is none.
inline Bitmap32 JxlThumbnail(const JxlBytes& bytes, int32_t width, int32_t height) {
  LoadModule();
  HostVersion v2(2);
  TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  return ReadBack(StreamPreview(stream, width, height));
}

// A picture fitted into the box the way the module fits what it decoded.
inline Bitmap32 FitLikeTheModule(Bitmap32 picture, int32_t width, int32_t height) {
  HostVersion v2(2);
  return ReadBack(FitBitmapToThumbnail(std::move(picture), width, height, 1, false));
}

// Whether a program is on the PATH.
inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// libjxl's own decode of a file (turned upright as libjxl turns it), read
// back from the PNG djxl writes; empty when djxl fails.
inline std::optional<Bitmap32> DjxlDecode(const std::string& path) {
  TempDir dir;
  const std::string png = dir.Path("out.png");
  const std::string command = "djxl '" + path + "' '" + png + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  const JxlBytes bytes = ReadFileBytes(png);
  TMemoryStream s(bytes.data(), bytes.size());
  return PngToBitmap32(PngRead(s));
}

// How far two pictures of one size are apart: the mean and the largest
// difference of their R, G and B bytes, and the peak signal-to-noise ratio.
struct Agreement {
  double mean = 0;
  int worst = 0;
  double psnr = 0;
};
inline Agreement Agree(const Bitmap32& a, const Bitmap32& b) {
  Agreement out;
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Empty()) {
    out.mean = 255;
    out.worst = 255;
    return out;
  }
  double sum = 0, squares = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      for (int shift : {0, 8, 16}) {
        const int d = std::abs(int((a.Pixel(x, y) >> shift) & 0xFF) - int((b.Pixel(x, y) >> shift) & 0xFF));
        sum += d;
        squares += double(d) * d;
        out.worst = std::max(out.worst, d);
      }
  const double n = 3.0 * a.Width() * a.Height();
  out.mean = sum / n;
  out.psnr = squares == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (squares / n));
  return out;
}

}  // namespace zan::test
