// The 1/8-scale JPEG decoder against libjpeg's own 1/8 decode: generated
// files of every layout it reads (sequential and progressive; 4:2:0, 4:2:2,
// 4:4:4 and others; grey, RGB, CMYK, YCCK; with and without restart
// markers), cut files, threads, the corpus, and hostile headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codecs.h"
#include "platform/encoders.h"
#include "support/fixtures.h"

namespace zan {
namespace {

// A picture with detail at every scale: gradients, hard edges, texture
// and noise, so that both DC and AC coefficients vary.
Bitmap32 Busy(int32_t w, int32_t h, uint32_t seed = 7) {
  Bitmap32 b(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t noise = (seed >> 16) & 0x3F;
      uint32_t r = uint32_t(x * 255 / std::max(1, w - 1)) ^ noise;
      uint32_t g = uint32_t((y * 3 + x) * 255 / std::max(1, 3 * h + w));
      uint32_t bl = ((x / 13 + y / 9) & 1) ? 220u : 30u;
      if ((x - w / 2) * (x - w / 2) + (y - h / 3) * (y - h / 3) < w * h / 12) std::swap(r, bl);
      b.SetPixel(x, y, 0xFF000000u | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (bl & 0xFF));
    }
  return b;
}

// Gradients only: no colour detail finer than the blocks.
Bitmap32 Smooth(int32_t w, int32_t h) {
  Bitmap32 b(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixel(x, y, 0xFF000000u | (uint32_t(x * 255 / (w - 1)) << 16) | (uint32_t(y * 255 / (h - 1)) << 8) |
                           uint32_t((x + y) * 255 / (w + h - 2)));
  return b;
}

struct Layout {
  const char* name;
  JpegColor color;
  int h, v;
  bool progressive;
};

std::vector<uint8_t> Encode(const Bitmap32& b, const Layout& layout, int restart = 0, int quality = 90) {
  JpegEncodeOptions o;
  o.quality = quality;
  o.color = layout.color;
  o.hSampling = layout.h;
  o.vSampling = layout.v;
  o.progressive = layout.progressive;
  o.restartInterval = restart;
  TMemoryStream s;
  JpegEncode(s, b, o);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// The largest difference of any channel between two pictures of one size.
int MaxDifference(const Bitmap32& a, const Bitmap32& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 256;
  int worst = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      for (int c = 0; c < 32; c += 8)
        worst = std::max(worst, std::abs(int((a.Pixel(x, y) >> c) & 0xFF) - int((b.Pixel(x, y) >> c) & 0xFF)));
  return worst;
}

struct Decoded {
  bool served = false;
  Bitmap32 picture;
  bool endedEarly = false;
  int64_t position = 0;
};

Decoded Eighth(const std::vector<uint8_t>& file, int threads = 1, bool progressiveFromDc = false) {
  Decoded d;
  TReadOnlyMemoryStream s(file.data(), file.size());
  JpegDecodeOptions options;
  options.threads = threads;
  // Threads whatever the size, so that small files take those paths too.
  options.parallelMinBytes = 0;
  options.progressiveFromDc = progressiveFromDc;
  d.served = JpegDecodeEighth(s, options, d.picture, &d.endedEarly);
  d.position = s.Position();
  return d;
}

Decoded Library(const std::vector<uint8_t>& file) {
  Decoded d;
  TReadOnlyMemoryStream s(file.data(), file.size());
  d.picture = JpegDecode(s, 8, &d.endedEarly);
  d.served = true;
  d.position = s.Position();
  return d;
}

// Layouts whose 1/8 picture libjpeg makes from what this decoder reads.
const Layout kLayouts[] = {
    {"4:2:0", JpegColor::YCbCr, 2, 2, false},           {"4:2:2", JpegColor::YCbCr, 2, 1, false},
    {"4:4:4", JpegColor::YCbCr, 1, 1, false},           {"4:4:0", JpegColor::YCbCr, 1, 2, false},
    {"4:1:1", JpegColor::YCbCr, 4, 1, false},           {"grey", JpegColor::Grey, 0, 0, false},
    {"cmyk", JpegColor::Cmyk, 0, 0, false},             {"adobe cmyk", JpegColor::AdobeCmyk, 0, 0, false},
    {"adobe ycck", JpegColor::AdobeYcck, 0, 0, false},  {"progressive 4:4:4", JpegColor::YCbCr, 1, 1, true},
    {"progressive 4:2:2", JpegColor::YCbCr, 2, 1, true}, {"progressive grey", JpegColor::Grey, 0, 0, true},
    {"progressive cmyk", JpegColor::AdobeCmyk, 0, 0, true},
};

const Layout kProgressive420 = {"progressive 4:2:0", JpegColor::YCbCr, 2, 2, true};

TEST(JpegEighth, EqualsLibjpegForEveryLayout) {
  // Sizes that leave partial MCUs at the right and bottom, and one larger.
  struct Size {
    int32_t w, h;
  };
  for (const Size size : {Size{203, 157}, Size{640, 480}, Size{17, 9}}) {
    const Bitmap32 src = Busy(size.w, size.h);
    for (const Layout& layout : kLayouts) {
      for (int restart : {0, 1, 5}) {
        for (int quality : {75, 95}) {
          const std::vector<uint8_t> file = Encode(src, layout, restart, quality);
          SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(size.w) + "x" + std::to_string(size.h) +
                       " restart " + std::to_string(restart) + " q" + std::to_string(quality));
          const Decoded lib = Library(file);
          for (int threads : {1, 3}) {
            const Decoded ours = Eighth(file, threads);
            ASSERT_TRUE(ours.served);
            EXPECT_LE(MaxDifference(ours.picture, lib.picture), 1);
            EXPECT_FALSE(ours.endedEarly);
            // A sequential decode leaves the stream after the end-of-image
            // marker, as libjpeg does.
            if (!layout.progressive) {
              EXPECT_EQ(ours.position, lib.position);
            }
          }
        }
      }
    }
  }
}

// A progressive file with only its DC scans: the bytes before the first
// scan and every scan with Ss = 0, then the end-of-image marker.
std::vector<uint8_t> DcScansOnly(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> out(file.begin(), file.begin() + 2);
  size_t p = 2;
  while (p + 4 <= file.size() && file[p] == 0xFF) {
    const uint8_t marker = file[p + 1];
    if (marker == 0xD9) break;
    const size_t length = (size_t(file[p + 2]) << 8) | file[p + 3];
    size_t next = p + 2 + length;
    if (marker == 0xDA) {
      // The entropy-coded data runs to the next marker that is neither a
      // stuffed byte nor a restart marker.
      while (next + 1 < file.size() &&
             !(file[next] == 0xFF && file[next + 1] != 0 && (file[next + 1] < 0xD0 || file[next + 1] > 0xD7)))
        ++next;
      const size_t ss = p + 4 + 1 + 2 * file[p + 4];
      if (file[ss] != 0) {
        p = next;
        continue;
      }
    }
    out.insert(out.end(), file.begin() + long(p), file.begin() + long(next));
    p = next;
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

TEST(JpegEighth, ProgressiveWithHalfRateChromaOnlyWhenAsked) {
  // libjpeg's 1/8 picture of a 4:2:0 progressive file takes low AC
  // coefficients of the chroma. Built from the DC scans alone, it equals
  // what libjpeg makes of those same scans (without the smoothing that
  // estimates the missing coefficients); against libjpeg's picture of the
  // whole file only the chroma's fine detail differs, which a picture of
  // gradients does not have.
  for (int restart : {0, 3}) {
    const Bitmap32 src = restart == 0 ? Smooth(640, 480) : Busy(640, 480);
    const std::vector<uint8_t> file = Encode(src, kProgressive420, restart);
    EXPECT_FALSE(Eighth(file).served);
    const Decoded ours = Eighth(file, 1, true);
    ASSERT_TRUE(ours.served);
    const std::vector<uint8_t> dc = DcScansOnly(file);
    if (restart != 0) {
      EXPECT_LT(dc.size(), file.size() / 3);
    }
    EXPECT_LE(MaxDifference(ours.picture, JpegDecodeReference(dc.data(), dc.size(), 8, false)), 1);
    // Reading stopped after the DC scans: long before the end.
    EXPECT_LT(ours.position, int64_t(file.size()) * 9 / 10);
    const Bitmap32 whole = Library(file).picture;
    double sum = 0;
    for (int32_t y = 0; y < whole.Height(); ++y)
      for (int32_t x = 0; x < whole.Width(); ++x)
        for (int c = 0; c < 24; c += 8)
          sum += std::abs(int((whole.Pixel(x, y) >> c) & 0xFF) - int((ours.picture.Pixel(x, y) >> c) & 0xFF));
    if (restart == 0) {
      EXPECT_LT(sum / (3.0 * whole.Width() * whole.Height()), 1.5);
    }
  }
}

TEST(JpegEighth, CutFilesGiveWhatLibjpegGives) {
  // Cut anywhere: inside the headers, inside the data (of a restart
  // interval, of a progressive scan before or after the DC is complete),
  // just before the end-of-image marker. Whatever the decoder serves
  // equals libjpeg's picture and its report of the early end; what it does
  // not serve goes to libjpeg.
  const Bitmap32 src = Busy(320, 240);
  const Layout layouts[] = {kLayouts[0], kLayouts[1], kLayouts[5], kLayouts[9], kLayouts[12], kProgressive420};
  for (const Layout& layout : layouts) {
    for (int restart : {0, 4}) {
      const std::vector<uint8_t> file = Encode(src, layout, restart);
      for (int percent : {3, 20, 35, 50, 64, 80, 95, 99, 100}) {
        const size_t size = percent == 100 ? file.size() - 2 : file.size() * size_t(percent) / 100;
        const std::vector<uint8_t> cut(file.begin(), file.begin() + long(size));
        SCOPED_TRACE(std::string(layout.name) + " restart " + std::to_string(restart) + " cut at " +
                     std::to_string(size) + " of " + std::to_string(file.size()));
        Decoded lib;
        try {
          lib = Library(cut);
        } catch (const Exception&) {
          // libjpeg refuses it (the headers are cut): the decoder leaves it too.
          EXPECT_FALSE(Eighth(cut).served);
          continue;
        }
        for (int threads : {1, 2}) {
          const Decoded ours = Eighth(cut, threads, true);
          if (!ours.served) continue;
          EXPECT_LE(MaxDifference(ours.picture, lib.picture), 1) << threads;
          EXPECT_EQ(ours.endedEarly, lib.endedEarly) << threads;
        }
        // Through the entry point the front end uses: always libjpeg's picture.
        TReadOnlyMemoryStream s(cut.data(), cut.size());
        JpegDecodeOptions options;
        EXPECT_LE(MaxDifference(JpegDecodeScaled(s, 8, options), lib.picture), 1);
      }
    }
  }
}

TEST(JpegEighth, ThreadsWithoutRestartMarkersFallIntoStep) {
  // Without restart markers the data is cut into parts read side by side;
  // each part's reader falls into step with the one before. Large enough
  // for the parts: detail everywhere, and a picture whose top half is flat
  // (its parts hold very different numbers of MCUs per byte).
  Bitmap32 flatTop = Busy(1600, 1200, 3);
  for (int32_t y = 0; y < 600; ++y)
    for (int32_t x = 0; x < 1600; ++x) flatTop.SetPixel(x, y, 0xFF4080C0u);
  for (const Bitmap32* src : {&flatTop}) {
    for (const Layout& layout : {kLayouts[0], kLayouts[1], kLayouts[5]}) {
      const std::vector<uint8_t> file = Encode(*src, layout, 0, 95);
      ASSERT_GT(file.size(), size_t(300000)) << layout.name;
      const Decoded lib = Library(file);
      for (int threads : {2, 3, 5, 8}) {
        const Decoded ours = Eighth(file, threads);
        ASSERT_TRUE(ours.served);
        EXPECT_EQ(MaxDifference(ours.picture, lib.picture), 0) << layout.name << " " << threads;
        EXPECT_FALSE(ours.endedEarly);
        EXPECT_EQ(ours.position, lib.position);
      }
      // Cut in its last part: the MCUs the data reaches, then grey.
      const std::vector<uint8_t> cut(file.begin(), file.begin() + long(file.size() * 9 / 10));
      const Decoded libCut = Library(cut), oursCut = Eighth(cut, 4);
      ASSERT_TRUE(oursCut.served);
      EXPECT_EQ(MaxDifference(oursCut.picture, libCut.picture), 0) << layout.name;
      EXPECT_TRUE(oursCut.endedEarly);
    }
  }
}

TEST(JpegEighth, StreamFramedInsideALargerOne) {
  const std::vector<uint8_t> file = Encode(Busy(96, 64), kLayouts[0], 2);
  std::vector<uint8_t> framed(5, 0xAA);
  framed.insert(framed.end(), file.begin(), file.end());
  framed.insert(framed.end(), 100, 0x55);
  TReadOnlyMemoryStream s(framed.data(), framed.size());
  s.SetPosition(5);
  Bitmap32 out;
  ASSERT_TRUE(JpegDecodeEighth(s, {}, out));
  EXPECT_EQ(out.Width(), 12);
  EXPECT_EQ(s.Position(), int64_t(5 + file.size()));
  EXPECT_LE(MaxDifference(out, Library(file).picture), 1);
}

TEST(JpegEighth, CorpusEqualsLibjpeg) {
  const auto dir = test::CorpusDir();
  if (!dir) GTEST_SKIP() << "corpus absent";
  int compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*dir)) {
    if (!entry.is_regular_file()) continue;
    const std::vector<uint8_t> file = test::ReadFileBytes(entry.path().string());
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF) continue;
    Decoded lib;
    try {
      lib = Library(file);
    } catch (const Exception&) {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    for (int threads : {1, 4}) {
      TReadOnlyMemoryStream s(file.data(), file.size());
      JpegDecodeOptions options;
      options.threads = threads;
      bool early = false;
      const Bitmap32 ours = JpegDecodeScaled(s, 8, options, &early);
      EXPECT_LE(MaxDifference(ours, lib.picture), 1) << threads;
      EXPECT_EQ(early, lib.endedEarly) << threads;
    }
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

// Patches: the frame header's bytes after its marker, and helpers to find
// segments.
size_t FindMarker(const std::vector<uint8_t>& f, uint8_t marker, size_t from = 2) {
  for (size_t i = from; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == marker) return i;
  return std::string::npos;
}

TEST(JpegEighth, LeavesToLibjpegWhatItDoesNotRead) {
  const std::vector<uint8_t> good = Encode(Busy(64, 48), kLayouts[0], 2);
  const size_t sof = FindMarker(good, 0xC0);
  ASSERT_NE(sof, std::string::npos);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  std::vector<Case> cases;
  auto patched = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> f = good;
    f[at] = value;
    return f;
  };
  cases.push_back({"12-bit samples", patched(sof + 4, 12)});
  cases.push_back({"arithmetic coding", patched(sof + 1, 0xC9)});
  cases.push_back({"lossless", patched(sof + 1, 0xC3)});
  cases.push_back({"sampling factor 0", patched(sof + 11, 0x02)});
  cases.push_back({"sampling factor 5", patched(sof + 11, 0x51)});
  cases.push_back({"no height (DNL)", [&] {
                     std::vector<uint8_t> f = patched(sof + 5, 0);
                     f[sof + 6] = 0;
                     return f;
                   }()});
  // Restart markers out of sequence, and one where none is declared.
  {
    std::vector<uint8_t> f = good;
    const size_t rst = FindMarker(f, 0xD0);
    ASSERT_NE(rst, std::string::npos);
    f[rst + 1] = 0xD3;
    cases.push_back({"restart markers out of sequence", f});
    std::vector<uint8_t> g = good;
    const size_t dri = FindMarker(g, 0xDD);
    ASSERT_NE(dri, std::string::npos);
    g[dri + 4] = g[dri + 5] = 0;
    cases.push_back({"restart marker without an interval", g});
  }
  // A DC table with a value libjpeg refuses.
  {
    std::vector<uint8_t> f = good;
    const size_t dht = FindMarker(f, 0xC4);
    ASSERT_EQ(f[dht + 4], 0x00);  // the first table is DC table 0
    f[dht + 4 + 17] = 16;
    cases.push_back({"DC value above 15", f});
  }
  // A progressive file cut before any AC scan: libjpeg smooths its DC.
  {
    const std::vector<uint8_t> prog = Encode(Busy(64, 48), kLayouts[9]);
    const size_t second = FindMarker(prog, 0xDA, FindMarker(prog, 0xDA) + 2);
    cases.push_back({"progressive without AC scans", std::vector<uint8_t>(prog.begin(), prog.begin() + long(second))});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Eighth(c.file).served);
    // Through the entry point: exactly what libjpeg answers.
    TReadOnlyMemoryStream s(c.file.data(), c.file.size());
    try {
      const Bitmap32 lib = Library(c.file).picture;
      EXPECT_EQ(MaxDifference(JpegDecodeScaled(s, 8, {}), lib), 0);
    } catch (const Exception&) {
      EXPECT_THROW(JpegDecodeScaled(s, 8, {}), Exception);
    }
  }
}

// Memory a test allows, counting what is taken (the work is charged to the
// options' own allowance).
class Allowance : public DecodeLimit {
 public:
  explicit Allowance(int64_t limit) : DecodeLimit(limit, 0) {}
};

TEST(JpegEighth, HostileSizesWorkAndMemory) {
  // A frame claiming 65000 x 65000 pixels over a few hundred bytes: refused
  // before anything but the file's bytes is allocated, as libjpeg's path
  // refuses it.
  std::vector<uint8_t> file = Encode(Busy(16, 16), kLayouts[0]);
  const size_t sof = FindMarker(file, 0xC0);
  file[sof + 5] = file[sof + 7] = 0xFD;
  file[sof + 6] = file[sof + 8] = 0xE8;
  Allowance memory(int64_t(1) << 30);
  JpegDecodeOptions options;
  options.memory = &memory;
  Bitmap32 out;
  {
    TReadOnlyMemoryStream s(file.data(), file.size());
    EXPECT_THROW(JpegDecodeEighth(s, options, out), EOutOfResources);
    EXPECT_LE(memory.Peak(), int64_t(file.size()));
    EXPECT_EQ(memory.Held(), 0);
  }

  // Restart markers by the hundred thousand after a few MCUs: the notes of
  // where they are come out of the allowance (8 bytes for each 2 of the
  // file), and the file is then left to libjpeg.
  {
    std::vector<uint8_t> f = Encode(Busy(32, 16), kLayouts[0], 1);
    const size_t eoi = f.size() - 2;
    int next = 0;  // after the file's own markers
    for (size_t i = FindMarker(f, 0xDA); i + 1 < eoi; ++i)
      if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) ++next;
    std::vector<uint8_t> markers;
    constexpr int kMarkers = 200000;
    for (int i = 0; i < kMarkers; ++i) {
      markers.push_back(0xFF);
      markers.push_back(uint8_t(0xD0 + ((next + i) & 7)));
      markers.push_back(0x00);
    }
    f.insert(f.begin() + long(eoi), markers.begin(), markers.end());
    Allowance counted(int64_t(1) << 30);
    options.memory = &counted;
    TReadOnlyMemoryStream s(f.data(), f.size());
    EXPECT_FALSE(JpegDecodeEighth(s, options, out));
    EXPECT_GE(counted.Peak(), int64_t(f.size()) + int64_t(kMarkers) * 8);
    EXPECT_EQ(counted.Held(), 0);
    options.memory = &memory;
  }

  // Work: the bytes and blocks of a real picture fit its file's
  // allowance; a small allowance ends the decode.
  const std::vector<uint8_t> big = Encode(Busy(800, 600), kLayouts[0], 0, 95);
  for (int threads : {1, 4}) {
    TzanWorkAllowance enough = TzanWorkAllowance::ForFileSize(int64_t(big.size()));
    options.work = &enough;
    options.threads = threads;
    TReadOnlyMemoryStream s(big.data(), big.size());
    EXPECT_TRUE(JpegDecodeEighth(s, options, out));
    EXPECT_GT(enough.Spent(), int64_t(big.size()));
    TzanWorkAllowance small(int64_t(big.size()) / 2);
    options.work = &small;
    TReadOnlyMemoryStream again(big.data(), big.size());
    EXPECT_THROW(JpegDecodeEighth(again, options, out), EzanWorkExhausted);
  }
  options.work = nullptr;

  // Memory: what the decoder keeps is taken before it is allocated and
  // given back at the end; refused, the decode ends.
  {
    options.threads = 4;
    TReadOnlyMemoryStream s(big.data(), big.size());
    EXPECT_TRUE(JpegDecodeEighth(s, options, out));
    EXPECT_GE(memory.Peak(), int64_t(big.size()));
    EXPECT_EQ(memory.Held(), 0);
    Allowance tight(1000);
    options.memory = &tight;
    TReadOnlyMemoryStream again(big.data(), big.size());
    EXPECT_THROW(JpegDecodeEighth(again, options, out), EOutOfResources);
    EXPECT_EQ(tight.Held(), 0);
    // The entry point then leaves the file to libjpeg, which streams it.
    TReadOnlyMemoryStream third(big.data(), big.size());
    EXPECT_LE(MaxDifference(JpegDecodeScaled(third, 8, options), Library(big).picture), 1);
  }
}

TEST(JpegEighth, GarbageDataDecodesAsLibjpegDecodesIt) {
  // Valid headers followed by noise: the codes mean nothing, but both
  // readers take them the same way (bad codes, runs past the block's end,
  // more data than the MCUs need, or less), on any number of threads. The
  // noise has no FF bytes, so that it runs to the end-of-image marker
  // (or has them stuffed, and runs of FF data bytes too); with bare ones,
  // whatever markers it makes up, the entry point answers what libjpeg
  // answers. (The 2x2 IDCT of 4:2:0 chroma is left out: on the
  // extreme coefficients of noise libjpeg's SIMD code itself departs from
  // its C code, which this decoder follows.)
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Layout& layout = kLayouts[seed == 1 ? 1 : 2];
    const std::vector<uint8_t> good = Encode(Busy(1200, 900), layout, 0, 95);
    const size_t sos = FindMarker(good, 0xDA);
    const size_t data = sos + 2 + ((size_t(good[sos + 2]) << 8) | good[sos + 3]);
    for (size_t length : {good.size() - data, size_t(20000)}) {
      std::vector<uint8_t> file(good.begin(), good.begin() + long(data));
      std::vector<uint8_t> withMarkers = file;
      // FF data bytes, stuffed: runs of up to 16 one bits, which no code
      // of the usual tables matches.
      std::vector<uint8_t> stuffed = file;
      uint32_t x = seed;
      for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        const uint8_t b = uint8_t(x >> 23);
        file.push_back(b == 0xFF ? 0xFE : b);
        withMarkers.push_back(b);
        stuffed.push_back(b);
        if (b == 0xFF) stuffed.push_back(0x00);
        if (i % 97 == 0) stuffed.insert(stuffed.end(), {0xFF, 0x00, 0xFF, 0x00});
      }
      for (std::vector<uint8_t>* f : {&file, &stuffed}) f->insert(f->end(), {0xFF, 0xD9});
      SCOPED_TRACE(std::to_string(seed) + " " + std::to_string(length));
      const Decoded lib = Library(file);
      const Decoded libStuffed = Library(stuffed);
      for (int threads : {1, 4}) {
        const Decoded ours = Eighth(file, threads);
        ASSERT_TRUE(ours.served);
        EXPECT_LE(MaxDifference(ours.picture, lib.picture), 1) << threads;
        EXPECT_EQ(ours.endedEarly, lib.endedEarly) << threads;
        const Decoded oursStuffed = Eighth(stuffed, threads);
        ASSERT_TRUE(oursStuffed.served);
        EXPECT_LE(MaxDifference(oursStuffed.picture, libStuffed.picture), 1) << threads;
        EXPECT_EQ(oursStuffed.endedEarly, libStuffed.endedEarly) << threads;
        TReadOnlyMemoryStream s(withMarkers.data(), withMarkers.size());
        JpegDecodeOptions options;
        options.threads = threads;
        try {
          const Bitmap32 expected = Library(withMarkers).picture;
          EXPECT_LE(MaxDifference(JpegDecodeScaled(s, 8, options), expected), 1) << threads;
        } catch (const Exception&) {
          EXPECT_THROW(JpegDecodeScaled(s, 8, options), Exception) << threads;
        }
      }
    }
  }
}

