/*
 * Checks CDicomHeader, the parsed data set: its defaults and Clear, text getters, transfer-syntax
 * and photometric tests, pixel spacing, padding value, orientation and its labels, and VOI and
 * modality LUTs. Most tests assemble a set from elements made by the shared builders, then call
 * one getter. Enhanced objects are covered by nesting the same elements in the (5200,9229) and
 * per-frame (5200,9230) sequences, where the frame index picks the per-frame item. The last test
 * reads a stored file through CDicomFile.
 */
#include "dicom/DicomHeader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/ElementBuilders.h"
#include "common/MadeFixtures.h"
#include "dicom/DicomFile.h"
#include "platform/Text.h"

namespace {

// A data set holding the elements, stored as the reader stores them.
std::unique_ptr<CDicomHeader> DataSet(std::initializer_list<CDicomTag*> elements) {
  auto set = std::make_unique<CDicomHeader>();
  // Each raw pointer is wrapped in a unique_ptr, so the set owns the element from here on.
  for (CDicomTag* e : elements) set->AddTag(std::unique_ptr<CDicomTag>(e), true);
  return set;
}

// Returns a raw pointer that DataSet or a sequence builder takes over; the caller must not delete
// it.
CDicomTag* Text(uint16_t group, uint16_t element, const wchar_t* vr, const std::string& value) {
  return MakeElement(group, element, vr, value).release();
}

// Gives the raw bytes of each double in the machine's byte order, for binary FD values.
std::string Doubles(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
  return out;
}

}  // namespace

// The defaults are window center 127, width 256, slope 1, explicit VR, little-endian and group
// lengths on, with no preamble. The test then changes tags, palette, syntax flags, preamble and
// input position, and expects Clear to reset each of them.
TEST(DicomHeader, DefaultsAndClear) {
  CDicomHeader set;
  EXPECT_EQ(set.m_StoredValueWindowCenter, 127);
  EXPECT_EQ(set.m_StoredValueWindowWidth, 256);
  EXPECT_DOUBLE_EQ(set.m_RescaleSlope, 1.0);
  EXPECT_TRUE(set.m_ExplicitVR && set.m_LittleEndian && set.m_GroupLengths && !set.m_HasPreamble);
  set.SetTag(MakeUS(0x0028, 0x0010, {64}).get());
  set.m_Palette[2].m_Data.reset(static_cast<uint8_t*>(malloc(4)));
  set.m_ExplicitVR = false;
  set.m_HasPreamble = true;
  set.m_Preamble[5] = 1;
  const uint8_t input[4] = {};
  set.m_Input = input;
  set.m_InputSize = 4;
  set.m_Position = 2;
  set.Clear();
  EXPECT_TRUE(set.m_Tags.empty());
  EXPECT_EQ(set.m_Rows, 0u);
  EXPECT_FALSE(set.m_Palette[2].m_Data);
  EXPECT_TRUE(set.m_ExplicitVR && !set.m_HasPreamble);
  EXPECT_EQ(set.m_Preamble[5], 0);
  EXPECT_EQ(set.m_Input, nullptr);
  EXPECT_EQ(set.m_InputSize, 0u);
  EXPECT_EQ(set.m_Position, 0u);
  std::lock_guard<std::recursive_mutex> lock(set.m_ObjectLock);
  std::lock_guard<std::recursive_mutex> again(set.m_ObjectLock);  // recursive, like a Windows mutex
}

