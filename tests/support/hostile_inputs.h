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
inline void PutStr(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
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

}  // namespace zan::hostile
