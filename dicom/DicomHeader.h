#pragma once
// A data set with the state of one encoded object: the borrowed input while it is read, the
// preamble and magic, whether it was read as implicit VR, and its object lock.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dicom/Deflate.h"
#include "dicom/TagArray.h"

// Why a stream could not be read: the first thing the read could not get past.
enum class ReadFailure {
  None,
  NotDicom,        // "PAPYRUS", or a first tag that neither byte order makes plausible
  Truncated,       // a tag, header or value runs past the end of the stream
  LengthMismatch,  // a length runs past, or falls short of, what holds it; an undefined one where none may be
  UnexpectedTag,   // no item where one must begin, a wrong delimiter, group 8000 or a late group 0000
  BeyondLimits,    // nesting deeper than 64 levels, or too many elements out of order
  UnsizedFrames,   // native Pixel Data whose attributes give its frames no size
  NotInflatable,   // a deflated data set that does not inflate
  OutOfMemory,
};

// What the failure means, said of the data set ("it cannot be read: <text>").
const char* ReadFailureText(ReadFailure failure);

class CDicomHeader : public CTagArray {
 public:
  // An empty data set with the default flags and pixel attributes.
  CDicomHeader();
  ~CDicomHeader() override;

  // Deletes every element, zeroes preamble and magic, restores the default flags and pixel
  // attributes (freeing the palette) and forgets the input.
  void Clear();

  // File meta information
  // Gives a data set read without a preamble the preamble and a new group 0002 for the
  // transfer syntax it arrived in (lined up with the VR encoding it was read in; big-endian
  // data always names explicit VR big endian). A data set with a preamble, or without
  // elements, is left as it is.
  void CreateFileMetaInformation(const std::wstring& transferSyntax);
  // Stores (0002,0001) to (0002,0016) and the group length (0002,0000).
  void AddFileMetaElements(const std::string& transferSyntax, const std::string& sopClassUid,
                           const std::string& sopInstanceUid);

  // Stores a copy (replacing or inserting), applies it to the pixel attributes and updates
  // its group length. False for null.
  bool SetTag(const CDicomTag* element);
  // Stores the element itself in place of one with the same tag, or at its place, and
  // updates its group length; the pixel attributes are left alone. False for null.
  bool AttachTag(std::unique_ptr<CDicomTag> element);
  // Deletes the element at the index and updates its group length. False for an index
  // outside the list.
  bool RemoveTagAt(size_t index);

  // (0028,0120) Pixel Padding Value; true when it is present with a readable value.
  bool GetPixelPaddingValue(int32_t& value) const;
  // Row (x, y, z) and column (x, y, z) direction cosines for the frame; true when exactly six
  // values were found.
  bool GetImageOrientation(uint32_t frame, double cosines[6]) const;
  // Patient-orientation letters of the left, right, top and bottom edges of the frame.
  bool GetOrientationLabels(uint32_t frame, std::wstring labels[4]) const;
  // Whether the first item of (0028,3010) VOI LUT Sequence holds a usable table.
  bool HasVOILUT() const;
  // The table of the item: its entries, its first mapped value (signed when the descriptor is
  // "SS" or the pixels are signed) and its descriptor's bits per entry (8 for 8-bit entries
  // stored two to a word).
  bool GetVOILUT(size_t item, std::vector<int32_t>& entries, int32_t& firstMapped, uint16_t& bits) const;
  // The table of the first item of (0028,3000) Modality LUT Sequence, read as a VOI LUT item is;
  // true when it has at least one entry.
  bool GetModalityLUT(std::vector<int32_t>& entries, int32_t& firstMapped) const;

  // Part 10 writing (PS3.10 7.1): each step writes at the file's position and returns false
  // as soon as a write falls short; the file then holds what was written up to there.
  // The whole object: the preamble and "DICM" when the data set has them, group 0002 in
  // explicit VR little endian, then the data set in the encoding of its transfer syntax.
  bool WriteToFile(FILE* file);
  // Every element of group 0002 in explicit VR little endian, whatever the data set's own
  // encoding (which is restored afterwards).
  bool WriteMetaGroup(FILE* file);
  bool WriteElement(FILE* file, CDicomTag& element);
  bool WriteTag(FILE* file, uint16_t group, uint16_t element);
  bool WriteVR(FILE* file, CDicomTag& element);
  // The header after the tag for a value of `length` bytes. In explicit VR a value too long
  // for its VR's 16-bit length field goes out as "UN" with a 32-bit length.
  bool WriteVRAndLength(FILE* file, CDicomTag& element, uint32_t length);
  bool WriteValue(FILE* file, const CDicomTag& element);
  bool WriteSequence(FILE* file, CDicomTag& element);
  // Always of undefined length, closed by the sequence delimiter (PS3.5 A.4).
  bool WriteEncapsulatedPixelData(FILE* file, CDicomTag& element);
  bool WriteSequenceDelimiter(FILE* file);
  // The elements of an item or a sequence, in order; group lengths as WriteGroupLength does.
  bool WriteElements(FILE* file, std::vector<std::unique_ptr<CDicomTag>>& elements);
  // The group length element (gggg,0000) at `index` of the list, as "UL" holding the bytes the
  // elements of its group after it take as written (PS3.5 7.2), whatever value it arrived
  // with. A group of 4 GiB or more has no length to state: its element is left out.
  bool WriteGroupLength(FILE* file, std::vector<std::unique_ptr<CDicomTag>>& elements, size_t index);
  // After a change of VR encoding: length fields moved to the field the new encoding uses,
  // lengths of defined-length sequences and the group lengths computed again.
  void ConvertToExplicitVR(std::vector<std::unique_ptr<CDicomTag>>& elements);
  void ConvertToImplicitVR(std::vector<std::unique_ptr<CDicomTag>>& elements);
  // The bytes WriteElement writes for the element in the current encoding (for a group
  // length element, those WriteGroupLength writes). Sequences and items of defined length get
  // that size (less their headers) as their length.
  uint64_t WrittenElementSize(CDicomTag& element);

