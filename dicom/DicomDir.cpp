#include "dicom/DicomDir.h"

#include <algorithm>

#include "dicom/DicomFile.h"
#include "platform/Text.h"

bool g_SeparateUltrasoundSeries = false;

uint64_t CInstanceUidSet::HashOf(const std::wstring& uid) {
  // 0 marks an empty slot.
  return std::hash<std::wstring>()(uid) | 1;
}

size_t CInstanceUidSet::Find(uint64_t hash, const std::wstring& uid) const {
  const size_t mask = m_Slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = m_Slots[i];
    if (slot.hash == 0 || (slot.hash == hash && m_Texts[slot.text] == uid)) return i;
  }
}

bool CInstanceUidSet::Contains(const std::wstring& uid) const {
  return !m_Slots.empty() && m_Slots[Find(HashOf(uid), uid)].hash != 0;
}

void CInstanceUidSet::Add(std::wstring uid) {
  if ((m_Texts.size() + 1) * 2 > m_Slots.size()) Grow();
  const uint64_t hash = HashOf(uid);
  m_Slots[Find(hash, uid)] = {hash, m_Texts.size()};
  m_Texts.push_back(std::move(uid));
}

void CInstanceUidSet::Grow() {
  std::vector<Slot> old(m_Slots.empty() ? 64 : m_Slots.size() * 2);
  old.swap(m_Slots);
  const size_t mask = m_Slots.size() - 1;
  for (const Slot& slot : old) {
    if (slot.hash == 0) continue;
    size_t i = slot.hash & mask;
    while (m_Slots[i].hash != 0) i = (i + 1) & mask;
    m_Slots[i] = slot;
  }
}

CDicomDirSeries::CDicomDirSeries(CDicomDirStudy* parent) : m_Parent(parent) {}

CDicomDirSeries::~CDicomDirSeries() = default;

bool CDicomDirSeries::AddFile(std::unique_ptr<CDicomFile>& file) {
  if (m_Images.empty()) {
    m_SeriesInstanceUID = file->GetSeriesInstanceUID();
    m_SeriesNumber = file->GetSeriesNumber();
  } else if (file->GetSeriesInstanceUID() != m_SeriesInstanceUID) {
    return false;
  }
  // Frames of one SOP instance sent as separate objects stay together (the export merges them
  // later); a repeated SOP Instance UID goes beside the earlier file, never in its place.
  std::wstring instance = file->GetSOPInstanceUID();
  const bool repeatsInstance = m_InstanceUIDs.Contains(instance);
  if (!m_Images.empty() && !repeatsInstance && g_SeparateUltrasoundSeries && file->GetModality() == L"US")
    return false;
  if (!repeatsInstance) m_InstanceUIDs.Add(std::move(instance));
  m_Images.push_back(std::make_unique<CDicomDirImage>(this));
  m_TotalFrames += file->m_FrameCount;
  m_Files.push_back(std::move(file));
  return true;
}

bool CDicomDirStudy::AddFile(std::unique_ptr<CDicomFile>& file) {
  if (m_Series.empty()) {
    m_StudyDate = file->GetStudyDate();
    m_StudyID = file->GetStudyID();
    m_StudyInstanceUID = file->GetStudyInstanceUID();
    m_StudyDescription = file->GetStudyDescription();
  } else {
    if (file->GetStudyDate() != m_StudyDate || file->GetStudyID() != m_StudyID ||
        file->GetStudyInstanceUID() != m_StudyInstanceUID || file->GetStudyDescription() != m_StudyDescription)
      return false;
    for (const auto& series : m_Series)
      if (series->AddFile(file)) return true;
  }
  auto series = std::make_unique<CDicomDirSeries>(this);
  series->AddFile(file);
  m_Series.push_back(std::move(series));
  SortSeries();
  return true;
}

// A stable sort: series of equal number (the ultrasound series of one Series Instance UID, or
// series without a number) keep their order of arrival.
void CDicomDirStudy::SortSeries() {
  std::stable_sort(m_Series.begin(), m_Series.end(), [](const auto& a, const auto& b) {
    return ParseIntPrefix(a->m_SeriesNumber) < ParseIntPrefix(b->m_SeriesNumber);
  });
}

bool CDicomDirPatient::AddFile(std::unique_ptr<CDicomFile>& file) {
  if (m_Studies.empty()) {
    m_PatientName = file->GetPatientName();
    m_PatientID = file->GetPatientID();
  } else {
    if (file->GetPatientName() != m_PatientName || file->GetPatientID() != m_PatientID) return false;
    for (const auto& study : m_Studies)
      if (study->AddFile(file)) return true;
  }
  auto study = std::make_unique<CDicomDirStudy>(this);
  study->AddFile(file);
  m_Studies.push_back(std::move(study));
  return true;
}

CDicomDir::~CDicomDir() { Clear(); }

void CDicomDir::AddFile(std::unique_ptr<CDicomFile> file) {
  if (!file) return;
  for (const auto& patient : m_Patients)
    if (patient->AddFile(file)) return;
  auto patient = std::make_unique<CDicomDirPatient>(this);
  patient->AddFile(file);
  m_Patients.push_back(std::move(patient));
}

void CDicomDir::Clear() {
  std::lock_guard<std::recursive_mutex> lock(m_hMutex);
  m_Patients.clear();
}
