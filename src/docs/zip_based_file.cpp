#include "docs/zip_based_file.h"

#include <array>
#include <cstring>

#include "meta/utils.h"
#include "platform/zip_archive.h"

namespace zan {

namespace {

const std::array<const char*, 7> kFiles = {
    "metadata\\thumbnails\\thumbnail.bmp", "metadata\\thumbnails\\page1.bmp", "Thumbnails\\thumbnail.png",
    "QuickLook\\Thumbnail.jpg",            "docProps\\thumbnail.jpeg",         "docProps\\thumbnail.emf",
    "docProps\\thumbnail.wmf",
};
// The names from this index on are metafile thumbnails: taken only when the
// archive holds none of the other kinds, whose choice they leave as it was.
constexpr int32_t kFirstMetafileName = 5;

char Fold(char c) {
  if (c == '/') return '\\';
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

bool SameName(const std::string& APath, const char* AKnown) {
  size_t i = 0;
  for (; i < APath.size() && AKnown[i] != '\0'; ++i)
    if (Fold(APath[i]) != Fold(AKnown[i])) return false;
  return i == APath.size() && AKnown[i] == '\0';
}

// The index of the last entry in directory order that names a known
// picture preview; without one, of the last that names a metafile preview;
// else -1.
int64_t LastPreviewEntry(const ZipArchive& AArchive) {
  int64_t picture = -1, metafile = -1;
  const int64_t count = AArchive.EntryCount();
  for (int64_t i = 0; i < count; ++i) {
    const int32_t known = ZipBasedFileIndex(AArchive.EntryName(i));
    if (known >= kFirstMetafileName)
      metafile = i;
    else if (known >= 0)
      picture = i;
  }
  return picture >= 0 ? picture : metafile;
}

// The preview entry the class found while it recognised a stream, kept for
// the file that loads from that stream next (the request's file): the
// archive's directory is read once per request. The work the reading took
// is charged to the request when the file takes the entry. Plain data: a
// thread-local object with a destructor would keep the module from being
// unloaded.
struct Recognised {
  const TStream* stream = nullptr;
  int64_t size = -1;
  int64_t work = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t entrySize = 0;
  uint64_t localOffset = 0;
  size_t nameLength = 0;
  char name[64] = {};  // the known preview names are shorter

  ZipEntryInfo Entry() const {
    ZipEntryInfo e;
    e.name.assign(name, nameLength);
    e.flags = flags;
    e.method = method;
    e.crc = crc;
    e.compressedSize = compressedSize;
    e.size = entrySize;
    e.localOffset = localOffset;
    return e;
  }
};
thread_local Recognised g_recognised;

// Whether the entry's local header stands where the directory says, with
// the same name: a recognition of another stream (or of other bytes in the
// same place) is not taken.
bool LocalHeaderMatches(TStream& AStream, const ZipEntryInfo& AEntry) {
  PositionGuard guard(AStream);
  uint8_t local[30];
  if (AStream.Size() < 30 || AEntry.localOffset > uint64_t(AStream.Size() - 30)) return false;
  AStream.SetPosition(static_cast<int64_t>(AEntry.localOffset));
  if (AStream.Read(local, 30) != 30 || GetU32LE(local) != 0x04034b50) return false;
  if (GetU16LE(local + 26) != AEntry.name.size()) return false;
  std::string name(AEntry.name.size(), '\0');
  return AStream.Read(name.data(), int64_t(name.size())) == int64_t(name.size()) && name == AEntry.name;
}

class TzanZipBasedFileClass : public TFileClassOf<TzanZipBasedFile> {
 public:
  const char* ClassName() const override { return "TzanZipBasedFile"; }
  std::string GetSignature() const override { return "PK"; }
  // "PK", then an archive whose directory names a known preview entry. A
  // damaged archive raises, which the registry takes as no.
  bool IsFile(TStream& AStream) const override {
    g_recognised = Recognised{};
    if (!TzanMetaFileClass::IsFile(AStream)) return false;
    AStream.SetPosition(0);
    // The allowance a request for the stream has; what the reading spends
    // is charged to the request itself when its file takes the entry.
    TzanWorkAllowance work = TzanWorkAllowance::ForFileSize(AStream.Size());
    const ZipArchive archive(AStream, &work);
    const int64_t entry = LastPreviewEntry(archive);
    if (entry < 0) return false;
    const ZipEntryInfo& e = archive.Entry(entry);
    if (e.name.size() <= sizeof g_recognised.name) {
      Recognised r{&AStream, AStream.Size(), work.Spent(), e.flags, e.method, e.crc, e.compressedSize,
                   e.size, e.localOffset, e.name.size(), {}};
      std::memcpy(r.name, e.name.data(), e.name.size());
      g_recognised = r;
    }
    return true;
  }
};
const TzanZipBasedFileClass kZipBasedFileClass;

}  // namespace

int32_t ZipBasedFileCount() { return static_cast<int32_t>(kFiles.size()); }

std::string ZipBasedFileName(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= ZipBasedFileCount()) return {};
  return kFiles[static_cast<size_t>(AIndex)];
}

int32_t ZipBasedFileIndex(const std::string& APath) {
  for (int32_t i = 0; i < ZipBasedFileCount(); ++i)
    if (SameName(APath, kFiles[static_cast<size_t>(i)])) return i;
  return -1;
}

const TzanMetaFileClass& ZipBasedFileClass() { return kZipBasedFileClass; }

const TzanMetaFileClass& TzanZipBasedFile::GetClass() const { return kZipBasedFileClass; }

void TzanZipBasedFile::DoLoadFromStream(TStream& AStream) {
  AStream.SetPosition(0);
  TzanWorkAllowance* work = Budget() != nullptr ? &Budget()->Work() : nullptr;
  // The entry found when the class recognised this stream, or the
  // directory read now. Of several preview entries the one met last in the
  // directory is the preview: only that one is inflated.
  ZipEntryInfo entry;
  const Recognised recognised = g_recognised;
  g_recognised = Recognised{};
  if (recognised.stream == &AStream && recognised.size == AStream.Size() &&
      LocalHeaderMatches(AStream, entry = recognised.Entry())) {
    ChargeWork(recognised.work);
  } else {
    const ZipArchive archive(AStream, work);
    const int64_t index = LastPreviewEntry(archive);
    if (index < 0) return;
    entry = archive.Entry(index);
  }
  const uint64_t stated = entry.size;
  if (stated > uint64_t(TMemoryStream::kMaxSize)) throw EOutOfResources("Archive entry too large");
  // The size the directory states is charged before anything is inflated;
  // the entry cannot grow past it.
  TzanMemoryStream& thumb = ReserveThumbnail(static_cast<int64_t>(stated));
  try {
    ZipArchive::ExtractEntry(AStream, entry, thumb, work);
  } catch (...) {
    ClearThumbnail();
    throw;
  }
  thumb.SetPosition(0);
}

void RegisterZipBasedUnit() {
  if (ZipArchive::Available()) RegisterMetaFileClass(kZipBasedFileClass);
}

}  // namespace zan