TEST(DicomHeader, TextGetters) {
  auto set = DataSet({Text(0x0008, 0x0005, L"CS", "ISO_IR 100"), Text(0x0008, 0x0020, L"DA", "20200115"),
                      Text(0x0008, 0x0060, L"CS", "CT"), Text(0x0008, 0x0080, L"LO", " Clinic "),
                      Text(0x0010, 0x0010, L"PN", "M\xfcller^Hans"), Text(0x0010, 0x0040, L"CS", "M "),
                      Text(0x0020, 0x000D, L"UI", "1.2.3"), Text(0x0020, 0x0013, L"IS", " 12 ")});
  EXPECT_EQ(set->GetSpecificCharacterSet(), L"ISO_IR 100");
  // Under ISO_IR 100 the byte 0xFC becomes U+00FC.
  EXPECT_EQ(set->GetPatientName(kWholeValue), L"M\u00fcller^Hans");
  // Blanks around a value are trimmed, and IS text is read as a number, so " 12 " gives 12.
  EXPECT_EQ(set->GetPatientSex(), L"M");
  EXPECT_EQ(set->GetInstitutionName(), L"Clinic");
  EXPECT_EQ(set->GetModality(), L"CT");
  EXPECT_EQ(set->GetStudyDate(kWholeValue), L"20200115");
  EXPECT_EQ(set->GetStudyInstanceUID(), L"1.2.3");
  EXPECT_EQ(set->GetInstanceNumber(), 12);
  EXPECT_EQ(set->GetPatientID(kWholeValue), L"");
  EXPECT_EQ(set->GetSOPClassUID(), L"");

  // Without (0008,0016) the SOP Class UID comes from (0002,0002); when both are present,
  // (0008,0016) wins. A sex value of MALE is not taken as M and gives O.
  auto other = DataSet({Text(0x0002, 0x0002, L"UI", "1.2.840.10008.5.1.4.1.1.7"), Text(0x0010, 0x0040, L"CS", "MALE")});
  EXPECT_EQ(other->GetSOPClassUID(), L"1.2.840.10008.5.1.4.1.1.7");
  EXPECT_EQ(other->GetPatientSex(), L"O");
  EXPECT_EQ(other->GetInstanceNumber(), 0);
  auto both = DataSet({Text(0x0002, 0x0002, L"UI", "1.2.3"), Text(0x0008, 0x0016, L"UI", "1.2.4")});
  EXPECT_EQ(both->GetSOPClassUID(), L"1.2.4");

  // The code meaning comes from the first item of (0040,A043); a sequence with no item gives an
  // empty text.
  auto sr = DataSet({MakeSequence(0x0040, 0xA043, {MakeItem({Text(0x0008, 0x0104, L"LO", "Chest X-Ray Report")}).release()})
                         .release()});
  EXPECT_EQ(sr->GetConceptNameCodeMeaning(), L"Chest X-Ray Report");
  auto noItem = DataSet({MakeSequence(0x0040, 0xA043, {}).release()});
  EXPECT_EQ(noItem->GetConceptNameCodeMeaning(), L"");
}

// Decoded values longer than 64 characters come back whole, not cut to a fixed length.
TEST(DicomHeader, LongDecodedNamesAreWhole) {
  // 64 Cyrillic letters in UTF-8: 128 bytes.
  std::string name;
  // Under ISO_IR 192 each two-byte pair is one character, so 128 bytes give 64 characters.
  for (int i = 0; i < 64; ++i) name += "\xd0\x96";
  auto set = DataSet({Text(0x0008, 0x0005, L"CS", "ISO_IR 192"), Text(0x0010, 0x0010, L"PN", name),
                      Text(0x0008, 0x1030, L"LO", std::string(200, 'a'))});
  EXPECT_EQ(set->GetPatientName(kWholeValue), std::wstring(64, L'\u0416'));
  EXPECT_EQ(set->GetStudyDescription(kWholeValue), std::wstring(200, L'a'));
}

