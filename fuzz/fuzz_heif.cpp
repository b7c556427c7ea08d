// HEIF and AVIF files: arbitrary bytes parsed by the HEIF classes (an input
// that does not start with an 'ftyp' box of a HEIF brand gets one, so the
// item structure itself gets the mutations), the previews listed and sized,
// and each preview written as its own HEIF file parsed again and decoded by
// libheif into a small box within the request's budget.
#include <cstring>
#include <vector>

#include "front/decode.h"
#include "fuzz_common.h"
#include "isobmff/heif_file.h"
#include "platform/gdi.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file;
  if (size >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0) {
    file.assign(data, data + size);
  } else {
    static const uint8_t kFtyp[] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0,
                                    'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
    file.assign(kFtyp, kFtyp + sizeof kFtyp);
    file.insert(file.end(), data, data + size);
  }
  zan::TReadOnlyMemoryStream source(file.data(), file.size());
  zan::TzanBufferedStream stream(&source, false);
  zan::TzanBudget budget(int64_t(file.size()));
  std::unique_ptr<zan::TzanMetaFile> parsed = zan::HeicFileClass().Create();
  parsed->SetBudget(&budget);
  try {
    parsed->LoadFromStream(stream);
  } catch (const zan::Exception&) {
  }
  zan::fuzz::ListPreviews(*parsed);
  // Decoding is where libheif and its decoders meet the bytes: the first
  // two previews, as the choice would try them.
  int tried = 0;
  for (const zan::TzanThumbnailRef& ref : zan::ListThumbnails(*parsed)) {
    if (++tried > 2) break;
    zan::TzanMemoryStream& bytes = *ref.owner->FThumbnailStream;
    zan::TReadOnlyMemoryStream preview(bytes.Memory(), size_t(bytes.Size()));
    ZanHBITMAP bitmap = zan::StreamToThumbnail(preview, 32, 32, 0, true, &budget);
    if (bitmap != nullptr) zanGdiDeleteObject(bitmap);
  }
  if (budget.Peak() > budget.Limit()) __builtin_trap();
  return 0;
}
