/*
 * Turns an icon into ICO or CUR file bytes. WriteIconFile keeps the non-empty images and builds
 * the 6-byte header and one 16-byte directory entry per image. ImageData supplies each image's
 * data. Every image's data is built before anything is written, because each entry needs its
 * data's size and offset.
 */
#include "support/icon_writer.h"

#include <cstdint>
#include <vector>

#include "meta/utils.h"

namespace zan::test {

namespace {

void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  // Little-endian: the low half goes first.
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// An image's data as an ICO file stores it: its PNG bytes when it was read
// from a PNG, else a DIB (information header, palette, colour, mask).
std::vector<uint8_t> ImageData(const TzanIconObject& image) {
  if (!image.PNGStream().empty()) return image.PNGStream();
  std::vector<uint8_t> out;
  const int32_t colors = BitmapPaletteSize(image.BitCount());
  const size_t pixelBytes = image.ColorData().size() + image.MaskData().size();
  PutU32(out, 40);
  PutU32(out, static_cast<uint32_t>(image.Width()));
  // The DIB's height counts the colour rows and the mask rows together, so a 32x32 image is
  // written as 64 high.
  PutU32(out, static_cast<uint32_t>(image.Height()) * 2);
  PutU16(out, 1);
  PutU16(out, static_cast<uint32_t>(image.BitCount()));
  PutU32(out, 0);  // uncompressed
  PutU32(out, static_cast<uint32_t>(pixelBytes));
  out.resize(out.size() + 16, 0);  // resolution, colours used and important
  // Each palette colour is written in blue, green, red, reserved order.
  for (int32_t i = 0; i < colors; ++i) {
    const TzanIconPaletteEntry& e = image.ColorPalette()[size_t(i)];
    out.insert(out.end(), {e.blue, e.green, e.red, e.reserved});
  }
  out.insert(out.end(), image.ColorData().begin(), image.ColorData().end());
  out.insert(out.end(), image.MaskData().begin(), image.MaskData().end());
  return out;
}

}  // namespace

void WriteIconFile(const TzanIcon& icon, TStream& stream) {
  std::vector<const TzanIconObject*> images;
  for (int32_t i = 0; i < icon.IconCount(); ++i)
    if (!icon.Icons(i)->Empty()) images.push_back(icon.Icons(i).get());
  if (images.size() > 0xFFFF) throw Exception("Too many icon images");
  const bool cursor = icon.Type_() == TzanIconType::itCursor;

  std::vector<uint8_t> head;
  PutU16(head, 0);
  PutU16(head, cursor ? 2 : 1);
  PutU16(head, static_cast<uint32_t>(images.size()));
  std::vector<std::vector<uint8_t>> data;
  // The first image's data comes after the header and the entries: with two images it starts at
  // byte 6 + 32 = 38.
  uint64_t offset = 6 + 16 * images.size();
  for (const TzanIconObject* image : images) {
    data.push_back(ImageData(*image));
    // Sizes and offsets are 32-bit fields, so a total past UINT32_MAX throws before anything
    // reaches the stream.
    if (offset + data.back().size() > UINT32_MAX) throw Exception("Icon file too large");
    const int32_t bits = image->BitCount();
    // A side of 256 or more is stored as 0.
    head.push_back(static_cast<uint8_t>(image->Width() >= 256 ? 0 : image->Width()));
    head.push_back(static_cast<uint8_t>(image->Height() >= 256 ? 0 : image->Height()));
    // The colour count is given only below 8 bits: 4 bits gives 16, and 8 bits or more gives 0.
    head.push_back(static_cast<uint8_t>(bits < 8 ? 1 << bits : 0));
    head.push_back(0);
    // A cursor stores its hotspot in these two fields, and an icon stores its planes (1) and its
    // bit count.
    PutU16(head, cursor ? image->XHotSpot() : 1);
    PutU16(head, cursor ? image->YHotSpot() : static_cast<uint32_t>(bits));
    PutU32(head, static_cast<uint32_t>(data.back().size()));
    PutU32(head, static_cast<uint32_t>(offset));
    offset += data.back().size();
  }
  stream.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
  for (const auto& d : data) stream.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
}

}  // namespace zan::test
