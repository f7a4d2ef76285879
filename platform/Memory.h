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

// Bytes that arrive piece by piece without a known total (the data set of a received message),
// written straight where they stay: into address space reserved for the largest total, whose
// memory the kernel may back with 2 MiB pages and which is committed as the bytes grow, so
// that they are never copied to make room. A reader may keep parts of them as blocks where
// they lie (TakeBlock) rather than copy them out. The bytes of one arrival follow those taken
// from the last, so that small objects share pages as blocks of AllocateRegionBlock do; the
// memory of bytes not taken serves the next arrival.
class ArrivalBuffer {
 public:
  // One arrival holds at most `limit` bytes.
  explicit ArrivalBuffer(uint64_t limit);
  // Lets go of the memory; the blocks taken stay until FreeBlock releases them.
  ~ArrivalBuffer();
  ArrivalBuffer(const ArrivalBuffer&) = delete;
  ArrivalBuffer& operator=(const ArrivalBuffer&) = delete;

  // Where to write up to `count` more bytes after those held (see Grew); null when they would
  // pass the limit or memory runs out, the bytes held staying as they are.
  uint8_t* MakeRoom(size_t count);
  // Makes the memory of the next bytes ready now (a wait can pay for it); false when memory
  // runs out.
  bool Prepare() { return MakeRoom(0) != nullptr; }
  // `count` bytes were written where MakeRoom said, within the room it made.
  void Grew(size_t count) { m_Size += count; }
  // Appends a copy of the bytes; false as MakeRoom.
  bool Append(const uint8_t* bytes, size_t count);
  const uint8_t* Data() const { return m_Start; }
  uint64_t Size() const { return m_Size; }
  // `count` of the bytes held, from `bytes` on, as a block of their own that FreeBlock
  // releases; they stay where they are and may outlive this buffer. Null when they are not
  // all bytes held.
  void* TakeBlock(const uint8_t* bytes, size_t count);
  // Forgets the bytes held for the next arrival, which is written after the blocks taken, or
  // in their place when none of this arrival's is in use any more.
  void Clear();

 private:
  // Memory for `total` bytes of the arrival: more of the reservation committed, or a new one
  // with the bytes held copied into it. False when memory runs out.
  bool Expand(uint64_t total);
  // Makes the region at `base`, already in the book's arrivals, the buffer's home: the bytes
  // held are copied there and the old home is let go. Called without the book's lock.
  void MoveTo(uint8_t* base, size_t committed, size_t reserved);
  // Lets go of the reservation: what lies past the last block taken goes back to the kernel.
  void LetGo();

  uint64_t m_Limit;
  uint8_t* m_Base = nullptr;         // the reservation; null before the first byte
  uint8_t* m_Committed = nullptr;    // the end of its writable part
  uint8_t* m_ReservedEnd = nullptr;  // the end of its address space
  uint8_t* m_Start = nullptr;        // the bytes of this arrival
  uint64_t m_Size = 0;
  uint8_t* m_TakenEnd = nullptr;     // the end of the last block taken from the reservation
  uint8_t* m_TakenBefore = nullptr;  // the same before this arrival
};

// The machine's physical memory in bytes; 0 when the system does not say.
uint64_t PhysicalMemoryBytes();
