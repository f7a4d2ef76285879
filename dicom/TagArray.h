#pragma once
// A DICOM data set in memory: its pixel attributes, its top-level elements in ascending tag
// order and the flags that say how it is (or will be) encoded.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dicom/DicomTag.h"
#include "imaging/PixelModule.h"

class CTagArray : public CPixelModule {
 public:
  CTagArray() = default;
  ~CTagArray() override = default;
  CTagArray(const CTagArray&) = delete;
  CTagArray& operator=(const CTagArray&) = delete;

  // Takes the element. Without order checking it is appended. With it, an element without a
  // VR gets its guessed one, and an element that does not sort after the last one is stored
  // in its place (replacing the contents of an element of the same tag). False for null, or
  // when the element's value could not be copied into its place.
  bool AddTag(std::unique_ptr<CDicomTag> element, bool checkOrder);
  // Stores a copy: into the first element of the same tag, or as a new element at its place.
  // False for null or when the value could not be copied.
  bool InsertTag(const CDicomTag* element);

  // Brings (group,0000) in line with the group's elements, and the (group,0000) elements of
  // that group inside sequence items.
  void UpdateGroupLength(uint16_t group);
  void UpdateItemGroupLengths(CDicomTag& sequence, uint16_t group);
  void SetGroupLengthMode(bool groupLengths) { m_GroupLengths = groupLengths; }
  // The bytes the element takes when encoded with this data set's VR encoding. For native
  // top-level Pixel Data it first sets the element's length to the sum of its frames.
  uint64_t EncodedElementSize(CDicomTag& element);

  // The first element with the tag (the list is walked from the front), or null / npos.
  CDicomTag* FindTag(uint16_t group, uint16_t element) const;
  size_t FindTagIndex(uint16_t group, uint16_t element) const;
  static constexpr size_t npos = static_cast<size_t>(-1);

  // Attribute texts: "decoded" ones in the data set's character set, the whole value; the
  // others plain ASCII. All trimmed except the character set itself; empty when absent. Those
  // that windows show take a `longest` (kWholeValue for the whole text; ShownText, in
  // dicom/ShownText.h, for a shown one): of a longer text only its first `longest`
  // characters, read from no more of the value than they need.
  std::wstring GetSpecificCharacterSet() const;
  std::wstring GetPatientName(size_t longest) const;
  std::wstring GetPatientID(size_t longest) const;
  std::wstring GetPatientSex() const;  // "O" for a text longer than 2 characters
  std::wstring GetPatientBirthDate(size_t longest) const;
  std::wstring GetInstitutionName() const;
  std::wstring GetReferringPhysicianName() const;
  std::wstring GetAccessionNumber() const;
  std::wstring GetProtocolName() const;
  std::wstring GetModality() const;
  std::wstring GetManufacturer() const;
  std::wstring GetManufacturerModelName() const;
  std::wstring GetStudyDate(size_t longest) const;
  std::wstring GetStudyTime() const;
  std::wstring GetStudyID() const;
  std::wstring GetStudyInstanceUID() const;
  std::wstring GetStudyDescription(size_t longest) const;
  std::wstring GetStudyComments() const;
  std::wstring GetSeriesInstanceUID() const;
  std::wstring GetSeriesDescription(size_t longest) const;
  std::wstring GetSeriesDate(size_t longest) const;
  std::wstring GetSeriesNumber() const;
  std::wstring GetSOPClassUID() const;  // falls back to (0002,0002)
  std::wstring GetSOPInstanceUID() const;
  std::wstring GetFrameOfReferenceUID() const;
  std::wstring GetImageType() const;
  std::wstring GetPhotometricInterpretation() const;
  std::wstring GetPixelPresentation() const;
  std::wstring GetCompletionFlag() const;
  std::wstring GetVerificationFlag() const;
  std::wstring GetConceptNameCodeMeaning() const;
  std::wstring GetInstanceCreationDate() const;
  std::wstring GetInstanceCreationTime() const;

