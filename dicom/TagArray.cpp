/*
 * Keeps a data set's top-level elements in a vector sorted by (group, element), finds and places
 * elements in that order, and recomputes group-length elements from the encoded sizes of elements.
 * EncodedElementSize and ItemEncodedSize recurse through sequences, items and Pixel Data
 * fragments, and UpdateGroupLength sums their results; EncodedElementSize may also reset a native
 * Pixel Data element's length from its frames. Attribute getters go through DecodedText (decoded
 * with the Specific Character Set) or PlainText, both capped and trimmed by TrimmedStart. Transfer
 * syntax and photometric tests compare the stored UIDs and codes.
 */
#include "dicom/TagArray.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace {

// (group, element) as one number, so that tags compare in their DICOM order.
uint32_t TagKey(const CDicomTag& tag) { return (static_cast<uint32_t>(tag.m_Group) << 16) | tag.m_Element; }

bool IsItem(const CDicomTag& tag) { return tag.m_Group == 0xFFFE && tag.m_Element == 0xE000; }

bool IsPixelData(const CDicomTag& tag) { return tag.m_Group == 0x7FE0 && tag.m_Element == 0x0010; }

// Whether `copy` got the value bytes of `source`.
bool ValueCopied(const CDicomTag& copy, const CDicomTag& source) {
  // True when the source stores no bytes or the copy now holds a buffer; false means the bytes did
  // not come across.
  return source.StoredLength() == 0 || copy.m_Data.m_Bytes;
}

// A stored group length value: 4 bytes little endian in the length field asked for.
bool SetGroupLengthValue(CDicomTag& tag, uint32_t value, bool shortField) {
  // The new buffer is allocated before the old value is freed, so a failed allocation returns
  // false and leaves the element untouched.
  HeapBytes bytes(static_cast<uint8_t*>(malloc(4)));
  if (!bytes) return false;
  StoreLE32(bytes.get(), value);
  tag.m_Data.Free();
  tag.m_Data.m_Bytes = std::move(bytes);
  if (shortField) tag.m_Data.m_ShortLength = 4;
  else tag.m_Data.m_LongLength = 4;
  return true;
}

}  // namespace

// Searches the item's sequences of the given tag, then their items, and returns the first child
// with the wanted tag; with needBytes, a child storing no bytes is passed over and the search
// continues. Returns null when nothing matches.
const CDicomTag* FindInItemSequences(const CDicomTag& item, uint16_t sequenceGroup, uint16_t sequenceElement,
                                     uint16_t group, uint16_t element, bool needBytes) {
  for (const auto& sequence : item.m_Children) {
    if (sequence->m_Group != sequenceGroup || sequence->m_Element != sequenceElement) continue;
    for (const auto& inner : sequence->m_Children)
      for (const auto& child : inner->m_Children)
        if (child->m_Group == group && child->m_Element == element && (!needBytes || child->StoredLength()))
          return child.get();
  }
  return nullptr;
}

CDicomTag* CTagArray::FindTag(uint16_t group, uint16_t element) const {
  const size_t index = FindTagIndex(group, element);
  return index == npos ? nullptr : m_Tags[index].get();
}

size_t CTagArray::FindTagIndex(uint16_t group, uint16_t element) const {
  for (size_t i = 0; i < m_Tags.size(); ++i)
    if (m_Tags[i]->m_Group == group && m_Tags[i]->m_Element == element) return i;
  return npos;
}

// The index of the first element whose tag is not below (group, element), which assumes a sorted
// vector. Example: with (0008,0016) and (0010,0010), asking for (0008,0020) stops the first loop
// at 0 and the second at 1.
size_t CTagArray::InsertionPoint(uint16_t group, uint16_t element) const {
  size_t i = 0;
  while (i < m_Tags.size() && m_Tags[i]->m_Group < group) ++i;
  while (i < m_Tags.size() && m_Tags[i]->m_Group == group && m_Tags[i]->m_Element < element) ++i;
  return i;
}

