// The DICOM stream reader: one pass over a borrowed buffer, every read bounds-checked, every
// value copied once into the element that keeps it.
#include <algorithm>
#include <cstring>

#include "dicom/Deflate.h"
#include "dicom/DicomHeader.h"
#include "platform/ByteOrder.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace {

// Nested data sets (sequence levels) a stream may have; deeper input fails instead of
// exhausting the stack.
constexpr int kMaxNesting = 64;

constexpr uint64_t kPart10HeaderSize = 132;  // preamble and "DICM"

// Storing an element out of order, setting the pixel attributes before Pixel Data and taking a
// bare stream's transfer syntax each walk the elements stored so far. A real stream needs a few
// such walks; one that asks for a walk per element would make the read take quadratic time, so
// a data set whose walks would visit more elements than this in all fails.
constexpr uint64_t kMaxElementsWalked = uint64_t{1} << 24;


// Whether reading the data set in the wrong VR encoding can end in this failure, so that the
// other encoding deserves its attempt. One misread header gives the next element a wrong tag,
// VR or length, and from there the read may run past the end or past what holds it, meet any
// tag, nest deep, store garbage out of order, reach a Pixel Data whose attributes it never
// read, or copy a value as long as the rest of the stream where the right reading would keep
// the frames where they arrived: every failure of the data set can come of it. The stream's
// start is read before the encoding is guessed.
bool WrongEncodingCanCause(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::Truncated:
    case ReadFailure::LengthMismatch:
    case ReadFailure::UnexpectedTag:
    case ReadFailure::BeyondLimits:
    case ReadFailure::UnsizedFrames:
    case ReadFailure::OutOfMemory:
      return true;
    case ReadFailure::None:
    case ReadFailure::NotDicom:
    case ReadFailure::NotInflatable:
      return false;
  }
  return false;
}

bool IsPixelDataTag(uint16_t group, uint16_t element) { return group == 0x7FE0 && element == 0x0010; }

uint32_t TagKey(uint16_t group, uint16_t element) { return (static_cast<uint32_t>(group) << 16) | element; }

// Counts the elements that walks over the stored list visit.
class WalkBudget {
 public:
  // False once the walks would have visited too many elements.
  bool Walk(const CTagArray& set) {
    m_Walked += set.m_Tags.size();
    return m_Walked <= kMaxElementsWalked;
  }
  // AddTag walks the list only for an element that does not sort after the last one.
  bool Store(const CTagArray& set, uint16_t group, uint16_t element) {
    if (set.m_Tags.empty()) return true;
    const CDicomTag& last = *set.m_Tags.back();
    return TagKey(last.m_Group, last.m_Element) <= TagKey(group, element) || Walk(set);
  }

 private:
  uint64_t m_Walked = 0;
};

// Copies `count` bytes from `offset` of a big-endian OW value into `frame` with its 16-bit
// words swapped. The words are those of the whole value, so a frame that starts or ends in the
// middle of a word still gets the right byte; an odd last byte of the value stays as it is.
void CopySwappedWords(uint8_t* frame, const uint8_t* value, uint64_t valueLength, uint64_t offset, uint64_t count) {
  if (offset % 2 == 0 && (count % 2 == 0 || offset + count == valueLength)) {
    memcpy(frame, value + offset, count);
    SwapUnitsInPlace(frame, count, 2);
    return;
  }
  for (uint64_t j = 0; j < count; ++j) {
    const uint64_t i = offset + j;
    const uint64_t partner = i ^ 1;
    frame[j] = partner < valueLength ? value[partner] : value[i];
  }
}

// An element as the stream introduces it. Its name is left to CDicomTag::GetName, which looks
// it up in the dictionary when it is asked for: looking up and copying every name here would
// cost more than the rest of the parse. Implicit VR takes the dictionary's VR; in explicit VR
// the stream's follows at once.
std::unique_ptr<CDicomTag> NewElement(uint16_t group, uint16_t element, bool explicitVR) {
  if (IsPixelDataTag(group, element)) return std::make_unique<CDicomTag7FE0>(group, element);
  auto tag = std::make_unique<CDicomTag>();
  tag->m_Group = group;
  tag->m_Element = element;
  if (element == 0x0000) {
    // The one name GetName does not find for every group.
    tag->m_Name = L"Group Length";
    tag->m_Representation.m_VR = L"UL";
  } else if (!explicitVR) {
    tag->SetVRFromDictionary();
  }
  return tag;
}