  int32_t GetInstanceNumber() const;
  // (0028,0106) Smallest Image Pixel Value, else (0028,0104) Smallest Valid Pixel Value; and
  // (0028,0107), else (0028,0105), for the largest. Read by VR: "US" unsigned and "SS" signed
  // 16-bit; any other VR a 4-byte value as signed 32-bit and a 2-byte value as signed (smallest)
  // or unsigned (largest). True when the data set states a value of such a length.
  bool GetSmallestPixelValue(int32_t& value) const;
  bool GetLargestPixelValue(int32_t& value) const;
  // Horizontal (column) and vertical (row) spacing in mm for the frame; true when both are
  // positive.
  bool GetPixelSpacing(uint32_t frame, double& horizontal, double& vertical) const;

  bool IsRLE() const;
  bool IsJPEGLossy() const;
  bool IsJPEGLossless() const;
  bool IsJPEGLSLossless() const;
  bool IsJPEGLSLossy() const;
  bool IsJPEG2000Lossless() const;
  bool IsJPEG2000Lossy() const;
  bool IsUncompressed() const;

  // The bits of one frame of native Pixel Data: rows x columns x samples per pixel (0 counts
  // as 1) x bits allocated, two thirds of that for "YBR_FULL_422" and "YBR_PARTIAL_422".
  // False without bits allocated, with a negative sample count or a size beyond 64 bits.
  bool NativeFrameBits(uint64_t& bits) const;
  // Where frame `frame` of native Pixel Data begins, in bits from the first byte of the value.
  // Frames follow one another bit by bit (PS3.5 8.1.1): with 1 bit allocated a frame may begin
  // inside a byte, at bit `bitOffset % 8` (counted from the least significant) of byte
  // `bitOffset / 8`. Such frames are not cut into frame buffers: the Pixel Data element keeps
  // the whole value as its own bytes. False for a frame past the frame count or without bits.
  bool NativeFrameBitOffset(uint32_t frame, uint64_t& bitOffset) const;

  bool IsRGB() const;
  bool IsCMYK() const;
  bool IsARGB() const;
  bool IsRGBA() const;
  bool IsYBRFull() const;
  bool IsYBRFull422() const;
  bool IsYBRPartial422() const;
  bool IsYBRICT() const;
  bool IsPaletteColor() const;
  bool IsMonochrome1() const;
  bool IsMonochrome2() const;

  std::vector<std::unique_ptr<CDicomTag>> m_Tags;
  bool m_HasPreamble = false;
  bool m_ExplicitVR = true;
  bool m_LittleEndian = true;
  bool m_GroupLengths = true;

 protected:
  // Where a new element of the tag goes: before the first element of a later group, or of
  // the same group and a higher element number.
  size_t InsertionPoint(uint16_t group, uint16_t element) const;
  // Puts an owned element in the place of the first one with its tag, or at its insertion
  // point; returns where it went.
  size_t PlaceTag(std::unique_ptr<CDicomTag> element);
  // The encoded size of an item: header, elements or raw fragment bytes, delimiter.
  uint64_t ItemEncodedSize(CDicomTag& item);

 private:
  std::wstring DecodedText(uint16_t group, uint16_t element, size_t longest = kWholeValue) const;
  std::wstring PlainText(uint16_t group, uint16_t element, size_t longest = kWholeValue) const;
  bool GetPixelValueBound(uint16_t element, uint16_t fallback, bool signedPair, int32_t& value) const;
  std::wstring TransferSyntax() const;
  bool TransferSyntaxIs(std::initializer_list<const wchar_t*> uids) const;
  bool PhotometricIs(const wchar_t* text, bool fallback) const;
};

// The spacing of a Pixel Spacing or Imager Pixel Spacing element: row spacing (vertical) before
// the first "\", column spacing (horizontal) after it; one value gives both. Values outside
// 0.00001..10000 read as 0. True when both are positive.
bool ParsePixelSpacing(const CDicomTag* element, double& horizontal, double& vertical);

// The first element with the tag among the items of every (sequenceGroup,sequenceElement)
// sequence that the item holds; with `needBytes` only one that has value bytes.
const CDicomTag* FindInItemSequences(const CDicomTag& item, uint16_t sequenceGroup, uint16_t sequenceElement,
                                     uint16_t group, uint16_t element, bool needBytes = false);
