/*
 * Checks the DICOM data dictionary: direct VR and name lookups through g_DicomDictionary, and
 * lookups made by constructing a CDicomTag, which fold repeating groups such as 54xx and 60xx onto
 * their first group. It also checks the static table g_DicomDictionaryTable against
 * g_DicomDictionaryIndex, a list of record positions ordered by the key group<<16|element. Find
 * must reach every tag at its first record, because the table holds one run of four duplicated
 * tags. Unknown tags give empty texts and leave the dictionary's size unchanged.
 */
#include "dicom/DicomDictionary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "dicom/DicomTag.h"

namespace {

// Packs a tag into one number with the group in the high 16 bits, so comparing keys orders tags by
// group and then by element; (0028,0404) gives 0x00280404.
uint32_t Key(const DicomDictionaryEntry& e) { return (static_cast<uint32_t>(e.group) << 16) | e.element; }

// The expected VR and name of one tag; both are empty when the tag is not found.
struct Lookup {
  uint16_t group, element;
  const wchar_t* vr;
  const wchar_t* name;
};

}  // namespace

TEST(DicomDictionary, DirectLookups) {
  // Names keep the registry's spelling, spacing included, as in Findings Flag(Trial). Group
  // lengths resolve only for the groups the table lists, so (0024,0000) is empty here. Some known
  // tags give UN and No Name rather than empty texts.
  const Lookup cases[] = {
      {0x0010, 0x0010, L"PN", L"Patient's Name"},
      {0x7FE0, 0x0010, L"OW", L"Pixel Data"},
      {0x0028, 0x0010, L"US", L"Rows"},
      {0x0028, 0x0120, L"US", L"Pixel Padding Value"},
      {0x0028, 0x0104, L"SS", L"Smallest Valid Pixel Value"},
      {0x0028, 0x1200, L"US", L"Gray Lookup Table Data GrayLookupTableData"},
      {0x0028, 0x0400, L"LO", L"Transform Label"},
      {0x0028, 0x0403, L"LO", L"Sequence of Compressed Data"},
      {0x0002, 0x0000, L"UL", L"File Meta Information Group Length"},
      {0x0018, 0x0000, L"UL", L"Group Length"},
      {0x7FE0, 0x0000, L"UL", L"Group Length"},
      {0x0024, 0x0000, L"", L""},
      {0xFFFF, 0xFFFF, L"OB", L"Unparsed Data"},
      {0x0018, 0x9445, L"UN", L"No Name"},
      {0x0028, 0x0020, L"UN", L"No Name"},
      {0x0028, 0x7FE0, L"UT", L"Pixel Data Provider URL"},
      {0x0040, 0xE010, L"UT", L"Retrieve URI"},
      {0x0008, 0x0119, L"UC", L"Long Code Value"},
      {0x0008, 0x0120, L"UR", L"URN Code Value"},
      {0x0008, 0x1190, L"UR", L"Retrieve URL"},                     // newer than the old table
      {0x7FE0, 0x0001, L"OV", L"Extended Offset Table"},             // newer, VR as registered
      {0x0040, 0xA007, L"CS", L"Findings Flag(Trial)"},
      {0x0020, 0x9302, L"FD", L"Image Orientation(Volume)"},
      {0x0020, 0x930F, L"SQ", L"Plane Orientation(Volume) Sequence"},
      {0x0018, 0x9447, L"FL", L"Column Angulation(Patient)"},
      {0x0020, 0x0037, L"DS", L"Image Orientation (Patient)"},
      {0x0018, 0x9461, L"FL", L"Field of View Dimension(s)in Float"},
      {0x0014, 0x3070, L"OB", L"Air Counts AirCounts"},
      {0x0018, 0x9474, L"CS", L"C-Arm Positioner TabletopRelationship"},
      {0x0040, 0x4021, L"SQ", L"Input InformationSequence"},
      {0x2000, 0x00A8, L"SQ", L"Supported Image Display FormatsSequence"},
      {0x1000, 0x0000, L"US", L"Escape Triplet"},
      {0x1000, 0x0005, L"US", L"Shift Table Triplet"},
      {0x1010, 0x0006, L"US", L"Zonal Map"},
      {0x5000, 0x3000, L"OW", L"Curve Data"},
      {0x5000, 0x200C, L"OW", L"Audio Sample Data"},
      {0x6000, 0x3000, L"OB", L"Overlay Data"},
      {0x5400, 0x1010, L"OB", L"Waveform Data"},
      {0x5002, 0x3000, L"", L""},  // curve groups other than 5000 are not folded
      {0x6002, 0x3000, L"", L""},  // the dictionary itself does not fold
      {0x0009, 0x0010, L"", L""},
      {0x0010, 0x0011, L"", L""},
      {0xFFFE, 0xE000, L"", L""},
      {0x0000, 0x0100, L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.group << "," << c.element);
    EXPECT_EQ(g_DicomDictionary.LookupVR(c.group, c.element), c.vr);
    EXPECT_EQ(g_DicomDictionary.LookupName(c.group, c.element), c.name);
  }
}