// An item or fragment (FFFE,E000): the dictionary has neither name nor VR for it.
std::unique_ptr<CDicomTag> NewItem() {
  auto item = std::make_unique<CDicomTag>();
  item->m_Group = kItemGroup;
  item->m_Element = kItem;
  return item;
}

CDicomTag& AppendChild(CDicomTag& parent, std::unique_ptr<CDicomTag> child) {
  child->m_Parent = &parent;
  parent.m_Children.push_back(std::move(child));
  return *parent.m_Children.back();
}

}  // namespace

bool IsValidVR(std::wstring_view vr) {
  static const wchar_t* const kCodes[] = {L"AE", L"AS", L"CS", L"DA", L"DS", L"DT", L"IS", L"LO", L"LT", L"PN",
                                          L"SH", L"ST", L"TM", L"UC", L"UI", L"UN", L"UR", L"UT", L"AT", L"OF",
                                          L"FL", L"FD", L"SL", L"SS", L"UL", L"US", L"OB", L"OW", L"SQ"};
  if (vr.size() != 2) return false;
  for (const wchar_t* code : kCodes)
    if (EqualsNoCaseAscii(vr, code)) return true;
  return false;
}

bool CDicomHeader::LoadFromMemory(const uint8_t* bytes, uint64_t size, uint64_t maxInflated,
                                  ArrivalBuffer* arrival) {
  Clear();
  m_ReadFailure = ReadFailure::None;
  m_ReadFailurePosition = 0;
  if (!bytes) return false;
  m_Input = bytes;
  m_InputSize = size;
  m_Arrival = arrival;
  m_Position = 0;
  m_MaxInflatedSize = maxInflated;
  // A data set that parses is kept, however few its elements: a Raw Data object may hold
  // little more than its UIDs.
  bool ok = ReadStream();
  if (ok) {
    ReadAttributes(m_Tags);
    // The data set is whole all the same: only its frames cannot be shown.
    if (IsPaletteColor() && !ReadPaletteLut(m_Tags)) {
      for (auto& lut : m_Palette) lut = PaletteLut();
      m_PaletteUnreadable = true;
    }
  }
  m_Input = nullptr;
  m_InputSize = 0;
  m_Position = 0;
  m_Arrival = nullptr;
  m_InflatedInput.reset();
  if (!ok) Clear();
  return ok;
}

