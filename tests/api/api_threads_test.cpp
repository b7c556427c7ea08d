// Calls on different threads at once: eight threads thumbnail different
// files, each with its own settings, and every answer equals the one the
// same call gives alone. Also built under ThreadSanitizer (the linux-tsan
// preset), where any unguarded state the calls share is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_support.h"
#include "zanpictors.h"

namespace zan::test {
namespace {

struct Job {
  std::string path;
  std::vector<uint8_t> bytes;  // for the calls from memory
  Rgba expected[2];            // with the default settings, with the desktop's
};

TEST(CApiThreads, EightThreadsOnDifferentFilesGiveWhatEachCallGivesAlone) {
  // One file of each kind the samples hold: JPEG (baseline, with EXIF),
  // raw files (TIFF-based, with their maker notes), Photoshop, PNG, GIF,
  // TIFF, icons and cursors, and metafiles drawn by Cairo.
  const char* names[] = {"landscape.jpg", "camera-exif.jpg", "camera.nef", "document.psd",  "disc-alpha.png",
                         "ring.gif",      "two-images.tif",  "drawing.emf", "spinner.ani", "disc.ico",
                         "camera.cr2",    "drawing.wmf",     "camera.dng",  "pointer.cur", "landscape.bmp"};
  zan_settings settings[2];
  zan_settings_init(&settings[0]);
  zan_settings_init(&settings[1]);
  // The desktop thumbnailer's settings: they change the answer for the
  // camera JPEG (its small EXIF thumbnail is not enlarged).
  for (const char* key : {"AvoidEnlargingPreviews", "SubIFDPreviews", "MakerNotePreviews", "MPFPreviews"})
    ASSERT_EQ(zan_settings_set(&settings[1], key, "1"), ZAN_OK);
  std::vector<Job> jobs;
  int differ = 0;
  for (const char* name : names) {
    Job job;
    job.path = std::string(ZAN_SOURCE_DIR) + "/samples/" + name;
    job.bytes = ReadAll(job.path);
    for (int s = 0; s < 2; ++s) {
      job.expected[s] = ApiThumbnailFile(job.path, 192, &settings[s]);
      ASSERT_TRUE(job.expected[s].made) << name << ": " << job.expected[s].error;
    }
    differ += job.expected[0].pixels != job.expected[1].pixels;
    jobs.push_back(std::move(job));
  }
  ASSERT_GT(differ, 0) << "the two settings give the same thumbnails: the test could not tell them apart";

  constexpr int kThreads = 8;
  constexpr int kRounds = 2;
  std::atomic<int> mismatches{0};
  std::atomic<int> calls{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // Each thread starts at its own file and settings, so that at any
        // moment the threads work on different files.
        for (size_t k = 0; k < jobs.size(); ++k) {
          const Job& job = jobs[(size_t(t) + k) % jobs.size()];
          const int s = (t + round) % 2;
          const Rgba got = (k + round) % 2 == 0 ? ApiThumbnailFile(job.path, 192, &settings[s])
                                                : ApiThumbnailMemory(job.bytes, 192, &settings[s]);
          ++calls;
          if (!got.made || got.width != job.expected[s].width || got.height != job.expected[s].height ||
              got.pixels != job.expected[s].pixels)
            ++mismatches;
        }
      }
    });
  }
  go = true;
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(calls.load(), kThreads * kRounds * static_cast<int>(jobs.size()));
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace zan::test
