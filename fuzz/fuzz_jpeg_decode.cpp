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

namespace {

class ByteLimit : public zan::DecodeMemory {
 public:
  explicit ByteLimit(int64_t limit) : limit_(limit) {}
  void Take(int64_t bytes) override {
    if (bytes > limit_ - held_) throw zan::EOutOfResources("over the limit");
    held_ += bytes;
  }
  void Give(int64_t bytes) override { held_ -= bytes; }
  int64_t Held() const { return held_; }

 private:
  int64_t limit_;
  int64_t held_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zan::TReadOnlyMemoryStream stream(data, size);
  const auto fileSize = static_cast<int64_t>(size);
  ByteLimit memory(zan::TzanBudget::LimitForFileSize(fileSize));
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
