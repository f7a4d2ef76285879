#include "platform/Memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFrame = 512 * 1024;
constexpr size_t kRegion = 32u * 1024 * 1024;

// A static built before any block exists and destroyed after the allocator's own statics
// would be: as the received-object tree is when the program leaves through exit().
struct BlockFreedAtExit {
  void* block = nullptr;
  ~BlockFreedAtExit() { FreeBlock(block); }
} g_BlockFreedAtExit;

}  // namespace

TEST(Memory, SmallBlocksComeFromMalloc) {
  const size_t regions = LargeBlockRegionCount();
  void* small = AllocateLargeBlock(1000);
  ASSERT_NE(small, nullptr);
  memset(small, 1, 1000);
  EXPECT_EQ(LargeBlockRegionCount(), regions);
  FreeBlock(small);
  FreeBlock(nullptr);
}

// Blocks made together, of any size, share regions, and each is its own.
TEST(Memory, RegionBlocksOfAnySizeShareRegions) {
  const size_t regions = LargeBlockRegionCount();
  std::vector<uint8_t*> blocks;
  for (size_t size : {size_t{1000}, size_t{0}, size_t{0}, size_t{1}, size_t{300000}}) {
    auto* block = static_cast<uint8_t*>(AllocateRegionBlock(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    for (uint8_t* other : blocks) EXPECT_NE(block, other);
    memset(block, 5, size);
    blocks.push_back(block);
  }
  EXPECT_EQ(LargeBlockRegionCount(), regions + 1);
  for (uint8_t* block : blocks) FreeBlock(block);
  EXPECT_EQ(LargeBlockRegionCount(), regions);
}

TEST(Memory, LargeBlocksAreDistinctAlignedAndWholly) {
  std::vector<uint8_t*> blocks;
  for (int i = 0; i < 100; ++i) {  // 50 MiB: more than one region
    auto* block = static_cast<uint8_t*>(AllocateLargeBlock(kFrame + 3));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    PrefaultForWriting(block, kFrame + 3);
    memset(block, i, kFrame + 3);
    blocks.push_back(block);
  }
  EXPECT_GE(LargeBlockRegionCount(), 2u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i][0], static_cast<uint8_t>(i));
    EXPECT_EQ(blocks[i][kFrame + 2], static_cast<uint8_t>(i)) << "blocks overlap";
  }
  for (uint8_t* block : blocks) FreeBlock(block);
  // Emptied regions are kept for reuse up to a cap; the rest go back to the kernel.
  EXPECT_EQ(LargeBlockRegionCount(), 0u);
  EXPECT_GE(SpareRegionBytes(), kRegion);
  EXPECT_LE(SpareRegionBytes(), 2 * kRegion);
  auto* again = static_cast<uint8_t*>(AllocateLargeBlock(kFrame));
  ASSERT_NE(again, nullptr);
  memset(again, 7, kFrame);
  FreeBlock(again);
}

TEST(Memory, AnEmptiedRegionServesTheNextBlocks) {
  // Objects parsed and dropped one after another: the second gets the memory of the first,
  // which is still mapped, and no region is mapped for it.
  auto* first = static_cast<uint8_t*>(AllocateLargeBlock(kFrame));
  ASSERT_NE(first, nullptr);
  memset(first, 1, kFrame);
  FreeBlock(first);
  const size_t spare = SpareRegionBytes();
  ASSERT_GE(spare, kRegion);
  auto* second = static_cast<uint8_t*>(AllocateLargeBlock(kFrame));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(SpareRegionBytes(), spare - kRegion);
  EXPECT_EQ(LargeBlockRegionCount(), 1u);
  memset(second, 2, kFrame);
  FreeBlock(second);
  EXPECT_EQ(SpareRegionBytes(), spare);
}

