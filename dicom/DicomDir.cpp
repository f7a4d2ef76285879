/*
 * Files each received object into the patient, study and series tree. CDicomDir offers the object
 * to each patient in turn, a patient offers it to its studies, and a study to its series; the
 * first node whose identifying values match takes it, and a new child is made when none does. A
 * series keeps its SOP Instance UIDs in a hash set. A repeated UID leads to a fingerprint of every
 * non-meta element and then a full element-by-element comparison, so an identical resend is
 * dropped while a differing one is kept beside the first.
 */
#include "dicom/DicomDir.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "dicom/DicomFile.h"
#include "platform/Text.h"

bool g_SeparateUltrasoundSeries = false;

// OR-ing in 1 makes every stored hash odd and so nonzero, so a UID whose std::hash is 0 still
// cannot look like an empty slot.
uint64_t CInstanceUidSet::HashOf(const std::wstring& uid) {
  // 0 marks an empty slot.
  return std::hash<std::wstring>()(uid) | 1;
}

size_t CInstanceUidSet::Find(uint64_t hash, const std::wstring& uid) const {
  const size_t mask = m_Slots.size() - 1;
  // Probes linearly from hash & mask. The loop always ends because Add keeps the table at most
  // half full, so an empty slot always exists.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = m_Slots[i];
    if (slot.hash == 0 || (slot.hash == hash && m_Texts[slot.text] == uid)) return i;
  }
}

size_t CInstanceUidSet::NumberOf(const std::wstring& uid) const {
  // Find needs at least one slot, and there is none before the first Add.
  if (m_Slots.empty()) return npos;
  const Slot& slot = m_Slots[Find(HashOf(uid), uid)];
  return slot.hash != 0 ? slot.text : npos;
}

size_t CInstanceUidSet::Add(std::wstring uid) {
  // Grows before inserting whenever the new count would pass half the slots. The first Add makes
  // 64 slots; the 32nd UID still fits, since (31+1)*2 is 64, and the 33rd doubles the table to
  // 128.
  if ((m_Texts.size() + 1) * 2 > m_Slots.size()) Grow();
  const uint64_t hash = HashOf(uid);
  const size_t number = m_Texts.size();
  // The UID is required to be absent, so Find lands on an empty slot, and the number stored there
  // is the index the text is about to get.
  m_Slots[Find(hash, uid)] = {hash, number};
  m_Texts.push_back(std::move(uid));
  return number;
}

// Doubles the table, starting at 64, and reinserts each stored slot by probing from its hash.
// Texts are not touched, so numbers stay the same, and no text comparison is needed because the
// stored entries are distinct.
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

namespace {

// What a data set holds, for comparing two of them: the tags, value bytes, native frames and
// children of its elements at every depth, in order. Group 0002 is the receiver's own, and the
// VR and length encoding are how it was sent, not what.
bool IsMetaElement(const CDicomTag& element) { return !element.m_Parent && element.m_Group == 0x0002; }

// Only an element tagged (7FE0,0010) can hold native frames; the dynamic_cast yields null when
// that element is of another class.
const CDicomTag7FE0* NativeFrames(const CDicomTag& element) {
  return element.m_Group == 0x7FE0 && element.m_Element == 0x0010 ? dynamic_cast<const CDicomTag7FE0*>(&element)
                                                                   : nullptr;
}

// An order-sensitive combining step: the same values mixed in a different order give a different
// fingerprint.
void Mix(uint64_t& hash, uint64_t value) { hash ^= value + 0x9E3779B97F4A7C15u + (hash << 6) + (hash >> 2); }

void MixBytes(uint64_t& hash, const uint8_t* bytes, uint64_t count) {
  // The count is mixed first so that bytes split differently between elements still differ: "ab"
  // then "c" against "a" then "bc".
  Mix(hash, count);
  if (bytes && count)
    Mix(hash, std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes), count)));
}

