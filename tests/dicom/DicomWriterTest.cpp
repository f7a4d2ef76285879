// The Part 10 writer on objects built here: the exact bytes of group 0002 and of each form of
// element, lengths recomputed on write, palette tables, replacing files, and every way a write
// can fail.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/ElementBuilders.h"
#include "common/ScratchFolder.h"
#include "common/TestPaths.h"
#include "dicom/DicomFile.h"
#include "platform/Folders.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace {

using namespace std::string_literals;

// Transfer syntax UIDs; the object takes its VR encoding and byte order from the one stored in
// (0002,0010).
const std::string kImplicitLittle = "1.2.840.10008.1.2";
const std::string kExplicitLittle = "1.2.840.10008.1.2.1";
const std::string kExplicitBig = "1.2.840.10008.1.2.2";
const std::string kJpegBaseline = "1.2.840.10008.1.2.4.50";

// Returns the whole file as bytes, or an empty string when it cannot be opened, which is how the
// failure tests see that no file was made.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pads odd text to an even length with the given byte; PutText passes a zero byte for UI and a
// space otherwise.
std::string Padded(std::string text, char pad) {
  if (text.size() % 2) text += pad;
  return text;
}

std::string LE32(uint32_t value) {
  char bytes[4];
  StoreLE32(bytes, value);
  return std::string(bytes, 4);
}

// The cast selects the constructor taking a tag array over the one taking a byte buffer, giving an
// object with no elements.
std::unique_ptr<CDicomFile> EmptyObject() { return std::make_unique<CDicomFile>(static_cast<const CTagArray*>(nullptr)); }

// SetTag gets only the raw pointer, and the unique_ptr frees its element when Put returns.
void Put(CDicomFile& file, std::unique_ptr<CDicomTag> element) { file.SetTag(element.get()); }

void PutText(CDicomFile& file, uint16_t group, uint16_t element, const std::wstring& vr, const std::string& text) {
  Put(file, MakeElement(group, element, vr, Padded(text, vr == L"UI" ? '\0' : ' ')));
}

// An object as the receiver leaves it: a preamble, fresh group 0002 naming the transfer syntax
// (with its group length), then six ordinary elements; no other group lengths.
std::unique_ptr<CDicomFile> ReceivedObject(const std::string& syntax) {
  auto file = EmptyObject();
  file->m_HasPreamble = true;
  // With group lengths off, only (0002,0000) is written unless a test turns them on.
  file->m_GroupLengths = false;
  // (0002,0000) starts at 0; the meta group test expects 148 on disk, so the writer recomputes it.
  Put(*file, MakeElement(0x0002, 0x0000, L"UL", LE32(0)));
  Put(*file, MakeElement(0x0002, 0x0001, L"OB", "\0\1"s));
  PutText(*file, 0x0002, 0x0002, L"UI", "1.2.840.10008.5.1.4.1.1.7");
  PutText(*file, 0x0002, 0x0003, L"UI", "1.2.3.4");
  PutText(*file, 0x0002, 0x0010, L"UI", syntax);
  PutText(*file, 0x0002, 0x0012, L"UI", "1.2.3.4.5");
  PutText(*file, 0x0002, 0x0013, L"SH", "Nerovalis V3.0");
  PutText(*file, 0x0002, 0x0016, L"AE", "Nerovalis ");
  PutText(*file, 0x0008, 0x0016, L"UI", "1.2.840.10008.5.1.4.1.1.7");
  PutText(*file, 0x0008, 0x0018, L"UI", "1.2.3.4");
  PutText(*file, 0x0008, 0x0060, L"CS", "OT");
  PutText(*file, 0x0010, 0x0010, L"PN", "Doe^Jane");
  PutText(*file, 0x0010, 0x0020, L"LO", "ID1");
  PutText(*file, 0x0020, 0x000D, L"UI", "1.2.3.5");
  // Sets m_ExplicitVR and m_LittleEndian from the syntax just stored, then marks the object as
  // read in that encoding.
  file->UpdateEncodingFromTransferSyntax();
  file->m_ReadAsImplicitVR = !file->m_ExplicitVR;
  return file;
}

