/*
 * Turns a data set's Transfer Syntax UID, Instance Number and group 0028 pixel attributes into the
 * plain fields of CPixelModule, and reads its palette colour lookup tables. ReadAttributes walks
 * the elements in list order and hands each one to ReadAttribute, which picks a field by the
 * combined group and element number. ReadPaletteLut reads descriptors first in list order and then
 * plain or segmented data; each table passes through StorePaletteData, so that its entry count,
 * entry size and byte size agree. Segmented data is expanded by SegmentExpander into 16-bit values
 * and then packed back to the descriptor's entry size. The free functions at the end turn these
 * fields into stored-bit masks, 8-bit palette tables and palette value counts for frame decoding.
 */
#include "imaging/PixelModule.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace {

struct CompressionEntry {
  const wchar_t* uid;
  const wchar_t* name;
};

// CompressionNameForTransferSyntax looks UIDs up here; any UID not listed gives "UNKNOWN", which
// UsesNativeFrames treats like "NONE".
const CompressionEntry kCompressionNames[] = {
    {L"1.2.840.10008.1.2", L"NONE"},
    {L"1.2.840.10008.1.2.1", L"NONE"},
    {L"1.2.840.10008.1.2.1.99", L"NONE"},  // inflated when read: native pixels
    {L"1.2.840.10008.1.2.2", L"NONE"},
    {L"1.2.840.10008.1.20", L"NONE"},
    {L"1.2.840.10008.1.2.4.50", L"JPEG"},
    {L"1.2.840.10008.1.2.4.51", L"JPEG"},
    {L"1.2.840.10008.1.2.4.52", L"JPEG"},
    {L"1.2.840.10008.1.2.4.53", L"JPEG"},
    {L"1.2.840.10008.1.2.4.54", L"JPEG"},
    {L"1.2.840.10008.1.2.4.55", L"JPEG"},
    {L"1.2.840.10008.1.2.4.56", L"JPEG"},
    {L"1.2.840.10008.1.2.4.60", L"JPEG"},
    {L"1.2.840.10008.1.2.4.61", L"JPEG"},
    {L"1.2.840.10008.1.2.4.62", L"JPEG"},
    {L"1.2.840.10008.1.2.4.63", L"JPEG"},
    {L"1.2.840.10008.1.2.4.64", L"JPEG"},
    {L"1.2.840.10008.1.2.4.57", L"JPEG Lossless"},
    {L"1.2.840.10008.1.2.4.58", L"JPEG Lossless"},
    {L"1.2.840.10008.1.2.4.59", L"JPEG Lossless"},
    {L"1.2.840.10008.1.2.4.65", L"JPEG Lossless"},
    {L"1.2.840.10008.1.2.4.66", L"JPEG Lossless"},
    {L"1.2.840.10008.1.2.4.70", L"JPEG Lossless"},
    {L"1.2.840.10008.1.2.4.80", L"JPEG-LS Lossless"},
    {L"1.2.840.10008.1.2.4.81", L"JPEG-LS Lossy"},
    {L"1.2.840.10008.1.2.4.90", L"JPEG2000 Lossless"},
    {L"1.2.840.10008.1.2.4.91", L"JPEG2000 Lossy"},
    {L"1.2.840.10008.1.2.5", L"RLE"},
};

// Whether GetInt read the value as a binary number rather than as IS or DS text.
bool ReadsBinary(const CDicomTag& tag) {
  // Any VR that IsIntegerVR accepts counts as binary, and so does an element whose effective VR is
  // empty.
  return IsIntegerVR(tag.m_Representation.m_VR) || tag.GetEffectiveVR().empty();
}

