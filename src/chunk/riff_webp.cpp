/*
 * Reads WebP RIFF files through a registry of chunk classes of their own, and rebuilds the file's
 * picture as a standalone WebP preview. TzanWebPFileChunk::LoadChunkData walks the children.
 * GetChunkClass picks each child's class by identifier from the registry that RegisterWebPUnit
 * fills, and the walk records the position and size of the first chunk of each kind the picture
 * needs. BuildPicture then writes a RIFF/WEBP header, any made-up VP8X or ANIM chunk, and copies
 * of the recorded chunks into the reserved thumbnail stream. ApplyOrientation finally passes the
 * EXIF orientation code to that preview and to the EXIF previews that carry none.
 */
#include "chunk/riff_webp.h"

#include <algorithm>
#include <vector>

#include "exif/exif_ex.h"
#include "meta/hooks.h"
#include "meta/utils.h"

namespace zan {

namespace {

inline constexpr TzanRIFFID kChunkVP8X = RiffId("VP8X");
inline constexpr TzanRIFFID kChunkVP8 = RiffId("VP8 ");
inline constexpr TzanRIFFID kChunkVP8L = RiffId("VP8L");
inline constexpr TzanRIFFID kChunkALPH = RiffId("ALPH");
inline constexpr TzanRIFFID kChunkANIM = RiffId("ANIM");
inline constexpr TzanRIFFID kChunkANMF = RiffId("ANMF");
inline constexpr TzanRIFFID kChunkEXIF = RiffId("EXIF");

// Work units a chunk costs to walk past: its header.
constexpr int64_t kChunkWork = 8;

// A chunk class whose name and identifiers are fixed at construction, so one template serves every
// WebP chunk kind; id2 is set only for the main chunk, where it is the form type.
template <class T, class Base = TzanChunkFileChunkClass>
class TIdClass : public TChunkClassOf<T, Base> {
 public:
  TIdClass(const char* className, TzanRIFFID id, TzanRIFFID id2 = 0) : className_(className), id_(id), id2_(id2) {}
  const char* ClassName() const override { return className_; }
  TzanRIFFID GetID() const override { return id_; }
  TzanRIFFID GetID2() const override { return id2_; }

 private:
  const char* className_;
  TzanRIFFID id_;
  TzanRIFFID id2_;
};

// The main chunk's class matches a RIFF chunk whose second identifier is WEBP.
const TIdClass<TzanWebPFileChunk, TzanChunkFileListChunkClass> kWebPFileChunk("TzanWebPFileChunk", kRiffRIFF,
                                                                               kRiffWEBP);
const TIdClass<TzanWebPVP8XChunk> kVP8XChunk("TzanWebPVP8XChunk", kChunkVP8X);
// Both bitstream kinds share one chunk type and one class name; GetClass tells them apart by the
// chunk's identifier.
const TIdClass<TzanWebPImageChunk> kVP8Chunk("TzanWebPImageChunk", kChunkVP8);
const TIdClass<TzanWebPImageChunk> kVP8LChunk("TzanWebPImageChunk", kChunkVP8L);
const TIdClass<TzanWebPANMFChunk> kANMFChunk("TzanWebPANMFChunk", kChunkANMF);
const TIdClass<TzanWebPEXIFChunk> kEXIFChunk("TzanWebPEXIFChunk", kChunkEXIF);
// The alpha and animation chunks are kept as they are.
const TIdClass<TzanChunkFileChunk> kALPHChunk("TzanWebPALPHChunk", kChunkALPH);
const TIdClass<TzanChunkFileChunk> kANIMChunk("TzanWebPANIMChunk", kChunkANIM);

// A function-local static, so the list exists before the first registration call whatever order
// globals are built in.
TzanChunkClassList& WebPChunks() {
  static TzanChunkClassList list;
  return list;
}

// Little-endian 24-bit value, as the VP8X and ANMF fields are stored: bytes 10 20 30 give
// 0x302010.
uint32_t Le24(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16); }

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutLe24(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutId(std::vector<uint8_t>& out, TzanRIFFID id) { PutLe32(out, id); }

// What a made-up chunk of the picture file holds.
std::vector<uint8_t> VP8XChunk(uint32_t flags, int64_t width, int64_t height) {
  // Layout: identifier, body size 10, four flag bytes, then width - 1 and height - 1 in three
  // bytes each, 18 bytes in all; a 640x480 canvas stores 639 and 479.
  std::vector<uint8_t> c;
  PutId(c, kChunkVP8X);
  PutLe32(c, 10);
  PutLe32(c, flags);
  PutLe24(c, static_cast<uint32_t>(width - 1));
  PutLe24(c, static_cast<uint32_t>(height - 1));
  return c;
}

}  // namespace

// A class already in the list is not added again, so RegisterWebPUnit can run twice without
// doubling entries.
void RegisterWebPChunkClass(const TzanChunkFileChunkClass& AClass) {
  auto& list = WebPChunks();
  if (std::find(list.begin(), list.end(), &AClass) == list.end()) list.push_back(&AClass);
}

// Null when no registered class matches; GetChunkClass then falls back to the generic chunk class.
const TzanChunkFileChunkClass* FindWebPChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) {
  return FindChunkClassIn(WebPChunks(), AID, ASize, AStream);
}

