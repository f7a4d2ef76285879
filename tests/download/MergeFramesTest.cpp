// The merge of objects that arrived as single frames of one SOP instance: which objects join,
// what stays as received, the frames' bytes in both branches, the new Basic Offset Table, and
// merged objects read back by pydicom and DCMTK.
#include "download/MergeFrames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ServerHarness.h"
#include "common/ImageObjects.h"
#include "common/ScratchFolder.h"
#include "common/SplitFrames.h"
#include "imaging/FrameAccess.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Transfer syntax UID of JPEG Lossless (first-order prediction); members given it carry
// encapsulated fragments instead of native pixels, which changes both the grouping key and the
// merge branch taken.
const std::string kJpegLossless = "1.2.840.10008.1.2.4.70";

// An object of the SOP instance (none for an empty UID), one frame of rows x columns.
ImageObject Member(const std::string& instance, uint16_t rows = 2, uint16_t columns = 2, uint16_t bits = 8,
                   const std::string& photometric = "MONOCHROME2", uint16_t samples = 1,
                   const std::string& syntax = kExplicitLittleEndian) {
  ImageObject object(rows, columns, bits, photometric, samples, syntax);
  // Every member gets the same SOP Class UID, so only the instance UID and the image attributes
  // passed in decide whether two members may join.
  object.Set(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
  // An empty UID leaves (0008,0018) out entirely rather than setting it empty; the "none" members
  // rely on this to test that objects lacking an instance UID never group.
  if (!instance.empty()) object.Set(0x0008, 0x0018, "UI", instance);
  return object;
}

// `n` bytes counting up from `first`.
std::string Count(size_t n, int first) {
  std::string bytes;
  // Each byte is first+i narrowed to char, so Count(4, 1) gives 01 02 03 04 and Count(4, 0x10)
  // gives 10 11 12 13; the tests pick starting values whose runs stay distinct.
  for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(first + i);
  return bytes;
}

// The objects read as received, and the image list (a null object for a null entry).
struct Series {
  // Owns what each list entry read to; a null entry keeps a null slot so that indices here and in
  // images stay aligned.
  std::vector<std::unique_ptr<CDicomFile>> objects;
  // The raw pointers handed to MergeFramesToMultiframe, in list order; Outline maps a returned
  // received object back to its index in this vector.
  std::vector<CDicomFile*> images;

  explicit Series(const std::vector<const ImageObject*>& members) {
    for (const ImageObject* member : members) {
      // Read is called once per entry, so a member listed four times yields four separate
      // CDicomFile objects with equal content, as a real series of single-frame files would.
      objects.push_back(member ? member->Read() : nullptr);
      images.push_back(objects.back().get());
      if (member) {
        // Only non-null members are checked; an unreadable member would make every later
        // expectation meaningless.
        EXPECT_FALSE(objects.back()->m_Tags.empty()) << "a member could not be read";
      }
    }
  }
};

// "M<frames>" for a merged object, "R<position>" for a received one written as it is.
std::string Outline(const std::vector<SeriesObject>& merged, const Series& series) {
  std::string outline;
  for (const SeriesObject& object : merged) {
    if (!outline.empty()) outline += ' ';
    // For a merged result, file must point at the object held in merged; the outline then records
    // its frame count, e.g. "M3" for three joined members.
    if (object.merged) {
      EXPECT_EQ(object.file, object.merged.get());
      outline += "M" + std::to_string(object.file->m_FrameCount);
      continue;
    }
    // A received object is named by its position in the input, so {a, a, a, b} gives "M3 R3"; "?"
    // marks a pointer that matches no input entry.
    const auto at = std::find(series.images.begin(), series.images.end(), object.file);
    outline += at == series.images.end() ? "?" : "R" + std::to_string(at - series.images.begin());
  }
  return outline;
}

std::string TextOf(const CDicomTag* tag) {
  // A missing tag or a tag without stored bytes gives an empty string, so an absent Number of
  // Frames compares unequal to any expected count.
  if (!tag || !tag->m_Data.m_Bytes) return std::string();
  // StoredLength includes padding, so Number of Frames reads back as "4 " rather than "4".
  return std::string(reinterpret_cast<const char*>(tag->m_Data.m_Bytes.get()), tag->StoredLength());
}

Bytes ValueOf(const CDicomTag& tag) {
  const uint8_t* bytes = tag.m_Data.m_Bytes.get();
  // Byte-for-byte copy of a tag's stored value, empty when it has no bytes; the encapsulated test
  // compares offset tables and fragments with it.
  return bytes ? Bytes(bytes, bytes + tag.StoredLength()) : Bytes();
}

// All native frames of an object, one after the other.
Bytes NativeBytes(const CDicomFile& file) {
  Bytes all;
  // Only a Pixel Data tag of the CDicomTag7FE0 type exposes per-frame pointers; any other result
  // gives an empty vector.
  const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(file.FindTag(0x7FE0, 0x0010));
  if (!pixels) return all;
  // Concatenates exactly m_FrameLengths[k] bytes from each frame pointer, so the result reflects
  // what the object records as its frames.
  for (size_t k = 0; k < pixels->m_Frames.size(); ++k)
    all.insert(all.end(), pixels->m_Frames[k].get(), pixels->m_Frames[k].get() + pixels->m_FrameLengths[k]);
  return all;
}

}  // namespace

