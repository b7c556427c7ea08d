// A raw-like TIFF file as cameras write them: IFD0 a tiny uncompressed RGB
// thumbnail, and SubIFDs naming a colour-filter-array directory (sensor
// data) and a directory whose only strip is a complete JPEG preview.
#pragma once

#include <cstdint>
#include <vector>

#include "exif/tiff_builder.h"
#include "platform/codecs.h"
#include "platform/encoders.h"

namespace zan::test {

struct RawLikeOptions {
  bool bigEndian = false;
  uint16_t subIfdType = 4;          // LONG, or 13 (IFD)
  std::vector<uint8_t> previewJpeg;  // the preview directory's strip
  uint16_t previewPhotometric = 6;
  uint32_t thumbColour = 0xFFFF0000u;  // of the 16 x 12 thumbnail in IFD0
};

inline std::vector<uint8_t> SolidJpeg(int32_t w, int32_t h, uint32_t colour) {
  Bitmap32 b(w, h);
  b.Clear(colour);
  TMemoryStream s;
  JpegEncode(s, b, 90);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

inline std::vector<uint8_t> RawLikeFile(const RawLikeOptions& o) {
  TiffBuilder t(o.bigEndian);
  std::vector<uint8_t> thumb;
  for (int i = 0; i < 16 * 12; ++i) {
    thumb.push_back(static_cast<uint8_t>(o.thumbColour >> 16));
    thumb.push_back(static_cast<uint8_t>(o.thumbColour >> 8));
    thumb.push_back(static_cast<uint8_t>(o.thumbColour));
  }
  const int thumbBlob = t.AddBlob(thumb);
  const int cfaBlob = t.AddBlob(std::vector<uint8_t>(64 * 48 * 2, 0x40));
  const int jpegBlob = t.AddBlob(o.previewJpeg);

  auto& ifd0 = t.AddIfd();
  ifd0.entries = {t.Long(254, {1}),         t.Short(256, {16}),      t.Short(257, {12}),
                  t.Short(258, {8, 8, 8}),  t.Short(259, {1}),       t.Short(262, {2}),
                  t.BlobOffset(273, thumbBlob), t.Short(274, {1}),   t.Short(277, {3}),
                  t.Long(279, {uint32_t(thumb.size())}), t.Long(330, {0, 0}, o.subIfdType)};
  ifd0.next = TiffBuilder::kRawLink;
  auto& cfa = t.AddIfd();
  cfa.entries = {t.Long(254, {0}),  t.Short(256, {64}),   t.Short(257, {48}),     t.Short(258, {16}),
                 t.Short(259, {1}), t.Short(262, {32803}), t.BlobOffset(273, cfaBlob), t.Short(277, {1}),
                 t.Long(279, {64 * 48 * 2})};
  cfa.next = TiffBuilder::kRawLink;
  auto& preview = t.AddIfd();
  preview.entries = {t.Long(254, {1}),     t.Short(256, {320}),  t.Short(257, {240}),
                     t.Short(258, {8, 8, 8}), t.Short(259, {7}), t.Short(262, {o.previewPhotometric}),
                     t.BlobOffset(273, jpegBlob), t.Short(277, {3}),
                     t.Long(279, {uint32_t(o.previewJpeg.size())})};
  preview.next = TiffBuilder::kRawLink;
  t.Build();  // the layout, to learn where the sub-directories go
  t.ifd(0).entries.back() = t.Long(330, {t.IfdOffset(1), t.IfdOffset(2)}, o.subIfdType);
  return t.Build();
}

}  // namespace zan::test