// ---- VP8X ---------------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanWebPVP8XChunk::GetClass() const { return kVP8XChunk; }

std::string TzanWebPVP8XChunk::GetValue() const {
  return std::to_string(FCanvasWidth) + "x" + std::to_string(FCanvasHeight);
}

// Fixed 10-byte body: four flag bytes, then 24-bit canvas width and height stored less one, so a
// stored 0 means 1 and the largest side is 2^24.
void TzanWebPVP8XChunk::LoadChunkData(TStream& AStream) {
  uint8_t b[10];
  AStream.ReadBuffer(b, sizeof b);
  FFlags = GetU32LE(b);
  FCanvasWidth = static_cast<int32_t>(Le24(b + 4)) + 1;
  FCanvasHeight = static_cast<int32_t>(Le24(b + 7)) + 1;
}

// ---- VP8 and VP8L --------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanWebPImageChunk::GetClass() const {
  // Returns the VP8L class only for the VP8L identifier; every other identifier gets the lossy
  // class.
  return FID == kChunkVP8L ? static_cast<const TzanMetaFileSegmentClass&>(kVP8LChunk) : kVP8Chunk;
}

std::string TzanWebPImageChunk::GetValue() const { return std::to_string(FWidth) + "x" + std::to_string(FHeight); }

void TzanWebPImageChunk::LoadChunkData(TStream& AStream) {
  uint8_t b[10] = {};
  // A short read leaves both sizes 0: VP8L needs its signature byte and four size bytes, lossy its
  // 10-byte frame header.
  if (AStream.Read(b, sizeof b) < (FID == kChunkVP8L ? 5 : 10)) return;
  if (FID == kChunkVP8L) {
    // Signature 2F, then width - 1 and height - 1 in 14 bits each.
    if (b[0] != 0x2F) return;
    // Example: a 100x50 picture stores 99 and 49, so bits is 0x63 | (0x31 << 14) = 0xC4063; the
    // masks give back 100 and 50, and the top four bits, which are not size bits, are dropped.
    const uint32_t bits = GetU32LE(b + 1);
    FWidth = static_cast<int32_t>(bits & 0x3FFF) + 1;
    FHeight = static_cast<int32_t>((bits >> 14) & 0x3FFF) + 1;
  } else {
    // The key frame's tag, the start code 9D 01 2A, then 14-bit sizes.
    if ((b[0] & 1) != 0 || b[3] != 0x9D || b[4] != 0x01 || b[5] != 0x2A) return;
    // The top two bits of each 16-bit field are not size bits, so the mask leaves the pixel size;
    // it is stored as is, without the minus-one the other fields use.
    FWidth = GetU16LE(b + 6) & 0x3FFF;
    FHeight = GetU16LE(b + 8) & 0x3FFF;
  }
}

// ---- ANMF -----------------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanWebPANMFChunk::GetClass() const { return kANMFChunk; }

std::string TzanWebPANMFChunk::GetValue() const {
  return std::to_string(FWidth) + "x" + std::to_string(FHeight) + "+" + std::to_string(FX) + "+" +
         std::to_string(FY);
}

void TzanWebPANMFChunk::LoadChunkData(TStream& AStream) {
  // All 16 header bytes are read so the stream stands at the frame's bitstream; only the first 12
  // are decoded.
  uint8_t b[kHeaderSize];
  AStream.ReadBuffer(b, sizeof b);
  // Offsets are stored halved, so they are always even: a stored 5 gives X = 10. Width and height
  // are stored less one, like the canvas.
  FX = 2 * static_cast<int32_t>(Le24(b));
  FY = 2 * static_cast<int32_t>(Le24(b + 3));
  FWidth = static_cast<int32_t>(Le24(b + 6)) + 1;
  FHeight = static_cast<int32_t>(Le24(b + 9)) + 1;
}

