#pragma once
// Objects with pixel data for the imaging tests, written as Part 10 streams in explicit VR
// little endian and read by the reader as received objects are.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dicom/DicomFile.h"
#include "platform/ByteOrder.h"

inline const std::string kExplicitLittleEndian = "1.2.840.10008.1.2.1";

class ImageObject {
 public:
  // rows x columns of `bitsAllocated` (bits stored and high bit to match), one frame, the
  // photometric interpretation and samples per pixel given.
  ImageObject(uint16_t rows, uint16_t columns, uint16_t bitsAllocated, const std::string& photometric,
              uint16_t samples = 1, const std::string& transferSyntax = kExplicitLittleEndian)
      : m_TransferSyntax(transferSyntax), m_BitsAllocated(bitsAllocated) {
    US(0x0002, samples);
    Text(0x0028, 0x0004, "CS", photometric);
    US(0x0010, rows);
    US(0x0011, columns);
    US(0x0100, bitsAllocated);
    US(0x0101, bitsAllocated);
    US(0x0102, static_cast<uint16_t>(bitsAllocated - 1));
    US(0x0103, 0);
  }

  // Any element (replacing one of the same tag), its value padded to even length with a NUL.
  ImageObject& Set(uint16_t group, uint16_t element, const std::string& vr, std::string value) {
    if (value.size() % 2) value += '\0';
    m_Elements[Key(group, element)] = Header(group, element, vr, static_cast<uint32_t>(value.size())) + value;
    return *this;
  }
  // A text value, padded with a space.
  ImageObject& Text(uint16_t group, uint16_t element, const std::string& vr, std::string text) {
    if (text.size() % 2) text += ' ';
    return Set(group, element, vr, text);
  }
  // A US value of group 0028.
  ImageObject& US(uint16_t element, uint16_t value) { return Set(0x0028, element, "US", Words({value})); }
  // A value of group 0028 with VR SS.
  ImageObject& SS(uint16_t element, int16_t value) {
    return Set(0x0028, element, "SS", Words({static_cast<uint16_t>(value)}));
  }
  ImageObject& Frames(uint32_t count) { return Text(0x0028, 0x0008, "IS", std::to_string(count)); }
  ImageObject& Signed() { return US(0x0103, 1); }
  ImageObject& Planar(uint16_t configuration) { return US(0x0006, configuration); }
  ImageObject& Window(const std::string& centre, const std::string& width) {
    return Text(0x0028, 0x1050, "DS", centre).Text(0x0028, 0x1051, "DS", width);
  }
  ImageObject& Rescale(const std::string& intercept, const std::string& slope) {
    return Text(0x0028, 0x1052, "DS", intercept).Text(0x0028, 0x1053, "DS", slope);
  }
  // A palette colour (0 red, 1 green, 2 blue) of 8-bit entries, its first mapped value 0.
  ImageObject& Palette(int color, const std::string& entries) {
    Set(0x0028, static_cast<uint16_t>(0x1101 + color), "US",
        Words({static_cast<uint16_t>(entries.size()), 0, 8}));
    return Set(0x0028, static_cast<uint16_t>(0x1201 + color), "OW", entries);
  }

  // An item of a LUT sequence (Modality LUT Sequence (0028,3000), VOI LUT Sequence
  // (0028,3010)): the LUT Descriptor (entry count, 0 for 65536; first mapped value; bits per
  // entry) with its VR, and the entries as LUT Data ("US", or "OW" when too long for it).
  static std::string LutItem(uint16_t firstMapped, const std::vector<uint16_t>& entries, uint16_t bits = 16,
                             const std::string& descriptorVR = "US") {
    const std::string descriptor =
        Header(0x0028, 0x3002, descriptorVR, 6) +
        Words({static_cast<uint16_t>(entries.size() == 65536 ? 0 : entries.size()), firstMapped, bits});
    const std::string dataVR = 2 * entries.size() > 0xFFFE ? "OW" : "US";
    const std::string data =
        Header(0x0028, 0x3006, dataVR, static_cast<uint32_t>(2 * entries.size())) + Words(entries);
    return Item(static_cast<uint32_t>(descriptor.size() + data.size())) + descriptor + data;
  }
  // A sequence of group 0028 holding the items (LutItem) one after the other.
  ImageObject& Sequence(uint16_t element, const std::string& items) { return Set(0x0028, element, "SQ", items); }

  // Native Pixel Data: all frames one after the other.
  ImageObject& Pixels(const std::string& bytes) {
    return Set(0x7FE0, 0x0010, m_BitsAllocated > 8 ? "OW" : "OB", bytes);
  }
  // Encapsulated Pixel Data: the Basic Offset Table (empty without offsets), then the
  // fragments.
  ImageObject& Fragments(const std::vector<std::string>& fragments, const std::vector<uint32_t>& offsets = {}) {
    std::string table;
    for (uint32_t offset : offsets) table += Long(offset);
    std::string value = Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF) + Item(static_cast<uint32_t>(table.size())) + table;
    for (const std::string& fragment : fragments) value += Item(static_cast<uint32_t>(fragment.size())) + fragment;
    value += Tag(0xFFFE, 0xE0DD) + Long(0);
    m_Elements[Key(0x7FE0, 0x0010)] = value;
    return *this;
  }

  std::string Stream() const {
    std::string meta = Header(0x0002, 0x0001, "OB", 2) + std::string("\0\1", 2);
    std::string syntax = m_TransferSyntax;
    if (syntax.size() % 2) syntax += '\0';
    meta += Header(0x0002, 0x0010, "UI", static_cast<uint32_t>(syntax.size())) + syntax;
    std::string stream = std::string(128, '\0') + "DICM" + Header(0x0002, 0x0000, "UL", 4) +
                         Long(static_cast<uint32_t>(meta.size())) + meta;
    for (const auto& [key, bytes] : m_Elements) stream += bytes;
    return stream;
  }
  std::unique_ptr<CDicomFile> Read() const {
    const std::string bytes = Stream();
    return std::make_unique<CDicomFile>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  // Little-endian 16-bit words.
  static std::string Words(std::initializer_list<uint16_t> values) {
    std::string out;
    for (uint16_t v : values) out += std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    return out;
  }
  static std::string Words(const std::vector<uint16_t>& values) {
    std::string out;
    for (uint16_t v : values) out += std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    return out;
  }
  // 16-bit samples, signed or unsigned, as little-endian words.
  static std::string Samples16(const std::vector<int>& values) {
    std::vector<uint16_t> words;
    for (int v : values) words.push_back(static_cast<uint16_t>(v));
    return Words(words);
  }
  static std::string Long(uint32_t value) {
    char b[4];
    StoreLE32(b, value);
    return std::string(b, 4);
  }

 private:
  static uint32_t Key(uint16_t group, uint16_t element) { return uint32_t{group} << 16 | element; }
  static std::string Tag(uint16_t group, uint16_t element) { return Words({group, element}); }
  static std::string Item(uint32_t length) { return Tag(0xFFFE, 0xE000) + Long(length); }
  static std::string Header(uint16_t group, uint16_t element, const std::string& vr, uint32_t length) {
    static const char* const kLong[] = {"OB", "OW", "OF", "SQ", "UN", "UT"};
    for (const char* code : kLong)
      if (vr == code) return Tag(group, element) + vr + Words({0}) + Long(length);
    return Tag(group, element) + vr + Words({static_cast<uint16_t>(length)});
  }

  std::string m_TransferSyntax;
  uint16_t m_BitsAllocated;
  std::map<uint32_t, std::string> m_Elements;
};
