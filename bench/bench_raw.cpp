// Raw camera files and camera videos through the whole pipeline at a 256
// box with the desktop's settings: the corpus's CR3 and RAF (when the
// corpus is at hand), and files of camera sizes the benchmark writes once:
// a CR3 with a 160 x 120 thumbnail, a 1620 x 1080 preview and a 24-megapixel
// JPEG track, a RAF whose JPEG is 1920 x 1280 (with its Exif thumbnail)
// before 20 MB of sensor data, and an MP4 whose user data holds a 960 x 540
// thumbnail before 20 MB of media data.
// Run: build/linux/bench/zan_bench --benchmark_filter=Raw --benchmark_repetitions=9
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exif/tiff_builder.h"
#include "front/hooks.h"
#include "meta/hooks.h"
#include "front/pipeline.h"
#include "front/render.h"
#include "front/settings.h"
#include "isobmff/movie_writer.h"
#include "module/plugin_api.h"
#include "platform/encoders.h"
#include "platform/gdi.h"
#include "platform/system.h"
#include "raw/raw_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes a w x h gradient with 64-pixel blue squares at quality 85 and returns the JPEG bytes.
Bytes Jpeg(int32_t w, int32_t h) {
  zan::Bitmap32 b(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t r = uint32_t(x) * 255u / uint32_t(w), g = uint32_t(y) * 255u / uint32_t(h);
      b.SetPixel(x, y, 0xFF000000u | (r << 16) | (g << 8) | (((x / 64 + y / 64) & 1) ? 200u : 40u));
    }
  zan::TMemoryStream s;
  zan::JpegEncode(s, b, 85);
  return Bytes(s.Memory(), s.Memory() + s.GetSize());
}

// The file once, in the temporary folder.
std::string Written(const std::string& name, Bytes (*make)()) {
  const std::string path = (std::filesystem::temp_directory_path() / ("zan_bench_" + name)).string();
  // The maker runs only when the file is absent. A file left by an earlier run is reused even if
  // the maker has since changed.
  if (!std::filesystem::exists(path)) {
    const Bytes bytes = make();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  return path;
}

// Fills the CR3 with a 160 x 120 thumbnail, a 1620 x 1080 preview and a 6000 x 4000 full JPEG. The
// first metadata block gets a TIFF directory holding Make (271) "Canon" and Orientation (274) 1.
Bytes CameraCr3() {
  zan::test::Cr3Options o;
  o.thumbnail = Jpeg(160, 120);
  o.preview = Jpeg(1620, 1080);
  o.full = Jpeg(6000, 4000);
  zan::test::TiffBuilder t(false);
  t.AddIfd().entries = {t.Ascii(271, "Canon"), t.Short(274, {1})};
  o.cmt1 = t.Build();
  return zan::test::Cr3File(o);
}

Bytes CameraRaf() {
  // The Exif block inside the RAF's JPEG has IFD0 with Orientation 1 and IFD1 with Compression 6
  // (JPEG). IFD1 also has tags 513 and 514, which point at the 160 x 120 thumbnail stored as a
  // blob.
  Bytes raf = zan::test::RafFile({zan::test::JpegWithExif({[] {
                                                             zan::test::TiffBuilder t(false);
                                                             const Bytes thumb = Jpeg(160, 120);
                                                             const int blob = t.AddBlob(thumb);
                                                             t.AddIfd().entries = {t.Short(274, {1})};
                                                             t.AddIfd().entries = {t.Short(259, {6}), t.BlobOffset(513, blob),
                                                                                   t.Long(514, {uint32_t(thumb.size())})};
                                                             return t.Build();
                                                           }()},
                                                           Jpeg(1920, 1280))});
  // Appends 20 << 20 = 20,971,520 bytes of 0x5A after the embedded JPEG, giving the file a
  // camera-like size behind its preview.
  raf.resize(raf.size() + (size_t(20) << 20), 0x5A);
  return raf;
}

Bytes CameraMp4() {
  const Bytes thumb = Jpeg(960, 540);
  // The thmb box holds a 32-bit zero, the string "jpeg" and the 960 x 540 JPEG, inside a movie
  // whose brand is mp42.
  Bytes mp4 = zan::test::MovieFile(
      "mp42", zan::test::Box("thmb", zan::test::BoxCat({zan::test::BE32(0), zan::test::BoxStr("jpeg"), thumb})));
  // The 20 MiB of media data is appended after the movie, so it follows the thumbnail in the file.
  const Bytes mdat = zan::test::Box("mdat", Bytes(size_t(20) << 20, 0x11));
  mp4.insert(mp4.end(), mdat.begin(), mdat.end());
  return mp4;
}

void RunThumb(benchmark::State& state, const std::string& path) {
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("file absent");
    return;
  }
  zan::LoadModule();
  zan::FrontEndHooks().cache = nullptr;
  zan::Settings().AvoidEnlargingPreviews = true;
  // Preview sources from SubIFDs and maker notes are switched on for this group. After the loop
  // they are set back to false, not to their values before the run.
  zan::Hooks().subIFDPreviews = true;
  zan::Hooks().makerNotePreviews = true;
  ListDefaultParamStruct params{};
  params.PluginInterfaceVersionHi = 2;
  zan::SetDefaultParams(&params);
  const std::u16string name = zan::Utf8ToUtf16(path);
  for (auto _ : state) {
    ZanHBITMAP bmp = zan::GetPreviewBitmap(name, 256, 256);
    if (bmp == nullptr) state.SkipWithError("no thumbnail");
    zanGdiDeleteObject(bmp);
  }
  zan::Settings().AvoidEnlargingPreviews = false;
  zan::Hooks().subIFDPreviews = false;
  zan::Hooks().makerNotePreviews = false;
}

// Corpus paths are resolved at run time; without the corpus, RunThumb skips the benchmark.
void BM_RawCorpusCr3(benchmark::State& state) { RunThumb(state, std::string(ZAN_CORPUS_DIR) + "/cr3/Canon-R6-pruned.cr3"); }
void BM_RawCorpusRaf(benchmark::State& state) { RunThumb(state, std::string(ZAN_CORPUS_DIR) + "/raf/FujiFilm_S5Pro.raf"); }
void BM_RawCameraCr3(benchmark::State& state) { RunThumb(state, Written("camera.cr3", CameraCr3)); }
void BM_RawCameraRaf(benchmark::State& state) { RunThumb(state, Written("camera.raf", CameraRaf)); }
void BM_RawCameraMp4(benchmark::State& state) { RunThumb(state, Written("camera.mp4", CameraMp4)); }

BENCHMARK(BM_RawCorpusCr3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCorpusRaf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCameraCr3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCameraRaf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCameraMp4)->Unit(benchmark::kMillisecond);

}  // namespace