TEST(MergeFramesToMultiframe, JoinsAgreeingObjectsOfOneInstanceAndKeepsTheRest) {
  const ImageObject a = Member("1.2.3.1"), b = Member("1.2.3.2"), none = Member("");
  const ImageObject aTaller = Member("1.2.3.1", 3), aInverted = Member("1.2.3.1", 2, 2, 8, "MONOCHROME1");
  const ImageObject aCompressed = Member("1.2.3.1", 2, 2, 8, "MONOCHROME2", 1, kJpegLossless);
  ImageObject aCompressedPixels = aCompressed;
  aCompressedPixels.Fragments({"ab"});
  ImageObject aPixels = a, bPixels = b, nonePixels = none, tallPixels = aTaller, invertedPixels = aInverted;
  // A 2x2, 8-bit, one-sample frame is 4 bytes; the taller 3x2 member below needs 6.
  for (ImageObject* object : {&aPixels, &bPixels, &nonePixels, &invertedPixels}) object->Pixels(Count(4, 1));
  tallPixels.Pixels(Count(6, 1));
  // Each differs from aPixels in one attribute only.
  const ImageObject widePixels = Member("1.2.3.1", 2, 3).Pixels(Count(6, 1));
  const ImageObject deepPixels = Member("1.2.3.1", 2, 2, 16).Pixels(Count(8, 1));
  const ImageObject threeSamplePixels = Member("1.2.3.1", 2, 2, 8, "MONOCHROME2", 3).Pixels(Count(12, 1));
  // Zero rows, two thousand million frames and empty pixel data: a frame count the data cannot
  // back, which must not merge.
  ImageObject claimsMany = Member("1.2.3.1", 0, 2);
  claimsMany.Frames(2000000000).Pixels("");
  const struct Case {
    const char* what;
    std::vector<const ImageObject*> list;
    std::string outline;
  } cases[] = {
      {"one object", {&aPixels}, ""},
      {"distinct instances", {&aPixels, &bPixels}, ""},
      {"four of one instance", {&aPixels, &aPixels, &aPixels, &aPixels}, "M4"},
      {"a null entry in a group", {&aPixels, nullptr, &aPixels, &bPixels}, "M2 R3"},
      {"three of one instance and another", {&aPixels, &aPixels, &aPixels, &bPixels}, "M3 R3"},
      {"the other one first", {&bPixels, &aPixels, &aPixels}, "R0 M2"},
      {"a null entry among distinct instances", {&aPixels, nullptr, &bPixels}, ""},
      {"no instance UIDs", {&nonePixels, &nonePixels}, ""},
      {"no instance UID never groups", {&nonePixels, &aPixels, &nonePixels, &aPixels}, "R0 M2 R2"},
      {"other rows", {&aPixels, &tallPixels, &aPixels}, "M2 R1"},
      {"other columns", {&aPixels, &widePixels, &aPixels}, "M2 R1"},
      {"other bits allocated", {&aPixels, &deepPixels, &aPixels}, "M2 R1"},
      {"other samples per pixel", {&aPixels, &threeSamplePixels, &aPixels}, "M2 R1"},
      {"another photometric interpretation", {&invertedPixels, &aPixels, &invertedPixels}, "M2 R1"},
      {"another transfer syntax", {&aPixels, &aCompressedPixels, &aPixels}, "M2 R1"},
      {"a group without pixel data", {&a, &a}, ""},
      {"a group without pixel data beside one that merges", {&a, &a, &bPixels, &bPixels}, "R0 R1 M2"},
      {"a member without pixel data", {&aPixels, &a, &aPixels}, "M2 R1"},
      {"frame counts the pixel data do not hold", {&claimsMany, &claimsMany}, ""},
      {"encapsulated members without fragments", {&aCompressed, &aCompressed}, ""},
  };
  // An empty outline means nothing merged and the result is empty, as for one object or distinct
  // instances. Once something merges, every non-null input appears in list order, a merged group
  // standing where its first member was: {none, a, none, a} gives "R0 M2 R2". A member disagreeing
  // with the group's first member in rows, columns, bits, samples, photometric interpretation or
  // transfer syntax stays behind as received.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Series series(c.list);
    EXPECT_EQ(Outline(MergeFramesToMultiframe(series.images), series), c.outline);
  }
}

