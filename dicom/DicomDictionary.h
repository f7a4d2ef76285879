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

// Record numbers of g_DicomDictionaryTable in ascending tag order, one per distinct tag (the
// first record of that tag). Generated with the table, so both are constant data that exist
// before any code runs.
extern const uint16_t g_DicomDictionaryIndex[];
extern const size_t g_DicomDictionaryIndexSize;

// Lookups never change anything, so any number of threads may call them at once.
class CDicomDictionary {
 public:
  virtual ~CDicomDictionary() = default;
  // The tag is looked up exactly as passed; empty text for a tag without a record.
  std::wstring LookupVR(uint16_t group, uint16_t element) const;
  std::wstring LookupName(uint16_t group, uint16_t element) const;
  // The first record of the tag, or null.
  const DicomDictionaryEntry* Find(uint16_t group, uint16_t element) const;
  // The number of distinct tags.
  size_t Size() const;
};

extern const CDicomDictionary g_DicomDictionary;

// The group under which the dictionary holds a repeating group: 54xx (waveforms) as 5400,
// 6000-6FFF (overlays, odd groups included) as 6000; every other group as it is. Curve groups
// 50xx other than 5000 are deliberately not folded.
uint16_t DictionaryGroup(uint16_t group);
