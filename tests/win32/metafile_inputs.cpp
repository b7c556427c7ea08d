// zan_metafile_inputs: writes metafiles whose records lie about their inner
// data (a text record's string outside the record, a polygon count that
// overruns it, a bitmap header or bits offset past its end, record sizes of
// 0, not a multiple of 4 or past the end of the file), and two sound ones
// that must give a picture. The module must survive every one.
//   zan_metafile_inputs OUT_DIR
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// An EMF of one inch at 96 dpi around the given records, with a red brush
// selected and a rectangle drawn first (so a sound file has something to
// show).
Bytes Emf(const Bytes& records) {
  Bytes b;
  Put(b, 1, 4);
  Put(b, 108, 4);
  for (uint32_t v : {0u, 0u, 95u, 95u, 0u, 0u, 2540u, 2540u}) Put(b, v, 4);
  Put(b, 0x464D4520, 4);
  Put(b, 0x10000, 4);
  Put(b, 0, 4);  // bytes, set below
  Put(b, 0, 4);  // records
  Put(b, 4, 2);  // handles
  Put(b, 0, 2);
  for (int i = 0; i < 3; ++i) Put(b, 0, 4);
  for (uint32_t v : {960u, 960u, 254u, 254u}) Put(b, v, 4);
  while (b.size() < 108) b.push_back(0);
  auto rec = [&](uint32_t type, std::vector<uint32_t> values) {
    Put(b, type, 4);
    Put(b, uint32_t(8 + 4 * values.size()), 4);
    for (uint32_t v : values) Put(b, v, 4);
  };
  rec(39, {1, 0, 0x0000FF, 0});  // CREATEBRUSHINDIRECT
  rec(37, {1});                  // SELECTOBJECT
  rec(43, {10, 10, 80, 80});     // RECTANGLE
  b.insert(b.end(), records.begin(), records.end());
  rec(14, {0, 16, 20});          // EOF
  for (int i = 0; i < 4; ++i) b[48 + i] = uint8_t(b.size() >> (8 * i));
  return b;
}

Bytes Record(uint32_t type, uint32_t size, std::vector<uint32_t> values) {
  Bytes b;
  Put(b, type, 4);
  Put(b, size, 4);
  for (uint32_t v : values) Put(b, v, 4);
  return b;
}

// EXTTEXTOUTW with the given character count and string offset.
Bytes Text(uint32_t chars, uint32_t offString) {
  Bytes b = Record(84, 84, {0, 0, 0, 0, 1, 0, 0, 10, 10, chars, offString, 0, 0, 0, 0, 0, 0});
  Put(b, 0x00410041, 4);
  Put(b, 0x00410041, 4);
  return b;
}

// STRETCHDIBITS of a 2 x 2 24-bit bitmap with the given offsets.
Bytes StretchDib(uint32_t offBmi, uint32_t offBits, uint32_t cbBits) {
  Bytes b = Record(81, 136, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, offBmi, 40, offBits, cbBits, 0, 0x00CC0020, 20, 20});
  for (uint32_t v : {40u, 2u, 2u}) Put(b, v, 4);
  Put(b, 1, 2);
  Put(b, 24, 2);
  for (int i = 0; i < 6; ++i) Put(b, 0, 4);
  for (int i = 0; i < 16; ++i) b.push_back(0x80);
  return b;
}

// A placeable WMF of one inch around the given records.
Bytes Wmf(const Bytes& records) {
  Bytes b = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0};
  for (uint32_t v : {0u, 0u, 1000u, 1000u, 1000u}) Put(b, v, 2);
  Put(b, 0, 4);
  Put(b, 0, 2);
  for (uint32_t v : {1u, 9u, 0x300u}) Put(b, v, 2);
  Put(b, 0, 4);
  Put(b, 2, 2);
  Put(b, 0, 4);
  Put(b, 0, 2);
  auto rec = [&](uint16_t fn, std::vector<uint16_t> params) {
    Put(b, uint32_t(3 + params.size()), 4);
    Put(b, fn, 2);
    for (uint16_t v : params) Put(b, v, 2);
  };
  rec(0x020C, {1000, 1000});        // SETWINDOWEXT
  rec(0x02FC, {0, 0x00FF, 0, 0});   // CREATEBRUSHINDIRECT
  rec(0x012D, {0});                 // SELECTOBJECT
  rec(0x041B, {800, 800, 100, 100});  // RECTANGLE
  b.insert(b.end(), records.begin(), records.end());
  rec(0, {});
  return b;
}

Bytes WmfRecord(uint32_t words, uint16_t fn, std::vector<uint16_t> params) {
  Bytes b;
  Put(b, words, 4);
  Put(b, fn, 2);
  for (uint16_t v : params) Put(b, v, 2);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zan_metafile_inputs OUT_DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"sound.emf", Emf({})},
      {"sound.wmf", Wmf({})},
      {"bad-text-string-outside.emf", Emf(Text(4, 0x7FFFFFF0))},
      {"bad-text-length-overrun.emf", Emf(Text(0x20000000, 76))},
      {"bad-polygon-count-overrun.emf", Emf(Record(3, 36, {0, 0, 0, 0, 0x10000000, 5, 5}))},
      {"bad-polypolygon-counts.emf", Emf(Record(8, 52, {0, 0, 0, 0, 1, 2, 0x7FFFFFFF, 1, 1, 2, 2}))},
      {"bad-bitmap-header-past-end.emf", Emf(StretchDib(0x10000, 120, 16))},
      {"bad-bitmap-bits-past-end.emf", Emf(StretchDib(80, 0x7FFFFF00, 16))},
      {"bad-bitmap-bits-short.emf", Emf(StretchDib(80, 120, 4))},
      {"bad-record-size-zero.emf", Emf(Record(43, 0, {0, 0, 50, 50}))},
      {"bad-record-size-unaligned.emf", Emf(Record(43, 22, {0, 0, 50, 50}))},
      {"bad-record-size-past-end.emf", Emf(Record(43, 0x01000000, {0, 0, 50, 50}))},
      {"bad-text-overrun.wmf", Wmf(WmfRecord(5, 0x0521, {0x7FFF, 0x4141}))},
      {"bad-exttext-overrun.wmf", Wmf(WmfRecord(7, 0x0A32, {10, 10, 0x7FFF, 0}))},
      {"bad-polygon-overrun.wmf", Wmf(WmfRecord(6, 0x0324, {0x7FFF, 1, 1}))},
      {"bad-polypolygon-overrun.wmf", Wmf(WmfRecord(7, 0x0538, {2, 0x7FFF, 0x7FFF, 1}))},
      {"bad-stretchdib-short.wmf", Wmf(WmfRecord(3 + 21, 0x0F43, {0x0020, 0x00CC, 0, 2, 2, 0, 0, 10, 10, 0, 0,
                                                                    40, 0, 2, 0, 2, 0, 1, 24, 0, 0}))},
      {"bad-record-size-zero.wmf", Wmf(WmfRecord(0, 0x041B, {10, 10, 0, 0}))},
      {"bad-record-size-past-end.wmf", Wmf(WmfRecord(0x00FFFFFF, 0x041B, {10, 10, 0, 0}))},
      {"bad-font-unterminated.wmf", Wmf(WmfRecord(3 + 9 + 2, 0x02FB, {10, 0, 0, 0, 400, 0, 0, 0, 0, 0x4141, 0x4141}))},
  };
  for (const auto& [name, bytes] : files) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      std::fprintf(stderr, "zan_metafile_inputs: cannot write %s\n", path.c_str());
      if (f != nullptr) std::fclose(f);
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
