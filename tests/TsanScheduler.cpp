// Linked into every program of the thread-sanitizer build but test_workers. Debian's oneTBB is
// not built with ThreadSanitizer, so the way its scheduler hands tasks and their memory from
// thread to thread is invisible to it and every parallel loop would read as raced. There, TBB
// runs each parallel loop and pipeline on the thread that calls it; the races between our own
// threads (download thread, window thread) stay visible, with no suppression that could also
// hide one of ours. test_workers (tests/workers) runs the zip and the export on TBB's threads
// instead, against a libtbb built with ThreadSanitizer (scripts/tsan-tbb).
#include <oneapi/tbb/global_control.h>

namespace {

// Never destroyed: at exit the destructor would lift the limit again, and TBB would start its
// workers from the exit handlers, where their start-up races among themselves.
const tbb::global_control* const g_OneSchedulerThread =
    new tbb::global_control(tbb::global_control::max_allowed_parallelism, 1);

}  // namespace
