/*
 * Tests how CTagArray and CDicomHeader store, order, replace and size DICOM elements, and how they
 * keep group length elements (gggg,0000) in step with their groups. The helpers flatten m_Tags
 * into packed tag numbers so that order can be compared, read a group length's value, and build
 * encapsulated Pixel Data from item fragments. The tests first add elements through AddTag,
 * InsertTag, SetTag and AttachTag, then follow group lengths as elements are set, removed or the
 * mode changes. Later tests check EncodedElementSize in both VR modes and the text getters that
 * return cut values.
 */
#include "dicom/TagArray.h"

#include <gtest/gtest.h>

#include "common/ElementBuilders.h"
#include "dicom/DicomHeader.h"
#include "platform/ByteOrder.h"

namespace {

// Packs each stored tag as group in the high 16 bits and element in the low 16, so (0010,0020)
// becomes 0x00100020; comparing the vectors then checks both the members and their order.
std::vector<uint32_t> Order(const CTagArray& set) {
  std::vector<uint32_t> tags;
  for (const auto& t : set.m_Tags) tags.push_back((static_cast<uint32_t>(t->m_Group) << 16) | t->m_Element);
  return tags;
}

uint32_t GroupLengthValue(const CTagArray& set, uint16_t group) {
  const CDicomTag* length = set.FindTag(group, 0x0000);
  // A missing element or one not exactly 4 bytes long gives a sentinel that none of the expected
  // lengths here equal, so the expectation fails instead of reading a short buffer.
  if (!length || length->StoredLength() != 4) return 0xDEADBEEF;
  return LoadLE32(length->m_Data.m_Bytes.get());
}

// An item (FFFE,E000) holding the given count of 'x' bytes; with zero bytes no value is set, which
// serves as an empty offset table.
std::unique_ptr<CDicomTag> Fragment(size_t bytes) {
  auto item = std::make_unique<CDicomTag>(0xFFFE, 0xE000);
  if (bytes) item->SetValue(reinterpret_cast<const uint8_t*>(std::string(bytes, 'x').data()), static_cast<uint32_t>(bytes));
  return item;
}

std::unique_ptr<CDicomTag7FE0> EncapsulatedPixelData(std::initializer_list<size_t> fragments) {
  auto pixels = std::make_unique<CDicomTag7FE0>();
  pixels->m_Representation.m_VR = L"OB";
  // Undefined length is what marks the value as encapsulated; each fragment gets m_Parent set to
  // the new element and is owned by its m_Children.
  pixels->m_Data.m_LongLength = kUndefinedLength;
  for (size_t bytes : fragments) {
    auto fragment = Fragment(bytes);
    fragment->m_Parent = pixels.get();
    pixels->m_Children.push_back(std::move(fragment));
  }
  return pixels;
}

}  // namespace

// Each row is tried on a fresh set; a packed tag is split as tag >> 16 for the group and tag &
// 0xFFFF for the element, so 0x00280010 is (0028,0010).
TEST(TagArray, AddTagKeepsTagOrder) {
  const struct {
    std::vector<uint32_t> added;
    std::vector<uint32_t> stored;
  } cases[] = {
      {{0x00080020, 0x00080016}, {0x00080016, 0x00080020}},
      {{0x00080100, 0x00100010}, {0x00080100, 0x00100010}},  // smaller element, larger group: in order
      {{0x00100010, 0x00080100, 0x00080016}, {0x00080016, 0x00080100, 0x00100010}},
      {{0x00280010, 0x00280010}, {0x00280010, 0x00280010}},  // twice in a row: both kept
      {{0x00280010, 0x00280011, 0x00280010}, {0x00280010, 0x00280011}},  // again later: replaces
      {{0x7FE00010, 0x00280010, 0x00020010}, {0x00020010, 0x00280010, 0x7FE00010}},
  };
  for (const auto& c : cases) {
    CTagArray set;
    for (uint32_t tag : c.added)
      ASSERT_TRUE(set.AddTag(MakeElement(tag >> 16, tag & 0xFFFF, L"US", LittleEndian16({1})), true));
    EXPECT_EQ(Order(set), c.stored) << testing::PrintToString(c.added);
  }
}

