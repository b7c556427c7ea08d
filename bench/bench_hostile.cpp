// Time per request for small files made by hand that ask for far more than
// they hold (tests/support/hostile_inputs.h). Each must end promptly with a
// thumbnail or a clean none, whatever its segments claim. The files are left
// in the temporary folder as zan_hostile_*.jpg / .psd, for whole-process
// measurements of `zanpictors thumb` on the same bytes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "front/hooks.h"
#include "front/pipeline.h"
#include "platform/gdi.h"
#include "support/hostile_inputs.h"
#include "support/hostile_metafiles.h"

namespace {

std::string WriteHostile(const std::string& name, const zan::hostile::Bytes& bytes) {
  const std::string path = (std::filesystem::temp_directory_path() / ("zan_hostile_" + name)).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

void Run(benchmark::State& state, const std::string& path) {
  zan::LoadModule();
  const std::u16string name(path.begin(), path.end());
  // Every iteration makes the thumbnail afresh: no cache answers.
  zan::FrontEndHooks().cache = nullptr;
  for (auto _ : state) {
    ZanHBITMAP b = zan::GetPreviewBitmap(name, 256, 256);
    if (b != nullptr) zanGdiDeleteObject(b);
  }
}

void BM_Hostile(benchmark::State& state, const char* name, std::function<zan::hostile::Bytes()> make) {
  static std::string path;
  path = WriteHostile(name, make());
  Run(state, path);
}

BENCHMARK_CAPTURE(BM_Hostile, raw_previews_120, "raw120.jpg",
                  [] { return zan::hostile::ManyRawPreviewSegments(120); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, photoshop_app13_run, "app13run.jpg",
                  [] { return zan::hostile::PhotoshopResourceRun(1); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, psd_resource_run, "run.psd", [] { return zan::hostile::PsdResourceRun(1600); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, failing_jfxx_2000, "jfxx2000.jpg",
                  [] { return zan::hostile::ManyFailingJfxxSegments(2000); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, failing_jfxx_10000, "jfxx10000.jpg",
                  [] { return zan::hostile::ManyFailingJfxxSegments(10000); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, broken_jpeg_previews_2000, "broken2000.jpg",
                  [] { return zan::hostile::ManyBrokenJpegPreviews(2000); })
    ->Unit(benchmark::kMillisecond);

// Metafiles that amplify work, each class at two sizes: the time may grow
// with the file, no faster.
const bool kHostileMetafiles = [] {
  for (const zan::hostile::MetafileClass& c : zan::hostile::MetafileClasses())
    for (const int size : {c.small, c.large}) {
      const std::string name = std::to_string(size) + "-" + c.name;
      benchmark::RegisterBenchmark(("BM_HostileMetafile/" + name).c_str(),
                                   [name, make = c.make, size](benchmark::State& state) {
                                     Run(state, WriteHostile(name, make(size)));
                                   })
          ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace

// Files that amplify work rather than memory, each at two sizes (the time
// should grow with the file, no faster), with a good preview where the
// format has room for one.
BENCHMARK_CAPTURE(BM_Hostile, ole2_shared_streams_400, "shared400.doc", [] {
  return zan::hostile::CompoundDocumentOfSharedStreams(400, 64, zan::hostile::BlackPng(160, 120));
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, ole2_shared_streams_1400, "shared1400.doc", [] {
  return zan::hostile::CompoundDocumentOfSharedStreams(1400, 64, zan::hostile::BlackPng(160, 120));
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, zip_end_records_400_entries, "endrecords400.docx", [] {
  return zan::hostile::ZipWithManyEndRecords(400, zan::hostile::BlackPng(160, 120));
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, zip_end_records_1400_entries, "endrecords1400.docx", [] {
  return zan::hostile::ZipWithManyEndRecords(1400, zan::hostile::BlackPng(160, 120));
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, odt_deflate_tiff_8192, "tiff8192.odt",
                  [] { return zan::hostile::OdtWithHugeDeflateTiff(8192); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, odt_deflate_tiff_16384, "tiff16384.odt",
                  [] { return zan::hostile::OdtWithHugeDeflateTiff(16384); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, ani_8_frames_1024, "frames8.ani", [] {
  return zan::hostile::AnimatedCursorOfLargeFrames(8, 1024, zan::hostile::PngIcon(zan::hostile::BlackPng(32, 32)));
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, ani_32_frames_1024, "frames32.ani", [] {
  return zan::hostile::AnimatedCursorOfLargeFrames(32, 1024, zan::hostile::PngIcon(zan::hostile::BlackPng(32, 32)));
})->Unit(benchmark::kMillisecond);
