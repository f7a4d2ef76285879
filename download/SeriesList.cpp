#include "download/SeriesList.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "dicom/ShownText.h"
#include "download/DownloadThread.h"
#include "platform/Text.h"

std::deque<SeriesRecord> g_SeriesList;
int32_t g_SelectedSeries = -1;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Appends the node's objects that the record does not list yet (null where the node has
// fewer objects than image nodes); true when the record's list was behind its node.
bool CatchUpWithNode(SeriesRecord& record) {
  CDicomDirSeries& series = *record.m_Series;
  Lock lock(series.m_SeriesMutex);
  const size_t files = series.m_Files.size();
  if (files == record.m_Images.size()) return false;
  for (size_t k = record.m_Images.size(); k < series.m_Images.size(); ++k)
    record.m_Images.push_back(k < files ? series.m_Files[k].get() : nullptr);
  return true;
}

bool DownloadRunning() {
  Lock lock(g_StateMutex);
  return g_DownloadRunning;
}

SeriesRecord* FindRecord(const CDicomDirSeries* series) {
  for (SeriesRecord& record : g_SeriesList)
    if (record.m_Series == series) return &record;
  return nullptr;
}

// The first object of the node that is there, among as many as it has image nodes.
const CDicomFile* FirstObject(const CDicomDirSeries& series) {
  const size_t count = std::min(series.m_Files.size(), series.m_Images.size());
  for (size_t k = 0; k < count; ++k)
    if (series.m_Files[k]) return series.m_Files[k].get();
  return nullptr;
}

// One more than the difference of the calendar years; a year of 0 or less stands as it is;
// a birth date of fewer than 6 characters gives 0.
int AgeInYears(const std::wstring& birthDate, int currentYear) {
  if (birthDate.size() < 6) return 0;
  const int year = ParseIntPrefix(std::wstring_view(birthDate).substr(0, 4));
  return year > 0 ? currentYear - year + 1 : year;
}

}  // namespace

std::wstring BuildSeriesCaption(const CTagArray& object, int currentYear) {
  const std::wstring sex = object.GetPatientSex();
  // As far as the age needs the birth date: its year, and whether it has 6 characters.
  const std::wstring birthDate = object.GetPatientBirthDate(6);
  std::wstring description = ShownAttribute(object, &CTagArray::GetSeriesDescription, kLongestShownValue);
  if (description.empty()) description = ShownAttribute(object, &CTagArray::GetStudyDescription, kLongestShownValue);

  // Each value read only as far as it is shown, and isolated, so that none reorders the others.
  std::wstring caption = ShownPatientName(object, kLongestShownValue) + L" (" +
                         ShownAttribute(object, &CTagArray::GetPatientID, kLongestShownValue) + L")";
  if (!sex.empty()) caption += L", " + ShownValueText(sex);
  if (!birthDate.empty())
    caption += L", " + ShownDate(object, &CTagArray::GetPatientBirthDate, kLongestShownValue) + L" (" +
               std::to_wstring(AgeInYears(birthDate, currentYear)) + L"Y)";
  if (!description.empty()) caption += L", \"" + description + L"\"";
  return caption;
}

int CurrentLocalYear() {
  const time_t now = time(nullptr);
  tm local {};
  if (!localtime_r(&now, &local)) return 1970;
  return local.tm_year + 1900;
}

uint64_t SeriesRecord::TotalFrames() const {
  uint64_t total = 0;
  for (const CDicomFile* image : m_Images)
    if (image) total += image->m_FrameCount;
  return total;
}

void SeriesRecord::SortImages() {
  // The non-null entries are sorted among the places they hold, each Instance Number read
  // once rather than at every comparison: the callers hold the tree lock.
  std::vector<size_t> places;
  std::vector<std::pair<int32_t, CDicomFile*>> images;
  for (size_t k = 0; k < m_Images.size(); ++k)
    if (m_Images[k]) {
      places.push_back(k);
      images.emplace_back(m_Images[k]->GetInstanceNumber(), m_Images[k]);
    }
  std::stable_sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  bool changed = false;
  for (size_t k = 0; k < places.size(); ++k) {
    changed = changed || m_Images[places[k]] != images[k].second;
    m_Images[places[k]] = images[k].second;
  }
  // A cached frame belongs to the image that held its index.
  if (changed) m_FrameBitmaps.clear();
  m_Prepared = true;
}

void SeriesRecord::EnsureFrameSlots() { m_FrameSlotCount = std::max(m_FrameSlotCount, TotalFrames()); }

void SeriesRecord::SetCurrentFrame(uint64_t frame) {
  EnsureFrameSlots();
  if (frame < m_FrameSlotCount) m_CurrentFrame = frame;
}

