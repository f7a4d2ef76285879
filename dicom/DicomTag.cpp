/*
 * Holds DICOM data elements: a group/element tag, a name, a VR, value bytes with a 16-bit and a
 * 32-bit length field, and owned child elements. Construction fills the VR and name from the
 * global dictionary, and SetValue copies bytes and pads odd lengths according to the VR. The
 * readers (GetText, DisplayText, GetFormattedValueText, GetInt, GetFloat) read the stored bytes as
 * Latin-1 text or as little-endian binary, chosen by the declared VR or a guessed one. CopyFrom
 * deep-copies the value and children before clearing the target, and CopyDicomTag keeps the
 * pixel-data subclass with its frame buffers.
 */
#include "dicom/DicomTag.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dicom/CharacterSet.h"
#include "dicom/DicomDictionary.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace {

// Allocates at least one byte, so a zero length still yields a non-null buffer; null means malloc
// failed. With length 0 nothing is copied, so bytes may then be null.
HeapBytes CopyBytes(const uint8_t* bytes, uint32_t length) {
  HeapBytes copy(static_cast<uint8_t*>(malloc(length ? length : 1)));
  if (copy && length) memcpy(copy.get(), bytes, length);
  return copy;
}

// "OB" and "OW" with the VRs added to the standard since: values of other binary data,
// kept in the 32-bit length field and padded with a zero byte.
bool IsOtherBinaryVR(const std::wstring& vr) {
  return vr == L"OB" || vr == L"OW" || vr == L"OD" || vr == L"OL" || vr == L"OV" || vr == L"SV" ||
         vr == L"UV";
}

bool IsSpacePaddedVR(const std::wstring& vr) {
  static const wchar_t* const kCodes[] = {L"AE", L"AS", L"CS", L"DA", L"DS", L"DT", L"IS", L"LO", L"LT",
                                          L"OF", L"PN", L"SH", L"ST", L"TM", L"UC", L"UR", L"UT"};
  // An element with no VR at all counts as space-padded here, so PadValue appends ' ' to it.
  if (vr.empty()) return true;
  for (const wchar_t* code : kCodes)
    if (vr == code) return true;
  return false;
}

// The pieces of a "\"-separated value: every piece before a backslash counts (an empty one
// too), the piece after the last backslash only when it is not empty.
std::vector<std::wstring> SplitValues(const std::wstring& text) {
  // Example: "1\2\" gives "1","2"; "\3" gives "","3"; an empty text gives no pieces.
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (size_t slash; (slash = text.find(L'\\', start)) != std::wstring::npos; start = slash + 1)
    pieces.push_back(text.substr(start, slash - start));
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

// Two decimals, rounded half away from zero; no decimals when the rounded value is whole.
std::wstring FormatDecimal(double value) {
  // Example: -0.001 becomes round(-0.1)/100 = -0, which the next line turns into 0, giving "0";
  // 3.999 gives 400/100 = 4, printed "4"; 2.5 prints "2.50".
  double rounded = std::round(value * 100.0) / 100.0;
  if (rounded == 0) rounded = 0;  // no "-0"
  if (rounded == std::trunc(rounded)) return FormatCW("%.0f", rounded);
  return FormatCW("%.2f", rounded);
}

}  // namespace

// Drops only the value and both lengths; children, tag, name and VR stay.
void CTagData::Free() {
  m_Bytes.reset();
  m_ShortLength = 0;
  m_LongLength = 0;
}

// Element 0x0000 of any group gets VR UL and the name "Group Length" without a lookup; otherwise a
// tag missing from the dictionary keeps an empty VR and name.
CDicomTag::CDicomTag(uint16_t group, uint16_t element) : m_Group(group), m_Element(element) {
  SetVRFromDictionary();
  SetNameFromDictionary();
}

CDicomTag::CDicomTag(const CDicomTag& other) { CopyFrom(other); }

// Destroys the owned children and detaches from the parent pointer, leaving a default element.
void CDicomTag::Clear() {
  m_Data.Free();
  m_Children.clear();
  m_Group = 0;
  m_Element = 0;
  m_Name.clear();
  m_Representation = CDicomVR();
  m_Parent = nullptr;
  m_ValueOffset = 0;
}

