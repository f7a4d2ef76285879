/*
 * Checks how CreateFileMetaInformation turns a received data set (built by Received, with no
 * preamble and no group lengths) into one ready to be written as a file. It covers the group 0002
 * elements, their order and the group length, and the transfer syntax chosen from the encoding the
 * data really has. It also checks which old command and meta elements are removed, which UIDs are
 * filled in, the Bits Stored and High Bit repairs, and which data sets are left untouched. Value
 * reads each written text element back with its padding stripped, so expectations compare bare
 * strings.
 */
#include <gtest/gtest.h>

#include "common/ElementBuilders.h"
#include "dicom/DicomHeader.h"
#include "dicom/Uid.h"
#include "platform/ByteOrder.h"

namespace {

constexpr const char* kCTImageStorage = "1.2.840.10008.5.1.4.1.1.2";

// A data set as the reader leaves a received one: no preamble, no group lengths.
std::unique_ptr<CDicomHeader> Received(bool explicitVR, bool littleEndian, bool withUids = true) {
  auto set = std::make_unique<CDicomHeader>();
  // Matches what the reader leaves, so tests that need group lengths must switch this on before
  // building the file meta.
  set->m_GroupLengths = false;
  if (withUids) {
    set->SetTag(MakeElement(0x0008, 0x0016, L"UI", kCTImageStorage).get());
    // The instance UID carries its NUL padding (10 bytes with the NUL), so copying into
    // (0002,0003) must keep the value, which Value strips back to "1.2.3.4.5".
    set->SetTag(MakeElement(0x0008, 0x0018, L"UI", std::string("1.2.3.4.5\0", 10)).get());
  }
  set->SetTag(MakeElement(0x0008, 0x0060, L"CS", "CT").get());
  set->SetTag(MakeElement(0x0010, 0x0010, L"PN", "Doe^Jane").get());
  set->m_ExplicitVR = explicitVR;
  set->m_LittleEndian = littleEndian;
  return set;
}

// The value up to its padding NUL or space.
std::string Value(const CDicomHeader& set, uint16_t group, uint16_t element) {
  const CDicomTag* tag = set.FindTag(group, element);
  // An absent element or one with no bytes yields an empty string, so a failed expectation shows a
  // mismatch instead of dereferencing null.
  if (!tag || !tag->m_Data.m_Bytes) return std::string();
  std::string value(reinterpret_cast<const char*>(tag->m_Data.m_Bytes.get()), tag->StoredLength());
  while (!value.empty() && (value.back() == '\0' || value.back() == ' ')) value.pop_back();
  return value;
}

}  // namespace

// The written syntax follows the flags, not the negotiated UID, unless the negotiated UID is a
// compressed one. Row two, for example, has implicit VR little endian data with an explicit syntax
// negotiated, and writes "1.2.840.10008.1.2".
TEST(FileMeta, TransferSyntaxFollowsTheEncodingTheDataHas) {
  struct Case {
    bool explicitVR, littleEndian;
    const wchar_t* negotiated;
    const char* written;
  } cases[] = {
      {true, true, L"1.2.840.10008.1.2", "1.2.840.10008.1.2.1"},
      {false, true, L"1.2.840.10008.1.2.1", "1.2.840.10008.1.2"},
      {true, true, L"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1"},
      {false, true, L"1.2.840.10008.1.2", "1.2.840.10008.1.2"},
      {true, true, L"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.50"},
      {true, false, L"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"},
      {false, false, L"1.2.840.10008.1.2", "1.2.840.10008.1.2.2"},
  };
  for (const Case& c : cases) {
    auto set = Received(c.explicitVR, c.littleEndian);
    set->CreateFileMetaInformation(c.negotiated);
    EXPECT_EQ(Value(*set, 0x0002, 0x0010), c.written) << c.explicitVR << c.littleEndian;
    // The big-endian syntax written is an explicit VR one, so the set's own VR flag must be
    // switched to match it, even in the implicit-VR row.
    if (!c.littleEndian) {
      EXPECT_TRUE(set->m_ExplicitVR);
    }
  }
  // A compressed negotiated syntax also sets the compression name that is reported for the set.
  auto jpeg = Received(true, true);
  jpeg->CreateFileMetaInformation(L"1.2.840.10008.1.2.4.70");
  EXPECT_EQ(jpeg->m_CompressionName, L"JPEG Lossless");
}

