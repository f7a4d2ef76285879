/*
 * Keeps a data set's element list and its pixel attributes in step while elements are set,
 * attached or removed, and reads display values from it: the padding value, orientation cosines
 * and edge letters, and the VOI and modality lookup tables. Each edit to an element other than a
 * group length calls UpdateGroupLength for that element's group. Orientation comes from
 * (0020,0037), else from the frame's per-frame functional group item or the first shared one, else
 * from Patient Orientation letters. Both lookup-table getters go through one reader that
 * interprets the descriptor and the data words.
 */
#include "dicom/DicomHeader.h"

#include <cmath>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace {

// There is always one more piece than there are backslashes, so "1\0\0" gives three pieces, and ""
// or a trailing backslash gives an empty piece.
std::vector<std::wstring> SplitAtBackslash(const std::wstring& text) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (size_t slash; (slash = text.find(L'\\', start)) != std::wstring::npos; start = slash + 1)
    pieces.push_back(text.substr(start, slash - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

// Returns 0 for any other letter, which callers take as "not a direction" and skip.
wchar_t OppositeDirection(wchar_t letter) {
  switch (letter) {
    case L'P': return L'A';
    case L'A': return L'P';
    case L'H': return L'F';
    case L'F': return L'H';
    case L'L': return L'R';
    case L'R': return L'L';
    default: return 0;
  }
}

// The table of an item of a LUT sequence (PS3.3 C.11.1, C.11.2): every 16-bit word of its LUT
// Data an entry (unsigned, or signed for "SS"), the first mapped value and the bits per entry
// of its LUT Descriptor. The first mapped value is a stored pixel value: signed with signed
// pixels (PS3.3 C.11.2.1.1), whatever VR the dictionary gave the descriptor in implicit VR.
// Data of half as many words as the descriptor's entries (0 standing for 65536) holds 8-bit
// entries two to a word, as stored with 8 bits allocated (PS3.3 C.11.2.1.1); they are its
// bytes, of 8 bits each.
bool ReadLookupTable(const CDicomTag& lut, bool signedPixels, std::vector<int32_t>& entries, int32_t& firstMapped,
                     uint16_t& bits) {
  const CDicomTag* descriptor = lut.FindChild(0x0028, 0x3002);
  if (!descriptor || descriptor->StoredLength() != 6 || !descriptor->m_Data.m_Bytes) return false;
  const std::wstring& descriptorVR = descriptor->GetEffectiveVR();
  if (descriptorVR != L"US" && descriptorVR != L"OW" && descriptorVR != L"SS") return false;
  const uint8_t* words = descriptor->m_Data.m_Bytes.get();
  const uint32_t stated = LoadLE16(words) == 0 ? 65536 : LoadLE16(words);
  const uint16_t first = LoadLE16(words + 2);
  bits = LoadLE16(words + 4);
  const bool signedFirst = descriptorVR == L"SS" || signedPixels;
  firstMapped = signedFirst ? int32_t{static_cast<int16_t>(first)} : int32_t{first};
  const CDicomTag* data = lut.FindChild(0x0028, 0x3006);
  if (!data) return false;
  const std::wstring& dataVR = data->GetEffectiveVR();
  const bool isSigned = dataVR == L"SS";
  if (!isSigned && dataVR != L"US" && dataVR != L"OW") return false;
  const uint8_t* bytes = data->m_Data.m_Bytes.get();
  // A null value counts as no words; no table size matches that, so the loop adds nothing and the
  // result is true with no entries.
  const uint32_t count = bytes ? data->StoredLength() / 2 : 0;
  // Example: a descriptor stating 256 entries with 128 words of data gives 128 != 256 and 128 ==
  // 257 / 2, so the 256 bytes become the entries in memory order; a stated 255 also matches 128
  // words and takes 255 bytes.
  if (count != stated && count == (stated + 1) / 2) {
    entries.assign(bytes, bytes + stated);
    bits = 8;
    return true;
  }
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t word = LoadLE16(bytes + 2 * i);
    entries.push_back(isSigned ? int32_t{static_cast<int16_t>(word)} : int32_t{word});
  }
  return true;
}

}  // namespace

CDicomHeader::CDicomHeader() { ResetPixelAttributes(); }

CDicomHeader::~CDicomHeader() { Clear(); }

