// Small files made by hand that ask a thumbnailer for far more than they
// hold: previews whose size fields claim millions of pixels, thousands of
// previews that do not decode. Shared by the tests, the benchmark of these
// inputs and the fuzz seeds. Each takes an optional good JPEG preview that
// is placed after the hostile part: the right answer is then that preview.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zan::hostile {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
inline void PutStr(Bytes& out, const std::string& s) {
  for (char c : s) out.push_back(static_cast<uint8_t>(c));
}
inline void PutBE16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void PutBE32(Bytes& out, uint32_t v) {
  PutBE16(out, v >> 16);
  PutBE16(out, v & 0xFFFF);
}

// One JPEG marker segment (payloads up to 65533 bytes).
inline void PutSegment(Bytes& out, uint8_t marker, const Bytes& payload) {
  out.push_back(0xFF);
  out.push_back(marker);
  PutBE16(out, static_cast<uint32_t>(payload.size() + 2));
  Put(out, payload);
}

// A QVGA segment (APP2) carrying a ready JPEG: the good preview.
inline void PutQvgaPreview(Bytes& out, const Bytes& jpeg) {
  if (jpeg.empty() || jpeg.size() > 65000) return;
  Bytes payload;
  PutStr(payload, std::string("QVGA\0", 5));
  Put(payload, jpeg);
  PutSegment(out, 0xE2, payload);
}

// The end of a JPEG that has no picture of its own: start of scan, end.
inline void PutEnd(Bytes& out) {
  out.push_back(0xFF);
  out.push_back(0xD9);
}

// `count` prv segments (APP10), each a raw 24-bit preview whose fields claim
// width x height pixels and hold none of them (about 30 bytes a segment).
inline Bytes ManyRawPreviewSegments(int count, const Bytes& good = {}, uint32_t width = 2000,
                                    uint32_t height = 2700) {
  Bytes out{0xFF, 0xD8};
  for (int i = 0; i < count; ++i) {
    Bytes payload;
    PutStr(payload, "prv0");
    PutBE16(payload, 24);
    PutBE16(payload, width);
    PutBE16(payload, height);
    payload.insert(payload.end(), 16, 0xEE);
    payload.insert(payload.end(), {1, 2, 3, 4});
    PutSegment(out, 0xEA, payload);
  }
  PutQvgaPreview(out, good);
  PutEnd(out);
  return out;
}

// Photoshop thumbnail resources (1036, raw format 0) claiming width x height
// 24-bit pixels each, with no pixel data: `count` of them back to back.
inline Bytes RawThumbnailResources(int count, uint32_t width = 2000, uint32_t height = 2700) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    PutStr(out, "8BIM");
    PutBE16(out, 1036);
    PutBE16(out, 0);  // empty name, padded
    PutBE32(out, 28);
    PutBE32(out, 0);  // raw rows
    PutBE32(out, width);
    PutBE32(out, height);
    PutBE32(out, width * 3);
    PutBE32(out, width * 3 * height);
    PutBE32(out, 0);
    PutBE16(out, 24);
    PutBE16(out, 1);
  }
  return out;
}

// A JPEG whose APP13 segments hold runs of such resources (about 1,600 a
// segment), `segments` of them.
inline Bytes PhotoshopResourceRun(int segments, const Bytes& good = {}) {
  Bytes out{0xFF, 0xD8};
  for (int s = 0; s < segments; ++s) {
    Bytes payload;
    PutStr(payload, std::string("Photoshop 3.0\0", 14));
    Put(payload, RawThumbnailResources(1600));
    PutSegment(out, 0xED, payload);
  }
  PutQvgaPreview(out, good);
  PutEnd(out);
  return out;
}

