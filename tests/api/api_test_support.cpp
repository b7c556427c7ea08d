/*
 * Wraps the C interface's thumbnail calls so that tests compare plain Rgba values: each call asks
 * for RGBA in a square box, and FromThumbnail copies the pixels and frees the library's buffer, or
 * keeps the message on failure. It also gathers the test files, reads whole files and decodes PNG
 * bytes with libpng.
 */
#include "api/api_test_support.h"

#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zan::test {

namespace {

// The pixels are copied before zan_free releases the buffer, so the Rgba owns its bytes; on
// failure only the message is kept.
Rgba FromThumbnail(zan_status status, zan_thumbnail& t) {
  Rgba out;
  if (status != ZAN_OK) {
    out.error = zan_last_error();
    return out;
  }
  out.made = true;
  out.width = t.width;
  out.height = t.height;
  out.pixels.assign(t.data, t.data + t.size);
  zan_free(t.data);
  return out;
}

}  // namespace

Rgba ApiThumbnailFile(const std::string& path, int32_t box, const zan_settings* settings) {
  zan_thumbnail t{};
  const zan_status status = zan_thumbnail_file(path.c_str(), box, box, settings, ZAN_FORMAT_RGBA, &t);
  return FromThumbnail(status, t);
}

Rgba ApiThumbnailMemory(const std::vector<uint8_t>& bytes, int32_t box, const zan_settings* settings) {
  zan_thumbnail t{};
  const zan_status status = zan_thumbnail_memory(bytes.data(), bytes.size(), box, box, settings, ZAN_FORMAT_RGBA, &t);
  return FromThumbnail(status, t);
}

std::vector<std::string> CorpusAndSampleFiles() {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  for (const char* dir : {ZAN_CORPUS_DIR, ZAN_SOURCE_DIR "/samples"}) {
    // An error such as an absent corpus directory ends that directory's walk without throwing;
    // clearing ec afterwards lets samples/ still be walked.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string name = it->path().filename().string();
      if (name == "manifest.tsv" || name.ends_with(".cpp") || name.ends_with(".md")) continue;
      files.push_back(it->path().string());
    }
    ec.clear();
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> DecodePngRgba(const uint8_t* data, size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return {};
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE after the format is set to RGBA gives width times height times 4 bytes.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

}  // namespace zan::test
