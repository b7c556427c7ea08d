// The JPEG XL codestream header read without a decoder (size and
// orientation), held against libjxl's reading of the same bytes, and the
// sniffers that type and size a codestream or a container from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isobmff/jxl_test_support.h"
#include "meta/jxl_header.h"
#include "meta/meta.h"

namespace zan::test {
namespace {

JxlCodestreamHeader Parse(const JxlBytes& bytes, bool& ok) {
  JxlCodestreamHeader header;
  ok = ReadJxlCodestreamHeader(bytes.data(), bytes.size(), header);
  return header;
}

TEST(JxlHeader, AgreesWithLibjxlOnEveryFormOfTheSizeHeader) {
  // Headers libjxl's encoder wrote: the short form (sides in multiples of 8
  // up to 256), the fixed aspect ratios, odd sizes, each orientation.
  struct Encoded {
    int32_t width, height, orientation;
  };
  for (const Encoded& c : {Encoded{8, 8, 1}, Encoded{256, 256, 1}, Encoded{64, 48, 2}, Encoded{40, 80, 3},
                           Encoded{120, 100, 4}, Encoded{400, 300, 5}, Encoded{330, 220, 6}, Encoded{320, 180, 7},
                           Encoded{250, 200, 8}, Encoded{33, 17, 1}, Encoded{1, 1, 6}, Encoded{9, 1000, 1}}) {
    JxlEncodeOptions options;
    options.effort = 1;
    options.orientation = c.orientation;
    const JxlBytes codestream = JxlEncode(TestPattern(c.width, c.height), options);
    JxlHeaderFacts facts;
    ASSERT_TRUE(JxlReadHeaderFacts(codestream, facts));
    bool ok = false;
    const JxlCodestreamHeader header = Parse(codestream, ok);
    ASSERT_TRUE(ok) << c.width << "x" << c.height;
    EXPECT_EQ(header.width, facts.width) << c.width << "x" << c.height;
    EXPECT_EQ(header.height, facts.height) << c.width << "x" << c.height;
    EXPECT_EQ(header.orientation, facts.orientation) << c.width << "x" << c.height;
    EXPECT_EQ(header.width, uint32_t(c.width));
    EXPECT_EQ(header.orientation, c.orientation);
  }
  // Headers of our own writer: the longest distributions, up to 2^30.
  for (const JxlHeaderFields& f : {JxlHeaderFields{513, 8193, 1}, JxlHeaderFields{300000, 20000, 8},
                                   JxlHeaderFields{1u << 30, 1u << 30, 5}, JxlHeaderFields{1, (1u << 30) - 1, 2}}) {
    const JxlBytes bytes = JxlHeaderBytes(f);
    JxlHeaderFacts facts;
    ASSERT_TRUE(JxlReadHeaderFacts(bytes, facts));
    bool ok = false;
    const JxlCodestreamHeader header = Parse(bytes, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(header.width, facts.width);
    EXPECT_EQ(header.height, facts.height);
    EXPECT_EQ(header.orientation, facts.orientation);
    EXPECT_EQ(header.width, f.width);
    EXPECT_EQ(header.height, f.height);
  }
}

TEST(JxlHeader, ShortOrForeignBytesGiveNoHeader) {
  const JxlBytes whole = JxlHeaderBytes({5000, 4000, 6});
  for (size_t cut = 0; cut < 5; ++cut) {
    bool ok = true;
    Parse(JxlBytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), ok);
    EXPECT_FALSE(ok) << cut;
  }
  bool ok = true;
  Parse({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}, ok);
  EXPECT_FALSE(ok);
}

TEST(JxlSniff, TypeAndSizeOfCodestreamsAndContainers) {
  const JxlBytes codestream = JxlHeaderBytes({4032, 3024, 6});
  // Boxes before the codestream, and parts so small that the size header
  // straddles three of them.
  const JxlBytes withBoxes = BoxCat({Box("JXL ", {0x0D, 0x0A, 0x87, 0x0A}), Box("ftyp", BoxStr("jxl ")),
                                     Box("Exif", JxlBytes(40, 0)), Box64("xml ", BoxStr("<x/>")),
                                     Box("jxlc", codestream)});
  struct Case {
    const char* name;
    JxlBytes bytes;
    int32_t width, height;
  };
  const std::vector<Case> cases = {
      {"bare", codestream, 4032, 3024},
      {"jxlc", JxlContainer(codestream), 4032, 3024},
      {"other boxes first", withBoxes, 4032, 3024},
      {"jxlp parts of 3 bytes", JxlContainer(codestream, {}, {3, 6, 9}), 4032, 3024},
      {"no codestream box", BoxCat({Box("JXL ", {0x0D, 0x0A, 0x87, 0x0A}), Box("ftyp", BoxStr("jxl "))}), 0, 0},
      {"box size past the end", BoxCat({Box("JXL ", {0x0D, 0x0A, 0x87, 0x0A}), Box("jxlc", {0xFF, 0x0A}, 4000)}), 0,
       0},
      {"size smaller than a header", BoxCat({Box("JXL ", {0x0D, 0x0A, 0x87, 0x0A}), Box("jxlc", codestream, 3)}), 0,
       0},
  };
  for (const Case& c : cases) {
    TMemoryStream s(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(GetGraphicFileType(s), "jxl") << c.name;
    EXPECT_EQ(s.Position(), 0) << c.name;
    const TSize size = GetGraphicPixelSize(s);
    EXPECT_EQ(size.cx, c.width) << c.name;
    EXPECT_EQ(size.cy, c.height) << c.name;
    EXPECT_EQ(s.Position(), 0) << c.name;
  }
  // Twelve bytes that only start like the signature box are not JPEG XL.
  JxlBytes almost = JxlContainer(codestream);
  almost[11] = 0;
  TMemoryStream s(almost.data(), almost.size());
  EXPECT_EQ(GetGraphicFileType(s), "");
}

}  // namespace
}  // namespace zan::test
