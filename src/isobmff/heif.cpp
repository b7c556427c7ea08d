/*
 * Reads the 'meta' box of a HEIF or AVIF file into items, item locations, references and
 * properties, answers questions about one item (its size, orientation, alpha role, coded pixel
 * count), and writes one picture, with the items it is built from and one alpha plane, out as a
 * file of its own. Load reads the ftyp brands and the first meta box into memory, and ParseMeta
 * hands each child box to its parser. Locations and property links are held pending until every
 * 'infe' entry is read; then Load sorts the items by id and attaches them. Memory taken through
 * Keep is charged to a shared budget and released by the destructor, and each parsed entry also
 * charges work. Writing plans a TzanHeifOutFile, builds its ftyp, meta and mdat header with
 * HeifFileHeader, then copies each item's bytes in the same item order.
 */
#include "isobmff/heif.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "meta/utils.h"

namespace zan {

namespace {

// What reading one item, one extent, one reference or one association
// costs the work allowance besides its bytes.
constexpr int64_t kEntryWork = 16;

// ---- orientation codes as matrices --------------------------------------------------

// (x', y') = (a x + b y, c x + d y), y pointing up.
struct Turn {
  // Rows (a b) and (c d) of a 2x2 matrix whose entries are only -1, 0 or 1, so each of the eight
  // orientation codes has exactly one matrix.
  int a, b, c, d;
  // CodeOf finds a code by this member-wise equality.
  bool operator==(const Turn&) const = default;
};

// Indexed directly by the orientation code; ValidCode never yields 0 and CodeOf starts its search
// at 1, so row 0 is never chosen.
constexpr Turn kCodes[9] = {
    {1, 0, 0, 1},    // (none)
    {1, 0, 0, 1},    // 1 as stored
    {-1, 0, 0, 1},   // 2 mirrored left-right
    {-1, 0, 0, -1},  // 3 half a turn
    {1, 0, 0, -1},   // 4 mirrored top-bottom
    {0, -1, -1, 0},  // 5 mirrored left-right, a quarter turn anticlockwise
    {0, 1, -1, 0},   // 6 a quarter turn clockwise
    {0, 1, 1, 0},    // 7 mirrored left-right, a quarter turn clockwise
    {0, -1, 1, 0},   // 8 a quarter turn anticlockwise
};

// Matrix product next times first: apply `first`, then `next`. For example, code 8 followed by
// code 8 gives {-1, 0, 0, -1}, which is code 3, so two anticlockwise quarter turns make half a
// turn.
Turn Then(const Turn& first, const Turn& next) {
  return {next.a * first.a + next.b * first.c, next.a * first.b + next.b * first.d,
          next.c * first.a + next.d * first.c, next.c * first.b + next.d * first.d};
}

// The eight table matrices are all the signed 2x2 permutation matrices, so any product from Then
// matches a row here; the fallback to 1 only catches other matrices.
int32_t CodeOf(const Turn& t) {
  for (int32_t code = 1; code <= 8; ++code)
    if (kCodes[code] == t) return code;
  return 1;
}

// Codes outside 1 to 8, including 0, are read as 1, so kCodes is never indexed out of range.
int32_t ValidCode(int32_t code) { return code >= 1 && code <= 8 ? code : 1; }

// Decides whether an id still fits the 16-bit field of the box versions that use 16-bit ids.
bool FitsU16(uint32_t v) { return v <= 0xFFFF; }

// ---- writing helpers ----------------------------------------------------------------

void Put8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(uint8_t(v)); }
// Big-endian, as are all multi-byte fields written here.
void Put16(std::vector<uint8_t>& out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
// The caller chooses the width, and it must match the version written in the box header.
void PutId(std::vector<uint8_t>& out, uint32_t id, bool wide) { wide ? Put32(out, id) : Put16(out, id); }

// Starts a box (its size filled in by EndBox); full boxes get version and flags.
size_t BeginBox(std::vector<uint8_t>& out, TzanFourCC type) {
  // The box starts at this offset; EndBox patches the size word there.
  const size_t at = out.size();
  // Placeholder size, overwritten by EndBox once the body is complete.
  Put32(out, 0);
  Put32(out, type);
  return at;
}
size_t BeginFullBox(std::vector<uint8_t>& out, TzanFourCC type, uint8_t version, uint32_t flags) {
  const size_t at = BeginBox(out, type);
  // Version in the high byte, flags in the low 24 bits; higher flag bits are masked off.
  Put32(out, (uint32_t(version) << 24) | (flags & 0xFFFFFF));
  return at;
}
void EndBox(std::vector<uint8_t>& out, size_t at) {
  // The size counts from the box's start, so it includes the 8-byte header. Nested boxes must be
  // ended innermost first.
  const auto size = static_cast<uint32_t>(out.size() - at);
  out[at] = uint8_t(size >> 24);
  out[at + 1] = uint8_t(size >> 16);
  out[at + 2] = uint8_t(size >> 8);
  out[at + 3] = uint8_t(size);
}

// `dataStart` is the file offset at which the mdat payload begins; items with data are placed
// there back to back, in the order of file.items.
std::vector<uint8_t> MetaBox(const TzanHeifOutFile& file, uint64_t dataStart) {
  std::vector<uint8_t> out;
  const size_t meta = BeginFullBox(out, FourCC("meta"), 0, 0);
  // hdlr body: pre_defined 0, handler type 'pict', three reserved words, then an empty name made
  // of one zero byte.
  size_t at = BeginFullBox(out, FourCC("hdlr"), 0, 0);
  Put32(out, 0);
  Put32(out, FourCC("pict"));
  for (int i = 0; i < 3; ++i) Put32(out, 0);
  Put8(out, 0);
  EndBox(out, at);

  // One id width for pitm, iloc and ipma: 32 bits as soon as any item id or the primary id needs
  // more than 16. The infe and iref boxes choose their widths separately.
  const bool wideIds = std::any_of(file.items.begin(), file.items.end(), [](const TzanHeifOutItem& i) { return !FitsU16(i.id); }) ||
                       !FitsU16(file.primary);
  at = BeginFullBox(out, FourCC("pitm"), wideIds ? 1 : 0, 0);
  PutId(out, file.primary, wideIds);
  EndBox(out, at);

  // Items with data, each one extent in 'mdat'.
  at = BeginFullBox(out, FourCC("iloc"), wideIds ? 2 : 1, 0);
  Put8(out, 0x44);  // offsets and lengths of 4 bytes
  Put8(out, 0x00);  // no base offset, no extent index
  // Only items with data get an iloc entry; an item of size 0, such as a dataless 'iden', is left
  // out.
  uint32_t located = 0;
  for (const TzanHeifOutItem& item : file.items) located += item.size > 0 ? 1 : 0;
  // Version 2 of iloc has a 32-bit entry count, versions below it a 16-bit one.
  wideIds ? Put32(out, located) : Put16(out, located);
  // Offsets accumulate in item order. With dataStart 500 and item sizes 100 and 40, the extents
  // land at 500 and 600, so the payload must be written in this same order.
  uint64_t offset = dataStart;
  for (const TzanHeifOutItem& item : file.items) {
    if (item.size == 0) continue;
    PutId(out, item.id, wideIds);
    Put16(out, 0);  // construction method 0: in the file
    Put16(out, 0);  // this file
    // Exactly one extent per item.
    Put16(out, 1);
    // Fits 32 bits because HeifFileHeader rejects any file whose data would end beyond 4 GiB.
    Put32(out, static_cast<uint32_t>(offset));
    Put32(out, static_cast<uint32_t>(item.size));
    offset += item.size;
  }
  EndBox(out, at);

  // iinf version 0 has a 16-bit entry count and version 1 a 32-bit one; the same test chooses
  // both.
  at = BeginFullBox(out, FourCC("iinf"), FitsU16(uint32_t(file.items.size())) ? 0 : 1, 0);
  FitsU16(uint32_t(file.items.size())) ? Put16(out, uint32_t(file.items.size()))
                                       : Put32(out, uint32_t(file.items.size()));
  for (const TzanHeifOutItem& item : file.items) {
    // infe version 2 carries a 16-bit item id and version 3 a 32-bit one; flag 1 marks the item
    // hidden.
    const size_t infe = BeginFullBox(out, FourCC("infe"), FitsU16(item.id) ? 2 : 3, item.hidden ? 1 : 0);
    PutId(out, item.id, !FitsU16(item.id));
    Put16(out, 0);  // not protected
    Put32(out, item.type);
    Put8(out, 0);  // no name
    EndBox(out, infe);
  }
  EndBox(out, at);

  // The iref box is written only when there is at least one reference.
  if (!file.references.empty()) {
    // One id width serves every reference in the box, so a single large id widens all of them.
    bool wideRefs = false;
    for (const TzanHeifReference& r : file.references) {
      wideRefs = wideRefs || !FitsU16(r.from);
      for (uint32_t to : r.to) wideRefs = wideRefs || !FitsU16(to);
    }
    at = BeginFullBox(out, FourCC("iref"), wideRefs ? 1 : 0, 0);
    for (const TzanHeifReference& r : file.references) {
      const size_t ref = BeginBox(out, r.type);
      PutId(out, r.from, wideRefs);
      // The count of referenced ids is always 16 bits wide.
      Put16(out, static_cast<uint32_t>(r.to.size()));
      for (uint32_t to : r.to) PutId(out, to, wideRefs);
      EndBox(out, ref);
    }
    EndBox(out, at);
  }

  at = BeginBox(out, FourCC("iprp"));
  const size_t ipco = BeginBox(out, FourCC("ipco"));
  // Property boxes are copied whole, headers included. Their 1-based position in this list is the
  // index that the ipma links below refer to.
  for (std::span<const uint8_t> property : file.properties) out.insert(out.end(), property.begin(), property.end());
  EndBox(out, ipco);
  // A 7-bit index reaches at most 127; more properties need flag 1 and 15-bit indexes.
  const bool wideIndex = file.properties.size() > 127;
  const size_t ipma = BeginFullBox(out, FourCC("ipma"), wideIds ? 1 : 0, wideIndex ? 1 : 0);
  uint32_t associated = 0;
  for (const TzanHeifOutItem& item : file.items) associated += item.properties.empty() ? 0 : 1;
  // The ipma entry count is 32 bits in every version.
  Put32(out, associated);
  for (const TzanHeifOutItem& item : file.items) {
    if (item.properties.empty()) continue;
    PutId(out, item.id, wideIds);
    // The association count is one byte, so at most 255 links per item are written.
    Put8(out, static_cast<uint32_t>(std::min<size_t>(item.properties.size(), 255)));
    for (size_t k = 0; k < item.properties.size() && k < 255; ++k) {
      const TzanHeifPropertyLink& link = item.properties[k];
      // Top bit is the essential flag; the index fills the remaining 15 or 7 bits.
      if (wideIndex)
        Put16(out, (link.essential ? 0x8000u : 0u) | (link.index & 0x7FFF));
      else
        Put8(out, (link.essential ? 0x80u : 0u) | (link.index & 0x7F));
    }
  }
  // Closed innermost first: ipma, then iprp, then meta.
  EndBox(out, ipma);
  EndBox(out, at);
  EndBox(out, meta);
  return out;
}

// HEVC data whose end was cut off: the NAL unit the cut falls in is told to
// end where the data ends, so that the decoder takes what there is. Lengths
// are `lengthBytes` wide, big-endian, before each unit.
void EndNalUnitsAtTheCut(uint8_t* data, size_t size, int32_t lengthBytes) {
  // `l` is the NAL length field width in bytes.
  const size_t l = static_cast<size_t>(lengthBytes);
  // Writes `value` big-endian into the `l` bytes at `at`.
  auto setLength = [&](size_t at, uint64_t value) {
    for (size_t i = 0; i < l; ++i) data[at + i] = uint8_t(value >> (8 * (l - 1 - i)));
  };
  // `previous` is the start of the last unit that fits whole; SIZE_MAX while there is none.
  size_t p = 0, previous = SIZE_MAX;
  while (p < size) {
    // Example: size 10, l 4, and a unit at 0 of length 4 ends at 8. The 2 bytes left are too few
    // for a length, so the unit at 0 gets length 10 - 0 - 4 = 6.
    if (size - p < l) {
      // Too few bytes left for a length: the unit before takes them.
      if (previous != SIZE_MAX) setLength(previous, size - previous - l);
      return;
    }
    uint64_t n = 0;
    for (size_t i = 0; i < l; ++i) n = (n << 8) | data[p + i];
    // The unit claims more than remains. With l 4, size 100 and a unit at 60 claiming 80, its
    // length becomes 100 - 60 - 4 = 36.
    if (n > size - p - l) {
      setLength(p, size - p - l);
      return;
    }
    previous = p;
    // Cannot pass `size`, since n is at most size - p - l here.
    p += l + static_cast<size_t>(n);
  }
}

}  // namespace

// Composes `quarterTurns` anticlockwise quarter turns (kCodes[8]) after the given orientation. `&
// 3` reduces the count modulo 4, negatives included in two's complement, so -1 acts as 3. Example:
// code 1 with one turn gives code 8.
int32_t RotateOrientation(int32_t code, int32_t quarterTurns) {
  Turn t = kCodes[ValidCode(code)];
  // Each pass applies one more quarter turn after what has been built so far.
  for (int32_t i = 0; i < (quarterTurns & 3); ++i) t = Then(t, kCodes[8]);
  return CodeOf(t);
}

// An odd axis composes kCodes[2] and an even axis kCodes[4] after the orientation. Example: code 6
// mirrored left-right gives matrix {0, -1, -1, 0}, which is code 5.
int32_t MirrorOrientation(int32_t code, int32_t axis) {
  // As libheif reads (and writes) the axis: 1 swaps left and right, 0 top
  // and bottom. Previews it decodes and those turned by this code agree.
  return CodeOf(Then(kCodes[ValidCode(code)], kCodes[(axis & 1) == 1 ? 2 : 4]));
}

// Only these item types can be written out by WriteHeifItemFile; any other type in a picture's
// tree stops the write.
bool IsHeifPictureItem(TzanFourCC type) {
  return type == FourCC("hvc1") || type == FourCC("av01") || type == FourCC("grid") || type == FourCC("iden") ||
         type == FourCC("iovl");
}

// ---- TzanHeifMeta ------------------------------------------------------------------

TzanHeifMeta::~TzanHeifMeta() { budget_->Release(kept_); }

// Records the charge so the destructor releases exactly what was taken.
void TzanHeifMeta::Keep(int64_t bytes) {
  budget_->Charge(bytes);
  kept_ += bytes;
}

// Box offsets are relative to bytes_, the meta box body, because the meta children are read from a
// memory stream over bytes_.
std::span<const uint8_t> TzanHeifMeta::BoxBytesOf(const TzanBox& box) const {
  return {bytes_.data() + box.BodyOffset(), static_cast<size_t>(box.BodySize())};
}

// Only the first top-level box is checked for 'ftyp'; reading stops at the first 'meta' box.
void TzanHeifMeta::Load(TStream& stream) {
  TzanBoxReader top(stream, *budget_);
  TzanBox box;
  bool first = true;
  while (top.Next(box)) {
    if (first && box.Is(FourCC("ftyp"))) {
      // At most 4096 bytes of the ftyp body are read.
      const TzanBoxBytes body = top.ReadBody(box, 0, std::min<int64_t>(box.BodySize(), 4096), 4096);
      TzanBoxCursor c(body);
      // The major brand and minor version take 8 bytes. The major brand is stored first, and the
      // compatible brands follow the skipped minor version.
      if (c.Remaining() >= 8) {
        brands_.push_back(c.Code());
        c.Skip(4);
        while (c.Remaining() >= 4) brands_.push_back(c.Code());
      }
    }
    first = false;
    if (box.Is(FourCC("meta"))) {
      // The whole meta body is held in memory, capped at kMaxMetaBytes.
      bytes_ = top.ReadBody(box, 0, kMaxMetaBytes);
      TReadOnlyMemoryStream memory(bytes_.data(), bytes_.size());
      // The body must at least hold the 4-byte version and flags, which the child reader below
      // starts after.
      if (bytes_.size() < 4) throw EzanBoxError("HEIF: meta box too short");
      TzanBoxReader children(memory, *budget_, 4, int64_t(bytes_.size()), 1);
      ParseMeta(children);
      // Every item in order of its id; a repeated id keeps its first entry.
      order_.resize(items_.size());
      // order_ holds item indexes; the sort below orders them by id.
      for (size_t i = 0; i < items_.size(); ++i) order_[i] = i;
      // A stable sort keeps entries with equal ids in infe order, so unique keeps the first of
      // them.
      std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return items_[a].id < items_[b].id; });
      order_.erase(std::unique(order_.begin(), order_.end(),
                               [&](size_t a, size_t b) { return items_[a].id == items_[b].id; }),
                   order_.end());
      // Attached only now because MutableItem searches order_. An entry that is located is kept;
      // an entry that is not located is replaced by a later one for the same id.
      for (auto& [id, pending] : pendingLocations_) {
        TzanHeifItem* item = MutableItem(id);
        if (item == nullptr || item->located) continue;
        item->located = pending.located;
        item->construction = pending.construction;
        item->baseOffset = pending.baseOffset;
        item->extents = std::move(pending.extents);
      }
      // The first non-empty set of links for an id wins; an empty set leaves room for a later one.
      for (auto& [id, links] : pendingLinks_) {
        TzanHeifItem* item = MutableItem(id);
        if (item != nullptr && item->properties.empty()) item->properties = std::move(links);
      }
      // The pending lists are emptied once their contents are attached to items.
      pendingLocations_.clear();
      pendingLinks_.clear();
      return;
    }
  }
  // Also reached when the stream has boxes but none is 'meta'.
  throw EzanBoxError("HEIF: no meta box");
}