TEST(DicomHeader, TransferSyntaxTests) {
  // The .70 UID carries a trailing NUL pad byte, 23 bytes in all, and must still be recognised.
  // The .99 and .201 UIDs match none of the tests.
  const struct {
    std::string uid;
    const char* expected;  // which test holds: R, Y (JPEG lossy), L, S (JPEG-LS lossless), s, J, j, or "" none
  } cases[] = {
      {"1.2.840.10008.1.2.5", "R"},      {"1.2.840.10008.1.2.4.50", "Y"}, {"1.2.840.10008.1.2.4.64", "Y"},
      {std::string("1.2.840.10008.1.2.4.70\0", 23), "L"},                  {"1.2.840.10008.1.2.4.57", "L"},
      {"1.2.840.10008.1.2.4.80", "S"},   {"1.2.840.10008.1.2.4.81", "s"}, {"1.2.840.10008.1.2.4.90", "J"},
      {"1.2.840.10008.1.2.4.91", "j"},   {"1.2.840.10008.1.2.1", ""},     {"1.2.840.10008.1.2.1.99", ""},
      {"1.2.840.10008.1.2.4.201", ""},
  };
  for (const auto& c : cases) {
    auto set = DataSet({Text(0x0002, 0x0010, L"UI", c.uid)});
    // The letters are joined, so a UID that matched two tests would show both.
    const std::string holds = std::string(set->IsRLE() ? "R" : "") + (set->IsJPEGLossy() ? "Y" : "") +
                              (set->IsJPEGLossless() ? "L" : "") + (set->IsJPEGLSLossless() ? "S" : "") +
                              (set->IsJPEGLSLossy() ? "s" : "") + (set->IsJPEG2000Lossless() ? "J" : "") +
                              (set->IsJPEG2000Lossy() ? "j" : "");
    EXPECT_EQ(holds, c.expected) << c.uid;
    // A set counts as uncompressed exactly when no compression test holds; with no transfer syntax
    // at all, it is uncompressed.
    EXPECT_EQ(set->IsUncompressed(), holds.empty()) << c.uid;
    set->m_LittleEndian = false;
    EXPECT_TRUE(set->IsUncompressed()) << c.uid;  // big-endian data are always native
  }
  CDicomHeader none;
  EXPECT_TRUE(none.IsUncompressed());
  EXPECT_FALSE(none.IsRLE());
}

TEST(DicomHeader, PhotometricTests) {
  auto rgb = DataSet({Text(0x0028, 0x0004, L"CS", "RGB")});
  EXPECT_TRUE(rgb->IsRGB());
  auto lower = DataSet({Text(0x0028, 0x0004, L"CS", "rgb")});
  // Photometric values are matched exactly: lower-case rgb is not RGB, and YBR_FULL_422 is not
  // YBR_FULL.
  EXPECT_FALSE(lower->IsRGB());
  auto ybr = DataSet({Text(0x0028, 0x0004, L"CS", "YBR_FULL_422")});
  EXPECT_TRUE(ybr->IsYBRFull422());
  EXPECT_FALSE(ybr->IsYBRFull());

  CDicomHeader three;
  // Without a photometric element, three samples count as RGB and four as ARGB. Sixteen bits
  // allocated count as MONOCHROME2, while the default zero does not.
  three.m_SamplesPerPixel = 3;
  EXPECT_TRUE(three.IsRGB());
  EXPECT_FALSE(three.IsARGB());
  CDicomHeader four;
  four.m_SamplesPerPixel = 4;
  EXPECT_TRUE(four.IsARGB());
  CDicomHeader sixteen;
  sixteen.m_BitsAllocated = 16;
  EXPECT_TRUE(sixteen.IsMonochrome2());
  CDicomHeader zero;
  EXPECT_FALSE(zero.IsMonochrome2());
  CDicomHeader palette;
  palette.m_BitsAllocated = 8;
  palette.m_SamplesPerPixel = 1;
  EXPECT_TRUE(palette.IsMonochrome2());
  // Palette data in the third slot make the set palette colour, and it then stops counting as
  // MONOCHROME2.
  palette.m_Palette[2].m_Data.reset(static_cast<uint8_t*>(malloc(2)));
  EXPECT_TRUE(palette.IsPaletteColor());
  EXPECT_FALSE(palette.IsMonochrome2());
}