// Takes ownership. An element with the same tag is replaced whole, destroying the old object;
// otherwise the element is inserted at its sorted place. Returns its index.
size_t CTagArray::PlaceTag(std::unique_ptr<CDicomTag> element) {
  const size_t existing = FindTagIndex(element->m_Group, element->m_Element);
  if (existing != npos) {
    m_Tags[existing] = std::move(element);
    return existing;
  }
  const size_t at = InsertionPoint(element->m_Group, element->m_Element);
  m_Tags.insert(m_Tags.begin() + static_cast<ptrdiff_t>(at), std::move(element));
  return at;
}

// With checkOrder false, the element is appended unchecked, which can leave the vector unsorted or
// holding duplicates. Returns false only for a null element or when InsertTag reports bytes that
// were not copied.
bool CTagArray::AddTag(std::unique_ptr<CDicomTag> element, bool checkOrder) {
  if (!element) return false;
  if (!checkOrder) {
    m_Tags.push_back(std::move(element));
    return true;
  }
  if (element->GetEffectiveVR().empty()) element->SetVR(element->GetVR());
  // Elements that arrive in ascending order are simply appended; an equal key is appended too,
  // leaving two elements with the same tag.
  if (m_Tags.empty() || TagKey(*m_Tags.back()) <= TagKey(*element)) {
    m_Tags.push_back(std::move(element));
    return true;
  }
  // Out of order. An element of the same tag takes over the contents; a new tag moves into
  // its place as it is, without a copy (Pixel Data only when it is a CDicomTag7FE0).
  CDicomTag* existing = FindTag(element->m_Group, element->m_Element);
  // An element with an existing tag, or a Pixel Data element that is a plain CDicomTag, is copied
  // through InsertTag rather than moved, so existing frames stay. The argument is destroyed on
  // return.
  if (existing || (IsPixelData(*element) && !dynamic_cast<CDicomTag7FE0*>(element.get())))
    return InsertTag(element.get());
  element->m_Parent = nullptr;
  PlaceTag(std::move(element));
  return true;
}

// Copies and never takes ownership. Returns whether the value bytes came across.
bool CTagArray::InsertTag(const CDicomTag* element) {
  if (!element) return false;
  if (CDicomTag* existing = FindTag(element->m_Group, element->m_Element)) {
    // Replaces the contents only: the frames of an existing Pixel Data element stay.
    existing->CDicomTag::CopyFrom(*element);
    existing->m_Parent = nullptr;
    return ValueCopied(*existing, *element);
  }
  std::unique_ptr<CDicomTag> copy;
  // A new Pixel Data copy is built as a CDicomTag7FE0, the type whose frames EncodedElementSize
  // can size.
  if (IsPixelData(*element)) {
    auto pixels = std::make_unique<CDicomTag7FE0>();
    pixels->CopyFrom(*element);
    copy = std::move(pixels);
  } else {
    copy = std::make_unique<CDicomTag>();
    copy->CopyFrom(*element);
  }
  copy->m_Parent = nullptr;  // a top-level element
  const bool copied = ValueCopied(*copy, *element);
  const size_t at = InsertionPoint(copy->m_Group, copy->m_Element);
  m_Tags.insert(m_Tags.begin() + static_cast<ptrdiff_t>(at), std::move(copy));
  return copied;
}

