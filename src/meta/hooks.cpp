/*
 * Holds the module's single hook table and the per-thread parse settings. Each ScopedParseOptions
 * points a thread-local pointer at its own copy and restores the earlier pointer when destroyed.
 * Scopes must therefore end in the reverse order they began.
 */
#include "meta/hooks.h"

namespace zan {

namespace {

// The innermost scope's settings on this thread; null outside any scope.
thread_local const ParseOptions* t_parseOptions = nullptr;

}  // namespace

FormatHooks& Hooks() {
  static FormatHooks hooks;
  return hooks;
}

ParseOptions CurrentParseOptions() {
  // The copy is made from the innermost scope; outside any scope, the five flags are read from the
  // shared table.
  if (t_parseOptions != nullptr) return *t_parseOptions;
  const FormatHooks& hooks = Hooks();
  return ParseOptions{hooks.subIFDPreviews, hooks.makerNotePreviews, hooks.mpfPreviews, hooks.id3v22Pictures,
                      hooks.frontCoverFirst};
}

ScopedParseOptions::ScopedParseOptions(const ParseOptions& options) : options_(options), saved_(t_parseOptions) {
  t_parseOptions = &options_;
}

ScopedParseOptions::~ScopedParseOptions() { t_parseOptions = saved_; }

}  // namespace zan
