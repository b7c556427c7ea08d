// Writes the seed files of the raw fuzz target into fuzz/corpus/raw/: each
// layout with a JPEG (carrying Exif and a thumbnail) in its preview slots,
// and variants with lying offsets. Disabled: run it on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='*FuzzSeeds.*'
#include <gtest/gtest.h>

#include "raw/raw_writer.h"
#include "support/fixtures.h"

namespace zan {
namespace {

TEST(RawFuzzSeeds, DISABLED_Write) {
  const test::Bytes thumb = test::SolidJpeg(16, 12, 0xFF0000FFu);
  const test::Bytes jpeg = test::CameraJpeg(48, 32, 0xFFFF0000u, 6, thumb);
  test::WriteFuzzSeed("raw", "preview.raf", test::RafFile({jpeg}));
  test::WriteFuzzSeed("raw", "lying-length.raf", test::RafFile({jpeg, {}, 0x7FFFFFFFu}));
  test::WriteFuzzSeed("raw", "jpgfromraw.rw2", test::Rw2File(jpeg, 8));
  test::WriteFuzzSeed("raw", "maker-note.orf", test::OrfFile(test::OlympusNote(thumb, jpeg), 3));
  test::WriteFuzzSeed("raw", "om-system.orf",
                      test::OrfFile(test::OlympusNote(thumb, jpeg, {}, std::string("OM SYSTEM\0\0\0II\x04\0", 16)), 1));
  test::WriteFuzzSeed("raw", "heaps.crw",
                      test::CrwFile(test::CiffHeap({{0x2007, jpeg},
                                                    {0x300A, test::CiffHeap({{0x1810, test::CiffImageInfo(90)},
                                                                             {0x2008, thumb}})}})));
  test::WriteFuzzSeed("raw", "minolta.mrw", test::MrwFile(jpeg, 6));
  test::WriteFuzzSeed("raw", "sections.x3f", test::X3fFile({{thumb}, {jpeg}, {thumb, 3}}));
}

}  // namespace
}  // namespace zan
