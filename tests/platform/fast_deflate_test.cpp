// The Huffman-only zlib writer behind the tools' default PNG level: its
// code lengths stay within deflate's 15 bits and form a complete code, and
// libpng reads back exactly the pixels of pictures whose filtered bytes
// take one value, two values, or skewed frequencies that need limiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codecs.h"
#include "platform/fast_deflate.h"

namespace zan {
namespace {

// Kraft sum of the lengths in units of 2^-15 (a complete code sums to 2^15).
uint64_t KraftSum(const std::vector<uint8_t>& lengths) {
  uint64_t sum = 0;
  for (uint8_t l : lengths)
    if (l != 0) sum += uint64_t(1) << (15 - l);
  return sum;
}

// Frequencies of a Fibonacci series: an unlimited Huffman code for them is
// as deep as the series is long.
std::vector<uint32_t> Fibonacci(size_t n) {
  std::vector<uint32_t> f(n);
  for (size_t i = 0; i < n; ++i) f[i] = i < 2 ? 1 : f[i - 1] + f[i - 2];
  return f;
}

TEST(PlatformFastDeflate, CodeLengthsAreLimitedAndComplete) {
  struct Case {
    const char* what;
    std::vector<uint32_t> freq;
  };
  std::vector<uint32_t> one(257, 0), two(257, 0), flat(257, 1), fib = Fibonacci(25);
  one[200] = 9;
  two[0] = 1, two[256] = 1000;
  fib.resize(257, 0);
  for (const Case& c : {Case{"one symbol", one}, Case{"two symbols", two}, Case{"all equal", flat},
                        Case{"Fibonacci, 25 deep unlimited", fib}}) {
    const std::vector<uint8_t> lengths = LimitedHuffmanLengths(c.freq, 15);
    EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), 15) << c.what;
    EXPECT_EQ(KraftSum(lengths), uint64_t(1) << 15) << c.what;
    for (size_t s = 0; s < c.freq.size(); ++s) {
      if (c.freq[s] != 0) {
        EXPECT_NE(lengths[s], 0) << c.what << " symbol " << s;
      }
    }
  }
  // Rarer symbols never get shorter codes than more frequent ones.
  const std::vector<uint8_t> lengths = LimitedHuffmanLengths(fib, 15);
  for (size_t s = 1; s < 25; ++s) EXPECT_LE(lengths[s], lengths[s - 1]) << s;
}

// Pixels whose Sub-filtered bytes are the given sequence, row after row.
std::vector<uint32_t> PixelsWithDifferences(const std::vector<uint8_t>& diffs, int32_t w, int32_t h) {
  std::vector<uint32_t> pixels(size_t(w) * h);
  size_t k = 0;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    for (int32_t x = 0; x < w; ++x) {
      r = uint8_t(r + diffs[k++ % diffs.size()]);
      g = uint8_t(g + diffs[k++ % diffs.size()]);
      b = uint8_t(b + diffs[k++ % diffs.size()]);
      a = uint8_t(a + diffs[k++ % diffs.size()]);
      pixels[size_t(y) * w + x] = uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
  }
  return pixels;
}

TEST(PlatformFastDeflate, PngRoundTripsAtTheDefaultLevel) {
  // Byte v appears Fibonacci(v) times, shuffled by a fixed stride.
  std::vector<uint8_t> skewed;
  const std::vector<uint32_t> fib = Fibonacci(22);
  for (size_t v = 0; v < fib.size(); ++v) skewed.insert(skewed.end(), fib[v], uint8_t(v * 11));
  std::vector<uint8_t> shuffled(skewed.size());
  for (size_t i = 0; i < skewed.size(); ++i) shuffled[(i * 7919) % skewed.size()] = skewed[i];
  struct Case {
    const char* what;
    std::vector<uint8_t> diffs;
    int32_t w, h;
  };
  for (const Case& c : {Case{"constant", {0}, 64, 3}, Case{"two values", {0, 1}, 5, 7},
                        Case{"skewed", shuffled, 180, 40}, Case{"one pixel", {9}, 1, 1}}) {
    const std::vector<uint32_t> pixels = PixelsWithDifferences(c.diffs, c.w, c.h);
    TMemoryStream s;
    PngWriteArgb(s, pixels.data(), c.w, c.h, true, 1);
    s.SetPosition(0);
    const PngImage out = PngRead(s);
    ASSERT_EQ(out.width, c.w) << c.what;
    ASSERT_EQ(out.height, c.h) << c.what;
    int wrong = 0;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const uint32_t p = pixels[size_t(y) * c.w + x];
        const uint8_t* q = out.PixelPtr(x, y);
        wrong += (q[0] == uint8_t(p >> 16) && q[1] == uint8_t(p >> 8) && q[2] == uint8_t(p) &&
                  q[3] == uint8_t(p >> 24))
                     ? 0
                     : 1;
      }
    EXPECT_EQ(wrong, 0) << c.what;
  }
}

}  // namespace
}  // namespace zan
