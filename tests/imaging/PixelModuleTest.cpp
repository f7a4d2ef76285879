/*
 * Checks how the pixel module parses data-set attributes into its fields. These cover the transfer
 * syntax as a compression name, the image attributes, the window and rescale values, the VR of
 * pixel-value elements, and palette colour tables in plain, 8-bit-in-16-bit and segmented form.
 * Each test builds elements with the element builders and feeds them to a fresh Module, whose
 * constructor resets the defaults. Elements go in one at a time through ReadAttribute, or as a
 * list through ReadAttributes or ReadPaletteLut. The tests then check fields, entry indices or
 * GetPaletteLut8 output, and they call ExpandSegmentedPalette directly on raw words.
 */
#include "imaging/PixelModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/ElementBuilders.h"

namespace {

using ElementList = std::vector<std::unique_ptr<CDicomTag>>;

// An initializer_list's elements are const and cannot be moved from, so List takes raw pointers
// released from the builders and gives each to a unique_ptr.
ElementList List(std::initializer_list<CDicomTag*> elements) {
  ElementList list;
  for (CDicomTag* e : elements) list.emplace_back(e);
  return list;
}

// Joins times copies of unit; zero times gives an empty string.
std::string Repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A data set's defaults, as CDicomHeader sets them.
struct Module : CPixelModule {
  Module() { ResetPixelAttributes(); }
};

}  // namespace

// The cases show exact codec UIDs mapping to names. Values outside the .4 and .5 families, even
// 1.2.840.10008.1.2.1.99 and 1.2.840.10008.1.20, give NONE. 1.2.840.10008.1.2.4.5, a prefix of
// .50, and a blank give UNKNOWN. A trailing NUL or space is ignored.
TEST(PixelModule, CompressionNames) {
  const struct {
    std::string value;
    const wchar_t* name;
  } cases[] = {
      {"1.2.840.10008.1.2", L"NONE"},
      {"1.2.840.10008.1.2.1", L"NONE"},
      {"1.2.840.10008.1.2.1.99", L"NONE"},
      {"1.2.840.10008.1.2.2", L"NONE"},
      {"1.2.840.10008.1.20", L"NONE"},
      {"1.2.840.10008.1.2.4.50", L"JPEG"},
      {"1.2.840.10008.1.2.4.56", L"JPEG"},
      {"1.2.840.10008.1.2.4.60", L"JPEG"},
      {"1.2.840.10008.1.2.4.64", L"JPEG"},
      {"1.2.840.10008.1.2.4.57", L"JPEG Lossless"},
      {"1.2.840.10008.1.2.4.66", L"JPEG Lossless"},
      {std::string("1.2.840.10008.1.2.4.70\0", 23), L"JPEG Lossless"},
      {"1.2.840.10008.1.2.4.70 ", L"JPEG Lossless"},
      {"1.2.840.10008.1.2.4.80", L"JPEG-LS Lossless"},
      {"1.2.840.10008.1.2.4.81", L"JPEG-LS Lossy"},
      {"1.2.840.10008.1.2.4.90", L"JPEG2000 Lossless"},
      {"1.2.840.10008.1.2.4.91", L"JPEG2000 Lossy"},
      {"1.2.840.10008.1.2.5", L"RLE"},
      {"1.2.840.10008.1.2.4.201", L"UNKNOWN"},  // High-Throughput JPEG 2000
      {"1.2.840.10008.1.2.4.5", L"UNKNOWN"},
      {" ", L"UNKNOWN"},
  };
  for (const auto& c : cases) {
    // A fresh module per case keeps the compression name of one case from carrying into the next.
    Module module;
    module.ReadAttribute(MakeElement(0x0002, 0x0010, L"UI", c.value).get());
    EXPECT_EQ(module.m_CompressionName, c.name) << c.value;
  }
}

