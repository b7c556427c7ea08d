// Time per thumbnail (256 box, whole pipeline) of a 12-megapixel lossy WebP
// photo, decoded by libwebp at the size that covers the box, and of a
// 24-megapixel Photoshop document without a thumbnail resource, whose
// merged picture is reduced as its rows arrive.
// Run: build/linux/bench/zan_bench --benchmark_filter='Webp|Psd'
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "front/hooks.h"
#include "front/pipeline.h"
#include "front/render.h"
#include "module/plugin_api.h"
#include "platform/encoders.h"
#include "platform/gdi.h"
#include "platform/system.h"

namespace {

// A photo-like picture: smooth gradients, soft rings and a little noise.
uint32_t PhotoPixel(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t& seed) {
  // The seed is passed by reference, so successive calls continue one noise sequence instead of
  // repeating it.
  seed = seed * 1103515245u + 12345u;
  // Noise ranges from -4 to 3.
  const int noise = int((seed >> 16) & 7) - 4;
  const int dx = x - w / 2, dy = y - h / 2;
  // Squared distance from the centre, shifted right by 12 and kept to 6 bits (0 to 63), draws the
  // rings. For example, dx = 100 and dy = 0 gives 10000 >> 12 = 2.
  const int ring = int((uint32_t(dx * dx + dy * dy) >> 12) & 0x3F);
  // Clamps to 0 to 255, so the sums of ramp, ring and noise cannot spill into the neighbouring
  // channel byte.
  auto clamp = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  return 0xFF000000u | (clamp(x * 200 / w + ring + noise) << 16) | (clamp(y * 180 / h + 40 + noise) << 8) |
         clamp(120 + ring * 2 - noise);
}

std::string Write(const std::string& name, zan::TMemoryStream& data) {
  const std::string path = (std::filesystem::temp_directory_path() / ("zan_bench_" + name)).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.Memory()), static_cast<std::streamsize>(data.GetSize()));
  return path;
}

// Each iteration makes the thumbnail afresh because the cache is turned off.
void Run(benchmark::State& state, const std::string& path) {
  zan::LoadModule();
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

#if ZAN_HAVE_WEBP
// Built only when WebP support is compiled in; the picture is 4000 x 3000, with seed 7.
const std::string& WebpPhoto() {
  static const std::string path = [] {
    zan::Bitmap32 b(4000, 3000);
    uint32_t seed = 7;
    for (int32_t y = 0; y < 3000; ++y)
      for (int32_t x = 0; x < 4000; ++x) b.SetPixel(x, y, PhotoPixel(x, y, 4000, 3000, seed));
    zan::TMemoryStream s;
    zan::WebpEncode(s, b, {false, 80});
    return Write("12mpx.webp", s);
  }();
  return path;
}

void BM_Webp12MpxLossy(benchmark::State& state) { Run(state, WebpPhoto()); }
BENCHMARK(BM_Webp12MpxLossy)->Unit(benchmark::kMillisecond);
#endif

const std::string& PsdWithoutThumbnail() {
  static const std::string path = [] {
    zan::PsdDocument d;
    d.width = 6000;
    d.height = 4000;
    d.packBits = true;
    uint32_t seed = 11;
    // Channel c takes bits 16 - 8c of the pixel: c = 0 gives red, 1 green and 2 blue. Every call
    // advances the seed, so the noise depends on the order in which PsdEncode asks for samples.
    d.sample = [&seed](int32_t c, int32_t x, int32_t y) {
      return uint16_t((PhotoPixel(x, y, 6000, 4000, seed) >> (16 - 8 * c)) & 0xFF);
    };
    zan::TMemoryStream s;
    zan::PsdEncode(s, d);
    return Write("24mpx.psd", s);
  }();
  return path;
}

void BM_Psd24MpxMergedPicture(benchmark::State& state) { Run(state, PsdWithoutThumbnail()); }
BENCHMARK(BM_Psd24MpxMergedPicture)->Unit(benchmark::kMillisecond);

}  // namespace