TEST(DicomHeader, PixelSpacing) {
  // (0028,0030) lists the row spacing first, so 0.5\0.25 gives horizontal 0.25 and vertical 0.5,
  // and a single value serves both. For DX, in either case, (0018,1164) comes before (0028,0030);
  // for CT, (0028,0030) is used even when both are present. When the chosen element does not
  // parse, the call fails without falling back, and with no spacing at all both values are set to
  // 0.
  const struct {
    const char* modality;
    const char* imager;   // (0018,1164)
    const char* spacing;  // (0028,0030)
    bool ok;
    double horizontal, vertical;
  } cases[] = {
      {"CT", nullptr, "0.5\\0.25", true, 0.25, 0.5},
      {"CT", nullptr, "0.7", true, 0.7, 0.7},
      {"CT", nullptr, "20000\\1", false, 1, 0},
      {"CT", nullptr, "0\\1", false, 1, 0},
      {"DX", "0.1\\0.1", "0.2\\0.2", true, 0.1, 0.1},
      {"dx", "0.1\\0.1", "0.2\\0.2", true, 0.1, 0.1},
      {"MG", nullptr, "0.2\\0.3", true, 0.3, 0.2},
      {"CT", "0.1\\0.1", "0.2\\0.2", true, 0.2, 0.2},
      {"CR", "abc", "0.2\\0.2", false, 0, 0},  // the element found decides
      {"OT", nullptr, nullptr, false, 0, 0},
  };
  for (const auto& c : cases) {
    auto set = DataSet({Text(0x0008, 0x0060, L"CS", c.modality)});
    if (c.imager) set->AddTag(MakeElement(0x0018, 0x1164, L"DS", c.imager), true);
    if (c.spacing) set->AddTag(MakeElement(0x0028, 0x0030, L"DS", c.spacing), true);
    double h = -1, v = -1;
    // Frame 0 is asked for; these plain sets have no per-frame data.
    EXPECT_EQ(set->GetPixelSpacing(0, h, v), c.ok) << c.modality << " " << (c.spacing ? c.spacing : "");
    EXPECT_DOUBLE_EQ(h, c.horizontal);
    EXPECT_DOUBLE_EQ(v, c.vertical);
  }
  double h = 1, v = 1;
  EXPECT_FALSE(ParsePixelSpacing(nullptr, h, v));
}

TEST(DicomHeader, PixelSpacingOfEnhancedObjects) {
  auto measures = [](const char* spacing) {
    return MakeSequence(0x0028, 0x9110, {MakeItem({Text(0x0028, 0x0030, L"DS", spacing)}).release()}).release();
  };
  auto perFrame = [&](bool withShared) {
    std::vector<CDicomTag*> items;
    // Four per-frame items, where only the fourth (frame 3) has spacing 0.3.
    for (int k = 0; k < 4; ++k)
      items.push_back(MakeItem({measures(k == 3 ? "0.3\\0.3" : "0.9\\0.9")}).release());
    auto sequence = MakeSequence(0x5200, 0x9230, {});
    for (CDicomTag* item : items) {
      // The items are adopted by hand, each getting its parent pointer before it is added to the
      // sequence.
      item->m_Parent = sequence.get();
      sequence->m_Children.emplace_back(item);
    }
    auto set = DataSet({Text(0x0008, 0x0060, L"CS", "CT")});
    if (withShared)
      set->AddTag(std::unique_ptr<CDicomTag>(MakeSequence(0x5200, 0x9229, {MakeItem({measures("0.5\\0.5")}).release()}).release()), true);
    set->AddTag(std::move(sequence), true);
    return set;
  };
  double h = 0, v = 0;
  EXPECT_TRUE(perFrame(true)->GetPixelSpacing(3, h, v));
  EXPECT_DOUBLE_EQ(h, 0.5);  // the shared item comes first
  EXPECT_TRUE(perFrame(false)->GetPixelSpacing(3, h, v));
  EXPECT_DOUBLE_EQ(h, 0.3);
  // Frame 9 lies beyond the four items, so no spacing is found.
  EXPECT_FALSE(perFrame(false)->GetPixelSpacing(9, h, v));
}

