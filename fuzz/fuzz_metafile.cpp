// Feeds arbitrary bytes to the metafile record reader and the metafile
// renderer. The reader's output must hold up when read again (nothing more
// is dropped), and so must the records the meter hands to GDI; rendering
// must end cleanly within a small memory allowance and within half the work
// allowance of a request for these bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_common.h"
#include "platform/codecs.h"
#include "platform/metafile/metafile_meter.h"
#include "platform/metafile/metafile_records.h"
#include "platform/stream.h"
#include "platform/work.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zan::metafile::Checked checked;
  if (zan::metafile::CheckMetafile(data, size, checked)) {
    zan::metafile::Checked again;
    if (!zan::metafile::CheckMetafile(checked.bytes.data(), checked.bytes.size(), again) || again.dropped != 0 ||
        again.bytes != checked.bytes)
      std::abort();
    (void)zan::metafile::Records(checked);
    zan::metafile::Placement place;
    if (zan::metafile::PlaceOnCanvas(checked, 64, 48, place)) {
      zan::TzanWorkAllowance work = zan::TzanWorkAllowance::ForFileSize(static_cast<int64_t>(size));
      zan::metafile::Meter meter(checked, place, &work, work.RemainingForDrawing() / 2, 2);
      zan::metafile::Checked playable;
      if (meter.AdmitCanvas() && zan::metafile::PlayableRecords(checked, meter, playable)) {
        zan::metafile::Checked gdi;
        if (!zan::metafile::CheckMetafile(playable.bytes.data(), playable.bytes.size(), gdi) || gdi.dropped != 0)
          std::abort();
      }
      if (meter.Spent() > work.Limit() / 2) std::abort();
    }
  }
  zan::fuzz::Expected([&] {
    zan::TReadOnlyMemoryStream stream(data, static_cast<int64_t>(size));
    zan::TzanWorkAllowance work = zan::TzanWorkAllowance::ForFileSize(static_cast<int64_t>(size));
    const zan::Bitmap32 picture = zan::MetafileRender(stream, uint64_t(4) << 20, &work);
    if (work.Spent() > work.Limit() / 2) std::abort();
    (void)picture;
  });
  return 0;
}
