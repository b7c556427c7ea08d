// Maker notes: the input's first byte picks where a note made of the other
// bytes stands, and the whole is parsed and its previews listed:
//   0  a camera JPEG whose Exif segment holds the note in IFD0;
//   1  the same with the note in the EXIF sub-directory (tag 34665), read
//      with maker-note previews switched on;
//   2  a TIFF file with the note in IFD0;
//   3  the note parsed outside any directory.
#include <vector>

#include "exif/makernotes/makernote.h"
#include "exif/tiff_file.h"
#include "fuzz_common.h"
#include "jpeg/jpeg_file.h"
#include "meta/hooks.h"

namespace {

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// A little-endian TIFF: IFD0 with the note, or with a 34665 link to a
// directory holding the note; the note follows the directories.
std::vector<uint8_t> TiffWithNote(const uint8_t* note, size_t size, bool behindExifIFD) {
  std::vector<uint8_t> t = {'I', 'I', 42, 0};
  Put32(t, 8);
  const uint32_t noteAt = behindExifIFD ? 8 + 18 + 18 : 8 + 18;
  Put16(t, 1);
  if (behindExifIFD) {
    Put16(t, 34665);
    Put16(t, 4);
    Put32(t, 1);
    Put32(t, 8 + 18);
    Put32(t, 0);
    Put16(t, 1);
  }
  Put16(t, 37500);
  Put16(t, 7);
  Put32(t, uint32_t(size));
  Put32(t, noteAt);
  Put32(t, 0);
  t.insert(t.end(), note, note + size);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 60000) return 0;
  const uint8_t mode = data[0] % 4;
  const uint8_t* note = data + 1;
  const size_t noteSize = size - 1;
  zan::Hooks().makerNotePreviews = mode == 1;
  if (mode <= 1) {
    const std::vector<uint8_t> tiff = TiffWithNote(note, noteSize, mode == 1);
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
    const size_t length = 2 + 6 + tiff.size();
    jpeg.push_back(uint8_t(length >> 8));
    jpeg.push_back(uint8_t(length));
    jpeg.insert(jpeg.end(), {'E', 'x', 'i', 'f', 0, 0});
    jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    zan::fuzz::ParseAndList(zan::JpegFileClass(), jpeg.data(), jpeg.size());
  } else if (mode == 2) {
    const std::vector<uint8_t> tiff = TiffWithNote(note, noteSize, false);
    zan::fuzz::ParseAndList(zan::TiffIIFileClass(), tiff.data(), tiff.size());
  } else {
    zan::TReadOnlyMemoryStream s(note, noteSize);
    zan::TzanBudget budget{static_cast<int64_t>(noteSize)};
    zan::TzanMetaObject root(nullptr);
    root.SetBudget(&budget);
    zan::fuzz::Expected([&] { zan::LoadMakerNoteBlock(&root, s, int64_t(noteSize), 0); });
    zan::fuzz::Expected([&] { zan::fuzz::ListPreviews(root); });
  }
  zan::Hooks().makerNotePreviews = false;
  return 0;
}