TEST(DicomHeader, PixelPaddingValue) {
  const struct {
    const wchar_t* vr;
    std::string bytes;
    int representation;
    const char* modality;
    bool ok;
    int32_t value;
  } cases[] = {
      {L"US", "\xff\xff", 0, "CT", true, 65535},
      {L"US", "\xff\xff", 1, "CT", true, -1},
      {L"US", "\xff\xff", 1, "MR", true, -1},  // signed pixels, whatever the modality
      {L"SS", "\xff\xff", 0, "MR", true, -1},
      {L"OW", "\xfe\xff", 0, "CT", true, 65534},
      {L"OW", "\xfe\xff", 1, "CT", true, -2},
      {L"SL", "\xfe\xff\xff\xff", 0, "CT", true, -2},
      {L"OB", "\x01\x02\x03\x04\x05\x06", 0, "CT", false, 0},
  };
  for (const auto& c : cases) {
    auto set = DataSet({Text(0x0008, 0x0060, L"CS", c.modality), MakeElement(0x0028, 0x0120, c.vr, c.bytes).release()});
    // The pixel representation is set after the elements are added; it is read when the getter
    // runs.
    set->m_PixelRepresentation = static_cast<int8_t>(c.representation);
    int32_t value = 0;
    // Two bytes FF FF give 65535 as unsigned and -1 once pixels are signed, whatever the VR US or
    // OW says. SS and SL are signed in themselves, and six OB bytes are not accepted.
    EXPECT_EQ(set->GetPixelPaddingValue(value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  CDicomHeader none;
  int32_t value = 0;
  EXPECT_FALSE(none.GetPixelPaddingValue(value));
}

TEST(DicomHeader, OrientationLabels) {
  const struct {
    const char* cosines;
    const wchar_t* left;
    const wchar_t* right;
    const wchar_t* top;
    const wchar_t* bottom;
  } cases[] = {
      {"1\\0\\0\\0\\1\\0", L"R", L"L", L"A", L"P"},     // axial
      {"0\\1\\0\\0\\0\\-1", L"A", L"P", L"H", L"F"},    // sagittal
      {"1\\0\\0\\0\\0\\-1", L"R", L"L", L"H", L"F"},    // coronal
      {"0.7071\\0.7071\\0\\0\\0\\-1", L"RA", L"LP", L"H", L"F"},
      {"0.98\\0.15\\0\\0\\0.99\\-0.15", L"R", L"L", L"A", L"P"},  // small parts name nothing
      {"-1\\0\\0\\0\\-1\\0", L"L", L"R", L"P", L"A"},
  };
  for (const auto& c : cases) {
    auto set = DataSet({Text(0x0020, 0x0037, L"DS", c.cosines)});
    std::wstring labels[4];
    // Labels come in the order left, right, top, bottom. In the axial case the row cosine (1,0,0)
    // runs towards the patient's left, so the right edge is L and the left edge R. Two strong
    // parts, as 0.7071 and 0.7071, give two letters such as RA.
    ASSERT_TRUE(set->GetOrientationLabels(0, labels)) << c.cosines;
    EXPECT_EQ(labels[0], c.left) << c.cosines;
    EXPECT_EQ(labels[1], c.right) << c.cosines;
    EXPECT_EQ(labels[2], c.top) << c.cosines;
    EXPECT_EQ(labels[3], c.bottom) << c.cosines;
  }
  // Five values are no orientation; Patient Orientation is used then.
  auto five = DataSet({Text(0x0020, 0x0020, L"CS", "L\\P"), Text(0x0020, 0x0037, L"DS", "1\\0\\0\\0\\1")});
  double cosines[6];
  EXPECT_FALSE(five->GetImageOrientation(0, cosines));
  std::wstring labels[4];
  ASSERT_TRUE(five->GetOrientationLabels(0, labels));
  EXPECT_EQ(labels[0], L"R");
  EXPECT_EQ(labels[1], L"L");
  EXPECT_EQ(labels[2], L"A");
  EXPECT_EQ(labels[3], L"P");
  // A slash also separates the two values. The row AF puts AF on the right and its opposite PH on
  // the left; the column H puts H at the bottom and F at the top.
  auto slash = DataSet({Text(0x0020, 0x0020, L"CS", "AF/H")});
  ASSERT_TRUE(slash->GetOrientationLabels(0, labels));
  EXPECT_EQ(labels[1], L"AF");
  EXPECT_EQ(labels[0], L"PH");
  EXPECT_EQ(labels[3], L"H");
  EXPECT_EQ(labels[2], L"F");
  CDicomHeader none;
  EXPECT_FALSE(none.GetOrientationLabels(0, labels));
}

TEST(DicomHeader, OrientationOfEnhancedObjects) {
  auto plane = [](const char* cosines) {
    return MakeSequence(0x0020, 0x9116, {MakeItem({Text(0x0020, 0x0037, L"DS", cosines)}).release()}).release();
  };
  // Each per-frame item carries its own plane orientation in (0020,9116); frame 2 has no item, so
  // it fails.
  auto set = DataSet({MakeSequence(0x5200, 0x9230, {MakeItem({plane("1\\0\\0\\0\\1\\0")}).release(),
                                                    MakeItem({plane("0\\1\\0\\0\\0\\-1")}).release()})
                          .release()});
  double cosines[6];
  ASSERT_TRUE(set->GetImageOrientation(1, cosines));
  EXPECT_DOUBLE_EQ(cosines[1], 1);
  EXPECT_DOUBLE_EQ(cosines[5], -1);
  EXPECT_FALSE(set->GetImageOrientation(2, cosines));

  // A volume orientation in the shared groups, as binary FD values.
  auto volume = MakeSequence(0x0020, 0x930F, {MakeItem({MakeElement(0x0020, 0x9302, L"FD", Doubles({1, 0, 0, 0, 0, -1})).release()}).release()});
  // The per-frame item is empty, so the orientation comes from the volume orientation in the
  // shared group. Its column cosine (0,0,-1) points to the feet, putting H on top and F at the
  // bottom.
  auto shared = DataSet({MakeSequence(0x5200, 0x9229, {MakeItem({volume.release()}).release()}).release(),
                         MakeSequence(0x5200, 0x9230, {MakeItem({}).release()}).release()});
  std::wstring labels[4];
  ASSERT_TRUE(shared->GetOrientationLabels(0, labels));
  EXPECT_EQ(labels[2], L"H");
  EXPECT_EQ(labels[3], L"F");
}

namespace {

// An item of a LUT sequence: its descriptor ("US") and, when asked, 4096 entries 0..4095.
CDicomTag* LutItem(const std::string& descriptor, const wchar_t* dataVR, bool withData) {
  std::string data;
  // Each entry i is stored as a little-endian word.
  for (uint16_t i = 0; i < 4096; ++i) data += LittleEndian16({i});
  std::vector<CDicomTag*> elements{MakeElement(0x0028, 0x3002, L"US", descriptor).release()};
  if (withData) elements.push_back(MakeElement(0x0028, 0x3006, dataVR, data).release());
  auto item = MakeItem({});
  for (CDicomTag* e : elements) {
    e->m_Parent = item.get();
    item->m_Children.emplace_back(e);
  }
  return item.release();
}

}  // namespace

TEST(DicomHeader, VOILUT) {
  // A descriptor holds the entry count, the first value mapped and the bits per entry. The second
  // item's descriptor is US, so its 0xFFFF reads as 65535, not -1.
  auto set = DataSet({MakeSequence(0x0028, 0x3010, {LutItem(LittleEndian16({4096, 0, 12}), L"US", true),
                                                    LutItem(LittleEndian16({4096, 0xFFFF, 16}), L"SS", true)})
                          .release()});
  ASSERT_TRUE(set->HasVOILUT());
  std::vector<int32_t> entries;
  int32_t first = -1;
  uint16_t bits = 0;
  ASSERT_TRUE(set->GetVOILUT(0, entries, first, bits));
  EXPECT_EQ(entries.size(), 4096u);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(bits, 12);
  EXPECT_EQ(entries[4095], 4095);
  ASSERT_TRUE(set->GetVOILUT(1, entries, first, bits));
  EXPECT_EQ(first, 65535);  // the descriptor is US
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(entries[1], 1);
  // An index past the last item fails and leaves the entries empty.
  EXPECT_FALSE(set->GetVOILUT(2, entries, first, bits));
  EXPECT_TRUE(entries.empty());

  // A descriptor with only two values, or an item without data, makes the LUT unusable for both
  // HasVOILUT and GetVOILUT.
  auto shortDescriptor = DataSet({MakeSequence(0x0028, 0x3010, {LutItem(LittleEndian16({4096, 0}), L"US", true)}).release()});
  EXPECT_FALSE(shortDescriptor->HasVOILUT());
  EXPECT_FALSE(shortDescriptor->GetVOILUT(0, entries, first, bits));
  auto noData = DataSet({MakeSequence(0x0028, 0x3010, {LutItem(LittleEndian16({4096, 0, 12}), L"US", false)}).release()});
  EXPECT_FALSE(noData->HasVOILUT());
  EXPECT_FALSE(noData->GetVOILUT(0, entries, first, bits));

  // 8192 8-bit entries two to a word (the 4096 words 0..4095): each byte an entry.
  auto packed = DataSet({MakeSequence(0x0028, 0x3010, {LutItem(LittleEndian16({8192, 0, 8}), L"OW", true)}).release()});
  // Bytes are taken low byte first: word 256 (0x0100) gives entries 512 and 513 as 0 and 1, and
  // word 257 gives 1 and 1. The high byte of word 4095 (0x0FFF) is entry 8191, 0x0F.
  ASSERT_TRUE(packed->GetVOILUT(0, entries, first, bits));
  ASSERT_EQ(entries.size(), 8192u);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(std::vector<int32_t>(entries.begin() + 512, entries.begin() + 516), (std::vector<int32_t>{0, 1, 1, 1}));
  EXPECT_EQ(entries[8191], 0x0F);
  // Fewer words than that are entries of their own, as many as there are.
  auto fewer = DataSet({MakeSequence(0x0028, 0x3010, {LutItem(LittleEndian16({8000, 0, 8}), L"OW", true)}).release()});
  ASSERT_TRUE(fewer->GetVOILUT(0, entries, first, bits));
  EXPECT_EQ(entries.size(), 4096u);
  EXPECT_EQ(entries[4095], 4095);
  // Data stored as OB are not taken as a LUT.
  auto wrongVR = DataSet({MakeSequence(0x0028, 0x3010, {LutItem(LittleEndian16({4096, 0, 12}), L"OB", true)}).release()});
  EXPECT_FALSE(wrongVR->HasVOILUT());
}

TEST(DicomHeader, ModalityLUT) {
  // The first item of (0028,3000), read as a VOI LUT item is.
  auto set = DataSet({MakeSequence(0x0028, 0x3000, {LutItem(LittleEndian16({4096, 100, 12}), L"OW", true),
                                                    LutItem(LittleEndian16({4096, 0, 12}), L"US", true)})
                          .release()});
  std::vector<int32_t> entries;
  int32_t first = -1;
  ASSERT_TRUE(set->GetModalityLUT(entries, first));
  EXPECT_EQ(entries.size(), 4096u);
  // The modality LUT starts at 100 from its own descriptor and does not make HasVOILUT true. An
  // empty sequence, or no sequence at all, gives no LUT.
  EXPECT_EQ(first, 100);
  EXPECT_EQ(entries[4095], 4095);
  EXPECT_FALSE(set->HasVOILUT());

  auto noData = DataSet({MakeSequence(0x0028, 0x3000, {LutItem(LittleEndian16({4096, 0, 12}), L"US", false)}).release()});
  EXPECT_FALSE(noData->GetModalityLUT(entries, first));
  auto empty = DataSet({MakeSequence(0x0028, 0x3000, {}).release()});
  EXPECT_FALSE(empty->GetModalityLUT(entries, first));
  EXPECT_FALSE(DataSet({})->GetModalityLUT(entries, first));
}

// A signed CT that pydicom wrote in implicit VR: the descriptor reads as "US" from the
// dictionary, and its first mapped value -1024 is the stored word 64512.
TEST(DicomHeader, VOILUTOfSignedPixelsInImplicitVR) {
  std::ifstream in(MadeFixture("ct_voi_lut_implicit.dcm"), std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is parsed from the bytes held in memory.
  const CDicomFile file(bytes.data(), bytes.size());
  ASSERT_FALSE(file.m_Tags.empty());
  ASSERT_FALSE(file.m_ExplicitVR);
  ASSERT_EQ(file.m_PixelRepresentation, 1);
  ASSERT_TRUE(file.HasVOILUT());
  std::vector<int32_t> entries;
  int32_t first = 0;
  uint16_t bits = 0;
  ASSERT_TRUE(file.GetVOILUT(0, entries, first, bits));
  // The stored word 64512 read as signed 16 bits is 64512 - 65536 = -1024.
  EXPECT_EQ(first, -1024);
  ASSERT_EQ(entries.size(), 4096u);
  EXPECT_EQ(entries[0], 0);
  // The fixture's entries rise by 2, from 0 to 8190 at entry 4095.
  EXPECT_EQ(entries[4095], 8190);
}
