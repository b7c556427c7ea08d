// Writers of small movies, audio files and CR3 files for the tests, the
// fuzz seeds and the benchmarks: boxes of box_writer.h arranged the way
// cameras, taggers and Canon's raw format arrange them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "box_writer.h"

namespace zan::test {

inline const BoxBytes& CanonUuid() {
  static const BoxBytes id = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                              0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
  return id;
}
inline const BoxBytes& CanonPreviewUuid() {
  static const BoxBytes id = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                              0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
  return id;
}

inline BoxBytes FtypBox(const std::string& major, std::initializer_list<const char*> compatible) {
  BoxBytes body = BoxCat({BoxStr(major), BE32(0)});
  for (const char* c : compatible) body = BoxCat({body, BoxStr(c)});
  return Box("ftyp", body);
}

// A 'data' box of an item list: type (13 JPEG, 14 PNG, 27 BMP), locale, value.
inline BoxBytes ItemData(uint32_t type, const BoxBytes& value) { return Box("data", BoxCat({BE32(type), BE32(0), value})); }

// moov/udta/meta/ilst with a title and a 'covr' item of the pictures given.
inline BoxBytes CoverMeta(const std::vector<std::pair<uint32_t, BoxBytes>>& covers) {
  BoxBytes datas;
  for (const auto& [type, picture] : covers) datas = BoxCat({datas, ItemData(type, picture)});
  const BoxBytes hdlr = FullBox("hdlr", 0, 0, BoxCat({BE32(0), BoxStr("mdirappl"), BoxBytes(9, 0)}));
  const BoxBytes ilst = Box("ilst", BoxCat({Box("\xA9nam", ItemData(1, BoxStr("Title"))), Box("covr", datas)}));
  return FullBox("meta", 0, 0, BoxCat({hdlr, ilst}));
}

// A movie: 'ftyp' (unless major is empty), 'moov' with a header, the user
// data boxes given and the other 'moov' children given, then 'mdat'.
inline BoxBytes MovieFile(const std::string& major, const BoxBytes& udtaChildren, const BoxBytes& moovChildren = {},
                          const BoxBytes& topLevel = {}) {
  const BoxBytes moov =
      Box("moov", BoxCat({FullBox("mvhd", 0, 0, BoxBytes(96, 0)), moovChildren,
                          udtaChildren.empty() ? BoxBytes{} : Box("udta", udtaChildren)}));
  return BoxCat({major.empty() ? BoxBytes{} : FtypBox(major, {"isom", "mp41"}), moov, topLevel,
                 Box("mdat", BoxBytes(64, 0x55))});
}

struct Cr3Options {
  BoxBytes thumbnail;       // THMB's JPEG
  BoxBytes preview;         // PRVW's JPEG
  BoxBytes full;            // the JPEG track's sample
  BoxBytes cmt1;            // CMT1's TIFF structure
  std::optional<uint64_t> sampleOffset;  // co64's first offset written instead
  std::optional<uint32_t> sampleSize;    // stsz's size written instead
  uint16_t previewWidth = 1620, previewHeight = 1080;  // PRVW's header
};

// A CR3 file: 'ftyp' crx, 'moov' with Canon's box (CNCV, CMT1, THMB) and a
// track whose CRAW sample description holds a 'JPEG' box, the top-level
// preview box (PRVW), then 'mdat' holding the full-size JPEG.
inline BoxBytes Cr3File(const Cr3Options& o) {
  const BoxBytes canon = UuidBox(
      CanonUuid(), BoxCat({Box("CNCV", BoxStr("CanonCR3_001/00.10.00/00.00.00")), Box("CMT1", o.cmt1),
                           Box("THMB", BoxCat({BE32(0), BE16(160), BE16(120), BE32(uint32_t(o.thumbnail.size())),
                                               BE16(1), BE16(0), o.thumbnail}))}));
  // A visual sample entry's fields (78 bytes, the last of them the depth
  // and -1), four bytes of Canon's, then its boxes.
  BoxBytes fields(78, 0);
  fields[7] = 1;
  fields[74] = 0;
  fields[75] = 0x18;
  fields[76] = 0xFF;
  fields[77] = 0xFF;
  const BoxBytes craw =
      Box("CRAW", BoxCat({fields, BE16(3), BE16(0), Box("JPEG", BE32(0)), Box("free", BoxBytes(2, 0))}));
  auto moovWith = [&](uint64_t sampleAt) {
    const BoxBytes stbl = Box(
        "stbl",
        BoxCat({FullBox("stsd", 0, 0, BoxCat({BE32(1), craw})),
                FullBox("stts", 0, 0, BoxCat({BE32(1), BE32(1), BE32(1)})),
                FullBox("stsc", 0, 0, BoxCat({BE32(1), BE32(1), BE32(1), BE32(1)})),
                FullBox("stsz", 0, 0, BoxCat({BE32(o.sampleSize.value_or(uint32_t(o.full.size()))), BE32(1)})),
                FullBox("co64", 0, 0, BoxCat({BE32(1), BE64(o.sampleOffset.value_or(sampleAt))}))}));
    const BoxBytes trak = Box("trak", BoxCat({FullBox("tkhd", 0, 7, BoxBytes(80, 0)),
                                              Box("mdia", BoxCat({FullBox("hdlr", 0, 0, BoxCat({BE32(0), BoxStr("vide"), BoxBytes(12, 0)})),
                                                                  Box("minf", stbl)}))}));
    return Box("moov", BoxCat({canon, FullBox("mvhd", 0, 0, BoxBytes(96, 0)), trak}));
  };
  const BoxBytes ftyp = FtypBox("crx ", {"crx ", "isom"});
  const BoxBytes prvw = UuidBox(
      CanonPreviewUuid(),
      BoxCat({BE32(0), BE32(1),
              Box("PRVW", BoxCat({BE32(0), BE16(1), BE16(o.previewWidth), BE16(o.previewHeight), BE16(1), BE32(uint32_t(o.preview.size())),
                                  o.preview}))}));
  const uint64_t sampleAt = ftyp.size() + moovWith(0).size() + prvw.size() + 8;
  return BoxCat({ftyp, moovWith(sampleAt), prvw, Box("mdat", o.full)});
}

}  // namespace zan::test