// Sets (group,0000) to the sum of the encoded sizes of the group's other top-level elements,
// refreshing item lengths inside every sequence first. Example: two explicit-VR elements with
// short-length VRs and values of 10 and 4 bytes give (10+8)+(4+8) = 30.
void CTagArray::UpdateGroupLength(uint16_t group) {
  if (group == 0xFFFE || m_Tags.empty()) return;
  uint64_t sum = 0;
  for (const auto& tag : m_Tags) {
    if (tag->GetEffectiveVR() == L"SQ") UpdateItemGroupLengths(*tag, group);
    if (tag->m_Group == group && tag->m_Element != 0x0000) sum += EncodedElementSize(*tag);
  }
  const size_t existing = FindTagIndex(group, 0x0000);
  // A group of 4 GiB or more has no representable length; its length element goes.
  const bool representable = sum != 0 && sum <= 0xFFFFFFFFu;
  // A length is written when group lengths are kept, or for group 0002 when it already has one,
  // which is why AddFileMetaElements inserts an empty (0002,0000) first.
  if (representable && (m_GroupLengths || (group == 0x0002 && existing != npos))) {
    CDicomTag length(group, 0x0000);
    // Group 0002 is always written in explicit VR.
    const bool shortField = m_ExplicitVR || (m_HasPreamble && group == 0x0002);
    if (!SetGroupLengthValue(length, static_cast<uint32_t>(sum), shortField)) return;
    if (existing != npos) length.m_ValueOffset = m_Tags[existing]->m_ValueOffset;
    InsertTag(&length);
  } else if (!representable || (!m_GroupLengths && group != 0x0002)) {
    if (existing != npos) m_Tags.erase(m_Tags.begin() + static_cast<ptrdiff_t>(existing));
  }
}

// Only items that hold a (group,0000) are updated, and an item whose first element is another
// element of the group is skipped. The length is rewritten in place and capped at 0xFFFFFFFF,
// never removed; nested sequences of this group are updated first.
void CTagArray::UpdateItemGroupLengths(CDicomTag& sequence, uint16_t group) {
  for (const auto& item : sequence.m_Children) {
    auto& elements = item->m_Children;
    // An item whose first element of the group is not (group,0000) keeps no length for it.
    if (elements.empty() || (elements[0]->m_Group == group && elements[0]->m_Element != 0x0000)) continue;
    uint64_t sum = 0;
    CDicomTag* length = nullptr;
    for (const auto& element : elements) {
      if (element->m_Group != group) continue;
      if (element->GetEffectiveVR() == L"SQ") UpdateItemGroupLengths(*element, group);
      if (element->m_Element == 0x0000) length = element.get();
      else sum += EncodedElementSize(*element);
    }
    if (length) SetGroupLengthValue(*length, sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum), true);
  }
}

// Counts 8 bytes for the item tag and length, then its value, plus 8 for a delimiter when the
// length is undefined. Example: a defined 100-byte fragment counts 108.
uint64_t CTagArray::ItemEncodedSize(CDicomTag& item) {
  const uint32_t length = item.GetLength();
  uint64_t size = 8;
  // A raw fragment counts its bytes; an item of a sequence its elements.
  if (item.GetEffectiveVR() == L"OB" || (item.m_Children.empty() && item.StoredLength()))
    size += item.StoredLength();
  else
    for (const auto& child : item.m_Children) size += EncodedElementSize(*child);
  if (length == kUndefinedLength) size += 8;  // item delimiter
  return size;
}

