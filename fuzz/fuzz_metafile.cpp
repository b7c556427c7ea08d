// Feeds arbitrary bytes to the metafile record reader and the metafile
// renderer. The reader's output must hold up when read again (nothing more
// is dropped), and rendering must end cleanly within a small allowance.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_common.h"
#include "platform/codecs.h"
#include "platform/metafile/metafile_records.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zan::metafile::Checked checked;
  if (zan::metafile::CheckMetafile(data, size, checked)) {
    zan::metafile::Checked again;
    if (!zan::metafile::CheckMetafile(checked.bytes.data(), checked.bytes.size(), again) || again.dropped != 0 ||
        again.bytes != checked.bytes)
      std::abort();
    (void)zan::metafile::Records(checked);
  }
  zan::fuzz::Expected([&] {
    zan::TReadOnlyMemoryStream stream(data, static_cast<int64_t>(size));
    const zan::Bitmap32 picture = zan::MetafileRender(stream, uint64_t(4) << 20);
    (void)picture;
  });
  return 0;
}
