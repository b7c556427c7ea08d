#include "chunk/chunk_file.h"

#include "meta/utils.h"

namespace zan {

std::string RiffIdToString(TzanRIFFID id) {
  std::string text(4, '\0');
  for (int i = 0; i < 4; ++i) text[static_cast<size_t>(i)] = static_cast<char>(uint8_t(id >> (8 * i)));
  return text;
}

// ---- TzanLimitStream ----------------------------------------------------------

TzanLimitStream::TzanLimitStream(TStream& AStream, int64_t ASize)
    : FStream(AStream), FSize(ASize < 0 ? 0 : ASize), FBaseOffset(AStream.Position()) {}

int64_t TzanLimitStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  const int64_t granted = count < FSize - FPosition ? count : FSize - FPosition;
  FStream.SetPosition(ClampSeek(FBaseOffset, FPosition));
  FPosition += granted;
  return FStream.Read(buffer, granted);
}

int64_t TzanLimitStream::Write(const void*, int64_t) { throw Exception("Cannot write to TzanLimitStream"); }

int64_t TzanLimitStream::Seek(int64_t offset, SeekOrigin origin) {
  FPosition = SeekTarget(FPosition, FSize, offset, origin);
  return FPosition;
}

int64_t AbsoluteWindowOffset(TStream& AStream) {
  int64_t offset = 0;
  const TStream* s = &AStream;
  while (const auto* window = dynamic_cast<const TzanLimitStream*>(s)) {
    offset = ClampSeek(offset, window->BaseOffset());
    s = &window->Stream();
  }
  return offset;
}

// ---- classes --------------------------------------------------------------------

bool TzanChunkFileChunkClass::IsChunk(TzanRIFFID AID, TzanRIFFSize, TStream&) const {
  const TzanRIFFID own = IsListChunkClass() ? GetID2() : GetID();
  return own != 0 && own == AID;
}

TzanChunkFileChunk* TzanChunkFileChunkClass::CreateChunk(TzanMetaObject* AOwner) const {
  return static_cast<TzanChunkFileChunk*>(Create(AOwner));
}

namespace {

class TzanChunkFileChunkClassDescriptor : public TChunkClassOf<TzanChunkFileChunk> {
 public:
  const char* ClassName() const override { return "TzanChunkFileChunk"; }
};

class TzanChunkFileListChunkClassDescriptor
    : public TChunkClassOf<TzanChunkFileListChunk, TzanChunkFileListChunkClass> {
 public:
  const char* ClassName() const override { return "TzanChunkFileListChunk"; }
};

class TzanChunkFileMainChunkClassDescriptor
    : public TChunkClassOf<TzanChunkFileMainChunk, TzanChunkFileListChunkClass> {
 public:
  const char* ClassName() const override { return "TzanChunkFileMainChunk"; }
};

}  // namespace

const TzanChunkFileChunkClass& ChunkFileChunkClass() {
  static const TzanChunkFileChunkClassDescriptor c;
  return c;
}
const TzanChunkFileChunkClass& ChunkFileListChunkClass() {
  static const TzanChunkFileListChunkClassDescriptor c;
  return c;
}
const TzanChunkFileChunkClass& ChunkFileMainChunkClass() {
  static const TzanChunkFileMainChunkClassDescriptor c;
  return c;
}
const TzanChunkFileClass& ChunkFileClass() {
  static const TzanChunkFileClassDescriptor c;
  return c;
}

// ---- chunks ------------------------------------------------------------------------

bool ChunkNeedSwap(const TzanMetaObject& AChunk) {
  const TzanMetaObject* node = AChunk.Owner();
  while (dynamic_cast<const TzanChunkFileChunk*>(node) != nullptr) node = node->Owner();
  const auto* file = dynamic_cast<const TzanChunkFile*>(node);
  return file != nullptr && file->NeedSwap();
}

const TzanMetaFileSegmentClass& TzanChunkFileChunk::GetClass() const { return ChunkFileChunkClass(); }

void TzanChunkFileChunk::DoLoadFromStream(TStream& AStream) {
  // The header's offset in the file, through the windows of the parents.
  FStreamOffset = ClampSeek(AbsoluteWindowOffset(AStream), AStream.Position());
  uint8_t header[8];
  AStream.ReadBuffer(header, sizeof header);
  FID = GetU32LE(header);
  FSize = GetU32LE(header + 4);
  if (ChunkNeedSwap(*this)) FSize = SwapLong(FSize);
  const int64_t body = AStream.Position();
  const int64_t left = AStream.Size() - body;
  if (int64_t(FSize) > left) FSize = static_cast<TzanRIFFSize>(left < 0 ? 0 : left);
  if (FSize != 0) {
    try {
      TzanLimitStream window(AStream, FSize);
      LoadChunkData(window);
    } catch (...) {
      // What the body gave so far stays; the walk goes on after the chunk.
    }
  }
  AStream.SetPosition(body + int64_t(FSize) + int64_t(FSize & 1));
}

