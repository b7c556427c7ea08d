// Our Photoshop document writer: the sections the reader looks at, with the
// merged picture raw or PackBits-compressed, in either variant.
#include <algorithm>
#include <string>

#include "platform/encoders.h"

namespace zan {

namespace {

// Only the low 8 × bytes bits of value reach the output, highest byte first; anything wider is cut
// off without notice.
void PutBE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// A header byte n − 1 (0..127) means n literal bytes follow, and 257 − run (129..255, for runs of
// 2..128) means the next byte repeats run times; for example AA AA AA 01 02 becomes FE AA 01 01
// 02, and an empty row gives an empty result.
std::vector<uint8_t> PackBits(const uint8_t* row, size_t length) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < length) {
    // A run of at least two equal bytes (up to 128) becomes one repeat.
    size_t run = 1;
    while (i + run < length && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    // Literals up to the next run of two (at most 128).
    size_t n = 1;
    while (i + n < length && n < 128 && !(i + n + 1 < length && row[i + n] == row[i + n + 1])) ++n;
    // The literal loop above stops where two equal bytes begin, so that the pair can be written as
    // a repeat on the next pass.
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), row + i, row + i + n);
    i += n;
  }
  return out;
}

// Sections in file order: header, colour mode data, image resources, layer and mask section, then
// the merged image data; the large variant (version 2) widens the section lengths to 8 bytes and
// the PackBits row counts to 4.
void PsdEncode(TStream& stream, const PsdDocument& d) {
  if (d.width <= 0 || d.height <= 0 || d.channels <= 0 || !d.sample) throw Exception("PSD: invalid document");
  const int lengthBytes = d.large ? 8 : 4;
  std::vector<uint8_t> out;
  for (char c : {'8', 'B', 'P', 'S'}) out.push_back(static_cast<uint8_t>(c));
  PutBE(out, d.large ? 2 : 1, 2);
  PutBE(out, 0, 6);
  PutBE(out, uint64_t(d.channels), 2);
  PutBE(out, uint64_t(d.height), 4);
  PutBE(out, uint64_t(d.width), 4);
  PutBE(out, uint64_t(d.depth), 2);
  PutBE(out, uint64_t(d.mode), 2);
  PutBE(out, d.colourModeData.size(), 4);
  out.insert(out.end(), d.colourModeData.begin(), d.colourModeData.end());

  std::vector<uint8_t> resources;
  for (const auto& [id, data] : d.resources) {
    resources.insert(resources.end(), {'8', 'B', 'I', 'M'});
    PutBE(resources, id, 2);
    // A name length byte of 0 and one pad byte, which keeps the name field even.
    resources.insert(resources.end(), {0, 0});  // empty name, padded
    PutBE(resources, data.size(), 4);
    resources.insert(resources.end(), data.begin(), data.end());
    // The data is padded to an even length, but the size field above keeps the unpadded length.
    if (data.size() & 1) resources.push_back(0);
  }
  PutBE(out, resources.size(), 4);
  out.insert(out.end(), resources.begin(), resources.end());

  if (d.layerCount == 0) {
    PutBE(out, 0, lengthBytes);
  } else {
    // Layer info of the count alone (padded to even), and no mask data.
    PutBE(out, uint64_t(lengthBytes + 2 + 2 + 4), lengthBytes);
    PutBE(out, 4, lengthBytes);
    PutBE(out, static_cast<uint16_t>(d.layerCount), 2);
    PutBE(out, 0, 2);
    PutBE(out, 0, 4);
  }
  // The header sections go out first, and out is emptied so it can collect the compression field
  // and, for PackBits, the row counts.
  stream.WriteBuffer(out.data(), int64_t(out.size()));
  out.clear();

  PutBE(out, d.packBits ? 1 : 0, 2);
  // Depth 1 packs 8 pixels a byte, so a width of 10 gives 2 bytes; deeper samples give width ×
  // depth / 8, so 16-bit samples at width 10 give 20 bytes.
  const size_t rowBytes = d.depth == 1 ? (size_t(d.width) + 7) / 8 : size_t(d.width) * size_t(d.depth / 8);
  std::vector<uint8_t> row(rowBytes);
  // Each row is rebuilt from zero: at depth 1 a nonzero sample sets its bit, highest bit first; at
  // depth 16 the value is stored big-endian; at any other depth only its low byte is kept.
  auto makeRow = [&](int32_t c, int32_t y) {
    std::fill(row.begin(), row.end(), 0);
    for (int32_t x = 0; x < d.width; ++x) {
      const uint16_t v = d.sample(c, x, y);
      if (d.depth == 1) {
        if (v) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
      } else if (d.depth == 16) {
        row[2 * size_t(x)] = uint8_t(v >> 8);
        row[2 * size_t(x) + 1] = uint8_t(v);
      } else {
        row[size_t(x)] = uint8_t(v);
      }
    }
  };
  // Raw data is written as whole channel planes, row after row, without buffering.
  if (!d.packBits) {
    stream.WriteBuffer(out.data(), int64_t(out.size()));
    for (int32_t c = 0; c < d.channels; ++c)
      for (int32_t y = 0; y < d.height; ++y) {
        makeRow(c, y);
        stream.WriteBuffer(row.data(), int64_t(row.size()));
      }
    return;
  }
  // The byte counts of every row (channels × height of them) come before all the compressed data,
  // so the packed rows are held until the last one is done.
  std::vector<uint8_t> data;
  for (int32_t c = 0; c < d.channels; ++c)
    for (int32_t y = 0; y < d.height; ++y) {
      makeRow(c, y);
      const std::vector<uint8_t> packed = PackBits(row.data(), row.size());
      PutBE(out, packed.size(), d.large ? 4 : 2);
      data.insert(data.end(), packed.begin(), packed.end());
    }
  stream.WriteBuffer(out.data(), int64_t(out.size()));
  stream.WriteBuffer(data.data(), int64_t(data.size()));
}

}  // namespace zan
