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

// ---- ASF ----------------------------------------------------------------------------

inline Bytes LE16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes LE64(uint64_t v) { return Cat({LE32(uint32_t(v)), LE32(uint32_t(v >> 32))}); }
inline Bytes Utf16(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) out = Cat({out, Bytes{uint8_t(c), 0}});
  return Cat({out, Bytes{0, 0}});
}

inline const Bytes kAsfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline const Bytes kAsfContentDescription = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                             0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
inline const Bytes kAsfHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline const Bytes kAsfMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                          0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// An object: GUID, 64-bit size (the true one unless given), body.
inline Bytes AsfObject(const Bytes& guid, const Bytes& body, int64_t size = -1) {
  return Cat({guid, LE64(uint64_t(size < 0 ? int64_t(24 + body.size()) : size)), body});
}

// A WM/Picture value; dataLength replaces the true length when set.
inline Bytes WMPicture(uint8_t type, const std::string& mime, const Bytes& data, int64_t dataLength = -1) {
  return Cat({Bytes{type}, LE32(uint32_t(dataLength < 0 ? int64_t(data.size()) : dataLength)), Utf16(mime),
              Utf16("d"), data});
}

struct AsfAttribute {
  std::string name;
  uint16_t type;  // 0 text, 1 bytes
  Bytes value;
};

inline Bytes AsfContentDescription(const std::vector<AsfAttribute>& attributes) {
  Bytes body = LE16(uint16_t(attributes.size()));
  for (const AsfAttribute& a : attributes) {
    const Bytes name = Utf16(a.name);
    body = Cat({body, LE16(uint16_t(name.size())), name, LE16(a.type), LE16(uint16_t(a.value.size())), a.value});
  }
  return AsfObject(kAsfContentDescription, body);
}

inline Bytes AsfMetadataLibrary(const std::vector<AsfAttribute>& attributes) {
  Bytes body = LE16(uint16_t(attributes.size()));
  for (const AsfAttribute& a : attributes) {
    const Bytes name = Utf16(a.name);
    body = Cat({body, LE16(0), LE16(0), LE16(uint16_t(name.size())), LE16(a.type), LE32(uint32_t(a.value.size())),
                name, a.value});
  }
  const Bytes library = AsfObject(kAsfMetadataLibrary, body);
  return AsfObject(kAsfHeaderExtension, Cat({Bytes(16, 0x11), LE16(6), LE32(uint32_t(library.size())), library}));
}

// The header object holding the objects, then a little of a data object.
inline Bytes Asf(const std::vector<Bytes>& objects) {
  Bytes body = Cat({LE32(uint32_t(objects.size())), Bytes{1, 2}});
  for (const Bytes& o : objects) body = Cat({body, o});
  return Cat({AsfObject(kAsfHeader, body), Bytes(50, 0x36)});
}

// ---- ID3v2 tags in other containers ----------------------------------------------------

// A version 2.3 tag of APIC frames (encoding 0, an empty description).
struct Id3Picture {
  uint8_t type;
  std::string mime;
  Bytes data;
};
inline Bytes Id3Tag(const std::vector<Id3Picture>& pictures, int64_t claimedSize = -1) {
  Bytes frames;
  for (const Id3Picture& p : pictures) {
    const Bytes body = Cat({Bytes{0}, Str(p.mime), Bytes{0, p.type, 0}, p.data});
    frames = Cat({frames, Str("APIC"), BE32(uint32_t(body.size())), Bytes{0, 0}, body});
  }
  const auto n = uint32_t(claimedSize < 0 ? int64_t(frames.size()) : claimedSize);
  return Cat({Str("ID3"), Bytes{3, 0, 0}, Bytes{uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F),
                                              uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)},
              frames});
}

// A chunk (identifier, size in the byte order asked, body, pad byte).
inline Bytes Chunk(const std::string& id, const Bytes& body, bool bigEndian = false, int64_t size = -1) {
  const auto n = uint32_t(size < 0 ? int64_t(body.size()) : size);
  return Cat({Str(id), bigEndian ? BE32(n) : LE32(n), body, body.size() % 2 != 0 ? Bytes{0} : Bytes{}});
}

