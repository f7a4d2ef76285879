#pragma once
// Memory for received pixel data, which the program keeps for the whole run and fills as soon
// as it is made. Fresh memory costs one page fault per 4 KiB, several microseconds each on a
// virtual machine, which for a series of a few hundred MiB is most of the time a download
// takes; so large blocks come from regions that the kernel may back with 2 MiB pages.
#include <cstddef>

// A block of at least `size` bytes, aligned to 64 bytes; small requests go to malloc. Null
// when memory runs out.
void* AllocateLargeBlock(size_t size);
// A block from the same regions whatever its size, for blocks that are made and freed together
// (the frames and fragments of an object built in one go), so that they share 2 MiB pages too.
void* AllocateRegionBlock(size_t size);
// Releases a block of AllocateLargeBlock, AllocateRegionBlock or of malloc (null does
// nothing). Never realloc such a block.
void FreeBlock(void* block);
// The number of regions that hold large blocks; for tests.
size_t LargeBlockRegionCount();

// Asks the kernel to map the pages of fresh memory that is about to be filled in one call
// rather than page by page; memory that is mapped already is left alone.
void PrefaultForWriting(void* block, size_t size);
