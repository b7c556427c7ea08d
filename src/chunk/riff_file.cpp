/*
 * Reads RIFF files through the chunk framework and pulls previews out of some of their chunks.
 * RIFFGetChunkClass peeks at a child's header and picks its class through two process-wide
 * registries that RegisterRIFFUnit fills; lookups only see classes registered before the file is
 * read. A movi list copies the first JPEG frame among its first two children into the thumbnail,
 * adding standard Huffman tables when the frame defines none. A DISP chunk rebuilds a BMP file
 * from a stored bitmap or keeps its text, and a JUNK chunk keeps its body.
 */
#include "chunk/riff_file.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "chunk/riff_camera.h"
#include "chunk/riff_id3.h"
#include "jpeg/appn_segments.h"
#include "meta/utils.h"

namespace zan {

// ---- registries --------------------------------------------------------------

const TzanChunkFileChunkClass* FindChunkClassIn(const TzanChunkClassList& AList, TzanRIFFID AID,
                                                TzanRIFFSize ASize, TStream& AStream) {
  // The guard restores the start position on return, and each candidate is rewound to it, because
  // IsChunk may read from the stream (as JUNK signatures do).
  const PositionGuard guard(AStream);
  // Searching backwards lets a class registered later claim an identifier before one registered
  // earlier.
  for (auto it = AList.rbegin(); it != AList.rend(); ++it) {
    AStream.SetPosition(guard.Saved());
    if ((*it)->IsChunk(AID, ASize, AStream)) return *it;
  }
  // No class claimed the chunk; the callers choose their own fallback class.
  return nullptr;
}

TzanChunkClassList& RIFFChunkRegistry() {
  // A function-local static is built on first use and shared by every file, so registration is
  // process-wide.
  static TzanChunkClassList list;
  return list;
}

TzanChunkClassList& RIFFListChunkRegistry() {
  static TzanChunkClassList list;
  return list;
}

namespace {

void AddOnce(TzanChunkClassList& list, const TzanChunkFileChunkClass& cls) {
  // Classes are compared by address, so a second registration is ignored and the first keeps its
  // place in the search order.
  if (std::find(list.begin(), list.end(), &cls) == list.end()) list.push_back(&cls);
}

}  // namespace

void RegisterRIFFChunkClass(const TzanChunkFileChunkClass& AClass) { AddOnce(RIFFChunkRegistry(), AClass); }
void RegisterRIFFListChunkClass(const TzanChunkFileChunkClass& AClass) { AddOnce(RIFFListChunkRegistry(), AClass); }

const TzanChunkFileChunkClass* FindRIFFChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) {
  return FindChunkClassIn(RIFFChunkRegistry(), AID, ASize, AStream);
}

const TzanChunkFileChunkClass* FindRIFFListChunkClass(TzanRIFFID AID2, TzanRIFFSize ASize, TStream& AStream) {
  return FindChunkClassIn(RIFFListChunkRegistry(), AID2, ASize, AStream);
}

const TzanChunkFileChunkClass* RIFFGetChunkClass(TzanChunkFileListChunk& AList, TStream& AStream) {
  // The header read moves the stream; the guard puts it back so the chosen chunk class later reads
  // the same header itself.
  const PositionGuard guard(AStream);
  uint8_t header[8];
  AStream.ReadBuffer(header, sizeof header);
  // Identifier and size are little-endian, as RIFF stores them.
  const TzanRIFFID id = GetU32LE(header);
  const TzanRIFFSize size = GetU32LE(header + 4);
  // For a LIST the four bytes after the header are the list type, which selects the class, e.g.
  // "movi" selects the movi list class.
  if (id == kRiffLIST) {
    uint8_t type[4];
    AStream.ReadBuffer(type, sizeof type);
    const TzanChunkFileChunkClass* cls = AList.FindListChunkClass(GetU32LE(type), size, AStream);
    return cls != nullptr ? cls : &RIFFFileLISTChunkClass();
  }
  const TzanChunkFileChunkClass* cls = AList.FindChunkClass(id, size, AStream);
  return cls != nullptr ? cls : &ChunkFileChunkClass();
}

