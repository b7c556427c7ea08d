/*
 * Checks each take against the room left under the fixed limit, and records the peak held.
 */
#include "platform/decode_allowance.h"

#include <algorithm>

namespace zan {

void DecodeLimit::Take(int64_t bytes) {
  // Negative bytes are refused too; a refused take changes neither held_ nor peak_.
  if (bytes < 0 || bytes > limit_ - held_) throw EOutOfResources("Decoder memory limit reached");
  held_ += bytes;
  peak_ = std::max(peak_, held_);
}

}  // namespace zan