// A WAV file: fmt, the chunks given, then a little data.
inline Bytes Wav(const std::vector<Bytes>& chunks) {
  Bytes body = Cat({Str("WAVE"), Chunk("fmt ", Cat({Bytes{1, 0, 1, 0}, LE32(8000), LE32(16000), Bytes{2, 0, 16, 0}}))});
  for (const Bytes& c : chunks) body = Cat({body, c});
  body = Cat({body, Chunk("data", Bytes(64, 0))});
  return Cat({Str("RIFF"), LE32(uint32_t(body.size())), body});
}

// An AIFF (or AIFC) file: COMM, the chunks given, then a little sound data.
inline Bytes Aiff(const std::vector<Bytes>& chunks, const std::string& form = "AIFF") {
  Bytes body = Cat({Str(form), Chunk("COMM", Bytes(18, 0), true)});
  for (const Bytes& c : chunks) body = Cat({body, c});
  body = Cat({body, Chunk("SSND", Bytes(40, 0), true)});
  return Cat({Str("FORM"), BE32(uint32_t(body.size())), body});
}

// A DSF file: the DSD chunk (its metadata pointer at the tag, or the
// pointer given), fmt, data, then the tag.
inline Bytes Dsf(const Bytes& tag, int64_t pointer = -1) {
  // Version 1, raw DSD, mono, 2.8224 MHz, 1 bit, 256 samples, blocks of
  // 4096 bytes.
  const Bytes fmt = Cat({Str("fmt "), LE64(52), LE32(1), LE32(0), LE32(1), LE32(1), LE32(2822400), LE32(1), LE64(256),
                         LE32(4096), LE32(0)});
  const Bytes data = Cat({Str("data"), LE64(12 + 32), Bytes(32, 0x69)});
  const uint64_t at = 28 + fmt.size() + data.size();
  const uint64_t total = at + tag.size();
  return Cat({Str("DSD "), LE64(28), LE64(total), LE64(tag.empty() ? 0 : pointer < 0 ? at : uint64_t(pointer)), fmt,
              data, tag});
}

// ---- APEv2 tags ------------------------------------------------------------------------

struct ApeItem {
  std::string key;
  Bytes value;
  uint32_t flags = 2;  // binary
};
inline Bytes ApeCover(const std::string& name, const Bytes& picture) { return Cat({Str(name), Bytes{0}, picture}); }
// Items, then the footer; with a header before the items when asked.
// tagSize replaces the true size (items and footer) when set.
inline Bytes ApeTag(const std::vector<ApeItem>& items, bool header = true, int64_t tagSize = -1) {
  Bytes body;
  for (const ApeItem& i : items)
    body = Cat({body, LE32(uint32_t(i.value.size())), LE32(i.flags), Str(i.key), Bytes{0}, i.value});
  const auto size = uint32_t(tagSize < 0 ? int64_t(body.size() + 32) : tagSize);
  auto frame = [&](uint32_t flags) {
    return Cat({Str("APETAGEX"), LE32(2000), LE32(size), LE32(uint32_t(items.size())), LE32(flags), Bytes(8, 0)});
  };
  const uint32_t hasHeader = header ? 0x80000000u : 0;
  return Cat({header ? frame(hasHeader | 0x20000000u) : Bytes{}, body, frame(hasHeader)});
}
inline Bytes Id3v1() { return Cat({Str("TAG"), Bytes(125, 0x20)}); }

// ---- EBML ------------------------------------------------------------------------------

// An element: the identifier's bytes as written, a size of 8 bytes (or
// unknown), the body.
inline Bytes Ebml(uint32_t id, const Bytes& body, bool unknownSize = false) {
  Bytes idBytes;
  for (int s = 24; s >= 0; s -= 8)
    if (!idBytes.empty() || (id >> s) != 0) idBytes.push_back(uint8_t(id >> s));
  Bytes size{0x01};
  for (int s = 48; s >= 0; s -= 8) size.push_back(unknownSize ? 0xFF : uint8_t(uint64_t(body.size()) >> s));
  return Cat({idBytes, size, body});
}
inline Bytes EbmlUnsigned(uint32_t id, uint64_t v) {
  Bytes b;
  for (int s = 56; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  return Ebml(id, b);
}
inline Bytes Attached(const std::string& name, const std::string& mime, const Bytes& data) {
  return Ebml(0x61A7, Cat({Ebml(0x466E, Str(name)), Ebml(0x4660, Str(mime)), Ebml(0x465C, data),
                           EbmlUnsigned(0x46AE, 7)}));
}
inline Bytes EbmlHeader() { return Ebml(0x1A45DFA3, Ebml(0x4282, Str("matroska"))); }

}  // namespace zan::test::audio