// The Number of Frames placed after a group 0030 element is not read, so with Rows present the
// count defaults to 1. The window centre comes from the first of the two DS values, 40.7, kept as
// 40.
TEST(PixelModule, ReadAttributesSetsFieldsAndFrameCount) {
  Module module;
  ElementList elements = List({MakeElement(0x0002, 0x0010, L"UI", "1.2.840.10008.1.2.5").release(),
                               MakeElement(0x0020, 0x0013, L"IS", " 7 ").release(),
                               MakeUS(0x0028, 0x0002, {3}).release(), MakeUS(0x0028, 0x0006, {1}).release(),
                               MakeUS(0x0028, 0x0010, {512}).release(), MakeUS(0x0028, 0x0011, {65535}).release(),
                               MakeUS(0x0028, 0x0100, {16}).release(), MakeUS(0x0028, 0x0101, {12}).release(),
                               MakeUS(0x0028, 0x0102, {11}).release(), MakeUS(0x0028, 0x0103, {1}).release(),
                               MakeElement(0x0028, 0x1050, L"DS", "40.7\\400").release(),
                               MakeElement(0x0028, 0x1051, L"DS", "400").release(),
                               MakeUS(0x0030, 0x0001, {1}).release(),
                               MakeElement(0x0028, 0x0008, L"IS", "9").release()});  // after a later group: not read
  module.ReadAttributes(elements);
  EXPECT_EQ(module.m_CompressionName, L"RLE");
  EXPECT_EQ(module.m_InstanceNumber, 7);
  EXPECT_EQ(module.m_SamplesPerPixel, 3);
  EXPECT_EQ(module.m_PlanarConfiguration, 1);
  EXPECT_EQ(module.m_Rows, 512u);
  EXPECT_EQ(module.m_Columns, 65535u);  // unsigned
  EXPECT_EQ(module.m_BitsAllocated, 16);
  EXPECT_EQ(module.m_BitsStored, 12);
  EXPECT_EQ(module.m_HighBit, 11);
  EXPECT_EQ(module.m_PixelRepresentation, 1);
  EXPECT_EQ(module.m_FrameCount, 1u);  // rows without Number of Frames
  EXPECT_TRUE(module.m_WindowPresent);
  EXPECT_EQ(module.m_StatedWindowCenter, 40);
  EXPECT_EQ(module.m_StatedWindowWidth, 400);

  // With no pixel attributes the compression is NONE and the frame count is 0. The stored-value
  // window keeps its defaults 127 and 256, and no stated window is present.
  Module empty;
  ElementList none = List({MakeElement(0x0008, 0x0060, L"CS", "OT").release()});
  empty.ReadAttributes(none);
  EXPECT_EQ(empty.m_CompressionName, L"NONE");
  EXPECT_EQ(empty.m_FrameCount, 0u);
  EXPECT_EQ(empty.m_StoredValueWindowCenter, 127);
  EXPECT_EQ(empty.m_StoredValueWindowWidth, 256);
  EXPECT_FALSE(empty.m_WindowPresent);
  EXPECT_EQ(empty.m_StatedWindowCenter, 0);
  EXPECT_EQ(empty.m_StatedWindowWidth, 0);

  Module negative;
  // A negative Number of Frames is clamped to 0 rather than wrapping to a huge unsigned count.
  negative.ReadAttribute(MakeElement(0x0028, 0x0008, L"IS", "-3").get());
  EXPECT_EQ(negative.m_FrameCount, 0u);
}

