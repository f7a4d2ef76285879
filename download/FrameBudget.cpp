#include "download/FrameBudget.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "dicom/DicomDir.h"
#include "download/SeriesList.h"
#include "imaging/FrameAccess.h"
#include "platform/Memory.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kLargestBudget = 384 * kMiB;
constexpr uint64_t kSmallestBudget = 64 * kMiB;

// Under the tree lock, as the records.
uint64_t& BudgetBytes() {
  static uint64_t bytes = FrameBudgetFor(PhysicalMemoryBytes());
  return bytes;
}
uint64_t g_Clock = 0;

// The frame just shown stays; so do the current frame of its series and its neighbours (by
// the index each had when it was shown), unless `neighboursMayGo`.
bool MustStay(const SeriesRecord& record, const KeptFrames::Key& key, const SeriesRecord& shown,
              const KeptFrames::Key& shownKey, bool neighboursMayGo) {
  if (&record != &shown) return false;
  if (key == shownKey) return true;
  const uint64_t frame = record.m_Kept.m_Frames.at(key).frame, current = shown.m_CurrentFrame;
  const uint64_t distance = frame > current ? frame - current : current - frame;
  return !neighboursMayGo && distance <= kKeptNeighbourFrames;
}

struct Candidate {
  SeriesRecord* record = nullptr;
  KeptFrames::Key key;
  uint64_t shownAt = 0;
};

// The least recently shown frame of all records that may go; no record when none may.
Candidate LeastRecentlyShown(const SeriesRecord& shown, const KeptFrames::Key& shownKey, bool neighboursMayGo) {
  Candidate oldest;
  for (SeriesRecord& record : g_SeriesList)
    for (const auto& [shownAt, key] : record.m_Kept.m_ByAge) {
      if (oldest.record && shownAt >= oldest.shownAt) break;
      if (MustStay(record, key, shown, shownKey, neighboursMayGo)) continue;
      oldest = {&record, key, shownAt};
      break;
    }
  return oldest;
}

// Drops the candidate from its record's bookkeeping and its pixels from the record's slot
// (when the slot still belongs to that frame: a sort may have given the index to another);
// its decoded frame is left to the caller. Returns the bytes it kept.
uint64_t Forget(const Candidate& candidate) {
  SeriesRecord& record = *candidate.record;
  KeptFrames& kept = record.m_Kept;
  const auto found = kept.m_Frames.find(candidate.key);
  const KeptFrames::Kept frame = found->second;
  uint32_t frameInImage = 0;
  if (record.GetImageByFrame(frame.frame, frameInImage) == candidate.key.first && frameInImage == candidate.key.second)
    record.SetFrameBitmap(frame.frame, nullptr);
  kept.m_ByAge.erase(frame.shownAt);
  kept.m_Frames.erase(found);
  kept.m_Bytes -= frame.bytes;
  return frame.bytes;
}

void Note(SeriesRecord& record, uint64_t frame, const KeptFrames::Key& key, uint64_t bytes) {
  KeptFrames& kept = record.m_Kept;
  KeptFrames::Kept& entry = kept.m_Frames[key];
  if (entry.shownAt != 0) kept.m_ByAge.erase(entry.shownAt);
  kept.m_Bytes = kept.m_Bytes - entry.bytes + bytes;
  entry = {++g_Clock, frame, bytes};
  kept.m_ByAge[entry.shownAt] = key;
}

uint64_t KeptBytesUnderLock() {
  uint64_t total = 0;
  for (const SeriesRecord& record : g_SeriesList) total += record.m_Kept.m_Bytes;
  return total;
}

}  // namespace

uint64_t FrameBudgetFor(uint64_t physicalMemory) {
  if (physicalMemory == 0) return kLargestBudget;
  return std::clamp(physicalMemory / 8, kSmallestBudget, kLargestBudget);
}

uint64_t FrameBudget() {
  Lock tree(g_DicomDir.m_hMutex);
  return BudgetBytes();
}

void SetFrameBudget(uint64_t bytes) {
  Lock tree(g_DicomDir.m_hMutex);
  BudgetBytes() = bytes;
}

uint64_t KeptFrameBytes() {
  Lock tree(g_DicomDir.m_hMutex);
  return KeptBytesUnderLock();
}

void KeepShownFrame(SeriesRecord& record, uint64_t frame, CDicomFile* image, uint32_t frameInImage, uint64_t bytes) {
  if (!image) return;
  const KeptFrames::Key shown{image, frameInImage};
  std::vector<KeptFrames::Key> released;
  {
    Lock tree(g_DicomDir.m_hMutex);
    Note(record, frame, shown, bytes);
    uint64_t total = KeptBytesUnderLock();
    // The neighbours go only when the other frames are not enough.
    for (const bool neighboursMayGo : {false, true}) {
      while (total > BudgetBytes()) {
        const Candidate oldest = LeastRecentlyShown(record, shown, neighboursMayGo);
        if (!oldest.record) break;
        total -= Forget(oldest);
        released.push_back(oldest.key);
      }
    }
  }
  for (const auto& [object, frameInObject] : released) ReleaseFrame(*object, frameInObject);
}