void CDicomTag::CopyFrom(const CDicomTag& source) {
  if (&source == this) return;
  // Everything is copied before this element is cleared, so the source may even lie in this
  // element's own subtree.
  std::vector<std::unique_ptr<CDicomTag>> children;
  // Null children in the source are skipped, so the copy holds only real elements.
  children.reserve(source.m_Children.size());
  for (const auto& child : source.m_Children)
    if (child) children.push_back(CopyDicomTag(*child));
  const uint32_t length = source.GetLength();
  // Zero or undefined length means no value bytes are copied, and bytes stays null.
  const bool hasBytes = source.m_Data.m_Bytes && length != 0 && length != kUndefinedLength;
  HeapBytes bytes = hasBytes ? CopyBytes(source.m_Data.m_Bytes.get(), length) : nullptr;
  // False only when the value's allocation failed; then Clear has left both lengths at zero, so
  // the copy has tag, name, VR and children but no value.
  const bool copied = !hasBytes || bytes;
  std::wstring name = source.m_Name;
  CDicomVR representation = source.m_Representation;
  const uint16_t group = source.m_Group, element = source.m_Element;
  const uint16_t shortLength = source.m_Data.m_ShortLength;
  const uint32_t longLength = source.m_Data.m_LongLength;
  const uint64_t valueOffset = source.m_ValueOffset;
  CDicomTag* parent = source.m_Parent;

  Clear();
  m_Group = group;
  m_Element = element;
  m_Name = std::move(name);
  m_Representation = std::move(representation);
  m_ValueOffset = valueOffset;
  if (copied) {
    m_Data.m_ShortLength = shortLength;
    m_Data.m_LongLength = longLength;
    m_Data.m_Bytes = std::move(bytes);
  }
  m_Children = std::move(children);
  // Each child copy points at the source's subtree, because CopyDicomTag copies the child's parent
  // pointer; it must be redirected to this element.
  for (auto& child : m_Children) child->m_Parent = this;
  // The parent pointer is taken from the source unchanged.
  m_Parent = parent;
}

bool CDicomTag::SetVRFromDictionary() {
  if (m_Element == 0x0000) {
    m_Representation.m_VR = L"UL";
    return true;
  }
  // Returns false and leaves the current VR untouched when the dictionary has no VR for the tag.
  const std::wstring vr = g_DicomDictionary.LookupVR(DictionaryGroup(m_Group), m_Element);
  if (vr.empty()) return false;
  m_Representation.m_VR = ToUpperAscii(vr);
  return true;
}

bool CDicomTag::SetNameFromDictionary() {
  if (m_Element == 0x0000) {
    m_Name = L"Group Length";
    return true;
  }
  std::wstring name = g_DicomDictionary.LookupName(DictionaryGroup(m_Group), m_Element);
  if (name.empty()) return false;
  m_Name = std::move(name);
  return true;
}

void CDicomTag::SetVR(const std::wstring& vr) { m_Representation.m_VR = ToUpperAscii(vr); }

bool CDicomTag::SetValue(const uint8_t* bytes, uint32_t length) {
  // Null or empty input returns false and keeps the old value.
  if (!bytes || length == 0) return false;
  m_Data.Free();
  HeapBytes copy = CopyBytes(bytes, length);
  // The old value was already freed, so a failed allocation leaves the element with no value.
  if (!copy) return false;
  m_Data.m_Bytes = std::move(copy);
  // Example: 3 bytes with VR CS go into the 16-bit field, then PadValue appends ' ' to make 4.
  if (IsLongLength() || length > 0xFFFF)
    m_Data.m_LongLength = length;
  else
    m_Data.m_ShortLength = static_cast<uint16_t>(length);
  // Only an odd value changes: the VRs whose length PadValue moves into the 32-bit field are
  // long-length ones, already there.
  if (length % 2) PadValue();
  return true;
}

