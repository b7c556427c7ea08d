// The two sniffers that tell a preview's type and pixel size from its first
// bytes. Neither ever raises, and both leave the stream where they found it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "meta/hooks.h"
#include "meta/jxl_header.h"
#include "meta/meta.h"
#include "meta/utils.h"

namespace zan {

namespace {

std::string FileTypeOf(const uint8_t b[4]) {
  if (b[0] == 0x42 && b[1] == 0x4D) return "bmp";
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpg";
  if (b[0] == kJxlCodestreamSignature[0] && b[1] == kJxlCodestreamSignature[1]) return "jxl";
  const uint32_t v = GetU32BE(b);
  switch (v) {
    case 0x00000100: return "ico";
    case 0x00000200: return "cur";
    case 0x47494638: return "gif";
    case 0x89504E47: return "png";
    case 0xD7CDC69A: return "wmf";
    default: return {};
  }
}

// The kind of picture an 'ftyp' box names, by its major brand and then its
// compatible brands: "avif" for AV1 pictures, "heic" for HEVC pictures,
// "heif" for other image-item files; "" for anything else (movies, JPEG XL,
// raw files). The stream is at the box's first byte.
std::string HeifTypeOf(TStream& stream) {
  uint8_t header[8];
  if (stream.Read(header, 8) != 8 || GetU32BE(header + 4) != 0x66747970) return {};  // 'ftyp'
  const uint32_t size = GetU32BE(header);
  if (size < 16 || size > 4096) return {};
  uint8_t body[256];
  const int64_t want = std::min<int64_t>(size - 8, int64_t(sizeof body));
  const int64_t got = stream.Read(body, want);
  if (got < 8) return {};
  auto kind = [](uint32_t brand) -> int {
    switch (brand) {
      case 0x61766966: case 0x61766973: case 0x6176696F: return 3;  // avif avis avio
      case 0x68656963: case 0x68656978: case 0x6865696D: case 0x68656973:  // heic heix heim heis
      case 0x68657663: case 0x68657678: case 0x6865766D: case 0x68657673: return 2;  // hevc hevx hevm hevs
      case 0x6D696631: case 0x6D736631: case 0x6D696632: return 1;  // mif1 msf1 mif2
      default: return 0;
    }
  };
  int best = kind(GetU32BE(body));
  if (best < 2) {
    bool hevc = false, av1 = false;
    for (int64_t i = 8; i + 4 <= got; i += 4) {
      const int k = kind(GetU32BE(body + i));
      hevc = hevc || k == 2;
      av1 = av1 || k == 3;
      best = std::max(best, k == 1 ? 1 : 0);
    }
    if (hevc) best = 2;
    else if (av1) best = 3;
  }
  switch (best) {
    case 3: return "avif";
    case 2: return "heic";
    case 1: return "heif";
    default: return {};
  }
}

// A start-of-frame marker: C0 to CF except DHT (C4), JPG (C8) and DAC (CC).
bool IsFrameHeader(uint8_t code) { return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC; }

void BmpPixelSize(TStream& stream, TSize& size, int32_t* bits) {
  stream.Skip(14);
  uint8_t info[40];
  stream.ReadBuffer(info, sizeof info);
  // A width below zero is no width: no BMP has one, and a negative size
  // would turn the preview choice's area metric upside down.
  const int32_t width = static_cast<int32_t>(GetU32LE(info + 4));
  size.cx = width < 0 ? 0 : width;
  const int64_t height = static_cast<int32_t>(GetU32LE(info + 8));
  // |INT32_MIN| has no 32-bit value; such a height is no size at all.
  const int64_t absHeight = height < 0 ? -height : height;
  size.cy = absHeight > INT32_MAX ? 0 : static_cast<int32_t>(absHeight);
  if (bits != nullptr) *bits = GetU16LE(info + 14);
}

// A RIFF file of the WEBP form: "RIFF", size, "WEBP" (the position is left
// after the form type).
bool IsWebP(TStream& stream) {
  uint8_t b[12];
  if (stream.Read(b, sizeof b) != int64_t(sizeof b)) return false;
  return std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0;
}

// The size from the first chunk: the canvas of an extended file (VP8X), or
// the picture's own in a lossy (VP8 frame header) or lossless (VP8L) one.
void WebPPixelSize(TStream& stream, TSize& size) {
  stream.Skip(12);
  uint8_t c[18];
  if (stream.Read(c, sizeof c) < 18) return;
  const uint32_t id = GetU32BE(c);
  const uint8_t* body = c + 8;
  if (id == 0x56503858) {  // VP8X: flags, reserved, canvas width - 1 and height - 1 (24 bits each)
    size.cx = int32_t(body[4] | (body[5] << 8) | (body[6] << 16)) + 1;
    size.cy = int32_t(body[7] | (body[8] << 8) | (body[9] << 16)) + 1;
  } else if (id == 0x56503820) {  // "VP8 ": frame tag, start code 9D 01 2A, 14-bit width and height
    if (body[3] != 0x9D || body[4] != 0x01 || body[5] != 0x2A) return;
    size.cx = GetU16LE(body + 6) & 0x3FFF;
    size.cy = GetU16LE(body + 8) & 0x3FFF;
  } else if (id == 0x5650384C) {  // VP8L: signature 2F, then width - 1 and height - 1 (14 bits each)
    if (body[0] != 0x2F) return;
    const uint32_t bits = GetU32LE(body + 1);
    size.cx = int32_t(bits & 0x3FFF) + 1;
    size.cy = int32_t((bits >> 14) & 0x3FFF) + 1;
  }
}

void JpegPixelSize(TStream& stream, TSize& size, int32_t* bits) {
  // Every step forward is checked against the stream's end, so no length
  // field can keep the walk going past it.
  const int64_t end = stream.Size();
  stream.Skip(2);
  for (;;) {
    const int64_t pos = stream.Position();
    if (pos + 4 > end) return;
    if (stream.ReadU8() != 0xFF) return;
    const uint8_t code = stream.ReadU8();
    if (code == 0xDA) return;  // start of scan before any frame header
    const uint16_t length = stream.ReadU16BE();
    if (IsFrameHeader(code)) {
      const uint8_t precision = stream.ReadU8();
      size.cy = stream.ReadU16BE();
      if (size.cy == 0) return;
      size.cx = stream.ReadU16BE();
      if (size.cx != 0 && precision != 0 && bits != nullptr) *bits = precision * stream.ReadU8();
      return;
    }
    if (length < 2) return;
    const int64_t next = pos + 2 + length;
    if (next > end) return;
    stream.SetPosition(next);
  }
}

// A JPEG XL codestream's size header, wherever the container keeps it.
void JxlPixelSize(TStream& stream, TSize& size) {
  uint8_t start[32];
  const size_t got = JxlCodestreamStart(stream, start, sizeof start);
  JxlCodestreamHeader header;
  if (!ReadJxlCodestreamHeader(start, got, header)) return;
  // A side beyond what a size holds is no size.
  if (header.width > uint32_t(INT32_MAX)) return;
  size.cx = static_cast<int32_t>(header.width);
  size.cy = static_cast<int32_t>(header.height);
}

}  // namespace

std::string GetGraphicFileType(TStream& AStream) {
  try {
    PositionGuard guard(AStream);
    uint8_t b[4];
    try {
      AStream.ReadBuffer(b, sizeof b);
    } catch (...) {
      return "dat";
    }
    if (std::memcmp(b, "RIFF", 4) == 0) {
      AStream.SetPosition(guard.Saved());
      return IsWebP(AStream) ? "webp" : "";
    }
    std::string type = FileTypeOf(b);
    // The JPEG XL container opens with a signature box of 12 bytes.
    if (type.empty() && GetU32BE(b) == 0x0000000C) {
      uint8_t rest[sizeof kJxlContainerSignature - 4];
      if (AStream.Read(rest, sizeof rest) == int64_t(sizeof rest) &&
          std::memcmp(rest, kJxlContainerSignature + 4, sizeof rest) == 0)
        type = "jxl";
    }
    if (!type.empty()) return type;
    AStream.SetPosition(guard.Saved());
    return HeifTypeOf(AStream);
  } catch (...) {
    // The position itself could not be read: treat it like a short stream.
    return "dat";
  }
}

TSize GetGraphicPixelSize(TStream& AStream, int32_t* ABits) {
  TSize size;
  if (ABits != nullptr) *ABits = 0;
  try {
    const std::string type = GetGraphicFileType(AStream);
    PositionGuard guard(AStream);
    if (type == "bmp")
      BmpPixelSize(AStream, size, ABits);
    else if (type == "jpg")
      JpegPixelSize(AStream, size, ABits);
    else if (type == "webp")
      WebPPixelSize(AStream, size);
    else if ((type == "heic" || type == "avif" || type == "heif") && Hooks().heifPixelSize != nullptr)
      size = Hooks().heifPixelSize(AStream, nullptr, nullptr);
    else if (type == "jxl")
      JxlPixelSize(AStream, size);
  } catch (...) {
    // What was found before the failure stays.
  }
  return size;
}

}  // namespace zan