TEST(TagArray, AddTagStoresInOrderElementsThemselves) {
  CTagArray set;
  set.AddTag(MakeUS(0x0028, 0x0100, {16}), true);
  auto pixels = std::make_unique<CDicomTag7FE0>();
  pixels->m_Frames.emplace_back(static_cast<uint8_t*>(malloc(64)));
  pixels->m_FrameLengths.push_back(64);
  // The raw pointer is taken before the move so that the stored element's identity can be checked
  // once the set owns it.
  CDicomTag* given = pixels.get();
  ASSERT_TRUE(set.AddTag(std::move(pixels), true));
  EXPECT_EQ(set.m_Tags.back().get(), given);  // no deep copy of the pixel data

  // A later value of an existing tag replaces its contents.
  set.AddTag(MakeElement(0x0028, 0x0100, L"US", LittleEndian16({8})), true);
  ASSERT_EQ(set.m_Tags.size(), 2u);
  EXPECT_EQ(set.FindTag(0x0028, 0x0100)->GetInt(), 8);

  // Out of order Pixel Data that is not a CDicomTag7FE0 becomes one.
  CTagArray other;
  other.AddTag(MakeUS(0x7FE0, 0x0020, {1}), true);
  other.AddTag(MakeElement(0x7FE0, 0x0010, L"OW", "abcd"), true);
  ASSERT_NE(dynamic_cast<CDicomTag7FE0*>(other.FindTag(0x7FE0, 0x0010)), nullptr);
  // A null element is refused whether or not it is checked.
  EXPECT_FALSE(other.AddTag(nullptr, true));
  EXPECT_FALSE(other.AddTag(nullptr, false));
}

// The private element has no VR and 8 bytes of value and ends up with DA; the sequence whose VR
// was cleared gets SQ back; the element added unchecked keeps an empty VR.
TEST(TagArray, AddTagGivesEveryCheckedElementAVR) {
  CTagArray set;
  auto guessed = std::make_unique<CDicomTag>(0x0009, 0x1001);
  guessed->m_Data.m_Bytes.reset(static_cast<uint8_t*>(malloc(8)));
  memcpy(guessed->m_Data.m_Bytes.get(), "20200115", 8);
  // Only the short length is set by hand, since no setter is used for the value here.
  guessed->m_Data.m_ShortLength = 8;
  set.AddTag(std::move(guessed), true);
  auto sequence = MakeSequence(0x0009, 0x1002, {MakeItem({}).release()});
  sequence->m_Representation.m_VR.clear();
  set.AddTag(std::move(sequence), true);
  auto unchecked = std::make_unique<CDicomTag>(0x0009, 0x1003);
  set.AddTag(std::move(unchecked), false);
  EXPECT_EQ(set.m_Tags[0]->m_Representation.m_VR, L"DA");
  EXPECT_EQ(set.m_Tags[1]->m_Representation.m_VR, L"SQ");
  EXPECT_EQ(set.m_Tags[2]->m_Representation.m_VR, L"");
}

