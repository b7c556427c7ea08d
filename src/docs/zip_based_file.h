// ZIP-packaged documents (office documents, drawings, packages with a
// Quick Look folder) that carry a ready preview picture under one of a few
// fixed entry names. The picture itself is left to the front end.
#pragma once

#include <cstdint>
#include <string>

#include "meta/meta.h"
#include "platform/stream.h"

namespace zan {

// The file: no children, the preview is its own thumbnail.
class TzanZipBasedFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  // Inflates the matching entry that comes last in the archive's directory
  // into the thumbnail, within the request's budget. Raises for a damaged
  // archive or entry.
  void DoLoadFromStream(TStream& AStream) override;
};

// The known preview entries, in their order (5 of them; empty text for any
// other index), with "\" between folders.
int32_t ZipBasedFileCount();
std::string ZipBasedFileName(int32_t AIndex);
// Whether an archive path (with "/" or "\") names a known preview entry:
// "/" counts as "\" and letter case is ignored. -1 when it names none.
int32_t ZipBasedFileIndex(const std::string& APath);

const TzanMetaFileClass& ZipBasedFileClass();

// Registers the file class (where the load order puts ZIP-packaged
// documents); nothing when the build has no archive reader.
void RegisterZipBasedUnit();

}  // namespace zan