void TzanHeifMeta::ParseMeta(TzanBoxReader& reader) {
  TzanBox box;
  while (reader.Next(box)) {
    const std::span<const uint8_t> body = BoxBytesOf(box);
    TzanBoxCursor c(body.data(), body.size());
    // A box that breaks off keeps what it gave; the next box is read on.
    try {
      switch (box.type) {
        case FourCC("hdlr"):
          // hdlr: skip pre_defined, then read the handler type.
          c.FullBox();
          c.Skip(4);
          handler_ = c.Code();
          break;
        case FourCC("pitm"): {
          const TzanFullBox full = c.FullBox();
          // Version 0 holds a 16-bit primary id; any other version a 32-bit one.
          primary_ = full.version == 0 ? c.U16() : c.U32();
          hasPrimary_ = true;
          break;
        }
        case FourCC("iinf"): {
          const TzanFullBox full = c.FullBox();
          // The children start after the version and flags plus the entry count, which is 2 bytes
          // in version 0 and 4 otherwise. The count itself is not used: entries are read until the
          // box ends.
          TzanBoxReader entries = reader.Children(box, full.version == 0 ? 6 : 8);
          TzanBox infe;
          while (entries.Next(infe))
            if (infe.Is(FourCC("infe"))) ParseInfe(infe);
          break;
        }
        case FourCC("iloc"):
          ParseIloc(box);
          break;
        case FourCC("iref"):
          ParseIref(box, reader);
          break;
        case FourCC("iprp"):
          ParseIprp(box, reader);
          break;
        case FourCC("idat"):
          // Only the first idat box is used; its body position is relative to bytes_.
          if (!hasIdat_) {
            hasIdat_ = true;
            idatOffset_ = static_cast<size_t>(box.BodyOffset());
            idatSize_ = static_cast<size_t>(box.BodySize());
          }
          break;
        default:
          break;
      }
    } catch (const EzanBoxError&) {
    }
  }
}

