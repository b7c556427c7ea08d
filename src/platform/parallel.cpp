/*
 * Turns a thread setting into a count from 1 to 64.
 */
#include "platform/parallel.h"

#include <algorithm>

namespace zan {

int ParallelThreadsFor(int setting) {
  if (setting == 0) setting = ParallelProcessorCount();
  return std::clamp(setting, 1, 64);
}

}  // namespace zan
