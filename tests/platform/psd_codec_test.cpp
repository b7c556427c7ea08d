// The merged picture of Photoshop documents: every mode, depth, compression
// and variant against the pixels the document was written with; the
// transparency channel; the documents it leaves alone; and hostile headers,
// tables and rows.
#include "platform/psd_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "meta/budget.h"
#include "platform/encoders.h"
#include "support/fixtures.h"
#include "support/hostile_inputs.h"

namespace zan {
namespace {

constexpr int64_t kPlenty = int64_t(256) << 20;

// A channel's 8-bit value at a pixel: varied on the left, flat runs on the
// right (so PackBits has both literals and repeats to write).
uint8_t Value(int32_t c, int32_t x, int32_t y) {
  if (x >= 30) return static_cast<uint8_t>(200 + c);
  return static_cast<uint8_t>(x * 37 + y * 11 + c * 71);
}

// The stored sample: 16-bit samples carry noise in their low byte that
// must not change the 8-bit value read back.
uint16_t Stored(int depth, int32_t c, int32_t x, int32_t y) {
  if (depth == 1) return (x + 3 * y) % 5 == 0 ? 1 : 0;
  const uint8_t v = Value(c, x, y);
  return depth == 16 ? static_cast<uint16_t>(v * 257 + (v < 255 ? (x * 13 + y) & 0x7F : 0)) : v;
}

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

uint32_t PaletteColour(int i) { return Argb(255, uint32_t(i), uint32_t(255 - i), uint32_t(i * 7) & 0xFF); }

std::vector<uint8_t> Palette() {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) {
    const uint32_t c = PaletteColour(i);
    p[size_t(i)] = uint8_t(c >> 16);
    p[size_t(256 + i)] = uint8_t(c >> 8);
    p[size_t(512 + i)] = uint8_t(c);
  }
  return p;
}

// What the picture must look like at (x, y).
uint32_t Expected(int mode, int depth, int32_t x, int32_t y) {
  const auto v = [&](int32_t c) { return uint32_t(Value(c, x, y)); };
  switch (mode) {
    case 0:
      return Stored(depth, 0, x, y) ? 0xFF000000u : 0xFFFFFFFFu;
    case 2:
      return PaletteColour(Value(0, x, y));
    case 3:
      return Argb(255, v(0), v(1), v(2));
    case 4:
      return Argb(255, (v(0) * v(3) + 127) / 255, (v(1) * v(3) + 127) / 255, (v(2) * v(3) + 127) / 255);
    default:
      return Argb(255, v(0), v(0), v(0));
  }
}

int ColourChannels(int mode) { return mode == 3 ? 3 : mode == 4 ? 4 : 1; }

PsdDocument Document(int mode, int depth, bool packBits, bool large, int32_t w = 45, int32_t h = 23) {
  PsdDocument d;
  d.large = large;
  d.width = w;
  d.height = h;
  d.mode = mode;
  d.depth = depth;
  d.channels = ColourChannels(mode);
  d.packBits = packBits;
  d.sample = [depth](int32_t c, int32_t x, int32_t y) { return Stored(depth, c, x, y); };
  if (mode == 2) d.colourModeData = Palette();
  if (mode == 8) d.colourModeData = std::vector<uint8_t>(40, 7);  // duotone colour data, not read
  return d;
}

std::vector<uint8_t> Encode(const PsdDocument& d) {
  TMemoryStream s;
  PsdEncode(s, d);
  return test::StreamBytes(s);
}

PsdPicture Decode(const std::vector<uint8_t>& file, int32_t factor, DecodeAllowance& allowance) {
  TMemoryStream s(file.data(), file.size());
  return PsdDecodeComposite(s, [factor](int32_t, int32_t) { return factor; }, allowance);
}

PsdPicture Decode(const std::vector<uint8_t>& file, int32_t factor = 1) {
  DecodeLimit allowance(kPlenty, kPlenty);
  return Decode(file, factor, allowance);
}

TEST(PsdComposite, EveryModeDepthCompressionAndVariantGivesTheWrittenPixels) {
  struct Case {
    int mode, depth;
    bool packBits, large;
  };
  const Case cases[] = {
      {3, 8, false, false}, {3, 8, true, false},  {3, 16, false, false}, {3, 16, true, false},
      {3, 8, true, true},   {3, 16, false, true}, {1, 8, true, false},   {1, 16, false, false},
      {8, 8, false, false}, {8, 16, true, true},  {4, 8, true, false},   {4, 16, false, false},
      {2, 8, true, false},  {2, 8, false, true},  {0, 1, false, false},  {0, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", depth " + std::to_string(c.depth) +
                 (c.packBits ? ", PackBits" : ", raw") + (c.large ? ", large" : ""));
    const std::vector<uint8_t> file = Encode(Document(c.mode, c.depth, c.packBits, c.large));
    const PsdPicture p = Decode(file);
    ASSERT_EQ(p.bitmap.Width(), 45);
    ASSERT_EQ(p.bitmap.Height(), 23);
    EXPECT_EQ(p.bitmap.GetDrawMode(), DrawMode::Opaque);
    int wrong = 0;
    for (int32_t y = 0; y < 23; ++y)
      for (int32_t x = 0; x < 45; ++x)
        if (p.bitmap.Pixel(x, y) != Expected(c.mode, c.depth, x, y) && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << p.bitmap.Pixel(x, y) << " instead of "
                        << Expected(c.mode, c.depth, x, y);
    EXPECT_EQ(wrong, 0);

    // Reduced as the rows arrive: the same as reducing the whole picture.
    const PsdPicture reduced = Decode(file, 4);
    Bitmap32 full(45, 23);
    for (int32_t y = 0; y < 23; ++y)
      for (int32_t x = 0; x < 45; ++x) full.SetPixel(x, y, Expected(c.mode, c.depth, x, y));
    RowReducer reducer(45, 23, 4);
    for (int32_t y = 0; y < 23; ++y) reducer.AddRow(full.Row(y));
    const Bitmap32 want = reducer.Take();
    ASSERT_EQ(reduced.bitmap.Width(), want.Width());
    ASSERT_EQ(reduced.bitmap.Height(), want.Height());
    EXPECT_EQ(reduced.factor, 4);
    EXPECT_TRUE(std::equal(want.Bits(), want.Bits() + 12 * 6, reduced.bitmap.Bits()));
  }
}

TEST(PsdComposite, TransparencyChannelOnlyWhenTheLayerCountSaysSo) {
  // Alpha in the channel after the colours; the colours stored blended with
  // white, as the merged picture keeps them.
  const auto alphaAt = [](int32_t x, int32_t y) { return uint8_t(x < 5 ? 0 : (x * 29 + y * 7) | 0x40); };
  for (const int mode : {3, 1, 4}) {
    const int colours = ColourChannels(mode);
    for (const int16_t layers : {int16_t(-1), int16_t(1), int16_t(0)}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", layer count " + std::to_string(layers));
      PsdDocument d = Document(mode, 8, true, false);
      d.channels = colours + 2;  // transparency (or a saved selection), and one more
      d.layerCount = layers;
      d.sample = [&](int32_t c, int32_t x, int32_t y) -> uint16_t {
        if (c == colours) return alphaAt(x, y);
        if (c > colours) return 99;
        const uint32_t a = alphaAt(x, y), v = Value(c, x, y);
        return layers < 0 ? uint16_t((v * a + (255 - a) * 255 + 127) / 255) : uint16_t(v);
      };
      const PsdPicture p = Decode(Encode(d));
      ASSERT_EQ(p.bitmap.Width(), 45);
      if (layers >= 0) {
        // An extra channel of its own is no transparency.
        EXPECT_EQ(p.bitmap.GetDrawMode(), DrawMode::Opaque);
        EXPECT_EQ(p.bitmap.Pixel(1, 1), Expected(mode, 8, 1, 1));
        EXPECT_EQ(p.bitmap.Pixel(40, 9), Expected(mode, 8, 40, 9));
        continue;
      }
      EXPECT_EQ(p.bitmap.GetDrawMode(), DrawMode::Blend);
      int worst = 0;
      for (int32_t y = 0; y < 23; ++y)
        for (int32_t x = 0; x < 45; ++x) {
          const uint32_t got = p.bitmap.Pixel(x, y), a = alphaAt(x, y);
          ASSERT_EQ(got >> 24, a) << x << "," << y;
          if (a == 0) {
            EXPECT_EQ(got, 0u) << x << "," << y;
            continue;
          }
          const uint32_t want = Expected(mode, 8, x, y);
          for (int shift : {0, 8, 16})
            worst = std::max(worst, std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)));
        }
      // Taking the white back out costs the precision of a byte divided by alpha (at least 64 here).
      EXPECT_LE(worst, 4);
    }
  }
}

