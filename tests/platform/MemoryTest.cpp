#include "platform/Memory.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr size_t kFrame = 512 * 1024;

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
  // Regions whose blocks are all gone go back to the kernel.
  EXPECT_EQ(LargeBlockRegionCount(), 0u);
  auto* again = static_cast<uint8_t*>(AllocateLargeBlock(kFrame));
  ASSERT_NE(again, nullptr);
  memset(again, 7, kFrame);
  FreeBlock(again);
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

#if defined(__SANITIZE_ADDRESS__)
TEST(MemoryDeathTest, WritingPastABlockIsCaught) {
  auto* block = static_cast<uint8_t*>(AllocateLargeBlock(kFrame));
  ASSERT_NE(block, nullptr);
  EXPECT_DEATH(block[kFrame] = 1, "AddressSanitizer");
  FreeBlock(block);
}
#endif