void CDicomHeader::Clear() {
  m_Tags.clear();
  memset(m_Preamble, 0, sizeof m_Preamble);
  memset(m_Magic, 0, sizeof m_Magic);
  m_HasPreamble = false;
  m_ExplicitVR = true;
  m_LittleEndian = true;
  m_GroupLengths = true;
  m_ReadAsImplicitVR = false;
  ResetPixelAttributes();
  m_Input = nullptr;
  m_InputSize = 0;
  m_Position = 0;
  m_Arrival = nullptr;
}

bool CDicomHeader::SetTag(const CDicomTag* element) {
  if (!element) return false;
  const uint16_t group = element->m_Group, number = element->m_Element;
  // The attributes are read from the stored copy, found again by tag, not from the caller's
  // element.
  const bool copied = InsertTag(element);
  ReadAttribute(FindTag(group, number));
  // Setting a group length element itself leaves its value as given.
  if (number != 0x0000) UpdateGroupLength(group);
  return copied;
}

bool CDicomHeader::AttachTag(std::unique_ptr<CDicomTag> element) {
  if (!element) return false;
  const uint16_t group = element->m_Group, number = element->m_Element;
  // It is now a top-level element, so no parent applies.
  element->m_Parent = nullptr;
  PlaceTag(std::move(element));
  if (number != 0x0000) UpdateGroupLength(group);
  return true;
}

bool CDicomHeader::RemoveTagAt(size_t index) {
  if (index >= m_Tags.size()) return false;
  // Group and element are taken before the erase, which deletes the element.
  const uint16_t group = m_Tags[index]->m_Group, number = m_Tags[index]->m_Element;
  m_Tags.erase(m_Tags.begin() + static_cast<ptrdiff_t>(index));
  if (number != 0x0000) UpdateGroupLength(group);
  return true;
}

bool CDicomHeader::GetPixelPaddingValue(int32_t& value) const {
  const CDicomTag* padding = FindTag(0x0028, 0x0120);
  if (!padding || padding->StoredLength() == 0) return false;
  const uint8_t* bytes = padding->m_Data.m_Bytes.get();
  const uint32_t length = padding->StoredLength();
  const std::wstring& vr = padding->GetEffectiveVR();
  // Signed pixel data have a signed padding value, whatever the modality.
  const bool signedPixels = m_PixelRepresentation > 0;
  auto word = [&](bool asSigned) {
    const uint16_t raw = LoadLE16(bytes);
    return asSigned ? int32_t{static_cast<int16_t>(raw)} : int32_t{raw};
  };
  // The VR decides the width; signed pixels make even a "US" value signed, so bytes 00 80 give
  // -32768 rather than 32768.
  if (vr == L"US" || vr == L"SS") {
    if (length < 2) return false;
    value = word(vr == L"SS" || signedPixels);
    return true;
  }
  // Any other VR is read by its length: 2 bytes as a word, 4 as a signed 32-bit value; other
  // lengths are unreadable.
  if (length == 2) {
    value = word(signedPixels);
    return true;
  }
  if (length == 4) {
    value = static_cast<int32_t>(LoadLE32(bytes));
    return true;
  }
  return false;
}

bool CDicomHeader::GetImageOrientation(uint32_t frame, double cosines[6]) const {
  const CDicomTag* orientation = FindTag(0x0020, 0x0037);
  if (!orientation) {
    const CDicomTag* perFrame = FindTag(0x5200, 0x9230);
    // Without the per-frame sequence, or without an item for this frame, the shared groups are not
    // consulted either.
    if (!perFrame || frame >= perFrame->m_Children.size()) return false;
    orientation = FindInItemSequences(*perFrame->m_Children[frame], 0x0020, 0x9116, 0x0020, 0x0037);
    const CDicomTag* shared = FindTag(0x5200, 0x9229);
    if (!orientation && shared && !shared->m_Children.empty())
      orientation = FindInItemSequences(*shared->m_Children[0], 0x0020, 0x930F, 0x0020, 0x9302);
    if (!orientation) return false;
  }
  const std::vector<std::wstring> pieces =
      SplitAtBackslash(TrimWhite(orientation->GetFullValueText(L"ISO_IR 100", kWholeValue)));
  // Fewer than six values fill only that many cosines and more than six fill six; both cases
  // return false.
  for (size_t i = 0; i < 6 && i < pieces.size(); ++i) cosines[i] = ParseDoublePrefix(pieces[i]);
  return pieces.size() == 6;
}