// Elements 0104, 0106 and 0111 get US or SS from Pixel Representation, whatever VR they arrive
// with, while OW is left alone. An element with an empty VR is converted from its guessed VR the
// same way. The null element at the end passes only if the call returns.
TEST(PixelModule, PixelValueVRFollowsPixelRepresentation) {
  const struct {
    const wchar_t* vr;
    uint16_t representation;
    const wchar_t* result;
  } cases[] = {{L"US", 1, L"SS"}, {L"US", 0, L"US"}, {L"SS", 0, L"US"}, {L"SS", 1, L"SS"}, {L"OW", 1, L"OW"}};
  for (const auto& c : cases) {
    for (uint16_t element : {0x0104, 0x0106, 0x0111}) {
      Module module;
      module.ReadAttribute(MakeUS(0x0028, 0x0103, {c.representation}).get());
      // The value is read after Pixel Representation, because its VR depends on that
      // representation.
      auto value = MakeElement(0x0028, element, c.vr, LittleEndian16({5}));
      module.ReadAttribute(value.get());
      EXPECT_EQ(value->m_Representation.m_VR, c.result) << c.vr << " " << c.representation << " " << element;
    }
  }
  Module module;
  auto guessed = MakeElement(0x0028, 0x0106, L"", "");
  guessed->m_Representation.m_GuessedVR = L"US";
  module.ReadAttribute(MakeUS(0x0028, 0x0103, {1}).get());
  module.ReadAttribute(guessed.get());
  EXPECT_EQ(guessed->m_Representation.m_VR, L"SS");
  module.ReadAttribute(nullptr);
}

// m_RescalePresent is set only when the pair differs from the identity: intercept -1024 or slope
// 2.5 sets it, while intercept 0 with slope 1 does not. A slope of 0 reads back as 1 and leaves
// the flag clear.
TEST(PixelModule, Rescale) {
  const struct {
    const char* intercept;
    const char* slope;
    bool present;
    double slopeValue;
  } cases[] = {
      {"-1024", "1", true, 1.0}, {"0", "1", false, 1.0}, {"0", "0", false, 1.0},
      {"0", "2.5", true, 2.5},   {nullptr, "0", false, 1.0}, {"-1024", nullptr, true, 1.0},
      {"0", nullptr, false, 1.0},
  };
  for (const auto& c : cases) {
    Module module;
    if (c.intercept) module.ReadAttribute(MakeElement(0x0028, 0x1052, L"DS", c.intercept).get());
    if (c.slope) module.ReadAttribute(MakeElement(0x0028, 0x1053, L"DS", c.slope).get());
    EXPECT_EQ(module.m_RescalePresent, c.present) << (c.intercept ? c.intercept : "-") << " " << (c.slope ? c.slope : "-");
    EXPECT_DOUBLE_EQ(module.m_RescaleSlope, c.slopeValue);
  }
  // Once set it stays.
  Module module;
  module.ReadAttribute(MakeElement(0x0028, 0x1052, L"DS", "-1000").get());
  module.ReadAttribute(MakeElement(0x0028, 0x1052, L"DS", "0").get());
  module.ReadAttribute(MakeElement(0x0028, 0x1053, L"DS", "1").get());
  EXPECT_TRUE(module.m_RescalePresent);
  // The flag stays set, while the intercept takes the latest value, 0.
  EXPECT_DOUBLE_EQ(module.m_RescaleIntercept, 0);
}

