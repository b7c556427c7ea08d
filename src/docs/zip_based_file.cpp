#include "docs/zip_based_file.h"

#include <array>

#include "platform/zip_archive.h"

namespace zan {

namespace {

const std::array<const char*, 5> kFiles = {
    "metadata\\thumbnails\\thumbnail.bmp", "metadata\\thumbnails\\page1.bmp", "Thumbnails\\thumbnail.png",
    "QuickLook\\Thumbnail.jpg",            "docProps\\thumbnail.jpeg",
};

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
// preview, or -1.
int64_t LastPreviewEntry(const ZipArchive& AArchive) {
  int64_t found = -1;
  const int64_t count = AArchive.EntryCount();
  for (int64_t i = 0; i < count; ++i)
    if (ZipBasedFileIndex(AArchive.EntryName(i)) >= 0) found = i;
  return found;
}

class TzanZipBasedFileClass : public TFileClassOf<TzanZipBasedFile> {
 public:
  const char* ClassName() const override { return "TzanZipBasedFile"; }
  std::string GetSignature() const override { return "PK"; }
  // "PK", then an archive whose directory names a known preview entry. A
  // damaged archive raises, which the registry takes as no.
  bool IsFile(TStream& AStream) const override {
    if (!TzanMetaFileClass::IsFile(AStream)) return false;
    AStream.SetPosition(0);
    const ZipArchive archive(AStream);
    return LastPreviewEntry(archive) >= 0;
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
  const ZipArchive archive(AStream);
  // Of several preview entries the one met last in the directory is the
  // preview: only that one is inflated.
  const int64_t entry = LastPreviewEntry(archive);
  if (entry < 0) return;
  const uint64_t stated = archive.EntrySize(entry);
  if (stated > uint64_t(TMemoryStream::kMaxSize)) throw EOutOfResources("Archive entry too large");
  // The size the directory states is charged before anything is inflated;
  // the entry cannot grow past it.
  TzanMemoryStream& thumb = ReserveThumbnail(static_cast<int64_t>(stated));
  try {
    archive.Extract(entry, thumb);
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
