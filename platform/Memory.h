#pragma once
// Memory for received pixel data, which the program keeps for the whole run and fills as soon
// as it is made. Fresh memory costs one page fault per 4 KiB, several microseconds each on a
// virtual machine, which for a series of a few hundred MiB is most of the time a download
// takes; so large blocks come from regions that the kernel may back with 2 MiB pages, and a
// region whose blocks are all freed is kept, mapped, for the next ones. Decoded frames and
// rendered pixels, which browsing frees and makes again, get frame blocks of their own.
#include <cstddef>
#include <cstdint>

// A block of at least `size` bytes, aligned to 64 bytes; small requests go to malloc. Null
// when memory runs out.
void* AllocateLargeBlock(size_t size);
// A block from the same regions whatever its size, for blocks that are made and freed together
// (the frames and fragments of an object built in one go), so that they share 2 MiB pages too.
void* AllocateRegionBlock(size_t size);
// Releases a block of AllocateLargeBlock, AllocateRegionBlock, AllocateFrameBlock or of
// malloc (null does nothing). Never realloc such a block. Safe at any time, also while
// statics are destroyed at exit.
void FreeBlock(void* block);
// The number of regions that hold large blocks, and the bytes of the emptied regions kept
// for reuse; for tests.
size_t LargeBlockRegionCount();
size_t SpareRegionBytes();

// A block for a decoded frame or rendered pixels, aligned to 64 bytes, of the kind that is
// freed and made again as the user browses; released with FreeBlock. A large one is a
// mapping of its own, so that freeing it gives its memory back whole, and the last few freed
// are kept mapped for the next blocks of their size, so that stepping on through a series
// reuses them without faulting fresh pages in; small ones go to malloc. Null when memory runs
// out.
void* AllocateFrameBlock(size_t size);
// The bytes of the freed frame blocks kept for reuse; for tests.
size_t SpareFrameBlockBytes();

// Asks the kernel to map the pages of fresh memory that is about to be filled in one call
// rather than page by page; memory that is mapped already is left alone.
void PrefaultForWriting(void* block, size_t size);

// The machine's physical memory in bytes; 0 when the system does not say.
uint64_t PhysicalMemoryBytes();