// ---- EXIF -----------------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanWebPEXIFChunk::GetClass() const { return kEXIFChunk; }

void TzanWebPEXIFChunk::Clear() {
  // The EXIF object is a child, so only the pointer is dropped here and the base Clear frees the
  // object.
  FExif = nullptr;  // freed with the children
  TzanChunkFileChunk::Clear();
}

void TzanWebPEXIFChunk::LoadChunkData(TStream& AStream) {
  // The TIFF reader's walk over the body.
  ChargeWork(AStream.Size());
  static const uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  uint8_t b[6];
  // With no prefix, or on a body under six bytes, the stream is rewound so the TIFF header is
  // looked for at offset 0; with the prefix it stays just past it.
  if (AStream.Read(b, sizeof b) != 6 || !std::equal(b, b + 6, kPrefix)) AStream.SetPosition(0);
  if (!TzanExif::IsExif(AStream)) return;
  // FExif is set before the load, so a load that throws still leaves the object, with what it
  // read, reachable through Exif().
  FExif = new TzanExifEx(this);
  try {
    FExif->LoadFromStream(AStream, 0);
  } catch (...) {
    // The directories read before the failure stay.
  }
}

int32_t TzanWebPEXIFChunk::Orientation() const {
  // Without a structure or an IFD0 there is no orientation.
  if (FExif == nullptr || FExif->IFDCount() == 0) return 0;
  TzanExifCustomIFD* ifd0 = FExif->GetIFD(0);
  TzanExifEntry* entry = ifd0->GetEntryByTag(kTagOrientation, false);
  if (entry == nullptr) return 0;
  const int32_t code = entry->Data().AsInteger();
  // Codes outside 1 to 8 count as none, so callers never see a value that is not one of the eight
  // transforms.
  return code >= 1 && code <= 8 ? code : 0;
}

// ---- the main chunk ----------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanWebPFileChunk::GetClass() const { return kWebPFileChunk; }

const TzanChunkFileChunkClass* TzanWebPFileChunk::FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize,
                                                                 TStream& AStream) {
  return FindWebPChunkClass(AID, ASize, AStream);
}

// Always null, so a LIST chunk is read like any other chunk through GetChunkClass.
const TzanChunkFileChunkClass* TzanWebPFileChunk::FindListChunkClass(TzanRIFFID, TzanRIFFSize, TStream&) {
  return nullptr;
}

// Reads the 8-byte header (identifier, then size, little-endian) to choose the class; an unknown
// identifier gets the generic chunk class, so it is read past and the walk goes on.
const TzanChunkFileChunkClass* TzanWebPFileChunk::GetChunkClass(TStream& AStream) {
  const PositionGuard guard(AStream);
  uint8_t header[8];
  AStream.ReadBuffer(header, sizeof header);
  const TzanChunkFileChunkClass* cls = FindChunkClass(GetU32LE(header), GetU32LE(header + 4), AStream);
  return cls != nullptr ? cls : &ChunkFileChunkClass();
}

void TzanWebPFileChunk::Clear() {
  // The pointers are borrowed from children that the base Clear frees, so they are reset along
  // with it, and every part goes back to not found (at -1).
  FVP8X = nullptr;
  FImage = nullptr;
  FFrame = nullptr;
  FExifChunk = nullptr;
  FVP8XPart = FAlphaPart = FImagePart = FAnimPart = FFramePart = TPart{};
  TzanRIFFFileMainChunk::Clear();
}

