// Native Pixel Data built from decoded frames: the frame count text, the photometric
// interpretation, the layouts per photometric interpretation, resampled frames, the palette
// elements, and the calls that must fail without writing anything.
#include "imaging/NativePixelData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ImageObjects.h"
#include "imaging/FrameAccess.h"
#include "platform/ByteOrder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lays each value out as a little-endian 16-bit word, low byte first; -2 gives FE FF, which is how
// a signed 16-bit sample is stored.
Bytes Words(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) {
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return bytes;
}

// Width comes before height here, while ImageObject takes rows before columns, so the callers pass
// the two sizes in opposite orders.
std::unique_ptr<MCImage> Frame(uint32_t width, uint32_t height, int bits, const Bytes& pixels, bool isSigned = false) {
  return std::make_unique<MCImage>(pixels.data(), width, height, bits, isSigned, 0, 0, 0, 0);
}

// A missing element, or one with no buffer, gives an empty value, so a check against an absent tag
// fails on content instead of dereferencing null.
Bytes ValueOf(const CDicomTag* tag) {
  if (!tag || !tag->m_Data.m_Bytes) return {};
  return Bytes(tag->m_Data.m_Bytes.get(), tag->m_Data.m_Bytes.get() + tag->StoredLength());
}

// The text is returned as stored, padding included, so the tests can see the trailing space added
// to odd-length values.
std::string TextOf(const CDicomTag* tag) {
  const Bytes bytes = ValueOf(tag);
  return std::string(bytes.begin(), bytes.end());
}

// The frames of the data set's native Pixel Data, each as its bytes.
std::vector<Bytes> FramesOf(const CDicomFile& file) {
  std::vector<Bytes> frames;
  // Pixel Data is looked up as the native Pixel Data type; an element of another type at that tag,
  // or no element at all, yields no frames.
  const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(file.FindTag(0x7FE0, 0x0010));
  if (!pixels) return frames;
  // Each frame is copied over its recorded length, so comparisons see exactly the bytes written
  // for that frame.
  for (size_t k = 0; k < pixels->m_Frames.size(); ++k)
    frames.emplace_back(pixels->m_Frames[k].get(), pixels->m_Frames[k].get() + pixels->m_FrameLengths[k]);
  return frames;
}

}  // namespace

// Odd-length counts get one trailing space: 7 becomes "7 " while 10 stays "10". 4000000000 checks
// that a count above the signed 32-bit range is printed in full. The cached m_FrameCount must
// follow every rewrite.
TEST(SetNumberOfFrames, WritesTheCountPaddedToEvenLength) {
  const auto file = ImageObject(2, 2, 8, "MONOCHROME2").Read();
  for (const auto& [count, text] : {std::pair{7u, "7 "}, std::pair{10u, "10"}, std::pair{4000000000u, "4000000000"}}) {
    SetNumberOfFrames(*file, count);
    EXPECT_EQ(TextOf(file->FindTag(0x0028, 0x0008)), text);
    EXPECT_EQ(file->m_FrameCount, count);
  }
}

