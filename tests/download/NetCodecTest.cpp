/*
 * Tests MCNetFieldArray, which parses implicit VR little endian command and data elements into
 * sorted fields with nested sequence items, and encodes them back byte for byte with recomputed
 * lengths. The helpers write raw bytes: Element writes a tag, a 4-byte length and a value, and
 * Header writes only tag and length for sequences, items and delimiters. Other tests cover tag
 * ordering and duplicates, nesting and truncation limits, the field operations, and how the
 * command and data dictionaries derive from the main table.
 */
#include "download/NetCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom/DicomDictionary.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) {
  // Low byte first: little endian.
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
// One implicit VR little endian element.
void Element(Bytes& b, uint16_t group, uint16_t element, const std::string& value) {
  Put16(b, group);
  Put16(b, element);
  // The length is the value's byte count. No padding is added, so odd lengths stay odd.
  Put32(b, static_cast<uint32_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
}
void Header(Bytes& b, uint16_t group, uint16_t element, uint32_t length) {
  Put16(b, group);
  Put16(b, element);
  Put32(b, length);
}
// Builds the two little-endian bytes of a US value as a string, for use with Element.
std::string US(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string UL(uint32_t v) { return US(static_cast<uint16_t>(v)) + US(static_cast<uint16_t>(v >> 16)); }

// A C-STORE-RQ as storescu writes it.
Bytes StoreRequest() {
  Bytes b;
  // Each UID ends with a NUL.
  const std::string sopClass = std::string("1.2.840.10008.5.1.4.1.1.2") + '\0';
  const std::string sopInstance = std::string("1.3.6.1.4.1.5962.1.1.1.1.1") + '\0';
  Bytes rest;
  Element(rest, 0x0000, 0x0002, sopClass);
  // Command field 0x0001 is C-STORE-RQ.
  Element(rest, 0x0000, 0x0100, US(0x0001));
  Element(rest, 0x0000, 0x0110, US(7));
  Element(rest, 0x0000, 0x0700, US(0));
  // Data Set Type 0x0000: any value other than 0x0101 announces a data set.
  Element(rest, 0x0000, 0x0800, US(0x0000));
  Element(rest, 0x0000, 0x1000, sopInstance);
  // The group length is computed from the other elements, then written ahead of them.
  Element(b, 0x0000, 0x0000, UL(static_cast<uint32_t>(rest.size())));
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

TEST(NetCodec, SevenElementCommandRoundTrip) {
  const Bytes command = StoreRequest();
  MCNetFieldArray array;
  ASSERT_TRUE(array.Parse(command.data(), command.size()));
  ASSERT_EQ(array.Size(), 7u);
  const char* vrs[] = {"UL", "UI", "US", "US", "US", "US", "UI"};
  const uint16_t elements[] = {0x0000, 0x0002, 0x0100, 0x0110, 0x0700, 0x0800, 0x1000};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(array.m_Fields[i]->m_Element, elements[i]);
    // The VRs come from the command dictionary; implicit VR bytes carry none.
    EXPECT_EQ(array.m_Fields[i]->VR(), vrs[i]) << i;
  }
  EXPECT_EQ(array.FindField(0x0000, 0x0110)->m_Value, (Bytes{7, 0}));
  EXPECT_EQ(array.FindField(0x0000, 0x0100)->m_Name, "Command Field");
  Bytes encoded;
  ASSERT_TRUE(array.Encode(encoded));
  // The encoded bytes must match the input, group length included.
  EXPECT_EQ(encoded, command);
}

TEST(NetCodec, EncodeRecomputesTheGroupLength) {
  Bytes b;
  // 999 is wrong on purpose: Encode must not copy it.
  Element(b, 0x0000, 0x0000, UL(999));
  Element(b, 0x0000, 0x0100, US(0x8001));
  Element(b, 0x0000, 0x0900, US(0));
  MCNetFieldArray array;
  ASSERT_TRUE(array.Parse(b.data(), b.size()));
  Bytes encoded;
  ASSERT_TRUE(array.Encode(encoded));
  // 12 bytes for the group length element plus 10 for each of the two other elements.
  ASSERT_EQ(encoded.size(), 12u + 10 + 10);
  EXPECT_EQ(encoded[8], 20);  // two elements of 8 header bytes and 2 value bytes
  EXPECT_EQ(encoded[9], 0);

  MCNetFieldArray empty;
  // An array with no fields cannot be encoded.
  EXPECT_FALSE(empty.Encode(encoded));
}

TEST(NetCodec, OutOfOrderElementsAreSortedAndARepeatedTagKeepsTheLaterValue) {
  Bytes b;
  Element(b, 0x0000, 0x0900, US(0));
  Element(b, 0x0000, 0x0110, US(1));
  Element(b, 0x0000, 0x0100, US(0x0001));
  // The second (0000,0110) replaces the first.
  Element(b, 0x0000, 0x0110, US(2));
  MCNetFieldArray array;
  ASSERT_TRUE(array.Parse(b.data(), b.size()));
  ASSERT_EQ(array.Size(), 3u);
  EXPECT_EQ(array.m_Fields[0]->m_Element, 0x0100);
  EXPECT_EQ(array.m_Fields[1]->m_Element, 0x0110);
  EXPECT_EQ(array.m_Fields[2]->m_Element, 0x0900);
  EXPECT_EQ(array.m_Fields[1]->m_Value, (Bytes{2, 0}));
}

// Elements by the ten thousand, out of order and repeated at the top level, and in one item:
// the parse stays linear in the number of elements (this took minutes when every stored
// element was placed, and every item's length summed, one element at a time).
TEST(NetCodec, LargeCommandsParseWithTheSameResult) {
  constexpr uint16_t kCount = 50000;
  Bytes top;
  // 50000 tags from 0xFFFF down to 0x3CB0, that is 0xFFFF - 50000 + 1, each holding "a ".
  for (uint16_t i = 0; i < kCount; ++i) Element(top, 0x0009, static_cast<uint16_t>(0xFFFF - i), "a ");
  // The same tags again in ascending order with "b ". Each replaces its earlier value, so 50000
  // fields remain, sorted, all with "b ".
  for (uint16_t i = 0; i < kCount; ++i) Element(top, 0x0009, static_cast<uint16_t>(0xFFFF - kCount + 1 + i), "b ");
  MCNetFieldArray array;
  ASSERT_TRUE(array.Parse(top.data(), top.size()));
  ASSERT_EQ(array.Size(), kCount);
  for (size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(array.m_Fields[i]->m_Element, 0xFFFF - kCount + 1 + i);
    EXPECT_EQ(array.m_Fields[i]->m_Value, (Bytes{'b', ' '}));
  }

  Bytes item;
  // Inside an item, repeats are kept, so all 50000 copies of (0008,1150) stay as children.
  for (uint16_t i = 0; i < kCount; ++i) Element(item, 0x0008, 0x1150, "1.2 ");
  Bytes nested;
  // The sequence length covers the item plus its 8-byte item header.
  Header(nested, 0x0008, 0x1115, static_cast<uint32_t>(item.size() + 8));
  Header(nested, 0xFFFE, 0xE000, static_cast<uint32_t>(item.size()));
  nested.insert(nested.end(), item.begin(), item.end());
  ASSERT_TRUE(array.Parse(nested.data(), nested.size()));
  const MCNetField& sequence = *array.m_Fields[0];
  ASSERT_EQ(sequence.m_Children.size(), 1u);
  EXPECT_EQ(sequence.m_Children[0].m_Children.size(), kCount);
  EXPECT_EQ(sequence.m_Children[0].m_Length32, item.size());
  EXPECT_EQ(sequence.m_Length32, item.size() + 8);
  Bytes encoded;
  ASSERT_TRUE(array.Encode(encoded));
  EXPECT_EQ(encoded, nested);
}

TEST(NetCodec, VrOfTagsWithoutARecord) {
  Bytes b;
  // A command tag with no dictionary record gets an empty VR.
  Element(b, 0x0000, 0x8888, "ab");
  Element(b, 0x0009, 0x0000, UL(0));
  MCNetFieldArray array;
  ASSERT_TRUE(array.Parse(b.data(), b.size()));
  EXPECT_EQ(array.FindField(0x0000, 0x8888)->VR(), "");
  // A group length element, (gggg,0000), is UL in any group.
  EXPECT_EQ(array.FindField(0x0009, 0x0000)->VR(), "UL");

  // Repeating groups are looked up as their first group.
  MCNetField overlay, base;
  overlay.m_Group = 0x6002;
  overlay.m_Element = 0x3000;
  base.m_Group = 0x6000;
  base.m_Element = 0x3000;
  overlay.LookUpVR();
  base.LookUpVR();
  EXPECT_FALSE(base.VR().empty());
  EXPECT_EQ(overlay.VR(), base.VR());
}

TEST(NetCodec, TruncatedInputDoesNotParse) {
  // Seven bytes cannot hold an 8-byte element header.
  Bytes seven = {0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00};
  MCNetFieldArray array;
  EXPECT_FALSE(array.Parse(seven.data(), seven.size()));
  Bytes claiming = StoreRequest();
  Header(claiming, 0x0000, 0x0900, 4);  // claims 4 bytes, 2 follow
  claiming.push_back(0);
  claiming.push_back(0);
  EXPECT_FALSE(array.Parse(claiming.data(), claiming.size()));
  // The fields parsed before the failing element are discarded too.
  EXPECT_EQ(array.Size(), 0u);  // nothing half-built is left
  Bytes undefinedPlain;
  Header(undefinedPlain, 0x0000, 0x0100, 0xFFFFFFFF);
  EXPECT_FALSE(array.Parse(undefinedPlain.data(), undefinedPlain.size()));
  // Empty input parses successfully to an empty array.
  EXPECT_TRUE(array.Parse(nullptr, 0));
  EXPECT_EQ(array.Size(), 0u);
}

// (0008,1115) Referenced Series Sequence with one item holding (0008,1150).
Bytes NestedSequence(bool undefinedLengths) {
  Bytes item;
  Element(item, 0x0008, 0x1150, "1.2.3.4");
  // The 6-byte value ends in a NUL, and its tag repeats the one before it.
  Element(item, 0x0008, 0x1150, std::string("1.2.3\0", 6));  // a repeat inside an item is kept
  Bytes b;
  if (undefinedLengths) {
    // With undefined lengths the item ends at (FFFE,E00D) and the sequence at (FFFE,E0DD).
    Header(b, 0x0008, 0x1115, 0xFFFFFFFF);
    Header(b, 0xFFFE, 0xE000, 0xFFFFFFFF);
    b.insert(b.end(), item.begin(), item.end());
    Header(b, 0xFFFE, 0xE00D, 0);
    Header(b, 0xFFFE, 0xE0DD, 0);
  } else {
    // Defined lengths: the item holds 29 bytes of elements (15 + 14), and the sequence holds those
    // plus the 8-byte item header, 37 in all.
    Header(b, 0x0008, 0x1115, static_cast<uint32_t>(item.size() + 8));
    Header(b, 0xFFFE, 0xE000, static_cast<uint32_t>(item.size()));
    b.insert(b.end(), item.begin(), item.end());
  }
  Element(b, 0x0008, 0x1155, "1.2");
  return b;
}

TEST(NetCodec, SequencesRoundTripWithDefinedAndUndefinedLengths) {
  for (bool undefinedLengths : {false, true}) {
    const Bytes b = NestedSequence(undefinedLengths);
    MCNetFieldArray array;
    ASSERT_TRUE(array.Parse(b.data(), b.size())) << undefinedLengths;
    ASSERT_EQ(array.Size(), 2u);
    const MCNetField& sequence = *array.m_Fields[0];
    ASSERT_EQ(sequence.m_Children.size(), 1u);
    EXPECT_EQ(sequence.m_Children[0].m_Children.size(), 2u);
    Bytes encoded;
    ASSERT_TRUE(array.Encode(encoded));
    // Encoding keeps whichever length style was parsed, since both forms must come back byte for
    // byte.
    EXPECT_EQ(encoded, b) << undefinedLengths;
  }
}

TEST(NetCodec, AnElementMustFitItsItem) {
  Bytes b;
  Bytes item;
  Element(item, 0x0008, 0x1150, "1.2.3.4");
  Header(b, 0x0008, 0x1115, static_cast<uint32_t>(item.size() + 8));
  // The element inside needs 15 bytes, but the item claims 13.
  Header(b, 0xFFFE, 0xE000, static_cast<uint32_t>(item.size() - 2));  // the item is 2 bytes short
  b.insert(b.end(), item.begin(), item.end());
  MCNetFieldArray array;
  EXPECT_FALSE(array.Parse(b.data(), b.size()));
}

TEST(NetCodec, EmptySequenceWrittenWithADelimiter) {
  Bytes b;
  Header(b, 0x0008, 0x1115, 8);
  // The only content is a sequence delimiter, which fills the declared 8 bytes and yields no
  // items.
  Header(b, 0xFFFE, 0xE0DD, 0);
  MCNetFieldArray array;
  ASSERT_TRUE(array.Parse(b.data(), b.size()));
  EXPECT_TRUE(array.m_Fields[0]->m_Children.empty());
}

TEST(NetCodec, DeepNestingFailsWithoutCrashing) {
  Bytes b;
  Header(b, 0x0008, 0x1115, 0xFFFFFFFF);
  // 100000 nested levels of undefined-length items and sequences; parsing must fail and return.
  for (int i = 0; i < 100000; ++i) {
    Header(b, 0xFFFE, 0xE000, 0xFFFFFFFF);
    Header(b, 0x0008, 0x1115, 0xFFFFFFFF);
  }
  MCNetFieldArray array;
  EXPECT_FALSE(array.Parse(b.data(), b.size()));
  // Items directly inside items (an undefined length makes a sequence of any element).
  Bytes items;
  Header(items, 0x0008, 0x1115, 0xFFFFFFFF);
  for (int i = 0; i < 100000; ++i) Header(items, 0xFFFE, 0xE000, 0xFFFFFFFF);
  EXPECT_FALSE(array.Parse(items.data(), items.size()));
}

TEST(NetCodec, FieldAndArrayOperations) {
  const uint8_t status[2] = {0x01, 0x00};
  MCNetField field;
  // Sets group 0, then takes the VR and name from the command dictionary. The value length goes in
  // the 16-bit length, and the 32-bit length stays 0.
  field.SetCommandValue(0x0900, status);
  EXPECT_EQ(field.m_Group, 0x0000);
  EXPECT_EQ(field.VR(), "US");
  EXPECT_EQ(field.m_Name, "Status");
  EXPECT_EQ(field.m_Length16, 2);
  EXPECT_EQ(field.m_Length32, 0u);

  MCNetFieldArray array;
  MCNetField later = field;
  later.m_Element = 0x1000;
  array.SetField(later);
  // SetField places fields in tag order, so 0x0900 comes before 0x1000.
  array.SetField(field);  // sorts before
  const uint8_t other[2] = {0x02, 0x00};
  field.SetCommandValue(0x0900, other);
  array.SetField(field);  // replaces
  ASSERT_EQ(array.Size(), 2u);
  EXPECT_EQ(array.m_Fields[0]->m_Value, (Bytes{2, 0}));
  // Unlike SetField, InsertField keeps the existing field and adds the new one right after it.
  array.InsertField(field);  // after the element of the same tag
  ASSERT_EQ(array.Size(), 3u);
  EXPECT_EQ(array.m_Fields[1]->m_Element, 0x0900);
  EXPECT_EQ(array.m_Fields[2]->m_Element, 0x1000);

  MCNetFieldArray copy;
  copy.CopyFrom(array);
  array.m_Fields[0]->m_Value[0] = 9;
  EXPECT_EQ(copy.m_Fields[0]->m_Value[0], 2);  // a deep copy
  // Removes one of the two (0000,0900) fields, leaving two fields.
  EXPECT_TRUE(copy.RemoveField(0x0000, 0x0900));
  EXPECT_EQ(copy.Size(), 2u);

  MCNetField sequence, item, child;
  child.SetCommandValue(0x0100, status);
  item.m_Group = 0xFFFE;
  item.m_Element = 0xE000;
  item.AddChild(child);
  // AddChild adds the child's 8-byte header and 2-byte value to the item's length: 10.
  EXPECT_EQ(item.m_Length32, 10u);
  sequence.AddChild(item);
  sequence.AddChild(item);
  // Two items, each an 8-byte item header plus 10 bytes, give 36.
  EXPECT_EQ(sequence.m_Length32, 36u);
}

TEST(NetCodec, DictionariesAreBuiltFromTheMainTable) {
  // The command dictionary holds 46 records.
  EXPECT_EQ(g_NetCommandDictionarySize, 46u);
  const auto& records = g_NetDataDictionary.Records();
  size_t next = 0;
  size_t skipped = 0;
  for (size_t i = 0; i < g_DicomDictionaryTableSize; ++i) {
    const DicomDictionaryEntry& main = g_DicomDictionaryTable[i];
    // Entries (0044,0100) to (0044,010A) of the main table are absent from the data dictionary;
    // every other entry appears in the same order.
    if (main.group == 0x0044 && main.element >= 0x0100 && main.element <= 0x010A) {
      ++skipped;
      continue;
    }
    ASSERT_LT(next, records.size());
    EXPECT_EQ(records[next].group, main.group);
    EXPECT_EQ(records[next].element, main.element);
    EXPECT_STREQ(records[next].vr, main.vr);
    ++next;
  }
  EXPECT_EQ(next, records.size());
  // Together with the skipped entries, the records account for the whole main table.
  EXPECT_EQ(records.size() + skipped, g_DicomDictionaryTableSize);
}

}  // namespace
