// A zlib stream for data that gains little from string matching, such as
// filtered rows of photographic thumbnails: one deflate block coded with a
// Huffman code built for the data and no matches. It costs a small fraction
// of the cheapest matching compressor and, on such data, comes out smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zan {

// The whole of `data` as one zlib stream (header, one final dynamic block,
// Adler-32). Any size, including 0.
std::vector<uint8_t> ZlibCompressHuffmanOnly(const uint8_t* data, size_t size);

// Code lengths of at most maxBits for the symbols' frequencies (0 for a
// symbol of frequency 0). Every used symbol gets a length of at least 1, and
// at least two symbols get one so that the code is complete.
std::vector<uint8_t> LimitedHuffmanLengths(const std::vector<uint32_t>& freq, int maxBits);

}  // namespace zan