// ---- class descriptors -----------------------------------------------------------

namespace {

// Each descriptor supplies the class name and the identifiers of its chunk type; the registries
// hold one static instance of each.
class TzanRIFFFileMainChunkClass : public TChunkClassOf<TzanRIFFFileMainChunk, TzanChunkFileListChunkClass> {
 public:
  const char* ClassName() const override { return "TzanRIFFFileMainChunk"; }
  TzanRIFFID GetID() const override { return kRiffRIFF; }
};

class TzanRIFFFileLISTChunkClass : public TChunkClassOf<TzanRIFFFileLISTChunk, TzanChunkFileListChunkClass> {
 public:
  const char* ClassName() const override { return "TzanRIFFFileLISTChunk"; }
  TzanRIFFID GetID() const override { return kRiffLIST; }
};

class TzanRIFFFileLISTMoviChunkClass
    : public TChunkClassOf<TzanRIFFFileLISTMoviChunk, TzanChunkFileListChunkClass> {
 public:
  const char* ClassName() const override { return "TzanRIFFFileLISTMoviChunk"; }
  TzanRIFFID GetID() const override { return kRiffLIST; }
  // The list type is what separates a movi list from a plain LIST, which has the same identifier.
  TzanRIFFID GetID2() const override { return kRiffMovi; }
};

class TzanRIFFFileDISPChunkClass : public TChunkClassOf<TzanRIFFFileDISPChunk> {
 public:
  const char* ClassName() const override { return "TzanRIFFFileDISPChunk"; }
  TzanRIFFID GetID() const override { return kRiffDISP; }
};

// It inherits the empty signature, so its IsChunk claims every JUNK chunk.
class TzanRIFFFileJUNKChunkClassDescriptor : public TChunkClassOf<TzanRIFFFileJUNKChunk, TzanRIFFFileJUNKChunkClass> {
 public:
  const char* ClassName() const override { return "TzanRIFFFileJUNKChunk"; }
};

}  // namespace

const TzanChunkFileChunkClass& RIFFFileMainChunkClass() {
  // One static instance per class, so registering it twice gives the same address and AddOnce
  // drops the repeat.
  static const TzanRIFFFileMainChunkClass c;
  return c;
}
const TzanChunkFileChunkClass& RIFFFileLISTChunkClass() {
  static const TzanRIFFFileLISTChunkClass c;
  return c;
}
const TzanChunkFileChunkClass& RIFFFileLISTMoviChunkClass() {
  static const TzanRIFFFileLISTMoviChunkClass c;
  return c;
}
const TzanChunkFileChunkClass& RIFFFileDISPChunkClass() {
  static const TzanRIFFFileDISPChunkClass c;
  return c;
}
const TzanRIFFFileJUNKChunkClass& RIFFFileJUNKChunkClass() {
  static const TzanRIFFFileJUNKChunkClassDescriptor c;
  return c;
}
const TzanRIFFFileClass& RIFFFileClass() {
  static const TzanRIFFFileClass c;
  return c;
}

const TzanChunkFileChunkClass& TzanRIFFFileClass::GetMainChunkClass() const { return RIFFFileMainChunkClass(); }

const TzanMetaFileClass& TzanRIFFFile::GetClass() const { return RIFFFileClass(); }

// ---- main and LIST chunks -----------------------------------------------------------

const TzanMetaFileSegmentClass& TzanRIFFFileMainChunk::GetClass() const { return RIFFFileMainChunkClass(); }

// The main chunk and LIST chunks use the same registries, so children are resolved the same way at
// every depth.
const TzanChunkFileChunkClass* TzanRIFFFileMainChunk::FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize,
                                                                     TStream& AStream) {
  return FindRIFFChunkClass(AID, ASize, AStream);
}

const TzanChunkFileChunkClass* TzanRIFFFileMainChunk::FindListChunkClass(TzanRIFFID AID2, TzanRIFFSize ASize,
                                                                         TStream& AStream) {
  return FindRIFFListChunkClass(AID2, ASize, AStream);
}

const TzanChunkFileChunkClass* TzanRIFFFileMainChunk::GetChunkClass(TStream& AStream) {
  return RIFFGetChunkClass(*this, AStream);
}