// A constructed tag folds 5402 onto 5400 and 6001 or 6002 onto 6000, but not 5002 onto 5000. Any
// element 0000 gets Group Length with VR UL, even (0024,0000), which the direct lookup does not
// know.
TEST(DicomDictionary, ElementsMadeByTagFoldRepeatingGroups) {
  const Lookup cases[] = {
      {0x5400, 0x1010, L"OB", L"Waveform Data"},  {0x5402, 0x1010, L"OB", L"Waveform Data"},
      {0x6002, 0x3000, L"OB", L"Overlay Data"},   {0x6001, 0x3000, L"OB", L"Overlay Data"},
      {0x6FFF, 0x0010, L"US", L"Overlay Rows"},   {0x5002, 0x3000, L"", L""},
      {0x5000, 0x3000, L"OW", L"Curve Data"},     {0x0028, 0x0010, L"US", L"Rows"},
      {0x0009, 0x0010, L"", L""},                 {0x0011, 0x0000, L"UL", L"Group Length"},
      {0x0024, 0x0000, L"UL", L"Group Length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.group << "," << c.element);
    // The constructor fills the VR and name from the dictionary; GetName is checked to agree with
    // m_Name.
    CDicomTag tag(c.group, c.element);
    EXPECT_EQ(tag.m_Representation.m_VR, c.vr);
    EXPECT_EQ(tag.m_Name, c.name);
    EXPECT_EQ(tag.GetName(), c.name);
  }
}

// Here only the group is set, and the default element gives the group-length name. Group 0018 is
// named, while the unlisted group 0024 gives an empty text even though a constructed tag names it.
// Overlay group 6002 is still folded for its other elements.
TEST(DicomDictionary, GetNameLooksUpGroupLengthsDirectly) {
  CDicomTag known;
  known.m_Group = 0x0018;
  EXPECT_EQ(known.GetName(), L"Group Length");
  CDicomTag unknown;
  unknown.m_Group = 0x0024;
  EXPECT_EQ(unknown.GetName(), L"");
  CDicomTag overlay;
  overlay.m_Group = 0x6002;
  overlay.m_Element = 0x0011;
  EXPECT_EQ(overlay.GetName(), L"Overlay Columns");
}

// Every tag of the table is found through the index, at its first record.
TEST(DicomDictionary, IndexFindsEveryTagOfTheTableAtItsFirstRecord) {
  // The table holds four tags twice (TableShape).
  ASSERT_EQ(g_DicomDictionaryIndexSize, g_DicomDictionaryTableSize - 4);
  // Size counts distinct tags, the same as the index.
  EXPECT_EQ(g_DicomDictionary.Size(), g_DicomDictionaryTableSize - 4);
  // Keys rise strictly along the index, so it is sorted and holds no tag twice.
  for (size_t n = 1; n < g_DicomDictionaryIndexSize; ++n)
    ASSERT_LT(Key(g_DicomDictionaryTable[g_DicomDictionaryIndex[n - 1]]),
              Key(g_DicomDictionaryTable[g_DicomDictionaryIndex[n]]))
        << n;
  for (size_t i = 0; i < g_DicomDictionaryTableSize; ++i) {
    const DicomDictionaryEntry& record = g_DicomDictionaryTable[i];
    const DicomDictionaryEntry* found = g_DicomDictionary.Find(record.group, record.element);
    ASSERT_NE(found, nullptr) << std::hex << Key(record);
    EXPECT_EQ(Key(*found), Key(record));
    // At this record or an earlier one of the same tag: for the first record, itself.
    EXPECT_LE(static_cast<size_t>(found - g_DicomDictionaryTable), i) << std::hex << Key(record);
  }
  // The duplicated tags resolve to the names of their first set, not to those of the second set
  // listed in TableShape.
  EXPECT_STREQ(g_DicomDictionary.Find(0x0028, 0x0400)->name, "Transform Label");
  EXPECT_STREQ(g_DicomDictionary.Find(0x0028, 0x0403)->name, "Sequence of Compressed Data");
}

TEST(DicomDictionary, TableShape) {
  ASSERT_GT(g_DicomDictionaryTableSize, 3666u);  // the old table plus newer registry entries
  const DicomDictionaryEntry& last = g_DicomDictionaryTable[g_DicomDictionaryTableSize - 1];
  // The last record holds the all-ones key and carries a second VR, OW.
  EXPECT_EQ(Key(last), 0xFFFFFFFFu);
  EXPECT_STREQ(last.secondVr, "OW");

  // The only duplicates are the second (0028,0400)-(0028,0403) set, right after (0028,0404).
  std::set<uint32_t> seen;
  std::vector<size_t> duplicates;
  // set::insert reports false for a key already seen, which marks each later record of a repeated
  // tag.
  for (size_t i = 0; i < g_DicomDictionaryTableSize; ++i)
    if (!seen.insert(Key(g_DicomDictionaryTable[i])).second) duplicates.push_back(i);
  ASSERT_EQ(duplicates.size(), 4u);
  // The first duplicate directly follows (0028,0404).
  EXPECT_EQ(Key(g_DicomDictionaryTable[duplicates[0] - 1]), 0x00280404u);
  const char* second[] = {"Rows For Nth Order Coefficients", "Columns For Nth Order Coefficients",
                          "Coefficient Coding", "Coefficient Coding Pointers"};
  for (size_t k = 0; k < 4; ++k) {
    // The four duplicates stand next to each other in element order, 0400 to 0403, each with its
    // own name.
    EXPECT_EQ(duplicates[k], duplicates[0] + k);
    EXPECT_EQ(Key(g_DicomDictionaryTable[duplicates[k]]), 0x00280400u + k);
    EXPECT_STREQ(g_DicomDictionaryTable[duplicates[k]].name, second[k]);
  }

  size_t groupLengths = 0;
  for (size_t i = 0; i < g_DicomDictionaryTableSize; ++i) {
    const DicomDictionaryEntry& e = g_DicomDictionaryTable[i];
    // 57 records are named Group Length, and each of them has VR UL.
    if (e.element == 0 && std::strcmp(e.name, "Group Length") == 0) {
      ++groupLengths;
      EXPECT_STREQ(e.vr, "UL");
    }
    // Each name fits its fixed array with room left for the terminating null.
    EXPECT_LT(std::strlen(e.name), sizeof e.name);
  }
  EXPECT_EQ(groupLengths, 57u);
}

// Looking up an unknown private tag must not add an entry.
TEST(DicomDictionary, LookupsLeaveTheDictionaryUnchanged) {
  const size_t before = g_DicomDictionary.Size();
  EXPECT_EQ(g_DicomDictionary.LookupName(0x0009, 0x1234), L"");
  EXPECT_EQ(g_DicomDictionary.LookupVR(0x0009, 0x1234), L"");
  EXPECT_EQ(g_DicomDictionary.Size(), before);
}

// Every group from 6000 to 6FFF folds to 6000, and groups such as 54FE fold to 5400. 5002, 7000
// and 0009 stay as they are.
TEST(DicomDictionary, DictionaryGroupFolding) {
  const struct { uint16_t in, out; } cases[] = {{0x5400, 0x5400}, {0x54FE, 0x5400}, {0x6000, 0x6000}, {0x6001, 0x6000},
                                                {0x6FFF, 0x6000}, {0x5002, 0x5002}, {0x7000, 0x7000}, {0x0009, 0x0009}};
  for (const auto& c : cases) EXPECT_EQ(DictionaryGroup(c.in), c.out) << std::hex << c.in;
}