// Builds the meta from implicit-VR data, yet the group 0002 headers are counted as explicit VR
// little endian.
TEST(FileMeta, GroupTwoInOrderWithItsLength) {
  auto set = Received(false, true);
  set->CreateFileMetaInformation(L"1.2.840.10008.1.2");
  EXPECT_TRUE(set->m_HasPreamble);
  EXPECT_FALSE(set->m_GroupLengths);  // the data set's own groups stay without lengths
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(set->m_Magic), 4), "DICM");
  // The first eight elements must come in ascending element order, ahead of every element of the
  // data set.
  const uint16_t expected[] = {0x0000, 0x0001, 0x0002, 0x0003, 0x0010, 0x0012, 0x0013, 0x0016};
  ASSERT_GE(set->m_Tags.size(), 8u);
  uint64_t explicitBytes = 0;
  for (size_t i = 0; i < 8; ++i) {
    const CDicomTag& tag = *set->m_Tags[i];
    EXPECT_EQ(tag.m_Group, 0x0002);
    EXPECT_EQ(tag.m_Element, expected[i]);
    // Every group 0002 value must have an even length, which forces padding on odd UIDs and text.
    EXPECT_EQ(tag.GetLength() % 2, 0u) << i;
    // Explicit VR little endian: 12-byte header for OB, 8 bytes for the others.
    if (i > 0) explicitBytes += tag.GetLength() + (tag.m_Element == 0x0001 ? 12 : 8);
  }
  // (0002,0000) must hold the byte count of the seven elements after it, headers included, with
  // its own element left out.
  EXPECT_EQ(LoadLE32(set->m_Tags[0]->m_Data.m_Bytes.get()), explicitBytes);
  const CDicomTag& version = *set->m_Tags[1];
  ASSERT_EQ(version.GetLength(), 2u);
  // File Meta Information Version must be the two bytes 00 01.
  EXPECT_EQ(version.m_Data.m_Bytes.get()[0], 0x00);
  EXPECT_EQ(version.m_Data.m_Bytes.get()[1], 0x01);
  EXPECT_EQ(Value(*set, 0x0002, 0x0002), kCTImageStorage);
  EXPECT_EQ(Value(*set, 0x0002, 0x0003), "1.2.3.4.5");
  EXPECT_EQ(Value(*set, 0x0002, 0x0012), ImplementationClassUid());
  EXPECT_EQ(Value(*set, 0x0002, 0x0013), "Nerovalis V3.0");
  const CDicomTag* title = set->FindTag(0x0002, 0x0016);
  ASSERT_NE(title, nullptr);
  // The AE title is compared at its full stored length, so its trailing space, which pads it to an
  // even length, is part of the check.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(title->m_Data.m_Bytes.get()), title->GetLength()), "Nerovalis ");
  EXPECT_EQ(set->m_Tags[8]->m_Group, 0x0008);  // no group length for the data set's own groups
}

// Command group 0000, group 0001 and stray group 0002 elements are dropped. An old (0002,0010) is
// replaced by the syntax that matches the data.
TEST(FileMeta, OldCommandAndMetaElementsGo) {
  auto set = Received(true, true);
  set->SetTag(MakeUS(0x0000, 0x0100, {1}).get());
  set->SetTag(MakeElement(0x0001, 0x0010, L"LO", "XX").get());
  set->SetTag(MakeElement(0x0002, 0x0010, L"UI", std::string("1.2.840.10008.1.2\0", 18)).get());
  set->SetTag(MakeElement(0x0002, 0x0100, L"UI", "1.2").get());
  set->CreateFileMetaInformation(L"1.2.840.10008.1.2.1");
  EXPECT_EQ(set->FindTag(0x0000, 0x0100), nullptr);
  EXPECT_EQ(set->FindTag(0x0001, 0x0010), nullptr);
  EXPECT_EQ(set->FindTag(0x0002, 0x0100), nullptr);
  EXPECT_EQ(Value(*set, 0x0002, 0x0010), "1.2.840.10008.1.2.1");
}

