#include "platform/Memory.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace {

bool PageIsMapped(uintptr_t page, uintptr_t pageSize) {
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(page), pageSize, &resident) == 0 && (resident & 1);
}

}  // namespace

void PrefaultForWriting(void* block, size_t size) {
  constexpr size_t kWorthIt = 64 * 1024;
  if (!block || size < kWorthIt) return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page - 1);
  if (end <= begin) return;
  // Memory the allocator hands out again is mapped already (a heap grows at its end, so the
  // last page tells); asking again would only cost time.
  if (PageIsMapped(end - page, page)) return;
  // Only whole pages inside the block; an older kernel refuses the advice, which is harmless.
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}