// InsertTag leaves the caller owning its element: an existing tag takes the new value, and a new
// tag goes into tag order, so (0008,0005) lands before group 0028.
TEST(TagArray, InsertTagCopies) {
  CTagArray set;
  set.AddTag(MakeUS(0x0028, 0x0010, {1}), true);
  set.AddTag(MakeUS(0x0028, 0x0011, {1}), true);
  auto rows = MakeUS(0x0028, 0x0010, {512});
  ASSERT_TRUE(set.InsertTag(rows.get()));
  EXPECT_EQ(set.FindTag(0x0028, 0x0010)->GetInt(), 512);
  EXPECT_NE(set.FindTag(0x0028, 0x0010), rows.get());  // the caller keeps its element
  auto first = MakeElement(0x0008, 0x0005, L"CS", "ISO_IR 100");
  ASSERT_TRUE(set.InsertTag(first.get()));
  EXPECT_EQ(Order(set), (std::vector<uint32_t>{0x00080005, 0x00280010, 0x00280011}));
  EXPECT_FALSE(set.InsertTag(nullptr));

  // Pixel Data: a new element is a CDicomTag7FE0 with the frames copied; an existing one
  // keeps its own frames.
  CDicomTag7FE0 pixels;
  pixels.m_Frames.emplace_back(static_cast<uint8_t*>(malloc(16)));
  pixels.m_FrameLengths.push_back(16);
  ASSERT_TRUE(set.InsertTag(&pixels));
  auto* stored = dynamic_cast<CDicomTag7FE0*>(set.FindTag(0x7FE0, 0x0010));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->m_FrameLengths, std::vector<uint32_t>{16});
  // Inserting a plain (7FE0,0010) over existing Pixel Data is read through the earlier pointer,
  // which shows the stored object and its 16-byte frame stay as they were.
  CDicomTag plain(0x7FE0, 0x0010);
  ASSERT_TRUE(set.InsertTag(&plain));
  EXPECT_EQ(stored->m_FrameLengths, std::vector<uint32_t>{16});
}

// In both modes a short-VR element takes an 8-byte header, so the group is (8 + 8) for "Doe^John"
// plus (8 + 4) for "1234", 28 bytes.
TEST(TagArray, GroupLengthsInExplicitAndImplicitVR) {
  for (bool explicitVR : {true, false}) {
    CDicomHeader set;
    set.m_ExplicitVR = explicitVR;
    set.SetTag(MakeElement(0x0010, 0x0010, L"PN", "Doe^John").get());
    set.SetTag(MakeElement(0x0010, 0x0020, L"LO", "1234").get());
    EXPECT_EQ(Order(set), (std::vector<uint32_t>{0x00100000, 0x00100010, 0x00100020}));
    EXPECT_EQ(GroupLengthValue(set, 0x0010), 28u);
    const CDicomTag* length = set.FindTag(0x0010, 0x0000);
    // The length of the group length element itself goes into m_ShortLength in explicit VR and
    // into m_LongLength in implicit VR.
    EXPECT_EQ(length->m_Data.m_ShortLength, explicitVR ? 4 : 0);
    EXPECT_EQ(length->m_Data.m_LongLength, explicitVR ? 0u : 4u);
    EXPECT_EQ(length->m_Name, L"Group Length");
    EXPECT_EQ(length->m_Representation.m_VR, L"UL");
  }
  // Long-length VRs take 12 header bytes in explicit VR.
  CDicomHeader set;
  set.SetTag(MakeElement(0x0008, 0x1190, L"UR", "http://x/").get());
  EXPECT_EQ(GroupLengthValue(set, 0x0008), 12u + 10u);
}

// Removing the only other element of a group also removes its group length, which leaves the set
// empty, so a second removal at index 0 fails.
TEST(TagArray, GroupLengthFollowsRemovalsAndMode) {
  CDicomHeader set;
  set.SetTag(MakeElement(0x0010, 0x0010, L"PN", "Doe^John").get());
  ASSERT_EQ(set.m_Tags.size(), 2u);
  EXPECT_TRUE(set.RemoveTagAt(1));
  EXPECT_TRUE(set.m_Tags.empty());  // the last element of the group took (0010,0000) along
  EXPECT_FALSE(set.RemoveTagAt(0));

  CDicomHeader off;
  off.SetTag(MakeElement(0x0002, 0x0010, L"UI", "1.2.840.10008.1.2.1").get());
  off.SetTag(MakeElement(0x0010, 0x0010, L"PN", "Doe^John").get());
  off.SetGroupLengthMode(false);
  off.SetTag(MakeElement(0x0010, 0x0020, L"LO", "1234").get());
  off.SetTag(MakeElement(0x0002, 0x0002, L"UI", "1.2.3.4").get());
  EXPECT_EQ(off.FindTag(0x0010, 0x0000), nullptr);
  EXPECT_EQ(GroupLengthValue(off, 0x0002), 8u + 20u + 8u + 8u);  // kept because it exists
  off.RemoveTagAt(off.FindTagIndex(0x0002, 0x0000));
  off.SetTag(MakeElement(0x0002, 0x0003, L"UI", "1.2").get());
  EXPECT_EQ(off.FindTag(0x0002, 0x0000), nullptr);  // not made again

  const std::vector<uint32_t> before = Order(off);
  // Updating the item group 0xFFFE and removing at an index one past the end both leave the order
  // as it was.
  off.UpdateGroupLength(0xFFFE);
  off.RemoveTagAt(off.m_Tags.size());
  EXPECT_EQ(Order(off), before);
}

