#include "meta/hooks.h"

namespace zan {

FormatHooks& Hooks() {
  static FormatHooks hooks;
  return hooks;
}

}  // namespace zan