// Native image attributes and Pixel Data of `frames` frames of 1 x `columns` samples.
void AddNativePixels(CDicomFile& file, const std::wstring& vr, uint16_t bits, uint16_t columns,
                     const std::vector<std::string>& frames) {
  Put(file, MakeUS(0x0028, 0x0002, {1}));
  PutText(file, 0x0028, 0x0004, L"CS", "MONOCHROME2");
  PutText(file, 0x0028, 0x0008, L"IS", std::to_string(frames.size()));
  Put(file, MakeUS(0x0028, 0x0010, {1}));
  Put(file, MakeUS(0x0028, 0x0011, {columns}));
  Put(file, MakeUS(0x0028, 0x0100, {bits}));
  // Native frames go into m_Frames and m_FrameLengths rather than m_Data, and AttachTag takes
  // ownership of the element.
  auto pixels = std::make_unique<CDicomTag7FE0>();
  pixels->SetVR(vr);
  for (const std::string& frame : frames) {
    HeapBytes bytes(static_cast<uint8_t*>(malloc(frame.size())));
    memcpy(bytes.get(), frame.data(), frame.size());
    pixels->m_Frames.push_back(std::move(bytes));
    pixels->m_FrameLengths.push_back(static_cast<uint32_t>(frame.size()));
  }
  file.AttachTag(std::move(pixels));
}

// Fragments as the reader keeps them: the offset table first, each a child item of its bytes.
void AddEncapsulatedPixels(CDicomFile& file, uint32_t length, const std::vector<std::string>& fragments) {
  auto pixels = std::make_unique<CDicomTag7FE0>();
  pixels->SetVR(L"OB");
  // The stated length is kept as the reader left it; the writer is expected to write the undefined
  // length whatever it is.
  pixels->m_Data.m_LongLength = length;
  for (const std::string& bytes : fragments) {
    // Each fragment becomes an item with an empty VR; the first, empty one stands for the offset
    // table.
    auto item = MakeElement(0xFFFE, 0xE000, L"", bytes);
    item->m_Parent = pixels.get();
    pixels->m_Children.push_back(std::move(item));
  }
  file.AttachTag(std::move(pixels));
}

// Where an object goes, and the bytes that came of it.
struct Written {
  bool ok = false;
  std::string bytes;
};

// Reads the path back even when SaveAs fails, so a test can also check what was left on disk.
Written Save(CDicomFile& file, const ScratchFolder& folder, const std::string& name = "out.dcm") {
  const std::string path = folder.Sub(name);
  Written written;
  written.ok = file.SaveAs(WideFromUtf8(path));
  written.bytes = ReadAll(path);
  return written;
}