// The element's encoded size including its header in this set's VR encoding; group 0002 is always
// sized as explicit VR.
uint64_t CTagArray::EncodedElementSize(CDicomTag& element) {
  const bool explicitVR = m_ExplicitVR;
  const uint64_t header = explicitVR ? 12 : 8;
  const uint32_t length = element.GetLength();
  // Counts the header, 8 more bytes, then each fragment as 8 plus its length. Example: explicit VR
  // with two 1000-byte fragments gives 12 + 8 + 1008 + 1008 = 2036.
  if (IsPixelData(element) && length == kUndefinedLength) {  // encapsulated: offset table and fragments
    uint64_t size = header + 8;
    for (const auto& fragment : element.m_Children)
      size += fragment->GetLength() == kUndefinedLength ? ItemEncodedSize(*fragment) : 8 + uint64_t{fragment->GetLength()};
    return size;
  }
  if (IsSequenceForm(element, explicitVR)) {
    const bool itemHeader = element.m_Group == 0xFFFE || element.m_Element == 0xE000;
    uint64_t size = (explicitVR && !itemHeader) ? 12 : 8;
    for (const auto& child : element.m_Children)
      size += IsItem(*child) ? ItemEncodedSize(*child) : EncodedElementSize(*child);
    if (length == kUndefinedLength) size += 8;  // sequence delimiter
    return size;
  }
  if (IsPixelData(element)) {
    auto* pixels = dynamic_cast<CDicomTag7FE0*>(&element);
    // Native frames give the length; an element that holds value bytes of its own keeps their
    // length, which must never claim more than its buffer holds.
    if (pixels && !pixels->m_Parent && !pixels->m_Frames.empty() && !pixels->m_Data.m_Bytes && IsUncompressed()) {
      uint64_t frames = 0;
      for (uint32_t frameLength : pixels->m_FrameLengths) frames += frameLength;
      // Frame totals that reach kUndefinedLength leave the stored length as it was; otherwise the
      // total becomes the long length and the short one is zeroed.
      if (frames < kUndefinedLength) {
        pixels->m_Data.m_ShortLength = 0;
        pixels->m_Data.m_LongLength = static_cast<uint32_t>(frames);
      }
    }
    return header + element.GetLength();
  }
  if (IsItem(element)) return ItemEncodedSize(element);
  // Implicit VR: a 4-byte tag and a 4-byte length. Explicit VR: 8 bytes, or 12 for VRs with a long
  // length field.
  if (!explicitVR && element.m_Group != 0x0002) return uint64_t{length} + 8;
  return uint64_t{length} + (IsLongLengthVR(element.GetEffectiveVR()) ? 12 : 8);
}

namespace {

// The trimmed text cut to its first `longest` characters, from `start(n)`, which gives the
// first n characters of the text: twice as many each time while white space at the ends of
// what it gave leaves fewer than `longest` characters certain.
template <typename Start>
std::wstring TrimmedStart(const Start& start, size_t longest) {
  constexpr size_t kWhole = std::wstring::npos;
  for (size_t wanted = std::max<size_t>(longest, 1);; wanted = wanted < kWhole / 2 ? 2 * wanted : kWhole) {
    std::wstring text = start(wanted);
    // Fewer characters than asked means the text ended, so both ends are trimmed and the result is
    // cut to longest.
    if (text.size() < wanted) {  // the whole text
      TrimWhiteInPlace(text);
      if (text.size() > longest) text.resize(longest);
      return text;
    }
    const auto notWhite = [](wchar_t c) { return !IsWhite(c); };
    const auto first = std::find_if(text.begin(), text.end(), notWhite);
    const auto last = std::find_if(text.rbegin(), text.rend(), notWhite).base();
    // Characters between the first and last non-white ones are surely inside the value, so they
    // answer once there are longest of them. Example: longest 3 reads "  A", which leaves one such
    // character; the next pass reads "  AB" whole and returns "AB".
    if (first < last && static_cast<size_t>(last - first) >= longest) return std::wstring(first, first + longest);
  }
}

}  // namespace

// Decodes through the Specific Character Set; PlainText skips decoding. An absent element gives an
// empty string in both.
std::wstring CTagArray::DecodedText(uint16_t group, uint16_t element, size_t longest) const {
  const CDicomTag* tag = FindTag(group, element);
  if (!tag) return std::wstring();
  const std::wstring charset = GetSpecificCharacterSet();
  return TrimmedStart([&](size_t wanted) { return tag->GetFullValueText(charset, wanted); }, longest);
}

std::wstring CTagArray::PlainText(uint16_t group, uint16_t element, size_t longest) const {
  const CDicomTag* tag = FindTag(group, element);
  if (!tag) return std::wstring();
  return TrimmedStart([&](size_t wanted) { return tag->GetText(wanted); }, longest);
}

std::wstring CTagArray::GetSpecificCharacterSet() const {
  const CDicomTag* tag = FindTag(0x0008, 0x0005);
  return tag ? tag->GetText(kWholeValue) : std::wstring();
}

std::wstring CTagArray::GetPatientName(size_t longest) const { return DecodedText(0x0010, 0x0010, longest); }
std::wstring CTagArray::GetPatientID(size_t longest) const { return DecodedText(0x0010, 0x0020, longest); }

