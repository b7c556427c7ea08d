// The limits a request hands its decoders: pixels weighed against the
// request's file, never against bytes inflated out of it, and charged to
// the request's work allowance before they are decoded.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/codecs.h"
#include "platform/encoders.h"
#include "platform/tiff_codec.h"
#include "platform/work.h"
#include "support/hostile_inputs.h"

namespace zan {
namespace {

using Bytes = std::vector<uint8_t>;

// Just above the pixels any picture may have whatever its data: from here
// on a picture is weighed against its bytes.
constexpr int32_t kSide = 2100;
static_assert(uint64_t(kSide) * kSide > kFreePixels);

Bytes Encoded(const std::function<void(TStream&)>& write) {
  TMemoryStream s;
  write(s);
  return Bytes(s.Memory(), s.Memory() + s.Size());
}

// An 8-bit BMP of the size, every pixel index 0.
Bytes Bmp8(int32_t width, int32_t height) {
  const uint32_t row = (uint32_t(width) + 3) & ~3u;
  const uint32_t offset = 14 + 40 + 1024;
  Bytes out{'B', 'M'};
  hostile::PutLE32(out, offset + row * uint32_t(height));
  hostile::PutLE32(out, 0);
  hostile::PutLE32(out, offset);
  for (uint32_t v : {40u, uint32_t(width), uint32_t(height)}) hostile::PutLE32(out, v);
  hostile::PutLE16(out, 1);
  hostile::PutLE16(out, 8);
  out.resize(out.size() + 24, 0);
  out.resize(out.size() + 1024 + size_t(row) * uint32_t(height), 0);
  return out;
}

TEST(DecodeLimits, PixelsAreWeighedAgainstTheRequestsFileAndChargedBeforeDecoding) {
  Bitmap32 black(kSide, kSide);
  black.Clear(0xFF000000u);
  using Decode = std::function<void(TStream&, const TzanDecodeLimits&)>;
  const struct {
    const char* kind;
    Bytes file;
    Decode decode;
  } cases[] = {
      {"PNG", hostile::BlackPng(kSide, kSide), [](TStream& s, const TzanDecodeLimits& l) { PngRead(s, l); }},
      {"JPEG", Encoded([&](TStream& s) { JpegEncode(s, black, 50); }),
       [](TStream& s, const TzanDecodeLimits& l) { JpegDecode(s, 1, nullptr, l); }},
      {"GIF", Encoded([](TStream& s) {
         GifEncode(s, kSide, kSide, Bytes(size_t(kSide) * kSide, 0), {PngColor{}, PngColor{255, 255, 255}}, -1);
       }),
       [](TStream& s, const TzanDecodeLimits& l) { GifDecodeFirstFrame(s, {}, l); }},
      {"BMP", Bmp8(kSide, kSide), [](TStream& s, const TzanDecodeLimits& l) { BmpDecode(s, {}, l); }},
      {"TIFF", Encoded([&](TStream& s) {
         TiffPage page;
         page.image = black;
         page.compression = TiffCompression::Deflate;
         TiffEncode(s, {page});
       }),
       [](TStream& s, const TzanDecodeLimits& l) {
         DecodeLimit memory(int64_t(1) << 30, 0);
         TiffDecode(s, 256, 256, memory, l);
       }},
  };
  const int64_t pixels = int64_t(kSide) * kSide;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto run = [&](int64_t fileBytes, TzanWorkAllowance* work) {
      TReadOnlyMemoryStream s(c.file.data(), c.file.size());
      c.decode(s, TzanDecodeLimits{fileBytes, work});
    };
    // The bytes the decoder is handed came out of a file of a few bytes
    // (an archive entry inflated, say): the picture is refused before
    // anything is charged or decoded.
    TzanWorkAllowance refused(int64_t(1) << 40);
    EXPECT_THROW(run(64, &refused), EOutOfResources);
    EXPECT_EQ(refused.Spent(), 0);
    // From a file that holds it, the picture's pixels are charged once.
    TzanWorkAllowance work(int64_t(1) << 40);
    EXPECT_NO_THROW(run(int64_t(c.file.size()), &work));
    EXPECT_EQ(work.Spent(), pixels);
    // An allowance that cannot take them ends the decode.
    TzanWorkAllowance small(pixels - 1);
    EXPECT_THROW(run(int64_t(c.file.size()), &small), EzanWorkExhausted);
    // Without a request, the decoder's own limits alone.
    EXPECT_NO_THROW(run(-1, nullptr));
  }
}

TEST(DecodeLimits, SourceBytesAreNeverMoreThanTheRequestsFile) {
  const struct {
    int64_t fileBytes, streamBytes, source;
  } cases[] = {{-1, 5000, 5000}, {100, 5000, 100}, {9000, 5000, 5000}, {0, 5000, 0}};
  for (const auto& c : cases) {
    const TzanDecodeLimits limits{c.fileBytes, nullptr};
    EXPECT_EQ(limits.SourceBytes(c.streamBytes), c.source) << c.fileBytes;
  }
}

}  // namespace
}  // namespace zan