bool CDicomHeader::GetOrientationLabels(uint32_t frame, std::wstring labels[4]) const {
  std::wstring& left = labels[0];
  std::wstring& right = labels[1];
  std::wstring& top = labels[2];
  std::wstring& bottom = labels[3];
  for (int i = 0; i < 4; ++i) labels[i].clear();
  double cosines[6];
  if (GetImageOrientation(frame, cosines)) {
    static const wchar_t kPositive[3] = {L'L', L'P', L'H'};  // patient +x, +y, +z
    for (double& c : cosines) {
      // Truncation to three decimals, then zeroing below 0.2, keeps near-zero components of
      // oblique planes out of the labels.
      c = std::trunc(c * 1000) / 1000;
      if (std::fabs(c) < 0.2) c = 0;  // a small component names no direction
    }
    // Letters are appended in x, y, z order, not by size; row (0.966, -0.259, 0) makes right "LA"
    // and left "RP".
    for (int axis = 0; axis < 3; ++axis) {
      const wchar_t positive = kPositive[axis], negative = OppositeDirection(positive);
      if (cosines[axis] > 0.001) right += positive, left += negative;
      else if (cosines[axis] < -0.001) right += negative, left += positive;
      if (cosines[3 + axis] > 0.001) bottom += positive, top += negative;
      else if (cosines[3 + axis] < -0.001) bottom += negative, top += positive;
    }
    return true;
  }
  // Raw bytes are used untrimmed; letters before the first backslash or slash label the row edges,
  // those after it the column edges, and anything else is skipped.
  const CDicomTag* patientOrientation = FindTag(0x0020, 0x0020);
  if (!patientOrientation) return false;
  const auto* bytes = reinterpret_cast<const char*>(patientOrientation->m_Data.m_Bytes.get());
  const std::string_view value(bytes ? bytes : "", patientOrientation->StoredLength());
  const size_t split = value.find_first_of("\\/");
  // Example: "A\F" gives right "A", left "P", bottom "F" and top "H"; a value with no separator
  // fills only left and right, and true is returned even when no letter matched.
  for (size_t i = 0; i < value.size(); ++i) {
    const wchar_t letter = static_cast<unsigned char>(value[i]);
    const wchar_t opposite = OppositeDirection(letter);
    if (!opposite || i == split) continue;
    if (split == std::string_view::npos || i < split) right += letter, left += opposite;
    else bottom += letter, top += opposite;
  }
  return true;
}

// Stricter than the table reader: the descriptor must be "US" or "SS", not "OW".
bool CDicomHeader::HasVOILUT() const {
  const CDicomTag* sequence = FindTag(0x0028, 0x3010);
  if (!sequence || sequence->m_Children.empty()) return false;
  const CDicomTag& item = *sequence->m_Children[0];
  const CDicomTag* descriptor = item.FindChild(0x0028, 0x3002);
  if (!descriptor || descriptor->StoredLength() != 6) return false;
  const std::wstring& descriptorVR = descriptor->GetEffectiveVR();
  if (descriptorVR != L"US" && descriptorVR != L"SS") return false;
  const CDicomTag* data = item.FindChild(0x0028, 0x3006);
  if (!data) return false;
  const std::wstring& dataVR = data->GetEffectiveVR();
  return dataVR == L"US" || dataVR == L"SS" || dataVR == L"OW";
}

bool CDicomHeader::GetVOILUT(size_t item, std::vector<int32_t>& entries, int32_t& firstMapped, uint16_t& bits) const {
  entries.clear();
  // Any item is refused unless the first item passes HasVOILUT.
  if (!HasVOILUT()) return false;
  const CDicomTag* sequence = FindTag(0x0028, 0x3010);
  if (item >= sequence->m_Children.size()) return false;
  return ReadLookupTable(*sequence->m_Children[item], m_PixelRepresentation > 0, entries, firstMapped, bits);
}

bool CDicomHeader::GetModalityLUT(std::vector<int32_t>& entries, int32_t& firstMapped) const {
  entries.clear();
  const CDicomTag* sequence = FindTag(0x0028, 0x3000);
  if (!sequence || sequence->m_Children.empty()) return false;
  // The bits per entry are read but not passed on.
  uint16_t bits = 0;
  return ReadLookupTable(*sequence->m_Children[0], m_PixelRepresentation > 0, entries, firstMapped, bits) &&
         !entries.empty();
}
