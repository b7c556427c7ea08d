// HEIF and AVIF files for the tests and the fuzz seeds: pictures whose
// quadrants tell how they stand, files written by libheif's encoders, grids
// composed of separately encoded tiles, and a parse of the bytes by the
// registered HEIF classes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "isobmff/box.h"
#include "isobmff/heif.h"
#include "isobmff/heif_file.h"
#include "meta/buffered_stream.h"
#include "meta/meta.h"
#include "platform/bitmap32.h"
#include "platform/encoders.h"

namespace zan::test {

// Red top left, green top right, blue bottom left, white bottom right.
inline constexpr uint32_t kQuadColors[4] = {0xFFE01010, 0xFF10C010, 0xFF1010E0, 0xFFF0F0F0};

inline Bitmap32 Quadrants(int32_t w, int32_t h, uint32_t alphaRight = 0xFF) {
  Bitmap32 b(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int q = (y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1);
      uint32_t c = kQuadColors[q];
      if (x >= w / 2) c = (c & 0x00FFFFFF) | (alphaRight << 24);
      b.SetPixel(x, y, c);
    }
  return b;
}

inline Bitmap32 Solid(int32_t w, int32_t h, uint32_t color) {
  Bitmap32 b(w, h);
  b.Clear(color);
  return b;
}

// Which of the four colours a pixel is nearest to (-1: none within reach).
inline int QuadOf(uint32_t c) {
  int best = -1, bestDistance = 90;
  for (int q = 0; q < 4; ++q) {
    int d = 0;
    for (int shift : {0, 8, 16}) {
      const int a = int((c >> shift) & 0xFF), b = int((kQuadColors[q] >> shift) & 0xFF);
      d = std::max(d, a > b ? a - b : b - a);
    }
    if (d < bestDistance) {
      best = q;
      bestDistance = d;
    }
  }
  return best;
}

// The colour indexes at the centres of the picture's four quadrants, in
// the order top left, top right, bottom left, bottom right.
inline std::vector<int> QuadLayout(const Bitmap32& b) {
  std::vector<int> out;
  for (int q = 0; q < 4; ++q) {
    const int32_t x = (q % 2 == 0 ? b.Width() / 4 : b.Width() * 3 / 4);
    const int32_t y = (q < 2 ? b.Height() / 4 : b.Height() * 3 / 4);
    out.push_back(QuadOf(b.Pixel(x, y)));
  }
  return out;
}

// The bytes parsed as HEIF by the class the registry picks.
inline std::unique_ptr<TzanMetaFile> ParseHeif(const std::vector<uint8_t>& bytes, TSize box = {256, 256}) {
  TReadOnlyMemoryStream source(bytes.data(), bytes.size());
  TzanBufferedStream stream(&source, false);
  const TzanMetaFileClass* cls = FindMetaFileClass(stream);
  if (cls == nullptr) return nullptr;
  std::unique_ptr<TzanMetaFile> file = cls->Create();
  file->SetDefThumbnailSize(box);
  file->LoadFromStream(stream);
  return file;
}

// A property box.
inline std::vector<uint8_t> PropertyBox(const char* type, const std::vector<uint8_t>& body, bool full) {
  std::vector<uint8_t> out;
  const uint32_t size = uint32_t(8 + (full ? 4 : 0) + body.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(size >> s));
  out.insert(out.end(), type, type + 4);
  if (full) out.insert(out.end(), 4, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline std::vector<uint8_t> IspeBox(uint32_t w, uint32_t h) {
  std::vector<uint8_t> body;
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) body.push_back(uint8_t(v >> s));
  return PropertyBox("ispe", body, true);
}

// A picture composed of separately encoded tiles (rows x columns of the
// given size, HEVC), as the primary image: a 'grid' item with its own
// 'ispe' and the extra properties given, the tiles hidden. With a
// thumbnail size, an HEVC thumbnail item of the whole picture too. The
// tiles' data comes last in the file, in order.
struct GridLayout {
  int32_t rows = 2, columns = 2, tileWidth = 64, tileHeight = 64;
  std::vector<Bitmap32> tiles;  // rows x columns, row by row
  int32_t thumbnail = 0;
  std::vector<std::vector<uint8_t>> extraProperties;  // of the grid item
};

inline std::vector<uint8_t> ComposeGrid(const GridLayout& layout) {
  struct Coded {
    std::vector<std::vector<uint8_t>> properties;
    std::vector<uint8_t> data;
  };
  // One encoded file's primary item: its properties and its data.
  auto codedOf = [](const std::vector<uint8_t>& file) {
    TReadOnlyMemoryStream stream(file.data(), file.size());
    TzanBudget budget(int64_t(file.size()));
    TzanHeifMeta meta(budget);
    meta.Load(stream);
    const TzanHeifItem& item = *meta.Item(meta.Primary());
    Coded coded;
    for (const TzanHeifPropertyLink& link : item.properties) {
      const TzanHeifProperty& p = meta.Properties()[link.index - 1];
      coded.properties.emplace_back(meta.Bytes().data() + p.offset, meta.Bytes().data() + p.offset + p.size);
    }
    const TzanBoxBytes data = meta.ReadItem(stream, item, int64_t(1) << 30);
    coded.data.assign(data.data(), data.data() + data.size());
    return coded;
  };
  std::vector<Coded> tiles;
  for (const Bitmap32& tile : layout.tiles) tiles.push_back(codedOf(HeifEncode(tile, {})));
  const int32_t width = layout.columns * layout.tileWidth, height = layout.rows * layout.tileHeight;
  std::vector<Coded> thumbnail;
  if (layout.thumbnail > 0) {
    Bitmap32 whole(width, height);
    for (size_t i = 0; i < layout.tiles.size(); ++i)
      layout.tiles[i].DrawTo(whole, int32_t(i % size_t(layout.columns)) * layout.tileWidth,
                           int32_t(i / size_t(layout.columns)) * layout.tileHeight,
                           int32_t(i % size_t(layout.columns) + 1) * layout.tileWidth,
                           int32_t(i / size_t(layout.columns) + 1) * layout.tileHeight);
    Bitmap32 small(layout.thumbnail, layout.thumbnail * height / width);
    whole.SetResampler(Resampler::Lanczos);
    whole.DrawTo(small);
    thumbnail.push_back(codedOf(HeifEncode(small, {})));
  }

  TzanHeifOutFile out;
  out.brands = {FourCC("heic"), FourCC("mif1"), FourCC("heic")};
  out.primary = 1;
  std::vector<std::vector<uint8_t>> properties;
  auto property = [&](const std::vector<uint8_t>& box) {
    properties.push_back(box);
    return uint16_t(properties.size());
  };
  std::vector<uint8_t> gridData = {0, 0, uint8_t(layout.rows - 1), uint8_t(layout.columns - 1), uint8_t(width >> 8),
                                   uint8_t(width), uint8_t(height >> 8), uint8_t(height)};
  TzanHeifOutItem grid{1, FourCC("grid"), false, gridData.size(), {}};
  grid.properties.push_back({property(IspeBox(uint32_t(width), uint32_t(height))), false});
  for (const auto& extra : layout.extraProperties) grid.properties.push_back({property(extra), true});
  out.items.push_back(grid);
  std::vector<uint32_t> tileIds;
  std::vector<const std::vector<uint8_t>*> data = {&gridData};
  for (size_t i = 0; i < tiles.size(); ++i) {
    TzanHeifOutItem item{uint32_t(2 + i), FourCC("hvc1"), true, tiles[i].data.size(), {}};
    for (const auto& p : tiles[i].properties) item.properties.push_back({property(p), false});
    out.items.push_back(item);
    tileIds.push_back(item.id);
  }
  out.references.push_back({FourCC("dimg"), 1, tileIds});
  if (!thumbnail.empty()) {
    TzanHeifOutItem item{100, FourCC("hvc1"), false, thumbnail[0].data.size(), {}};
    for (const auto& p : thumbnail[0].properties) item.properties.push_back({property(p), false});
    // The thumbnail's data before the tiles', so that the tiles end the file.
    out.items.insert(out.items.begin() + 1, item);
    data.insert(data.begin() + 1, &thumbnail[0].data);
    out.references.push_back({FourCC("thmb"), 100, {1}});
  }
  for (const Coded& tile : tiles) data.push_back(&tile.data);
  for (const auto& p : properties) out.properties.emplace_back(p.data(), p.size());
  std::vector<uint8_t> file = HeifFileHeader(out);
  for (const auto* d : data) file.insert(file.end(), d->begin(), d->end());
  return file;
}

}  // namespace zan::test