TEST(MergeFramesToMultiframe, NativeFramesFollowEachOtherInListOrder) {
  const ImageObject first = Member("1.2.3.1").Pixels(Count(4, 0x10)), second = Member("1.2.3.1").Pixels(Count(4, 0x20));
  const ImageObject third = Member("1.2.3.1").Pixels(Count(4, 0x30)), fourth = Member("1.2.3.1").Pixels(Count(4, 0x40));
  const Series series({&first, &second, &third, &fourth});
  // Decoding a frame here fills the member's decoded cache the way the image view leaves it; the
  // merge must empty it again.
  ASSERT_NE(GetFrame(*series.objects[1], 0), nullptr);  // as the image view leaves it
  int calls = 0;
  // The progress callback fires once per member, so four members give four calls.
  const std::vector<SeriesObject> merged = MergeFramesToMultiframe(series.images, [&] { ++calls; });
  ASSERT_EQ(merged.size(), 1u);
  const CDicomFile& object = *merged[0].file;
  // Number of Frames becomes the member count, stored padded to even length.
  EXPECT_EQ(TextOf(object.FindTag(0x0028, 0x0008)), "4 ");
  // Member frames follow one another in list order, each member's 4 bytes kept intact.
  EXPECT_EQ(NativeBytes(object), Bytes({0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33, 0x40,
                                        0x41, 0x42, 0x43}));
  EXPECT_EQ(object.GetSOPInstanceUID(), L"1.2.3.1");
  EXPECT_EQ(calls, 4);
  for (const auto& member : series.objects) {
    // The decoded cache is emptied while the member keeps its own 4 received pixel bytes.
    EXPECT_TRUE(member->m_DecodedFrames.empty());  // decoded again when they are needed
    EXPECT_EQ(NativeBytes(*member).size(), 4u);     // and the member keeps its own pixels
  }
}

// A stop ends the merge before the next object of a group, native or encapsulated, and nothing
// merged comes back.
TEST(MergeFramesToMultiframe, AStopEndsTheMergeAtOnce) {
  const ImageObject a = Member("1.2.3.1").Pixels(Count(4, 1)), b = Member("1.2.3.2").Pixels(Count(4, 1));
  const ImageObject c = Member("1.2.3.3", 2, 2, 8, "MONOCHROME2", 1, kJpegLossless).Fragments({"ab"});
  const struct Case {
    const char* what;
    std::vector<const ImageObject*> list;
  } cases[] = {
      {"native frames, then another group", {&a, &a, &a, &a, &b, &b}},
      {"encapsulated frames", {&c, &c, &c, &c}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Series series(c.list);
    int calls = 0;
    const std::vector<SeriesObject> merged =
        MergeFramesToMultiframe(series.images, [&] { ++calls; }, [&] { return calls > 0; });
    EXPECT_TRUE(merged.empty());
    EXPECT_EQ(calls, 1);  // the first object only
  }
}

// A member whose value holds more than its frame (padding) keeps the rest after it; the merged
// object takes the frames alone.
TEST(MergeFramesToMultiframe, BytesBeyondAMembersFrameStayBehind) {
  // Each member holds 6 bytes, but a 2x2 8-bit frame takes 4, so the merged frames are 10..13 and
  // 20..23 while the trailing two bytes of each stay with the member.
  const ImageObject first = Member("1.2.3.2").Pixels(Count(6, 0x10)), second = Member("1.2.3.2").Pixels(Count(6, 0x20));
  const Series series({&first, &second});
  const std::vector<SeriesObject> merged = MergeFramesToMultiframe(series.images, [] {});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].file->m_FrameCount, 2u);
  EXPECT_EQ(NativeBytes(*merged[0].file), Bytes({0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23}));
  EXPECT_EQ(NativeBytes(*series.objects[0]).size(), 6u);  // as it arrived
}