// The entry size comes from the data length divided by the entry count. 256 entries in 512 bytes
// are 16-bit and in 256 bytes 8-bit. An 8-bit descriptor over 512 bytes keeps only 256. A count of
// 0 means 65536. A 768-byte table (3 bytes per entry) fails, and so does a two-word descriptor.
TEST(PixelModule, PaletteDescriptors) {
  const struct {
    std::string descriptor;
    size_t dataBytes;
    bool ok;
    uint32_t entries;
    uint16_t bits;
    size_t keptBytes;
  } cases[] = {
      {LittleEndian16({256, 0, 16}), 512, true, 256, 16, 512},
      {LittleEndian16({256, 0, 16}), 256, true, 256, 8, 256},  // the data say 8 bits
      {LittleEndian16({256, 0, 8}), 256, true, 256, 8, 256},
      {LittleEndian16({0, 0, 16}), 131072, true, 65536, 16, 131072},  // 0 entries: 2^16
      // 8-bit entries each in a 16-bit word (PS3.3 C.7.6.3.1.5): kept as 8-bit entries.
      {LittleEndian16({256, 0, 8}), 512, true, 256, 8, 256},
      {LittleEndian16({0, 0, 8}), 131072, true, 65536, 8, 65536},
      {LittleEndian16({256, 0, 16}), 768, false, 256, 16, 0},  // 24 bits per entry
      {LittleEndian16({256, 0}), 512, false, 0, 0, 0},         // a descriptor of 4 bytes
  };
  for (const auto& c : cases) {
    Module module;
    ElementList elements;
    for (uint16_t k = 0; k < 3; ++k) elements.push_back(MakeElement(0x0028, 0x1101 + k, L"US", c.descriptor));
    // Every colour gets the same descriptor and data of 0x01 bytes, so the check below may loop
    // over all three tables alike.
    for (uint16_t k = 0; k < 3; ++k)
      elements.push_back(MakeElement(0x0028, 0x1201 + k, L"OW", std::string(c.dataBytes, '\x01')));
    EXPECT_EQ(module.ReadPaletteLut(elements), c.ok) << c.dataBytes;
    // A failed read leaves nothing defined to check.
    if (!c.ok) continue;
    for (const PaletteLut& lut : module.m_Palette) {
      EXPECT_EQ(lut.m_EntryCount, c.entries);
      EXPECT_EQ(lut.m_Bits, c.bits);
      EXPECT_EQ(lut.m_DataSize, c.keptBytes);
    }
  }
  // Descriptors whose entry counts disagree, 256 against 128, fail. An empty list succeeds with no
  // tables, so GetPaletteLut8 gives null.
  Module unequal;
  ElementList elements = List({MakeElement(0x0028, 0x1101, L"US", LittleEndian16({256, 0, 8})).release(),
                               MakeElement(0x0028, 0x1102, L"US", LittleEndian16({128, 0, 8})).release()});
  EXPECT_FALSE(unequal.ReadPaletteLut(elements));
  Module none;
  EXPECT_TRUE(none.ReadPaletteLut({}));
  EXPECT_EQ(none.GetPaletteLut8(PaletteColor::Red), nullptr);
}

// GetPaletteLut8 makes one byte per entry. Red's 16-bit words have all high bytes 0, so their low
// bytes are kept. Green's words keep their high bytes, and blue's 8-bit data come through as they
// are.
TEST(PixelModule, PaletteLut8) {
  Module module;
  ElementList elements = List({
      MakeElement(0x0028, 0x1101, L"US", LittleEndian16({4, 0, 16})).release(),
      MakeElement(0x0028, 0x1102, L"US", LittleEndian16({4, 0, 16})).release(),
      MakeElement(0x0028, 0x1103, L"US", LittleEndian16({4, 0, 8})).release(),
      MakeElement(0x0028, 0x1201, L"OW", LittleEndian16({0x0010, 0x0020, 0x00FF, 0x0001})).release(),
      MakeElement(0x0028, 0x1202, L"OW", LittleEndian16({0x1000, 0x2000, 0xFF00, 0x0100})).release(),
      MakeElement(0x0028, 0x1203, L"OW", "\x05\x06\x07\x08").release(),
  });
  ASSERT_TRUE(module.ReadPaletteLut(elements));
  const HeapBytes red = module.GetPaletteLut8(PaletteColor::Red);
  const HeapBytes green = module.GetPaletteLut8(PaletteColor::Green);
  const HeapBytes blue = module.GetPaletteLut8(PaletteColor::Blue);
  ASSERT_TRUE(red && green && blue);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(red.get()), 4), "\x10\x20\xff\x01");  // all high bytes 0
  EXPECT_EQ(std::string(reinterpret_cast<char*>(green.get()), 4), "\x10\x20\xff\x01");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(blue.get()), 4), "\x05\x06\x07\x08");

  // 8-bit entries in 16-bit words are their low bytes, whatever the high ones hold.
  Module padded;
  ElementList words;
  for (uint16_t k = 0; k < 3; ++k) {
    words.push_back(MakeElement(0x0028, 0x1101 + k, L"US", LittleEndian16({0, 0, 8})));
    std::string data;
    // Each word holds v >> 8 in its low byte and v * 7 masked to a byte in its high byte, so a
    // reader that took the high bytes would fail the check below.
    for (uint32_t v = 0; v < 65536; ++v) data += LittleEndian16({static_cast<uint16_t>((v * 7 & 0xFF) << 8 | (v >> 8))});
    words.push_back(MakeElement(0x0028, 0x1201 + k, L"OW", data));
  }
  ASSERT_TRUE(padded.ReadPaletteLut(words));
  const HeapBytes low = padded.GetPaletteLut8(PaletteColor::Red);
  ASSERT_TRUE(low);
  // Entries 256 and 40000 lie past the first 256, where v >> 8 is 1 and 156.
  for (uint32_t v : {0u, 255u, 256u, 40000u, 65535u}) EXPECT_EQ(low.get()[v], v >> 8) << v;
}