void CDicomTag::PadValue() {
  const std::wstring& vr = GetEffectiveVR();
  // OB-like, UN and SQ values are moved to the 32-bit field even when no pad byte follows.
  const bool moveToLong = IsOtherBinaryVR(vr) || vr == L"UN" || vr == L"SQ";
  if (moveToLong && m_Data.m_ShortLength) {
    m_Data.m_LongLength = m_Data.m_ShortLength;
    m_Data.m_ShortLength = 0;
  }
  uint8_t pad;
  // An item with value bytes is a fragment or offset table of encapsulated data, whatever
  // VR it has (usually none): padded with a zero byte (PS3.5 A.4).
  if (m_Group == kItemGroup || vr == L"AT" || vr == L"UI" || IsOtherBinaryVR(vr))
    pad = 0;
  else if (IsSpacePaddedVR(vr))
    pad = ' ';
  else
    return;  // UN, SQ, binary numbers and unknown codes stay as they are
  const uint32_t length = GetLength();
  if (length % 2 == 0 || length == kUndefinedLength || !m_Data.m_Bytes) return;
  // realloc may move the block and frees the old one itself; on failure the old block still exists
  // and Free releases it, so the value is dropped.
  auto* grown = static_cast<uint8_t*>(realloc(m_Data.m_Bytes.get(), static_cast<size_t>(length) + 1));
  if (!grown) {
    m_Data.Free();
    return;
  }
  (void)m_Data.m_Bytes.release();
  m_Data.m_Bytes.reset(grown);
  grown[length] = pad;
  if (m_Data.m_LongLength) {
    ++m_Data.m_LongLength;
  } else if (m_Data.m_ShortLength == 0xFFFF) {
    // 65536 bytes no longer fit the 16-bit field.
    m_Data.m_ShortLength = 0;
    // Example: an odd short length of 0xFFFF grows to 0x10000, stored in the 32-bit field.
    m_Data.m_LongLength = 0x10000;
  } else {
    ++m_Data.m_ShortLength;
  }
}

std::wstring CDicomTag::GetVR() {
  // Any children make the element a sequence, whatever VR is stored.
  if (!m_Children.empty()) return L"SQ";
  if (!m_Representation.m_VR.empty()) return m_Representation.m_VR;
  // The guess is made once and cached in m_GuessedVR; an empty guess is retried on each call.
  // GuessVR is told whether the 32-bit length field is in use.
  if (m_Representation.m_GuessedVR.empty())
    m_Representation.GuessVR(m_Data.m_Bytes.get(), GetLength(), m_Data.m_LongLength != 0);
  return m_Representation.m_GuessedVR;
}

const std::wstring& CDicomTag::GetEffectiveVR() const {
  // Makes no guess itself: the guessed VR shows up only after GetVR has stored one. The returned
  // reference lives inside m_Representation.
  return m_Representation.m_VR.empty() ? m_Representation.m_GuessedVR : m_Representation.m_VR;
}

std::wstring CDicomTag::GetName() const {
  if (!m_Name.empty()) return m_Name;
  // The dictionary is asked each time when no name was stored.
  return g_DicomDictionary.LookupName(DictionaryGroup(m_Group), m_Element);
}

bool CDicomTag::IsLongLength() const {
  // True for group 0xFFFE, for values over 0xFFFF bytes, or for a VR the helper reports as
  // long-length.
  return m_Group == 0xFFFE || GetLength() > 0xFFFF || IsLongLengthVR(GetEffectiveVR());
}

uint32_t CDicomTag::StoredLength() const {
  const uint32_t length = GetLength();
  // Zero whenever there are no bytes or the length is undefined, so readers index only a buffer
  // that exists.
  return (m_Data.m_Bytes && length != kUndefinedLength) ? length : 0;
}

// Adds a trailing NUL so the copy can be read as a C string; with no value the result is a
// one-byte buffer holding 0, and null means malloc failed.
HeapBytes CDicomTag::GetValueCopy() const {
  const uint32_t length = StoredLength();
  HeapBytes copy(static_cast<uint8_t*>(malloc(static_cast<size_t>(length) + 1)));
  if (!copy) return copy;
  if (length) memcpy(copy.get(), m_Data.m_Bytes.get(), length);
  copy.get()[length] = 0;
  return copy;
}

std::string_view CDicomTag::StoredBytes() const {
  const auto* bytes = reinterpret_cast<const char*>(m_Data.m_Bytes.get());
  // An empty view when there is no buffer; the view borrows the element's bytes and is invalidated
  // when the value changes.
  return std::string_view(bytes ? bytes : "", StoredLength());
}

std::wstring CDicomTag::GetText(size_t longest) const {
  const std::string_view value = StoredBytes().substr(0, longest);
  // Example: stored bytes "12\0ab" give "12"; the cut to longest happens before the NUL search.
  return WidenLatin1(value.substr(0, value.find('\0')));
}