TEST(EncodePixelData, LaysFramesOutAsThePhotometricInterpretationSays) {
  // Packed 12-bit pairs: 0x123 and 0x456 give 23, then 61 (the low nibble 6 of the second value
  // over the high nibble 1 of the first), then 45. An odd last pixel writes only its low byte, 89.
  // Pure red 255, 0, 0 gives grey 76, as a 0.299 red weight would. CMYK and ARGB move the fourth
  // sample to the front, planar layouts group each sample across all pixels, and RGB from grey
  // repeats each value three times.
  const struct Case {
    const char* what;
    uint16_t rows, columns, bits;
    const char* photometric;
    uint16_t samples, planar;
    int frameBits;
    Bytes framePixels;
    std::string written;  // Photometric Interpretation afterwards
    // The bytes expected as the single frame of Pixel Data after encoding.
    Bytes laidOut;
  } cases[] = {
      {"12-bit pairs in three bytes", 1, 4, 12, "MONOCHROME2", 1, 0, 16, Words({0x123, 0x456, 0x789, 0xABC}),
       "MONOCHROME2 ", {0x23, 0x61, 0x45, 0x89, 0xC7, 0xAB}},
      {"12-bit odd last pixel keeps its low byte", 1, 3, 12, "MONOCHROME2", 1, 0, 16, Words({0x123, 0x456, 0x789}),
       "MONOCHROME2 ", {0x23, 0x61, 0x45, 0x89}},
      {"no samples per pixel count as one", 1, 2, 8, "MONOCHROME1", 0, 0, 8, {7, 9}, "MONOCHROME1 ", {7, 9}},
      {"16-bit signed samples as held", 1, 2, 16, "MONOCHROME2", 1, 0, 16, Words({-2, 300}), "MONOCHROME2 ",
       Words({-2, 300})},
      {"grey from colour", 1, 1, 8, "MONOCHROME2", 1, 0, 24, {255, 0, 0}, "MONOCHROME2 ", {76}},
      {"8-bit from a 16-bit frame as the view shows it: the window of its range 0..255", 1, 2, 8, "MONOCHROME2", 1, 0,
       16, Words({0, 255}), "MONOCHROME2 ", {0, 255}},
      {"YBR_FULL comes out as RGB", 1, 2, 8, "YBR_FULL", 3, 0, 24, {1, 2, 3, 4, 5, 6}, "RGB ", {1, 2, 3, 4, 5, 6}},
      {"RGB in planes", 1, 2, 8, "RGB", 3, 1, 24, {1, 2, 3, 4, 5, 6}, "RGB ", {1, 4, 2, 5, 3, 6}},
      {"RGB from grey", 1, 2, 8, "RGB", 3, 0, 8, {10, 20}, "RGB ", {10, 10, 10, 20, 20, 20}},
      {"CMYK comes out as ARGB", 1, 2, 8, "CMYK", 4, 0, 32, {1, 2, 3, 9, 4, 5, 6, 8}, "ARGB", {9, 1, 2, 3, 8, 4, 5, 6}},
      {"ARGB in planes", 1, 2, 8, "ARGB", 4, 1, 32, {1, 2, 3, 9, 4, 5, 6, 8}, "ARGB", {9, 8, 1, 4, 2, 5, 3, 6}},
      {"ARGB from RGB", 1, 1, 8, "ARGB", 4, 0, 24, {1, 2, 3}, "ARGB", {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    // Every failure in this iteration carries the case label, so a mismatch deep in the loop names
    // its case.
    SCOPED_TRACE(c.what);
    auto file = ImageObject(c.rows, c.columns, c.bits, c.photometric, c.samples).Planar(c.planar).Read();
    const auto frame = Frame(c.columns, c.rows, c.frameBits, c.framePixels);
    // The braced list holds one raw pointer, while the unique_ptr keeps ownership of the frame.
    ASSERT_TRUE(EncodePixelData(*file, {frame.get()}));
    EXPECT_EQ(TextOf(file->FindTag(0x0028, 0x0004)), c.written);
    // Exactly one frame must come out, with the expected layout.
    EXPECT_EQ(FramesOf(*file), std::vector<Bytes>{c.laidOut});
    // The frame is the caller's and stays as it was.
    EXPECT_EQ(Bytes(frame->GetBuffer()->Pixels(), frame->GetBuffer()->Pixels() + frame->GetBuffer()->m_PixelByteCount),
              c.framePixels);
  }
}

TEST(EncodePixelData, SignedEightBitFramesGiveBackTheirSamples) {
  // Their frames hold the samples as 16-bit values, which no window may change.
  const Bytes samples = {0xF7, 0x08, 0x80, 0x7F};
  const std::string bytes(samples.begin(), samples.end());
  auto file = ImageObject(1, 4, 8, "MONOCHROME2").Signed().Pixels(bytes).Read();
  // Takes frame 0 back out of the object just read, so the test round-trips the object's own
  // bytes.
  MCImage* frame = GetFrame(*file, 0);
  ASSERT_NE(frame, nullptr);
  // This is the premise: the frame must hold 16-bit values for a window over them to be possible.
  ASSERT_EQ(frame->GetBuffer()->m_BitsPerPixel, 16);
  ASSERT_TRUE(EncodePixelData(*file, {frame}));
  // F7 and 80 are negative as signed bytes; they must come back unchanged, not remapped into
  // 0..255.
  EXPECT_EQ(FramesOf(*file), std::vector<Bytes>{samples});
}

// Above eight bits allocated, Pixel Data must be written as OW. At eight bits it keeps whatever VR
// a fresh Pixel Data element gets, which the test takes from a default-constructed CDicomTag
// rather than naming a VR.
TEST(EncodePixelData, PixelDataTakesOWAboveEightBitsAndTheDictionarysVROtherwise) {
  auto sixteen = ImageObject(1, 1, 16, "MONOCHROME2").Read();
  const auto wide = Frame(1, 1, 16, Words({5}));
  ASSERT_TRUE(EncodePixelData(*sixteen, {wide.get()}));
  EXPECT_EQ(sixteen->FindTag(0x7FE0, 0x0010)->GetEffectiveVR(), L"OW");

  auto eight = ImageObject(1, 1, 8, "MONOCHROME2").Read();
  const auto narrow = Frame(1, 1, 8, {5});
  ASSERT_TRUE(EncodePixelData(*eight, {narrow.get()}));
  EXPECT_EQ(eight->FindTag(0x7FE0, 0x0010)->GetEffectiveVR(), CDicomTag(0x7FE0, 0x0010).GetEffectiveVR());
}

// The 3 x 3 object holds two frames. The 2 x 2 frame with 0, 100 over 100, 200 is stretched: the
// corners keep their values, the edge midpoints become 50 and 150, and the centre becomes 100. The
// exact frame is copied as is, and the third frame is dropped because Number of Frames is 2.
TEST(EncodePixelData, FramesOfAnotherSizeAreResampledAndNoMoreThanTheFrameCountWritten) {
  auto file = ImageObject(3, 3, 16, "MONOCHROME2").Frames(2).Read();
  const auto small = Frame(2, 2, 16, Words({0, 100, 100, 200}));
  const auto exact = Frame(3, 3, 16, Words({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const auto extra = Frame(3, 3, 16, Words({9, 9, 9, 9, 9, 9, 9, 9, 9}));
  ASSERT_TRUE(EncodePixelData(*file, {small.get(), exact.get(), extra.get()}));
  EXPECT_EQ(FramesOf(*file), (std::vector<Bytes>{Words({0, 50, 100, 50, 100, 150, 100, 150, 200}),
                                                 Words({1, 2, 3, 4, 5, 6, 7, 8, 9})}));
}

// Failures write no Pixel Data; only a Photometric Interpretation that the samples name is
// rewritten.
TEST(EncodePixelData, FailuresAttachNothing) {
  // The frames are owned here for the whole loop; the cases hold raw pointers to them.
  const auto grey2x2 = Frame(2, 2, 8, {1, 2, 3, 4});
  const auto grey1x1 = Frame(1, 1, 8, {1});
  const auto grey16 = Frame(2, 2, 16, Words({1, 2, 3, 4}));
  const auto colour = Frame(1, 1, 24, {1, 2, 3});
  // The rejected inputs are an empty list, a null frame, sizes the resampler refuses, five samples
  // per pixel, 1 bit or 32 bits allocated with these frames, 16-bit colour, and a palette of fewer
  // bytes than the frame.
  const struct Case {
    const char* what;
    ImageObject object;
    std::vector<MCImage*> frames;
    std::string photometricAfter;
  } cases[] = {
      {"no frames", ImageObject(2, 2, 8, "MONOCHROME2"), {}, "MONOCHROME2 "},
      {"a null frame", ImageObject(2, 2, 8, "MONOCHROME2"), {nullptr}, "MONOCHROME2 "},
      {"a frame that cannot be resampled to one row", ImageObject(1, 3, 8, "MONOCHROME2"), {grey2x2.get()},
       "MONOCHROME2 "},
      {"a frame that cannot be resampled from one pixel", ImageObject(2, 2, 8, "MONOCHROME2"), {grey1x1.get()},
       "MONOCHROME2 "},
      {"samples per pixel 5", ImageObject(1, 1, 8, "MONOCHROME2", 5), {grey1x1.get()}, "MONOCHROME2 "},
      {"1 bit allocated", ImageObject(2, 2, 1, "MONOCHROME2"), {grey2x2.get()}, "MONOCHROME2 "},
      {"32 bits allocated and a 16-bit frame", ImageObject(2, 2, 32, "MONOCHROME2"), {grey16.get()}, "MONOCHROME2 "},
      {"16-bit colour", ImageObject(1, 1, 16, "RGB", 3), {colour.get()}, "RGB "},
      {"a palette of fewer bytes than the frame", ImageObject(2, 2, 16, "PALETTE COLOR"), {grey2x2.get()},
       "PALETTE COLOR "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = c.object.Read();
    // Each rejected input must report failure.
    EXPECT_FALSE(EncodePixelData(*file, c.frames));
    // Pixel Data must stay absent rather than half-written.
    EXPECT_EQ(file->FindTag(0x7FE0, 0x0010), nullptr);
    // The Photometric Interpretation must read the same as before the call, padding included.
    EXPECT_EQ(TextOf(file->FindTag(0x0028, 0x0004)), c.photometricAfter);
  }
}

// A 16-bit palette frame of another size is resampled with all its palette in its block, and
// the palette elements are made from it.
TEST(EncodePixelData, PaletteFramesBringTheirPaletteWhenTheDataSetHasNone) {
  // With 300 entries, indices 298 and 299 need 16-bit samples. Green and blue are constant so each
  // table is recognisable. Red wraps past 255 as a byte, which the later check reproduces by
  // reading the same array.
  constexpr uint32_t kEntries = 300;
  std::vector<uint8_t> red(kEntries), green(kEntries), blue(kEntries);
  for (uint32_t i = 0; i < kEntries; ++i) red[i] = static_cast<uint8_t>(i), green[i] = 7, blue[i] = 255;
  const Bytes indices = Words({0, 1, 298, 299});
  // A 2 x 2 palette frame: its 16-bit indices, the entry count, and the three 8-bit colour tables.
  MCImage frame(indices.data(), 2, 2, kEntries, red.data(), green.data(), blue.data());
  auto file = ImageObject(3, 3, 16, "PALETTE COLOR").Read();
  ASSERT_TRUE(EncodePixelData(*file, {&frame}));
  // Resampling copies neighbouring indices, so the 3 x 3 output holds only 0, 1, 298 and 299. The
  // centre is 299, where blending 0 and 298 would give an index with no meaning.
  EXPECT_EQ(FramesOf(*file), std::vector<Bytes>{Words({0, 1, 1, 298, 299, 299, 298, 299, 299})});
  EXPECT_EQ(frame.GetBuffer()->m_PaletteEntries, kEntries);  // the frame itself was resampled
  // The allocated buffer is exactly the size of the resampled block, with nothing past it.
  EXPECT_EQ(frame.GetBufferSize(), frame.GetBuffer()->BlockSize());
  for (uint16_t colour = 0; colour < 3; ++colour) {
    SCOPED_TRACE(colour);
    // Each descriptor must read 300 entries, first mapped value 0, 16 bits per entry.
    EXPECT_EQ(ValueOf(file->FindTag(0x0028, 0x1101 + colour)), Words({kEntries, 0, 16}));
    const CDicomTag* data = file->FindTag(0x0028, 0x1201 + colour);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetEffectiveVR(), L"OW");
    const Bytes values = ValueOf(data);
    ASSERT_EQ(values.size(), 2 * kEntries);
    const std::vector<uint8_t>& table = colour == 0 ? red : colour == 1 ? green : blue;
    // Each 8-bit colour sits in the high byte of its 16-bit word, so a red entry of 5 reads
    // 0x0500.
    for (uint32_t i = 0; i < kEntries; ++i) ASSERT_EQ(LoadLE16(values.data() + 2 * i), table[i] << 8) << i;
  }
}

// A palette already in the data set, four one-byte entries per colour, must survive encoding
// unchanged. Its descriptor must read 4 entries, first mapped 0, 8 bits, and the 8-bit indices are
// written as they are.
TEST(AddPaletteColorLuts, KeepsTheDataSetsOwnPaletteAndItsDescriptors) {
  const std::string entries = "\x10\x20\x30\x40";
  auto file = ImageObject(2, 2, 8, "PALETTE COLOR").Palette(0, entries).Palette(1, entries).Palette(2, entries).Read();
  const Bytes before = ValueOf(file->FindTag(0x0028, 0x1202));
  const auto frame = Frame(2, 2, 8, {0, 1, 2, 3});
  ASSERT_TRUE(EncodePixelData(*file, {frame.get()}));
  EXPECT_EQ(ValueOf(file->FindTag(0x0028, 0x1202)), before);
  EXPECT_EQ(ValueOf(file->FindTag(0x0028, 0x1102)), Words({4, 0, 8}));
  EXPECT_EQ(FramesOf(*file), (std::vector<Bytes>{Bytes{0, 1, 2, 3}}));
}

// The data set's descriptor decides the table. With none, the table has 256 16-bit entries: 512
// bytes as OW. An 8-bit descriptor gives 256 bytes as OB. A count of 0 in a 16-bit object means
// 65536 entries, 131072 bytes. A two-word descriptor is kept as given, while the data fall back to
// 512 bytes.
TEST(AddPaletteColorLuts, DescriptorsDecideEntrySizeAndCount) {
  const auto frame8 = Frame(1, 1, 8, {0});
  struct Case {
    const char* what;
    uint16_t bits;
    Bytes descriptor;  // empty: none
    size_t dataBytes;
    std::wstring vr;
    Bytes madeDescriptor;
  };
  const std::vector<Case> cases = {
      {"no descriptor: 256 entries of 16 bits", 8, {}, 512, L"OW", Words({256, 0, 16})},
      {"an 8-bit descriptor", 8, Words({256, 0, 8}), 256, L"OB", Words({256, 0, 8})},
      {"65536 entries of a 16-bit data set", 16, Words({0, 0, 16}), 131072, L"OW", Words({0, 0, 16})},
      {"a descriptor of another length", 8, Words({256, 0}), 512, L"OW", Words({256, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = ImageObject(1, 1, c.bits, "PALETTE COLOR").Read();
    // The empty-descriptor check in the loop condition skips setting descriptors for the first
    // case.
    for (uint16_t colour = 0; colour < 3 && !c.descriptor.empty(); ++colour) {
      CDicomTag descriptor(0x0028, 0x1101 + colour);
      descriptor.SetValue(c.descriptor.data(), static_cast<uint32_t>(c.descriptor.size()));
      file->SetTag(&descriptor);
    }
    ASSERT_TRUE(AddPaletteColorLuts(*file, frame8.get()));
    const CDicomTag* green = file->FindTag(0x0028, 0x1202);
    ASSERT_NE(green, nullptr);
    EXPECT_EQ(green->GetLength(), c.dataBytes);
    EXPECT_EQ(green->GetEffectiveVR(), c.vr);
    EXPECT_EQ(ValueOf(file->FindTag(0x0028, 0x1102)), c.madeDescriptor);
    // Entry 255 is the grey ramp's; past the frame's 256 entries the data are 0.
    const Bytes values = ValueOf(green);
    // Entries are two bytes for OW and one for OB. size - 1 points at the high byte of a
    // little-endian word, which is where an 8-bit value sits in OW data.
    const size_t size = c.vr == L"OW" ? 2 : 1;
    EXPECT_EQ(values[255 * size + size - 1], 255);
    // Only tables longer than 256 entries have an entry 256 to check.
    if (values.size() > 256 * size) {
      EXPECT_EQ(values[256 * size + size - 1], 0);
    }
  }
  // A grey object takes no palette, and a null frame is refused without any Red data being added.
  auto grey = ImageObject(1, 1, 8, "MONOCHROME2").Read();
  EXPECT_FALSE(AddPaletteColorLuts(*grey, frame8.get()));
  auto palette = ImageObject(1, 1, 8, "PALETTE COLOR").Read();
  EXPECT_FALSE(AddPaletteColorLuts(*palette, nullptr));
  EXPECT_EQ(palette->FindTag(0x0028, 0x1201), nullptr);
}