// Any read past the entry's end drops the whole entry, so an item is added only when its id, type
// and name were all read.
void TzanHeifMeta::ParseInfe(const TzanBox& box) {
  const std::span<const uint8_t> body = BoxBytesOf(box);
  TzanBoxCursor c(body.data(), body.size());
  try {
    const TzanFullBox full = c.FullBox();
    // Versions 0 and 1 name no item type: such items are none we show.
    if (full.version < 2) return;
    TzanHeifItem item;
    // Version 2 has a 16-bit id, version 3 a 32-bit one.
    item.id = full.version == 2 ? c.U16() : c.U32();
    c.Skip(2);  // protection index
    item.type = c.Code();
    item.hidden = (full.flags & 1) != 0;
    c.CString();  // name
    // Only 'mime' items carry a content type after the name.
    if (item.type == FourCC("mime")) item.contentType = c.CString();
    // Charges the item's size plus the characters of its content type.
    Keep(int64_t(sizeof(TzanHeifItem) + item.contentType.size()));
    budget_->ChargeWork(kEntryWork);
    items_.push_back(std::move(item));
  } catch (const EzanBoxError&) {
    // An entry cut short names no item.
  }
}

// Nothing here catches read errors; one raised mid-box ends the box in ParseMeta, keeping the
// entries already pending.
void TzanHeifMeta::ParseIloc(const TzanBox& box) {
  const std::span<const uint8_t> body = BoxBytesOf(box);
  TzanBoxCursor c(body.data(), body.size());
  const TzanFullBox full = c.FullBox();
  // Versions above 2 are not read at all.
  if (full.version > 2) return;
  const uint8_t sizes = c.U8();
  const uint8_t sizes2 = c.U8();
  // Four nibbles: offset size, length size, base offset size and, from version 1 on, index size,
  // each in bytes.
  const int32_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = sizes2 >> 4;
  const int32_t indexSize = full.version >= 1 ? sizes2 & 15 : 0;
  // Any size other than 0, 4 or 8 makes the whole box ignored.
  for (int32_t s : {offsetSize, lengthSize, baseSize, indexSize})
    if (s != 0 && s != 4 && s != 8) return;
  const uint32_t count = full.version < 2 ? c.U16() : c.U32();
  // Bytes in each extent record, used to skip extents that are not kept.
  const size_t extentBytes = size_t(offsetSize + lengthSize + indexSize);
  // Every entry takes at least its id and counts, so the loop ends with the
  // box's bytes whatever the count says.
  for (uint32_t i = 0; i < count && !c.AtEnd(); ++i) {
    budget_->ChargeWork(kEntryWork);
    Location location;
    const uint32_t id = full.version < 2 ? c.U16() : c.U32();
    // Only the low four bits of this field hold the construction method.
    location.construction = full.version >= 1 ? uint8_t(c.U16() & 15) : 0;
    const uint16_t dataReference = c.U16();
    location.baseOffset = c.UN(baseSize);
    const uint16_t extents = c.U16();
    // Extents whose fields are all empty say nothing past the first; more
    // than a picture ever needs are passed over in one step.
    if (extents > kMaxExtentsPerItem || (extentBytes == 0 && extents > 1)) {
      // The skipped extents still move the cursor, so the next entry is read from the right place.
      c.Skip(size_t(extents) * extentBytes);
      continue;
    }
    // Charged before the extents are read, one work unit set per extent.
    budget_->ChargeWork(kEntryWork * extents);
    Keep(int64_t(sizeof(TzanHeifExtent)) * extents + int64_t(sizeof(Location)));
    for (uint16_t e = 0; e < extents; ++e) {
      (void)c.UN(indexSize);
      TzanHeifExtent extent;
      extent.offset = c.UN(offsetSize);
      extent.length = c.UN(lengthSize);
      location.extents.push_back(extent);
    }
    // Data in other files, or built from other items, is not ours to read.
    location.located = dataReference == 0 && location.construction <= 1 && extents > 0;
    // Held pending because the infe entries may come after iloc in the meta box.
    pendingLocations_.emplace_back(id, std::move(location));
  }
}