// With a preamble, group 0002 is counted as explicit even though the data set is implicit: the
// length sits in m_ShortLength, and "1.2.840.10008.1.2" is 17 characters padded to 18, plus 8,
// giving 26.
TEST(TagArray, GroupZeroTwoInPart10IsExplicit) {
  CDicomHeader set;
  set.m_ExplicitVR = false;
  set.m_HasPreamble = true;
  set.SetTag(MakeElement(0x0002, 0x0010, L"UI", "1.2.840.10008.1.2").get());
  EXPECT_EQ(set.FindTag(0x0002, 0x0000)->m_Data.m_ShortLength, 4);
  EXPECT_EQ(GroupLengthValue(set, 0x0002), 8u + 18u);
}

TEST(TagArray, EncodedSizes) {
  for (bool explicitVR : {true, false}) {
    CTagArray set;
    set.m_ExplicitVR = explicitVR;
    // Offset table of length 0 and fragments of 1000 and 2000 bytes.
    auto pixels = EncapsulatedPixelData({0, 1000, 2000});
    // The header is 12 bytes in explicit VR and 8 in implicit; then come the empty offset table
    // item (8), the fragments 8 + 1000 and 8 + 2000, and the sequence delimiter (8).
    EXPECT_EQ(set.EncodedElementSize(*pixels), (explicitVR ? 12u : 8u) + 8 + 1008 + 2008 + 8);

    // A sequence of undefined length with one item of undefined length holding 4 bytes of LO.
    auto sequence = MakeSequence(0x0008, 0x1115, {MakeItem({MakeElement(0x0008, 0x1150, L"LO", "abcd").release()}).release()});
    // The item adds its header (8), the LO element (8 + 4, the same in both modes) and its
    // delimiter (8), and the sequence adds its own delimiter (8).
    EXPECT_EQ(set.EncodedElementSize(*sequence), (explicitVR ? 12u : 8u) + (8 + 12 + 8) + 8);

    // Undefined length with no VR, OB or UN is a sequence too: never length + header.
    for (const wchar_t* vr : {L"", L"UN", L"OB"}) {
      auto unknown = MakeSequence(0x0009, 0x1010, {MakeItem({MakeElement(0x0009, 0x1011, L"LO", "abcd").release()}).release()});
      unknown->m_Representation.m_VR = vr;
      EXPECT_EQ(set.EncodedElementSize(*unknown), (explicitVR ? 12u : 8u) + (8 + (explicitVR ? 12u : 12u) + 8) + 8);
    }
  }
  // A defined-length item counts its elements (or a raw fragment its bytes).
  CTagArray set;
  auto item = MakeItem({MakeElement(0x0008, 0x1150, L"UI", "1.2").release()});
  item->m_Data.m_LongLength = 12;
  // A defined-length item counts its 8-byte header plus its stated 12, which is the UI element's 8
  // + 4 with "1.2" padded to even.
  EXPECT_EQ(set.EncodedElementSize(*item), 8u + 12);
  auto raw = Fragment(6);
  raw->m_Representation.m_VR = L"OB";
  EXPECT_EQ(set.EncodedElementSize(*raw), 8u + 6);
  // Native Pixel Data at the top level takes its length from the frames.
  CDicomTag7FE0 native;
  for (int k = 0; k < 2; ++k) {
    native.m_Frames.emplace_back(static_cast<uint8_t*>(malloc(100)));
    native.m_FrameLengths.push_back(100);
  }
  // Two frames of 100 bytes give a 200-byte value after a 12-byte header, and working out the size
  // also writes 200 into m_LongLength.
  EXPECT_EQ(set.EncodedElementSize(native), 12u + 200);
  EXPECT_EQ(native.m_Data.m_LongLength, 200u);
}