std::wstring CDicomTag::GetValueText(const std::wstring& charset, size_t longest) const {
  // Text values of 128 bytes or more are shown as "(Long Size Data)".
  return DisplayText(charset, true, longest);
}

std::wstring CDicomTag::GetFullValueText(const std::wstring& charset, size_t longest) const {
  // No placeholder for long values; the decoded text is cut to longest.
  std::wstring text = DisplayText(charset, false, longest);
  if (text.size() > longest) text.resize(longest);
  return text;
}

std::wstring CDicomTag::DisplayText(const std::wstring& charset, bool limit, size_t longest) const {
  const uint32_t length = GetLength();
  // Zero length gives empty text before any VR test.
  if (length == 0) return std::wstring();
  auto decoded = [&]() -> std::wstring {
    if (limit && length >= 128) return L"(Long Size Data)";
    return DecodeDicomTextStart(StoredBytes(), charset, longest);
  };
  const std::wstring& vr = GetEffectiveVR();
  if (vr.empty()) {
    // A short value with control or high bytes is most likely a binary number.
    if (length == 1 || length == 2 || length == 4 || length == 8) {
      const uint8_t* bytes = m_Data.m_Bytes.get();
      const uint32_t stored = StoredLength();
      for (uint32_t i = 0; i < stored; ++i)
        if (bytes[i] < 32 || bytes[i] > 200) return FormatCW("%d", GetInt());
    }
    return decoded();
  }
  if (vr == L"OB" || vr == L"OW")
    return (m_Group == 0x7FE0 && m_Element == 0x0010) ? L"(Frame Data)" : L"(Sequence Data)";
  if (vr == L"SQ") return L"(Sequence Data)";
  // Tests the declared VR only; an element whose VR was only guessed goes on to BinaryValuesText.
  if (IsTextVR(m_Representation.m_VR)) return decoded();
  return BinaryValuesText(longest);
}

std::wstring CDicomTag::BinaryValuesText(size_t longest) const {
  const std::wstring& vr = GetEffectiveVR();
  const uint8_t* bytes = m_Data.m_Bytes.get();
  const uint32_t length = StoredLength();
  // Only the first tag pair is shown, as hex group and element; fewer than 4 bytes give empty
  // text.
  if (vr == L"AT")
    return length >= 4 ? FormatCW("%04X, %04X", LoadLE16(bytes), LoadLE16(bytes + 2)) : std::wstring();
  uint32_t unit;
  std::wstring (*format)(const uint8_t*);
  if (vr == L"US") {
    unit = 2, format = [](const uint8_t* p) { return FormatCW("%d ", LoadLE16(p)); };
  } else if (vr == L"SS") {
    unit = 2, format = [](const uint8_t* p) { return FormatCW("%d ", static_cast<int16_t>(LoadLE16(p))); };
  } else if (vr == L"UL" || vr == L"OL") {
    unit = 4, format = [](const uint8_t* p) { return FormatCW("%u ", LoadLE32(p)); };
  } else if (vr == L"SL") {
    unit = 4, format = [](const uint8_t* p) { return FormatCW("%d ", static_cast<int32_t>(LoadLE32(p))); };
  } else if (vr == L"FL" || vr == L"OF") {
    unit = 4, format = [](const uint8_t* p) { return FormatCW("%f ", static_cast<double>(LoadFloat32(p))); };
  } else if (vr == L"FD" || vr == L"OD") {
    unit = 8, format = [](const uint8_t* p) { return FormatCW("%f ", LoadFloat64(p)); };
  } else if (vr == L"SV") {
    unit = 8, format = [](const uint8_t* p) { return FormatCW("%lld ", static_cast<long long>(LoadLE64(p))); };
  } else if (vr == L"UV" || vr == L"OV") {
    unit = 8, format = [](const uint8_t* p) { return FormatCW("%llu ", static_cast<unsigned long long>(LoadLE64(p))); };
  } else {
    // Text VRs and unknown codes give empty text.
    return std::wstring();
  }
  std::wstring text;
  // A partial trailing unit is skipped. The loop stops once the text reaches longest, but the last
  // value may run past it, since nothing truncates. Example: US bytes 01 00 02 00 give "1 \2 ".
  for (uint32_t offset = 0; offset + unit <= length && text.size() < longest; offset += unit) {
    if (offset) text += L'\\';
    text += format(bytes + offset);
  }
  return text;
}