const TzanMetaFileSegmentClass& TzanRIFFFileLISTChunk::GetClass() const { return RIFFFileLISTChunkClass(); }

const TzanChunkFileChunkClass* TzanRIFFFileLISTChunk::FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize,
                                                                     TStream& AStream) {
  return FindRIFFChunkClass(AID, ASize, AStream);
}

const TzanChunkFileChunkClass* TzanRIFFFileLISTChunk::FindListChunkClass(TzanRIFFID AID2, TzanRIFFSize ASize,
                                                                         TStream& AStream) {
  return FindRIFFListChunkClass(AID2, ASize, AStream);
}

const TzanChunkFileChunkClass* TzanRIFFFileLISTChunk::GetChunkClass(TStream& AStream) {
  return RIFFGetChunkClass(*this, AStream);
}

// ---- motion-JPEG frames ----------------------------------------------------------------

namespace {

// Bytes of a stream delivered one at a time through a buffer, never more
// than a limit.
class TByteReader {
 public:
  // The limit counts bytes taken from the stream starting at its current position.
  TByteReader(TStream& stream, int64_t limit) : stream_(stream), limit_(limit) {}
  // The next byte, or -1 at the limit or the end of the stream.
  int Next() {
    // Refills only when the buffer is used up. Each read is capped by the buffer and by what the
    // limit leaves; e.g. a limit of 20000 gives reads of 16384 and 3616, and then -1.
    if (index_ == filled_) {
      const int64_t want = std::min<int64_t>(int64_t(buffer_.size()), limit_ - fetched_);
      if (want <= 0) return -1;
      const int64_t got = stream_.Read(buffer_.data(), want);
      // A short or failed read ends the bytes just as the limit does.
      if (got <= 0) return -1;
      fetched_ += got;
      filled_ = static_cast<size_t>(got);
      index_ = 0;
    }
    return buffer_[index_++];
  }
  // Bytes delivered so far.
  int64_t Delivered() const { return fetched_ - int64_t(filled_ - index_); }

 private:
  TStream& stream_;
  int64_t limit_;
  int64_t fetched_ = 0;
  std::array<uint8_t, 16384> buffer_{};
  size_t filled_ = 0;
  size_t index_ = 0;
};

// TEM (01) and RST0 to RST7 carry no length field.
bool IsStandaloneMarker(int m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

}  // namespace

// Every exit returns the bytes consumed so far, so a truncated or malformed image gives the length
// read up to that point rather than an error.
int64_t JpegFrameLength(TStream& AStream, int64_t ALimit) {
  TByteReader r(AStream, ALimit);
  if (r.Next() != 0xFF || r.Next() != 0xD8) return r.Delivered();
  // A marker found at the end of entropy-coded data is carried into the next pass so it is not
  // read twice.
  int marker = -1;  // a marker met inside entropy-coded data, still to handle
  for (;;) {
    int m = marker;
    marker = -1;
    if (m < 0) {
      // Between segments: anything up to the next FF is skipped, as
      // decoders do with stray bytes.
      int c = r.Next();
      while (c >= 0 && c != 0xFF) c = r.Next();
      if (c < 0) return r.Delivered();
      m = r.Next();
      while (m == 0xFF) m = r.Next();
      if (m < 0) return r.Delivered();
    }
    // The returned length includes both bytes of the end-of-image marker.
    if (m == 0xD9) return r.Delivered();
    // Markers without a length field are skipped, and the search goes on to the next FF.
    if (m == 0x00 || IsStandaloneMarker(m)) continue;
    const int hi = r.Next();
    const int lo = r.Next();
    if (lo < 0) return r.Delivered();
    // The big-endian length counts its own two bytes, so the loop skips length - 2 more; e.g. a
    // length of 16 skips 14.
    const int length = (hi << 8) | lo;
    if (length < 2) return r.Delivered();
    for (int i = 2; i < length; ++i)
      if (r.Next() < 0) return r.Delivered();
    // Only a start of scan is followed by entropy-coded data.
    if (m != 0xDA) continue;
    // Entropy-coded data: runs up to the first FF that is neither stuffed
    // (FF 00) nor a restart marker.
    for (;;) {
      int c = r.Next();
      if (c < 0) return r.Delivered();
      if (c != 0xFF) continue;
      c = r.Next();
      while (c == 0xFF) c = r.Next();
      if (c < 0) return r.Delivered();
      if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) continue;
      // Any other marker, e.g. D9, is handed to the top of the loop, which returns at end of
      // image.
      marker = c;
      break;
    }
  }
}