// Without (0008,0016) and (0008,0018) the meta gets the class named in this test's name and a
// fresh instance UID under g_InstanceUidRoot. The UID must fit in 63 characters and must not end
// in a dot.
TEST(FileMeta, MissingUidsGetSecondaryCaptureAndANewInstance) {
  auto set = Received(true, true, false);
  set->CreateFileMetaInformation(L"1.2.840.10008.1.2.1");
  EXPECT_EQ(Value(*set, 0x0002, 0x0002), "1.2.840.10008.5.1.4.1.1.7");
  const std::string instance = Value(*set, 0x0002, 0x0003);
  const std::string root = std::string(g_InstanceUidRoot.begin(), g_InstanceUidRoot.end()) + ".";
  EXPECT_EQ(instance.compare(0, root.size(), root), 0) << instance;
  EXPECT_LE(instance.size(), 63u);
  EXPECT_NE(instance.back(), '.');
  EXPECT_EQ(set->FindTag(0x0008, 0x0018), nullptr);  // the data set itself gets none
}

// A set that already has a preamble, or one with no elements, returns unchanged: no meta is added
// and the preamble flag stays false.
TEST(FileMeta, ADataSetWithAPreambleOrWithoutElementsIsLeftAlone) {
  auto withPreamble = Received(true, true);
  withPreamble->m_HasPreamble = true;
  const size_t count = withPreamble->m_Tags.size();
  withPreamble->CreateFileMetaInformation(L"1.2.840.10008.1.2.1");
  EXPECT_EQ(withPreamble->m_Tags.size(), count);
  EXPECT_EQ(withPreamble->FindTag(0x0002, 0x0010), nullptr);

  CDicomHeader empty;
  empty.CreateFileMetaInformation(L"1.2.840.10008.1.2.1");
  EXPECT_TRUE(empty.m_Tags.empty());
  EXPECT_FALSE(empty.m_HasPreamble);
}

// With native Pixel Data and Bits Allocated 16 but no Bits Stored, Bits Stored becomes 16. The
// sent High Bit 11 is then replaced by 16 - 1 = 15.
TEST(FileMeta, BitsStoredAndHighBitOnlyForPixelData) {
  auto image = Received(true, true);
  image->SetTag(MakeUS(0x0028, 0x0100, {16}).get());
  image->SetTag(MakeUS(0x0028, 0x0102, {11}).get());
  image->SetTag(MakeElement(0x7FE0, 0x0010, L"OW", "abcd").get());
  image->CreateFileMetaInformation(L"1.2.840.10008.1.2.1");
  const CDicomTag* stored = image->FindTag(0x0028, 0x0101);
  const CDicomTag* high = image->FindTag(0x0028, 0x0102);
  ASSERT_TRUE(stored && high);
  EXPECT_EQ(LoadLE16(stored->m_Data.m_Bytes.get()), 16);
  EXPECT_EQ(LoadLE16(high->m_Data.m_Bytes.get()), 15);
  EXPECT_EQ(image->FindTag(0x0028, 0x0000), nullptr);  // none was sent

  // When Bits Stored was sent (12), it is kept, and no High Bit is added.
  auto keeps = Received(true, true);
  keeps->SetTag(MakeUS(0x0028, 0x0100, {16}).get());
  keeps->SetTag(MakeUS(0x0028, 0x0101, {12}).get());
  keeps->SetTag(MakeElement(0x7FE0, 0x0010, L"OW", "abcd").get());
  keeps->CreateFileMetaInformation(L"1.2.840.10008.1.2.1");
  EXPECT_EQ(LoadLE16(keeps->FindTag(0x0028, 0x0101)->m_Data.m_Bytes.get()), 12);
  EXPECT_EQ(keeps->FindTag(0x0028, 0x0102), nullptr);

  // No pixel attributes: no Bits Stored 0 and High Bit 65535.
  auto report = Received(true, true);
  report->CreateFileMetaInformation(L"1.2.840.10008.1.2.1");
  EXPECT_EQ(report->FindTag(0x0028, 0x0101), nullptr);
  EXPECT_EQ(report->FindTag(0x0028, 0x0102), nullptr);

  // Float and Double Float Pixel Data have neither (PS3.3 C.7.6.3), and attributes without
  // Pixel Data get none either.
  const struct {
    const char* what;
    uint16_t bits, element;
    const wchar_t* vr;
  } without[] = {{"Float Pixel Data", 32, 0x0008, L"OF"}, {"Double Float Pixel Data", 64, 0x0009, L"OD"},
                 {"no Pixel Data", 16, 0, L""}};
  // Neither Float nor Double Float Pixel Data, nor Bits Allocated with no Pixel Data at all, may
  // produce Bits Stored or High Bit.
  for (const auto& c : without) {
    SCOPED_TRACE(c.what);
    auto floats = Received(true, true);
    floats->SetTag(MakeUS(0x0028, 0x0100, {c.bits}).get());
    // The value length is bits / 8 bytes: 4 for OF and 8 for OD.
    if (c.element) floats->SetTag(MakeElement(0x7FE0, c.element, c.vr, std::string(c.bits / 8, '\x01')).get());
    floats->CreateFileMetaInformation(L"1.2.840.10008.1.2.1");
    EXPECT_EQ(floats->FindTag(0x0028, 0x0101), nullptr);
    EXPECT_EQ(floats->FindTag(0x0028, 0x0102), nullptr);
  }
}

