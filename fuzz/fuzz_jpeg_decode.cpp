// Feeds arbitrary bytes to the 1/8-scale JPEG decoder: its marker reader
// and tables, sequential and progressive scans, restart intervals, the
// parts a scan is cut into for threads (from any size on), and what it
// leaves to libjpeg, within the memory and work a request of that file
// size may spend.
#include <cstddef>
#include <cstdint>

#include "meta/budget.h"
#include "platform/codecs.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zan::TReadOnlyMemoryStream stream(data, size);
  const auto fileSize = static_cast<int64_t>(size);
  zan::DecodeLimit memory(zan::TzanBudget::LimitForFileSize(fileSize), 0);
  zan::TzanWorkAllowance work = zan::TzanWorkAllowance::ForFileSize(fileSize);
  zan::JpegDecodeOptions options;
  // The threads come from the last byte, so that one thread and several
  // both get their share.
  options.threads = size == 0 ? 1 : 1 + data[size - 1] % 4;
  options.parallelMinBytes = 0;
  options.progressiveFromDc = true;
  options.work = &work;
  options.memory = &memory;
  try {
    zan::Bitmap32 out;
    bool early = false;
    if (zan::JpegDecodeEighth(stream, options, out, &early)) {
      volatile uint32_t sink = 0;
      for (int32_t y = 0; y < out.Height(); ++y) sink = sink + out.Row(y)[out.Width() - 1];
    }
  } catch (const zan::Exception&) {
  }
  // Whatever happened, the memory went back.
  if (memory.Held() != 0) __builtin_trap();
  return 0;
}