// Like BinaryValuesText without trailing spaces, with floats at two decimals and DS/IS
// re-formatted; other VRs, OL included, give empty text. The result is cut to longest. Example: FL
// 1.5 gives "1.50".
std::wstring CDicomTag::GetFormattedValueText(size_t longest) const {
  const std::wstring& vr = GetEffectiveVR();
  const uint8_t* bytes = m_Data.m_Bytes.get();
  const uint32_t length = StoredLength();
  std::wstring text;
  auto each = [&](uint32_t unit, auto format) {
    for (uint32_t offset = 0; offset + unit <= length && text.size() < longest; offset += unit) {
      if (offset) text += L'\\';
      text += format(bytes + offset);
    }
  };
  if (vr == L"US") {
    each(2, [](const uint8_t* p) { return FormatCW("%d", LoadLE16(p)); });
  } else if (vr == L"SS") {
    each(2, [](const uint8_t* p) { return FormatCW("%d", static_cast<int16_t>(LoadLE16(p))); });
  } else if (vr == L"UL") {
    each(4, [](const uint8_t* p) { return FormatCW("%u", LoadLE32(p)); });
  } else if (vr == L"SL") {
    each(4, [](const uint8_t* p) { return FormatCW("%d", static_cast<int32_t>(LoadLE32(p))); });
  } else if (vr == L"FL" || vr == L"OF") {
    each(4, [](const uint8_t* p) { return FormatCW("%.2f", static_cast<double>(LoadFloat32(p))); });
  } else if (vr == L"FD") {
    each(8, [](const uint8_t* p) { return FormatCW("%.2f", LoadFloat64(p)); });
  } else if (vr == L"DS" || vr == L"IS") {
    text = FormattedNumbersText(vr == L"DS", longest);
  }
  if (text.size() > longest) text.resize(longest);
  return text;
}

// The whole value: a long list of numbers must not turn into "(Long Size Data)". For a part of
// the text, starts of the value twice as long each time, until the numbers a "\" ends in one
// (the only ones it surely holds whole) make enough text.
std::wstring CDicomTag::FormattedNumbersText(bool decimal, size_t longest) const {
  const auto formatted = [decimal](const std::wstring& numbers) {
    std::wstring text;
    // Trimming first drops the padding, so a padded trailing space does not make an extra piece.
    const std::vector<std::wstring> pieces = SplitValues(TrimWhite(numbers));
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i) text += L'\\';
      text += decimal ? FormatDecimal(ParseDoublePrefix(pieces[i])) : FormatCW("%d", ParseIntPrefix(pieces[i]));
    }
    return text;
  };
  // Doubling stops at npos instead of overflowing. Example: longest 10, value "1.5\2.25\3\4.125\5"
  // (18 chars): the first 10 chars keep "1.5\2.25\", giving "1.50\2.25" (9, too short); with 20
  // the whole value fits, giving "1.50\2.25\3\4.13\5".
  for (size_t wanted = longest;; wanted = wanted < std::wstring::npos / 2 ? 2 * wanted : std::wstring::npos) {
    std::wstring start = GetText(wanted);  // numbers are ASCII
    // GetText also stops at a NUL, so a value holding one is treated as whole here.
    if (start.size() < wanted) return formatted(start);  // the whole value
    const size_t lastSlash = start.rfind(L'\\');
    start.resize(lastSlash == std::wstring::npos ? 0 : lastSlash + 1);
    std::wstring text = formatted(start);
    if (text.size() >= longest) return text;
  }
}

int32_t CDicomTag::GetInt() const {
  // Binary reading is used when the declared VR is an integer VR or no VR is known at all;
  // otherwise text is parsed.
  if (!IsIntegerVR(m_Representation.m_VR) && !GetEffectiveVR().empty()) return GetIntFromText();
  const uint8_t* bytes = m_Data.m_Bytes.get();
  switch (StoredLength()) {
    // Sign-extended: a single byte 0xFF gives -1; lengths other than 1, 2 and 4 give 0.
    case 1: return static_cast<int8_t>(bytes[0]);
    case 2: return static_cast<int16_t>(LoadLE16(bytes));
    case 4: return static_cast<int32_t>(LoadLE32(bytes));
    default: return 0;
  }
}