// Once value bytes are set on the Pixel Data, those 4 bytes are counted instead of the 100-byte
// frame, and GetLength reports them.
TEST(TagArray, PixelDataWithValueBytesKeepsTheirLength) {
  CDicomHeader header;
  CDicomTag7FE0 pixels(0x7FE0, 0x0010);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_TRUE(pixels.SetValue(bytes, sizeof bytes));
  pixels.m_Frames.emplace_back(static_cast<uint8_t*>(malloc(100)));
  pixels.m_FrameLengths.push_back(100);
  EXPECT_EQ(header.EncodedElementSize(pixels), 12u + 4u);
  EXPECT_EQ(pixels.GetLength(), 4u);
}

// The group is the sequence header (12) plus the item (8 + 12 + 8) plus the sequence delimiter
// (8), 48 bytes, rather than any length stored on the element.
TEST(TagArray, UndefinedLengthNeverWrapsAGroupLength) {
  CDicomHeader set;
  auto unknown = MakeSequence(0x0009, 0x1010, {MakeItem({MakeElement(0x0009, 0x1011, L"LO", "abcd").release()}).release()});
  unknown->m_Representation.m_VR.clear();
  set.AttachTag(std::move(unknown));
  EXPECT_EQ(GroupLengthValue(set, 0x0009), 12u + 28 + 8);
}

// In the first item, (0008,0000) comes first in its group and is set to (8 + 4) + (8 + 6) for
// "1.2" and "1.2.3" padded to even; (0010,0010) is not counted, being of another group.
TEST(TagArray, ItemGroupLengths) {
  CDicomHeader set;
  auto updated = MakeItem({MakeElement(0x0008, 0x0000, L"UL", LittleEndian16({0, 0})).release(),
                           MakeElement(0x0008, 0x1150, L"UI", "1.2").release(),
                           MakeElement(0x0008, 0x1155, L"UI", "1.2.3").release(),
                           MakeElement(0x0010, 0x0010, L"PN", "Doe").release()});
  // An item that starts with an element of the group other than 0000 keeps its value.
  auto skipped = MakeItem({MakeElement(0x0008, 0x1150, L"UI", "1.2").release(),
                           MakeElement(0x0008, 0x0000, L"UL", LittleEndian16({7, 0})).release()});
  auto sequence = MakeSequence(0x0008, 0x1140, {updated.release(), skipped.release()});
  // The item pointers are taken before the sequence is moved into the header, so that their
  // children can be read afterwards.
  CDicomTag* items[2] = {sequence->m_Children[0].get(), sequence->m_Children[1].get()};
  set.AttachTag(std::move(sequence));
  EXPECT_EQ(LoadLE32(items[0]->m_Children[0]->m_Data.m_Bytes.get()), (8u + 4) + (8u + 6));
  EXPECT_EQ(items[0]->m_Children[0]->m_Data.m_ShortLength, 4);
  EXPECT_EQ(LoadLE32(items[1]->m_Children[1]->m_Data.m_Bytes.get()), 7u);
}