void TzanChunkFileChunk::LoadChunkData(TStream&) {}

const TzanMetaFileSegmentClass& TzanChunkFileListChunk::GetClass() const { return ChunkFileListChunkClass(); }

namespace {

// An identifier as writers make them: four printable characters.
bool PrintableId(const uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

// How far a child may stand from where the previous one ended: writers get
// the pad byte wrong (none, or one too many) and odd-length text padded
// twice makes a size two bytes too large.
constexpr int64_t kSizeSlack = 2;

// Where the next child of a list starts when the previous one ended at
// APos: there, when a printable identifier stands there (a well-formed file
// always walks on unchanged); else the nearest place within the slack,
// backwards first, where a child with a printable identifier and a size
// that fits the list stands; else there all the same. AFirst is where the
// list's children begin.
int64_t NextChildPosition(TStream& AStream, int64_t APos, int64_t AFirst) {
  const int64_t end = AStream.Size();
  uint8_t header[8];
  if (APos + 8 > end) return APos;
  AStream.SetPosition(APos);
  if (AStream.Read(header, 8) != 8 || PrintableId(header)) return APos;
  for (const int64_t delta : {int64_t(-1), int64_t(1), -kSizeSlack, kSizeSlack}) {
    const int64_t at = APos + delta;
    if (at < AFirst || at + 8 > end) continue;
    AStream.SetPosition(at);
    if (AStream.Read(header, 8) != 8 || !PrintableId(header)) continue;
    if (int64_t(GetU32LE(header + 4)) <= end - at - 8) return at;
  }
  return APos;
}

}  // namespace

std::string TzanChunkFileListChunk::GetName() const { return RiffIdToString(FID) + "-" + RiffIdToString(FID2); }

void TzanChunkFileListChunk::LoadChunkData(TStream& AStream) {
  uint8_t type[4];
  AStream.ReadBuffer(type, sizeof type);
  FID2 = GetU32LE(type);
  // Every child takes at least its 8 header bytes or raises, so the walk
  // ends. A child that cannot be made (budget spent, nesting too deep)
  // raises too: the list keeps the children made before it.
  const int64_t first = AStream.Position();
  while (AStream.Position() < AStream.Size()) {
    if (AStream.Position() > first) AStream.SetPosition(NextChildPosition(AStream, AStream.Position(), first));
    ChargeWork(TzanBudget::kStepWork + 8);
    const TzanChunkFileChunkClass* cls = GetChunkClass(AStream);
    TzanChunkFileChunk* child = (cls != nullptr ? *cls : ChunkFileChunkClass()).CreateChunk(this);
    child->LoadFromStream(AStream);
  }
}

const TzanChunkFileChunkClass* TzanChunkFileListChunk::FindChunkClass(TzanRIFFID, TzanRIFFSize, TStream&) {
  return nullptr;
}

const TzanChunkFileChunkClass* TzanChunkFileListChunk::FindListChunkClass(TzanRIFFID, TzanRIFFSize, TStream&) {
  return nullptr;
}

const TzanChunkFileChunkClass* TzanChunkFileListChunk::GetChunkClass(TStream&) { return nullptr; }

const TzanMetaFileSegmentClass& TzanChunkFileMainChunk::GetClass() const { return ChunkFileMainChunkClass(); }

// ---- files ---------------------------------------------------------------------------

const TzanChunkFileChunkClass& TzanChunkFileClass::GetMainChunkClass() const { return ChunkFileMainChunkClass(); }

std::string TzanChunkFileClass::GetDetectString() const {
  if (IsGenericClass()) return SignatureToDetectString(0, GetSignature());
  return SignatureToDetectString(0, RiffIdToString(GetSignatureEx())) + "&" +
         SignatureToDetectString(8, RiffIdToString(GetSignatureEx2()));
}

bool TzanChunkFileClass::IsFile(TStream& AStream) const {
  uint8_t bytes[4];
  AStream.ReadBuffer(bytes, 4);
  if (GetU32LE(bytes) != GetSignatureEx()) return false;
  if (IsGenericClass()) return true;
  AStream.Skip(4);
  AStream.ReadBuffer(bytes, 4);
  return GetU32LE(bytes) == GetSignatureEx2();
}

const TzanMetaFileClass& TzanChunkFile::GetClass() const { return ChunkFileClass(); }

void TzanChunkFile::DoLoadFromStream(TStream& AStream) {
  try {
    TzanChunkFileChunk* main = FileClass().GetMainChunkClass().CreateChunk(this);
    main->LoadFromStream(AStream);
  } catch (...) {
  }
}

}  // namespace zan
