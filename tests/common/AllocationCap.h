#pragma once
// Memory that runs out where a test wants it to, in the child of a death test: allocations
// above a number of megabytes fail. The address sanitizer reads its options when a process
// starts, so under it they are set for the processes started while a ChildAllocationCap lives
// (the threadsafe death test style starts the child anew), and each allocation above the cap
// returns null; otherwise the child caps its own address space (CapOwnAllocations) at what it
// holds plus the megabytes, which all its further allocations share.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
class ChildAllocationCap {
 public:
  explicit ChildAllocationCap(uint64_t megabytes) {
    const char* options = getenv("ASAN_OPTIONS");
    if (options) m_Saved = options;
    std::string capped = options && *options ? std::string(options) + ":" : std::string();
    capped += "allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(megabytes);
    setenv("ASAN_OPTIONS", capped.c_str(), 1);
  }
  ~ChildAllocationCap() {
    if (m_Saved) setenv("ASAN_OPTIONS", m_Saved->c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
  }
  ChildAllocationCap(const ChildAllocationCap&) = delete;
  ChildAllocationCap& operator=(const ChildAllocationCap&) = delete;

 private:
  std::optional<std::string> m_Saved;
};
inline void CapOwnAllocations(uint64_t) {}
#else
class ChildAllocationCap {
 public:
  explicit ChildAllocationCap(uint64_t) {}
};
inline void CapOwnAllocations(uint64_t megabytes) {
  unsigned long long pages = 0;
  if (FILE* statm = fopen("/proc/self/statm", "r")) {
    if (fscanf(statm, "%llu", &pages) != 1) pages = 0;
    fclose(statm);
  }
  const rlim_t limit = pages * 4096 + megabytes * 1024 * 1024;
  const rlimit cap = {limit, limit};
  setrlimit(RLIMIT_AS, &cap);
}
#endif
