// HEIF and AVIF through the whole pipeline at a 256 box with the desktop's
// settings: a phone picture with a thumbnail item (the corpus's, when it is
// at hand), an encoded picture with one, and pictures that have none, whose
// primary image libheif decodes whole.
// Run: build/linux/bench/zan_bench --benchmark_filter=Heif --benchmark_repetitions=9
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "front/hooks.h"
#include "front/pipeline.h"
#include "front/render.h"
#include "front/settings.h"
#include "module/plugin_api.h"
#include "platform/encoders.h"
#include "platform/gdi.h"
#include "platform/system.h"

namespace {

// Builds the test picture: red rises from left to right, green from top to bottom, and blue
// alternates between 200 and 40 on 48-pixel squares, always fully opaque. For example, at x = 640
// in a 1280-wide picture, r = 640*255/1280 = 127.
zan::Bitmap32 Picture(int32_t w, int32_t h) {
  zan::Bitmap32 b(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Since x < w, the ratio x*255/w stays below 255, so each channel fits in its own byte and
      // the shifted fields never overlap.
      const uint32_t r = uint32_t(x) * 255u / uint32_t(w), g = uint32_t(y) * 255u / uint32_t(h);
      const uint32_t bl = ((x / 48 + y / 48) & 1) ? 200u : 40u;
      b.SetPixel(x, y, 0xFF000000u | (r << 16) | (g << 8) | bl);
    }
  return b;
}

// Encodes the picture only when the named file is not already in the temporary folder. A file left
// by an earlier run is reused as it is, even if the size or options passed now differ, so delete
// it to force a fresh encode.
std::string Encoded(const std::string& name, int32_t w, int32_t h, bool av1, int32_t thumbnail) {
  const std::string path = (std::filesystem::temp_directory_path() / ("zan_bench_" + name)).string();
  if (!std::filesystem::exists(path)) {
    zan::HeifEncodeOptions options;
    options.av1 = av1;
    options.thumbnail = thumbnail;
    const std::vector<uint8_t> bytes = zan::HeifEncode(Picture(w, h), options);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  return path;
}

// A missing file, such as the corpus picture on a machine without the corpus, makes the benchmark
// skip instead of fail. The settings are changed before the timed loop, and the early return
// happens before any of them is touched.
void RunThumb(benchmark::State& state, const std::string& path) {
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("file absent");
    return;
  }
  zan::LoadModule();
  // With no cache, every iteration goes through the whole decode instead of getting a stored
  // answer.
  zan::FrontEndHooks().cache = nullptr;
  zan::Settings().AvoidEnlargingPreviews = true;
  ListDefaultParamStruct params{};
  params.PluginInterfaceVersionHi = 2;
  zan::SetDefaultParams(&params);
  const std::u16string name = zan::Utf8ToUtf16(path);
  for (auto _ : state) {
    ZanHBITMAP bmp = zan::GetPreviewBitmap(name, 256, 256);
    // SkipWithError does not leave the loop by itself; the bitmap is still handed to
    // zanGdiDeleteObject on the same pass.
    if (bmp == nullptr) state.SkipWithError("no thumbnail");
    zanGdiDeleteObject(bmp);
  }
  // Turned off again after the loop so that benchmarks run later in the same process do not
  // inherit it.
  zan::Settings().AvoidEnlargingPreviews = false;
}

void BM_HeifPhoneThumbnailItem(benchmark::State& state) {
  RunThumb(state, std::string(ZAN_CORPUS_DIR) + "/heic/IMG_1034_iPhone8.heic");
}
// A 2048 x 1536 HEVC picture whose thumbnail option is 320; the primary cases below pass 0 and are
// decoded whole.
void BM_HeifThumbnailItem(benchmark::State& state) { RunThumb(state, Encoded("thumb.heic", 2048, 1536, false, 320)); }
void BM_HeifPrimary1Mpx(benchmark::State& state) { RunThumb(state, Encoded("primary.heic", 1280, 960, false, 0)); }
// The av1 flag is the only difference from the case above; it yields the AVIF file.
void BM_AvifPrimary1Mpx(benchmark::State& state) { RunThumb(state, Encoded("primary.avif", 1280, 960, true, 0)); }

BENCHMARK(BM_HeifPhoneThumbnailItem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeifThumbnailItem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeifPrimary1Mpx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvifPrimary1Mpx)->Unit(benchmark::kMillisecond);

}  // namespace