// Parses a byte image through the buffer constructor; the tests take an empty m_Tags as a failed
// read.
std::unique_ptr<CDicomFile> ReadBack(const std::string& bytes) {
  return std::make_unique<CDicomFile>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Joins the native frames in order; an element that is not a CDicomTag7FE0 gives an empty string.
std::string Frames(const CDicomTag& tag) {
  std::string all;
  if (const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(&tag))
    for (size_t k = 0; k < pixels->m_Frames.size(); ++k)
      all.append(reinterpret_cast<const char*>(pixels->m_Frames[k].get()), pixels->m_FrameLengths[k]);
  return all;
}

std::string ValueOf(const CDicomTag& tag) {
  const auto* bytes = reinterpret_cast<const char*>(tag.m_Data.m_Bytes.get());
  // Takes StoredLength bytes of the buffer; an element without a buffer gives an empty string.
  return bytes ? std::string(bytes, tag.StoredLength()) : std::string();
}

// Same tags, VRs, values, frames and children, at every depth.
void ExpectSameElements(const std::vector<std::unique_ptr<CDicomTag>>& expected,
                        const std::vector<std::unique_ptr<CDicomTag>>& actual, const std::string& path = "") {
  // ASSERT stops this level of the walk on a count mismatch, since indexing past the shorter list
  // would fail.
  ASSERT_EQ(actual.size(), expected.size()) << path;
  for (size_t i = 0; i < expected.size(); ++i) {
    const CDicomTag& e = *expected[i];
    const CDicomTag& a = *actual[i];
    // Builds paths such as (0040,A043)#0/(FFFE,E000)#0/, so a failure names its place in the tree.
    const std::string where = path + FormatC("(%04X,%04X)#%zu", e.m_Group, e.m_Element, i);
    ASSERT_EQ(a.m_Group, e.m_Group) << where;
    ASSERT_EQ(a.m_Element, e.m_Element) << where;
    // Compares stated VRs, so a guess made on read-back cannot hide a difference.
    EXPECT_EQ(a.GetEffectiveVR(), e.GetEffectiveVR()) << where;
    EXPECT_EQ(ValueOf(a), ValueOf(e)) << where;
    EXPECT_EQ(Frames(a), Frames(e)) << where;
    ExpectSameElements(e.m_Children, a.m_Children, where + "/");
  }
}

// The bytes of the file from the element with the tag (little endian) to its end.
std::string FromTag(const std::string& bytes, uint16_t group, uint16_t element, bool littleEndian = true) {
  char tag[4];
  if (littleEndian) {
    StoreLE16(tag, group);
    StoreLE16(tag + 2, element);
  } else {
    StoreBE16(tag, group);
    StoreBE16(tag + 2, element);
  }
  // Takes the first match after the 128-byte preamble and the four-byte DICM marker, so an earlier
  // occurrence of the same four bytes would be found instead.
  const size_t at = bytes.find(std::string(tag, 4), 132);
  return at == std::string::npos ? std::string() : bytes.substr(at);
}

bool Contains(const std::string& bytes, const std::string& part) { return bytes.find(part) != std::string::npos; }

// An implicit-VR object still gets group 0002 in explicit VR little endian, with (0002,0000) first
// and its value recomputed, while the data set follows in implicit VR.
TEST(DicomWriter, ImplicitObjectGetsExplicitMetaGroupWithItsLengthFirst) {
  ScratchFolder folder;
  auto file = ReceivedObject(kImplicitLittle);
  ASSERT_FALSE(file->m_ExplicitVR);
  const Written written = Save(*file, folder);
  ASSERT_TRUE(written.ok);

  // The 148 is the sum of the following meta elements, header plus value: 14 + 34 + 16 + 26 + 18 +
  // 22 + 18.
  const std::string meta =
      "\x02\x00\x00\x00" "UL" "\x04\x00" "\x94\x00\x00\x00"s +                   // 148 bytes follow
      "\x02\x00\x01\x00" "OB" "\x00\x00" "\x02\x00\x00\x00" "\x00\x01"s +
      "\x02\x00\x02\x00" "UI" "\x1a\x00" "1.2.840.10008.5.1.4.1.1.7\0"s +
      "\x02\x00\x03\x00" "UI" "\x08\x00" "1.2.3.4\0"s +
      "\x02\x00\x10\x00" "UI" "\x12\x00" "1.2.840.10008.1.2\0"s +
      "\x02\x00\x12\x00" "UI" "\x0a\x00" "1.2.3.4.5\0"s +
      "\x02\x00\x13\x00" "SH" "\x0e\x00" "Nerovalis V3.0"s +
      "\x02\x00\x16\x00" "AE" "\x0a\x00" "Nerovalis "s;
  // The data set follows in implicit VR: tag and a 32-bit length.
  const std::string first = "\x08\x00\x16\x00" "\x1a\x00\x00\x00" "1.2.840.10008.5.1.4.1.1.7\0"s;
  const std::string expected = std::string(128, '\0') + "DICM" + meta + first;
  ASSERT_GE(written.bytes.size(), expected.size());
  EXPECT_EQ(written.bytes.substr(0, expected.size()), expected);

  auto again = ReadBack(written.bytes);
  ASSERT_FALSE(again->m_Tags.empty());
  // The reader must find implicit VR for the data set after the explicit meta group.
  EXPECT_TRUE(again->m_ReadAsImplicitVR);
  ExpectSameElements(file->m_Tags, again->m_Tags);
}

// Group lengths for data set groups are written only when m_GroupLengths is set at save time, even
// when the elements exist in memory; (0002,0000) is written either way.
TEST(DicomWriter, GroupLengthsOnlyWithTheFlagButTheMetaGroupsAlways) {
  for (const bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    ScratchFolder folder;
    auto file = ReceivedObject(kExplicitLittle);
    file->m_GroupLengths = true;
    // With the flag on, UpdateGroupLength puts (0008,0000) and (0010,0000) into the object; the
    // flag is then set to the case's value before saving.
    file->UpdateGroupLength(0x0008);
    file->UpdateGroupLength(0x0010);
    ASSERT_NE(file->FindTag(0x0010, 0x0000), nullptr);
    file->m_GroupLengths = flag;
    const Written written = Save(*file, folder);
    ASSERT_TRUE(written.ok);
    auto again = ReadBack(written.bytes);
    ASSERT_FALSE(again->m_Tags.empty());
    EXPECT_NE(again->FindTag(0x0002, 0x0000), nullptr);
    EXPECT_EQ(again->FindTag(0x0008, 0x0000) != nullptr, flag);
    EXPECT_EQ(again->FindTag(0x0010, 0x0000) != nullptr, flag);
  }
}

TEST(DicomWriter, NativePixelDataForms) {
  struct Case {
    const char* name;
    std::string syntax;
    std::wstring vr;
    uint16_t bits, columns;
    std::vector<std::string> frames;
    std::string element;  // from the Pixel Data tag to the end of the file
  };
  const std::vector<Case> cases = {
      // 3 frames of 5 bytes: 15 bytes, one zero byte to an even length of 16.
      {"odd sum", kExplicitLittle, L"OB", 8, 5, {"abcde", "fghij", "klmno"},
       "\xe0\x7f\x10\x00" "OB" "\x00\x00" "\x10\x00\x00\x00" "abcdefghijklmno\0"s},
      {"implicit", kImplicitLittle, L"OW", 16, 2, {"\x01\x02\x03\x04"s, "\x05\x06\x07\x08"s},
       "\xe0\x7f\x10\x00" "\x08\x00\x00\x00" "\x01\x02\x03\x04\x05\x06\x07\x08"s},
      // Big endian: the tag, the length and every 16-bit word in big-endian order.
      {"big endian words", kExplicitBig, L"OW", 16, 2, {"\x01\x02\x03\x04"s, "\x05\x06\x07\x08"s},
       "\x7f\xe0\x00\x10" "OW" "\x00\x00" "\x00\x00\x00\x08" "\x02\x01\x04\x03\x06\x05\x08\x07"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    auto file = ReceivedObject(c.syntax);
    AddNativePixels(*file, c.vr, c.bits, c.columns, c.frames);
    const Written written = Save(*file, folder);
    ASSERT_TRUE(written.ok);
    // For the big-endian syntax the tag must be searched for in big-endian byte order.
    const bool little = c.syntax != kExplicitBig;
    EXPECT_EQ(FromTag(written.bytes, 0x7FE0, 0x0010, little), c.element);
    auto again = ReadBack(written.bytes);
    ASSERT_FALSE(again->m_Tags.empty());
    // Frames are compared joined together, so only their bytes must match, not how they are split
    // into frames.
    EXPECT_EQ(Frames(*again->FindTag(0x7FE0, 0x0010)), Frames(*file->FindTag(0x7FE0, 0x0010)));
  }
}

TEST(DicomWriter, EncapsulatedPixelDataAlwaysHasTheUndefinedLengthAndItsDelimiter) {
  // As read: an undefined length, and a defined one (PS3.5 allows only the first).
  for (const uint32_t length : {kUndefinedLength, uint32_t{8 + 8 + 4 + 8 + 6}}) {
    SCOPED_TRACE(length);
    ScratchFolder folder;
    auto file = ReceivedObject(kJpegBaseline);
    AddEncapsulatedPixels(*file, length, {"", "\xff\xd8\x01\xff"s, "\xff\xd8\x02\x03\xff\xd9"s});
    const Written written = Save(*file, folder);
    ASSERT_TRUE(written.ok);
    const std::string expected = "\xe0\x7f\x10\x00" "OB" "\x00\x00" "\xff\xff\xff\xff"s +
                                 "\xfe\xff\x00\xe0" "\x00\x00\x00\x00"s +
                                 "\xfe\xff\x00\xe0" "\x04\x00\x00\x00" "\xff\xd8\x01\xff"s +
                                 "\xfe\xff\x00\xe0" "\x06\x00\x00\x00" "\xff\xd8\x02\x03\xff\xd9"s +
                                 "\xfe\xff\xdd\xe0" "\x00\x00\x00\x00"s;
    // Whatever length was held in memory, the output has the undefined length, the items with
    // their own lengths, and a zero-length sequence delimiter.
    EXPECT_EQ(FromTag(written.bytes, 0x7FE0, 0x0010), expected);
    auto again = ReadBack(written.bytes);
    ASSERT_FALSE(again->m_Tags.empty());
    ExpectSameElements(file->m_Tags, again->m_Tags);
  }
}

TEST(DicomWriter, AnOddFragmentIsPaddedWithAZeroByte) {
  // Items of encapsulated data are padded with 0x00 (PS3.5 A.4), never with a space.
  ScratchFolder folder;
  auto file = ReceivedObject(kJpegBaseline);
  AddEncapsulatedPixels(*file, kUndefinedLength, {"", "\xff\xd8\xff"s});
  const Written written = Save(*file, folder);
  ASSERT_TRUE(written.ok);
  // The padded 4-byte item is followed directly by the sequence delimiter.
  EXPECT_TRUE(Contains(written.bytes, "\xfe\xff\x00\xe0" "\x04\x00\x00\x00" "\xff\xd8\xff\x00" "\xfe\xff\xdd\xe0"s));
  auto again = ReadBack(written.bytes);
  ASSERT_FALSE(again->m_Tags.empty());
  const CDicomTag* pixels = again->FindTag(0x7FE0, 0x0010);
  ASSERT_TRUE(pixels && pixels->m_Children.size() == 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pixels->m_Children[1]->m_Data.m_Bytes.get()),
                        pixels->m_Children[1]->StoredLength()),
            "\xff\xd8\xff\x00"s);
}