TEST(MemoryDeathTest, BlocksFreedWhileStaticsAreDestroyedAtExit) {
  // exit() destroys the statics; the block's owner goes after the allocator's statics would.
  EXPECT_EXIT(
      {
        g_BlockFreedAtExit.block = AllocateLargeBlock(kFrame);
        memset(g_BlockFreedAtExit.block, 3, kFrame);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Memory, ABlockLargerThanARegionGetsItsOwn) {
  auto* first = static_cast<uint8_t*>(AllocateLargeBlock(kFrame));
  ASSERT_NE(first, nullptr);
  const size_t big = 80u * 1024 * 1024;
  auto* block = static_cast<uint8_t*>(AllocateLargeBlock(big));
  ASSERT_NE(block, nullptr);
  block[0] = 1;
  block[big - 1] = 2;
  const size_t regions = LargeBlockRegionCount();
  ASSERT_GE(regions, 2u);
  FreeBlock(first);
  EXPECT_EQ(LargeBlockRegionCount(), regions - 1);
  FreeBlock(block);
  EXPECT_EQ(LargeBlockRegionCount(), regions - 2);
  EXPECT_EQ(AllocateLargeBlock(SIZE_MAX), nullptr);
}

// Browsing frees frames and makes others of the same size: a freed frame block stays mapped
// and is the memory of the next block of its size, whose pages are there already.
TEST(Memory, AFreedFrameBlockServesTheNextOfItsSize) {
  auto* first = static_cast<uint8_t*>(AllocateFrameBlock(kFrame + 100));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
  memset(first, 1, kFrame + 100);
  const size_t spare = SpareFrameBlockBytes();
  FreeBlock(first);
  EXPECT_GT(SpareFrameBlockBytes(), spare);
  auto* other = static_cast<uint8_t*>(AllocateFrameBlock(2 * kFrame));  // another size: memory of its own
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  auto* second = static_cast<uint8_t*>(AllocateFrameBlock(kFrame + 100));
  EXPECT_EQ(second, first);
  EXPECT_EQ(SpareFrameBlockBytes(), spare);
  memset(second, 2, kFrame + 100);
  memset(other, 3, 2 * kFrame);
  FreeBlock(second);
  FreeBlock(other);

  auto* small = static_cast<uint8_t*>(AllocateFrameBlock(1000));  // from malloc
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 64, 0u);
  memset(small, 4, 1000);
  FreeBlock(small);
  EXPECT_EQ(AllocateFrameBlock(SIZE_MAX), nullptr);
}

// Past the few kept for reuse, freed frame blocks give their memory back: their pages are no
// longer mapped at all.
TEST(Memory, FreedFrameBlocksBeyondTheSparesAreUnmapped) {
  std::vector<uint8_t*> blocks;
  for (int i = 0; i < 96; ++i) {  // 96 MiB
    auto* block = static_cast<uint8_t*>(AllocateFrameBlock(2 * kFrame));
    ASSERT_NE(block, nullptr);
    memset(block, i, 2 * kFrame);
    blocks.push_back(block);
  }
  for (uint8_t* block : blocks) FreeBlock(block);
  EXPECT_LE(SpareFrameBlockBytes(), 2 * kRegion);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t unmapped = 0;
  for (uint8_t* block : blocks) {
    unsigned char resident = 0;
    if (mincore(block, page, &resident) != 0 && errno == ENOMEM) ++unmapped;
  }
  EXPECT_GE(unmapped, 30u);  // at most 64 MiB of them kept
}

// A spare serves a block of its own length only. Handed out for a smaller block, it would go
// back to the kernel by the smaller length, its tail never, and the spares would be counted
// short by the difference.
TEST(Memory, AFreedFrameBlockServesNoBlockOfAnotherSize) {
  constexpr size_t kLarger = 3 * kFrame + 100, kSmaller = 3 * kFrame - 100;  // no other test's sizes
  auto* larger = static_cast<uint8_t*>(AllocateFrameBlock(kLarger));
  ASSERT_NE(larger, nullptr);
  memset(larger, 1, kLarger);
  FreeBlock(larger);
  const size_t spare = SpareFrameBlockBytes();
  auto* smaller = static_cast<uint8_t*>(AllocateFrameBlock(kSmaller));
  ASSERT_NE(smaller, nullptr);
  EXPECT_NE(smaller, larger);
  EXPECT_EQ(SpareFrameBlockBytes(), spare);  // the larger one still kept, and counted whole
  memset(smaller, 2, kSmaller);
  FreeBlock(smaller);
  void* again = AllocateFrameBlock(kLarger);
  EXPECT_EQ(again, larger);
  FreeBlock(again);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(MemoryDeathTest, WritingPastABlockIsCaught) {
  auto* block = static_cast<uint8_t*>(AllocateLargeBlock(kFrame));
  ASSERT_NE(block, nullptr);
  EXPECT_DEATH(block[kFrame] = 1, "AddressSanitizer");
  FreeBlock(block);
}

// A frame drawn after it was released would read a kept spare: that is caught too.
TEST(MemoryDeathTest, WritingPastOrIntoAFreedFrameBlockIsCaught) {
  auto* block = static_cast<uint8_t*>(AllocateFrameBlock(kFrame));
  ASSERT_NE(block, nullptr);
  EXPECT_DEATH(block[kFrame] = 1, "AddressSanitizer");
  FreeBlock(block);
  EXPECT_DEATH(block[0] = 1, "AddressSanitizer");
}
#endif

namespace {

// Appends `count` bytes of the pattern that starts at `seed`, in pieces as a socket delivers
// them; false when the buffer refuses a piece.
bool ArriveBytes(ArrivalBuffer& buffer, size_t count, uint8_t seed, size_t piece = 65536) {
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(piece, count - done);
    uint8_t* room = buffer.MakeRoom(n);
    if (!room) return false;
    for (size_t i = 0; i < n; ++i) room[i] = static_cast<uint8_t>(seed + (done + i) * 7);
    buffer.Grew(n);
    done += n;
  }
  return true;
}

bool HoldsPattern(const uint8_t* bytes, size_t count, uint8_t seed, size_t from = 0) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != static_cast<uint8_t>(seed + (from + i) * 7)) return false;
  return true;
}

}  // namespace