// Mixes the child count before recursing, so where an element sits in the tree changes the result.
// Top-level group 0002 is skipped here as in SameElements, so files that SameElements finds equal
// also have equal fingerprints.
void MixElements(uint64_t& hash, const std::vector<std::unique_ptr<CDicomTag>>& elements) {
  for (const auto& element : elements) {
    if (IsMetaElement(*element)) continue;
    Mix(hash, uint64_t{element->m_Group} << 16 | element->m_Element);
    MixBytes(hash, element->m_Data.m_Bytes.get(), element->StoredLength());
    if (const CDicomTag7FE0* pixels = NativeFrames(*element))
      for (size_t k = 0; k < pixels->m_Frames.size() && k < pixels->m_FrameLengths.size(); ++k)
        MixBytes(hash, pixels->m_Frames[k].get(), pixels->m_FrameLengths[k]);
    Mix(hash, element->m_Children.size());
    MixElements(hash, element->m_Children);
  }
}

uint64_t Fingerprint(const CDicomFile& file) {
  uint64_t hash = 0;
  MixElements(hash, file.m_Tags);
  return hash;
}

// Two empty runs are equal even when a pointer is null; a nonzero count with a null pointer never
// matches.
bool SameBytes(const uint8_t* a, uint64_t aCount, const uint8_t* b, uint64_t bCount) {
  return aCount == bCount && (aCount == 0 || (a && b && memcmp(a, b, aCount) == 0));
}

bool SameFrames(const CDicomTag& a, const CDicomTag& b) {
  const CDicomTag7FE0* x = NativeFrames(a);
  const CDicomTag7FE0* y = NativeFrames(b);
  // When either element lacks native frames, the two are equal only if both lack them.
  if (!x || !y) return !x == !y;
  if (x->m_Frames.size() != y->m_Frames.size() || x->m_FrameLengths != y->m_FrameLengths) return false;
  for (size_t k = 0; k < x->m_Frames.size() && k < x->m_FrameLengths.size(); ++k)
    if (!SameBytes(x->m_Frames[k].get(), x->m_FrameLengths[k], y->m_Frames[k].get(), y->m_FrameLengths[k]))
      return false;
  return true;
}

bool SameElements(const std::vector<std::unique_ptr<CDicomTag>>& a, const std::vector<std::unique_ptr<CDicomTag>>& b) {
  // Walks both lists in step, skipping top-level group 0002 elements on each side on its own, so
  // files that differ only in meta information compare equal. The walk returns true only when both
  // lists run out together.
  auto i = a.begin(), j = b.begin();
  for (;; ++i, ++j) {
    while (i != a.end() && IsMetaElement(**i)) ++i;
    while (j != b.end() && IsMetaElement(**j)) ++j;
    if (i == a.end() || j == b.end()) return i == a.end() && j == b.end();
    const CDicomTag& x = **i;
    const CDicomTag& y = **j;
    if (x.m_Group != y.m_Group || x.m_Element != y.m_Element ||
        !SameBytes(x.m_Data.m_Bytes.get(), x.StoredLength(), y.m_Data.m_Bytes.get(), y.StoredLength()) ||
        !SameFrames(x, y) || !SameElements(x.m_Children, y.m_Children))
      return false;
  }
}

}  // namespace

CDicomDirSeries::CDicomDirSeries(CDicomDirStudy* parent) : m_Parent(parent) {}

// The first file of a UID enters m_FilesByContent only on the UID's first repeat, so an instance
// sent once never costs a fingerprint. Only files with a matching fingerprint are compared in
// full. The fingerprint of `file` is passed back so AddFile can index a kept file without hashing
// it again.
bool CDicomDirSeries::HoldsEqualFile(size_t instance, const CDicomFile& file, uint64_t& fingerprint) {
  Instance& known = m_Instances[instance];
  if (!known.repeated) {
    m_FilesByContent.emplace(Fingerprint(*m_Files[known.firstFile]), known.firstFile);
    known.repeated = true;
  }
  fingerprint = Fingerprint(file);
  const auto [first, last] = m_FilesByContent.equal_range(fingerprint);
  for (auto candidate = first; candidate != last; ++candidate)
    if (SameElements(m_Files[candidate->second]->m_Tags, file.m_Tags)) return true;
  return false;
}