// These built sequences are written with undefined lengths. Each item ends in its item delimiter
// and the sequence in its own, while the values keep their stored bytes.
TEST(DicomWriter, UndefinedSequenceAndItemsEndInTheirDelimiters) {
  ScratchFolder folder;
  auto file = ReceivedObject(kExplicitLittle);
  auto code = MakeElement(0x0008, 0x0100, L"SH", "121 ");
  auto meaning = MakeElement(0x0008, 0x0104, L"LO", "Meaning ");
  auto second = MakeElement(0x0008, 0x0100, L"SH", "77");
  // release gives up the unique_ptrs so the item builders receive raw pointers.
  Put(*file, MakeSequence(0x0040, 0xA043, {MakeItem({code.release(), meaning.release()}).release(),
                                           MakeItem({second.release()}).release()}));
  const Written written = Save(*file, folder);
  ASSERT_TRUE(written.ok);
  const std::string expected = "\x40\x00\x43\xa0" "SQ" "\x00\x00" "\xff\xff\xff\xff"s +
                               "\xfe\xff\x00\xe0" "\xff\xff\xff\xff"s +
                               "\x08\x00\x00\x01" "SH" "\x04\x00" "121 "s +
                               "\x08\x00\x04\x01" "LO" "\x08\x00" "Meaning "s +
                               "\xfe\xff\x0d\xe0" "\x00\x00\x00\x00"s +
                               "\xfe\xff\x00\xe0" "\xff\xff\xff\xff"s +
                               "\x08\x00\x00\x01" "SH" "\x02\x00" "77"s +
                               "\xfe\xff\x0d\xe0" "\x00\x00\x00\x00"s +
                               "\xfe\xff\xdd\xe0" "\x00\x00\x00\x00"s;
  EXPECT_EQ(FromTag(written.bytes, 0x0040, 0xA043), expected);
}