// The descriptor's second word, 100, is the first mapped pixel value. Values up to it map to entry
// 0, each value above moves one entry, and values past 355 (100 + 255) stay at entry 255.
TEST(PixelModule, FirstMappedValueIsKept) {
  Module module;
  ElementList elements;
  for (uint16_t k = 0; k < 3; ++k) {
    elements.push_back(MakeElement(0x0028, 0x1101 + k, L"US", LittleEndian16({256, 100, 8})));
    elements.push_back(MakeElement(0x0028, 0x1201 + k, L"OW", std::string(256, 'x')));
  }
  // Sorting by element number puts all three descriptors before the data, as in data-set order,
  // instead of the interleaved order of the build loop.
  std::sort(elements.begin(), elements.end(), [](const auto& a, const auto& b) { return a->m_Element < b->m_Element; });
  ASSERT_TRUE(module.ReadPaletteLut(elements));
  EXPECT_EQ(module.m_Palette[0].m_FirstMapped, 100);
  const struct {
    int32_t value;
    uint32_t index;
  } cases[] = {{-5, 0}, {50, 0}, {100, 0}, {101, 1}, {355, 255}, {356, 255}, {100000, 255}};
  for (const auto& c : cases) EXPECT_EQ(module.PaletteEntryIndex(PaletteColor::Green, c.value), c.index) << c.value;

  // With Pixel Representation 1 the first mapped value 0xFF80 reads as -128, so -128 maps to entry
  // 0 and 127 (-128 + 255) to entry 255.
  Module signedModule;
  signedModule.m_PixelRepresentation = 1;
  ElementList descriptors;
  for (uint16_t k = 0; k < 3; ++k)
    descriptors.push_back(MakeElement(0x0028, 0x1101 + k, L"US", LittleEndian16({256, 0xFF80, 16})));
  ASSERT_TRUE(signedModule.ReadPaletteLut(descriptors));
  EXPECT_EQ(signedModule.m_Palette[0].m_FirstMapped, -128);
  EXPECT_EQ(signedModule.PaletteEntryIndex(PaletteColor::Red, -128), 0u);
  EXPECT_EQ(signedModule.PaletteEntryIndex(PaletteColor::Red, -127), 1u);
  EXPECT_EQ(signedModule.PaletteEntryIndex(PaletteColor::Red, 127), 255u);
  // Without tables, every value maps to entry 0.
  Module noTable;
  EXPECT_EQ(noTable.PaletteEntryIndex(PaletteColor::Green, 12), 0u);
}

