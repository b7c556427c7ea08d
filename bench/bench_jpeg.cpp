// JPEG decoding at 1/8, module level: libjpeg-turbo's own 1/8 decode
// against ours (platform/jpeg_eighth.cpp) on one thread and on every
// processor, for a 24-megapixel camera-style picture (4:2:0, quality 90)
// sequential without and with restart markers (one per MCU row) and
// progressive; and the whole pipeline on a camera JPEG with a Multi-Picture
// Format preview (the corpus's when present), setting on.
// Run: build/linux/bench/zan_bench --benchmark_filter=Jpeg --benchmark_repetitions=9
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "front/hooks.h"
#include "front/pipeline.h"
#include "front/render.h"
#include "front/settings.h"
#include "meta/hooks.h"
#include "module/plugin_api.h"
#include "platform/codecs.h"
#include "platform/encoders.h"
#include "platform/gdi.h"
#include "platform/system.h"

namespace {

// Gradients, blocks of two colours and noise, as in the pipeline benchmark.
zan::Bitmap32 Camera(int32_t w, int32_t h) {
  zan::Bitmap32 b(w, h);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = b.Row(y);
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t noise = (seed >> 16) & 0x1F;
      const uint32_t r = (uint32_t(x) * 255u / uint32_t(w)) ^ noise;
      const uint32_t g = (uint32_t(y) * 255u / uint32_t(h));
      const uint32_t bl = ((x / 64 + y / 64) & 1) ? 200u : 40u;
      row[x] = 0xFF000000u | ((r & 0xFF) << 16) | (g << 8) | bl;
    }
  }
  return b;
}

enum Kind { kSequential, kRestart, kProgressive };

const std::vector<uint8_t>& File(Kind kind) {
  static std::vector<uint8_t> files[3];
  std::vector<uint8_t>& f = files[kind];
  if (f.empty()) {
    zan::JpegEncodeOptions o;
    o.quality = 90;
    o.progressive = kind == kProgressive;
    o.restartInterval = kind == kRestart ? 6000 / 16 : 0;
    zan::TMemoryStream s;
    zan::JpegEncode(s, Camera(6000, 4000), o);
    f.assign(s.Memory(), s.Memory() + s.GetSize());
    // Kept in the temporary folder for the whole-process comparisons
    // (bench/side_by_side.sh).
    static const char* const names[3] = {"24mpx-sequential.jpg", "24mpx-restart.jpg", "24mpx-progressive-camera.jpg"};
    const std::string path = (std::filesystem::temp_directory_path() / (std::string("zan_bench_") + names[kind])).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
  return f;
}

// range(0): the kind; range(1): 0 libjpeg, 1 ours on one thread, 2 ours on
// every processor.
void BM_JpegEighth(benchmark::State& state) {
  const std::vector<uint8_t>& file = File(static_cast<Kind>(state.range(0)));
  const int64_t mode = state.range(1);
  zan::JpegDecodeOptions options;
  options.threads = mode == 2 ? 0 : 1;
  options.progressiveFromDc = true;
  for (auto _ : state) {
    zan::TReadOnlyMemoryStream s(file.data(), file.size());
    zan::Bitmap32 out;
    if (mode == 0) {
      out = zan::JpegDecode(s, 8);
    } else if (!zan::JpegDecodeEighth(s, options, out)) {
      state.SkipWithError("not served");
    }
    benchmark::DoNotOptimize(out.Bits());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

// The camera JPEG of the corpus with its 1440x1080 Multi-Picture Format
// preview, through the pipeline with the desktop's settings, at 256 and 512.
void BM_JpegMpfPreview(benchmark::State& state) {
  const std::filesystem::path file =
      std::filesystem::path(ZAN_BENCH_CORPUS_DIR) / "jpeg_mpf" / "Panasonic_DMC-LX7.jpg";
  if (!std::filesystem::exists(file)) {
    state.SkipWithError("corpus absent");
    return;
  }
  zan::LoadModule();
  zan::FrontEndHooks().cache = nullptr;
  const zan::PictorSettings saved = zan::Settings();
  zan::Settings().AvoidEnlargingPreviews = true;
  zan::Hooks().mpfPreviews = state.range(1) != 0;
  ListDefaultParamStruct params{};
  params.PluginInterfaceVersionHi = 2;
  zan::SetDefaultParams(&params);
  const std::u16string name = zan::Utf8ToUtf16(file.string());
  const auto box = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    ZanHBITMAP bmp = zan::GetPreviewBitmap(name, box, box);
    if (bmp == nullptr) state.SkipWithError("no thumbnail");
    zanGdiDeleteObject(bmp);
  }
  zan::Hooks().mpfPreviews = false;
  zan::Settings() = saved;
}

}  // namespace

BENCHMARK(BM_JpegEighth)
    ->ArgsProduct({{kSequential, kRestart, kProgressive}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_JpegMpfPreview)->ArgsProduct({{256, 512}, {0, 1}})->Unit(benchmark::kMillisecond);