void TzanHeifMeta::ParseIref(const TzanBox& box, TzanBoxReader& reader) {
  const std::span<const uint8_t> body = BoxBytesOf(box);
  TzanBoxCursor c(body.data(), body.size());
  // The version sets the id width for every reference inside the box.
  const TzanFullBox full = c.FullBox();
  // Reference boxes follow the 4-byte version and flags.
  TzanBoxReader refs = reader.Children(box, 4);
  TzanBox ref;
  while (refs.Next(ref)) {
    const std::span<const uint8_t> refBody = BoxBytesOf(ref);
    TzanBoxCursor r(refBody.data(), refBody.size());
    try {
      TzanHeifReference reference;
      reference.type = ref.type;
      reference.from = full.version == 0 ? r.U16() : r.U32();
      const uint16_t count = r.U16();
      // Charged from the declared count before the ids are read.
      budget_->ChargeWork(kEntryWork + int64_t(count) * 4);
      Keep(int64_t(sizeof(TzanHeifReference)) + int64_t(count) * 4);
      for (uint16_t k = 0; k < count; ++k) reference.to.push_back(full.version == 0 ? r.U16() : r.U32());
      references_.push_back(std::move(reference));
    } catch (const EzanBoxError&) {
      // A reference cut short refers to nothing.
    }
  }
}

void TzanHeifMeta::ParseIprp(const TzanBox& box, TzanBoxReader& reader) {
  TzanBoxReader children = reader.Children(box);
  TzanBox child;
  while (children.Next(child)) {
    // Only the first ipco that yields properties is read; a later ipco is ignored once properties_
    // is non-empty.
    if (child.Is(FourCC("ipco")) && properties_.empty()) {
      TzanBoxReader boxes = children.Children(child);
      TzanBox property;
      while (boxes.Next(property)) {
        Keep(int64_t(sizeof(TzanHeifProperty)));
        // Box offset, full size and body offset, all relative to bytes_; PropertyBody and the
        // writer rely on these.
        properties_.push_back({property.type, static_cast<size_t>(property.offset), static_cast<size_t>(property.size),
                               static_cast<size_t>(property.BodyOffset())});
      }
    } else if (child.Is(FourCC("ipma"))) {
      ParseIpma(child);
    }
  }
}

void TzanHeifMeta::ParseIpma(const TzanBox& box) {
  const std::span<const uint8_t> body = BoxBytesOf(box);
  TzanBoxCursor c(body.data(), body.size());
  const TzanFullBox full = c.FullBox();
  const uint32_t count = c.U32();
  // Stops at the end of the box even when the count claims more entries.
  for (uint32_t i = 0; i < count && !c.AtEnd(); ++i) {
    const uint32_t id = full.version < 1 ? c.U16() : c.U32();
    const uint8_t associations = c.U8();
    budget_->ChargeWork(kEntryWork + associations);
    Keep(int64_t(sizeof(TzanHeifPropertyLink)) * associations + 32);
    std::vector<TzanHeifPropertyLink> links;
    for (uint8_t k = 0; k < associations; ++k) {
      TzanHeifPropertyLink link;
      // Flag 1 selects 16-bit links: a top-bit essential flag and a 15-bit index; otherwise 8-bit
      // links with a 7-bit index.
      if ((full.flags & 1) != 0) {
        const uint16_t v = c.U16();
        link.essential = (v & 0x8000) != 0;
        link.index = v & 0x7FFF;
      } else {
        const uint8_t v = c.U8();
        link.essential = (v & 0x80) != 0;
        link.index = v & 0x7F;
      }
      links.push_back(link);
    }
    // Held pending until Load has ordered the items, like the locations.
    pendingLinks_.emplace_back(id, std::move(links));
  }
}

// Reuses the const lookup, so it finds the same entry Item would.
TzanHeifItem* TzanHeifMeta::MutableItem(uint32_t id) {
  return const_cast<TzanHeifItem*>(static_cast<const TzanHeifMeta*>(this)->Item(id));
}