void TzanWebPFileChunk::LoadChunkData(TStream& AStream) {
  uint8_t type[4];
  // The four bytes after the RIFF size hold the form type, kept as the second identifier.
  AStream.ReadBuffer(type, sizeof type);
  FID2 = GetU32LE(type);
  try {
    // Every child takes at least its 8 header bytes or raises, so the walk
    // ends; so does one the budget or the work allowance cannot pay for.
    while (AStream.Position() < AStream.Size()) {
      // One header's worth of work is charged before each child is read.
      ChargeWork(kChunkWork);
      // The child's header position: BuildPicture re-reads the identifier there and copies the
      // body from at + 8.
      const int64_t at = AStream.Position();
      const TzanChunkFileChunkClass* cls = GetChunkClass(AStream);
      TzanChunkFileChunk* child = cls->CreateChunk(this);
      child->LoadFromStream(AStream);
      // The first chunk of each kind is the one that counts.
      const TPart part{at, child->Size()};
      switch (child->ID()) {
        case kChunkVP8X:
          // The comma expression sets the part and the typed pointer together; dynamic_cast gives
          // null when the class found for the identifier is another type, and BuildPicture checks
          // for that.
          if (!FVP8XPart.Found()) FVP8XPart = part, FVP8X = dynamic_cast<const TzanWebPVP8XChunk*>(child);
          break;
        case kChunkALPH:
          // An ALPH chunk counts only before the first bitstream, the one it goes with.
          if (!FAlphaPart.Found() && !FImagePart.Found()) FAlphaPart = part;
          break;
        case kChunkVP8:
        case kChunkVP8L:
          if (!FImagePart.Found()) FImagePart = part, FImage = dynamic_cast<const TzanWebPImageChunk*>(child);
          break;
        case kChunkANIM:
          if (!FAnimPart.Found()) FAnimPart = part;
          break;
        case kChunkANMF:
          if (!FFramePart.Found()) FFramePart = part, FFrame = dynamic_cast<const TzanWebPANMFChunk*>(child);
          break;
        case kChunkEXIF:
          // Only the first EXIF chunk supplies the orientation.
          if (FExifChunk == nullptr) FExifChunk = dynamic_cast<const TzanWebPEXIFChunk*>(child);
          break;
        default:
          break;
      }
    }
  } catch (...) {
    // The chunks read so far stay, and the picture is made from them.
  }
  try {
    // Runs even after a walk that stopped early, so a file cut off after its image chunk still
    // gets a preview.
    BuildPicture(AStream);
  } catch (...) {
    ClearThumbnail();  // no picture rather than a partial one
  }
  // Runs even when no picture was built, since the EXIF previews can still take the orientation.
  ApplyOrientation();
}

void TzanWebPFileChunk::BuildPicture(TStream& AStream) {
  // An animation shows its first frame; a still file its one bitstream.
  const bool animated =
      FFramePart.Found() && FFrame != nullptr && FFramePart.size > uint32_t(TzanWebPANMFChunk::kHeaderSize) &&
      ((FVP8X != nullptr && (FVP8X->Flags() & TzanWebPVP8XChunk::kFlagAnimation) != 0) || !FImagePart.Found());
  // head holds chunks built here, written right after the RIFF header; copied lists file chunks
  // copied after it, in order.
  std::vector<uint8_t> head;  // made-up chunks that go before the copied ones
  std::vector<TPart> copied;
  // The animated branch needs a frame larger than its 16-byte header, and either the VP8X
  // animation flag or no still bitstream at all; otherwise the still branch is taken.
  if (animated) {
    int64_t width = 0, height = 0;
    if (FVP8X != nullptr) {
      width = FVP8X->CanvasWidth();
      height = FVP8X->CanvasHeight();
    } else {
      // Without VP8X the canvas just holds the first frame: a 100x50 frame at 10,20 gives 110x70.
      width = int64_t(FFrame->X()) + FFrame->Width();
      height = int64_t(FFrame->Y()) + FFrame->Height();
    }
    // Larger sides cannot be stored in VP8X's 24-bit minus-one fields, so no preview is built.
    if (width > (int64_t(1) << 24) || height > (int64_t(1) << 24)) return;
    head = VP8XChunk(TzanWebPVP8XChunk::kFlagAnimation | TzanWebPVP8XChunk::kFlagAlpha, width, height);
    if (FAnimPart.Found()) {
      copied.push_back(FAnimPart);
    } else {
      // Background and loop count of no consequence for a single frame.
      PutId(head, kChunkANIM);
      PutLe32(head, 6);
      head.insert(head.end(), 6, 0);
    }
    // Only the first ANMF is copied, so the preview shows a single frame.
    copied.push_back(FFramePart);
  } else if (FImagePart.Found() && FImage != nullptr) {
    // Only a lossy bitstream takes the ALPH chunk and the extended header; VP8L is copied alone.
    if (FAlphaPart.Found() && FImage->ID() == kChunkVP8) {
      // Lossy with an alpha chunk: the extended form, its canvas the
      // bitstream's size.
      if (FImage->Width() <= 0 || FImage->Height() <= 0) return;
      head = VP8XChunk(TzanWebPVP8XChunk::kFlagAlpha, FImage->Width(), FImage->Height());
      copied.push_back(FAlphaPart);
    }
    // With no alpha this is the simple form: the RIFF header and the bitstream chunk alone.
    copied.push_back(FImagePart);
  } else {
    return;
  }

  // 12 bytes for RIFF, size and WEBP, then head, then for each copy 8 header bytes, the body and a
  // pad byte for an odd body: a lone 1001-byte VP8 gives 12 + 8 + 1001 + 1 = 1022.
  int64_t total = 12 + int64_t(head.size());
  for (const TPart& p : copied) total += 8 + int64_t(p.size) + int64_t(p.size & 1);
  // The RIFF size field holds the total less its first 8 bytes and must fit in 32 bits.
  if (total - 8 > int64_t(UINT32_MAX)) return;
  // Charged before the stream is reserved and before any byte is copied.
  ChargeWork(total);
  TzanMemoryStream& out = ReserveThumbnail(total);
  std::vector<uint8_t> header;
  PutId(header, kRiffRIFF);
  PutLe32(header, static_cast<uint32_t>(total - 8));
  PutId(header, kRiffWEBP);
  header.insert(header.end(), head.begin(), head.end());
  out.WriteBuffer(header.data(), int64_t(header.size()));
  for (const TPart& p : copied) {
    // The chunk's header with the size the file holds, then its body.
    uint8_t chunkHeader[8];
    AStream.SetPosition(p.at);
    AStream.ReadBuffer(chunkHeader, 4);
    for (int i = 0; i < 4; ++i) chunkHeader[4 + i] = static_cast<uint8_t>(p.size >> (8 * i));
    out.WriteBuffer(chunkHeader, 8);
    // The body starts 8 bytes after the recorded header, and exactly the recorded size is copied.
    AStream.SetPosition(p.at + 8);
    out.CopyFrom(AStream, p.size);
    // RIFF pads odd bodies to even length; the pad is counted in total above, so the size field
    // matches what is written.
    if (p.size & 1) {
      const uint8_t pad = 0;
      out.WriteBuffer(&pad, 1);
    }
  }
}

