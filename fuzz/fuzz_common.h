// What the per-family fuzz targets share: the module set up once, a parse of
// the input by one file class, and a walk over the previews the tree lists
// (count, owner, sniffed size, bytes, orientation), as the choice of a
// preview does before anything is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "front/pipeline.h"
#include "meta/buffered_stream.h"
#include "meta/meta.h"
#include "platform/stream.h"

namespace zan::fuzz {

inline void Initialize() { LoadModule(); }

// Every preview of the tree, listed once as the choice lists them.
inline void ListPreviews(TzanMetaObject& root) {
  for (const TzanThumbnailRef& ref : ListThumbnails(root)) {
    const TzanMetaObject* owner = ref.owner;
    if (owner == nullptr || !owner->HasOwnThumbnail() || owner->FThumbnailStream->Memory() == nullptr ||
        ref.size.cx < 0 || ref.size.cy < 0)
      __builtin_trap();
    static_cast<void>(owner->FThumbnailRotateMirror);
  }
  // What the tree holds, and the work it took, stay within the request's
  // budget.
  if (const TzanBudget* budget = root.Budget();
      budget != nullptr && (budget->Peak() > budget->Limit() || budget->Work().Spent() > budget->Work().Limit()))
    __builtin_trap();
}

// Parses the bytes with one file class and lists the previews; a parse
// error is an answer like any other (the tree read so far is still listed).
inline void ParseAndList(const TzanMetaFileClass& cls, const uint8_t* data, size_t size) {
  TReadOnlyMemoryStream source(data, size);
  TzanBufferedStream stream(&source, false);
  std::unique_ptr<TzanMetaFile> file = cls.Create();
  file->SetDefThumbnailSize({160, 120});
  try {
    file->LoadFromStream(stream);
  } catch (const std::exception&) {
  }
  try {
    ListPreviews(*file);
  } catch (const std::exception&) {
  }
}

}  // namespace zan::fuzz
