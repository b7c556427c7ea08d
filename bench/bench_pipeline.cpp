// Time per thumbnail through the whole pipeline (file opened, sniffed,
// decoded at the smallest scale that serves, Lanczos-fitted into the box).
// Run: build/linux/bench/zan_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "front/hooks.h"
#include "front/pipeline.h"
#include "front/render.h"
#include "module/plugin_api.h"
#include "platform/codecs.h"
#include "platform/encoders.h"
#include "platform/gdi.h"
#include "platform/system.h"

namespace {

// Builds the shared test picture: a red ramp mixed with noise, a green ramp and a blue
// checkerboard of 64-pixel squares. The fixed seed makes every run produce the same bytes, so the
// encoded file sizes stay comparable from run to run.
zan::Bitmap32 Pattern(int32_t w, int32_t h) {
  zan::Bitmap32 b(w, h);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = b.Row(y);
    for (int32_t x = 0; x < w; ++x) {
      // This is a linear congruential step. The seed carries on across rows, so the noise pattern
      // does not repeat row by row; noise takes bits 16 to 20, giving 0 to 31.
      seed = seed * 1103515245u + 12345u;
      const uint32_t noise = (seed >> 16) & 0x1F;
      // The ramp and the noise are both below 256, so the XOR stays within 0 to 255; the & 0xFF at
      // the store changes nothing.
      const uint32_t r = (uint32_t(x) * 255u / uint32_t(w)) ^ noise;
      const uint32_t g = (uint32_t(y) * 255u / uint32_t(h));
      const uint32_t bl = ((x / 64 + y / 64) & 1) ? 200u : 40u;
      row[x] = 0xFF000000u | ((r & 0xFF) << 16) | (g << 8) | bl;
    }
  }
  return b;
}

// Writes the whole stream to zan_bench_<name> in the temporary folder, overwriting any earlier
// file with that name.
std::string WriteSample(const std::string& name, zan::TMemoryStream& data) {
  const std::string path = (std::filesystem::temp_directory_path() / ("zan_bench_" + name)).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.Memory()), static_cast<std::streamsize>(data.GetSize()));
  return path;
}

// Keeps only two cached paths, chosen by whether the width exceeds 1000. JpegFile(6000, 4000)
// fills the big slot and JpegFile(160, 120) the small one. A later call with another size on the
// same side returns whichever file was made first for that side.
const std::string& JpegFile(int32_t w, int32_t h) {
  static std::string big, small;
  std::string& path = (w > 1000) ? big : small;
  if (path.empty()) {
    zan::TMemoryStream s;
    zan::JpegEncode(s, Pattern(w, h), 90);
    path = WriteSample(std::to_string(w) + "x" + std::to_string(h) + ".jpg", s);
  }
  return path;
}

// Encoded once per process as 4000 x 3000 RGB without alpha. It is written with level argument 1,
// whereas the RGBA file below uses 6.
const std::string& PngFile() {
  static std::string path;
  if (path.empty()) {
    const zan::Bitmap32 b = Pattern(4000, 3000);
    zan::PngImage png;
    png.width = b.Width();
    png.height = b.Height();
    png.colorType = zan::PngImage::kRGB;
    png.Allocate();
    for (int32_t y = 0; y < png.height; ++y)
      for (int32_t x = 0; x < png.width; ++x) {
        uint8_t* p = png.PixelPtr(x, y);
        const uint32_t c = b.Pixel(x, y);
        // Unpacks the 0xAARRGGBB pixel: bits 16 to 23 give red, 8 to 15 green and 0 to 7 blue; the
        // alpha byte is dropped.
        p[0] = uint8_t(c >> 16);
        p[1] = uint8_t(c >> 8);
        p[2] = uint8_t(c);
      }
    zan::TMemoryStream s;
    zan::PngWrite(s, png, 1);
    path = WriteSample("4000x3000.png", s);
  }
  return path;
}

