#pragma once
// The tree of received objects: patients, their studies, the studies' series and one image
// node per received file. A node owns its children; a series owns its files in order of
// arrival. The tree lock CDicomDir::m_hMutex guards the whole tree: whoever files into it or
// reads it holds the lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "imaging/BgrxImage.h"

class CDicomFile;
class CDicomDir;
class CDicomDirPatient;
class CDicomDirStudy;
class CDicomDirSeries;

// When true, an ultrasound object joins an existing series only as another object of an SOP
// instance already in it, so every other "US" SOP instance gets a series node of its own. The
// application object sets it when it is constructed.
extern bool g_SeparateUltrasoundSeries;

// The common base of the node classes.
class CDicomDirContent {
 public:
  CDicomDirContent() = default;
  virtual ~CDicomDirContent() = default;
  CDicomDirContent(const CDicomDirContent&) = delete;
  CDicomDirContent& operator=(const CDicomDirContent&) = delete;
};

class CDicomDirImage : public CDicomDirContent {
 public:
  explicit CDicomDirImage(CDicomDirSeries* parent) : m_Parent(parent) {}

  CDicomDirSeries* m_Parent;
};

// A set of SOP Instance UIDs in two arrays: an open-addressing table of 64-bit hashes (linear
// probing, at most half full) and the texts they stand for. A look-up touches one or two
// cache lines whatever the size, where a set of nodes slows down as it outgrows the caches.
class CInstanceUidSet {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);
  // The UID's number (0 for the first added, 1 for the next, ...), or npos when it is not in
  // the set.
  size_t NumberOf(const std::wstring& uid) const;
  // Adds a UID that is not in the set yet; its number.
  size_t Add(std::wstring uid);

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty
    size_t text = 0;    // index into m_Texts
  };
  static uint64_t HashOf(const std::wstring& uid);
  // The slot of the UID, or the empty slot where it would go.
  size_t Find(uint64_t hash, const std::wstring& uid) const;
  void Grow();

  std::vector<Slot> m_Slots;  // a power of two in size
  std::vector<std::wstring> m_Texts;
};

class CDicomDirSeries : public CDicomDirContent {
 public:
  explicit CDicomDirSeries(CDicomDirStudy* parent);
  ~CDicomDirSeries() override;

  // Accepts the file when it belongs here (then `file` is moved into the series): the first
  // file of a new series, a file of the same Series Instance UID, but an ultrasound file only
  // when it repeats the SOP Instance UID of a file already here (g_SeparateUltrasoundSeries).
  // A file whose data set equals that of a file already here (a sender's retry) is accepted
  // and deleted: the series keeps the one it has.
  bool AddFile(std::unique_ptr<CDicomFile>& file);

  CDicomDirStudy* m_Parent;
  std::wstring m_SeriesInstanceUID;
  std::wstring m_SeriesNumber;
  // The sum of the frame counts of all files.
  uint64_t m_TotalFrames = 0;
  // In order of arrival; never reordered.
  std::vector<std::unique_ptr<CDicomFile>> m_Files;
  // The SOP Instance UIDs of the files, so that filing need not compare with each of them.
  CInstanceUidSet m_InstanceUIDs;
  // By the number of a UID in m_InstanceUIDs: its first file, and whether the files of the UID
  // are in m_FilesByContent yet (only once it is repeated).
  struct Instance {
    size_t firstFile = 0;
    bool repeated = false;
  };
  std::vector<Instance> m_Instances;
  // The files of repeated UIDs by the fingerprint of their data sets, so that a file is
  // compared in full only with those that may be equal to it.
  std::unordered_multimap<uint64_t, size_t> m_FilesByContent;
  // Made by the thumbnail strip on its first draw; null until then.
  std::unique_ptr<BgrxImage> m_Thumbnail;
  // One per file, the n-th made with the n-th file.
  std::vector<std::unique_ptr<CDicomDirImage>> m_Images;
  // Taken by the series list, inside the tree lock, while it reads the file list; the tree
  // itself never takes it.
  std::recursive_mutex m_SeriesMutex;

 private:
  // Whether a file of the UID (by its number) has the data set of `file`; `fingerprint` is
  // that of `file`'s.
  bool HoldsEqualFile(size_t instance, const CDicomFile& file, uint64_t& fingerprint);
};

class CDicomDirStudy : public CDicomDirContent {
 public:
  explicit CDicomDirStudy(CDicomDirPatient* parent) : m_Parent(parent) {}

  // Accepts the file when Study Date, Study ID, Study Instance UID and Study Description all
  // equal this study's (a new study accepts any file); files it into the first series that
  // accepts it, or into a new one.
  bool AddFile(std::unique_ptr<CDicomFile>& file);

  CDicomDirPatient* m_Parent;
  // In ascending Series Number order; series of the same number in order of creation.
  std::vector<std::unique_ptr<CDicomDirSeries>> m_Series;
  std::wstring m_StudyDate;
  std::wstring m_StudyID;
  std::wstring m_StudyInstanceUID;
  std::wstring m_StudyDescription;

 private:
  void SortSeries();
};

class CDicomDirPatient : public CDicomDirContent {
 public:
  explicit CDicomDirPatient(CDicomDir* parent) : m_Parent(parent) {}

  // Accepts the file when its Patient's Name and Patient ID equal this patient's exactly (a
  // new patient accepts any file); files it into the first study that accepts it, or into a
  // new one.
  bool AddFile(std::unique_ptr<CDicomFile>& file);

  CDicomDir* m_Parent;
  // In order of creation.
  std::vector<std::unique_ptr<CDicomDirStudy>> m_Studies;
  std::wstring m_PatientName;
  std::wstring m_PatientID;
};

class CDicomDir {
 public:
  CDicomDir() = default;
  ~CDicomDir();
  CDicomDir(const CDicomDir&) = delete;
  CDicomDir& operator=(const CDicomDir&) = delete;

  // Files one object into the first patient that accepts it, or into a new patient; a null
  // file is ignored. The tree owns the file afterwards. The caller holds m_hMutex.
  void AddFile(std::unique_ptr<CDicomFile> file);

  // Deletes every node and every file, under the tree lock. The program calls it at exit
  // once the download thread has ended and nothing refers into the tree any more, so that
  // the received objects go while the rest of the program still exists.
  void Clear();

  // The tree lock. Recursive: the series list and the views take it again while they hold it.
  std::recursive_mutex m_hMutex;
  // In order of creation.
  std::vector<std::unique_ptr<CDicomDirPatient>> m_Patients;
};

extern CDicomDir g_DicomDir;