std::wstring CTagArray::GetPatientSex() const {
  const CDicomTag* tag = FindTag(0x0010, 0x0040);
  if (!tag) return std::wstring();
  const std::wstring text = tag->GetFullValueText(GetSpecificCharacterSet(), 3);
  // Reads at most 3 characters: a value longer than 2 gives "O", and a shorter one is trimmed, so
  // "M " gives "M".
  return text.size() > 2 ? L"O" : TrimWhite(text);
}

std::wstring CTagArray::GetPatientBirthDate(size_t longest) const { return PlainText(0x0010, 0x0030, longest); }
std::wstring CTagArray::GetInstitutionName() const { return DecodedText(0x0008, 0x0080); }
std::wstring CTagArray::GetReferringPhysicianName() const { return DecodedText(0x0008, 0x0090); }
std::wstring CTagArray::GetAccessionNumber() const { return DecodedText(0x0008, 0x0050); }
std::wstring CTagArray::GetProtocolName() const { return DecodedText(0x0018, 0x1030); }
std::wstring CTagArray::GetModality() const { return PlainText(0x0008, 0x0060); }
std::wstring CTagArray::GetManufacturer() const { return DecodedText(0x0008, 0x0070); }
std::wstring CTagArray::GetManufacturerModelName() const { return DecodedText(0x0008, 0x1090); }
std::wstring CTagArray::GetStudyDate(size_t longest) const { return PlainText(0x0008, 0x0020, longest); }
std::wstring CTagArray::GetStudyTime() const { return PlainText(0x0008, 0x0030); }
std::wstring CTagArray::GetStudyID() const { return DecodedText(0x0020, 0x0010); }
std::wstring CTagArray::GetStudyInstanceUID() const { return PlainText(0x0020, 0x000D); }
std::wstring CTagArray::GetStudyDescription(size_t longest) const { return DecodedText(0x0008, 0x1030, longest); }
std::wstring CTagArray::GetStudyComments() const { return DecodedText(0x0032, 0x4000); }
std::wstring CTagArray::GetSeriesInstanceUID() const { return PlainText(0x0020, 0x000E); }
std::wstring CTagArray::GetSeriesDescription(size_t longest) const { return DecodedText(0x0008, 0x103E, longest); }
std::wstring CTagArray::GetSeriesDate(size_t longest) const { return PlainText(0x0008, 0x0021, longest); }
std::wstring CTagArray::GetSeriesNumber() const { return PlainText(0x0020, 0x0011); }

std::wstring CTagArray::GetSOPClassUID() const {
  // Falls back to (0002,0002) from the meta group when the data set has no (0008,0016).
  return FindTag(0x0008, 0x0016) ? PlainText(0x0008, 0x0016) : PlainText(0x0002, 0x0002);
}

std::wstring CTagArray::GetSOPInstanceUID() const { return PlainText(0x0008, 0x0018); }
std::wstring CTagArray::GetFrameOfReferenceUID() const { return PlainText(0x0020, 0x0052); }
std::wstring CTagArray::GetImageType() const { return PlainText(0x0008, 0x0008); }
std::wstring CTagArray::GetPhotometricInterpretation() const { return PlainText(0x0028, 0x0004); }
std::wstring CTagArray::GetPixelPresentation() const { return PlainText(0x0008, 0x9205); }
std::wstring CTagArray::GetCompletionFlag() const { return PlainText(0x0040, 0xA491); }
std::wstring CTagArray::GetVerificationFlag() const { return PlainText(0x0040, 0xA493); }

std::wstring CTagArray::GetConceptNameCodeMeaning() const {
  const CDicomTag* sequence = FindTag(0x0040, 0xA043);
  if (!sequence || sequence->m_Children.empty()) return std::wstring();
  const CDicomTag* meaning = sequence->m_Children[0]->FindChild(0x0008, 0x0104);
  return meaning ? TrimWhite(meaning->GetFullValueText(GetSpecificCharacterSet(), kWholeValue)) : std::wstring();
}

