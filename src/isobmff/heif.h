// The item structure of HEIF and AVIF files: the 'meta' box's handler,
// primary item, item information, locations, references and properties,
// read into memory charged to the request's budget; where an item's bytes
// lie; and the writer of the smallest HEIF file that holds a chosen item,
// the items it is made of and their properties.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "isobmff/box.h"
#include "meta/budget.h"
#include "platform/stream.h"

namespace zan {

struct TzanHeifExtent {
  uint64_t offset = 0;
  uint64_t length = 0;  // 0: to the end of the file (or of 'idat')
};

struct TzanHeifPropertyLink {
  uint16_t index = 0;  // into the properties, from 1
  bool essential = false;
};

struct TzanHeifItem {
  uint32_t id = 0;
  TzanFourCC type = 0;
  bool hidden = false;
  std::string contentType;  // 'mime' items
  // Where its bytes lie ('iloc'); items without a location have none.
  bool located = false;
  uint8_t construction = 0;  // 0: in the file, 1: in 'idat'
  uint64_t baseOffset = 0;
  std::vector<TzanHeifExtent> extents;
  std::vector<TzanHeifPropertyLink> properties;  // in their 'ipma' order
};

struct TzanHeifReference {
  TzanFourCC type = 0;
  uint32_t from = 0;
  std::vector<uint32_t> to;
};

// A property box, as stored in 'ipco'.
struct TzanHeifProperty {
  TzanFourCC type = 0;
  size_t offset = 0;  // of its header, in TzanHeifMeta::Bytes()
  size_t size = 0;    // header and body
  size_t bodyOffset = 0;
};

// How an item is turned for display: rotations and mirrorings as one EXIF
// orientation code (1 to 8), and whether it has any such property.
struct TzanHeifTransform {
  bool present = false;
  int32_t orientation = 1;
};

class TzanHeifMeta {
 public:
  // Item counts and sizes we accept: far above what cameras and phones
  // write, low enough that a hostile 'meta' ends promptly.
  static constexpr int64_t kMaxMetaBytes = int64_t(16) << 20;
  static constexpr uint32_t kMaxExtentsPerItem = 1024;

  explicit TzanHeifMeta(TzanBudget& budget) : budget_(&budget) {}
  ~TzanHeifMeta();
  TzanHeifMeta(const TzanHeifMeta&) = delete;
  TzanHeifMeta& operator=(const TzanHeifMeta&) = delete;

  // Reads 'ftyp' and the top-level 'meta' box of the stream (from its
  // position 0). What was read before a box that breaks the structure is
  // kept; raises EzanBoxError when there is no 'meta' box at all,
  // EOutOfResources when the budget or work allowance runs out.
  void Load(TStream& stream);

  TzanFourCC Handler() const { return handler_; }
  bool HasPrimary() const { return hasPrimary_; }
  uint32_t Primary() const { return primary_; }
  const std::vector<TzanFourCC>& Brands() const { return brands_; }
  const std::vector<TzanHeifItem>& Items() const { return items_; }
  const std::vector<TzanHeifReference>& References() const { return references_; }
  const std::vector<TzanHeifProperty>& Properties() const { return properties_; }
  // The 'meta' box's body as read; properties and 'idat' lie in it.
  const TzanBoxBytes& Bytes() const { return bytes_; }

  const TzanHeifItem* Item(uint32_t id) const;
  // The items that refer to `to` by references of `type` (thumbnails of an
  // image: 'thmb' from each thumbnail), in the order they are stored.
  std::vector<uint32_t> Referring(TzanFourCC type, uint32_t to) const;
  // The items that `from` refers to by references of `type` (the tiles of a
  // grid: 'dimg' from the grid), in their order.
  std::vector<uint32_t> Referred(TzanFourCC type, uint32_t from) const;
  // The first property of the type associated with the item.
  const TzanHeifProperty* FindProperty(const TzanHeifItem& item, TzanFourCC type) const;
  // A property's body (after its header).
  std::span<const uint8_t> PropertyBody(const TzanHeifProperty& property) const;
  // The item's 'ispe' size; false when it has none.
  bool ImageSize(const TzanHeifItem& item, uint32_t& width, uint32_t& height) const;
  // The size of the item as libheif shows it: its properties taken in their
  // order, 'ispe' setting the size, a quarter turn of 'irot' swapping it,
  // 'clap' cutting it (so a writer that puts 'irot' before 'ispe' gets the
  // size as it put it). False when it has no 'ispe'.
  bool ShownSize(const TzanHeifItem& item, uint32_t& width, uint32_t& height) const;
  // The item's rotation and mirroring properties, in their order.
  TzanHeifTransform Transform(const TzanHeifItem& item) const;
  // Whether an auxiliary item is an alpha plane ('auxC' names one).
  bool IsAlpha(const TzanHeifItem& item) const;

  // The size of the picture an 'hvc1' or 'av01' item codes, as its
  // parameter sets give it (the sequence parameter set in 'hvcC'; the AV1
  // sequence header in 'av1C' or at the start of the item's data); it may
  // be larger than 'ispe' says. False when it cannot be told.
  bool CodedSize(TStream& file, const TzanHeifItem& item, uint32_t& width, uint32_t& height) const;

