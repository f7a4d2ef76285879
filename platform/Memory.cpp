#include "platform/Memory.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TESSAVO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define TESSAVO_ASAN 1
#endif
#endif

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace {

constexpr size_t kSmallestLargeBlock = 256 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kRegionSize = 32 * 1024 * 1024;
constexpr size_t kAlignment = 64;
#if defined(TESSAVO_ASAN)
// A poisoned gap after every block, so that the sanitizer sees a write past a block's end.
constexpr size_t kRedZone = 64;
#else
constexpr size_t kRedZone = 0;
#endif

// Blocks are handed out one after the other and never reused one by one: pixel data stays
// until the program ends. A region goes back to the kernel when its last block is freed, so a
// region in the list always holds at least one block.
struct Region {
  uint8_t* base;
  size_t size;
  size_t used;
  size_t liveBlocks;
};

std::mutex g_RegionMutex;
std::vector<Region> g_Regions;  // the last one takes new blocks

void Poison(void* p, size_t n) {
#if defined(TESSAVO_ASAN)
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

void Unpoison(void* p, size_t n) {
#if defined(TESSAVO_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

void Unmap(const Region& region) {
  Unpoison(region.base, region.size);
  munmap(region.base, region.size);
}

// A region of at least `size` bytes that starts on a 2 MiB boundary.
bool MapRegion(size_t size, Region& region) {
  const size_t length = size + kHugePage;
  void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return false;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + length;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  region = {reinterpret_cast<uint8_t*>(aligned), size, 0, 0};
  // Refused where huge pages are off; the region then works with ordinary pages.
  madvise(region.base, size, MADV_HUGEPAGE);
  Poison(region.base, size);
  return true;
}

}  // namespace

void* AllocateLargeBlock(size_t size) {
  return size < kSmallestLargeBlock ? malloc(size) : AllocateRegionBlock(size);
}

void* AllocateRegionBlock(size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;
  if (size == 0) size = 1;  // every block has an address of its own inside its region
  const size_t span = ((size + kAlignment - 1) & ~(kAlignment - 1)) + kRedZone;
  std::lock_guard<std::mutex> lock(g_RegionMutex);
  if (g_Regions.empty() || g_Regions.back().size - g_Regions.back().used < span) {
    const size_t regionSize = span > kRegionSize ? (span + kHugePage - 1) & ~(kHugePage - 1) : kRegionSize;
    Region region{};
    if (!MapRegion(regionSize, region)) return nullptr;
    g_Regions.push_back(region);
  }
  Region& region = g_Regions.back();
  uint8_t* block = region.base + region.used;
  region.used += span;
  ++region.liveBlocks;
  Unpoison(block, size);
  return block;
}

void FreeBlock(void* block) {
  if (!block) return;
  const auto* p = static_cast<const uint8_t*>(block);
  {
    std::lock_guard<std::mutex> lock(g_RegionMutex);
    for (size_t i = 0; i < g_Regions.size(); ++i) {
      Region& region = g_Regions[i];
      if (p < region.base || p >= region.base + region.size) continue;
      if (--region.liveBlocks == 0) {
        Unmap(region);
        g_Regions.erase(g_Regions.begin() + static_cast<std::ptrdiff_t>(i));
      }
      return;
    }
  }
  free(block);
}

size_t LargeBlockRegionCount() {
  std::lock_guard<std::mutex> lock(g_RegionMutex);
  return g_Regions.size();
}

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
  // Memory handed out again is mapped already (a heap or region grows at its end, so the last
  // page tells); asking again would only cost time.
  if (PageIsMapped(end - page, page)) return;
  // Only whole pages inside the block; an older kernel refuses the advice, which is harmless.
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}