TEST(DicomWriter, DefinedLengthsOfSequencesAndItemsAreComputedOnEveryWrite) {
  // Wrong lengths, as a changed item leaves them: a nested sequence inside an item.
  auto inner = MakeSequence(0x0040, 0xA168, {MakeItem({MakeElement(0x0008, 0x0100, L"SH", "9").release()}).release()});
  inner->m_Data.m_LongLength = 3;
  inner->m_Children[0]->m_Data.m_LongLength = 1;
  auto outerItem = MakeItem({MakeElement(0x0008, 0x0104, L"LO", "Meaning").release(), inner.release()});
  outerItem->m_Data.m_LongLength = 5;
  auto outer = MakeSequence(0x0040, 0xA043, {outerItem.release()});
  outer->m_Data.m_LongLength = 7;

  for (const std::string& syntax : {kExplicitLittle, kImplicitLittle, kExplicitBig}) {
    SCOPED_TRACE(syntax);
    ScratchFolder folder;
    auto file = ReceivedObject(syntax);
    // Each syntax gets its own copy of the tree, because the save rewrites the lengths in the
    // object, as the checks below show.
    Put(*file, CopyDicomTag(*outer));
    const Written written = Save(*file, folder);
    ASSERT_TRUE(written.ok);
    // Explicit VR: the inner item holds 8 + 2 bytes, the inner sequence 8 + 10, the outer
    // item (8 + 8) + (12 + 18), the outer sequence 8 + 46. Implicit VR: every header is 8.
    const bool explicitVR = syntax != kImplicitLittle;
    const CDicomTag* sequence = file->FindTag(0x0040, 0xA043);
    // In implicit VR the LO header is 8, so the outer item is 16 + (8 + 18) = 42 and the sequence
    // 8 + 42 = 50.
    EXPECT_EQ(sequence->GetLength(), explicitVR ? 54u : 50u);
    EXPECT_EQ(sequence->m_Children[0]->GetLength(), explicitVR ? 46u : 42u);
    // The two inner lengths are the same in every syntax, because an SH header is 8 bytes in both
    // encodings.
    EXPECT_EQ(sequence->m_Children[0]->m_Children[1]->GetLength(), 18u);
    EXPECT_EQ(sequence->m_Children[0]->m_Children[1]->m_Children[0]->GetLength(), 10u);
    // The reader checks every defined length against the stream.
    auto again = ReadBack(written.bytes);
    ASSERT_FALSE(again->m_Tags.empty());
    ExpectSameElements(file->m_Tags, again->m_Tags);
  }
}