int32_t CDicomTag::GetIntFromText() const {
  const std::string_view value(reinterpret_cast<const char*>(m_Data.m_Bytes.get()), StoredLength());
  // IS text is parsed as an integer and DS text is truncated to int32; any other declared VR gives
  // 0.
  if (IsIntegerStringVR(m_Representation.m_VR)) return ParseIntegerString(value);
  if (IsDecimalStringVR(m_Representation.m_VR)) return TruncateToInt32(ParseDecimalString(value));
  return 0;
}

double CDicomTag::GetFloat() const {
  // Only a declared float VR counts; 4 bytes are read as float and 8 as double, and any other
  // length gives 0.
  if (!IsFloatVR(m_Representation.m_VR)) return 0;
  switch (StoredLength()) {
    case 4: return LoadFloat32(m_Data.m_Bytes.get());
    case 8: return LoadFloat64(m_Data.m_Bytes.get());
    default: return 0;
  }
}

double CDicomTag::GetDoubleFromText() const {
  // Any declared VR other than DS gives 0.
  if (!IsDecimalStringVR(m_Representation.m_VR)) return 0;
  return ParseDecimalString(std::string_view(reinterpret_cast<const char*>(m_Data.m_Bytes.get()), StoredLength()));
}

// Searches direct children only and returns the first match, or nullptr.
CDicomTag* CDicomTag::FindChild(uint16_t group, uint16_t element) const {
  for (const auto& child : m_Children)
    if (child->m_Group == group && child->m_Element == element) return child.get();
  return nullptr;
}

// Inside this constructor CopyFrom resolves to the pixel-data version, so frames are copied too.
CDicomTag7FE0::CDicomTag7FE0(const CDicomTag7FE0& other) : CDicomTag() { CopyFrom(other); }

void CDicomTag7FE0::FreeFrames() {
  m_Frames.clear();
  m_FrameLengths.clear();
}

void CDicomTag7FE0::CopyFrom(const CDicomTag& source) {
  if (&source == this) return;
  std::vector<HeapBytes> frames;
  std::vector<uint32_t> lengths;
  // Frames come only from a pixel-data source; other sources leave this copy with none.
  if (const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(&source)) {
    const size_t count = std::min(pixels->m_Frames.size(), pixels->m_FrameLengths.size());
    for (size_t k = 0; k < count; ++k) {
      // A null frame is copied as a zero-length, one-byte buffer; pairs beyond the shorter of the
      // two vectors are ignored.
      const uint32_t length = pixels->m_Frames[k] ? pixels->m_FrameLengths[k] : 0;
      HeapBytes frame = CopyBytes(pixels->m_Frames[k].get(), length);
      // A failed allocation stops the loop, keeping the frames copied so far.
      if (!frame) break;
      frames.push_back(std::move(frame));
      lengths.push_back(length);
    }
  }
  // The frames are copied before this element is freed, as in the base CopyFrom.
  FreeFrames();
  CDicomTag::CopyFrom(source);
  m_Frames = std::move(frames);
  m_FrameLengths = std::move(lengths);
}

std::unique_ptr<CDicomTag> CopyDicomTag(const CDicomTag& source) {
  // A pixel-data source is copied as CDicomTag7FE0 with its frames; any other source is copied as
  // a plain CDicomTag.
  if (dynamic_cast<const CDicomTag7FE0*>(&source)) {
    auto copy = std::make_unique<CDicomTag7FE0>();
    copy->CopyFrom(source);
    return copy;
  }
  auto copy = std::make_unique<CDicomTag>();
  copy->CopyFrom(source);
  return copy;
}

bool IsSequenceForm(const CDicomTag& element, bool explicitVR) {
  const std::wstring& vr = element.GetEffectiveVR();
  // SQ always counts as a sequence, whatever its length.
  if (vr == L"SQ") return true;
  if (element.GetLength() != kUndefinedLength) return false;
  // With undefined length, implicit-VR data always counts; explicit-VR data counts only for OB, UN
  // or no known VR.
  return !explicitVR || vr == L"OB" || vr == L"UN" || vr.empty();
}
