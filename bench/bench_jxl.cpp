// JPEG XL thumbnails through the whole pipeline, one per picture the decoder
// may draw: a 12-megapixel lossy codestream at 256 (its 1/8 pass), the same
// with a preview frame at 200 (the preview frame), and a 3-megapixel
// lossless one (decoded whole). The 12-megapixel file stays in the temporary
// folder (zan_bench_12mpx.jxl) for the whole-process comparisons, e.g.
//   hyperfine 'build/linux/zanpictors thumb -s 256 --ini data/thumbnailer.ini /tmp/zan_bench_12mpx.jxl -o /tmp/a.png'
//             'vipsthumbnail -s 256 /tmp/zan_bench_12mpx.jxl -o /tmp/b.png'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "front/hooks.h"
#include "front/pipeline.h"
#include "front/render.h"
#include "module/plugin_api.h"
#include "platform/encoders/jxl_encoder.h"
#include "platform/gdi.h"
#include "platform/system.h"

namespace {

// A photograph-like picture: smooth light, a little grain, a few edges.
zan::Bitmap32 Scene(int32_t w, int32_t h) {
  zan::Bitmap32 b(w, h);
  uint32_t seed = 99;
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = b.Row(y);
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t grain = (seed >> 16) & 7;
      const uint32_t r = (uint32_t(x) * 200u / uint32_t(w)) + grain;
      const uint32_t g = (uint32_t(y) * 180u / uint32_t(h)) + grain;
      const uint32_t bl = ((x / 300 + y / 300) & 1) ? 170u + grain : 60u + grain;
      row[x] = 0xFF000000u | (r << 16) | (g << 8) | bl;
    }
  }
  return b;
}

std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = (std::filesystem::temp_directory_path() / ("zan_bench_" + name)).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

const std::string& Lossy12Mpx() {
  static const std::string path = Write("12mpx.jxl", zan::JxlEncode(Scene(4032, 3024)));
  return path;
}

const std::string& Lossy12MpxWithPreview() {
  static const std::string path =
      Write("12mpx-preview.jxl", zan::JxlEncodeWithPreview(Scene(4032, 3024), Scene(320, 240)));
  return path;
}

const std::string& Lossless3Mpx() {
  static const std::string path = [] {
    zan::JxlEncodeOptions o;
    o.distance = 0.0f;
    o.effort = 2;
    return Write("3mpx-lossless.jxl", zan::JxlEncode(Scene(2000, 1500), o));
  }();
  return path;
}

void RunThumb(benchmark::State& state, const std::string& path, int32_t box) {
  zan::LoadModule();
  // Every iteration makes the thumbnail afresh: no cache answers.
  zan::FrontEndHooks().cache = nullptr;
  ListDefaultParamStruct params{};
  params.PluginInterfaceVersionHi = 2;
  zan::SetDefaultParams(&params);
  const std::u16string name = zan::Utf8ToUtf16(path);
  for (auto _ : state) {
    ZanHBITMAP bmp = zan::GetPreviewBitmap(name, box, box);
    if (bmp == nullptr) state.SkipWithError("no thumbnail");
    zanGdiDeleteObject(bmp);
  }
}

void BM_Jxl12MpxOnePass(benchmark::State& state) { RunThumb(state, Lossy12Mpx(), 256); }
void BM_Jxl12MpxPreviewFrame(benchmark::State& state) { RunThumb(state, Lossy12MpxWithPreview(), 200); }
void BM_Jxl3MpxLosslessWhole(benchmark::State& state) { RunThumb(state, Lossless3Mpx(), 256); }

}  // namespace

BENCHMARK(BM_Jxl12MpxOnePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jxl12MpxPreviewFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jxl3MpxLosslessWhole)->Unit(benchmark::kMillisecond);
