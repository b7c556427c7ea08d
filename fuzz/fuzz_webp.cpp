// WebP files: the chunk walk of the WEBP form (VP8X, ALPH, ANIM, ANMF,
// EXIF and its TIFF structure), the picture preview it builds, and libwebp's
// decode of that preview (still pictures, animations' first frames) within
// the memory and work a request of the input's size may spend. An input
// that does not start with "RIFF" becomes the chunks of a WEBP form, so the
// walk itself gets the mutations.
#include <cstring>
#include <vector>

#include "chunk/riff_webp.h"
#include "fuzz_common.h"
#include "meta/budget.h"
#include "platform/webp_codec.h"

namespace {

void Decode(const uint8_t* data, size_t size, int32_t box) {
  zan::DecodeLimit allowance(zan::TzanBudget::LimitForFileSize(int64_t(size)),
                             zan::TzanWorkAllowance::LimitForFileSize(int64_t(size)));
  zan::TReadOnlyMemoryStream stream(data, size);
  try {
    const zan::WebpPicture picture = zan::WebpDecode(stream, box, box, allowance);
    volatile uint32_t sink = 0;
    for (int32_t y = 0; y < picture.bitmap.Height(); ++y) sink = sink + picture.bitmap.Row(y)[0];
    // What stays taken is the picture.
    if (allowance.Held() != int64_t(picture.bitmap.Width()) * picture.bitmap.Height() * 4) __builtin_trap();
  } catch (const zan::Exception&) {
    if (allowance.Held() != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file;
  if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0) {
    file.assign(data, data + size);
  } else {
    const auto body = static_cast<uint32_t>(size + 4);
    file = {'R', 'I', 'F', 'F', uint8_t(body), uint8_t(body >> 8), uint8_t(body >> 16), uint8_t(body >> 24),
            'W', 'E', 'B', 'P'};
    file.insert(file.end(), data, data + size);
  }
  const int32_t box = size > 0 ? 1 + data[size - 1] % 200 : 64;
  zan::TReadOnlyMemoryStream source(file.data(), file.size());
  zan::TzanBufferedStream stream(&source, false);
  std::unique_ptr<zan::TzanMetaFile> meta = zan::WebPFileClass().Create();
  meta->SetDefThumbnailSize({box, box});
  try {
    meta->LoadFromStream(stream);
  } catch (const std::exception&) {
  }
  try {
    zan::fuzz::ListPreviews(*meta);
  } catch (const std::exception&) {
  }
  // The picture preview the walk made, as the front end would decode it.
  if (meta->ItemCount() > 0 && meta->Items(0)->HasOwnThumbnail()) {
    zan::TzanMemoryStream& preview = *meta->Items(0)->FThumbnailStream;
    Decode(preview.Memory(), static_cast<size_t>(preview.Size()), box);
  }
  Decode(file.data(), file.size(), box);
  return 0;
}