// Seeds of the decoder's fuzz target: small files of each layout, with
// and without restart markers, and a cut one. Run on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='JpegDecodeFuzzSeeds.*'
TEST(JpegDecodeFuzzSeeds, DISABLED_Write) {
  const Bitmap32 src = Busy(48, 32);
  struct Seed {
    const char* name;
    Layout layout;
    int restart;
  };
  const Seed seeds[] = {
      {"baseline-420-rst.jpg", kLayouts[0], 2}, {"baseline-422.jpg", kLayouts[1], 0},
      {"baseline-411.jpg", kLayouts[4], 1},     {"grey-rst.jpg", kLayouts[5], 3},
      {"ycck.jpg", kLayouts[8], 0},             {"progressive-444-rst.jpg", kLayouts[9], 2},
      {"progressive-420.jpg", kProgressive420, 0}, {"progressive-cmyk.jpg", kLayouts[12], 0},
  };
  for (const Seed& seed : seeds) test::WriteFuzzSeed("jpeg_decode", seed.name, Encode(src, seed.layout, seed.restart, 60));
  const std::vector<uint8_t> whole = Encode(src, kLayouts[0], 0, 60);
  test::WriteFuzzSeed("jpeg_decode", "baseline-420-cut.jpg",
                      std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() * 2 / 3)));
}

}  // namespace
}  // namespace zan
