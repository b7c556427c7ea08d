// Threads inside one request: a decoder that can split its work into
// independent parts runs them side by side. The module is otherwise
// single-threaded (a host calls it on its UI thread), so callers use this
// only behind a setting, and the threads live no longer than the call that
// starts them.
#pragma once

#include <functional>

namespace zan {

// Processors this process may run on (at least 1).
int ParallelProcessorCount();

// The threads a request may use for a setting value: 0 means one per
// processor, a value below 0 counts as 1, and the result is at most 64.
int ParallelThreadsFor(int setting);

// Runs task(0) .. task(count - 1), each exactly once, on at most `threads`
// threads, the calling thread among them; returns when every task has
// ended. Tasks may run in any order and at the same time, so they must not
// share anything they write. An exception leaving a task is kept and the
// first one raised again here once every task has ended (the tasks not yet
// begun are skipped). When no thread can be started the calling thread
// runs every task itself.
void RunParallel(int count, int threads, const std::function<void(int)>& task);

}  // namespace zan