bool CDicomHeader::ReadStream() {
  bool part10 = false;
  if (m_InputSize < kPart10HeaderSize) {
    m_HasPreamble = false;
    m_ExplicitVR = false;
  } else {
    memcpy(m_Preamble, m_Input, sizeof m_Preamble);
    memcpy(m_Magic, m_Input + sizeof m_Preamble, sizeof m_Magic);
    if (IsPapyrusFile()) return Fail(ReadFailure::NotDicom);
    part10 = memcmp(m_Magic, "DICM", 4) == 0;
    if (part10) {
      m_HasPreamble = true;
      m_Position = kPart10HeaderSize;
      // The probe only gates: group 0002 is always explicit VR little endian.
      if (!ProbeLittleEndian() && !ProbeBigEndian()) return Fail(ReadFailure::NotDicom);
      if (!ReadMetaGroup()) return false;
      UpdateEncodingFromTransferSyntax();
      if (IsDeflated() && !InflateRestOfInput()) return Fail(ReadFailure::NotInflatable);
    } else {
      // Where an explicit-VR stream has the VR of its first element.
      m_HasPreamble = false;
      const wchar_t vr[2] = {m_Input[4], m_Input[5]};
      m_ExplicitVR = IsValidVR(std::wstring_view(vr, 2));
    }
  }
  if (!part10) {
    if (ProbeLittleEndian())
      m_LittleEndian = true;
    else if (ProbeBigEndian())
      m_LittleEndian = false;
    else
      return Fail(ReadFailure::NotDicom);
  }

  // A wrong guess of the VR encoding is put right by reading the data set once more in the
  // other one. A third attempt with the first guess would repeat the first exactly, so none
  // is made.
  const uint64_t start = m_Position;
  const size_t kept = m_Tags.size();
  const bool explicitVR = m_ExplicitVR, littleEndian = m_LittleEndian;
  auto rewind = [&](bool explicitFlag) {
    m_Position = start;
    m_Tags.resize(kept);
    m_ExplicitVR = explicitFlag;
    m_LittleEndian = littleEndian;
    // Fields taken from a failed attempt's elements must not outlive it.
    ResetPixelAttributes();
  };
  const bool inflated = m_InflatedInput != nullptr;
  if (!ReadDataSet()) {
    if (!WrongEncodingCanCause(m_ReadFailure)) return false;
    const ReadFailure firstFailure = m_ReadFailure;
    const uint64_t firstFailurePosition = m_ReadFailurePosition;
    m_ReadFailure = ReadFailure::None;
    rewind(!explicitVR);
    if (!ReadDataSet()) {
      // The attempt that read farther says best what is wrong with the stream.
      if (firstFailurePosition >= m_ReadFailurePosition) {
        m_ReadFailure = firstFailure;
        m_ReadFailurePosition = firstFailurePosition;
      }
      rewind(explicitVR);
      return false;
    }
    StoreTransferSyntax(m_ExplicitVR ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2");
  } else if (inflated) {
    // The data set is explicit VR little endian now, and is written so.
    StoreTransferSyntax("1.2.840.10008.1.2.1");
  }
  m_ReadAsImplicitVR = !m_ExplicitVR;
  return true;
}

void CDicomHeader::StoreTransferSyntax(const char* uid) {
  CDicomTag syntax(0x0002, 0x0010);
  syntax.SetValue(reinterpret_cast<const uint8_t*>(uid), static_cast<uint32_t>(strlen(uid)));
  SetTag(&syntax);
}

bool CDicomHeader::IsDeflated() const {
  const CDicomTag* syntax = FindTag(0x0002, 0x0010);
  return syntax && IsDeflatedTransferSyntax(TrimWhite(syntax->GetText(kWholeValue)));
}

bool CDicomHeader::InflateRestOfInput() {
  uint64_t size = 0;
  if (InflateDataSet(m_Input + m_Position, m_InputSize - m_Position, m_MaxInflatedSize, m_InflatedInput, size) !=
      InflateResult::Inflated)
    return false;
  m_Input = m_InflatedInput.get();
  m_InputSize = size;
  m_Position = 0;
  return true;
}

bool CDicomHeader::IsPapyrusFile() const {
  return m_InputSize >= 7 &&
         EqualsNoCaseAscii(std::string_view(reinterpret_cast<const char*>(m_Input), 7), "PAPYRUS");
}

bool CDicomHeader::ProbeLittleEndian() const {
  return HasBytes(4) && LoadLE16(m_Input + m_Position) <= 0x0028 && LoadLE16(m_Input + m_Position + 2) <= 0x0028;
}

bool CDicomHeader::ProbeBigEndian() const {
  return HasBytes(4) && LoadBE16(m_Input + m_Position) <= 0x0028 && LoadBE16(m_Input + m_Position + 2) <= 0x0028;
}

bool CDicomHeader::ReadMetaGroup() {
  WalkBudget budget;
  for (;;) {
    uint16_t group, number;
    if (!ReadTag(group, number)) return false;
    if (group != 0x0002) {
      m_Position -= 4;
      m_ExplicitVR = false;  // without (0002,0010) the data set is implicit VR little endian
      return true;
    }
    auto element = NewElement(group, number, m_ExplicitVR);
    if (!ReadVRAndLength(*element)) return false;
    const uint32_t length = element->GetLength();
    if (length == kUndefinedLength) return Fail(ReadFailure::LengthMismatch);
    if (!HasBytes(length)) return Fail(ReadFailure::Truncated);
    if (length && !ReadValue(*element)) return false;
    if (!budget.Store(*this, group, number)) return Fail(ReadFailure::BeyondLimits);
    AddTag(std::move(element), true);
    m_Position += length;
  }
}

void CDicomHeader::UpdateEncodingFromTransferSyntax() {
  for (const auto& tag : m_Tags) {
    if (tag->m_Group > 0x0002) return;
    if (tag->m_Group != 0x0002 || tag->m_Element != 0x0010) continue;
    m_LittleEndian = true;
    // Up to the first NUL: a padding NUL ends the UID, a trailing space does not.
    const std::wstring uid = tag->GetText(kWholeValue);
    if (EqualsNoCaseAscii(uid, L"1.2.840.10008.1.2.1")) {
      m_ExplicitVR = true;
    } else if (EqualsNoCaseAscii(uid, L"1.2.840.10008.1.2.2")) {
      m_ExplicitVR = true;
      m_LittleEndian = false;
    } else if (EqualsNoCaseAscii(uid, L"1.2.840.10008.1.2") || EqualsNoCaseAscii(uid, L"1.2.840.10008.1.20")) {
      m_ExplicitVR = false;
    } else {
      // Every compressed syntax is explicit VR little endian.
      m_ExplicitVR = uid.find(L"1.2.840.10008") != std::wstring::npos;
    }
    return;
  }
}

bool CDicomHeader::ReadDataSet() {
  m_GroupLengths = false;
  WalkBudget budget;
  for (;;) {
    uint16_t group, number;
    if (!ReadTag(group, number)) return false;
    if (number == 0x0000) m_GroupLengths = true;
    if (group == 0x8000) return Fail(ReadFailure::UnexpectedTag);
    if (group == 0x0000 && m_Tags.size() > 50) return Fail(ReadFailure::UnexpectedTag);
    const bool pixelData = IsPixelDataTag(group, number);
    // Whether Pixel Data is native depends on the attributes before it.
    if (pixelData) {
      if (!budget.Walk(*this)) return Fail(ReadFailure::BeyondLimits);
      ReadAttributes(m_Tags);
    }
    std::unique_ptr<CDicomTag> element = NewElement(group, number, m_ExplicitVR);
    if (!ReadVRAndLength(*element)) return false;
    const uint32_t length = element->GetLength();
    if (length != kUndefinedLength && !HasBytes(length)) return Fail(ReadFailure::Truncated);

    if (IsSequenceHere(*element, ElementContext::TopLevel)) {
      if (!ReadSequence(*element, 1)) return false;
      if (!budget.Store(*this, group, number)) return Fail(ReadFailure::BeyondLimits);
      AddTag(std::move(element), true);
    } else if (pixelData && (length == kUndefinedLength || !IsUncompressed())) {
      if (!ReadEncapsulatedPixelData(*element)) return false;
      if (!budget.Store(*this, group, number)) return Fail(ReadFailure::BeyondLimits);
      AddTag(std::move(element), true);
    } else {
      if (length == kUndefinedLength) return Fail(ReadFailure::LengthMismatch);
      if (length) {
        const bool read = pixelData ? ReadNativePixelData(static_cast<CDicomTag7FE0&>(*element))
                                    : ReadValue(*element);
        if (!read) return false;
      }
      const bool transferSyntax = group == 0x0002 && number == 0x0010;
      if (!budget.Store(*this, group, number)) return Fail(ReadFailure::BeyondLimits);
      AddTag(std::move(element), true);
      // A bare stream follows its own transfer syntax from here on.
      if (transferSyntax && !m_HasPreamble) {
        if (!budget.Walk(*this)) return Fail(ReadFailure::BeyondLimits);
        UpdateEncodingFromTransferSyntax();
      }
      m_Position += length;
    }
    if (m_Position == m_InputSize) return true;
  }
}

bool CDicomHeader::IsSequenceHere(const CDicomTag& element, ElementContext context) const {
  const std::wstring& vr = element.m_Representation.m_VR;
  if (vr == L"SQ") return true;
  if (element.GetLength() != kUndefinedLength) return false;
  if (!m_ExplicitVR || vr == L"UN") return true;
  return context == ElementContext::DefinedItem && vr == L"OB";
}

uint16_t CDicomHeader::Load16(uint64_t at) const {
  return m_LittleEndian ? LoadLE16(m_Input + at) : LoadBE16(m_Input + at);
}

uint32_t CDicomHeader::Load32(uint64_t at) const {
  return m_LittleEndian ? LoadLE32(m_Input + at) : LoadBE32(m_Input + at);
}

bool CDicomHeader::ReadTag(uint16_t& group, uint16_t& element) {
  if (!HasBytes(4)) return Fail(ReadFailure::Truncated);
  group = Load16(m_Position);
  element = Load16(m_Position + 2);
  m_Position += 4;
  return true;
}

bool CDicomHeader::ReadVRAndLength(CDicomTag& element) {
  CTagData& data = element.m_Data;
  data.m_ShortLength = 0;
  data.m_LongLength = 0;
  if (!HasBytes(4)) return Fail(ReadFailure::Truncated);
  if (!m_ExplicitVR) {
    // Implicit VR is little endian by definition (PS3.5 A.1).
    data.m_LongLength = LoadLE32(m_Input + m_Position);
    m_Position += 4;
  } else {
    const wchar_t vr[2] = {m_Input[m_Position], m_Input[m_Position + 1]};
    element.SetVR(std::wstring(vr, 2));
    const uint16_t shortLength = Load16(m_Position + 2);
    m_Position += 4;
    if (shortLength == 0 && IsLongLengthVR(element.m_Representation.m_VR)) {
      // Those two bytes were the reserved field; the 32-bit length follows.
      if (!HasBytes(4)) return Fail(ReadFailure::Truncated);
      data.m_LongLength = Load32(m_Position);
      m_Position += 4;
    } else {
      data.m_ShortLength = shortLength;
    }
  }
  element.m_ValueOffset = m_Position;
  return true;
}

bool CDicomHeader::ReadValue(CDicomTag& element) {
  const uint32_t length = element.GetLength();
  element.m_ValueOffset = m_Position;
  if (!element.SetValue(m_Input + m_Position, length)) return Fail(ReadFailure::OutOfMemory);
  if (!m_LittleEndian) {
    // Padding only appends, so the first `length` bytes are the value as read.
    const size_t unit = BigEndianSwapUnit(element.GetEffectiveVR());
    if (unit > 1) SwapUnitsInPlace(element.m_Data.m_Bytes.get(), length, unit);
  }
  return true;
}

bool CDicomHeader::ReadNativePixelData(CDicomTag7FE0& pixels) {
  const uint64_t length = pixels.GetLength();
  pixels.m_ValueOffset = m_Position;
  uint64_t frameBits, total;
  if (!NativeFrameBits(frameBits)) return Fail(ReadFailure::UnsizedFrames);
  // Frames that do not end on a byte (1 bit allocated: they follow one another bit by bit),
  // that have no size, or that the value is too short to hold, are not cut into buffers: the
  // value is kept as it is, and so is written back; only the frames that lie within it can be
  // shown.
  if (frameBits == 0 || frameBits % 8 != 0 || frameBits / 8 > 0xFFFFFFFFu ||
      __builtin_mul_overflow(uint64_t{m_FrameCount}, frameBits / 8, &total) || length < total)
    return ReadValue(pixels);
  const uint64_t frameSize = frameBits / 8;

  const uint8_t* value = m_Input + m_Position;
  const bool swap = !m_LittleEndian && pixels.m_Representation.m_VR == L"OW";
  // Bytes of the value beyond the frames and their pad byte (a Number of Frames that says too
  // few, padding) are kept too, in one more buffer after the last frame.
  const uint64_t rest = length > total + (total & 1) ? length - total : 0;
  pixels.m_Frames.reserve(m_FrameCount + (rest ? 1 : 0));
  pixels.m_FrameLengths.reserve(m_FrameCount + (rest ? 1 : 0));
  auto addBuffer = [&](uint64_t offset, uint64_t size) {
    // Received frames stay where they arrived (an inflated input is not the arrival's).
    HeapBytes buffer(swap || !m_Arrival ? nullptr : static_cast<uint8_t*>(m_Arrival->TakeBlock(value + offset, size)));
    if (!buffer) {
      buffer.reset(static_cast<uint8_t*>(AllocateLargeBlock(size)));
      if (!buffer) return false;
      PrefaultForWriting(buffer.get(), size);
      if (swap)
        CopySwappedWords(buffer.get(), value, length, offset, size);
      else
        memcpy(buffer.get(), value + offset, size);
    }
    pixels.m_Frames.push_back(std::move(buffer));
    pixels.m_FrameLengths.push_back(static_cast<uint32_t>(size));
    return true;
  };
  for (uint64_t k = 0; k < m_FrameCount; ++k)
    if (!addBuffer(k * frameSize, frameSize)) return Fail(ReadFailure::OutOfMemory);
  return rest == 0 || addBuffer(total, rest) || Fail(ReadFailure::OutOfMemory);
}

std::unique_ptr<CDicomTag> CDicomHeader::ReadNestedElement(ElementContext context, int depth, bool& structured) {
  structured = false;
  uint16_t group, number;
  if (!ReadTag(group, number)) return nullptr;
  std::unique_ptr<CDicomTag> element = NewElement(group, number, m_ExplicitVR);
  if (!ReadVRAndLength(*element)) return nullptr;
  const uint32_t length = element->GetLength();
  if (length != kUndefinedLength && !HasBytes(length)) {
    Fail(ReadFailure::Truncated);
    return nullptr;
  }
  if (IsPixelDataTag(group, number) && length == kUndefinedLength) {
    structured = true;
    return ReadEncapsulatedPixelData(*element) ? std::move(element) : nullptr;
  }
  if (IsSequenceHere(*element, context)) {
    structured = true;
    return ReadSequence(*element, depth + 1) ? std::move(element) : nullptr;
  }
  if (length == kUndefinedLength) {
    Fail(ReadFailure::LengthMismatch);
    return nullptr;
  }
  if (length && !ReadValue(*element)) return nullptr;
  m_Position += length;
  return element;
}

bool CDicomHeader::ReadSequence(CDicomTag& sequence, int depth) {
  if (depth > kMaxNesting) return Fail(ReadFailure::BeyondLimits);
  sequence.m_ValueOffset = m_Position;
  // UN of undefined length holds implicit VR little endian items (PS3.5 6.2.2); once read it
  // is a sequence like any other, and is written as one.
  const bool unknown = m_ExplicitVR && sequence.m_Representation.m_VR == L"UN";
  const bool explicitVR = m_ExplicitVR, littleEndian = m_LittleEndian;
  if (unknown) {
    m_ExplicitVR = false;
    m_LittleEndian = true;
  }
  const bool ok = ReadSequenceItems(sequence, depth);
  m_ExplicitVR = explicitVR;
  m_LittleEndian = littleEndian;
  if (ok && unknown) sequence.SetVR(L"SQ");
  return ok;
}

bool CDicomHeader::ReadSequenceItems(CDicomTag& sequence, int depth) {
  const uint32_t length = sequence.GetLength();
  if (length != kUndefinedLength) {
    if (!HasBytes(length)) return Fail(ReadFailure::Truncated);
    // Checked by stream positions: values padded in memory must not change the sums.
    const uint64_t end = m_Position + length;
    uint64_t itemsSize = 0;
    while (m_Position < end) {
      if (BytesBefore(end) < 8) return Fail(ReadFailure::LengthMismatch);
      // Lax senders close a sequence of defined length with the delimiter too, which PS3.5
      // 7.5 keeps to undefined lengths: the items end there. The sequence still spans its
      // length, so what holds it reads on where that length says; whatever lies between the
      // delimiter and that end belongs to no item.
      if (PeekDelimiter(kSequenceDelimiter)) {
        m_Position = end;
        // Its length becomes that of what it keeps.
        if (itemsSize < kUndefinedLength) sequence.m_Data.m_LongLength = static_cast<uint32_t>(itemsSize);
        return true;
      }
      if (!ReadItemTag()) return false;
      const uint32_t itemLength = Load32(m_Position);
      m_Position += 4;
      if (itemLength != kUndefinedLength && itemLength > BytesBefore(end)) return Fail(ReadFailure::LengthMismatch);
      auto item = NewItem();
      item->m_Data.m_LongLength = itemLength;
      item->m_ValueOffset = m_Position;
      CDicomTag& added = AppendChild(sequence, std::move(item));
      if (itemLength != 0 && !ReadItem(added, depth)) return false;
      itemsSize += ItemEncodedSize(added);
    }
    return m_Position == end || Fail(ReadFailure::LengthMismatch);
  }
  const bool fragments = sequence.m_Representation.m_VR == L"OB";
  for (;;) {
    if (PeekDelimiter(kSequenceDelimiter)) {
      if (!HasBytes(8)) return Fail(ReadFailure::Truncated);
      m_Position += 8;
      return true;
    }
    if (!ReadItemTag()) return false;
    if (!HasBytes(4)) return Fail(ReadFailure::Truncated);
    const uint32_t itemLength = Load32(m_Position);
    m_Position += 4;
    auto item = NewItem();
    item->m_Data.m_LongLength = itemLength;
    item->m_ValueOffset = m_Position;
    CDicomTag& added = AppendChild(sequence, std::move(item));
    if (fragments) {
      // Raw fragments: the item's bytes are its value.
      added.SetVR(L"OB");
      added.m_Data.m_LongLength = 0;
      if (itemLength == kUndefinedLength) return Fail(ReadFailure::LengthMismatch);
      if (!HasBytes(itemLength)) return Fail(ReadFailure::Truncated);
      if (itemLength && !added.SetValue(m_Input + m_Position, itemLength)) return Fail(ReadFailure::OutOfMemory);
      m_Position += itemLength;
    } else {
      if (itemLength != kUndefinedLength && !HasBytes(itemLength)) return Fail(ReadFailure::Truncated);
      if (itemLength != 0 && !ReadItem(added, depth)) return false;
    }
  }
}

bool CDicomHeader::ReadItem(CDicomTag& item, int depth) {
  const uint32_t length = item.GetLength();
  if (length == 0) return true;
  if (length == kUndefinedLength) {
    for (;;) {
      if (PeekDelimiter(kItemDelimiter)) return ReadItemDelimiter();
      bool structured;
      std::unique_ptr<CDicomTag> child = ReadNestedElement(ElementContext::UndefinedItem, depth, structured);
      if (!child) return false;
      AppendChild(item, std::move(child));
      // A stream may end right after a nested sequence or Pixel Data, delimiters left out.
      if (structured && m_Position == m_InputSize) return true;
    }
  }
  const uint64_t end = m_Position + length;  // the caller checked that it lies in the input
  while (m_Position < end) {
    bool structured;
    std::unique_ptr<CDicomTag> child = ReadNestedElement(ElementContext::DefinedItem, depth, structured);
    if (!child) return false;
    AppendChild(item, std::move(child));
  }
  return m_Position == end || Fail(ReadFailure::LengthMismatch);
}

bool CDicomHeader::ReadItemTag() {
  uint16_t group, element;
  if (!ReadTag(group, element)) return false;
  return (group == kItemGroup && element == kItem) || Fail(ReadFailure::UnexpectedTag);
}

bool CDicomHeader::ReadItemDelimiter() {
  uint16_t group, element;
  if (!ReadTag(group, element)) return false;
  if (group != kItemGroup || element != kItemDelimiter) return Fail(ReadFailure::UnexpectedTag);
  if (!HasBytes(4)) return Fail(ReadFailure::Truncated);
  if (Load32(m_Position) != 0) return Fail(ReadFailure::LengthMismatch);
  m_Position += 4;
  return true;
}

bool CDicomHeader::PeekDelimiter(uint16_t element) const {
  return HasBytes(4) && Load16(m_Position) == kItemGroup && Load16(m_Position + 2) == element;
}

bool CDicomHeader::ReadEncapsulatedPixelData(CDicomTag& pixels) {
  pixels.m_ValueOffset = m_Position;
  const uint32_t length = pixels.GetLength();
  // Fragments lie inside the element: up to its end, or for the undefined length the input's.
  const uint64_t end = length == kUndefinedLength ? m_InputSize : m_Position + length;
  return ReadOffsetTable(pixels, end) && ReadFragments(pixels, end);
}

bool CDicomHeader::ReadOffsetTable(CDicomTag& pixels, uint64_t end) {
  if (BytesBefore(end) < 8) return Fail(ReadFailure::LengthMismatch);
  return ReadItemTag() && ReadFragment(pixels, end);
}

bool CDicomHeader::ReadFragments(CDicomTag& pixels, uint64_t end) {
  if (pixels.GetLength() != kUndefinedLength) {
    while (m_Position < end) {
      if (BytesBefore(end) < 8) return Fail(ReadFailure::LengthMismatch);
      if (!ReadItemTag() || !ReadFragment(pixels, end)) return false;
    }
    return true;
  }
  for (;;) {
    uint16_t group, element;
    if (!ReadTag(group, element)) return false;
    if (group != kItemGroup) return Fail(ReadFailure::UnexpectedTag);
    if (element == kSequenceDelimiter) {
      if (!HasBytes(4)) return Fail(ReadFailure::Truncated);
      m_Position += 4;  // its length is not examined
      return true;
    }
    if (element != kItem) return Fail(ReadFailure::UnexpectedTag);
    if (!ReadFragment(pixels, end)) return false;
    // A stream may end with its last fragment, the delimiter left out.
    if (m_Position == m_InputSize) return true;
  }
}

bool CDicomHeader::ReadFragment(CDicomTag& pixels, uint64_t end) {
  if (!HasBytes(4)) return Fail(ReadFailure::Truncated);
  const uint32_t length = Load32(m_Position);
  m_Position += 4;
  if (length > BytesBefore(end)) return Fail(end == m_InputSize ? ReadFailure::Truncated : ReadFailure::LengthMismatch);
  auto fragment = NewItem();
  fragment->m_ValueOffset = m_Position;
  if (length && !fragment->SetValue(m_Input + m_Position, length)) return Fail(ReadFailure::OutOfMemory);
  AppendChild(pixels, std::move(fragment));
  m_Position += length;
  return true;
}

bool CDicomHeader::Fail(ReadFailure failure) {
  if (m_ReadFailure == ReadFailure::None) {
    m_ReadFailure = failure;
    m_ReadFailurePosition = m_Position;
  }
  return false;
}

const char* ReadFailureText(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::None: return "none";
    case ReadFailure::NotDicom: return "it does not begin as a DICOM data set";
    case ReadFailure::Truncated: return "it ends inside an element";
    case ReadFailure::LengthMismatch: return "a length disagrees with the sequence, item or Pixel Data around it";
    case ReadFailure::UnexpectedTag: return "a tag stands where it may not (a missing or misplaced item or delimiter)";
    case ReadFailure::BeyondLimits: return "its sequences nest over 64 deep, or too many elements are out of order";
    case ReadFailure::UnsizedFrames: return "its attributes give the frames of its Pixel Data no size";
    case ReadFailure::NotInflatable: return "it does not inflate within the size allowed";
    case ReadFailure::OutOfMemory: return "the memory ran out";
  }
  return "unknown";
}

uint64_t CDicomHeader::ItemEncodedSize(CDicomTag& item) {
  const uint64_t size = CTagArray::ItemEncodedSize(item);
  if (item.GetLength() != kUndefinedLength && size - 8 <= 0xFFFFFFFEu) {
    item.m_Data.m_ShortLength = 0;
    item.m_Data.m_LongLength = static_cast<uint32_t>(size - 8);
  }
  return size;
}