// Arrivals small and larger than a region, one after another in one buffer: each arrives
// whole, its taken blocks keep their bytes through every later arrival, and they outlive the
// buffer; once they are freed no region is left.
TEST(ArrivalBuffer, TakenBlocksKeepTheirBytesThroughLaterArrivalsAndTheBuffersEnd) {
  // A spare region, which the first arrival starts in.
  FreeBlock(AllocateLargeBlock(kFrame));
  ASSERT_GE(SpareRegionBytes(), kRegion);
  const size_t regions = LargeBlockRegionCount();
  struct Case {
    const char* what;
    size_t size;
  } cases[] = {
      {"a slice", kFrame + 300},
      {"larger than a region, so it moves into a reservation", 3 * kRegion + 5},
      {"a slice after it", kFrame},
      {"an arrival of one byte", 1},
  };
  std::vector<std::pair<uint8_t*, size_t>> taken;  // the middle of each arrival
  {
    ArrivalBuffer buffer(uint64_t{1} << 30);
    uint8_t seed = 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(ArriveBytes(buffer, c.size, seed));
      ASSERT_EQ(buffer.Size(), c.size);
      ASSERT_TRUE(HoldsPattern(buffer.Data(), c.size, seed));
      const size_t from = c.size / 3, count = std::max<size_t>(1, c.size / 3);
      auto* block = static_cast<uint8_t*>(buffer.TakeBlock(buffer.Data() + from, count));
      ASSERT_EQ(block, buffer.Data() + from);
      taken.emplace_back(block, count);
      buffer.Clear();
      EXPECT_EQ(buffer.Size(), 0u);
      seed += 50;
    }
    // Later arrivals write after the blocks; a large one that is not taken gives most of its
    // memory back, and the next is written in its place.
    ASSERT_TRUE(ArriveBytes(buffer, 4 * kRegion, 0xEE));
    const uint8_t* untaken = buffer.Data();
    buffer.Clear();
    ASSERT_TRUE(ArriveBytes(buffer, kFrame, 0xDD));
    EXPECT_EQ(buffer.Data(), untaken);
    EXPECT_TRUE(HoldsPattern(buffer.Data(), kFrame, 0xDD));
  }
  uint8_t seed = 1;
  for (size_t k = 0; k < taken.size(); ++k, seed += 50) {
    SCOPED_TRACE(cases[k].what);
    EXPECT_TRUE(HoldsPattern(taken[k].first, taken[k].second, seed, cases[k].size / 3));
  }
  for (const auto& [block, count] : taken) FreeBlock(block);
  EXPECT_EQ(LargeBlockRegionCount(), regions);
}

TEST(ArrivalBuffer, OnlyHeldBytesAreTaken) {
  ArrivalBuffer buffer(uint64_t{1} << 30);
  EXPECT_EQ(buffer.TakeBlock(nullptr, 1), nullptr);
  ASSERT_TRUE(ArriveBytes(buffer, 1000, 3));
  const uint8_t* data = buffer.Data();
  EXPECT_EQ(buffer.TakeBlock(data, 0), nullptr);
  EXPECT_EQ(buffer.TakeBlock(data, 1001), nullptr);
  EXPECT_EQ(buffer.TakeBlock(data + 1, 1000), nullptr);
  EXPECT_EQ(buffer.TakeBlock(data - 1, 2), nullptr);
  const uint8_t elsewhere[4] = {};
  EXPECT_EQ(buffer.TakeBlock(elsewhere, 4), nullptr);
  void* last = buffer.TakeBlock(data + 999, 1);
  EXPECT_EQ(last, data + 999);
  FreeBlock(last);
}

TEST(ArrivalBuffer, NoRoomPastTheLimitAndTheBytesHeldStay) {
  ArrivalBuffer buffer(3 * kFrame);
  ASSERT_TRUE(ArriveBytes(buffer, 3 * kFrame - 10, 9));
  EXPECT_EQ(buffer.MakeRoom(11), nullptr);
  EXPECT_EQ(buffer.Size(), 3 * kFrame - 10);
  EXPECT_TRUE(HoldsPattern(buffer.Data(), buffer.Size(), 9));
  EXPECT_NE(buffer.MakeRoom(10), nullptr);
  const uint8_t more[2] = {1, 2};
  EXPECT_FALSE(ArrivalBuffer(1).Append(more, 2));
  buffer.Clear();
  EXPECT_TRUE(buffer.Append(more, 2));
  EXPECT_EQ(buffer.Data()[1], 2);
}