void TzanWebPFileChunk::ApplyOrientation() {
  // 0 means no EXIF chunk or no valid code; then nothing changes, neither the picture nor any EXIF
  // preview.
  const int32_t orientation = FExifChunk != nullptr ? FExifChunk->Orientation() : 0;
  if (orientation == 0) return;
  FThumbnailRotateMirror = orientation;
  // The EXIF previews are stored the way the picture is, as cameras store
  // them: those that record no orientation of their own take it too.
  std::vector<TzanMetaObject*> stack;
  // The walk starts only from the EXIF chunk among the direct children, so previews outside its
  // subtree keep their own codes.
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (Items(i) == FExifChunk) stack.push_back(Items(i));
  while (!stack.empty()) {
    TzanMetaObject* node = stack.back();
    stack.pop_back();
    // A depth-first walk by an explicit stack; a node that already has a nonzero code keeps it.
    if (node->HasOwnThumbnail() && node->FThumbnailRotateMirror == 0) node->FThumbnailRotateMirror = orientation;
    for (int32_t i = 0; i < node->ItemCount(); ++i) stack.push_back(node->Items(i));
  }
}

// ---- the file ------------------------------------------------------------------------------

const TzanMetaFileClass& TzanWebPFile::GetClass() const { return WebPFileClass(); }

const TzanChunkFileChunkClass& TzanWebPFileClass::GetMainChunkClass() const { return kWebPFileChunk; }

// A single shared class object, whose address is also the key in the no-enlarge list.
const TzanWebPFileClass& WebPFileClass() {
  static const TzanWebPFileClass c;
  return c;
}

void RegisterWebPUnit() {
  RegisterMetaFileClass(WebPFileClass());
  // The picture is shown at its own size when it is smaller than the box,
  // as plain pictures are.
  auto& noEnlarge = Hooks().noEnlargeClasses;
  // Checked before adding, so repeated registration adds the class once.
  if (std::find(noEnlarge.begin(), noEnlarge.end(), &WebPFileClass()) == noEnlarge.end())
    noEnlarge.push_back(&WebPFileClass());
  for (const TzanChunkFileChunkClass* cls : std::initializer_list<const TzanChunkFileChunkClass*>{
           &kVP8XChunk, &kVP8Chunk, &kVP8LChunk, &kALPHChunk, &kANIMChunk, &kANMFChunk, &kEXIFChunk})
    RegisterWebPChunkClass(*cls);
}

// Only the chunk registry is emptied; the file class and its no-enlarge entry stay.
void UnregisterWebPUnit() { WebPChunks().clear(); }

}  // namespace zan