std::wstring CTagArray::GetInstanceCreationDate() const { return PlainText(0x0008, 0x0012); }
std::wstring CTagArray::GetInstanceCreationTime() const { return PlainText(0x0008, 0x0013); }

int32_t CTagArray::GetInstanceNumber() const {
  const CDicomTag* tag = FindTag(0x0020, 0x0013);
  return tag ? tag->GetInt() : 0;
}

// Reads (0028,element), else (0028,fallback). With a US or SS VR, the VR decides the sign and 2
// bytes are needed; with any other VR, 4 bytes read as a 32-bit value and 2 bytes follow
// signedPair. Any other length fails and leaves value unchanged.
bool CTagArray::GetPixelValueBound(uint16_t element, uint16_t fallback, bool signedPair, int32_t& value) const {
  const CDicomTag* tag = FindTag(0x0028, element);
  if (!tag) tag = FindTag(0x0028, fallback);
  if (!tag) return false;
  const uint8_t* bytes = tag->m_Data.m_Bytes.get();
  const uint32_t length = tag->StoredLength();
  const std::wstring& vr = tag->GetEffectiveVR();
  if ((vr == L"US" || vr == L"SS") && length >= 2) {
    value = vr == L"SS" ? int32_t{static_cast<int16_t>(LoadLE16(bytes))} : int32_t{LoadLE16(bytes)};
    return true;
  }
  if (vr == L"US" || vr == L"SS") return false;
  if (length == 4) {
    value = static_cast<int32_t>(LoadLE32(bytes));
    return true;
  }
  if (length != 2) return false;
  value = signedPair ? int32_t{static_cast<int16_t>(LoadLE16(bytes))} : int32_t{LoadLE16(bytes)};
  return true;
}

// Without a US or SS VR, the smallest value reads a 2-byte value as signed and the largest reads
// it as unsigned.
bool CTagArray::GetSmallestPixelValue(int32_t& value) const { return GetPixelValueBound(0x0106, 0x0104, true, value); }
bool CTagArray::GetLargestPixelValue(int32_t& value) const { return GetPixelValueBound(0x0107, 0x0105, false, value); }

// Splits at the first backslash before any NUL, rows spacing first; a single value serves both
// axes. Each part outside 0.00001 to 10000 becomes 0, and success needs both parts positive.
// Example: "0.5\0.25" gives vertical 0.5 and horizontal 0.25.
bool ParsePixelSpacing(const CDicomTag* element, double& horizontal, double& vertical) {
  horizontal = vertical = 0;
  if (!element) return false;
  const auto* bytes = reinterpret_cast<const char*>(element->m_Data.m_Bytes.get());
  std::string_view value(bytes ? bytes : "", element->StoredLength());
  value = value.substr(0, value.find('\0'));
  const size_t slash = value.find('\\');
  const std::string_view rows = value.substr(0, slash);
  const std::string_view columns = slash == std::string_view::npos ? value : value.substr(slash + 1);
  auto spacing = [](std::string_view text) {
    const double mm = ParseDoublePrefix(text);
    return (mm >= 0.00001 && mm <= 10000) ? mm : 0.0;  // NaN fails too
  };
  vertical = spacing(rows);
  horizontal = spacing(columns);
  return horizontal > 0 && vertical > 0;
}

