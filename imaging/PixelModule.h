#pragma once
// The pixel attributes of a data set as plain fields, kept in step with the elements, what
// they say about the samples (where frames come from, which bits of a container are the
// sample), and the palette colour lookup tables.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dicom/DicomTag.h"

enum class PaletteColor { Red = 0, Green = 1, Blue = 2 };

// One colour of a palette: its descriptor (0028,1101)-(0028,1103) and its lookup data.
struct PaletteLut {
  uint32_t m_EntryCount = 0;
  int32_t m_FirstMapped = 0;  // the stored pixel value that maps to entry 0
  uint16_t m_Bits = 0;        // bits per entry
  HeapBytes m_Data;           // the entries (8 or 16 bits, little endian)
  uint32_t m_DataSize = 0;    // bytes
};

// The first value of a numeric element: DS through its text, FL and FD as stored, any other VR
// through CDicomTag::GetInt.
double NumberValue(const CDicomTag& element);

// The compression name that chooses the frame decoder for a transfer syntax UID (trimmed,
// compared ignoring case): "NONE", "JPEG", "JPEG Lossless", "JPEG-LS Lossless",
// "JPEG-LS Lossy", "JPEG2000 Lossless", "JPEG2000 Lossy", "RLE", else "UNKNOWN".
std::wstring CompressionNameForTransferSyntax(const std::wstring& uid);

class CPixelModule {
 public:
  CPixelModule() = default;  // every field 0; see ResetPixelAttributes for a data set's defaults
  virtual ~CPixelModule() = default;
  CPixelModule(const CPixelModule&) = delete;
  CPixelModule& operator=(const CPixelModule&) = delete;

  // The state of a new or cleared data set: all 0 and no palette, but the stored-value window
  // 127/256 and rescale slope 1.
  void ResetPixelAttributes();

  // Applies one element to the fields; elements of other tags, and null, are ignored. May
  // correct the VR of the pixel value elements (0028,0104)-(0028,0111) to the pixel
  // representation.
  void ReadAttribute(CDicomTag* element);
  // "NONE", then every element up to group 0028 in list order; a frame count of 0 with rows
  // becomes 1.
  void ReadAttributes(const std::vector<std::unique_ptr<CDicomTag>>& elements);

  // Reads the palette descriptors and lookup data of group 0028; true when the three colours
  // have the same entry count. Segmented data (PS3.3 C.7.9.2) is expanded into entries,
  // unless the object also has plain data for that colour.
  bool ReadPaletteLut(const std::vector<std::unique_ptr<CDicomTag>>& elements);
  // One byte per entry of the colour (the high bytes of 16-bit entries, or the low bytes when
  // every high byte is 0); null when the colour has no lookup data.
  HeapBytes GetPaletteLut8(PaletteColor color) const;
  // The entry that a stored pixel value maps to (PS3.3 C.7.6.3.1.5): values at or below the
  // first mapped value give 0, values past the last entry give the last entry.
  uint32_t PaletteEntryIndex(PaletteColor color, int32_t value) const;

  uint32_t m_FrameCount = 0;
  int32_t m_InstanceNumber = 0;
  uint32_t m_Rows = 0;
  uint32_t m_Columns = 0;
  int16_t m_BitsAllocated = 0;
  int16_t m_BitsStored = 0;
  int16_t m_HighBit = 0;
  int16_t m_SamplesPerPixel = 0;
  std::wstring m_CompressionName;
  uint8_t m_PlanarConfiguration = 0;
  int8_t m_PixelRepresentation = 0;  // above 0: signed samples
  PaletteLut m_Palette[3];           // by PaletteColor
  // A "PALETTE COLOR" object whose tables do not fit their descriptors: it is kept without
  // them, and gives no frames.
  bool m_PaletteUnreadable = false;
  bool m_WindowPresent = false;
  // The first Window Center (0028,1050) and Width (0028,1051) as read, cut to whole numbers:
  // modality values, as the data set states them; 0 where it states none.
  int64_t m_StatedWindowCenter = 0;
  int64_t m_StatedWindowWidth = 0;
  // The default window of the last decoded frame (SetDefaultWindow) in stored values, which
  // may span every 32-bit value; 127/256 before any frame is decoded.
  int64_t m_StoredValueWindowCenter = 0;
  int64_t m_StoredValueWindowWidth = 0;
  bool m_RescalePresent = false;
  double m_RescaleIntercept = 0;
  double m_RescaleSlope = 0;

 private:
  bool ReadPaletteDescriptor(const CDicomTag& element, PaletteLut& lut) const;
  static bool StorePaletteData(PaletteLut& lut, HeapBytes data, uint32_t size);
  bool ReadSegmentedPaletteData(const CDicomTag& element, PaletteLut& lut) const;
};

// Rows x columns, without overflow.
inline uint64_t PixelCount(const CPixelModule& pixels) { return uint64_t{pixels.m_Rows} * pixels.m_Columns; }

// Expands segmented palette data (PS3.3 C.7.9.2: discrete, linear and indirect segments) of
// 8- or 16-bit units into entries. False for malformed data or more than 65536 entries.
bool ExpandSegmentedPalette(const uint8_t* data, uint32_t size, uint16_t bits, std::vector<uint16_t>& entries);

// Whether the compression name ("NONE" or "UNKNOWN", ignoring case) takes frames from the
// native frame list of the Pixel Data element.
bool UsesNativeFrames(const CPixelModule& pixels);

// The first stage of every frame (PS3.5 8.1.1 and 8.2): a sample is the Bits Stored bits that
// end at High Bit of its container, a two's complement number when Pixel Representation is 1;
// the container's other bits (an overlay plane, noise) are no part of it. Attributes that do not
// fit the container (Bits Stored 0 or above it, High Bit outside Bits Stored - 1 to its top bit)
// count as a sample filling it.
struct StoredBits {
  unsigned shift = 0;           // High Bit + 1 - Bits Stored
  uint32_t mask = UINT32_MAX;   // Bits Stored ones
  uint32_t signBit = 0;         // the top stored bit of signed samples, 0 for unsigned ones
  // The sample held in a container value.
  int64_t Value(uint32_t raw) const {
    const uint32_t bits = raw >> shift & mask;
    return int64_t{bits ^ signBit} - signBit;
  }
  // Whether every container value of `bits` bits is its own sample, as a number of that many
  // bits (signed or not), so that samples can be copied as they are.
  bool FillsContainer(int bits) const {
    return shift == 0 && (bits >= 32 ? mask == UINT32_MAX : mask == (uint32_t{1} << bits) - 1);
  }
};
// The stored bits of the object's samples in containers of `containerBits` bits (1 to 32).
StoredBits StoredBitsOf(const CPixelModule& pixels, int containerBits);

// One colour's 8-bit values of the pixel values 0 .. count - 1: the entry each value maps to,
// from the first mapped value on (PS3.3 C.7.6.3.1.5); zeros when the colour has no table.
std::vector<uint8_t> PaletteTable(const CPixelModule& pixels, PaletteColor color, uint32_t count);
// The 256-entry palette of 8-bit PALETTE COLOR frames (red, green, blue, 0 per entry): entry i
// for pixel value i.
void PaletteEntries8(const CPixelModule& pixels, uint8_t entries[1024]);
// How many pixel values a 16-bit palette frame tells apart: up to the last that maps to its own
// entry (every value above takes the last entry); 0 when red has no entries.
uint32_t PaletteValueCount(const CPixelModule& pixels);