// A camera-style JPEG: the 24-megapixel picture with a 160x120 thumbnail in
// an Exif APP1 segment (IFD0 empty, IFD1 naming the thumbnail by 513/514).
const std::string& CameraJpegFile() {
  static std::string path;
  if (path.empty()) {
    zan::TMemoryStream thumb;
    zan::JpegEncode(thumb, Pattern(160, 120), 85);
    // This is a little-endian TIFF header: "II", the magic 42, and IFD0 placed right after the
    // 8-byte header.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Values go in low byte first to match the "II" byte order.
    auto put16 = [&](uint32_t v) {
      tiff.push_back(uint8_t(v));
      tiff.push_back(uint8_t(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
      put16(v & 0xFFFF);
      put16(v >> 16);
    };
    put16(0);   // IFD0: no entries
    put32(14);  // next: IFD1 at 14
    // IFD1 holds two entries.
    put16(2);
    // The thumbnail data begins after IFD1: 14 (the IFD1 offset) + 2 (entry count) + 2*12 (two
    // entries) + 4 (next pointer) = 44, counted from the start of the TIFF header.
    const uint32_t dataAt = 14 + 2 + 2 * 12 + 4;
    // Tag 513 gives the offset of the thumbnail JPEG and tag 514 its length, each stored as one
    // LONG (type 4).
    put16(513), put16(4), put32(1), put32(dataAt);
    put16(514), put16(4), put32(1), put32(static_cast<uint32_t>(thumb.GetSize()));
    // A next-IFD offset of zero ends the IFD chain.
    put32(0);
    tiff.insert(tiff.end(), thumb.Memory(), thumb.Memory() + thumb.GetSize());
    // The segment length counts its own 2 bytes, the 6 bytes of "Exif\0\0" and the TIFF block, but
    // not the marker. It has to stay below 65536, since only two bytes are written below.
    const size_t segLen = 2 + 6 + tiff.size();

    zan::TMemoryStream big;
    zan::JpegEncode(big, Pattern(6000, 4000), 90);
    zan::TMemoryStream file;
    // Copies the encoder's SOI first, puts the APP1 segment right after it, and then adds the rest
    // of the big JPEG from offset 2. The Exif segment therefore comes before all of the encoder's
    // own segments.
    file.WriteBuffer(big.Memory(), 2);  // SOI
    // This is the APP1 marker, followed by the length in big-endian order and then the Exif
    // identifier with its two zero bytes.
    const uint8_t app1[] = {0xFF, 0xE1, uint8_t(segLen >> 8), uint8_t(segLen), 'E', 'x', 'i', 'f', 0, 0};
    file.WriteBuffer(app1, sizeof app1);
    file.WriteBuffer(tiff.data(), static_cast<int64_t>(tiff.size()));
    file.WriteBuffer(big.Memory() + 2, big.GetSize() - 2);
    path = WriteSample("camera-24mpx.jpg", file);
  }
  return path;
}

// The plain kinds of a camera's and an editor's output, as files without
// previews: a 12-megapixel baseline JPEG, a 24-megapixel progressive JPEG
// and a 12-megapixel RGBA PNG. Kept in the temporary folder for the
// whole-process comparisons too.
const std::string& Jpeg12MpxBaseline() {
  // A function-local static filled by a lambda, so the file is encoded and written once, on the
  // first call.
  static const std::string path = [] {
    zan::TMemoryStream s;
    zan::JpegEncode(s, Pattern(4000, 3000), 90);
    return WriteSample("12mpx-baseline.jpg", s);
  }();
  return path;
}

const std::string& Jpeg24MpxProgressive() {
  static const std::string path = [] {
    zan::TMemoryStream s;
    // The last two arguments select YCbCr colour and a progressive scan.
    zan::JpegEncode(s, Pattern(6000, 4000), 90, zan::JpegColor::YCbCr, true);
    return WriteSample("24mpx-progressive.jpg", s);
  }();
  return path;
}

const std::string& Png12MpxRgba() {
  static const std::string path = [] {
    const zan::Bitmap32 b = Pattern(4000, 3000);
    zan::PngImage png;
    png.width = b.Width();
    png.height = b.Height();
    png.colorType = zan::PngImage::kRGBA;
    png.Allocate();
    for (int32_t y = 0; y < png.height; ++y)
      for (int32_t x = 0; x < png.width; ++x) {
        uint8_t* p = png.PixelPtr(x, y);
        const uint32_t c = b.Pixel(x, y);
        p[0] = uint8_t(c >> 16);
        p[1] = uint8_t(c >> 8);
        p[2] = uint8_t(c);
        // Alpha runs from 128 to 255, being 255 where (x + y) % 128 = 127, so the alpha channel
        // carries real data.
        p[3] = uint8_t(128 + (x + y) % 128);
      }
    zan::TMemoryStream s;
    // Written at level 6, compared with level 1 for the RGB PNG above.
    zan::PngWrite(s, png, 6);
    return WriteSample("12mpx-rgba.png", s);
  }();
  return path;
}

// A 12-megapixel 256-colour GIF and a 12-megapixel 24-bit BMP (bottom-up),
// decoded and reduced as their rows arrive.
const std::string& Gif12Mpx() {
  static const std::string path = [] {
    const int32_t w = 4000, h = 3000;
    std::vector<zan::PngColor> palette;
    // A 256-entry palette in which each index maps to its own colour.
    for (int i = 0; i < 256; ++i) palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    std::vector<uint8_t> indices(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) indices[size_t(y) * w + x] = uint8_t((x / 16 + y / 16) * 5);
    zan::TMemoryStream s;
    zan::GifEncode(s, w, h, indices, palette, -1);
    return WriteSample("12mpx.gif", s);
  }();
  return path;
}

const std::string& Bmp12Mpx() {
  static const std::string path = [] {
    const zan::Bitmap32 b = Pattern(4000, 3000);
    // A row is 4000*3 = 12000 bytes. That is already a multiple of 4, so rows need no padding, and
    // the pixel data is 36,000,000 bytes.
    const uint32_t stride = 4000 * 3, data = stride * 3000;
    std::vector<uint8_t> f;
    auto put = [&](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) f.push_back(uint8_t(v >> (8 * i)));
    };
    f.push_back('B'), f.push_back('M');
    // The file header holds the total size, four reserved zero bytes, and pixel data starting at
    // 54 (14-byte file header plus 40-byte info header).
    put(54 + data, 4), put(0, 4), put(54, 4);
    // The info header: its size 40, width 4000, and a positive height of 3000, which marks the
    // rows as bottom-up. Then come 1 plane, 24 bits per pixel, compression 0 and the image size.
    put(40, 4), put(4000, 4), put(3000, 4), put(1, 2), put(24, 2), put(0, 4), put(data, 4);
    // Resolution is 2835 pixels per metre in both directions, and both colour counts are 0.
    put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
    // The last picture row is written first because the file is bottom-up. Writing the low three
    // bytes of each pixel puts blue, green and red in that order.
    for (int32_t y = 2999; y >= 0; --y)
      for (int32_t x = 0; x < 4000; ++x) put(b.Pixel(x, y), 3);
    zan::TMemoryStream s;
    s.WriteBuffer(f.data(), static_cast<int64_t>(f.size()));
    return WriteSample("12mpx.bmp", s);
  }();
  return path;
}

// Shared by every file benchmark here. It loads the module, turns the cache off, sets the default
// parameters, and then times one 256 x 256 preview per iteration.
void RunThumb(benchmark::State& state, const std::string& path) {
  zan::LoadModule();
  // Every iteration makes the thumbnail afresh: no cache answers.
  zan::FrontEndHooks().cache = nullptr;
  ListDefaultParamStruct params{};
  params.PluginInterfaceVersionHi = 2;
  zan::SetDefaultParams(&params);
  const std::u16string name = zan::Utf8ToUtf16(path);
  for (auto _ : state) {
    ZanHBITMAP bmp = zan::GetPreviewBitmap(name, 256, 256);
    if (bmp == nullptr) state.SkipWithError("no thumbnail");
    zanGdiDeleteObject(bmp);
  }
}

void BM_Jpeg24Mpx(benchmark::State& state) { RunThumb(state, JpegFile(6000, 4000)); }
void BM_Png4000x3000(benchmark::State& state) { RunThumb(state, PngFile()); }
void BM_Jpeg160x120(benchmark::State& state) { RunThumb(state, JpegFile(160, 120)); }
// This times the path that reads the 160 x 120 Exif thumbnail instead of the 24-megapixel picture
// behind it.
void BM_CameraJpegExifThumbnail(benchmark::State& state) { RunThumb(state, CameraJpegFile()); }
void BM_Jpeg12MpxBaseline(benchmark::State& state) { RunThumb(state, Jpeg12MpxBaseline()); }
void BM_Jpeg24MpxProgressive(benchmark::State& state) { RunThumb(state, Jpeg24MpxProgressive()); }
void BM_Png12MpxRgba(benchmark::State& state) { RunThumb(state, Png12MpxRgba()); }
void BM_Gif12Mpx(benchmark::State& state) { RunThumb(state, Gif12Mpx()); }
void BM_Bmp12Mpx(benchmark::State& state) { RunThumb(state, Bmp12Mpx()); }

// The fast PNG writer on a 256 x 192 thumbnail, as the command-line tool
// writes it (level 1).
void BM_PngWriteThumbnail(benchmark::State& state) {
  const zan::Bitmap32 b = Pattern(256, 192);
  for (auto _ : state) {
    zan::TMemoryStream s;
    // The benchmark argument (0, 1 or 6) is passed as the last argument of PngWriteArgb.
    zan::PngWriteArgb(s, b.Bits(), b.Width(), b.Height(), true, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(s.Memory());
  }
}

}  // namespace

BENCHMARK(BM_Jpeg24Mpx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png4000x3000)->Unit(benchmark::kMillisecond);
// Small inputs are reported in microseconds so their times do not round down to zero milliseconds.
BENCHMARK(BM_Jpeg160x120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraJpegExifThumbnail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Jpeg12MpxBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg24MpxProgressive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png12MpxRgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gif12Mpx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp12Mpx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWriteThumbnail)->Arg(0)->Arg(1)->Arg(6)->Unit(benchmark::kMicrosecond);

// Supplies main for the zan_bench binary; the other benchmark files only register their
// benchmarks.
BENCHMARK_MAIN();