TEST(DicomWriter, ValueTooLongForASixteenBitLengthIsWrittenAsUnknown) {
  std::string values(70000, '\0');
  // Each byte is i * 7 modulo 256, so a shifted or cut copy would not match.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<char>(i * 7);
  for (const std::string& syntax : {kExplicitLittle, kImplicitLittle}) {
    SCOPED_TRACE(syntax);
    ScratchFolder folder;
    auto file = ReceivedObject(syntax);
    Put(*file, MakeElement(0x0028, 0x3006, L"US", values));  // LUT Data
    ASSERT_EQ(file->FindTag(0x0028, 0x3006)->GetLength(), 70000u);
    const Written written = Save(*file, folder);
    ASSERT_TRUE(written.ok);
    // Explicit VR has no 32-bit length for US, so the writer switches to UN with a 32-bit length;
    // implicit VR writes the 32-bit length directly.
    const std::string header = syntax == kExplicitLittle ? "\x28\x00\x06\x30" "UN" "\x00\x00"s + LE32(70000)
                                                         : "\x28\x00\x06\x30"s + LE32(70000);
    EXPECT_EQ(FromTag(written.bytes, 0x0028, 0x3006).substr(0, header.size() + 4), header + values.substr(0, 4));
    auto again = ReadBack(written.bytes);
    ASSERT_FALSE(again->m_Tags.empty());
    const CDicomTag* lut = again->FindTag(0x0028, 0x3006);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(ValueOf(*lut), values);
    EXPECT_EQ(file->FindTag(0x0028, 0x3006)->GetEffectiveVR(), L"US");  // the object keeps its own
  }
}

// Big endian swaps the tag, the 16-bit length and each 16-bit binary value, but text such as IS
// keeps its order.
TEST(DicomWriter, BigEndianValuesAreSwappedByTheirVR) {
  ScratchFolder folder;
  auto file = ReceivedObject(kExplicitBig);
  Put(*file, MakeUS(0x0028, 0x0010, {0x0102}));
  Put(*file, MakeElement(0x0018, 0x9219, L"SS", "\x03\x04"s));
  Put(*file, MakeElement(0x0028, 0x0034, L"IS", "12"));
  const Written written = Save(*file, folder);
  ASSERT_TRUE(written.ok);
  EXPECT_TRUE(Contains(written.bytes, "\x00\x28\x00\x10" "US" "\x00\x02" "\x01\x02"s));
  // The SS value stored as 03 04 in little-endian order is written as 04 03.
  EXPECT_TRUE(Contains(written.bytes, "\x00\x18\x92\x19" "SS" "\x00\x02" "\x04\x03"s));
  EXPECT_TRUE(Contains(written.bytes, "\x00\x28\x00\x34" "IS" "\x00\x02" "12"s));
  // Group 0002 stays little endian.
  EXPECT_TRUE(Contains(written.bytes, "\x02\x00\x10\x00" "UI" "\x14\x00" "1.2.840.10008.1.2.2\0"s));
  auto again = ReadBack(written.bytes);
  ASSERT_FALSE(again->m_Tags.empty());
  EXPECT_FALSE(again->m_LittleEndian);
  ExpectSameElements(file->m_Tags, again->m_Tags);
  // Rows, 0x0102, is read back from the swapped bytes.
  EXPECT_EQ(again->m_Rows, 0x0102u);
}