// CR, DX and MG try (0018,1164), then any modality tries (0028,0030). Only CT and MR without
// either search the functional groups, the per-frame item by zero-based frame index. A found but
// unparsable element fails without trying the others.
bool CTagArray::GetPixelSpacing(uint32_t frame, double& horizontal, double& vertical) const {
  horizontal = vertical = 0;
  const std::wstring modality = GetModality();
  const CDicomTag* spacing = nullptr;
  // Projection images measure at the detector.
  if (EqualsNoCaseAscii(modality, L"CR") || EqualsNoCaseAscii(modality, L"DX") || EqualsNoCaseAscii(modality, L"MG"))
    spacing = FindTag(0x0018, 0x1164);
  if (!spacing) spacing = FindTag(0x0028, 0x0030);
  if (spacing) return ParsePixelSpacing(spacing, horizontal, vertical);
  if (!EqualsNoCaseAscii(modality, L"CT") && !EqualsNoCaseAscii(modality, L"MR")) return false;
  // Enhanced objects: Pixel Measures in the shared, then the frame's functional groups.
  const CDicomTag* shared = FindTag(0x5200, 0x9229);
  if (shared && !shared->m_Children.empty())
    spacing = FindInItemSequences(*shared->m_Children[0], 0x0028, 0x9110, 0x0028, 0x0030, true);
  const CDicomTag* perFrame = FindTag(0x5200, 0x9230);
  if (!spacing && perFrame && frame < perFrame->m_Children.size())
    spacing = FindInItemSequences(*perFrame->m_Children[frame], 0x0028, 0x9110, 0x0028, 0x0030, true);
  return spacing && ParsePixelSpacing(spacing, horizontal, vertical);
}

std::wstring CTagArray::TransferSyntax() const { return PlainText(0x0002, 0x0010); }

// Compares the trimmed Transfer Syntax UID case-insensitively; an absent or blank one matches
// nothing.
bool CTagArray::TransferSyntaxIs(std::initializer_list<const wchar_t*> uids) const {
  const std::wstring syntax = TransferSyntax();
  if (syntax.empty()) return false;
  for (const wchar_t* uid : uids)
    if (EqualsNoCaseAscii(syntax, uid)) return true;
  return false;
}

bool CTagArray::IsRLE() const { return TransferSyntaxIs({L"1.2.840.10008.1.2.5"}); }

bool CTagArray::IsJPEGLossy() const {
  return TransferSyntaxIs({L"1.2.840.10008.1.2.4.50", L"1.2.840.10008.1.2.4.51", L"1.2.840.10008.1.2.4.52",
                           L"1.2.840.10008.1.2.4.53", L"1.2.840.10008.1.2.4.54", L"1.2.840.10008.1.2.4.55",
                           L"1.2.840.10008.1.2.4.56", L"1.2.840.10008.1.2.4.60", L"1.2.840.10008.1.2.4.61",
                           L"1.2.840.10008.1.2.4.62", L"1.2.840.10008.1.2.4.63", L"1.2.840.10008.1.2.4.64"});
}

bool CTagArray::IsJPEGLossless() const {
  return TransferSyntaxIs({L"1.2.840.10008.1.2.4.57", L"1.2.840.10008.1.2.4.58", L"1.2.840.10008.1.2.4.59",
                           L"1.2.840.10008.1.2.4.65", L"1.2.840.10008.1.2.4.66", L"1.2.840.10008.1.2.4.70"});
}

bool CTagArray::IsJPEGLSLossless() const { return TransferSyntaxIs({L"1.2.840.10008.1.2.4.80"}); }
bool CTagArray::IsJPEGLSLossy() const { return TransferSyntaxIs({L"1.2.840.10008.1.2.4.81"}); }
bool CTagArray::IsJPEG2000Lossless() const { return TransferSyntaxIs({L"1.2.840.10008.1.2.4.90"}); }
bool CTagArray::IsJPEG2000Lossy() const { return TransferSyntaxIs({L"1.2.840.10008.1.2.4.91"}); }

bool CTagArray::IsUncompressed() const {
  // A set without a Transfer Syntax element counts as uncompressed.
  if (!FindTag(0x0002, 0x0010) || !m_LittleEndian) return true;  // big-endian data are always native
  return !(IsRLE() || IsJPEGLossy() || IsJPEGLossless() || IsJPEGLSLossless() || IsJPEGLSLossy() ||
           IsJPEG2000Lossless() || IsJPEG2000Lossy());
}