// Setting Rows also fills m_Rows; the second Pixel Data attached replaces the first, and its group
// length counts the 8-byte frame, not the first element's value bytes.
TEST(TagArray, SetTagAndAttachTag) {
  CDicomHeader set;
  set.SetTag(MakeUS(0x0028, 0x0010, {512}).get());
  EXPECT_EQ(set.m_Rows, 512u);
  auto first = std::make_unique<CDicomTag7FE0>();
  first->SetVR(L"OW");
  first->SetValue(reinterpret_cast<const uint8_t*>("abcd"), 4);
  set.AttachTag(std::move(first));
  auto second = std::make_unique<CDicomTag7FE0>();
  second->m_Frames.emplace_back(static_cast<uint8_t*>(malloc(8)));
  second->m_FrameLengths.push_back(8);
  CDicomTag* attached = second.get();
  set.AttachTag(std::move(second));
  EXPECT_EQ(set.FindTag(0x7FE0, 0x0010), attached);
  EXPECT_EQ(GroupLengthValue(set, 0x7FE0), 12u + 8);
  EXPECT_EQ(set.m_Rows, 512u);
  EXPECT_EQ(Order(set), (std::vector<uint32_t>{0x00280000, 0x00280010, 0x7FE00000, 0x7FE00010}));
  EXPECT_FALSE(set.AttachTag(nullptr));
  EXPECT_FALSE(set.SetTag(nullptr));
}

// The getters of texts shown cut give the start of the trimmed whole text, also when white
// space at either end is longer than the part asked for.
TEST(TagArray, PartsOfAttributeTextsAreTheStartsOfTheWholeTexts) {
  using Getter = std::wstring (CTagArray::*)(size_t) const;
  const struct {
    uint16_t group, element;
    Getter get;
  } getters[] = {
      {0x0010, 0x0010, &CTagArray::GetPatientName}, {0x0008, 0x103E, &CTagArray::GetSeriesDescription},
      {0x0010, 0x0030, &CTagArray::GetPatientBirthDate}, {0x0008, 0x0021, &CTagArray::GetSeriesDate},
      {0x0008, 0x0020, &CTagArray::GetStudyDate},
  };
  // The 5000 blanks are longer than every cut length tried except 6000, so the trimming is tested
  // across the cut.
  const std::string blanks(5000, ' '), name = "DOE^JOHN";
  const struct {
    const char* what;
    std::string value;
  } cases[] = {
      {"a megabyte", std::string(1 << 20, 'N')},
      {"blanks before", blanks + name},
      {"blanks after", name + blanks},
      {"tabs and line ends at both ends", "\t\r\n" + blanks + name + blanks + "\r\n"},
      {"blanks between", std::string(100, 'A') + blanks + "B"},
      {"only blanks", blanks},
      {"short", name},
  };
  for (const auto& c : cases) {
    for (const auto& g : getters) {
      CDicomHeader set;
      // The character set is set to ISO_IR 192 before the value, so that each getter decodes the
      // text under that set.
      set.SetTag(MakeElement(0x0008, 0x0005, L"CS", "ISO_IR 192").get());
      set.SetTag(MakeElement(g.group, g.element, L"UT", c.value).get());
      // Asking for npos gives the whole trimmed text, which every shorter request must be a prefix
      // of.
      const std::wstring whole = (set.*g.get)(std::wstring::npos);
      for (const size_t longest : {size_t{1}, size_t{194}, size_t{195}, size_t{6000}})
        EXPECT_EQ((set.*g.get)(longest), whole.substr(0, longest))
            << c.what << ", " << std::hex << g.group << "," << g.element << std::dec << ", " << longest;
    }
  }
}

// The sex is a code of at most 2 characters, "O" for any longer text, however long.
TEST(TagArray, PatientSex) {
  const struct {
    std::string value;
    const wchar_t* sex;
  } cases[] = {{"M", L"M"}, {" F", L"F"}, {"M ", L"M"}, {"M  ", L"O"}, {"MALE", L"O"}, {"M" + std::string(1 << 20, ' '), L"O"}};
  for (const auto& c : cases) {
    CDicomHeader set;
    set.SetTag(MakeElement(0x0010, 0x0040, L"CS", c.value).get());
    EXPECT_EQ(set.GetPatientSex(), c.sex) << c.value.size();
  }
  // A header without (0010,0040) gives an empty sex.
  EXPECT_EQ(CDicomHeader().GetPatientSex(), L"");
}
