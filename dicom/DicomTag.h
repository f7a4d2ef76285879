#pragma once
// One data element in memory: tag, name, VR, value bytes and, for sequences, items and
// encapsulated Pixel Data, its child elements.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/DicomVR.h"
#include "platform/Memory.h"

// A heap block of malloc or AllocateLargeBlock (value bytes, frame buffers, value copies).
struct FreeDeleter {
  void operator()(void* p) const { FreeBlock(p); }
};
using HeapBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// The length that marks a sequence, item or encapsulated Pixel Data whose content lies in
// the children.
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;

// The `longest` of a text getter's caller that needs the value whole: a comparison, a file
// name, the export, the report's document. A window that shows a value reads it through
// ShownText (dicom/ShownText.h) instead, only as far as it shows it.
constexpr size_t kWholeValue = std::wstring::npos;

// The tags of items and delimiters (group FFFE, PS3.5 7.5).
constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000;
constexpr uint16_t kItemDelimiter = 0xE00D;
constexpr uint16_t kSequenceDelimiter = 0xE0DD;

// The value of one element. At most one of the two lengths is non-zero; which one carries the
// length is decided when the value is set (see CDicomTag::SetValue). m_Bytes is exactly the
// value length long, binary numbers little endian; null for an empty value or the undefined
// length.
class CTagData {
 public:
  CTagData() = default;
  virtual ~CTagData() = default;
  CTagData(const CTagData&) = delete;
  CTagData& operator=(const CTagData&) = delete;

  // Frees the bytes and zeroes both lengths.
  void Free();

  uint16_t m_ShortLength = 0;
  uint32_t m_LongLength = 0;
  HeapBytes m_Bytes;
};

class CDicomTag {
 public:
  CDicomTag() = default;
  // Empty value; VR and name from the dictionary.
  CDicomTag(uint16_t group, uint16_t element);
  // A deep copy (CopyFrom).
  CDicomTag(const CDicomTag& other);
  CDicomTag& operator=(const CDicomTag&) = delete;
  virtual ~CDicomTag() = default;

  // Frees the value, deletes the children and resets every field.
  void Clear();
  // Deep copy of tag, texts, value offset, lengths, bytes and children; every copied child
  // points to its new holder. This element keeps the source's parent pointer.
  void CopyFrom(const CDicomTag& source);

  // Element 0000 gets "UL" / "Group Length"; other tags what the dictionary has under their
  // folded group. False (nothing changed) for a tag the dictionary lacks.
  bool SetVRFromDictionary();
  bool SetNameFromDictionary();
  void SetVR(const std::wstring& vr);  // stored upper case
  // Copies the bytes as the new value (32-bit length for long-length elements and values over
  // 65535 bytes) and pads it. False for null bytes, a zero length or no memory.
  bool SetValue(const uint8_t* bytes, uint32_t length);
  // Pads an odd value to even length as its VR wants (PS3.5 6.2).
  void PadValue();

  uint32_t GetLength() const { return m_Data.m_LongLength ? m_Data.m_LongLength : m_Data.m_ShortLength; }
  // "SQ" for an element with children; else the VR; else the guess from the value bytes,
  // made on the first call.
  std::wstring GetVR();
  // m_VR, else m_GuessedVR; never guesses.
  const std::wstring& GetEffectiveVR() const;
  // m_Name, else the dictionary's name of the tag.
  std::wstring GetName() const;
  bool IsLongLength() const;
  // The value bytes plus a terminating NUL; the caller owns the copy. Null without memory.
  HeapBytes GetValueCopy() const;
  // The bytes up to the first NUL as plain text (for UIDs, codes, dates). Here and below, a
  // `longest` gives only the text's first `longest` characters, made from no more of the
  // value than they need: a value of megabytes shown cut costs as little as a short one.
  // There is no default: kWholeValue asks for the whole text.
  std::wstring GetText(size_t longest) const;
  // The display text; texts of 128 bytes or more show as "(Long Size Data)".
  std::wstring GetValueText(const std::wstring& charset, size_t longest) const;
  // The display text without that limit.
  std::wstring GetFullValueText(const std::wstring& charset, size_t longest) const;
  // Short numeric text for image annotations ("0.50\1.25"); empty for non-numeric VRs.
  std::wstring GetFormattedValueText(size_t longest) const;

  int32_t GetInt() const;
  int32_t GetIntFromText() const;
  double GetFloat() const;
  double GetDoubleFromText() const;

  CDicomTag* FindChild(uint16_t group, uint16_t element) const;
  // The value bytes that are really there: the value length, or 0 for null bytes or the
  // undefined length.
  uint32_t StoredLength() const;

  uint16_t m_Group = 0;
  uint16_t m_Element = 0;
  std::wstring m_Name;
  std::vector<std::unique_ptr<CDicomTag>> m_Children;
  CDicomVR m_Representation;
  CTagData m_Data;
  CDicomTag* m_Parent = nullptr;  // not owned; null for a top-level element
  uint64_t m_ValueOffset = 0;     // of the value in the stream it was read from

 private:
  std::string_view StoredBytes() const;
  std::wstring DisplayText(const std::wstring& charset, bool limit, size_t longest) const;
  std::wstring BinaryValuesText(size_t longest) const;
  std::wstring FormattedNumbersText(bool decimal, size_t longest) const;
};

// The Pixel Data element (7FE0,0010): may also hold native pixel data as one heap buffer per
// frame; the element's own value bytes then stay empty. A value that holds more than its
// frames keeps the rest in one more buffer after the last frame, so that the buffers together
// are the value as it was read. Frames that do not end on a byte boundary (1 bit allocated),
// or a value too short for the frames its attributes give, get no buffers: the value stays the
// element's own (CTagArray::NativeFrameBitOffset finds each frame in it).
class CDicomTag7FE0 : public CDicomTag {
 public:
  CDicomTag7FE0(uint16_t group = 0x7FE0, uint16_t element = 0x0010) : CDicomTag(group, element) {}
  CDicomTag7FE0(const CDicomTag7FE0& other);
  ~CDicomTag7FE0() override = default;

  // CDicomTag::CopyFrom, after dropping this element's frames; the frames are copied too when
  // the source is a CDicomTag7FE0 (up to the first buffer that cannot be allocated).
  void CopyFrom(const CDicomTag& source);
  void FreeFrames();

  std::vector<HeapBytes> m_Frames;
  std::vector<uint32_t> m_FrameLengths;
};

// A deep copy of the same class (a CDicomTag7FE0 stays one).
std::unique_ptr<CDicomTag> CopyDicomTag(const CDicomTag& source);

// Whether the element is encoded as a sequence (items and delimiters rather than value bytes):
// VR "SQ", or an undefined length with implicit VR, with VR "OB", "UN" or no VR at all. The
// one rule for encoded sizes, group lengths and the writer.
bool IsSequenceForm(const CDicomTag& element, bool explicitVR);