// A count such as rows or frames: a 16-bit binary value is unsigned, text below 0 gives 0.
uint32_t ReadCount(const CDicomTag& tag) {
  const int32_t value = tag.GetInt();
  // GetInt returns a signed value, and the cast keeps the low 16 bits, so a 2-byte value that
  // comes back as -25536 reads as 40000.
  if (ReadsBinary(tag) && tag.GetLength() == 2) return static_cast<uint16_t>(value);
  return value < 0 ? 0 : static_cast<uint32_t>(value);
}

// Colour 0, 1 or 2 is red, green or blue. True when that colour has data in (0028,1201+color) or
// (0028,1211+color); ReadPaletteLut then skips the colour's segmented table.
bool HasPlainPaletteData(const std::vector<std::unique_ptr<CDicomTag>>& elements, int color) {
  for (const auto& e : elements)
    if (e->m_Group == 0x0028 && (e->m_Element == 0x1201 + color || e->m_Element == 0x1211 + color)) return true;
  return false;
}

// The most entries one table may have; StorePaletteData also reads a descriptor count of 0 as this
// many.
constexpr size_t kMaxPaletteEntries = 65536;

// An object has one segmented table per colour, and one may expand to 65536 entries; an object
// that repeats them beyond this many fails instead of multiplying that work.
constexpr int kMaxSegmentedTables = 12;

// Walks the segments of PS3.3 C.7.9.2; units are 8 or 16 bits, like the table's entries.
class SegmentExpander {
 public:
  // m_Units counts whole units only, so a trailing odd byte of 16-bit data is ignored.
  SegmentExpander(const uint8_t* data, uint32_t size, unsigned unitSize, std::vector<uint16_t>& out)
      : m_Data(data), m_Units(size / unitSize), m_UnitSize(unitSize), m_Out(out) {}

  // Expands up to `limit` segments from unit `pos` (all of them for SIZE_MAX); an indirect
  // segment must find all of the segments it names, and may not name another indirect one.
  bool Run(size_t pos, size_t limit, bool allowIndirect) {
    size_t segments = 0;
    // Every segment starts with a type unit and a count unit, so the walk ends when fewer than two
    // units are left.
    while (segments < limit && pos + 1 < m_Units) {
      // m_Budget belongs to the expander, so nested indirect runs draw on it too: one table is
      // allowed 2^20 segments in all.
      if (m_Budget-- == 0) return false;  // zero-length segments repeated without end
      const uint32_t type = At(pos), count = At(pos + 1);
      pos += 2;
      // Discrete and linear segments are refused before anything is pushed if their count would
      // take the table past 65536. Indirect segments are checked through the segments they name.
      if (m_Out.size() + count > kMaxPaletteEntries && type != 2) return false;
      if (type == 0) {  // discrete: the values themselves
        // All `count` values must be present: a count of 5 with 3 units left fails.
        if (count > m_Units - pos) return false;
        for (uint32_t i = 0; i < count; ++i) m_Out.push_back(static_cast<uint16_t>(At(pos + i)));
        pos += count;
      } else if (type == 1) {  // linear: from the previous value up to the given end value
        // A linear segment needs its end value and an earlier entry to start from.
        if (pos >= m_Units || m_Out.empty()) return false;
        const int64_t y0 = m_Out.back(), y1 = At(pos++);
        // i runs from 1 to count, so the start value (the previous entry) is not repeated and the
        // last value pushed equals y1.
        for (int64_t i = 1; i <= count; ++i) m_Out.push_back(Interpolate(y0, y1, i, count));
      } else if (type == 2) {  // indirect: `count` segments found at a byte offset
        // The byte offset is a 32-bit little-endian value, so it fills 4 units of 8 bits or 2
        // units of 16 bits.
        const size_t offsetUnits = 4 / m_UnitSize;
        // An indirect segment is refused inside another one (allowIndirect false) and before any
        // entry exists.
        if (!allowIndirect || m_Out.empty() || m_Units - pos < offsetUnits) return false;
        const uint32_t offset = LoadLE32(m_Data + pos * m_UnitSize);
        pos += offsetUnits;
        // The offset must fall on a unit boundary inside the data. The nested Run must then find
        // exactly `count` segments there.
        if (offset % m_UnitSize != 0 || offset / m_UnitSize >= m_Units) return false;
        if (!Run(offset / m_UnitSize, count, false)) return false;
      } else {
        return false;
      }
      ++segments;
    }
    // The top-level call (SIZE_MAX) succeeds once the units run out; a limited call must have
    // expanded exactly `limit` segments.
    return limit == SIZE_MAX || segments == limit;
  }

