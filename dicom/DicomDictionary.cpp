/*
 * Looks tags up in the constant dictionary by binary search over the sorted index of record
 * numbers. Find is the one search; LookupVR and LookupName widen a field of the record it returns,
 * and DictionaryGroup maps repeating groups to the group the table files them under.
 */
#include "dicom/DicomDictionary.h"

#include <algorithm>

#include "platform/Text.h"

namespace {

// The group goes in the high half and the element in the low half, so the numeric order of keys is
// tag order: (0008,0005) gives 0x00080005.
uint32_t TagKey(uint16_t group, uint16_t element) {
  return (static_cast<uint32_t>(group) << 16) | element;
}

uint32_t RecordKey(uint16_t record) {
  const DicomDictionaryEntry& entry = g_DicomDictionaryTable[record];
  return TagKey(entry.group, entry.element);
}

}  // namespace

// No state of its own: the table and its index are constant data, so the object is usable
// before and after its own construction and destruction.
const CDicomDictionary g_DicomDictionary{};

const DicomDictionaryEntry* CDicomDictionary::Find(uint16_t group, uint16_t element) const {
  const uint32_t key = TagKey(group, element);
  const uint16_t* begin = g_DicomDictionaryIndex;
  const uint16_t* end = begin + g_DicomDictionaryIndexSize;
  // lower_bound gives the first index entry whose key is not below the wanted one. The index holds
  // one entry per distinct tag, so an equal key there is the tag's first record, and any other key
  // means the tag has no record.
  const uint16_t* found =
      std::lower_bound(begin, end, key, [](uint16_t record, uint32_t k) { return RecordKey(record) < k; });
  if (found == end || RecordKey(*found) != key) return nullptr;
  return &g_DicomDictionaryTable[*found];
}

std::wstring CDicomDictionary::LookupVR(uint16_t group, uint16_t element) const {
  const DicomDictionaryEntry* entry = Find(group, element);
  return entry ? WidenLatin1(entry->vr) : std::wstring();
}

std::wstring CDicomDictionary::LookupName(uint16_t group, uint16_t element) const {
  const DicomDictionaryEntry* entry = Find(group, element);
  return entry ? WidenLatin1(entry->name) : std::wstring();
}

size_t CDicomDictionary::Size() const { return g_DicomDictionaryIndexSize; }

uint16_t DictionaryGroup(uint16_t group) {
  if ((group & 0xFF00) == 0x5400) return 0x5400;
  if ((group & 0xF000) == 0x6000) return 0x6000;
  return group;
}