namespace {

// The DHT segment of the four typical tables, in the order luminance DC,
// chrominance DC, luminance AC, chrominance AC, taken from the abbreviated
// JPEG header that holds them (in another order).
std::vector<uint8_t> BuildStandardHuffmanSegment() {
  // The fixed offsets are checked first, so a header with another layout throws instead of giving
  // wrong tables.
  const auto& h = AbbreviatedJpegHeader();
  // The header's DHT segment: FF C4 01 A2 at 136, then the tables 00 (29
  // bytes), 10 (179 bytes), 01 (29 bytes) and 11 (179 bytes).
  if (h[136] != 0xFF || h[137] != 0xC4 || h[140] != 0x00 || h[169] != 0x10 || h[348] != 0x01 || h[377] != 0x11 ||
      h[556] != 0xFF)
    throw Exception("Huffman table layout");
  // Copied by index into a vector of the final size: GCC 12 for 32-bit
  // Windows warns wrongly about a chain of inserts.
  static constexpr size_t kParts[][2] = {{136, 140}, {140, 169}, {348, 377}, {169, 348}, {377, 556}};
  // 556 - 136 = 420 bytes, the sum of the parts 4 + 29 + 29 + 179 + 179, so every index is written
  // once.
  std::vector<uint8_t> dht(556 - 136);
  size_t at = 0;
  // The order is marker and length, then tables 00, 01, 10 and 11.
  for (const auto& part : kParts)
    for (size_t i = part[0]; i < part[1]; ++i) dht[at++] = h[i];
  return dht;
}

}  // namespace

bool InsertStandardHuffmanTables(std::vector<uint8_t>& AJpeg) {
  const size_t size = AJpeg.size();
  // The image must start with a start-of-image marker.
  if (size < 2 || AJpeg[0] != 0xFF || AJpeg[1] != 0xD8) return false;
  size_t p = 2;
  for (;;) {
    // Walks segment by segment; a byte other than FF where a marker is expected stops the walk
    // with false.
    if (p + 2 > size || AJpeg[p] != 0xFF) return false;
    const uint8_t m = AJpeg[p + 1];
    // A table definition before the scan means the image has its own tables.
    if (m == 0xC4) return false;
    if (m == 0xDA) {
      // Built on first use; if building throws, the static is left uninitialised and the next call
      // tries again.
      static const std::vector<uint8_t> dht = BuildStandardHuffmanSegment();
      // Inserted right before the start-of-scan marker, so the tables come before the scan that
      // needs them.
      AJpeg.insert(AJpeg.begin() + static_cast<std::ptrdiff_t>(p), dht.begin(), dht.end());
      return true;
    }
    if (p + 4 > size) return false;
    const size_t length = GetU16BE(AJpeg.data() + p + 2);
    if (length < 2) return false;
    // e.g. at p = 2 a segment of length 16 moves p to 20.
    p += 2 + length;
  }
}

const TzanMetaFileSegmentClass& TzanRIFFFileLISTMoviChunk::GetClass() const { return RIFFFileLISTMoviChunkClass(); }

void TzanRIFFFileLISTMoviChunk::LoadChunkData(TStream& AStream) {
  uint8_t type[4];
  AStream.ReadBuffer(type, sizeof type);
  // The list type comes first, leaving the stream at the first child's header.
  FID2 = GetU32LE(type);
  // Only the first two frames are looked at: the frames make up nearly all
  // of a video file.
  try {
    for (int i = 0; i < 2; ++i) {
      uint8_t header[8];
      AStream.ReadBuffer(header, sizeof header);
      // The next child's header is expected at body + size.
      const uint32_t size = GetU32LE(header + 4);
      const int64_t body = AStream.Position();
      // True stops the search even when nothing was copied.
      if (TryFrame(AStream, body)) break;
      AStream.SetPosition(body + int64_t(size));
    }
  } catch (...) {
  }
}

