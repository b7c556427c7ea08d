// Helpers of the C interface's tests: the files they run over, and
// thumbnails read into plain vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zanpictors.h"

namespace zan::test {

struct Rgba {
  bool made = false;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // R G B A
  std::string error;            // zan_last_error() when not made
};

Rgba ApiThumbnailFile(const std::string& path, int32_t box, const zan_settings* settings);
Rgba ApiThumbnailMemory(const std::vector<uint8_t>& bytes, int32_t box, const zan_settings* settings);

// Every file of the corpus (ZAN_CORPUS_DIR, its manifest left out) and of
// samples/, sorted; only the samples when the corpus is absent.
std::vector<std::string> CorpusAndSampleFiles();
std::vector<uint8_t> ReadAll(const std::string& path);
// A PNG file's pixels as R G B A (libpng's reading of it); empty on error.
std::vector<uint8_t> DecodePngRgba(const uint8_t* data, size_t size);

}  // namespace zan::test
