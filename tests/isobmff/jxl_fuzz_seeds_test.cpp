// Writes the JPEG XL fuzz target's seed files into fuzz/corpus/jxl/: small
// codestreams of each kind the decoder tells apart (lossy, lossless with
// alpha, grey, progressive, turned, with a preview frame), containers with
// an Exif box and codestream parts, and damaged ones (parts out of order,
// lying box sizes, a header that claims a huge picture). Disabled: run it on
// purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='JxlFuzzSeeds.*'
#include <gtest/gtest.h>

#include "isobmff/jxl_test_support.h"

namespace zan {
namespace {

using test::BE32;
using test::Box;
using test::Box64;
using test::BoxCat;
using test::BoxStr;
using test::JxlBytes;
using test::Smooth;

JxlBytes Encode(int32_t w, int32_t h, float distance, void (*tweak)(JxlEncodeOptions&) = nullptr) {
  JxlEncodeOptions o;
  o.effort = 1;
  o.distance = distance;
  if (tweak != nullptr) tweak(o);
  Bitmap32 picture = Smooth(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (x < w / 2) picture.SetPixel(x, y, (picture.Pixel(x, y) & 0xFFFFFFu) | 0x60000000u);
  return JxlEncode(picture, o);
}

TEST(JxlFuzzSeeds, DISABLED_Write) {
  const JxlBytes lossy = Encode(64, 48, 1.0f);
  test::WriteFuzzSeed("jxl", "lossy.jxl", lossy);
  test::WriteFuzzSeed("jxl", "lossless-alpha.jxl", Encode(32, 24, 0.0f, [](JxlEncodeOptions& o) { o.alpha = true; }));
  test::WriteFuzzSeed("jxl", "lossy-alpha.jxl", Encode(40, 40, 2.0f, [](JxlEncodeOptions& o) { o.alpha = true; }));
  test::WriteFuzzSeed("jxl", "grey.jxl", Encode(33, 17, 0.0f, [](JxlEncodeOptions& o) { o.grey = true; }));
  test::WriteFuzzSeed("jxl", "progressive.jxl", Encode(64, 64, 3.0f, [](JxlEncodeOptions& o) { o.progressive = true; }));
  test::WriteFuzzSeed("jxl", "turned.jxl", Encode(48, 32, 2.0f, [](JxlEncodeOptions& o) { o.orientation = 6; }));
  JxlEncodeOptions small;
  small.effort = 1;
  small.distance = 3.0f;
  small.orientation = 8;
  test::WriteFuzzSeed("jxl", "preview-frame.jxl", JxlEncodeWithPreview(Smooth(80, 64), Smooth(20, 16, 2), small));

  const JxlBytes exif = test::JxlExifBody(6, 16, 12);
  test::WriteFuzzSeed("jxl", "container-exif-parts.jxl", test::JxlContainer(lossy, exif, {2, 9, 40}));
  test::WriteFuzzSeed("jxl", "container-jxlc.jxl", test::JxlContainer(lossy));

  const JxlBytes head = BoxCat({Box("JXL ", {0x0D, 0x0A, 0x87, 0x0A}), Box("ftyp", BoxStr("jxl "))});
  const JxlBytes a(lossy.begin(), lossy.begin() + 30), b(lossy.begin() + 30, lossy.end());
  test::WriteFuzzSeed("jxl", "parts-out-of-order.jxl",
                      BoxCat({head, Box("jxlp", BoxCat({BE32(0x80000001u), b})), Box("jxlp", BoxCat({BE32(0), a}))}));
  test::WriteFuzzSeed("jxl", "lying-sizes.jxl",
                      BoxCat({head, Box("Exif", exif, 70000), Box64("jxlc", lossy, ~0ull >> 2), Box("free", {}, 3)}));
  JxlBytes huge = JxlHeaderBytes({1u << 30, 1u << 30, 1});
  huge.insert(huge.end(), lossy.begin() + static_cast<std::ptrdiff_t>(JxlFirstFrameOffset(lossy)), lossy.end());
  test::WriteFuzzSeed("jxl", "huge-size.jxl", huge);
  JxlBytes large = JxlHeaderBytes({8000, 6000, 1});
  large.insert(large.end(), lossy.begin() + static_cast<std::ptrdiff_t>(JxlFirstFrameOffset(lossy)), lossy.end());
  test::WriteFuzzSeed("jxl", "claims-48mp.jxl", large);
}

}  // namespace
}  // namespace zan
