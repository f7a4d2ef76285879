#include "platform/Memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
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
// until the program ends. A region whose last block is freed starts afresh as a spare, its
// pages still mapped, so that objects parsed and dropped one after another reuse the same
// memory rather than mapping, faulting and unmapping a region each; spares beyond
// kMaxSpareBytes go back to the kernel. A region in the active list holds at least one block.
struct Region {
  uint8_t* base;
  size_t size;
  size_t used;
  size_t liveBlocks;
  // For an arrival's reservation: where the bytes of the arrival being read begin (every
  // block of an earlier arrival lies before), and how many blocks taken from them are in use.
  const uint8_t* arrivalStart = nullptr;
  size_t arrivalBlocks = 0;
};

// At least one region of the usual size always stays as a spare.
constexpr size_t kMaxSpareBytes = 2 * kRegionSize;

// Freed frame blocks kept mapped: the frames that browsing frees at one step and makes again
// at the next, or a few dozen decoded again together.
constexpr size_t kMaxSpareFrameBytes = 2 * kRegionSize;

struct RegionBook {
  std::mutex mutex;
  std::vector<Region> active;  // the last one takes new blocks
  std::vector<Region> spare;   // no blocks; mapped
  size_t spareBytes = 0;
  // The reservations of arrival buffers: `size` is their committed part, and the buffer's
  // hold counts as one of their blocks.
  std::vector<Region> arriving;

  std::unordered_map<const void*, size_t> frameBlocks;    // in use, with their mapped lengths
  std::vector<std::pair<void*, size_t>> spareFrameBlocks;  // the last freed last
  size_t spareFrameBytes = 0;
};

// Made on first use and never destroyed: blocks are freed by objects that outlive every
// other static (the received-object tree when the program leaves through exit()), and the
// bookkeeping must still be there for them.
RegionBook& Book() {
  static RegionBook* const book = new RegionBook;
  return *book;
}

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