CDicomFile* SeriesRecord::GetImageByFrame(uint64_t frame, uint32_t& frameInImage) const {
  uint64_t first = 0;
  for (CDicomFile* image : m_Images) {
    if (!image) continue;
    const uint64_t frames = image->m_FrameCount;
    if (frame - first < frames) {  // first <= frame here
      frameInImage = static_cast<uint32_t>(frame - first);
      return image;
    }
    first += frames;
  }
  return nullptr;
}

CDicomFile* SeriesRecord::GetImageByFrame(uint64_t frame) const {
  uint32_t frameInImage = 0;
  return GetImageByFrame(frame, frameInImage);
}

CDicomFile* SeriesRecord::GetCurrentImage() const {
  if (m_Images.empty()) return nullptr;
  if (CDicomFile* image = GetImageByFrame(m_CurrentFrame)) return image;
  return m_Images.front();
}

std::shared_ptr<BgrxImage> SeriesRecord::GetFrameBitmap(uint64_t frame) const {
  const auto found = m_FrameBitmaps.find(frame);
  return found == m_FrameBitmaps.end() ? nullptr : found->second;
}

void SeriesRecord::SetFrameBitmap(uint64_t frame, std::shared_ptr<BgrxImage> bitmap) {
  if (frame >= m_FrameSlotCount) return;
  if (bitmap) m_FrameBitmaps[frame] = std::move(bitmap);
  else m_FrameBitmaps.erase(frame);
}

void UpdateSeriesList() {
  std::unique_lock<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
  // The series nodes without a record, with their first objects.
  std::vector<std::pair<CDicomDirSeries*, const CDicomFile*>> unlisted;
  for (const auto& patient : g_DicomDir.m_Patients)
    for (const auto& study : patient->m_Studies)
      for (const auto& series : study->m_Series)
        if (!FindRecord(series.get())) unlisted.emplace_back(series.get(), FirstObject(*series));
  // While objects arrive, their captions are made without the tree lock, so that the download
  // thread never waits for them: nodes and filed objects stay where they are, and nothing
  // changes a filed object until the export, which starts once the download has ended.
  const bool arriving = !unlisted.empty() && DownloadRunning();
  if (arriving) tree.unlock();
  std::vector<std::wstring> captions(unlisted.size());
  const int year = unlisted.empty() ? 0 : CurrentLocalYear();
  for (size_t k = 0; k < unlisted.size(); ++k)
    if (unlisted[k].second) captions[k] = BuildSeriesCaption(*unlisted[k].second, year);
  if (arriving) tree.lock();
  for (size_t k = 0; k < unlisted.size(); ++k) {
    if (FindRecord(unlisted[k].first)) continue;  // listed meanwhile on the other thread
    SeriesRecord& record = g_SeriesList.emplace_back();
    record.m_Series = unlisted[k].first;
    record.m_Caption = std::move(captions[k]);
  }
  // While objects still arrive, the records are completed by CatchUpSeriesList; the last call
  // after the download completes and sorts them.
  if (DownloadRunning()) return;
  for (SeriesRecord& record : g_SeriesList)
    if (CatchUpWithNode(record)) record.SortImages();
}

void CatchUpSeriesList() {
  Lock tree(g_DicomDir.m_hMutex);
  for (SeriesRecord& record : g_SeriesList) CatchUpWithNode(record);
}

void CopySeriesList(std::vector<SeriesRecord>& out) {
  out.clear();
  Lock tree(g_DicomDir.m_hMutex);
  out.reserve(g_SeriesList.size());
  for (SeriesRecord& record : g_SeriesList) {
    CatchUpWithNode(record);
    out.push_back(record);
  }
}

SeriesRecord* GetSelectedSeries() {
  Lock tree(g_DicomDir.m_hMutex);
  if (g_SelectedSeries < 0 || static_cast<size_t>(g_SelectedSeries) >= g_SeriesList.size()) return nullptr;
  return &g_SeriesList[static_cast<size_t>(g_SelectedSeries)];
}

void SetSelectedSeriesFrame(uint64_t frame) {
  Lock tree(g_DicomDir.m_hMutex);
  if (SeriesRecord* record = GetSelectedSeries()) record->SetCurrentFrame(frame);
}

void ReleaseSeriesFrameBitmaps() {
  Lock tree(g_DicomDir.m_hMutex);
  for (SeriesRecord& record : g_SeriesList) record.ReleaseFrameBitmaps();
}

void ReleaseSeriesListAtExit() {
  Lock tree(g_DicomDir.m_hMutex);
  for (SeriesRecord& record : g_SeriesList) {
    record.ReleaseFrameBitmaps();
    record.m_Kept = KeptFrames{};
    record.m_Images.clear();  // the images belong to the received-object tree
  }
}