// Whatever the pixel data, the merged frames hold the bytes the members arrived with, even
// where decoding them would change them.
TEST(MergeFramesToMultiframe, NoPixelChanges) {
  // Four bytes counting from 0x80, used as each of the three palette lookup tables.
  const std::string palette = Count(4, 0x80);
  const struct Case {
    const char* what;
    ImageObject member;
    size_t frameBytes;
  } cases[] = {
      {"8-bit grey", Member("1.2.3.1", 2, 3), 6},
      {"16-bit grey", Member("1.2.3.1", 2, 3, 16), 12},
      {"16-bit signed grey", Member("1.2.3.1", 2, 3, 16).Signed(), 12},
      {"MONOCHROME1", Member("1.2.3.1", 2, 3, 8, "MONOCHROME1"), 6},
      {"12-bit grey", Member("1.2.3.1", 2, 3, 12), 9},
      {"32-bit grey beyond its stated range", Member("1.2.3.1", 1, 2, 32).US(0x0106, 1).US(0x0107, 2), 8},
      {"YBR_FULL", Member("1.2.3.1", 1, 2, 8, "YBR_FULL", 3), 6},
      {"RGB", Member("1.2.3.1", 1, 2, 8, "RGB", 3), 6},
      {"RGB in planes", Member("1.2.3.1", 1, 2, 8, "RGB", 3).Planar(1), 6},
      {"16-bit RGB", Member("1.2.3.1", 1, 2, 16, "RGB", 3), 12},
      {"ARGB", Member("1.2.3.1", 1, 2, 8, "ARGB", 4), 8},
      {"palette colour", Member("1.2.3.1", 2, 2).Text(0x0028, 0x0004, "CS", "PALETTE COLOR")
                             .Palette(0, palette).Palette(1, palette).Palette(2, palette), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageObject one = c.member, two = c.member;
    // Different bytes in the two members make their order visible; the first run starts at 0xF1,
    // high enough to be altered by sign, range or colour handling.
    one.Pixels(Count(c.frameBytes, 0xF1));
    two.Pixels(Count(c.frameBytes, 0x05));
    const Series series({&one, &two});
    const std::vector<SeriesObject> merged = MergeFramesToMultiframe(series.images);
    ASSERT_EQ(merged.size(), 1u);
    ASSERT_TRUE(merged[0].merged);
    // The expected bytes are taken from the members as read, so they match whatever each member
    // records as its frame.
    Bytes expected = NativeBytes(*series.objects[0]);
    const Bytes second = NativeBytes(*series.objects[1]);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(NativeBytes(*merged[0].file), expected);
    EXPECT_EQ(TextOf(merged[0].file->FindTag(0x0028, 0x0008)), "2 ");
    EXPECT_EQ(merged[0].file->GetPhotometricInterpretation(), series.objects[0]->GetPhotometricInterpretation());
  }
}

TEST(MergeFramesToMultiframe, EncapsulatedFramesKeepEveryFragmentUnderANewOffsetTable) {
  // Builds a JPEG Lossless member from the given fragments and, when given, its own Basic Offset
  // Table entries.
  auto member = [](const std::vector<std::string>& fragments, const std::vector<uint32_t>& offsets = {}) {
    return Member("1.2.3.1", 2, 2, 8, "MONOCHROME2", 1, kJpegLossless).Fragments(fragments, offsets);
  };
  const struct Case {
    const char* what;
    std::vector<ImageObject> members;
    std::vector<uint32_t> offsets;
    std::vector<size_t> fragmentLengths;
  } cases[] = {
      {"fragments of 100 and 200 bytes", {member({std::string(100, 'a')}), member({std::string(200, 'b')})}, {0, 108},
       {100, 200}},
      {"a frame of three fragments", {member({"ab", "cdef", "gh"}), member({"ij"})}, {0, 32}, {2, 4, 2, 2}},
      {"a member of two frames by its offset table",
       {member({"ab", "cd", "ef"}, {0, 20}).Frames(2), member({"gh"})}, {0, 20, 30}, {2, 2, 2, 2}},
      {"a member of two frames by their codestreams' starts",
       {member({"\xFF\xD8\xFF\xE0", "cd", "\xFF\xD8\xFF\xE1", "gh"}).Frames(2), member({"ij"})}, {0, 22, 44},
       {4, 2, 4, 2, 2}},
      {"fewer fragments than frames", {member({"ab", "cd"}).Frames(3), member({"ef"})}, {0, 10, 20}, {2, 2, 2}},
      {"an odd fragment is padded to even length", {member({"abc"}), member({"de"})}, {0, 12}, {4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const ImageObject*> list;
    for (const ImageObject& m : c.members) list.push_back(&m);
    const Series series(list);
    const std::vector<SeriesObject> merged = MergeFramesToMultiframe(series.images);
    ASSERT_EQ(merged.size(), 1u);
    const CDicomFile& object = *merged[0].file;
    EXPECT_EQ(object.m_FrameCount, c.offsets.size());
    EXPECT_EQ(TextOf(object.FindTag(0x0028, 0x0008)), c.offsets.size() == 2 ? "2 " : "3 ");
    const CDicomTag* pixels = object.FindTag(0x7FE0, 0x0010);
    ASSERT_NE(pixels, nullptr);
    // The merged pixel data is encapsulated: undefined length, OB, an offset-table item first,
    // then the fragments.
    EXPECT_EQ(pixels->GetLength(), kUndefinedLength);
    EXPECT_EQ(pixels->GetEffectiveVR(), L"OB");
    ASSERT_EQ(pixels->m_Children.size(), 1 + c.fragmentLengths.size());
    Bytes table;
    // Each offset becomes a 4-byte little-endian entry; only the low two bytes are built, because
    // every offset here is below 65536.
    for (uint32_t offset : c.offsets) table.insert(table.end(), {uint8_t(offset), uint8_t(offset >> 8), 0, 0});
    EXPECT_EQ(ValueOf(*pixels->m_Children[0]), table);
    Bytes joined, received;
    for (size_t i = 0; i < c.fragmentLengths.size(); ++i) {
      EXPECT_EQ(pixels->m_Children[i + 1]->GetLength(), c.fragmentLengths[i]) << i;
      // Every fragment copied into the merged object must point at the merged Pixel Data tag as
      // its parent, not at a member's.
      EXPECT_EQ(pixels->m_Children[i + 1]->m_Parent, pixels);
      const Bytes value = ValueOf(*pixels->m_Children[i + 1]);
      joined.insert(joined.end(), value.begin(), value.end());
    }
    // Child 0 of each member is its own offset table, skipped; odd fragments gain a zero byte,
    // which the merged fragments must already carry.
    for (const auto& m : series.objects)
      for (size_t i = 1; i < m->FindTag(0x7FE0, 0x0010)->m_Children.size(); ++i) {
        const Bytes value = ValueOf(*m->FindTag(0x7FE0, 0x0010)->m_Children[i]);
        received.insert(received.end(), value.begin(), value.end());
        if (value.size() % 2) received.push_back(0);
      }
    EXPECT_EQ(joined, received);
  }
}

// The Extended Offset Table describes the template's fragments only.
TEST(MergeFramesToMultiframe, TheExtendedOffsetTableStaysBehind) {
  ImageObject member = Member("1.2.3.1", 2, 2, 8, "MONOCHROME2", 1, kJpegLossless).Fragments({"ab"});
  // Adds (7FE0,0001) Extended Offset Table and (7FE0,0002) its lengths to the template; the
  // lengths value is one little-endian 64-bit entry of 2.
  member.Set(0x7FE0, 0x0001, "OV", std::string(8, '\0'))
      .Set(0x7FE0, 0x0002, "OV", std::string("\x02\0\0\0\0\0\0\0", 8));
  const Series series({&member, &member});
  ASSERT_NE(series.objects[0]->FindTag(0x7FE0, 0x0001), nullptr);
  const std::vector<SeriesObject> merged = MergeFramesToMultiframe(series.images);
  ASSERT_EQ(merged.size(), 1u);
  // Both tables are dropped from the merged object, since they would describe only the template's
  // single frame.
  EXPECT_EQ(merged[0].file->FindTag(0x7FE0, 0x0001), nullptr);
  EXPECT_EQ(merged[0].file->FindTag(0x7FE0, 0x0002), nullptr);
  EXPECT_EQ(merged[0].file->m_FrameCount, 2u);
}

// A 10-frame object split into single frames, merged and written: pydicom's pixel_array of it
// equals the source's and the stack of its members' (compressed ones decoded by DCMTK), and
// dcmdump reads it without complaint.
TEST(MergeFramesToMultiframe, MergedObjectsReadBackByPydicomAndDcmdump) {
  const ScratchFolder scratch;
  for (const std::string syntax : {"native", "jpeg-lossless"}) {
    SCOPED_TRACE(syntax);
    const std::string folder = scratch.Sub(syntax);
    std::string output;
    // Writes a 10-frame source object and its single-frame splits under folder, with tool messages
    // placed in output.
    const std::vector<std::string> paths = MakeSplitFrames(folder, syntax, output);
    ASSERT_FALSE(paths.empty()) << output;
    std::vector<std::unique_ptr<CDicomFile>> parts;
    std::vector<CDicomFile*> images;
    for (const std::string& path : paths) {
      const Bytes bytes = ReadFileBytes(path);
      // Each split file is parsed from its bytes, as a downloaded file would be.
      parts.push_back(std::make_unique<CDicomFile>(bytes.data(), bytes.size()));
      ASSERT_FALSE(parts.back()->m_Tags.empty()) << path;
      images.push_back(parts.back().get());
    }
    const std::vector<SeriesObject> merged = MergeFramesToMultiframe(images);
    ASSERT_EQ(merged.size(), 1u);
    const std::string written = folder + "/merged.dcm";
    ASSERT_TRUE(merged[0].file->SaveAs(WideFromUtf8(written)));
    // Compares pydicom's pixel array of the written file with the source and with the stacked
    // members, decoding compressed ones through DCMTK.
    EXPECT_TRUE(MergedFramesMatch(written, folder, paths, output)) << output;
    // Standard error is folded into output so that dcmdump's warnings and errors can be searched.
    ASSERT_TRUE(ReadCommandOutput("dcmdump '" + written + "' 2>&1", output)) << output;
    EXPECT_NE(output.find("(0028,0008) IS [10]"), std::string::npos) << output;
    // dcmdump prefixes its error and warning lines with "E: " and "W: "; neither may appear.
    EXPECT_EQ(output.find("E: "), std::string::npos) << output;
    EXPECT_EQ(output.find("W: "), std::string::npos) << output;
  }
}

// A member whose value is too short for its frame brings no frame: it is written as it came,
// and the frames of the others are merged.
TEST(MergeFramesToMultiframe, AMemberTooShortForItsFrameIsWrittenAsItCame) {
  const ImageObject first = Member("1.2.3.1").Pixels(Count(4, 0x10)), third = Member("1.2.3.1").Pixels(Count(4, 0x30));
  // Two bytes cannot fill a 4-byte 2x2 frame, so this member is written as it came and the merged
  // object holds only the first and third frames.
  const ImageObject tooShort = Member("1.2.3.1").Pixels(Count(2, 0x20));
  const Series series({&first, &tooShort, &third});
  const std::vector<SeriesObject> merged = MergeFramesToMultiframe(series.images);
  EXPECT_EQ(Outline(merged, series), "M2 R1");
  ASSERT_FALSE(merged.empty());
  EXPECT_EQ(NativeBytes(*merged[0].file), Bytes({0x10, 0x11, 0x12, 0x13, 0x30, 0x31, 0x32, 0x33}));
}
