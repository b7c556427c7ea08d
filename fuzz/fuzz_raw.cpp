// Raw camera files of their own layouts (RAF, RW2, ORF, CRW, MRW, X3F):
// arbitrary bytes parsed by the class the registry picks among them, or,
// for bytes no raw class claims, by the class the first byte names (the
// layouts' own checks then meet the mutations); the previews listed and
// sized, and the first two decoded into a small box within the request's
// budget, as the choice would try them.
#include <cstring>
#include <vector>

#include "front/decode.h"
#include "fuzz_common.h"
#include "platform/gdi.h"
#include "raw/raw_files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zan::TzanMetaFileClass* classes[] = {&zan::RafFileClass(), &zan::Rw2FileClass(), &zan::OrfFileClass(),
                                             &zan::CrwFileClass(), &zan::MrwFileClass(), &zan::X3fFileClass()};
  zan::TReadOnlyMemoryStream source(data, size);
  zan::TzanBufferedStream stream(&source, false);
  const zan::TzanMetaFileClass* cls = nullptr;
  for (const zan::TzanMetaFileClass* c : classes) {
    try {
      stream.SetPosition(0);
      if (c->IsFile(stream)) cls = c;
    } catch (const zan::Exception&) {
    }
    if (cls != nullptr) break;
  }
  if (cls == nullptr) cls = classes[size > 0 ? data[0] % 6 : 0];
  stream.SetPosition(0);
  zan::TzanBudget budget{int64_t(size)};
  std::unique_ptr<zan::TzanMetaFile> parsed = cls->Create();
  parsed->SetBudget(&budget);
  try {
    parsed->LoadFromStream(stream);
  } catch (const zan::Exception&) {
  }
  zan::fuzz::ListPreviews(*parsed);
  int tried = 0;
  for (const zan::TzanThumbnailRef& ref : zan::ListThumbnails(*parsed)) {
    if (++tried > 2) break;
    zan::TzanMemoryStream& bytes = *ref.owner->FThumbnailStream;
    zan::TReadOnlyMemoryStream preview(bytes.Memory(), size_t(bytes.Size()));
    ZanHBITMAP bitmap = zan::StreamToThumbnail(preview, 32, 32, ref.owner->FThumbnailRotateMirror, true, &budget);
    if (bitmap != nullptr) zanGdiDeleteObject(bitmap);
  }
  if (budget.Peak() > budget.Limit()) __builtin_trap();
  return 0;
}
