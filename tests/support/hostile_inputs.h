// Small files made by hand that ask a thumbnailer for far more than they
// hold: previews whose size fields claim millions of pixels, thousands of
// previews that do not decode. Shared by the tests, the benchmark of these
// inputs and the fuzz seeds. Each takes an optional good JPEG preview that
// is placed after the hostile part: the right answer is then that preview.
#pragma once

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

}  // namespace zan::hostile