// A data set that came with group lengths keeps them, in step with what is added; one that
// came without gets none but (0002,0000).
TEST(FileMeta, GroupLengthsStayAsTheyCame) {
  for (const bool sent : {false, true}) {
    SCOPED_TRACE(sent);
    auto image = Received(true, true);
    image->m_GroupLengths = sent;
    // Gives groups 0008 and 0010 lengths only when sent is true, as a received set with group
    // lengths would have them.
    for (const uint16_t group : {0x0008, 0x0010}) image->UpdateGroupLength(group);  // as they came
    image->SetTag(MakeUS(0x0028, 0x0100, {16}).get());
    image->SetTag(MakeElement(0x7FE0, 0x0010, L"OW", "abcd").get());
    image->CreateFileMetaInformation(L"1.2.840.10008.1.2.1");
    EXPECT_EQ(image->m_GroupLengths, sent);
    ASSERT_NE(image->FindTag(0x0002, 0x0000), nullptr);
    for (const uint16_t group : {0x0008, 0x0010, 0x0028})
      EXPECT_EQ(image->FindTag(group, 0x0000) != nullptr, sent) << group;
    if (sent) {
      // Group 0028 ends up with Bits Allocated, plus the added Bits Stored and High Bit. That is 3
      // US elements of 8 header bytes and 2 value bytes each, or 30.
      EXPECT_EQ(LoadLE32(image->FindTag(0x0028, 0x0000)->m_Data.m_Bytes.get()), 3u * 10u);
    }
  }
}

// Native frames under a compressed negotiated syntax are labelled with the uncompressed syntax
// that matches their VR, while encapsulated pixels keep the negotiated UID.
TEST(FileMeta, NativePixelsUnderACompressedSyntaxAreLabelledAsTheyAre) {
  struct Case {
    bool explicitVR;
    bool encapsulated;
    const char* written;
  } cases[] = {
      {true, false, "1.2.840.10008.1.2.1"},
      {false, false, "1.2.840.10008.1.2"},
      {true, true, "1.2.840.10008.1.2.4.50"},
  };
  for (const Case& c : cases) {
    auto set = Received(c.explicitVR, true);
    auto pixels = std::make_unique<CDicomTag7FE0>(0x7FE0, 0x0010);
    if (c.encapsulated) {
      // Undefined length with an item child marks the pixels as encapsulated.
      pixels->m_Data.m_LongLength = kUndefinedLength;
      pixels->m_Children.push_back(std::make_unique<CDicomTag>(0xFFFE, 0xE000));
    } else {
      // A single native frame of 4 bytes, listed in m_FrameLengths.
      pixels->m_Frames.emplace_back(static_cast<uint8_t*>(malloc(4)));
      pixels->m_FrameLengths.push_back(4);
    }
    set->AttachTag(std::move(pixels));
    set->CreateFileMetaInformation(L"1.2.840.10008.1.2.4.50");
    EXPECT_EQ(Value(*set, 0x0002, 0x0010), c.written) << c.explicitVR << c.encapsulated;
  }
}