// Moves a spare of at least `span` bytes to the end of `to`, the one emptied last first (its
// pages are the likeliest to be in the caches); false when none is large enough.
bool ReuseSpare(RegionBook& book, size_t span, std::vector<Region>& to) {
  for (size_t i = book.spare.size(); i-- > 0;) {
    if (book.spare[i].size < span) continue;
    to.push_back(book.spare[i]);
    book.spareBytes -= book.spare[i].size;
    book.spare.erase(book.spare.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

// A region whose last block went: kept as a spare under the cap, else unmapped.
void Retire(RegionBook& book, Region region) {
  if (book.spareBytes + region.size > kMaxSpareBytes) {
    Unmap(region);
    return;
  }
  region.used = 0;
  // Stale blocks stay poisoned until they are handed out again.
  Poison(region.base, region.size);
  book.spare.push_back(region);
  book.spareBytes += region.size;
}

Region* FindRegion(std::vector<Region>& regions, const uint8_t* p) {
  for (Region& region : regions)
    if (p >= region.base && p < region.base + region.size) return &region;
  return nullptr;
}

size_t RoundUp(size_t n, size_t unit) { return (n + unit - 1) & ~(unit - 1); }

// Address space of `size` bytes on a 2 MiB boundary, none of it writable yet; null when the
// kernel refuses it.
uint8_t* ReserveAddressSpace(size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;
  const size_t length = size + kHugePage;
  void* raw = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + length;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  return reinterpret_cast<uint8_t*>(aligned);
}

bool Commit(uint8_t* from, size_t size) {
  if (size == 0) return true;
  if (mprotect(from, size, PROT_READ | PROT_WRITE) != 0) return false;
  madvise(from, size, MADV_HUGEPAGE);
  Poison(from, size);
  return true;
}

// A region of at least `size` bytes that starts on a 2 MiB boundary. Refused huge pages
// leave it with ordinary ones.
bool MapRegion(size_t size, Region& region) {
  uint8_t* base = ReserveAddressSpace(size);
  if (!base) return false;
  if (!Commit(base, size)) {
    munmap(base, size);
    return false;
  }
  region = {base, size, 0, 0};
  return true;
}

// Committed memory goes back to the kernel and becomes reserved address space again.
void Decommit(uint8_t* from, size_t size) {
  if (size == 0) return;
  Unpoison(from, size);
  mmap(from, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

// The step by which an arrival commits more of its reservation, so that commits are few.
constexpr size_t kCommitStep = kRegionSize;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// The mapped length of a frame block of `size` bytes, with the sanitizer's gap behind it.
size_t FrameBlockLength(size_t size) { return (size + kRedZone + PageSize() - 1) & ~(PageSize() - 1); }

// A spare frame block of the length made the caller's; null when there is none.
void* ReuseSpareFrameBlock(RegionBook& book, size_t length) {
  for (size_t i = book.spareFrameBlocks.size(); i-- > 0;) {
    if (book.spareFrameBlocks[i].second != length) continue;
    void* block = book.spareFrameBlocks[i].first;
    book.spareFrameBlocks.erase(book.spareFrameBlocks.begin() + static_cast<std::ptrdiff_t>(i));
    book.spareFrameBytes -= length;
    return block;
  }
  return nullptr;
}

// Keeps a freed frame block as a spare; the spares beyond the caps, the oldest first, go to
// `unmapped`, for the caller to unmap after the lock.
void RetireFrameBlock(RegionBook& book, void* block, size_t length, std::vector<std::pair<void*, size_t>>& unmapped) {
  Poison(block, length);
  book.spareFrameBlocks.emplace_back(block, length);
  book.spareFrameBytes += length;
  while (book.spareFrameBytes > kMaxSpareFrameBytes) {
    unmapped.push_back(book.spareFrameBlocks.front());
    book.spareFrameBytes -= book.spareFrameBlocks.front().second;
    book.spareFrameBlocks.erase(book.spareFrameBlocks.begin());
  }
}

}  // namespace

void* AllocateLargeBlock(size_t size) {
  return size < kSmallestLargeBlock ? malloc(size) : AllocateRegionBlock(size);
}

void* AllocateRegionBlock(size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;
  if (size == 0) size = 1;  // every block has an address of its own inside its region
  const size_t span = ((size + kAlignment - 1) & ~(kAlignment - 1)) + kRedZone;
  RegionBook& book = Book();
  std::lock_guard<std::mutex> lock(book.mutex);
  if (book.active.empty() || book.active.back().size - book.active.back().used < span) {
    if (!ReuseSpare(book, span, book.active)) {
      const size_t regionSize = span > kRegionSize ? (span + kHugePage - 1) & ~(kHugePage - 1) : kRegionSize;
      Region region{};
      if (!MapRegion(regionSize, region)) return nullptr;
      book.active.push_back(region);
    }
  }
  Region& region = book.active.back();
  uint8_t* block = region.base + region.used;
  region.used += span;
  ++region.liveBlocks;
  Unpoison(block, size);
  return block;
}

void* AllocateFrameBlock(size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;
  if (size < kSmallestLargeBlock)
    return aligned_alloc(kAlignment, (std::max(size, size_t{1}) + kAlignment - 1) & ~(kAlignment - 1));
  const size_t length = FrameBlockLength(size);
  RegionBook& book = Book();
  void* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(book.mutex);
    block = ReuseSpareFrameBlock(book, length);
    if (block) book.frameBlocks.emplace(block, length);
  }
  if (!block) {
    block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    PrefaultForWriting(block, length);
    std::lock_guard<std::mutex> lock(book.mutex);
    book.frameBlocks.emplace(block, length);
  }
  Unpoison(block, size);
  Poison(static_cast<uint8_t*>(block) + size, length - size);
  return block;
}

size_t SpareFrameBlockBytes() {
  RegionBook& book = Book();
  std::lock_guard<std::mutex> lock(book.mutex);
  return book.spareFrameBytes;
}

void FreeBlock(void* block) {
  if (!block) return;
  const auto* p = static_cast<const uint8_t*>(block);
  std::vector<std::pair<void*, size_t>> unmapped;
  bool frameBlock = false;
  {
    RegionBook& book = Book();
    std::lock_guard<std::mutex> lock(book.mutex);
    // A block taken from an arrival whose buffer still holds the reservation: the hold
    // keeps the region.
    if (Region* region = FindRegion(book.arriving, p)) {
      --region->liveBlocks;
      if (p >= region->arrivalStart) --region->arrivalBlocks;
      return;
    }
    for (size_t i = 0; i < book.active.size(); ++i) {
      Region& region = book.active[i];
      if (p < region.base || p >= region.base + region.size) continue;
      if (--region.liveBlocks == 0) {
        const Region emptied = region;
        book.active.erase(book.active.begin() + static_cast<std::ptrdiff_t>(i));
        Retire(book, emptied);
      }
      return;
    }
    if (const auto found = book.frameBlocks.find(block); found != book.frameBlocks.end()) {
      RetireFrameBlock(book, block, found->second, unmapped);
      book.frameBlocks.erase(found);
      frameBlock = true;
    }
  }
  for (const auto& [spare, length] : unmapped) {
    Unpoison(spare, length);
    munmap(spare, length);
  }
  if (!frameBlock) free(block);
}

size_t LargeBlockRegionCount() {
  RegionBook& book = Book();
  std::lock_guard<std::mutex> lock(book.mutex);
  return book.active.size() + book.arriving.size();
}

size_t SpareRegionBytes() {
  RegionBook& book = Book();
  std::lock_guard<std::mutex> lock(book.mutex);
  return book.spareBytes;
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

ArrivalBuffer::ArrivalBuffer(uint64_t limit) : m_Limit(limit) {}

ArrivalBuffer::~ArrivalBuffer() { LetGo(); }

uint8_t* ArrivalBuffer::MakeRoom(size_t count) {
  if (count > m_Limit - m_Size) return nullptr;
  const uint64_t total = m_Size + count;
  if ((!m_Start || total > static_cast<uint64_t>(m_Committed - m_Start)) && !Expand(total)) return nullptr;
  uint8_t* room = m_Start + m_Size;
  Unpoison(room, count);
  return room;
}

bool ArrivalBuffer::Append(const uint8_t* bytes, size_t count) {
  if (count == 0) return true;
  uint8_t* room = MakeRoom(count);
  if (!room) return false;
  memcpy(room, bytes, count);
  Grew(count);
  return true;
}

bool ArrivalBuffer::Expand(uint64_t total) {
  if (total > SIZE_MAX / 4) return false;
  RegionBook& book = Book();
  std::unique_lock<std::mutex> lock(book.mutex);
  if (m_Start && total <= static_cast<uint64_t>(m_ReservedEnd - m_Start)) {
    const size_t committed = static_cast<size_t>(m_Committed - m_Base);
    const size_t wanted =
        std::min(RoundUp(std::max(static_cast<size_t>(m_Start - m_Base) + total, committed + kCommitStep), kHugePage),
                 static_cast<size_t>(m_ReservedEnd - m_Base));
    if (!Commit(m_Committed, wanted - committed)) return false;
    FindRegion(book.arriving, m_Base)->size = wanted;
    uint8_t* fresh = m_Committed;
    m_Committed = m_Base + wanted;
    lock.unlock();
    PrefaultForWriting(fresh, static_cast<size_t>(m_Committed - fresh));
    return true;
  }
  // A new home, into which the bytes held are copied: a spare region, whose pages are
  // mapped already, while the arrival is no larger than an ordinary region; else a
  // reservation of its own for the largest arrival (less when the kernel refuses that much
  // address space).
  const size_t least = RoundUp(static_cast<size_t>(total), kHugePage);
  if (least <= kRegionSize && ReuseSpare(book, least, book.arriving)) {
    Region& region = book.arriving.back();
    region.liveBlocks = 1;
    region.arrivalStart = region.base;
    region.arrivalBlocks = 0;
    Unpoison(region.base, static_cast<size_t>(m_Size));
    lock.unlock();
    MoveTo(region.base, region.size, region.size);
    return true;
  }
  size_t reserve =
      RoundUp(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(m_Limit, total), SIZE_MAX / 4)), kHugePage);
  uint8_t* base = nullptr;
  // Halved down to what the arrival needs, never below one huge page (which halves no more).
  while (!(base = ReserveAddressSpace(reserve)) && reserve > kHugePage && reserve / 2 >= least)
    reserve = RoundUp(reserve / 2, kHugePage);
  if (!base) return false;
  const size_t commit = std::min(reserve, RoundUp(std::max(least, kCommitStep), kHugePage));
  if (!Commit(base, commit)) {
    munmap(base, reserve);
    return false;
  }
  book.arriving.push_back({base, commit, 0, 1, base, 0});
  Unpoison(base, static_cast<size_t>(m_Size));
  lock.unlock();
  MoveTo(base, commit, reserve);
  PrefaultForWriting(base + m_Size, commit - m_Size);
  return true;
}

void ArrivalBuffer::MoveTo(uint8_t* base, size_t committed, size_t reserved) {
  const uint64_t size = m_Size;
  if (size) memcpy(base, m_Start, size);
  LetGo();
  m_Size = size;
  m_Base = m_Start = m_TakenEnd = m_TakenBefore = base;
  m_Committed = base + committed;
  m_ReservedEnd = base + reserved;
}

void* ArrivalBuffer::TakeBlock(const uint8_t* bytes, size_t count) {
  if (!m_Start || count == 0 || bytes < m_Start || count > m_Size ||
      static_cast<uint64_t>(bytes - m_Start) > m_Size - count)
    return nullptr;
  RegionBook& book = Book();
  {
    std::lock_guard<std::mutex> lock(book.mutex);
    Region* region = FindRegion(book.arriving, m_Base);
    ++region->liveBlocks;
    ++region->arrivalBlocks;
  }
  m_TakenEnd = std::max(m_TakenEnd, const_cast<uint8_t*>(bytes) + count);
  return const_cast<uint8_t*>(bytes);
}

void ArrivalBuffer::Clear() {
  m_Size = 0;
  if (!m_Start) return;
  RegionBook& book = Book();
  std::lock_guard<std::mutex> lock(book.mutex);
  Region* region = FindRegion(book.arriving, m_Base);
  if (region->arrivalBlocks == 0) {
    // Nothing taken from this arrival is in use (an object dropped after its frames were
    // taken): its memory serves the next.
    m_TakenEnd = m_TakenBefore;
  } else {
    // The next arrival starts after what was taken, aligned as the region's blocks are.
    const size_t taken = RoundUp(static_cast<size_t>(m_TakenEnd - m_Base), kAlignment);
    m_Start = std::max(m_Start, m_Base + std::min(taken, static_cast<size_t>(m_Committed - m_Base)));
    m_TakenBefore = m_TakenEnd;
  }
  region->arrivalStart = m_Start;
  region->arrivalBlocks = 0;
  Poison(m_Start, static_cast<size_t>(m_Committed - m_Start));
  // A large arrival that left nothing behind gives back what ordinary ones do not need.
  if (static_cast<size_t>(m_Committed - m_Start) <= kMaxSpareBytes + kCommitStep) return;
  uint8_t* from = m_Base + RoundUp(static_cast<size_t>(m_Start - m_Base) + kMaxSpareBytes, kHugePage);
  Decommit(from, static_cast<size_t>(m_Committed - from));
  region->size = static_cast<size_t>(from - m_Base);
  m_Committed = from;
}

void ArrivalBuffer::LetGo() {
  if (!m_Base) return;
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  uint8_t* keep = m_Base + RoundUp(static_cast<size_t>(m_TakenEnd - m_Base), page);
  RegionBook& book = Book();
  std::lock_guard<std::mutex> lock(book.mutex);
  Region* found = FindRegion(book.arriving, m_Base);
  Region region = *found;
  book.arriving.erase(book.arriving.begin() + (found - book.arriving.data()));
  Unpoison(keep, static_cast<size_t>(m_Committed - keep));  // the rest was never poisoned
  if (m_ReservedEnd > keep) munmap(keep, static_cast<size_t>(m_ReservedEnd - keep));
  region.size = static_cast<size_t>(keep - m_Base);
  // The taken blocks keep the rest as an ordinary region, which never takes new blocks.
  if (--region.liveBlocks > 0) {
    region.used = region.size;
    book.active.insert(book.active.begin(), region);
  } else if (region.size > 0) {
    Retire(book, region);
  }
  m_Base = m_Committed = m_ReservedEnd = m_Start = m_TakenEnd = m_TakenBefore = nullptr;
  m_Size = 0;
}

uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}