// Each segment starts with its type. Type 0 holds a count and that many values. Type 1 holds a
// count and an end value, stepped to from the last entry with rounding: 100 to 0 in 3 steps gives
// 67, 33, 0. Type 2 holds a count and a byte offset in two words, and replays that many segments
// from the offset. In the last valid indirect case, offset 6 is word 3, the linear segment, which
// steps from 8 to 8.
TEST(PixelModule, SegmentedPaletteExpansion) {
  const struct {
    std::vector<uint16_t> words;
    std::vector<uint16_t> entries;  // empty: malformed
  } cases[] = {
      {{0, 3, 10, 20, 30}, {10, 20, 30}},
      {{0, 1, 0, 1, 4, 100}, {0, 25, 50, 75, 100}},
      {{0, 1, 100, 1, 3, 0}, {100, 67, 33, 0}},
      {{0, 1, 0, 1, 3, 10}, {0, 3, 7, 10}},
      // An indirect segment repeats the two segments at byte offset 0.
      {{0, 2, 5, 10, 1, 2, 20, 2, 2, 0, 0}, {5, 10, 15, 20, 5, 10, 15, 20}},
      // ... or the linear one at byte offset 6.
      {{0, 1, 0, 1, 2, 8, 2, 1, 6, 0}, {0, 4, 8, 8, 8}},
      {{0, 2, 7, 8, 0}, {7, 8}},                // a trailing pad word
      {{1, 2, 20}, {}},                          // linear first
      {{0, 4, 1, 2}, {}},                        // values beyond the data
      {{2, 1, 0, 0}, {}},                        // indirect first
      {{0, 1, 5, 2, 1, 6, 0}, {}},               // indirect naming itself
      {{0, 1, 5, 2, 1, 200, 0}, {}},             // offset beyond the data
      {{0, 1, 5, 2, 1, 1, 0}, {}},               // odd byte offset
      {{0, 1, 5, 2, 5, 0, 0}, {}},               // fewer segments there than named
      {{3, 1, 5}, {}},                           // unknown segment type
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::string bytes;
    for (uint16_t w : c.words) bytes += LittleEndian16({w});
    // entries starts as {99}, so each case also shows the output is replaced, not appended to, and
    // that a failure leaves it empty.
    std::vector<uint16_t> entries{99};
    // An entry size of 16 makes the units 16-bit words.
    const bool ok = ExpandSegmentedPalette(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           static_cast<uint32_t>(bytes.size()), 16, entries);
    EXPECT_EQ(ok, !c.entries.empty()) << testing::PrintToString(c.words);
    EXPECT_EQ(entries, c.entries) << testing::PrintToString(c.words);
  }
  // 8-bit tables use 8-bit units.
  const uint8_t eight[] = {0, 2, 0, 255, 1, 2, 128};
  std::vector<uint16_t> entries;
  ASSERT_TRUE(ExpandSegmentedPalette(eight, sizeof eight, 8, entries));
  // 0 and 255 come from the discrete segment, then 2 linear steps from 255 to 128 give 192 (from
  // 191.5) and 128.
  EXPECT_EQ(entries, (std::vector<uint16_t>{0, 255, 192, 128}));
  // More than 2^16 entries are refused.
  const std::string many = LittleEndian16({0, 1, 0}) + Repeat(LittleEndian16({1, 60000, 9}), 2);
  EXPECT_FALSE(ExpandSegmentedPalette(reinterpret_cast<const uint8_t*>(many.data()), static_cast<uint32_t>(many.size()), 16, entries));
}