CDicomDirSeries::~CDicomDirSeries() = default;

bool CDicomDirSeries::AddFile(std::unique_ptr<CDicomFile>& file) {
  if (m_Images.empty()) {
    // The first file sets the identity of the series; later files must match its Series Instance
    // UID.
    m_SeriesInstanceUID = file->GetSeriesInstanceUID();
    m_SeriesNumber = file->GetSeriesNumber();
  } else if (file->GetSeriesInstanceUID() != m_SeriesInstanceUID) {
    return false;
  }
  // Frames of one SOP instance sent as separate objects stay together (the export merges them
  // later); a repeated SOP Instance UID goes beside the earlier file, never in its place, unless
  // it brings nothing new.
  std::wstring uid = file->GetSOPInstanceUID();
  const size_t instance = m_InstanceUIDs.NumberOf(uid);
  const bool repeatsInstance = instance != CInstanceUidSet::npos;
  // With g_SeparateUltrasoundSeries, a non-empty series refuses a US file of a new SOP instance,
  // so that file ends up in a new series of its own. A US file that repeats a UID already here is
  // still accepted.
  if (!m_Images.empty() && !repeatsInstance && g_SeparateUltrasoundSeries && file->GetModality() == L"US")
    return false;
  if (repeatsInstance) {
    uint64_t fingerprint = 0;
    if (HoldsEqualFile(instance, *file, fingerprint)) {
      // The duplicate is deleted and true is returned, so no other node is offered it; the
      // caller's pointer is left null.
      file.reset();
      return true;
    }
    // A differing repeat is indexed under its fingerprint, at the index it is about to get in
    // m_Files.
    m_FilesByContent.emplace(fingerprint, m_Files.size());
  } else {
    m_InstanceUIDs.Add(std::move(uid));
    // The UID's number equals this index, because m_InstanceUIDs and m_Instances grow together.
    m_Instances.push_back({m_Files.size(), false});
  }
  m_Images.push_back(std::make_unique<CDicomDirImage>(this));
  m_TotalFrames += file->m_FrameCount;
  m_Files.push_back(std::move(file));
  return true;
}

bool CDicomDirStudy::AddFile(std::unique_ptr<CDicomFile>& file) {
  if (m_Series.empty()) {
    m_StudyDate = file->GetStudyDate(kWholeValue);
    m_StudyID = file->GetStudyID();
    m_StudyInstanceUID = file->GetStudyInstanceUID();
    m_StudyDescription = file->GetStudyDescription(kWholeValue);
  } else {
    if (file->GetStudyDate(kWholeValue) != m_StudyDate || file->GetStudyID() != m_StudyID ||
        file->GetStudyInstanceUID() != m_StudyInstanceUID ||
        file->GetStudyDescription(kWholeValue) != m_StudyDescription)
      return false;
    // Only a study that already has series tries them; a new study goes straight to making one.
    for (const auto& series : m_Series)
      if (series->AddFile(file)) return true;
  }
  auto series = std::make_unique<CDicomDirSeries>(this);
  // A new series accepts any file, since the set is empty and the US check needs a file already in
  // it, so the result is not checked.
  series->AddFile(file);
  m_Series.push_back(std::move(series));
  // Sorts again after each new series, so m_Series stays in series-number order.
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
    m_PatientName = file->GetPatientName(kWholeValue);
    m_PatientID = file->GetPatientID(kWholeValue);
  } else {
    if (file->GetPatientName(kWholeValue) != m_PatientName || file->GetPatientID(kWholeValue) != m_PatientID)
      return false;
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
  // The file is passed by reference, so a patient that refuses it leaves it with the caller for
  // the next one.
  for (const auto& patient : m_Patients)
    if (patient->AddFile(file)) return;
  auto patient = std::make_unique<CDicomDirPatient>(this);
  patient->AddFile(file);
  m_Patients.push_back(std::move(patient));
}

void CDicomDir::Clear() {
  // Clearing under the lock keeps readers from seeing the tree half destroyed.
  std::lock_guard<std::recursive_mutex> lock(m_hMutex);
  m_Patients.clear();
}
