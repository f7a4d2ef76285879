#pragma once
// A data set with the state of one encoded object: the borrowed input while it is read, the
// preamble and magic, whether it was read as implicit VR, and its object lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dicom/TagArray.h"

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
  // The table of the item: its entries and its first mapped value.
  bool GetVOILUT(size_t item, std::vector<int32_t>& entries, int32_t& firstMapped) const;

  bool m_ReadAsImplicitVR = false;
  const uint8_t* m_Input = nullptr;  // borrowed, only while a stream is read
  uint64_t m_InputSize = 0;
  uint64_t m_Position = 0;
  uint8_t m_Preamble[128] = {};
  uint8_t m_Magic[4] = {};
  // Held while the default window of a decoded frame is set into the pixel attributes.
  std::recursive_mutex m_ObjectLock;
};
