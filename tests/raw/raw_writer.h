// Writers of small raw camera files for the tests, the fuzz seeds and the
// benchmarks: each layout with known JPEGs in its preview slots, an
// orientation, and offsets or lengths that may be made to lie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exif/raw_like.h"
#include "exif/tiff_builder.h"
#include "jpeg/jpeg_writer.h"

namespace zan::test {

// A camera's JPEG: an Exif segment (IFD0 with the orientation when not 0,
// IFD1 with `thumbnail` by 513/514 when not empty), then a solid picture.
inline Bytes CameraJpeg(int32_t width, int32_t height, uint32_t colour, uint16_t orientation,
                        const Bytes& thumbnail = {}) {
  TiffBuilder t(false);
  auto& ifd0 = t.AddIfd();
  if (orientation != 0) ifd0.entries.push_back(t.Short(274, {orientation}));
  ifd0.entries.push_back(t.Ascii(271, "Camera"));
  if (!thumbnail.empty()) {
    const int blob = t.AddBlob(thumbnail);
    auto& ifd1 = t.AddIfd();
    ifd1.entries = {t.Short(259, {6}), t.BlobOffset(513, blob), t.Long(514, {uint32_t(thumbnail.size())})};
  }
  return JpegWithExif({t.Build()}, SolidJpeg(width, height, colour));
}

// ---- RAF ----------------------------------------------------------------------------

struct RafOptions {
  Bytes jpeg;
  std::optional<uint32_t> offset;  // the header's JPEG offset written instead
  std::optional<uint32_t> length;  // the header's JPEG length written instead
};

// The fixed header (signature, version, camera ID and name, directory
// version), the JPEG's offset and length at byte 84, the sensor data's
// fields, then the JPEG at byte 148 and some sensor data.
inline Bytes RafFile(const RafOptions& o) {
  Bytes out = Str("FUJIFILMCCD-RAW ");
  const Bytes more = Cat({Str("0201"), Str("FF383501"), Str("FinePix Test"), Fill(20, 0), Str("0100"), Fill(20, 0)});
  out.insert(out.end(), more.begin(), more.end());
  const uint32_t at = 148;
  const uint32_t cfa = at + uint32_t(o.jpeg.size());
  out = Cat({out, BE32(o.offset.value_or(at)), BE32(o.length.value_or(uint32_t(o.jpeg.size()))), BE32(cfa), BE32(16),
             BE32(cfa + 16), BE32(64)});
  out.resize(at, 0);
  return Cat({out, o.jpeg, Fill(16 + 64, 0x11)});
}

// ---- RW2 and ORF: TIFF structures under another version number --------------

// An RW2 file: IFD0 with the orientation, the sensor data as a strip of
// Panasonic's compression, and the JPEG in tag 0x2E (its offset written as
// `offset` when given). IFD0 follows the header at `ifd0At`: cameras' RW2
// files have 16 bytes of their own after TIFF's 8 (IFD0 at 24), their older
// RAW files none.
inline Bytes Rw2File(const Bytes& jpeg, uint16_t orientation, std::optional<uint32_t> offset = {},
                     uint32_t ifd0At = 8) {
  TiffBuilder t(false);
  t.SetHeaderSize(ifd0At);
  const int raw = t.AddBlob(Fill(256, 0x22));
  auto& ifd0 = t.AddIfd();
  ifd0.entries = {t.Short(256, {16}), t.Short(257, {8}), t.Short(259, {34316}), t.BlobOffset(273, raw),
                  t.Short(274, {orientation}), t.Long(279, {256})};
  ifd0.entries.push_back(offset ? t.Field(0x2E, 7, uint32_t(jpeg.size()), *offset) : t.Bytes(0x2E, 7, jpeg));
  Bytes out = t.Build();
  out[2] = 0x55;  // "IIU"
  return out;
}

// The little-endian directory of a maker note at a given place: count,
// entries with the value fields given, a zero link.
struct NoteEntry {
  uint16_t tag, type;
  uint32_t count, field;
};
inline Bytes NoteDirectory(const std::vector<NoteEntry>& entries, bool bigEndian = false) {
  auto p16 = [&](Bytes& v, uint32_t x) {
    const Bytes b = bigEndian ? BE16(x) : LE16(x);
    v.insert(v.end(), b.begin(), b.end());
  };
  auto p32 = [&](Bytes& v, uint32_t x) {
    const Bytes b = bigEndian ? BE32(x) : LE32(x);
    v.insert(v.end(), b.begin(), b.end());
  };
  Bytes v;
  p16(v, uint32_t(entries.size()));
  for (const NoteEntry& e : entries) {
    p16(v, e.tag);
    p16(v, e.type);
    p32(v, e.count);
    p32(v, e.field);
  }
  p32(v, 0);
  return v;
}

// A newer Olympus maker note ("OLYMPUS\0II", version 3; offsets from the
// note's first byte): the thumbnail tag 0x0100 and the camera-settings
// sub-directory 0x2020 (type IFD) whose 0x0101/0x0102 name the preview, its
// offset written as `previewOffset` when given.
inline Bytes OlympusNote(const Bytes& thumbnail, const Bytes& preview, std::optional<uint32_t> previewOffset = {},
                         const std::string& signature = std::string("OLYMPUS\0II\x03\0", 12)) {
  const uint32_t header = uint32_t(signature.size());
  const uint32_t dir = header;
  const uint32_t thumbAt = dir + 2 + 2 * 12 + 4;
  const uint32_t settingsAt = thumbAt + uint32_t(thumbnail.size()) + (thumbnail.size() & 1);
  const uint32_t previewAt = settingsAt + 2 + 2 * 12 + 4;
  Bytes note = Str(signature);
  note = Cat({note, NoteDirectory({{0x0100, 7, uint32_t(thumbnail.size()), thumbAt}, {0x2020, 13, 1, settingsAt}}),
              thumbnail});
  note.resize(settingsAt, 0);
  note = Cat({note,
              NoteDirectory({{0x0101, 4, 1, previewOffset.value_or(previewAt)}, {0x0102, 4, 1, uint32_t(preview.size())}}),
              preview});
  return note;
}

// A TIFF whose IFD0 holds the orientation and a link to an Exif
// sub-directory whose only entry is the maker note.
inline Bytes TiffWithMakerNote(const Bytes& note, uint16_t orientation, bool bigEndian = false) {
  TiffBuilder t(bigEndian);
  auto& ifd0 = t.AddIfd();
  ifd0.entries = {t.Short(274, {orientation}), t.Long(34665, {0})};
  ifd0.next = TiffBuilder::kRawLink;
  auto& exif = t.AddIfd();
  exif.entries = {t.Bytes(37500, 7, note)};
  exif.next = TiffBuilder::kRawLink;
  t.Build();
  t.ifd(0).entries[1] = t.Long(34665, {t.IfdOffset(1)});
  return t.Build();
}

// An ORF file: the TIFF with an Olympus note, its version "RO".
inline Bytes OrfFile(const Bytes& note, uint16_t orientation) {
  Bytes out = TiffWithMakerNote(note, orientation);
  out[2] = 'R';
  out[3] = 'O';
  return out;
}

// ---- CRW ----------------------------------------------------------------------------

struct CiffRecord {
  uint16_t tag;
  Bytes value;  // out of the record
};

// A CIFF heap: the values, then the table (count, records of tag, size and
// offset from the heap's start), then the table's offset. `tableOffset`
// writes another offset in place of the table's.
inline Bytes CiffHeap(const std::vector<CiffRecord>& records, std::optional<uint32_t> tableOffset = {}) {
  Bytes values, table = LE16(uint32_t(records.size()));
  for (const CiffRecord& r : records) {
    table = Cat({table, LE16(r.tag), LE32(uint32_t(r.value.size())), LE32(uint32_t(values.size()))});
    values = Cat({values, r.value});
  }
  return Cat({values, table, LE32(tableOffset.value_or(uint32_t(values.size())))});
}

// A CRW file: the 26-byte header, then the heap.
inline Bytes CrwFile(const Bytes& heap) {
  return Cat({Str("II"), LE32(26), Str("HEAPCCDR"), LE32(0x00010002), Fill(8, 0), heap});
}

// The image-info record's value: width, height, pixel aspect ratio (1.0),
// rotation in degrees, bit depths.
inline Bytes CiffImageInfo(int32_t rotation) {
  return Cat({LE32(2272), LE32(1704), LE32(0x3F800000), LE32(uint32_t(rotation)), LE32(8), LE32(24), LE32(257)});
}

// ---- MRW ----------------------------------------------------------------------------

// An MRW file: the header and the PRD, TTW and PAD blocks, then sensor
// data. The TTW block is a big-endian TIFF with the orientation and a
// Minolta maker note naming `preview` by offset (from the TIFF's start,
// written as `previewOffset` when given) and length.
inline Bytes MrwFile(const Bytes& preview, uint16_t orientation, std::optional<uint32_t> previewOffset = {}) {
  auto ttw = [&](uint32_t at) {
    TiffBuilder t(true);
    auto& ifd0 = t.AddIfd();
    ifd0.entries = {t.Ascii(271, "Minolta Co., Ltd."), t.Short(274, {orientation}), t.Long(34665, {0})};
    ifd0.next = TiffBuilder::kRawLink;
    const Bytes note = NoteDirectory(
        {{0x0000, 7, 4, 0x4D4C5430}, {0x0088, 4, 1, previewOffset.value_or(at)}, {0x0089, 4, 1, uint32_t(preview.size())}},
        true);
    auto& exif = t.AddIfd();
    exif.entries = {t.Bytes(37500, 7, note)};
    exif.next = TiffBuilder::kRawLink;
    const int blob = t.AddBlob(preview);
    t.Build();
    t.ifd(0).entries[2] = t.Long(34665, {t.IfdOffset(1)});
    Bytes out = t.Build();
    return std::make_pair(out, t.BlobOffsetOf(blob));
  };
  const uint32_t at = ttw(0).second;
  const Bytes tiff = ttw(at).first;
  const Bytes prd = Cat({Str("21810002"), BE16(2448), BE16(3264), BE16(2448), BE16(3264), {12, 12, 0x59, 0, 0, 0, 0, 1}});
  const Bytes blocks = Cat({Str(std::string("\0PRD", 4)), BE32(uint32_t(prd.size())), prd, Str(std::string("\0TTW", 4)),
                            BE32(uint32_t(tiff.size())), tiff, Str(std::string("\0PAD", 4)), BE32(8), Fill(8, 0)});
  return Cat({Str(std::string("\0MRM", 4)), BE32(uint32_t(blocks.size())), blocks, Fill(64, 0x33)});
}

// ---- X3F ----------------------------------------------------------------------------

struct X3fImage {
  Bytes jpeg;
  uint32_t format = 18;  // 18: JPEG
};

// An X3F file: "FOVb" and a version 2.2 header, the image sections (each
// its 28-byte header and data), the directory, and its offset in the last
// four bytes (written as `directoryOffset` when given).
inline Bytes X3fFile(const std::vector<X3fImage>& images, std::optional<uint32_t> directoryOffset = {}) {
  Bytes out = Cat({Str("FOVb"), LE32(0x00020002), Fill(16, 0x5A), LE32(0), LE32(64), LE32(48), LE32(0)});
  out.resize(256, 0);
  Bytes entries;
  for (const X3fImage& image : images) {
    const uint32_t at = uint32_t(out.size());
    out = Cat({out, Str("SECi"), LE32(0x00020000), LE32(2), LE32(image.format), LE32(64), LE32(48), LE32(0), image.jpeg});
    while (out.size() % 4 != 0) out.push_back(0);
    entries = Cat({entries, LE32(at), LE32(uint32_t(out.size()) - at), Str("IMA2")});
  }
  const uint32_t directory = uint32_t(out.size());
  out = Cat({out, Str("SECd"), LE32(0x00020000), LE32(uint32_t(images.size())), entries});
  return Cat({out, LE32(directoryOffset.value_or(directory))});
}

}  // namespace zan::test
