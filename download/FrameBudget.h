#pragma once
// The frame budget. The image view keeps the decoded frame and the rendered pixels of every
// frame it shows, so that stepping back to it only draws; the frame budget holds what all
// series keep so within a number of bytes, a share of the machine's memory (FrameBudgetFor).
// Past it the least recently shown frames go first: their pixels leave the series' frame
// slots and their decoded frames their objects' slots, and both are made again when the frame
// is shown next. The frame shown last, and the current frame of its series with
// kKeptNeighbourFrames on each side, stay as long as any other frame can go. The thumbnails,
// kept in the series nodes no larger than a tile needs, are no part of it.
//
// The bookkeeping lives in the records (SeriesRecord::m_Kept) and, like them, is guarded by
// the tree lock.
#include <cstdint>
#include <map>
#include <utility>

class CDicomFile;
struct SeriesRecord;

// What a record keeps of the frames shown from it, by object and frame number within it,
// which stay the same when a sort gives the frame another index in the record.
struct KeptFrames {
  using Key = std::pair<CDicomFile*, uint32_t>;
  struct Kept {
    uint64_t shownAt = 0;  // the budget's clock at its last showing
    uint64_t frame = 0;    // its index in the record then
    uint64_t bytes = 0;    // of its decoded frame and pixels then
  };
  std::map<Key, Kept> m_Frames;
  std::map<uint64_t, Key> m_ByAge;  // by the clock: the least recently shown first
  uint64_t m_Bytes = 0;             // the sum over m_Frames
};

// The frames on each side of the shown series' current frame that stay with it.
constexpr uint64_t kKeptNeighbourFrames = 2;

// The budget on a machine of `physicalMemory` bytes: an eighth of it, at least 64 MiB and at
// most 384 MiB; 384 MiB when the memory is unknown (0).
uint64_t FrameBudgetFor(uint64_t physicalMemory);
// The budget in force: FrameBudgetFor this machine's memory, unless SetFrameBudget changed it
// (tests, benchmarks); a change counts from the next frame shown.
uint64_t FrameBudget();
void SetFrameBudget(uint64_t bytes);

// Notes that the image view showed frame `frame` of the record (one of g_SeriesList), which is
// frame `frameInImage` of `image`, and keeps `bytes` for it (its decoded frame and pixels).
// Then, while the records keep more than the budget, releases the least recently shown frame
// that may go. Call it without the tree lock: it takes the lock for the bookkeeping and lets
// the decoded frames go after it, so that the download thread never waits for a frame lock.
void KeepShownFrame(SeriesRecord& record, uint64_t frame, CDicomFile* image, uint32_t frameInImage, uint64_t bytes);
// The bytes all records keep.
uint64_t KeptFrameBytes();