 private:
  uint32_t At(size_t unit) const {
    // 8-bit units are single bytes; 16-bit units are read little endian.
    return m_UnitSize == 2 ? LoadLE16(m_Data + 2 * unit) : m_Data[unit];
  }
  // The i-th of n values after y0 on the way to y1, rounded to the nearest (halves up).
  static uint16_t Interpolate(int64_t y0, int64_t y1, int64_t i, int64_t n) {
    // Example with y0 10, y1 20 and n 4: scaled is 40 + 10i, so i = 1..4 gives (100+4)/8 = 13, 15,
    // (140+4)/8 = 18 and 20. The halves 12.5 and 17.5 are rounded up.
    const int64_t scaled = y0 * n + (y1 - y0) * i;  // the value times n, never negative
    return static_cast<uint16_t>((2 * scaled + n) / (2 * n));
  }

  const uint8_t* m_Data;
  size_t m_Units;
  unsigned m_UnitSize;
  std::vector<uint16_t>& m_Out;
  // Shared across every Run of one expander; it ends tables that repeat zero-length segments.
  size_t m_Budget = size_t{1} << 20;
};

}  // namespace

// Rescale slope and intercept are read through this, so DS text keeps its fractions while other
// VRs are whole numbers.
double NumberValue(const CDicomTag& element) {
  if (IsDecimalStringVR(element.m_Representation.m_VR)) return element.GetDoubleFromText();
  if (IsFloatVR(element.m_Representation.m_VR)) return element.GetFloat();
  return element.GetInt();
}

std::wstring CompressionNameForTransferSyntax(const std::wstring& uid) {
  const std::wstring trimmed = TrimWhite(uid);
  for (const auto& entry : kCompressionNames)
    if (EqualsNoCaseAscii(trimmed, entry.uid)) return entry.name;
  return L"UNKNOWN";
}

// entries is emptied at the start and again on any failure, so a caller never sees a partial
// table. An empty result also counts as failure, which lets ReadSegmentedPaletteData rely on
// entries.back().
bool ExpandSegmentedPalette(const uint8_t* data, uint32_t size, uint16_t bits, std::vector<uint16_t>& entries) {
  entries.clear();
  if (!data || (bits != 8 && bits != 16)) return false;
  SegmentExpander expander(data, size, bits / 8, entries);
  if (!expander.Run(0, SIZE_MAX, true) || entries.empty()) {
    entries.clear();
    return false;
  }
  return true;
}

void CPixelModule::ResetPixelAttributes() {
  m_FrameCount = 0;
  m_InstanceNumber = 0;
  m_Rows = 0;
  m_Columns = 0;
  m_BitsAllocated = 0;
  m_BitsStored = 0;
  m_HighBit = 0;
  m_SamplesPerPixel = 0;
  m_CompressionName.clear();
  m_PlanarConfiguration = 0;
  m_PixelRepresentation = 0;
  // Each colour gets a fresh PaletteLut, which drops any lookup data it held.
  for (auto& lut : m_Palette) lut = PaletteLut();
  m_PaletteUnreadable = false;
  m_WindowPresent = false;
  m_StatedWindowCenter = 0;
  m_StatedWindowWidth = 0;
  m_StoredValueWindowCenter = 127;
  m_StoredValueWindowWidth = 256;
  m_RescalePresent = false;
  m_RescaleIntercept = 0;
  m_RescaleSlope = 1.0;
}