// Binary search over order_, which Load fills; it only finds items once Load has sorted them.
const TzanHeifItem* TzanHeifMeta::Item(uint32_t id) const {
  const auto it = std::lower_bound(order_.begin(), order_.end(), id,
                                   [&](size_t index, uint32_t value) { return items_[index].id < value; });
  return it != order_.end() && items_[*it].id == id ? &items_[*it] : nullptr;
}

// Ids of items with a reference of `type` that lists `to`, each id once, in reference order. For
// example, auxl 5 to {1} and auxl 5 to {1, 2} give {5} for `to` 1.
std::vector<uint32_t> TzanHeifMeta::Referring(TzanFourCC type, uint32_t to) const {
  std::vector<uint32_t> out;
  for (const TzanHeifReference& r : references_) {
    if (r.type != type) continue;
    if (std::find(r.to.begin(), r.to.end(), to) != r.to.end() &&
        std::find(out.begin(), out.end(), r.from) == out.end())
      out.push_back(r.from);
  }
  return out;
}

// All ids listed from `from` under `type`, concatenated over every matching reference, duplicates
// included.
std::vector<uint32_t> TzanHeifMeta::Referred(TzanFourCC type, uint32_t from) const {
  std::vector<uint32_t> out;
  for (const TzanHeifReference& r : references_)
    if (r.type == type && r.from == from) out.insert(out.end(), r.to.begin(), r.to.end());
  return out;
}

// Link indexes are 1-based. Index 0 and indexes past the list are passed over, and the first link
// of the requested type wins.
const TzanHeifProperty* TzanHeifMeta::FindProperty(const TzanHeifItem& item, TzanFourCC type) const {
  for (const TzanHeifPropertyLink& link : item.properties) {
    if (link.index == 0 || link.index > properties_.size()) continue;
    const TzanHeifProperty& property = properties_[link.index - 1];
    if (property.type == type) return &property;
  }
  return nullptr;
}

// The body runs from bodyOffset to the end of the property box.
std::span<const uint8_t> TzanHeifMeta::PropertyBody(const TzanHeifProperty& property) const {
  return {bytes_.data() + property.bodyOffset, property.offset + property.size - property.bodyOffset};
}

bool TzanHeifMeta::ImageSize(const TzanHeifItem& item, uint32_t& width, uint32_t& height) const {
  const TzanHeifProperty* ispe = FindProperty(item, FourCC("ispe"));
  if (ispe == nullptr) return false;
  const std::span<const uint8_t> body = PropertyBody(*ispe);
  // The ispe body has 4 bytes of version and flags, then a 32-bit width and a 32-bit height.
  if (body.size() < 12) return false;
  width = GetU32BE(body.data() + 4);
  height = GetU32BE(body.data() + 8);
  return width > 0 && height > 0;
}

// Applies the properties in link order. ispe sets the size, an odd irot swaps width and height,
// and clap caps each side at its rounded aperture. Example: an aperture width of 1001/2 rounds to
// (1001 + 1) / 2 = 501.
bool TzanHeifMeta::ShownSize(const TzanHeifItem& item, uint32_t& width, uint32_t& height) const {
  bool sized = false;
  uint32_t w = 0, h = 0;
  for (const TzanHeifPropertyLink& link : item.properties) {
    if (link.index == 0 || link.index > properties_.size()) continue;
    const TzanHeifProperty& property = properties_[link.index - 1];
    const std::span<const uint8_t> body = PropertyBody(property);
    if (property.type == FourCC("ispe") && body.size() >= 12) {
      w = GetU32BE(body.data() + 4);
      h = GetU32BE(body.data() + 8);
      sized = true;
    } else if (property.type == FourCC("irot") && !body.empty() && (body[0] & 1) != 0) {
      std::swap(w, h);
    } else if (property.type == FourCC("clap") && body.size() >= 16) {
      const uint32_t wn = GetU32BE(body.data()), wd = GetU32BE(body.data() + 4);
      const uint32_t hn = GetU32BE(body.data() + 8), hd = GetU32BE(body.data() + 12);
      // A zero denominator, or an aperture under one pixel, leaves the size as it is.
      if (wd != 0 && hd != 0 && wn / wd > 0 && hn / hd > 0) {
        w = std::min(w, (wn + wd / 2) / wd);
        h = std::min(h, (hn + hd / 2) / hd);
      }
    }
  }
  width = w;
  height = h;
  return sized && w > 0 && h > 0;
}

// Composes every irot and imir in link order onto the starting orientation of TzanHeifTransform.
TzanHeifTransform TzanHeifMeta::Transform(const TzanHeifItem& item) const {
  TzanHeifTransform transform;
  for (const TzanHeifPropertyLink& link : item.properties) {
    if (link.index == 0 || link.index > properties_.size()) continue;
    const TzanHeifProperty& property = properties_[link.index - 1];
    const std::span<const uint8_t> body = PropertyBody(property);
    if (body.empty()) continue;
    if (property.type == FourCC("irot")) {
      transform.present = true;
      // The low two bits of irot give the count of anticlockwise quarter turns.
      transform.orientation = RotateOrientation(transform.orientation, body[0] & 3);
    } else if (property.type == FourCC("imir")) {
      transform.present = true;
      // The low bit of imir is the mirror axis.
      transform.orientation = MirrorOrientation(transform.orientation, body[0] & 1);
    }
  }
  return transform;
}

bool TzanHeifMeta::IsAlpha(const TzanHeifItem& item) const {
  const TzanHeifProperty* auxC = FindProperty(item, FourCC("auxC"));
  if (auxC == nullptr) return false;
  const std::span<const uint8_t> body = PropertyBody(*auxC);
  // After the 4-byte version and flags comes the zero-terminated auxiliary type.
  if (body.size() < 4) return false;
  TzanBoxCursor c(body.data() + 4, body.size() - 4);
  const std::string type = c.CString();
  // Only these two auxiliary types count as alpha.
  return type == "urn:mpeg:hevc:2015:auxid:1" || type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
}

// Maps each extent to a range of the file, or of the idat body when the construction method is 1.
// Extents that start beyond the source are dropped and ones that run past it are trimmed; both set
// `cut`.
std::vector<TzanHeifMeta::Piece> TzanHeifMeta::Pieces(TStream& file, const TzanHeifItem& item, bool* cut) const {
  if (!item.located) throw EzanBoxError("HEIF: item has no location");
  if (item.construction == 1 && !hasIdat_) throw EzanBoxError("HEIF: no idat box");
  const uint64_t sourceSize = item.construction == 1 ? idatSize_ : static_cast<uint64_t>(file.Size());
  std::vector<Piece> pieces;
  bool wasCut = false;
  for (const TzanHeifExtent& extent : item.extents) {
    // A sum that wraps around comes out below baseOffset and counts as out of range.
    const uint64_t start = item.baseOffset + extent.offset;
    if (start < item.baseOffset || start > sourceSize) {
      wasCut = true;
      continue;
    }
    const uint64_t left = sourceSize - start;
    // Length 0 means up to the end of the source. Example: a source of 1000 bytes, start 900 and
    // length 300 give a piece of 100 bytes, marked as cut.
    uint64_t length = extent.length == 0 ? left : extent.length;
    if (length > left) {
      wasCut = true;
      length = left;
    }
    // Empty pieces are left out.
    if (length > 0) pieces.push_back({item.construction == 1, start, length});
  }
  if (cut != nullptr) *cut = wasCut;
  return pieces;
}