bool TzanRIFFFileLISTMoviChunk::TryFrame(TStream& AStream, int64_t ABody) {
  AStream.SetPosition(ABody);
  uint8_t b[4];
  AStream.ReadBuffer(b, sizeof b);
  int64_t start = ABody;
  // One byte before FF D8 FF is accepted, and the frame then starts one byte later.
  if (b[1] == 0xFF && b[2] == 0xD8 && b[3] == 0xFF)
    start = ABody + 1;
  else if (b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF)
    return false;
  // The frame runs through its end-of-image marker, within the list body.
  // A frame longer than the budget can hold is not copied, so the search
  // for its end need not go further either.
  int64_t left = AStream.Size() - start;
  // The + 1 lets a frame longer than the remaining budget still measure longer than it.
  if (Budget() != nullptr) left = std::min(left, Budget()->Remaining() + 1);
  AStream.SetPosition(start);
  const int64_t length = JpegFrameLength(AStream, left);
  // A length of 0 means nothing was read; the frame is then neither copied nor searched for again.
  if (length <= 0) return true;
  std::vector<uint8_t> frame;
  {
    // The charge covers the copy and the table insertion.
    const TzanBudgetCharge work(Budget(), length);
    frame.resize(static_cast<size_t>(length));
    AStream.SetPosition(start);
    AStream.ReadBuffer(frame.data(), length);
    try {
      // The insertion may grow the frame by 420 bytes; a false result leaves the frame unchanged.
      InsertStandardHuffmanTables(frame);
    } catch (...) {
      // The frame stays as copied.
    }
  }
  // The thumbnail is reserved after the insertion, at the frame's final size.
  TzanMemoryStream& thumbnail = ReserveThumbnail(int64_t(frame.size()));
  thumbnail.WriteBuffer(frame.data(), int64_t(frame.size()));
  return true;
}

// ---- DISP -------------------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanRIFFFileDISPChunk::GetClass() const { return RIFFFileDISPChunkClass(); }

void TzanRIFFFileDISPChunk::Clear() {
  FType = 0;
  FValue.clear();
  TzanChunkFileChunk::Clear();
}

std::string TzanRIFFFileDISPChunk::GetName() const {
  if (FType == 1) return "Title";
  if (FType == 8) return "Thumbnail";
  return GetIDAsString();
}

// Only a text chunk has a value.
std::string TzanRIFFFileDISPChunk::GetValue() const { return FType == 1 ? FValue : std::string(); }