// Palette tables belong to "PALETTE COLOR" objects and, as a Supplemental Palette Color
// Lookup Table (PS3.3 C.7.6.19), to grey objects whose Pixel Presentation is COLOR or MIXED.
TEST(DicomWriter, PaletteTablesOnlyInObjectsTheyBelongTo) {
  struct Case {
    const char* photometric;
    const char* presentation;  // (0008,9205), none when empty
    bool kept;
  };
  const Case cases[] = {
      {"MONOCHROME2", "", false},
      {"PALETTE COLOR", "", true},
      {"MONOCHROME2", "COLOR", true},
      {"MONOCHROME2", "MIXED", true},
      {"MONOCHROME2", "MONOCHROME", false},
      {"RGB", "TRUE_COLOR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.photometric) + " " + c.presentation);
    ScratchFolder folder;
    auto file = ReceivedObject(kExplicitLittle);
    AddNativePixels(*file, L"OB", 8, 4, {"\0\1\2\3"s});
    if (*c.presentation) PutText(*file, 0x0008, 0x9205, L"CS", c.presentation);
    PutText(*file, 0x0028, 0x0004, L"CS", c.photometric);
    // Three descriptor elements and three OW data elements; all six are kept or dropped together
    // in the output.
    for (uint16_t descriptor : {0x1101, 0x1102, 0x1103}) Put(*file, MakeUS(0x0028, descriptor, {4, 0, 16}));
    for (uint16_t data : {0x1201, 0x1202, 0x1203}) Put(*file, MakeElement(0x0028, data, L"OW", std::string(8, '\x11')));
    const size_t count = file->m_Tags.size();
    const Written written = Save(*file, folder);
    ASSERT_TRUE(written.ok);
    // Only the first descriptor and data tags are searched in the bytes; the read-back checks the
    // third data element.
    EXPECT_EQ(Contains(written.bytes, "\x28\x00\x01\x12"s), c.kept);
    EXPECT_EQ(Contains(written.bytes, "\x28\x00\x01\x11"s), c.kept);
    // The object in memory has them all the same.
    EXPECT_EQ(file->m_Tags.size(), count);
    EXPECT_NE(file->FindTag(0x0028, 0x1201), nullptr);
    auto again = ReadBack(written.bytes);
    ASSERT_FALSE(again->m_Tags.empty());
    EXPECT_EQ(again->FindTag(0x0028, 0x1203) != nullptr, c.kept);
  }
}

// An existing read-only file and a symbolic link are both replaced by a new regular file that the
// owner can write, and the link's target keeps its contents.
TEST(DicomWriter, AFileAtThePathIsReplacedAndTheNewOneIsWritable) {
  ScratchFolder folder;
  const std::string path = folder.WriteFile("old.dcm", "old contents");
  // 0444 removes every write bit, so writing into the old file in place would fail.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const std::string target = folder.WriteFile("target", "kept");
  ASSERT_EQ(symlink(target.c_str(), folder.Sub("link.dcm").c_str()), 0);
  auto file = ReceivedObject(kExplicitLittle);

  for (const std::string name : {"old.dcm", "link.dcm"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(file->SaveAs(WideFromUtf8(folder.Sub(name))));
    struct stat info {};
    // lstat checks the path itself, so a link left in place would not show as a regular file.
    ASSERT_EQ(lstat(folder.Sub(name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_TRUE(info.st_mode & S_IWUSR);
    EXPECT_EQ(ReadAll(folder.Sub(name)).substr(128, 4), "DICM");
  }
  EXPECT_EQ(ReadAll(target), "kept");  // a link is replaced, never written through
}

// Four paths that cannot be opened for writing: a missing folder, a read-only folder, an existing
// folder and the empty path. SaveAs must return false and leave the elements, the encoding and the
// palette element, which a MONOCHROME2 object leaves out when written, as they were.
TEST(DicomWriter, AFailedOpenReturnsFalseAndLeavesTheObjectAsItWas) {
  ScratchFolder folder;
  const std::string locked = folder.MakeFolder("locked");
  HandToUnprivileged(locked);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  const std::string dir = folder.MakeFolder("a-folder");
  const std::vector<std::string> paths = {folder.Sub("missing/out.dcm"), locked + "/out.dcm", dir, ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto file = ReceivedObject(kExplicitLittle);
    AddNativePixels(*file, L"OB", 8, 4, {"\0\1\2\3"s});
    Put(*file, MakeElement(0x0028, 0x1201, L"OW", std::string(8, '\x11')));
    const size_t count = file->m_Tags.size();
    // As root, in a child process that cannot ignore the folder's mode.
    EXPECT_TRUE(RunUnprivileged([&] {
      return !file->SaveAs(WideFromUtf8(path)) && file->m_Tags.size() == count && file->FindTag(0x0028, 0x1201) &&
             file->m_ExplicitVR && file->m_LittleEndian;
    }));
  }
  // Nothing may be left behind in the read-only folder.
  EXPECT_FALSE(PathExists(WideFromUtf8(locked + "/out.dcm")));
}

// Runs SaveAs in a child process whose files may not grow past `limit` bytes, as on a full
// disk; the child's exit status carries the result.
bool SaveUnderFileSizeLimit(CDicomFile& file, const std::string& path, rlim_t limit) {
  const pid_t child = fork();
  // A failed fork counts as a successful save, so the callers expecting false fail rather than
  // pass.
  if (child < 0) return true;
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit cap = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(2);
    // _exit rather than exit, so the forked child does not run the parent's exit handlers; the
    // exit code carries the result.
    _exit(file.SaveAs(WideFromUtf8(path)) ? 0 : 1);
  }
  int status = 0;
  // Only a normal exit with code 0 counts as success; a child killed by a signal also counts as
  // success.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return true;
  return WEXITSTATUS(status) == 0;
}

TEST(DicomWriter, AWriteCutShortByAFullDiskReturnsFalse) {
  ScratchFolder folder;
  auto file = ReceivedObject(kExplicitLittle);
  // One frame of 512 x 512 16-bit samples is 524288 bytes, far over both limits.
  AddNativePixels(*file, L"OW", 16, 512, {std::string(512 * 512 * 2, '\x5a')});
  // 100 bytes: the small elements are still buffered, the flush fails. 64 KiB: the write of
  // the frame itself falls short.
  for (const rlim_t limit : {rlim_t{100}, rlim_t{64 * 1024}}) {
    SCOPED_TRACE(limit);
    const std::string path = folder.Sub("full-" + std::to_string(limit) + ".dcm");
    EXPECT_FALSE(SaveUnderFileSizeLimit(*file, path, limit));
    // Whatever did get written stays within the limit.
    EXPECT_LE(ReadAll(path).size(), limit);
  }
  // The same object without a limit is written whole.
  EXPECT_TRUE(SaveUnderFileSizeLimit(*file, folder.Sub("whole.dcm"), RLIM_INFINITY));
  EXPECT_GT(ReadAll(folder.Sub("whole.dcm")).size(), 512u * 512 * 2);
}

// A stream opened read-only makes WriteMetaGroup fail, and the object must then still have its
// explicit big-endian encoding even though group 0002 is written in little endian. WriteToFile
// fails on that stream and on a null one.
TEST(DicomWriter, MetaGroupRestoresTheEncodingWhenAWriteFails) {
  auto file = ReceivedObject(kExplicitBig);
  FILE* readOnly = fopen("/dev/null", "rb");
  ASSERT_NE(readOnly, nullptr);
  EXPECT_FALSE(file->WriteMetaGroup(readOnly));
  EXPECT_FALSE(file->WriteToFile(readOnly));
  fclose(readOnly);
  EXPECT_TRUE(file->m_ExplicitVR);
  EXPECT_FALSE(file->m_LittleEndian);
  EXPECT_FALSE(file->WriteToFile(nullptr));
}

// A changed transfer syntax changes the VR encoding; the length fields follow and the file
// reads back with the same elements.
TEST(DicomWriter, ConversionBetweenImplicitAndExplicitVR) {
  struct Case {
    const char* fixture;
    std::string syntax;
  };
  // Implicit to explicit, explicit to implicit, and big endian to implicit little endian, using
  // the pydicom test files.
  for (const Case& c : {Case{"MR_small_implicit.dcm", kExplicitLittle}, Case{"MR_small.dcm", kImplicitLittle},
                        Case{"MR_small_bigendian.dcm", kImplicitLittle}}) {
    SCOPED_TRACE(c.fixture);
    ScratchFolder folder;
    const std::string source = ReadAll(PydicomTestFile(c.fixture));
    auto file = ReadBack(source);
    ASSERT_FALSE(file->m_Tags.empty());
    // A second, untouched read of the same bytes, since saving changes the first object.
    auto original = ReadBack(source);
    PutText(*file, 0x0002, 0x0010, L"UI", c.syntax);
    const Written written = Save(*file, folder);
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(file->m_ExplicitVR, c.syntax != kImplicitLittle);
    // Lengths now sit in the field the encoding uses (Patient's Name: "PN").
    const CDicomTag* name = file->FindTag(0x0010, 0x0010);
    // Explicit VR keeps the PN length in m_ShortLength, while implicit VR leaves it 0 and uses the
    // 32-bit field.
    EXPECT_EQ(name->m_Data.m_ShortLength != 0, file->m_ExplicitVR);
    auto again = ReadBack(written.bytes);
    ASSERT_FALSE(again->m_Tags.empty());
    EXPECT_EQ(again->m_ExplicitVR, file->m_ExplicitVR);
    EXPECT_TRUE(again->m_LittleEndian);
    for (const auto& tag : original->m_Tags) {
      // Group lengths follow the new encoding.
      if (tag->m_Group == 0x0002 || tag->m_Element == 0x0000) continue;
      const CDicomTag* other = again->FindTag(tag->m_Group, tag->m_Element);
      ASSERT_NE(other, nullptr) << FormatC("(%04X,%04X)", tag->m_Group, tag->m_Element);
      EXPECT_EQ(ValueOf(*other), ValueOf(*tag)) << FormatC("(%04X,%04X)", tag->m_Group, tag->m_Element);
      EXPECT_EQ(Frames(*other), Frames(*tag));
    }
  }
}

}  // namespace
