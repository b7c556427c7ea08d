// Writers of the audio containers the cover tests need: FLAC metadata
// blocks and picture blocks, Vorbis comments, and Ogg pages (with their
// checksums) that carry packets, split across pages as a caller asks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zan::test::audio {

using Bytes = std::vector<uint8_t>;

inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes LE32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A FLAC picture block's body; dataLength replaces the true length when set.
inline Bytes PictureBlock(uint32_t type, const std::string& mime, const Bytes& data, int64_t dataLength = -1) {
  return Cat({BE32(type), BE32(uint32_t(mime.size())), Str(mime), BE32(4), Str("desc"), BE32(1), BE32(1), BE32(24),
              BE32(0), BE32(uint32_t(dataLength < 0 ? int64_t(data.size()) : dataLength)), data});
}

// A metadata block header and body; length replaces the true length when set.
inline Bytes FlacBlock(uint8_t type, const Bytes& body, bool last, int64_t length = -1) {
  const auto n = uint32_t(length < 0 ? int64_t(body.size()) : length);
  return Cat({Bytes{uint8_t(type | (last ? 0x80 : 0)), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, body});
}

inline Bytes StreamInfo() { return Bytes(34, 0x11); }

// "fLaC", STREAMINFO, then the blocks (the last one marked last).
inline Bytes Flac(const std::vector<Bytes>& pictureBodies) {
  Bytes out = Cat({Str("fLaC"), FlacBlock(0, StreamInfo(), pictureBodies.empty())});
  for (size_t i = 0; i < pictureBodies.size(); ++i)
    out = Cat({out, FlacBlock(6, pictureBodies[i], i + 1 == pictureBodies.size())});
  return Cat({out, Bytes(64, 0xFF)});  // a little "audio"
}

inline std::string Base64(const Bytes& data, bool pad = true) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// Vorbis comments: vendor, count, then each "NAME=value".
inline Bytes Comments(const std::vector<std::string>& entries) {
  Bytes out = Cat({LE32(6), Str("vendor"), LE32(uint32_t(entries.size()))});
  for (const std::string& e : entries) out = Cat({out, LE32(uint32_t(e.size())), Str(e)});
  return out;
}

inline uint32_t OggCrc(const Bytes& page) {
  uint32_t crc = 0;
  for (uint8_t b : page) {
    crc ^= uint32_t(b) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// The packets as Ogg pages of one stream: the first packet alone on the
// beginning-of-stream page, the others laced onto pages of at most
// maxSegments segments each (a packet spans pages when it needs more).
inline Bytes OggPages(const std::vector<Bytes>& packets, uint32_t serial = 0x1234, int maxSegments = 255) {
  struct Segment {
    const uint8_t* data;
    uint8_t size;
    size_t packet;
  };
  Bytes out;
  uint32_t sequence = 0;
  auto page = [&](const std::vector<Segment>& segments, uint8_t flags) {
    Bytes p = Cat({Str("OggS"), Bytes{0, flags}, Bytes(8, 0), LE32(serial), LE32(sequence++), LE32(0),
                   Bytes{uint8_t(segments.size())}});
    for (const Segment& s : segments) p.push_back(s.size);
    for (const Segment& s : segments) p.insert(p.end(), s.data, s.data + s.size);
    const Bytes crc = LE32(OggCrc(p));
    std::copy(crc.begin(), crc.end(), p.begin() + 22);
    out = Cat({out, p});
  };
  std::vector<Segment> all;
  for (size_t k = 0; k < packets.size(); ++k) {
    const Bytes& packet = packets[k];
    size_t at = 0;
    do {
      const size_t n = std::min<size_t>(255, packet.size() - at);
      all.push_back({packet.data() + at, uint8_t(n), k});
      at += n;
      if (n < 255) break;
    } while (true);
  }
  std::vector<Segment> current;
  bool continued = false;
  for (size_t i = 0; i < all.size(); ++i) {
    current.push_back(all[i]);
    const bool packetEnds = all[i].size < 255;
    const bool firstPage = all[i].packet == 0;
    if ((firstPage && packetEnds) || int(current.size()) == maxSegments || i + 1 == all.size()) {
      page(current, uint8_t((firstPage ? 0x02 : 0) | (continued ? 0x01 : 0)));
      continued = !packetEnds;
      current.clear();
    }
  }
  return out;
}

inline Bytes OpusHead() { return Cat({Str("OpusHead"), Bytes{1, 2, 0x38, 1, 0x80, 0xBB, 0, 0, 0, 0, 0}}); }
inline Bytes OpusTags(const std::vector<std::string>& entries) { return Cat({Str("OpusTags"), Comments(entries)}); }
inline Bytes VorbisId() { return Cat({Bytes{1}, Str("vorbis"), Bytes(23, 0), Bytes{1}}); }
inline Bytes VorbisTags(const std::vector<std::string>& entries) {
  return Cat({Bytes{3}, Str("vorbis"), Comments(entries), Bytes{1}});
}

}  // namespace zan::test::audio