TEST(PsdComposite, IndexedTransparentIndexAndDocumentsWithAThumbnail) {
  PsdDocument d = Document(2, 8, true, false);
  d.resources.push_back({1047, {0, Value(0, 3, 4)}});
  const PsdPicture p = Decode(Encode(d));
  EXPECT_EQ(p.bitmap.GetDrawMode(), DrawMode::Blend);
  EXPECT_EQ(p.bitmap.Pixel(3, 4), 0u);
  EXPECT_EQ(p.bitmap.Pixel(40, 4), PaletteColour(200));

  // A thumbnail resource (either kind) is the document's preview: the
  // merged picture is left alone.
  for (const uint16_t id : {uint16_t(1036), uint16_t(1033)}) {
    PsdDocument t = Document(3, 8, false, false);
    t.resources.push_back({1005, std::vector<uint8_t>(16, 1)});
    t.resources.push_back({id, std::vector<uint8_t>(31, 2)});
    EXPECT_THROW(Decode(Encode(t)), Exception) << id;
  }
}

// A document with PackBits rows given byte for byte: RGB 8-bit, one
// channel's table entries as given (the other channels' rows are filled).
std::vector<uint8_t> HandMadeRows(int32_t w, int32_t h, const std::vector<std::vector<uint8_t>>& rows,
                                  int channels = 3) {
  std::vector<uint8_t> f = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, uint8_t(channels)};
  auto be = [&](uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) f.push_back(uint8_t(v >> (8 * i)));
  };
  be(uint32_t(h), 4);
  be(uint32_t(w), 4);
  be(8, 2);
  be(3, 2);
  be(0, 4);  // colour mode data
  be(0, 4);  // resources
  be(0, 4);  // layers
  be(1, 2);  // PackBits
  for (int c = 0; c < channels; ++c)
    for (int32_t y = 0; y < h; ++y) be(rows[size_t(y) % rows.size()].size(), 2);
  for (int c = 0; c < channels; ++c)
    for (int32_t y = 0; y < h; ++y) {
      const auto& r = rows[size_t(y) % rows.size()];
      f.insert(f.end(), r.begin(), r.end());
    }
  return f;
}