void CPixelModule::ReadAttribute(CDicomTag* element) {
  if (!element) return;
  CDicomTag& e = *element;
  // Group and element are joined into one key, so that (0028,0010) becomes 0x00280010 and one
  // switch covers every group.
  const uint32_t tag = (static_cast<uint32_t>(e.m_Group) << 16) | e.m_Element;
  switch (tag) {
    case 0x00020010: m_CompressionName = CompressionNameForTransferSyntax(e.GetText(kWholeValue)); return;
    case 0x00200013: m_InstanceNumber = e.GetInt(); return;
    // The casts keep only the low bits that fit the int16, uint8 or int8 fields.
    case 0x00280002: m_SamplesPerPixel = static_cast<int16_t>(e.GetInt()); return;
    case 0x00280006: m_PlanarConfiguration = static_cast<uint8_t>(e.GetInt()); return;
    // Frames, rows and columns go through ReadCount, so 16-bit binary values above 32767 stay
    // positive.
    case 0x00280008: m_FrameCount = ReadCount(e); return;
    case 0x00280010: m_Rows = ReadCount(e); return;
    case 0x00280011: m_Columns = ReadCount(e); return;
    case 0x00280100: m_BitsAllocated = static_cast<int16_t>(e.GetInt()); return;
    case 0x00280101: m_BitsStored = static_cast<int16_t>(e.GetInt()); return;
    case 0x00280102: m_HighBit = static_cast<int16_t>(e.GetInt()); return;
    case 0x00280103: m_PixelRepresentation = static_cast<int8_t>(e.GetInt()); return;
    // Either window element alone marks the window as present; the other one keeps its earlier
    // value (0 after a reset).
    case 0x00281050:
      m_StatedWindowCenter = e.GetInt();
      m_WindowPresent = true;
      return;
    case 0x00281051:
      m_StatedWindowWidth = e.GetInt();
      m_WindowPresent = true;
      return;
    case 0x00281052:
      m_RescaleIntercept = NumberValue(e);
      // Rescale counts as present only when it changes values: an intercept other than 0 or a
      // slope other than 1. Once set, it stays set for later elements.
      m_RescalePresent = m_RescalePresent || m_RescaleIntercept != 0;
      return;
    case 0x00281053:
      m_RescaleSlope = NumberValue(e);
      // A stated slope of 0 is read as 1, so it does not mark the rescale as present.
      if (m_RescaleSlope == 0) m_RescaleSlope = 1.0;
      m_RescalePresent = m_RescalePresent || m_RescaleSlope != 1.0;
      return;
    default: break;
  }
  // Smallest/largest pixel values take the signedness of the pixel data.
  if (e.m_Group == 0x0028 && e.m_Element >= 0x0104 && e.m_Element <= 0x0111) {
    const std::wstring& vr = e.GetEffectiveVR();
    // Uses m_PixelRepresentation as it stands, so the result depends on (0028,0103) having been
    // read before this element.
    if (vr == L"US" && m_PixelRepresentation >= 1) e.SetVR(L"SS");
    else if (vr == L"SS" && m_PixelRepresentation <= 0) e.SetVR(L"US");
  }
}

void CPixelModule::ReadAttributes(const std::vector<std::unique_ptr<CDicomTag>>& elements) {
  // Set before the loop, so a list without (0002,0010) is taken as native. The loop stops at the
  // first element past group 0028, so no later element is read.
  m_CompressionName = L"NONE";
  for (const auto& e : elements) {
    if (e->m_Group > 0x0028) break;
    ReadAttribute(e.get());
  }
  // A data set with rows but no Number of Frames holds one frame.
  if (m_FrameCount == 0 && m_Rows != 0) m_FrameCount = 1;
}