// An object dropped after its frames were taken (a repeat of one the tree holds already, or
// one refused after its Pixel Data was read) leaves its memory to the next arrival once none
// of its blocks is in use; a block still in use keeps its bytes, whatever was freed beside it.
TEST(ArrivalBuffer, AnArrivalWhoseBlocksAreAllFreedLeavesItsMemoryToTheNext) {
  ArrivalBuffer buffer(uint64_t{1} << 30);
  ASSERT_TRUE(ArriveBytes(buffer, 4 * kFrame, 1));
  auto* kept = static_cast<uint8_t*>(buffer.TakeBlock(buffer.Data() + kFrame, kFrame));
  ASSERT_NE(kept, nullptr);
  buffer.Clear();
  ASSERT_TRUE(ArriveBytes(buffer, 4 * kFrame, 2));
  const uint8_t* dropped = buffer.Data();
  EXPECT_GE(dropped, kept + kFrame);
  for (int repeat = 0; repeat < 3; ++repeat) {
    SCOPED_TRACE(repeat);
    ASSERT_EQ(buffer.Data(), dropped);
    void* frames[2] = {buffer.TakeBlock(buffer.Data(), kFrame), buffer.TakeBlock(buffer.Data() + kFrame, kFrame)};
    ASSERT_NE(frames[0], nullptr);
    ASSERT_NE(frames[1], nullptr);
    for (void* frame : frames) FreeBlock(frame);
    buffer.Clear();
    ASSERT_TRUE(ArriveBytes(buffer, 4 * kFrame, static_cast<uint8_t>(3 + repeat)));
  }
  EXPECT_EQ(buffer.Data(), dropped);

  // One block of the arrival stays while the other and the kept block of an earlier arrival
  // are freed: the next arrival follows the one that stays.
  auto* freed = static_cast<uint8_t*>(buffer.TakeBlock(buffer.Data(), kFrame));
  auto* stays = static_cast<uint8_t*>(buffer.TakeBlock(buffer.Data() + 2 * kFrame, kFrame));
  ASSERT_NE(freed, nullptr);
  ASSERT_NE(stays, nullptr);
  FreeBlock(freed);
  FreeBlock(kept);
  buffer.Clear();
  ASSERT_TRUE(ArriveBytes(buffer, 4 * kFrame, 9));
  EXPECT_GE(buffer.Data(), stays + kFrame);
  EXPECT_TRUE(HoldsPattern(stays, kFrame, 5, 2 * kFrame));
  FreeBlock(stays);
}

namespace {

// Readies the memory of a first arrival where the kernel grants no more address space, and
// exits with 0 when that fails, 1 when it succeeds; a hang ends by the alarm.
[[noreturn]] void ReadyArrivalWithoutAddressSpace() {
  SpareRegionBytes();  // the bookkeeping is made before the limit
  alarm(10);
  const rlimit none{0, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &none) != 0) _exit(2);
  ArrivalBuffer buffer(uint64_t{1} << 30);
  _exit(buffer.Prepare() ? 1 : 0);
}

}  // namespace

// Where the kernel grants no more address space (a limit on it, ulimit -v), readying the
// memory of the first arrival fails rather than asking again and again.
TEST(ArrivalBufferDeathTest, ReadyingMemoryFailsWhenNoAddressSpaceIsLeft) {
  // A process of its own, with no spare region that the buffer could take instead.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReadyArrivalWithoutAddressSpace(), testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(MemoryDeathTest, ReadingPastTheBytesOfAnArrivalIsCaught) {
  ArrivalBuffer buffer(uint64_t{1} << 30);
  ASSERT_TRUE(ArriveBytes(buffer, kFrame, 1));
  const uint8_t* data = buffer.Data();
  EXPECT_DEATH(static_cast<void>(*static_cast<const volatile uint8_t*>(data + kFrame)), "AddressSanitizer");
  buffer.Clear();
  EXPECT_DEATH(static_cast<void>(*static_cast<const volatile uint8_t*>(data)), "AddressSanitizer");
}
#endif
// The kernel's own count of the machine's memory, MemTotal of /proc/meminfo.
TEST(Memory, PhysicalMemoryIsWhatTheKernelCounts) {
  FILE* meminfo = fopen("/proc/meminfo", "r");
  ASSERT_NE(meminfo, nullptr);
  unsigned long long kib = 0;
  char line[256];
  while (fgets(line, sizeof line, meminfo))
    if (sscanf(line, "MemTotal: %llu kB", &kib) == 1) break;
  fclose(meminfo);
  ASSERT_GT(kib, 0u);
  EXPECT_EQ(PhysicalMemoryBytes(), uint64_t{kib} * 1024);
}
