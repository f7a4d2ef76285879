#pragma once
// The built-in data dictionary: tag to name and VR.
#include <cstddef>
#include <cstdint>
#include <string>

struct DicomDictionaryEntry {
  uint16_t group;
  uint16_t element;
  char name[128];
  char vr[3];        // the VR the lookups return
  char secondVr[3];  // another allowed VR (US or SS, OB or OW); never returned
  char thirdVr[3];   // a third allowed VR; never returned
};

// The constant table, in its own order (duplicates: the first record of a tag wins).
extern const DicomDictionaryEntry g_DicomDictionaryTable[];
extern const size_t g_DicomDictionaryTableSize;

class CDicomDictionary {
 public:
  virtual ~CDicomDictionary() = default;
  // The tag is looked up exactly as passed; empty text for a tag without a record.
  std::wstring LookupVR(uint16_t group, uint16_t element) const;
  std::wstring LookupName(uint16_t group, uint16_t element) const;
  // The number of distinct tags.
  size_t Size() const;
};

extern const CDicomDictionary g_DicomDictionary;