void TzanRIFFFileDISPChunk::LoadChunkData(TStream& AStream) {
  // The first four bytes, little-endian, give the type; the rest of the body is its payload.
  FType = AStream.ReadU32LE();
  if (FType == 1) {
    // Text takes everything left in the body and is charged before it is allocated.
    const int64_t length = AStream.Remaining();
    Charge(length);
    FValue.resize(static_cast<size_t>(length));
    AStream.ReadBuffer(FValue.data(), length);
    return;
  }
  // Chunks of any other type keep only their type.
  if (FType != 8) return;
  uint8_t info[40];
  AStream.ReadBuffer(info, sizeof info);
  // The info header's first field must equal its own 40-byte size.
  if (GetU32LE(info) != 40) return;
  // Sizes in 64 bits: width, height and bit count are the file's, and a
  // height of -2^31 has no 32-bit magnitude.
  const int64_t width = static_cast<int32_t>(GetU32LE(info + 4));
  // A negative height marks top-down rows, so only its magnitude is used for the size.
  const int64_t height = static_cast<int32_t>(GetU32LE(info + 8));
  // A bitmap without columns is no picture (and its width would be taken
  // for a size).
  if (width <= 0) return;
  const int64_t bitCount = GetU16LE(info + 14);
  // Four bytes per palette entry and 2^bitCount entries: 8 bits give 1024 bytes, 4 bits give 64.
  const int64_t palette = bitCount >= 1 && bitCount <= 8 ? int64_t(4) << bitCount : 0;
  // 15-bit pixels are stored in 16 bits.
  const int64_t bits = bitCount == 15 ? 16 : bitCount;
  // Rows are padded to four bytes; e.g. width 10 at 24 bits gives (240 + 31) / 32 * 4 = 32.
  const int64_t row = ((width * bits + 31) / 32) * 4;
  const int64_t rows = height < 0 ? -height : height;
  // Clamped to INT64_MAX / 2 so adding 54 and the palette cannot overflow.
  const int64_t image = row != 0 && rows > (INT64_MAX / 2) / row ? INT64_MAX / 2 : row * rows;
  // 54 bytes = the 14-byte file header plus the 40-byte info header.
  const int64_t fileSize = 54 + palette + image;
  // Only what the body holds is copied.
  const int64_t copy = std::min(palette + image, AStream.Remaining());
  TzanMemoryStream& s = ReserveThumbnail(54 + copy);
  uint8_t header[14] = {'B', 'M'};
  // A size beyond 32 bits is stored as UINT32_MAX.
  const uint32_t storedSize = fileSize > int64_t(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(fileSize);
  // Pixel data starts after both headers and the palette; e.g. 54 + 1024 = 1078 at 8 bits.
  const uint32_t offset = static_cast<uint32_t>(54 + palette);
  // Little-endian into bytes 2 to 5 and 10 to 13; bytes 6 to 9 stay zero.
  for (int i = 0; i < 4; ++i) {
    header[2 + i] = static_cast<uint8_t>(storedSize >> (8 * i));
    header[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
  }
  s.WriteBuffer(header, sizeof header);
  s.WriteBuffer(info, sizeof info);
  s.CopyFrom(AStream, copy);
}

// ---- JUNK -------------------------------------------------------------------------------

bool TzanRIFFFileJUNKChunkClass::IsChunk(TzanRIFFID AID, TzanRIFFSize, TStream& AStream) const {
  // A different identifier is rejected without reading.
  if (AID != GetID()) return false;
  const std::string signature = GetSignature();
  // An empty signature claims every JUNK chunk without reading.
  if (signature.empty()) return true;
  std::string bytes(signature.size(), '\0');
  // Reads as many bytes as the signature holds; FindChunkClassIn puts the position back
  // afterwards.
  AStream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  return bytes == signature;
}

TzanRIFFFileJUNKChunk::TzanRIFFFileJUNKChunk(TzanMetaObject* AOwner) : TzanChunkFileChunk(AOwner) {
  // The body copy is charged to the chunk's budget.
  FData.SetBudget(Budget());
}

const TzanMetaFileSegmentClass& TzanRIFFFileJUNKChunk::GetClass() const { return RIFFFileJUNKChunkClass(); }

void TzanRIFFFileJUNKChunk::Clear() {
  FData.Clear();
  TzanChunkFileChunk::Clear();
}

void TzanRIFFFileJUNKChunk::LoadChunkData(TStream& AStream) {
  const int64_t length = AStream.Remaining();
  FData.Reserve(length);
  FData.CopyFrom(AStream, length);
  // Rewound so readers of Data() start at the first byte of the body.
  FData.SetPosition(0);
}

// ---- the unit ---------------------------------------------------------------------------

void RegisterRIFFUnit() {
  RegisterMetaFileClass(RIFFFileClass());
  RegisterRIFFChunkClass(RIFFFileDISPChunkClass());
  RegisterRIFFChunkClass(RIFFFileJUNKChunkClass());
  RegisterRIFFChunkClass(RIFFFileID3ChunkClass());
  RegisterRIFFListChunkClass(RIFFFileLISTMoviChunkClass());
  // The camera units register last, so anything they add to these registries is asked before the
  // classes above.
  RegisterRIFFCameraUnits();
}

void UnregisterRIFFUnit() {
  // The registries are emptied whole, whatever registered into them; RegisterRIFFUnit fills them
  // again.
  RIFFChunkRegistry().clear();
  RIFFListChunkRegistry().clear();
  UnregisterRIFFCameraUnits();
}

}  // namespace zan