// A PSD file whose resource section holds `count` such resources, then a
// JPEG thumbnail resource (1036, format 1) with the good preview.
inline Bytes PsdResourceRun(int count, const Bytes& good = {}) {
  Bytes resources = RawThumbnailResources(count);
  if (!good.empty()) {
    PutStr(resources, "8BIM");
    PutBE16(resources, 1036);
    PutBE16(resources, 0);
    PutBE32(resources, static_cast<uint32_t>(28 + good.size()));
    PutBE32(resources, 1);
    PutBE32(resources, 0);
    PutBE32(resources, 0);
    PutBE32(resources, 0);
    PutBE32(resources, 0);
    PutBE32(resources, static_cast<uint32_t>(good.size()));
    PutBE16(resources, 24);
    PutBE16(resources, 1);
    Put(resources, good);
    if (good.size() % 2 == 1) resources.push_back(0);
  }
  Bytes out;
  PutStr(out, "8BPS");
  PutBE16(out, 1);
  out.insert(out.end(), 6, 0);
  PutBE16(out, 3);
  PutBE32(out, 4);  // rows
  PutBE32(out, 4);  // columns
  PutBE16(out, 8);
  PutBE16(out, 3);
  PutBE32(out, 0);  // colour mode data
  PutBE32(out, static_cast<uint32_t>(resources.size()));
  Put(out, resources);
  PutBE32(out, 0);
  PutBE32(out, 0);
  PutBE16(out, 0);
  return out;
}

// A PSD file without a thumbnail whose merged RGB picture claims rows x
// columns pixels in PackBits rows that are all empty: only the table of row
// byte counts (2 bytes a row and channel) is there.
inline Bytes PsdMergedClaiming(uint32_t rows, uint32_t columns) {
  Bytes out;
  PutStr(out, "8BPS");
  PutBE16(out, 1);
  out.insert(out.end(), 6, 0);
  PutBE16(out, 3);
  PutBE32(out, rows);
  PutBE32(out, columns);
  PutBE16(out, 8);
  PutBE16(out, 3);
  PutBE32(out, 0);  // colour mode data
  PutBE32(out, 0);  // resources
  PutBE32(out, 0);  // layers
  PutBE16(out, 1);  // PackBits
  out.insert(out.end(), size_t(rows) * 3 * 2, 0);
  return out;
}

// `count` JFXX segments (APP0), each a one-byte "JPEG" preview that does not
// decode (11 bytes a segment).
inline Bytes ManyFailingJfxxSegments(int count, const Bytes& good = {}) {
  Bytes out{0xFF, 0xD8};
  for (int i = 0; i < count; ++i) {
    Bytes payload;
    PutStr(payload, std::string("JFXX\0", 5));
    payload.push_back(0x10);
    payload.push_back(0xAB);
    PutSegment(out, 0xE0, payload);
  }
  PutQvgaPreview(out, good);
  PutEnd(out);
  return out;
}

// `count` JFXX segments whose previews look like JPEGs (start of image, a
// frame header claiming 4000 x 3000) but end there: each reaches the
// decoder and fails.
inline Bytes ManyBrokenJpegPreviews(int count, const Bytes& good = {}) {
  Bytes out{0xFF, 0xD8};
  for (int i = 0; i < count; ++i) {
    Bytes payload;
    PutStr(payload, std::string("JFXX\0", 5));
    payload.push_back(0x10);
    Put(payload, {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08});
    PutBE16(payload, 3000);
    PutBE16(payload, 4000);
    Put(payload, {0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00});
    PutSegment(out, 0xE0, payload);
  }
  PutQvgaPreview(out, good);
  PutEnd(out);
  return out;
}

inline void PutLE16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutLE32(Bytes& out, uint32_t v) {
  PutLE16(out, v & 0xFFFF);
  PutLE16(out, v >> 16);
}

// A RIFF file of `depth` LIST chunks, each the only content of the one
// before (12 bytes a level): a walk that recursed once per level would
// need a stack of that depth.
inline Bytes NestedRiffLists(int depth) {
  Bytes out;
  const uint32_t total = 4 + 12 * static_cast<uint32_t>(depth);
  PutStr(out, "RIFF");
  PutLE32(out, total);
  PutStr(out, "AVI ");
  for (int i = 0; i < depth; ++i) {
    PutStr(out, "LIST");
    PutLE32(out, total - 4 - 12 * static_cast<uint32_t>(i) - 8);
    PutStr(out, "hdrl");
  }
  return out;
}