// `out` must hold the sum of the piece lengths. Work is charged per byte copied.
void TzanHeifMeta::CopyPieces(TStream& file, const std::vector<Piece>& pieces, uint8_t* out) const {
  for (const Piece& piece : pieces) {
    budget_->ChargeWork(static_cast<int64_t>(piece.length));
    if (piece.inIdat) {
      // idat piece offsets are relative to the idat body, which lies within bytes_.
      std::memcpy(out, bytes_.data() + idatOffset_ + piece.offset, static_cast<size_t>(piece.length));
    } else {
      file.SetPosition(static_cast<int64_t>(piece.offset));
      file.ReadBuffer(out, static_cast<int64_t>(piece.length));
    }
    out += piece.length;
  }
}

TzanBoxBytes TzanHeifMeta::ReadItem(TStream& file, const TzanHeifItem& item, int64_t limit, bool* cut) const {
  const std::vector<Piece> pieces = Pieces(file, item, cut);
  uint64_t total = 0;
  for (const Piece& piece : pieces) total += piece.length;
  // Checked before any buffer is allocated.
  if (total > static_cast<uint64_t>(limit)) throw EOutOfResources("HEIF: item too large");
  TzanBoxBytes bytes(budget_, static_cast<size_t>(total));
  CopyPieces(file, pieces, bytes.data());
  return bytes;
}

// ---- writing -------------------------------------------------------------------------

std::vector<uint8_t> HeifFileHeader(const TzanHeifOutFile& file) {
  std::vector<uint8_t> ftyp;
  const size_t at = BeginBox(ftyp, FourCC("ftyp"));
  // The major brand is the first brand, or 'mif1' when there is none, followed by minor version 0.
  // The compatible list then repeats every brand, the first included.
  Put32(ftyp, file.brands.empty() ? FourCC("mif1") : file.brands[0]);
  Put32(ftyp, 0);
  for (TzanFourCC brand : file.brands) Put32(ftyp, brand);
  EndBox(ftyp, at);
  uint64_t data = 0;
  for (const TzanHeifOutItem& item : file.items) data += item.size;
  // The meta box's size does not depend on the offsets it holds.
  const size_t metaSize = MetaBox(file, 0).size();
  // Adds 8 for the mdat header that follows the meta box.
  const uint64_t dataStart = ftyp.size() + metaSize + 8;
  // iloc stores 32-bit offsets, so all data must end below 4 GiB.
  if (dataStart + data > 0xFFFFFFFFull) throw EOutOfResources("HEIF: file too large");
  std::vector<uint8_t> out = ftyp;
  const std::vector<uint8_t> meta = MetaBox(file, dataStart);
  out.insert(out.end(), meta.begin(), meta.end());
  // The mdat size counts its 8-byte header plus all item data. The data itself is not part of the
  // header and is written after it by the caller.
  Put32(out, static_cast<uint32_t>(8 + data));
  Put32(out, FourCC("mdat"));
  return out;
}

void WriteHeifItemFile(const TzanHeifMeta& meta, TStream& file, uint32_t id, TStream& out, int64_t limit) {
  // Work and buffers below are charged to the budget of the meta the items come from.
  TzanBudget& budget = meta.Budget();
  TzanHeifOutFile plan;
  plan.primary = id;
  std::vector<const TzanHeifItem*> items;
  // Maps a source property index to its 1-based index in plan.properties.
  std::map<uint16_t, uint16_t> newIndex;
  // Adds an item and, for derived pictures, the items it is made of. An
  // input used twice is carried once; a derived item that is among its own
  // inputs, directly or through others, cannot be shown.
  std::vector<uint32_t> path;
  // Ids already added; a second use of an input adds nothing.
  std::set<uint32_t> taken;
  auto add = [&](auto& self, uint32_t itemId) -> void {
    // `path` holds the derived items above this one, so an id found there closes a loop. More than
    // four ancestors is refused as well.
    if (std::find(path.begin(), path.end(), itemId) != path.end() || path.size() > 4)
      throw EzanBoxError("HEIF: item derived from itself");
    // Checked after the loop test, so a loop is caught even through an item already taken.
    if (!taken.insert(itemId).second) return;
    const TzanHeifItem* item = meta.Item(itemId);
    if (item == nullptr || !IsHeifPictureItem(item->type)) throw EzanBoxError("HEIF: item cannot be shown");
    budget.ChargeWork(kEntryWork);
    items.push_back(item);
    // These derived types take their inputs from 'dimg' references.
    if (item->type == FourCC("grid") || item->type == FourCC("iden") || item->type == FourCC("iovl")) {
      const std::vector<uint32_t> inputs = meta.Referred(FourCC("dimg"), itemId);
      if (inputs.empty()) throw EzanBoxError("HEIF: derived item without inputs");
      budget.ChargeWork(kEntryWork * int64_t(inputs.size()));
      path.push_back(itemId);
      for (uint32_t input : inputs) self(self, input);
      path.pop_back();
      // Pushed after the inputs' own references, so inner derived items come first in
      // plan.references.
      plan.references.push_back({FourCC("dimg"), itemId, inputs});
    }
  };
  add(add, id);
  // At most one alpha plane is tried: the loop breaks after the first candidate that passes this
  // filter, whether or not it can be added.
  for (uint32_t alphaId : meta.Referring(FourCC("auxl"), id)) {
    const TzanHeifItem* alpha = meta.Item(alphaId);
    if (alpha == nullptr || alpha->id == id || !meta.IsAlpha(*alpha)) continue;
    const size_t before = items.size();
    const size_t refsBefore = plan.references.size();
    // Snapshot so that a failure part-way through restores items, references and taken ids.
    const std::set<uint32_t> takenBefore = taken;
    try {
      add(add, alphaId);
      // The alpha item refers to the primary with 'auxl'.
      plan.references.push_back({FourCC("auxl"), alphaId, {id}});
    } catch (const EzanBoxError&) {
      // An alpha plane that cannot be carried is left out; the picture
      // stays opaque.
      items.resize(before);
      plan.references.resize(refsBefore);
      taken = takenBefore;
      // An exception raised inside the recursion leaves ancestors on `path`.
      path.clear();
    }
    break;
  }

  // The coding of the picture names the brands.
  TzanFourCC coding = 0;
  // The first coded item in item order decides between AVIF and HEIC brands.
  for (const TzanHeifItem* item : items)
    if (item->type == FourCC("hvc1") || item->type == FourCC("av01")) {
      coding = item->type;
      break;
    }
  if (coding == FourCC("av01"))
    plan.brands = {FourCC("avif"), FourCC("mif1"), FourCC("avif"), FourCC("miaf")};
  else
    plan.brands = {FourCC("heic"), FourCC("mif1"), FourCC("heic")};

  std::vector<std::vector<TzanHeifMeta::Piece>> pieces;
  std::vector<int32_t> nalLengths;  // > 0: the item was cut, its NAL units are mended
  uint64_t total = 0;
  for (const TzanHeifItem* item : items) {
    TzanHeifOutItem outItem;
    outItem.id = item->id;
    outItem.type = item->type;
    // The written primary is never hidden; every other item keeps its hidden flag.
    outItem.hidden = item->id != id && item->hidden;
    for (const TzanHeifPropertyLink& link : item->properties) {
      if (link.index == 0 || link.index > meta.Properties().size()) continue;
      // A property shared by several items is copied once. Example: item A links {3, 5} and item B
      // {5, 7}; they get new indexes {1, 2} and {2, 3}.
      auto [it, fresh] = newIndex.try_emplace(link.index, static_cast<uint16_t>(plan.properties.size() + 1));
      if (fresh) {
        const TzanHeifProperty& property = meta.Properties()[link.index - 1];
        // The whole property box, header included, is copied from the meta bytes.
        plan.properties.emplace_back(meta.Bytes().data() + property.offset, property.size);
      }
      outItem.properties.push_back({it->second, link.essential});
    }
    if (item->located) {
      bool itemCut = false;
      pieces.push_back(meta.Pieces(file, *item, &itemCut));
      // HEVC data cut short is mended to end at the cut (see below).
      int32_t lengthBytes = 0;
      if (itemCut && item->type == FourCC("hvc1"))
        if (const TzanHeifProperty* hvcC = meta.FindProperty(*item, FourCC("hvcC")); hvcC != nullptr) {
          const std::span<const uint8_t> body = meta.PropertyBody(*hvcC);
          // Byte 21 of the HEVC configuration record holds the NAL length size minus one in its
          // low two bits, giving 1 to 4 bytes.
          if (body.size() > 21) lengthBytes = (body[21] & 3) + 1;
        }
      nalLengths.push_back(lengthBytes);
      for (const TzanHeifMeta::Piece& piece : pieces.back()) outItem.size += piece.length;
      // A located item must yield at least one byte.
      if (outItem.size == 0) throw EzanBoxError("HEIF: item without data");
    } else {
      // Only an 'iden' may have no data. Empty entries keep pieces and nalLengths aligned with
      // items.
      if (item->type != FourCC("iden")) throw EzanBoxError("HEIF: item without data");
      pieces.emplace_back();
      nalLengths.push_back(0);
    }
    total += outItem.size;
    // Checked as items are added, before the header is built.
    if (total > static_cast<uint64_t>(limit)) throw EOutOfResources("HEIF: item too large");
    plan.items.push_back(std::move(outItem));
  }
  const std::vector<uint8_t> header = HeifFileHeader(plan);
  const uint64_t size = header.size() + total;
  if (size > static_cast<uint64_t>(limit)) throw EOutOfResources("HEIF: item too large");
  budget.ChargeWork(static_cast<int64_t>(header.size()));
  // The output is sized to header plus data before anything is written.
  out.SetSize(static_cast<int64_t>(size));
  out.SetPosition(0);
  out.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
  // Each item's bytes pass through a buffer of its own size, one item at a
  // time.
  for (size_t i = 0; i < items.size(); ++i) {
    // Dataless items have no bytes in mdat.
    if (plan.items[i].size == 0) continue;
    TzanBoxBytes bytes(&budget, static_cast<size_t>(plan.items[i].size));
    meta.CopyPieces(file, pieces[i], bytes.data());
    // Mended after copying and before writing, so the file's own bytes are never changed.
    if (nalLengths[i] > 0) EndNalUnitsAtTheCut(bytes.data(), bytes.size(), nalLengths[i]);
    out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
}

}  // namespace zan