  bool m_ReadAsImplicitVR = false;
  const uint8_t* m_Input = nullptr;  // borrowed, only while a stream is read
  uint64_t m_InputSize = 0;
  uint64_t m_Position = 0;
  uint8_t m_Preamble[128] = {};
  uint8_t m_Magic[4] = {};
  // Why the last LoadFromMemory failed and the byte it stopped at (of the data set as read,
  // inflated when it came deflated); None after a success and for a null buffer.
  ReadFailure m_ReadFailure = ReadFailure::None;
  uint64_t m_ReadFailurePosition = 0;
  // Held while the default window of a decoded frame is set into the pixel attributes.
  std::recursive_mutex m_ObjectLock;

  // Reads a DICOM stream from memory: a Part 10 file, or a bare data set in implicit or
  // explicit VR, little or big endian. The bytes stay the caller's and nothing refers to them
  // afterwards, except that when they are the bytes of `arrival`, native frames are kept
  // where they lie, as blocks taken from it, instead of being copied. A deflated data set may
  // inflate to at most `maxInflated` bytes. False for a null buffer or a stream that cannot be
  // read; the object is then empty.
  bool LoadFromMemory(const uint8_t* bytes, uint64_t size, uint64_t maxInflated = kMaxInflatedDataSet,
                      ArrivalBuffer* arrival = nullptr);
  // Sets the explicit-VR and little-endian flags from (0002,0010), when present.
  void UpdateEncodingFromTransferSyntax();
  // The encoded size of an item (header, elements or raw fragment bytes, delimiter); an item
  // of defined length gets the size of its content as its length.
  uint64_t ItemEncodedSize(CDicomTag& item);

 protected:
  // Preamble, probe of the encoding, group 0002, the data set and its retry.
  bool ReadStream();
  // The top-level element loop, from the position to the end of the input.
  bool ReadDataSet();

 private:
  // Where an element stands: inside an item of defined length an "OB" of undefined length is
  // a sequence of raw fragments too.
  enum class ElementContext { TopLevel, UndefinedItem, DefinedItem };

  // Notes the failure and the position unless a step that ran into trouble first did; false.
  bool Fail(ReadFailure failure);
  bool IsPapyrusFile() const;
  // Whether group 0002 names the deflated transfer syntax.
  bool IsDeflated() const;
  // Replaces the input from the position on with its inflated bytes (PS3.5 A.5); false when
  // they do not inflate.
  bool InflateRestOfInput();
  // Stores (0002,0010) with the UID and applies it to the pixel attributes.
  void StoreTransferSyntax(const char* uid);
  bool ProbeLittleEndian() const;
  bool ProbeBigEndian() const;
  bool ReadMetaGroup();
  bool IsSequenceHere(const CDicomTag& element, ElementContext context) const;
  bool ReadTag(uint16_t& group, uint16_t& element);
  bool ReadVRAndLength(CDicomTag& element);
  bool ReadValue(CDicomTag& element);
  bool ReadNativePixelData(CDicomTag7FE0& pixels);
  // One element inside an item; `structured` tells a sequence or encapsulated Pixel Data.
  std::unique_ptr<CDicomTag> ReadNestedElement(ElementContext context, int depth, bool& structured);
  bool ReadSequence(CDicomTag& sequence, int depth);
  bool ReadSequenceItems(CDicomTag& sequence, int depth);
  bool ReadItem(CDicomTag& item, int depth);
  bool ReadItemTag();
  bool ReadItemDelimiter();
  bool PeekDelimiter(uint16_t element) const;
  bool ReadEncapsulatedPixelData(CDicomTag& pixels);
  bool ReadOffsetTable(CDicomTag& pixels, uint64_t end);
  bool ReadFragments(CDicomTag& pixels, uint64_t end);
  bool ReadFragment(CDicomTag& pixels, uint64_t end);
  bool HasBytes(uint64_t count) const { return count <= m_InputSize - m_Position; }
  // The bytes from the position to `end` (the end of an element or item), 0 past it.
  uint64_t BytesBefore(uint64_t end) const { return end > m_Position ? end - m_Position : 0; }
  uint16_t Load16(uint64_t at) const;
  uint32_t Load32(uint64_t at) const;

  // Where the input lies when its frames may be taken from it, while it is read.
  ArrivalBuffer* m_Arrival = nullptr;
  // The inflated data set of a deflated stream, the input while it is read, and its largest size.
  HeapBytes m_InflatedInput;
  uint64_t m_MaxInflatedSize = kMaxInflatedDataSet;
};