// Only a 6-byte value of three 16-bit numbers is accepted: entry count, first mapped value and
// bits per entry. The count is stored as read; StorePaletteData settles a count of 0 later.
bool CPixelModule::ReadPaletteDescriptor(const CDicomTag& element, PaletteLut& lut) const {
  if (element.GetLength() != 6 || !element.m_Data.m_Bytes) return false;
  const uint8_t* bytes = element.m_Data.m_Bytes.get();
  lut.m_EntryCount = LoadLE16(bytes);
  const uint16_t first = LoadLE16(bytes + 2);
  const bool isSigned = element.GetEffectiveVR() == L"SS" || m_PixelRepresentation > 0;
  // Example: 0xFFF6 reads as -10 when the VR is SS or the pixels are signed, and as 65526
  // otherwise.
  lut.m_FirstMapped = isSigned ? static_cast<int16_t>(first) : first;
  lut.m_Bits = LoadLE16(bytes + 4);
  return true;
}

bool CPixelModule::StorePaletteData(PaletteLut& lut, HeapBytes data, uint32_t size) {
  if (size == 0 || !data) return false;
  // 8-bit entries may each fill a 16-bit word, its high bits padding (PS3.3 C.7.6.3.1.5 notes
  // this encoding): twice as many bytes as entries, where a count of 0 stands for 65536. They
  // are kept as the 8-bit entries they are, the low bytes.
  const uint64_t stated = lut.m_EntryCount == 0 ? kMaxPaletteEntries : lut.m_EntryCount;
  // Example: count 256, 8 bits and 512 bytes. The even bytes (the low bytes, little endian) become
  // 256 one-byte entries.
  if (lut.m_Bits == 8 && size == 2 * stated) {
    HeapBytes entries(static_cast<uint8_t*>(malloc(stated)));
    if (!entries) return false;
    for (uint64_t i = 0; i < stated; ++i) entries.get()[i] = data.get()[2 * i];
    data = std::move(entries);
    size = static_cast<uint32_t>(stated);
    lut.m_EntryCount = static_cast<uint32_t>(stated);
  }
  // Any other count of 0 is worked out from the size: 512 bytes of 16-bit entries give 256.
  if (lut.m_EntryCount == 0 && lut.m_Bits != 0)
    lut.m_EntryCount = static_cast<uint32_t>(uint64_t{size} * 8 / lut.m_Bits);
  // When size and count still disagree, the entry size comes from the data. Count 256 with 12 bits
  // stated and 512 bytes gives 16 bits; 768 bytes would give 24, which fails.
  if (lut.m_EntryCount != 0 && uint64_t{size} != uint64_t{lut.m_EntryCount} * lut.m_Bits / 8) {
    const uint64_t bits = uint64_t{size / lut.m_EntryCount} * 8;
    if (bits != 8 && bits != 16) return false;
    lut.m_Bits = static_cast<uint16_t>(bits);
  }
  lut.m_Data = std::move(data);
  lut.m_DataSize = size;
  return true;
}

bool CPixelModule::ReadSegmentedPaletteData(const CDicomTag& element, PaletteLut& lut) const {
  std::vector<uint16_t> entries;
  const uint32_t size = element.m_Data.m_Bytes ? element.GetLength() : 0;
  if (size == 0 || size == kUndefinedLength) return false;
  // The unit size comes from m_Bits, so the descriptor must be read first. Otherwise m_Bits stays
  // 0, which ExpandSegmentedPalette refuses.
  if (!ExpandSegmentedPalette(element.m_Data.m_Bytes.get(), size, lut.m_Bits, entries)) return false;
  // The descriptor's entry count rules (0 means as many as the segments give).
  const size_t count = lut.m_EntryCount ? lut.m_EntryCount : entries.size();
  // Short tables are padded with their last entry and long ones are cut: 200 entries for a count
  // of 256 gain 56 copies of entry 199.
  entries.resize(count, entries.back());
  const uint32_t bytes = static_cast<uint32_t>(count * (lut.m_Bits / 8));
  HeapBytes data(static_cast<uint8_t*>(malloc(bytes)));
  if (!data) return false;
  for (size_t i = 0; i < count; ++i) {
    if (lut.m_Bits == 8) data.get()[i] = static_cast<uint8_t>(entries[i]);
    else StoreLE16(data.get() + 2 * i, entries[i]);
  }
  // From here the table is handled like plain data, including the size check against the count.
  return StorePaletteData(lut, std::move(data), bytes);
}