  // The pixels every coded picture that showing the item decodes holds
  // together (the item, the tiles or inputs it is made of, its alpha plane),
  // by their coded sizes; -1 when one of them cannot be told.
  int64_t CodedPixels(TStream& file, uint32_t id) const;

  // The item's bytes: its extents in order, from the file or from 'idat',
  // each held to what the file holds; `cut` tells whether one was cut
  // short. Charged to the budget; raises EzanBoxError when the item has no
  // usable location, EOutOfResources past `limit` or the budget.
  TzanBoxBytes ReadItem(TStream& file, const TzanHeifItem& item, int64_t limit, bool* cut = nullptr) const;

  // One stretch of an item's bytes, held to what its source holds.
  struct Piece {
    bool inIdat = false;
    uint64_t offset = 0;  // in the file, or in 'idat'
    uint64_t length = 0;
  };
  // The stretches of an item's bytes (see ReadItem), and their copy into
  // `out` (room for their sum), charged to the work allowance.
  std::vector<Piece> Pieces(TStream& file, const TzanHeifItem& item, bool* cut) const;
  void CopyPieces(TStream& file, const std::vector<Piece>& pieces, uint8_t* out) const;

  TzanBudget& Budget() const { return *budget_; }

 private:
  struct Location {
    bool located = false;
    uint8_t construction = 0;
    uint64_t baseOffset = 0;
    std::vector<TzanHeifExtent> extents;
  };

  void Keep(int64_t bytes);
  void ParseMeta(TzanBoxReader& reader);
  void ParseInfe(const TzanBox& box);
  void ParseIloc(const TzanBox& box);
  void ParseIref(const TzanBox& box, TzanBoxReader& reader);
  void ParseIprp(const TzanBox& box, TzanBoxReader& reader);
  void ParseIpma(const TzanBox& box);
  TzanHeifItem* MutableItem(uint32_t id);
  std::span<const uint8_t> BoxBytesOf(const TzanBox& box) const;

  TzanBudget* budget_;
  int64_t kept_ = 0;
  TzanBoxBytes bytes_;
  std::vector<TzanFourCC> brands_;
  TzanFourCC handler_ = 0;
  bool hasPrimary_ = false;
  uint32_t primary_ = 0;
  std::vector<TzanHeifItem> items_;
  std::vector<size_t> order_;  // indexes of items_ sorted by id
  std::vector<TzanHeifReference> references_;
  std::vector<TzanHeifProperty> properties_;
  bool hasIdat_ = false;
  size_t idatOffset_ = 0;
  size_t idatSize_ = 0;
  // Locations and property links as read, given to the items once every
  // box of 'meta' was read (they may come before the item information).
  std::vector<std::pair<uint32_t, Location>> pendingLocations_;
  std::vector<std::pair<uint32_t, std::vector<TzanHeifPropertyLink>>> pendingLinks_;
};

// ---- writing -------------------------------------------------------------------

// One item of a file to write: its data follows the others' in 'mdat', in
// the order of the items.
struct TzanHeifOutItem {
  uint32_t id = 0;
  TzanFourCC type = 0;
  bool hidden = false;
  uint64_t size = 0;
  std::vector<TzanHeifPropertyLink> properties;  // into TzanHeifOutFile::properties, from 1
};

struct TzanHeifOutFile {
  std::vector<TzanFourCC> brands;  // the major brand first
  uint32_t primary = 0;
  std::vector<TzanHeifOutItem> items;
  std::vector<std::span<const uint8_t>> properties;  // whole property boxes
  std::vector<TzanHeifReference> references;
};

// The bytes of the file up to the first item's data: 'ftyp', 'meta' (with
// 'hdlr' "pict", 'pitm', 'iinf', 'iloc', 'iref', 'iprp') and the header of
// 'mdat'. The items' data, appended in order, complete the file.
std::vector<uint8_t> HeifFileHeader(const TzanHeifOutFile& file);

// The smallest HEIF file that shows the item as its primary image: the item,
// the tiles or inputs it is derived from, its alpha plane, and their
// properties, written to `out` (charged to its budget). The brands follow
// its coding ('heic' for HEVC, 'avif' for AV1). Raises EzanBoxError when the
// item cannot be shown on its own, EOutOfResources past the budget.
void WriteHeifItemFile(const TzanHeifMeta& meta, TStream& file, uint32_t id, TStream& out, int64_t limit);

// Whether an item's type is a picture that this writer can carry: coded
// ('hvc1', 'av01') or derived from such ('grid', 'iden', 'iovl').
bool IsHeifPictureItem(TzanFourCC type);

// The EXIF orientation code (1 to 8) of `code` followed by a rotation of
// `quarterTurns` anticlockwise, or by a mirroring: 'imir' axis 1 swaps left
// and right, axis 0 top and bottom, as libheif reads the property.
int32_t RotateOrientation(int32_t code, int32_t quarterTurns);
int32_t MirrorOrientation(int32_t code, int32_t axis);

}  // namespace zan