TEST(PixelModule, SegmentedPaletteData) {
  // Red expands to 0x0000, 0x3FC0, 0x7F80, 0xBF40 and 0xFF00, which become 00, 3F, 7F, BF and FF
  // as 8-bit entries.
  const std::string segments = LittleEndian16({0, 1, 0x0000, 1, 4, 0xFF00});  // 0 up to 0xFF00 in 4 steps
  Module module;
  ElementList elements;
  for (uint16_t k = 0; k < 3; ++k) elements.push_back(MakeElement(0x0028, 0x1101 + k, L"US", LittleEndian16({5, 0, 16})));
  // Green also has plain data, which the segmented data must not replace.
  elements.push_back(MakeElement(0x0028, 0x1202, L"OW", LittleEndian16({1, 2, 3, 4, 5})));
  for (uint16_t k = 0; k < 3; ++k) elements.push_back(MakeElement(0x0028, 0x1221 + k, L"OW", segments));
  ASSERT_TRUE(module.ReadPaletteLut(elements));
  const HeapBytes red = module.GetPaletteLut8(PaletteColor::Red);
  const HeapBytes green = module.GetPaletteLut8(PaletteColor::Green);
  ASSERT_TRUE(red && green);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(red.get()), 5), std::string("\x00\x3f\x7f\xbf\xff", 5));
  // Green keeps its plain table, whose high bytes are all 0, so its low bytes 1 to 5 are used.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(green.get()), 5), std::string("\x01\x02\x03\x04\x05", 5));
  // Five 16-bit entries make 10 bytes.
  EXPECT_EQ(module.m_Palette[0].m_DataSize, 10u);

  // A descriptor longer than the segments: the last value repeats; shorter: cut.
  for (const auto& [count, last] : {std::pair<uint16_t, uint8_t>{8, 0xFF}, {3, 0x7F}}) {
    Module sized;
    ElementList list = List({MakeElement(0x0028, 0x1101, L"US", LittleEndian16({count, 0, 16})).release(),
                             MakeElement(0x0028, 0x1221, L"OW", segments).release()});
    sized.ReadPaletteLut(list);  // the other colours are missing, so the counts differ
    EXPECT_EQ(sized.m_Palette[0].m_EntryCount, count);
    const HeapBytes lut = sized.GetPaletteLut8(PaletteColor::Red);
    ASSERT_TRUE(lut);
    // With 8 entries the last value, 0xFF00, repeats up to entry 7; with 3 entries the table stops
    // at 0x7F80, whose high byte is 0x7F.
    EXPECT_EQ(lut.get()[count - 1], last);
  }

  Module broken;
  ElementList list = List({MakeElement(0x0028, 0x1101, L"US", LittleEndian16({5, 0, 16})).release(),
                           MakeElement(0x0028, 0x1221, L"OW", LittleEndian16({1, 4, 9})).release()});
  // The data start with a linear segment, which has no earlier value to step from, so the read
  // fails.
  EXPECT_FALSE(broken.ReadPaletteLut(list));
}

// Each segmented table may expand to 65536 entries: an object that repeats them many times
// fails, where a plain table given again only costs its copy.
TEST(PixelModule, RepeatedSegmentedTablesAreBounded) {
  // One discrete 0 followed by a linear segment of 65535 steps gives 65536 entries per table.
  const std::string segments = LittleEndian16({0, 1, 0x0000, 1, 0xFFFF, 0xFFFF});  // 65536 entries
  // Four copies per colour, 12 expansions of 65536 entries, still read; five copies, 15
  // expansions, fail.
  for (const auto& [times, readable] : {std::pair<int, bool>{1, true}, {4, true}, {5, false}, {1000, false}}) {
    Module module;
    ElementList elements;
    // A count of 0 in each descriptor means 65536 entries, matching the expanded tables.
    for (uint16_t k = 0; k < 3; ++k) elements.push_back(MakeElement(0x0028, 0x1101 + k, L"US", LittleEndian16({0, 0, 16})));
    for (uint16_t k = 0; k < 3; ++k)
      for (int i = 0; i < times; ++i) elements.push_back(MakeElement(0x0028, 0x1221 + k, L"OW", segments));
    EXPECT_EQ(module.ReadPaletteLut(elements), readable) << times;
    if (readable) {
      // Blue, the colour read last, still holds a full table of 65536 entries.
      EXPECT_EQ(module.m_Palette[2].m_EntryCount, 65536u);
    }
  }
}
