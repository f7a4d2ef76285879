#pragma once
// The series list: the user interface's view of the received-object tree g_DicomDir, one
// record per series node in the order in which the series first appeared, with its caption,
// its images, the frame shown and the image view's cached frame pixels.
//
// g_SeriesList, its records and g_SelectedSeries are guarded by the tree lock
// (g_DicomDir.m_hMutex) on every thread. Lock order: the tree lock, then g_StateMutex or a
// series node's own mutex, never the other way round.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "download/FrameBudget.h"
#include "imaging/BgrxImage.h"

class CDicomDirSeries;
class CDicomFile;
class CTagArray;

// The frames of a record are counted image by image in list order, and within an image by
// frame number; null images and images of 0 frames take no index.
struct SeriesRecord {
  // Orders the images by Instance Number (0 when absent), keeping the order of arrival of
  // equal numbers (the split frames of one instance share a number); null entries stay where
  // they are. When the order changes, every cached frame is dropped, since the frame indexes
  // now belong to other images. Marks the record prepared.
  void SortImages();
  // Makes the slot count follow the record's total frame count, then shows the frame when
  // its index is below the slot count (otherwise the current frame stays).
  void SetCurrentFrame(uint64_t frame);
  // The slot count brought up to the total frame count of the images.
  void EnsureFrameSlots();
  // The image that holds the current frame; the first image when the current frame lies past
  // the last frame; null for an empty image list.
  CDicomFile* GetCurrentImage() const;
  // The image that holds the frame; null past the last frame.
  CDicomFile* GetImageByFrame(uint64_t frame) const;
  // The same, and the frame's number within that image.
  CDicomFile* GetImageByFrame(uint64_t frame, uint32_t& frameInImage) const;
  uint64_t TotalFrames() const;

  // The cached pixels of a frame (null when there are none), and their replacement. Slots
  // past the slot count hold nothing.
  std::shared_ptr<BgrxImage> GetFrameBitmap(uint64_t frame) const;
  void SetFrameBitmap(uint64_t frame, std::shared_ptr<BgrxImage> bitmap);
  void ReleaseFrameBitmaps() { m_FrameBitmaps.clear(); }

  // False when made; set by SortImages; the image view clears it when it adds slots.
  bool m_Prepared = false;
  uint64_t m_CurrentFrame = 0;
  // The node the record mirrors and its identity; not owned.
  CDicomDirSeries* m_Series = nullptr;
  // Built once, when the record is made.
  std::wstring m_Caption;
  // The series' objects, owned by the tree; an entry may be null.
  std::vector<CDicomFile*> m_Images;
  // One slot per frame: m_FrameSlotCount slots, of which only those holding pixels are
  // stored, so that a frame count an object merely claims costs no memory. A copy of a record
  // shares the pixels.
  uint64_t m_FrameSlotCount = 0;
  std::map<uint64_t, std::shared_ptr<BgrxImage>> m_FrameBitmaps;
  // The frames shown from the record whose decoded frames and pixels may be kept, for the
  // frame budget (FrameBudget.h).
  KeptFrames m_Kept;
};

// Records are only appended, never moved or removed, so a record pointer stays valid for the
// whole run (a deque does not move its elements when it grows at its end).
extern std::deque<SeriesRecord> g_SeriesList;
// The index of the series shown in the image view; -1 for none.
extern int32_t g_SelectedSeries;

// Appends a record for every series node that has none; while the download runs, the
// captions of new records are made without holding the tree lock. Once the download has
// ended, also brings every record's image list up to date and sorts the records whose list
// changed.
void UpdateSeriesList();
// Brings every record's image list up to date (without sorting).
void CatchUpSeriesList();
// Empties `out`, brings every record's image list up to date (without sorting), then appends
// a copy of every record.
void CopySeriesList(std::vector<SeriesRecord>& out);
// The selected record; null when g_SelectedSeries is negative or past the last record.
SeriesRecord* GetSelectedSeries();
// SetCurrentFrame on the selected record, under the tree lock; nothing when none is selected.
void SetSelectedSeriesFrame(uint64_t frame);
// Drops the cached frame pixels of every record (the image view's render target is gone, or
// the program ends).
void ReleaseSeriesFrameBitmaps();
// At exit, under the tree lock: every record lets go of its cached frames, its images and
// what it kept of them.
void ReleaseSeriesListAtExit();

// The one-line caption of a series from its first object: "Name (ID)", then as far as they
// are present ", sex", ", birth date (ageY)" and ", \"description\"". The age is counted in
// calendar years from `currentYear`. Each value is shown as ShownText makes it: read only as
// far as it is shown, at most kLongestShownValue characters, on one line, isolated.
std::wstring BuildSeriesCaption(const CTagArray& object, int currentYear);
// The current calendar year in local time.
int CurrentLocalYear();