// A compound file (512-byte sectors) whose root holds a "PreviewPNG" stream
// that claims nearly 4 GB in a sector chain that points at itself: read
// naively, it delivers the same sector forever.
inline Bytes LoopingCompoundFile() {
  Bytes out;
  Put(out, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  out.resize(24, 0);      // class id
  PutLE16(out, 0x3E);     // minor version
  PutLE16(out, 3);        // major version: 512-byte sectors
  PutLE16(out, 0xFFFE);   // byte order
  PutLE16(out, 9);        // sector shift
  PutLE16(out, 6);        // mini sector shift
  out.resize(44, 0);      // reserved, directory sector count
  PutLE32(out, 1);        // allocation-table sectors
  PutLE32(out, 1);        // first directory sector
  PutLE32(out, 0);        // transaction signature
  PutLE32(out, 4096);     // mini stream cut-off
  PutLE32(out, 0xFFFFFFFE);  // no mini table
  PutLE32(out, 0);
  PutLE32(out, 0xFFFFFFFE);  // no extension sectors
  PutLE32(out, 0);
  PutLE32(out, 0);           // the allocation table is sector 0
  while (out.size() < 512) PutLE32(out, 0xFFFFFFFF);
  // Sector 0, the allocation table: itself, the directory's end, and sector
  // 2 pointing at itself.
  PutLE32(out, 0xFFFFFFFD);
  PutLE32(out, 0xFFFFFFFE);
  PutLE32(out, 2);
  while (out.size() < 1024) PutLE32(out, 0xFFFFFFFF);
  // Sector 1, the directory: the root and its one stream.
  auto entry = [&](const std::u16string& name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
    const size_t at = out.size();
    for (char16_t c : name) PutLE16(out, c);
    out.resize(at + 64, 0);
    PutLE16(out, static_cast<uint32_t>(2 * (name.size() + 1)));
    out.push_back(type);
    out.push_back(1);                 // black
    PutLE32(out, 0xFFFFFFFF);         // left sibling
    PutLE32(out, 0xFFFFFFFF);         // right sibling
    PutLE32(out, child);
    out.resize(at + 116, 0);          // class id, state bits, times
    PutLE32(out, start);
    PutLE32(out, size);
    PutLE32(out, 0);
  };
  entry(u"Root Entry", 5, 1, 0xFFFFFFFE, 0);
  entry(u"PreviewPNG", 2, 0xFFFFFFFF, 2, 0xFFFFFFF0u);
  while (out.size() < 1536) out.push_back(0);
  // Sector 2: the looping chain's one sector, a PNG signature and noise.
  Put(out, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  while (out.size() < 2048) out.push_back(0x5A);
  return out;
}


// ---- inflated data, archives, compound files and cursors -------------------
//
// The classes below amplify work rather than memory: each is small, and a
// reader that does what its structures ask (reads shared data once per
// reference, checks every candidate of a search against every entry,
// decodes what it never shows, takes pixel limits from inflated bytes) works
// out of all proportion to the file's size.

inline uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
inline uint32_t Crc32(const Bytes& b) { return Crc32(b.data(), b.size()); }

inline uint32_t Adler32(const Bytes& b) {
  uint32_t a = 1, s = 0;
  for (uint8_t c : b) {
    a = (a + c) % 65521;
    s = (s + a) % 65521;
  }
  return (s << 16) | a;
}

// Deflate data with the fixed Huffman code: literals and matches, nothing
// else. Deflate() finds runs at distances 1, 2 and 4 only, which is all the
// repetitive structures below need.
class FixedDeflate {
 public:
  // The one block: the last, with the fixed code.
  FixedDeflate() {
    Bits(1, 1);
    Bits(1, 2);
  }

  void Literal(uint8_t b) {
    if (b < 144)
      Code(0x30 + b, 8);
    else
      Code(0x190 + (b - 144), 9);
  }
  // length 3..258, distance 1..32768
  void Match(uint32_t length, uint32_t distance) {
    static const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                           33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    int l = 28;
    while (kLengthBase[l] > length) --l;
    const uint32_t symbol = 257 + static_cast<uint32_t>(l);
    if (symbol < 280)
      Code(symbol - 256, 7);
    else
      Code(0xC0 + (symbol - 280), 8);
    Bits(length - kLengthBase[l], kLengthExtra[l]);
    int d = 29;
    while (kDistBase[d] > distance) --d;
    Code(static_cast<uint32_t>(d), 5);
    Bits(distance - kDistBase[d], kDistExtra[d]);
  }
  Bytes Finish() {
    Code(0, 7);  // end of block
    if (bits_ > 0) out_.push_back(static_cast<uint8_t>(acc_));
    acc_ = 0, bits_ = 0;
    return out_;
  }

 private:
  void Bits(uint32_t value, int n) {  // least significant bit first
    for (int i = 0; i < n; ++i) {
      acc_ |= ((value >> i) & 1u) << bits_;
      if (++bits_ == 8) {
        out_.push_back(static_cast<uint8_t>(acc_));
        acc_ = 0, bits_ = 0;
      }
    }
  }
  void Code(uint32_t code, int n) {  // Huffman codes go most significant bit first
    for (int i = n - 1; i >= 0; --i) Bits((code >> i) & 1u, 1);
  }

  Bytes out_;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

inline Bytes Deflate(const Bytes& data) {
  FixedDeflate z;
  size_t i = 0;
  while (i < data.size()) {
    size_t best = 0, bestDistance = 0;
    for (size_t d : {size_t(1), size_t(2), size_t(4)}) {
      if (i < d) continue;
      size_t n = 0;
      while (n < 258 && i + n < data.size() && data[i + n] == data[i + n - d]) ++n;
      if (n > best) best = n, bestDistance = d;
    }
    if (best >= 3) {
      z.Match(static_cast<uint32_t>(best), static_cast<uint32_t>(bestDistance));
      i += best;
    } else {
      z.Literal(data[i++]);
    }
  }
  return z.Finish();
}

// The zlib form (RFC 1950) that PNG and TIFF's Deflate compression use.
inline Bytes Zlib(const Bytes& data) {
  Bytes out{0x78, 0x01};
  Put(out, Deflate(data));
  PutBE32(out, Adler32(data));
  return out;
}

// A PNG of width x height grey pixels, all black (a few bytes of data).
inline Bytes BlackPng(uint32_t width, uint32_t height) {
  auto chunk = [](Bytes& out, const char* type, const Bytes& body) {
    PutBE32(out, static_cast<uint32_t>(body.size()));
    Bytes typed(type, type + 4);
    Put(typed, body);
    Put(out, typed);
    PutBE32(out, Crc32(typed));
  };
  Bytes out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  PutBE32(ihdr, width);
  PutBE32(ihdr, height);
  Put(ihdr, {8, 0, 0, 0, 0});  // 8-bit grey
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", Zlib(Bytes(size_t(height) * (size_t(width) + 1), 0)));
  chunk(out, "IEND", {});
  return out;
}

// An icon file of one image, a PNG.
inline Bytes PngIcon(const Bytes& png, uint32_t type = 1) {
  Bytes out;
  PutLE16(out, 0);
  PutLE16(out, type);
  PutLE16(out, 1);
  Put(out, {0, 0, 0, 0});  // 256 or more, no palette
  PutLE16(out, 1);
  PutLE16(out, 32);
  PutLE32(out, static_cast<uint32_t>(png.size()));
  PutLE32(out, 22);
  Put(out, png);
  return out;
}

// A RIFF chunk with its pad byte.
inline void PutChunk(Bytes& out, const std::string& id, const Bytes& body) {
  PutStr(out, id);
  PutLE32(out, static_cast<uint32_t>(body.size()));
  Put(out, body);
  if (body.size() % 2 != 0) out.push_back(0);
}

// An animated cursor whose frames are icon files: `first` (when given),
// then `frames` icons of one side x side PNG image each. Only one frame is
// ever shown.
inline Bytes AnimatedCursorOfLargeFrames(int frames, uint32_t side = 1024, const Bytes& first = {}) {
  const Bytes large = PngIcon(BlackPng(side, side), 2);
  const int count = frames + (first.empty() ? 0 : 1);
  Bytes anih;
  for (uint32_t v : {36u, uint32_t(count), uint32_t(count), 0u, 0u, 0u, 0u, 10u, 1u}) PutLE32(anih, v);
  Bytes fram;
  PutStr(fram, "fram");
  if (!first.empty()) PutChunk(fram, "icon", first);
  for (int i = 0; i < frames; ++i) PutChunk(fram, "icon", large);
  Bytes body;
  PutStr(body, "ACON");
  PutChunk(body, "anih", anih);
  PutChunk(body, "LIST", fram);
  Bytes out;
  PutChunk(out, "RIFF", body);
  return out;
}

// A ZIP archive (stored or deflated entries) with an optional archive
// comment.
struct ZipEntry {
  std::string name;
  Bytes content;
  bool deflate = false;
};
inline Bytes ZipArchiveOf(const std::vector<ZipEntry>& entries, const Bytes& comment = {},
                          Bytes* centralOut = nullptr) {
  Bytes out, central;
  for (const ZipEntry& e : entries) {
    const Bytes data = e.deflate ? Deflate(e.content) : e.content;
    const uint32_t offset = static_cast<uint32_t>(out.size());
    auto common = [&](Bytes& b) {
      PutLE16(b, 20);
      PutLE16(b, 0);
      PutLE16(b, e.deflate ? 8 : 0);
      PutLE16(b, 0);
      PutLE16(b, 0x21);
      PutLE32(b, Crc32(e.content));
      PutLE32(b, static_cast<uint32_t>(data.size()));
      PutLE32(b, static_cast<uint32_t>(e.content.size()));
      PutLE16(b, static_cast<uint32_t>(e.name.size()));
      PutLE16(b, 0);
    };
    PutLE32(out, 0x04034b50);
    common(out);
    PutStr(out, e.name);
    Put(out, data);
    PutLE32(central, 0x02014b50);
    PutLE16(central, 20);
    common(central);
    for (int i = 0; i < 3; ++i) PutLE16(central, 0);
    PutLE32(central, 0);
    PutLE32(central, offset);
    PutStr(central, e.name);
  }
  const uint32_t cdOffset = static_cast<uint32_t>(out.size());
  Put(out, central);
  PutLE32(out, 0x06054b50);
  PutLE32(out, 0);
  PutLE16(out, static_cast<uint32_t>(entries.size()));
  PutLE16(out, static_cast<uint32_t>(entries.size()));
  PutLE32(out, static_cast<uint32_t>(central.size()));
  PutLE32(out, cdOffset);
  PutLE16(out, static_cast<uint32_t>(comment.size()));
  Put(out, comment);
  if (centralOut != nullptr) *centralOut = central;
  return out;
}

// An office document of `entries` small parts whose archive comment is
// filled with copies of its end-of-central-directory record (about 2,900 in
// the 64 KB a comment may hold): every copy is a valid end of the archive,
// and a reader that weighs each candidate against every entry works
// candidates x entries. The preview entry is `good` (when given).
inline Bytes ZipWithManyEndRecords(int entries, const Bytes& good = {}, int records = 2900) {
  std::vector<ZipEntry> parts;
  parts.push_back({"[Content_Types].xml", Bytes(40, 'x')});
  for (int i = 0; i < entries; ++i) parts.push_back({"word/media/part" + std::to_string(i) + ".bin", {}});
  if (!good.empty()) parts.push_back({"docProps/thumbnail.jpeg", good});
  // The end record as the archive writes it, then the same record again
  // and again as the comment (each claiming no comment of its own).
  Bytes central;
  const Bytes plain = ZipArchiveOf(parts, {}, &central);
  const Bytes end(plain.end() - 22, plain.end());
  Bytes comment;
  for (int i = 0; i < records && comment.size() + end.size() <= 65535; ++i) Put(comment, end);
  Bytes out(plain.begin(), plain.end() - 2);
  PutLE16(out, static_cast<uint32_t>(comment.size()));
  Put(out, comment);
  return out;
}

// A TIFF of side x side bilevel pixels compressed with Deflate, one row per
// strip, every strip the same few bytes: about 130 KB for 16384 x 16384
// (268 million pixels) that deflate again to little more than a kilobyte.
inline Bytes SharedStripDeflateTiff(uint32_t side = 16384) {
  const Bytes strip = Zlib(Bytes((side + 7) / 8, 0));
  const uint32_t entries = 10;
  const uint32_t ifd = 8;
  const uint32_t offsetsAt = ifd + 2 + 12 * entries + 4;
  const uint32_t countsAt = offsetsAt + 4 * side;
  const uint32_t stripAt = countsAt + 4 * side;
  Bytes out{'I', 'I', 42, 0};
  PutLE32(out, ifd);
  PutLE16(out, entries);
  auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    PutLE16(out, tag);
    PutLE16(out, type);
    PutLE32(out, count);
    PutLE32(out, value);
  };
  entry(256, 4, 1, side);          // width
  entry(257, 4, 1, side);          // height
  entry(258, 3, 1, 1);             // bits per sample
  entry(259, 3, 1, 8);             // Deflate
  entry(262, 3, 1, 1);             // black is zero
  entry(273, 4, side, offsetsAt);  // strip offsets
  entry(277, 3, 1, 1);             // samples per pixel
  entry(278, 4, 1, 1);             // rows per strip
  entry(279, 4, side, countsAt);   // strip byte counts
  entry(284, 3, 1, 1);             // chunky
  PutLE32(out, 0);
  for (uint32_t i = 0; i < side; ++i) PutLE32(out, stripAt);
  for (uint32_t i = 0; i < side; ++i) PutLE32(out, static_cast<uint32_t>(strip.size()));
  Put(out, strip);
  return out;
}

// An OpenDocument text whose thumbnail entry (a deflated entry named as a
// PNG) holds such a TIFF: about 1.6 KB.
inline Bytes OdtWithHugeDeflateTiff(uint32_t side = 16384) {
  return ZipArchiveOf({{"mimetype", Bytes{'x'}}, {"Thumbnails/thumbnail.png", SharedStripDeflateTiff(side), true}});
}

// A compound file of 512-byte sectors and no mini stream (a cut-off of 0
// puts every stream in whole sectors), whose root holds the given streams
// in a right-linked list. A stream's `start` (when not negative) makes it
// share the sectors of the stream written at that index instead of its own.
struct CompoundStream {
  std::u16string name;
  Bytes data;
  int sameAs = -1;
};
inline Bytes CompoundFile(const std::vector<CompoundStream>& streams) {
  constexpr uint32_t kSector = 512;
  std::vector<Bytes> sectors;
  std::vector<int32_t> fat;
  auto chain = [&](const Bytes& data) {
    const int32_t first = static_cast<int32_t>(sectors.size());
    const size_t count = std::max<size_t>(1, (data.size() + kSector - 1) / kSector);
    for (size_t k = 0; k < count; ++k) {
      Bytes s(kSector, 0);
      for (size_t j = 0; j < kSector && k * kSector + j < data.size(); ++j) s[j] = data[k * kSector + j];
      sectors.push_back(s);
      fat.push_back(k + 1 < count ? first + static_cast<int32_t>(k) + 1 : -2);
    }
    return first;
  };
  std::vector<int32_t> starts;
  for (const CompoundStream& s : streams)
    starts.push_back(s.sameAs >= 0 ? starts[static_cast<size_t>(s.sameAs)] : chain(s.data));
  Bytes dir;
  auto entry = [&](const std::u16string& name, uint8_t type, int32_t right, int32_t child, int32_t start,
                   uint32_t size) {
    const size_t at = dir.size();
    for (char16_t c : name.substr(0, 31)) PutLE16(dir, c);
    dir.resize(at + 64, 0);
    PutLE16(dir, static_cast<uint32_t>(2 * (std::min<size_t>(name.size(), 31) + 1)));
    dir.push_back(type);
    dir.push_back(1);
    PutLE32(dir, 0xFFFFFFFFu);
    PutLE32(dir, static_cast<uint32_t>(right));
    PutLE32(dir, static_cast<uint32_t>(child));
    dir.resize(at + 116, 0);
    PutLE32(dir, static_cast<uint32_t>(start));
    PutLE32(dir, size);
    PutLE32(dir, 0);
  };
  entry(u"Root Entry", 5, -1, streams.empty() ? -1 : 1, -2, 0);
  for (size_t i = 0; i < streams.size(); ++i) {
    const CompoundStream& s = streams[i];
    const size_t dataIndex = s.sameAs >= 0 ? static_cast<size_t>(s.sameAs) : i;
    entry(s.name, 2, i + 1 < streams.size() ? static_cast<int32_t>(i + 2) : -1, -1, starts[i],
          static_cast<uint32_t>(streams[dataIndex].data.size()));
  }
  const int32_t dirStart = chain(dir);
  // The allocation table's own sectors (at most 109: the header holds them).
  size_t fatSectors = 0;
  while (fatSectors * (kSector / 4) < sectors.size() + fatSectors) ++fatSectors;
  const int32_t firstFat = static_cast<int32_t>(sectors.size());
  for (size_t k = 0; k < fatSectors; ++k) fat.push_back(-3);
  fat.resize(fatSectors * (kSector / 4), -1);
  for (size_t k = 0; k < fatSectors; ++k) {
    Bytes s;
    for (size_t j = 0; j < kSector / 4; ++j) PutLE32(s, static_cast<uint32_t>(fat[k * (kSector / 4) + j]));
    sectors.push_back(s);
  }
  Bytes out{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  out.resize(24, 0);
  PutLE16(out, 0x3E);
  PutLE16(out, 3);
  PutLE16(out, 0xFFFE);
  PutLE16(out, 9);
  PutLE16(out, 6);
  out.resize(44, 0);
  PutLE32(out, static_cast<uint32_t>(fatSectors));
  PutLE32(out, static_cast<uint32_t>(dirStart));
  PutLE32(out, 0);
  PutLE32(out, 0);           // mini stream cut-off: none
  PutLE32(out, 0xFFFFFFFEu);  // no mini table
  PutLE32(out, 0);
  PutLE32(out, 0xFFFFFFFEu);  // no extension sectors
  PutLE32(out, 0);
  for (size_t k = 0; k < 109; ++k)
    PutLE32(out, k < fatSectors ? static_cast<uint32_t>(firstFat + static_cast<int32_t>(k)) : 0xFFFFFFFFu);
  for (const Bytes& s : sectors) Put(out, s);
  return out;
}

// A property set of `sections` sections that all point at one body: a
// dictionary of `names` one-letter names (identifier 0) and `pairs`
// properties (identifiers 2 and up) that all point at one 4-byte integer.
// Read naively, every section reads the dictionary again and every property
// looks its name up by a scan of it.
inline Bytes PropertySetOfSharedSections(int sections, int names, int pairs) {
  Bytes out;
  PutLE16(out, 0xFFFE);
  PutLE16(out, 0);
  PutLE32(out, 0x00020006);
  out.resize(out.size() + 16, 0);
  PutLE32(out, static_cast<uint32_t>(sections));
  const uint32_t body = 28 + 20 * static_cast<uint32_t>(sections);
  static const uint8_t kUserDefined[16] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                           0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
  for (int i = 0; i < sections; ++i) {
    out.insert(out.end(), kUserDefined, kUserDefined + 16);
    PutLE32(out, body);
  }
  const uint32_t table = 8 + 8 * (1 + static_cast<uint32_t>(pairs));
  const uint32_t dictionary = table;
  const uint32_t dictionarySize = 4 + 12 * static_cast<uint32_t>(names);
  const uint32_t value = dictionary + dictionarySize;
  Bytes b;
  PutLE32(b, value + 8);
  PutLE32(b, 1 + static_cast<uint32_t>(pairs));
  PutLE32(b, 0);
  PutLE32(b, dictionary);
  for (int p = 0; p < pairs; ++p) {
    PutLE32(b, 2 + static_cast<uint32_t>(p));
    PutLE32(b, value);
  }
  PutLE32(b, static_cast<uint32_t>(names));
  for (int n = 0; n < names; ++n) {
    PutLE32(b, 100000 + static_cast<uint32_t>(n));  // no property has these
    PutLE32(b, 4);
    Put(b, {'n', 'a', 'm', 0});
  }
  PutLE32(b, 3);  // VT_I4
  PutLE32(b, 7);
  Put(out, b);
  return out;
}

// A summary-information property set whose thumbnail (identifier 17) is a
// clipboard value holding the given format and data.
inline Bytes SummaryWithClipboardThumbnail(uint32_t format, const Bytes& data) {
  static const uint8_t kSummary[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                       0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  Bytes out;
  PutLE16(out, 0xFFFE);
  PutLE16(out, 0);
  PutLE32(out, 0x00020006);
  out.resize(out.size() + 16, 0);
  PutLE32(out, 1);
  out.insert(out.end(), kSummary, kSummary + 16);
  PutLE32(out, 48);
  Bytes value;
  PutLE32(value, 71);  // VT_CF
  PutLE32(value, static_cast<uint32_t>(8 + data.size()));
  PutLE32(value, 0xFFFFFFFFu);
  PutLE32(value, format);
  Put(value, data);
  while (value.size() % 4 != 0) value.push_back(0);
  PutLE32(out, static_cast<uint32_t>(16 + value.size()));
  PutLE32(out, 1);
  PutLE32(out, 17);
  PutLE32(out, 16);
  Put(out, value);
  return out;
}

// A compound document that asks a reader to work far beyond its size:
// `shared` property-set streams that all use the sectors of the first (a
// set of 64 sections over one body with a dictionary of 150 names and 300
// properties), then `copies` streams offering the same clipboard picture (a
// device-independent bitmap whose pixels are missing, so that it never
// decodes), then, when given, the good preview as the root's "PreviewPNG".
inline Bytes CompoundDocumentOfSharedStreams(int shared, int copies = 64, const Bytes& goodPng = {}) {
  std::vector<CompoundStream> streams;
  const Bytes set = PropertySetOfSharedSections(64, 150, 300);
  for (int i = 0; i < shared; ++i)
    streams.push_back({u"\x05Shared" + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'a' + i / 26 % 26) +
                           char16_t(u'a' + i / 676 % 26),
                       set, i == 0 ? -1 : 0});
  Bytes dib;
  for (uint32_t v : {40u, 3000u, 3000u}) PutLE32(dib, v);
  PutLE16(dib, 1);
  PutLE16(dib, 24);
  dib.resize(40, 0);
  dib.resize(120, 0x55);  // a few bytes of the 27 million the header asks for
  const Bytes picture = SummaryWithClipboardThumbnail(8, dib);
  for (int i = 0; i < copies; ++i)
    streams.push_back({u"\x05Picture" + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'a' + i / 26), picture});
  if (!goodPng.empty()) streams.push_back({u"PreviewPNG", goodPng});
  return CompoundFile(streams);
}

}  // namespace zan::hostile