// When present, the trimmed Photometric Interpretation decides by exact comparison; fallback
// answers only when it is absent.
bool CTagArray::PhotometricIs(const wchar_t* text, bool fallback) const {
  if (!FindTag(0x0028, 0x0004)) return fallback;
  return GetPhotometricInterpretation() == text;
}

// Without the element, RGB and ARGB are assumed from 3 and 4 samples; RGBA and CMYK are never
// assumed.
bool CTagArray::IsRGB() const { return PhotometricIs(L"RGB", m_SamplesPerPixel == 3); }
bool CTagArray::IsCMYK() const { return PhotometricIs(L"CMYK", false); }
bool CTagArray::IsARGB() const { return PhotometricIs(L"ARGB", m_SamplesPerPixel == 4); }
bool CTagArray::IsRGBA() const { return PhotometricIs(L"RGBA", false); }
bool CTagArray::IsYBRFull() const { return PhotometricIs(L"YBR_FULL", false); }
// Multiplies rows, columns, samples (0 counts as 1) and bits allocated, failing on non-positive
// bits allocated, negative samples or overflow. Example: 512 × 512 × 1 × 16 = 4194304 bits; a
// 4:2:2 frame of 2 × 2 × 3 × 8 = 96 bits becomes 64.
bool CTagArray::NativeFrameBits(uint64_t& bits) const {
  if (m_BitsAllocated <= 0 || m_SamplesPerPixel < 0) return false;
  const uint64_t samples = m_SamplesPerPixel == 0 ? 1 : static_cast<uint64_t>(m_SamplesPerPixel);
  // Rows x columns fits 64 bits; bits x samples fits 30 bits; only their product can overflow.
  if (__builtin_mul_overflow(uint64_t{m_Rows} * m_Columns, samples * static_cast<uint64_t>(m_BitsAllocated), &bits))
    return false;
  // 4:2:2 data hold two samples per pixel: Y for each, Cb and Cr for every two (PS3.3 C.7.6.3.1.2).
  if (IsYBRFull422() || IsYBRPartial422()) bits = bits / 3 * 2;
  return true;
}

// Multiplies the zero-based frame index, which must be below m_FrameCount, by the frame's bits;
// fails on zero-bit frames or overflow. Example: frame 2 of 4194304-bit frames starts at bit
// 8388608.
bool CTagArray::NativeFrameBitOffset(uint32_t frame, uint64_t& bitOffset) const {
  uint64_t bits;
  return NativeFrameBits(bits) && bits != 0 && frame < m_FrameCount &&
         !__builtin_mul_overflow(uint64_t{frame}, bits, &bitOffset);
}

bool CTagArray::IsYBRFull422() const { return PhotometricIs(L"YBR_FULL_422", false); }
bool CTagArray::IsYBRPartial422() const { return PhotometricIs(L"YBR_PARTIAL_422", false); }
bool CTagArray::IsYBRICT() const { return PhotometricIs(L"YBR_ICT", false); }

// Without the element, palette color is assumed for fewer than 2 samples with a blue palette
// table.
bool CTagArray::IsPaletteColor() const {
  const bool bluePalette = m_Palette[static_cast<int>(PaletteColor::Blue)].m_Data != nullptr;
  return PhotometricIs(L"PALETTE COLOR", m_SamplesPerPixel < 2 && bluePalette);
}

bool CTagArray::IsMonochrome1() const { return PhotometricIs(L"MONOCHROME1", false); }

// Without the element, MONOCHROME2 is assumed above 8 bits allocated, not for 0, and for 1 to 8
// bits only with fewer than 2 samples and no blue palette.
bool CTagArray::IsMonochrome2() const {
  const bool bluePalette = m_Palette[static_cast<int>(PaletteColor::Blue)].m_Data != nullptr;
  bool fallback;
  if (m_BitsAllocated > 8) fallback = true;
  else if (m_BitsAllocated == 0) fallback = false;
  else fallback = m_SamplesPerPixel < 2 && !bluePalette;
  return PhotometricIs(L"MONOCHROME2", fallback);
}