// Any failure returns at once and leaves the colours read so far in m_Palette.
bool CPixelModule::ReadPaletteLut(const std::vector<std::unique_ptr<CDicomTag>>& elements) {
  const bool plain[3] = {HasPlainPaletteData(elements, 0), HasPlainPaletteData(elements, 1),
                         HasPlainPaletteData(elements, 2)};
  int segmentedTables = 0;
  for (const auto& e : elements) {
    if (e->m_Group != 0x0028) continue;
    const uint16_t el = e->m_Element;
    if (el >= 0x1101 && el <= 0x1103) {
      if (!ReadPaletteDescriptor(*e, m_Palette[el - 0x1101])) return false;
    } else if ((el >= 0x1201 && el <= 0x1203) || (el >= 0x1211 && el <= 0x1213)) {
      const uint32_t size = e->m_Data.m_Bytes ? e->GetLength() : 0;
      if (size == 0 || size == kUndefinedLength) return false;
      HeapBytes copy(static_cast<uint8_t*>(malloc(size)));
      if (!copy) return false;
      memcpy(copy.get(), e->m_Data.m_Bytes.get(), size);
      // (el & 0x000F) - 1 maps 1201 and 1211 to red, 1202 and 1212 to green, and 1203 and 1213 to
      // blue.
      if (!StorePaletteData(m_Palette[(el & 0x000F) - 1], std::move(copy), size)) return false;
    } else if (el >= 0x1221 && el <= 0x1223) {
      const int color = el - 0x1221;
      if (plain[color]) continue;
      // Tables are counted as they are read, so the 13th segmented table fails before it is
      // expanded.
      if (++segmentedTables > kMaxSegmentedTables || !ReadSegmentedPaletteData(*e, m_Palette[color])) return false;
    }
  }
  // A colour that was never read keeps count 0, so a table of 256 red entries with no green table
  // fails here.
  return m_Palette[0].m_EntryCount == m_Palette[1].m_EntryCount &&
         m_Palette[1].m_EntryCount == m_Palette[2].m_EntryCount;
}

HeapBytes CPixelModule::GetPaletteLut8(PaletteColor color) const {
  const PaletteLut& lut = m_Palette[static_cast<int>(color)];
  if (!lut.m_Data || lut.m_EntryCount == 0) return nullptr;
  const uint32_t count = lut.m_EntryCount;
  // Zero-filled, so entries past the end of the data read as 0.
  HeapBytes out(static_cast<uint8_t*>(calloc(count, 1)));
  if (!out) return out;
  const uint8_t* data = lut.m_Data.get();
  if (lut.m_Bits == 8) {
    memcpy(out.get(), data, count < lut.m_DataSize ? count : lut.m_DataSize);
  } else if (lut.m_Bits == 16) {
    const uint32_t entries = count < lut.m_DataSize / 2 ? count : lut.m_DataSize / 2;
    bool highBytes = false;  // 16-bit tables of 8-bit values keep them in the low bytes
    // Any nonzero high byte selects the high bytes for every entry. Entries 0x00FF and 0x0080 give
    // 255 and 128, but adding 0xFF00 among them switches all entries to their high bytes.
    for (uint32_t i = 0; i < entries && !highBytes; ++i) highBytes = data[2 * i + 1] != 0;
    for (uint32_t i = 0; i < entries; ++i) out.get()[i] = data[2 * i + (highBytes ? 1 : 0)];
  } else {
    // Any other entry size gives a ramp: entry i holds i, cut to 8 bits.
    for (uint32_t i = 0; i < count; ++i) out.get()[i] = static_cast<uint8_t>(i);
  }
  return out;
}