// ---- coded picture sizes ----------------------------------------------------------------

namespace zan {

namespace {

// Reads the bits of a parameter set, most significant first; past the end
// every read raises.
class BitReader {
 public:
  // The reader does not own `data`; it must outlive the reader.
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Returns up to 32 bits, most significant first; pos_ counts bits from the start.
  uint32_t Bits(int32_t count) {
    uint32_t v = 0;
    for (int32_t i = 0; i < count; ++i) {
      // Raises on the first bit past the end; the bits already taken stay consumed.
      if (pos_ >= size_ * 8) throw EzanBoxError("Parameter set too short");
      v = (v << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
      ++pos_;
    }
    return v;
  }
  // Reads bit by bit, so skipping past the end raises like a read.
  void Skip(int32_t count) {
    for (int32_t i = 0; i < count; ++i) Bits(1);
  }
  // An Exp-Golomb code: zeros, a one, as many bits again.
  uint32_t Ue() {
    // Example: bits 00101 give 2 zeros, then Bits(2) = 1, so (1 << 2) - 1 + 1 = 4; a single 1
    // gives 0.
    int32_t zeros = 0;
    while (Bits(1) == 0)
      if (++zeros > 31) throw EzanBoxError("Parameter set too long a code");
    return zeros == 0 ? 0 : static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + Bits(zeros));
  }