TEST(PsdComposite, PackBitsRowsThatOverrunOrFallShortStayWithinTheRow) {
  // Row 0: a 128-byte repeat and a 100-byte literal for a 10-pixel row;
  // row 1: a literal whose count runs past the row's bytes; row 2: nothing
  // but a no-op header (-128); row 3: a repeat header without its value.
  std::vector<uint8_t> literal = {99};
  literal.insert(literal.end(), 100, 0x55);
  std::vector<uint8_t> row0 = {0x81, 0x11};
  row0.insert(row0.end(), literal.begin(), literal.end());
  const std::vector<std::vector<uint8_t>> rows = {row0, {20, 1, 2, 3}, {0x80}, {0x02, 7, 8, 9, 0xFE}};
  const PsdPicture p = Decode(HandMadeRows(10, 8, rows));
  ASSERT_EQ(p.bitmap.Width(), 10);
  EXPECT_EQ(p.bitmap.Pixel(9, 0), 0xFF111111u);
  EXPECT_EQ(p.bitmap.Pixel(2, 1), 0xFF030303u);
  EXPECT_EQ(p.bitmap.Pixel(3, 1), 0xFF000000u) << "what a row does not give is 0";
  EXPECT_EQ(p.bitmap.Pixel(0, 2), 0xFF000000u);
  EXPECT_EQ(p.bitmap.Pixel(2, 3), 0xFF090909u);
  EXPECT_EQ(p.bitmap.Pixel(3, 3), 0xFF000000u);
  EXPECT_EQ(p.bitmap.Pixel(5, 7), 0xFF000000u);
}

TEST(PsdComposite, HostileHeadersTablesAndDataGiveNoPicture) {
  const std::vector<uint8_t> good = Encode(Document(3, 8, true, false));
  const std::vector<uint8_t> goodRaw = Encode(Document(3, 8, false, false));
  ASSERT_NO_THROW(Decode(good));
  auto patched = [](std::vector<uint8_t> f, size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
    return f;
  };
  auto cut = [](std::vector<uint8_t> f, size_t n) {
    f.resize(f.size() - n);
    return f;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"no channels", patched(good, 12, {0, 0})},
      {"57 channels", patched(good, 12, {0, 57})},
      {"too few channels for RGB", patched(good, 12, {0, 2})},
      {"zero rows", patched(good, 14, {0, 0, 0, 0})},
      {"30001 columns", patched(good, 18, {0, 0, 0x75, 0x31})},
      {"depth 32", patched(good, 22, {0, 32})},
      {"depth 1 in RGB", patched(good, 22, {0, 1})},
      {"Lab", patched(good, 24, {0, 9})},
      {"version 3", patched(good, 4, {0, 3})},
      {"colour mode data past the end", patched(good, 26, {0x7F, 0, 0, 0})},
      {"resources past the end", patched(good, 30, {0x7F, 0, 0, 0})},
      {"layer section past the end", patched(good, 34, {0x7F, 0, 0, 0})},
      {"ZIP compression", patched(good, 38, {0, 2})},
      {"row byte counts past the end", std::vector<uint8_t>(good.begin(), good.begin() + 40 + 3 * 23)},
      {"a row count pointing past the end", patched(good, 40, {0xFF, 0xFF})},
      {"PackBits data cut short", cut(good, 1)},
      {"raw data cut short", cut(goodRaw, 1)},
      {"the header alone", std::vector<uint8_t>(good.begin(), good.begin() + 26)},
  };
  for (const Case& c : cases) {
    DecodeLimit allowance(kPlenty, kPlenty);
    EXPECT_THROW(Decode(c.file, 1, allowance), Exception) << c.what;
    EXPECT_EQ(allowance.Held(), 0) << c.what;
  }
}

