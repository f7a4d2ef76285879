#pragma once
// Small builders of elements, items and sequences for tests.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "dicom/DicomTag.h"

// An element of the tag with the VR (none when empty) and the value bytes as they are, in the
// length field its VR calls for.
inline std::unique_ptr<CDicomTag> MakeElement(uint16_t group, uint16_t element, const std::wstring& vr,
                                              const std::string& bytes) {
  auto tag = std::make_unique<CDicomTag>(group, element);
  tag->m_Representation.m_VR = vr;
  if (!bytes.empty()) tag->SetValue(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  return tag;
}

inline std::string LittleEndian16(std::initializer_list<uint16_t> values) {
  std::string out;
  for (uint16_t v : values) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  }
  return out;
}

inline std::unique_ptr<CDicomTag> MakeUS(uint16_t group, uint16_t element, std::initializer_list<uint16_t> values) {
  return MakeElement(group, element, L"US", LittleEndian16(values));
}

// An item (FFFE,E000) of undefined length holding the elements.
inline std::unique_ptr<CDicomTag> MakeItem(std::initializer_list<CDicomTag*> elements) {
  auto item = std::make_unique<CDicomTag>(0xFFFE, 0xE000);
  item->m_Data.m_LongLength = kUndefinedLength;
  for (CDicomTag* e : elements) {
    e->m_Parent = item.get();
    item->m_Children.emplace_back(e);
  }
  return item;
}

// A sequence of undefined length holding the items.
inline std::unique_ptr<CDicomTag> MakeSequence(uint16_t group, uint16_t element,
                                               std::initializer_list<CDicomTag*> items) {
  auto sequence = std::make_unique<CDicomTag>(group, element);
  sequence->m_Representation.m_VR = L"SQ";
  sequence->m_Data.m_LongLength = kUndefinedLength;
  for (CDicomTag* item : items) {
    item->m_Parent = sequence.get();
    sequence->m_Children.emplace_back(item);
  }
  return sequence;
}