 private:
  // Borrowed bytes and their count in bytes.
  const uint8_t* data_;
  size_t size_;
  // Position in bits, not bytes.
  size_t pos_ = 0;
};

// The picture size of an HEVC sequence parameter set (its NAL unit, header
// included).
bool HevcSpsSize(const uint8_t* nal, size_t size, uint32_t& width, uint32_t& height) {
  // The payload without its emulation-prevention bytes (00 00 03).
  std::vector<uint8_t> rbsp;
  // At most 256 payload bytes are kept, enough to reach the picture size.
  rbsp.reserve(std::min<size_t>(size, 256));
  // Starts at 2 to skip the two-byte NAL unit header.
  for (size_t i = 2; i < size && rbsp.size() < 256; ++i) {
    // A 03 that follows two zero bytes is an inserted byte and is dropped; i >= 4 keeps the header
    // bytes out of the test.
    if (i >= 4 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0) continue;
    rbsp.push_back(nal[i]);
  }
  BitReader r(rbsp.data(), rbsp.size());
  r.Skip(4);                          // sps_video_parameter_set_id
  const uint32_t subLayers = r.Bits(3);  // sps_max_sub_layers_minus1
  // sps_temporal_id_nesting_flag.
  r.Skip(1);
  r.Skip(96);  // the general profile, tier and level
  // Per sub-layer flags telling whether its profile and level fields are present.
  std::vector<bool> profile(subLayers), level(subLayers);
  for (uint32_t i = 0; i < subLayers; ++i) {
    profile[i] = r.Bits(1) != 0;
    level[i] = r.Bits(1) != 0;
  }
  // When sub-layers exist, 2 reserved bits fill each slot from subLayers up to 8.
  if (subLayers > 0)
    for (uint32_t i = subLayers; i < 8; ++i) r.Skip(2);
  for (uint32_t i = 0; i < subLayers; ++i) {
    // A sub-layer's profile fields take 88 bits and its level 8 bits.
    if (profile[i]) r.Skip(88);
    if (level[i]) r.Skip(8);
  }
  r.Ue();  // sps_seq_parameter_set_id
  // chroma_format_idc 3 is followed by separate_colour_plane_flag.
  if (r.Ue() == 3) r.Skip(1);  // chroma_format_idc, separate_colour_plane_flag
  // Width and height in luma samples; no conformance window is applied.
  width = r.Ue();
  height = r.Ue();
  return width > 0 && height > 0;
}

// Returns the size of the first sequence parameter set in the record that parses.
bool HevcConfigSize(std::span<const uint8_t> hvcC, uint32_t& width, uint32_t& height) {
  TzanBoxCursor c(hvcC.data(), hvcC.size());
  // The fixed part of the configuration record is 22 bytes, then the array count.
  c.Skip(22);
  const uint8_t arrays = c.U8();
  for (uint8_t a = 0; a < arrays; ++a) {
    // The NAL unit type sits in the low six bits.
    const uint8_t type = c.U8() & 0x3F;
    const uint16_t count = c.U16();
    for (uint16_t n = 0; n < count; ++n) {
      const uint16_t length = c.U16();
      const uint8_t* nal = c.Take(length);
      // Type 33 is the sequence parameter set.
      if (type == 33 && HevcSpsSize(nal, length, width, height)) return true;
    }
  }
  return false;
}

// The largest frame size an AV1 sequence header allows, from the OBUs that
// begin `data` (an 'av1C' box's configuration OBUs, or an item's data).
bool Av1SequenceSize(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
  // The cursor raises when an OBU header or size runs past the data; CodedSize catches it.
  TzanBoxCursor c(data, size);
  // Looks at most eight OBUs for a sequence header.
  for (int32_t obu = 0; obu < 8 && !c.AtEnd(); ++obu) {
    const uint8_t header = c.U8();
    // obu_type is held in bits 3 to 6 of the header byte.
    const uint32_t type = (header >> 3) & 15;
    if ((header & 4) != 0) c.Skip(1);  // extension
    if ((header & 2) == 0) return false;  // no size field: the OBU runs to the end
    // LEB128 size, 7 bits per byte, least significant group first. Example: 0x96 0x01 gives 22 +
    // 128 = 150.
    uint64_t length = 0;
    for (int32_t i = 0; i < 8; ++i) {
      const uint8_t b = c.U8();
      length |= uint64_t(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    if (length > c.Remaining()) return false;
    const uint8_t* payload = c.Take(static_cast<size_t>(length));
    // Type 1 is the sequence header; other OBUs are skipped whole.
    if (type != 1) continue;
    BitReader r(payload, static_cast<size_t>(length));
    // seq_profile takes 3 bits and still_picture 1.
    r.Skip(4);  // seq_profile, still_picture
    // reduced_still_picture_header set: only one level field follows.
    if (r.Bits(1) != 0) {
      r.Skip(5);  // seq_level_idx[0] of a reduced still picture header
    } else {
      if (r.Bits(1) != 0) return false;  // timing info: not for still pictures
      const bool displayDelay = r.Bits(1) != 0;
      // The count of operating points is stored minus one.
      const uint32_t points = r.Bits(5) + 1;
      for (uint32_t i = 0; i < points; ++i) {
        // operating_point_idc takes 12 bits, then a 5-bit level; levels above 7 add a tier bit.
        r.Skip(12);
        if (r.Bits(5) > 7) r.Skip(1);
        if (displayDelay && r.Bits(1) != 0) r.Skip(4);
      }
    }
    // Bit counts of the size fields, each stored minus one.
    const int32_t widthBits = int32_t(r.Bits(4)) + 1;
    const int32_t heightBits = int32_t(r.Bits(4)) + 1;
    // The maximum frame size, stored minus one.
    width = r.Bits(widthBits) + 1;
    height = r.Bits(heightBits) + 1;
    return true;
  }
  return false;
}

}  // namespace

// Any parse or read error gives false instead of propagating.
bool TzanHeifMeta::CodedSize(TStream& file, const TzanHeifItem& item, uint32_t& width, uint32_t& height) const {
  try {
    if (item.type == FourCC("hvc1")) {
      const TzanHeifProperty* hvcC = FindProperty(item, FourCC("hvcC"));
      return hvcC != nullptr && HevcConfigSize(PropertyBody(*hvcC), width, height);
    }
    if (item.type == FourCC("av01")) {
      if (const TzanHeifProperty* av1C = FindProperty(item, FourCC("av1C")); av1C != nullptr) {
        const std::span<const uint8_t> body = PropertyBody(*av1C);
        // av1C has 4 fixed bytes before its configuration OBUs.
        if (body.size() > 4 && Av1SequenceSize(body.data() + 4, body.size() - 4, width, height)) return true;
      }
      // The sequence header opens the item's own data.
      std::vector<Piece> pieces = Pieces(file, item, nullptr);
      if (pieces.empty()) return false;
      // Only the first piece, and at most its first 256 bytes, are read.
      pieces.resize(1);
      pieces[0].length = std::min<uint64_t>(pieces[0].length, 256);
      std::vector<uint8_t> head(static_cast<size_t>(pieces[0].length));
      CopyPieces(file, pieces, head.data());
      return Av1SequenceSize(head.data(), head.size(), width, height);
    }
  } catch (const EzanBoxError&) {
  } catch (const EReadError&) {
  }
  return false;
}

// Sums width times height over the coded items reachable through 'dimg' from `id`, each item once
// and at most four levels down, plus the first alpha plane. Returns -1 when any coded item's size
// is unknown. Example: a grid of four 512x512 tiles gives 1048576.
int64_t TzanHeifMeta::CodedPixels(TStream& file, uint32_t id) const {
  std::vector<uint32_t> seen;
  int64_t total = 0;
  bool known = true;
  auto visit = [&](auto& self, uint32_t itemId, int32_t depth) -> void {
    // Items too deep or already counted add nothing.
    if (depth > 4 || std::find(seen.begin(), seen.end(), itemId) != seen.end()) return;
    seen.push_back(itemId);
    budget_->ChargeWork(kEntryWork);
    const TzanHeifItem* item = Item(itemId);
    // An id with no item adds nothing and does not make the total unknown.
    if (item == nullptr) return;
    if (item->type == FourCC("hvc1") || item->type == FourCC("av01")) {
      uint32_t w = 0, h = 0;
      if (CodedSize(file, *item, w, h))
        total += int64_t(w) * int64_t(h);
      else
        known = false;
      return;
    }
    // Other items add their inputs' pixels, not their own.
    for (uint32_t input : Referred(FourCC("dimg"), itemId)) self(self, input, depth + 1);
  };
  visit(visit, id, 0);
  for (uint32_t alphaId : Referring(FourCC("auxl"), id)) {
    const TzanHeifItem* alpha = Item(alphaId);
    if (alpha != nullptr && IsAlpha(*alpha)) {
      // The alpha starts one level down, like an input.
      visit(visit, alphaId, 1);
      break;
    }
  }
  // A single unknown coded size makes the whole count unknown.
  return known ? total : -1;
}

}  // namespace zan