uint32_t CPixelModule::PaletteEntryIndex(PaletteColor color, int32_t value) const {
  const PaletteLut& lut = m_Palette[static_cast<int>(color)];
  // Worked in 64 bits, so no int32 value can overflow the subtraction. With first mapped value 10
  // and 256 entries, the values 5 and 10 give 0, 11 gives 1 and 300 gives 255.
  const int64_t index = int64_t{value} - lut.m_FirstMapped;
  if (lut.m_EntryCount == 0 || index <= 0) return 0;
  if (index >= lut.m_EntryCount) return lut.m_EntryCount - 1;
  return static_cast<uint32_t>(index);
}

bool UsesNativeFrames(const CPixelModule& pixels) {
  return EqualsNoCaseAscii(pixels.m_CompressionName, L"NONE") || EqualsNoCaseAscii(pixels.m_CompressionName, L"UNKNOWN");
}

StoredBits StoredBitsOf(const CPixelModule& pixels, int containerBits) {
  const int container = containerBits >= 1 && containerBits <= 32 ? containerBits : 32;
  int stored = pixels.m_BitsStored, high = pixels.m_HighBit;
  // Example with a 16-bit container: Bits Stored 12 and High Bit 11 are kept. Bits Stored 12 with
  // High Bit 10 falls below 11, so the sample is taken to fill all 16 bits.
  if (stored < 1 || stored > container || high < stored - 1 || high >= container) {
    stored = container;
    high = container - 1;
  }
  StoredBits bits;
  // Bits Stored 12 with High Bit 15 gives a shift of 4.
  bits.shift = static_cast<unsigned>(high + 1 - stored);
  // A 32-bit shift of 1 by 32 is undefined, so 32 stored bits get the full mask directly.
  bits.mask = stored == 32 ? UINT32_MAX : (uint32_t{1} << stored) - 1;
  // For signed 12-bit samples the sign bit is 0x800, and Value maps 0xFFF to -1.
  bits.signBit = pixels.m_PixelRepresentation > 0 ? uint32_t{1} << (stored - 1) : 0;
  return bits;
}

std::vector<uint8_t> PaletteTable(const CPixelModule& pixels, PaletteColor color, uint32_t count) {
  std::vector<uint8_t> table(count, 0);
  const HeapBytes lut = pixels.GetPaletteLut8(color);
  // Each value goes through PaletteEntryIndex, which never passes count - 1 of the colour's table.
  // A null table (no data, or no memory) leaves zeros.
  for (uint32_t v = 0; lut && v < count; ++v)
    table[v] = lut.get()[pixels.PaletteEntryIndex(color, static_cast<int32_t>(v))];
  return table;
}

void PaletteEntries8(const CPixelModule& pixels, uint8_t entries[1024]) {
  // Each entry is 4 bytes, red, green and blue with the fourth byte left 0, and 256 entries fill
  // the 1024 bytes.
  memset(entries, 0, 1024);
  for (int c = 0; c < 3; ++c) {
    const std::vector<uint8_t> table = PaletteTable(pixels, static_cast<PaletteColor>(c), 256);
    for (uint32_t i = 0; i < 256; ++i) entries[4 * i + c] = table[i];
  }
}

uint32_t PaletteValueCount(const CPixelModule& pixels) {
  if (pixels.m_Palette[static_cast<int>(PaletteColor::Red)].m_EntryCount == 0) return 0;
  int64_t count = 0;
  for (const PaletteLut& lut : pixels.m_Palette)
    count = std::max<int64_t>(count, std::max<int64_t>(lut.m_FirstMapped, 0) + lut.m_EntryCount);
  return static_cast<uint32_t>(std::min<int64_t>(count, 65536));
}