TEST(PsdComposite, MemoryAndWorkAreTakenBeforeDecoding) {
  // 30000 x 30000 pixels of empty rows over a table of 180 KB: the work a
  // request of that file size may do does not cover them.
  {
    const hostile::Bytes claiming = hostile::PsdMergedClaiming(30000, 30000);
    DecodeLimit allowance(TzanBudget::LimitForFileSize(int64_t(claiming.size())),
                          TzanWorkAllowance::LimitForFileSize(int64_t(claiming.size())));
    EXPECT_THROW(Decode(claiming, 200, allowance), EzanWorkExhausted);
    EXPECT_EQ(allowance.Held(), 0);
  }
  // 4000 x 4000 flat rows: 64 bytes of PackBits a row, 770 KB in all, for
  // 16 million pixels of three channels.
  PsdDocument d = Document(3, 8, true, false, 4000, 4000);
  d.sample = [](int32_t, int32_t, int32_t) { return uint16_t(9); };
  const std::vector<uint8_t> big = Encode(d);
  // The work a request of this file size may do covers it; a smaller
  // allowance refuses it before any row is read.
  {
    DecodeLimit allowance(kPlenty, int64_t(1) << 25);
    EXPECT_THROW(Decode(big, 40, allowance), EzanWorkExhausted);
    EXPECT_LT(allowance.Work()->Spent(), int64_t(1) << 20) << "refused before the rows were read";
  }
  {
    DecodeLimit allowance(kPlenty, TzanWorkAllowance::LimitForFileSize(int64_t(big.size())));
    const PsdPicture p = Decode(big, 40, allowance);
    EXPECT_EQ(p.bitmap.Width(), 100);
    EXPECT_EQ(p.bitmap.Pixel(50, 50), 0xFF090909u);
    EXPECT_EQ(allowance.Held(), 100 * 100 * 4) << "only the reduced picture stays taken";
    EXPECT_LT(allowance.Peak(), int64_t(2) << 20) << "never the whole picture";
  }
  {
    // Not even the reduced picture fits.
    DecodeLimit allowance(100 * 100 * 4 - 1, kPlenty * 16);
    EXPECT_THROW(Decode(big, 40, allowance), EOutOfResources);
    EXPECT_EQ(allowance.Held(), 0);
  }
}

}  // namespace
}  // namespace zan

namespace zan {
namespace {

// The seeds of the fuzz target fuzz_psd_composite
// (fuzz/corpus/psd_composite/): a small document of each mode, depth,
// compression and variant. Disabled: run it on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='PsdCompositeFuzzSeeds.*'
TEST(PsdCompositeFuzzSeeds, DISABLED_Write) {
  struct Seed {
    const char* name;
    int mode, depth;
    bool packBits, large;
  };
  const Seed seeds[] = {
      {"rgb8-raw.psd", 3, 8, false, false},
      {"rgb8-packbits.psd", 3, 8, true, false},
      {"rgb16-raw.psd", 3, 16, false, false},
      {"rgb16-packbits-large.psb", 3, 16, true, true},
      {"grey8-packbits.psd", 1, 8, true, false},
      {"duotone16-raw.psd", 8, 16, false, false},
      {"cmyk8-packbits.psd", 4, 8, true, false},
      {"indexed8-packbits.psd", 2, 8, true, false},
      {"bitmap1-raw.psd", 0, 1, false, false},
      {"bitmap1-packbits-large.psb", 0, 1, true, true},
  };
  for (const Seed& s : seeds)
    test::WriteFuzzSeed("psd_composite", s.name, Encode(Document(s.mode, s.depth, s.packBits, s.large, 16, 12)));
  PsdDocument alpha = Document(3, 8, true, false, 16, 12);
  alpha.channels = 5;
  alpha.layerCount = -1;
  alpha.resources.push_back({1005, std::vector<uint8_t>(16, 1)});
  test::WriteFuzzSeed("psd_composite", "rgba8-packbits.psd", Encode(alpha));
  PsdDocument indexed = Document(2, 8, false, false, 16, 12);
  indexed.resources.push_back({1047, {0, 7}});
  test::WriteFuzzSeed("psd_composite", "indexed-transparent.psd", Encode(indexed));
}

}  // namespace
}  // namespace zan
