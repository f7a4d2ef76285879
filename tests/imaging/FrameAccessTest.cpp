// Frame access on small objects read from streams built here: the output depths, the colour
// conversions, the value range and default window, the frame slots, and frames whose buffers
// are shorter than their attributes say.
#include "imaging/FrameAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ImageObjects.h"
#include "imaging/FrameSamples.h"
#include "imaging/GreyPipeline.h"
#include "platform/ByteOrder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs small ints into a string for Pixels and palette values. The cast to char keeps each
// value's low byte, so 200 stays byte 200.
std::string Chars(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// Returns an empty vector for a null or empty image, so a missing frame compares equal to an empty
// expectation.
Bytes PixelsOf(const MCImage* image) {
  if (!image || image->IsEmpty()) return {};
  const ImageBuffer& b = *image->GetBuffer();
  return Bytes(b.Pixels(), b.Pixels() + b.m_PixelByteCount);
}

// Reads little-endian 16-bit samples, sign-extended through int16_t only when the buffer is marked
// signed. The i + 1 bound drops a trailing odd byte.
std::vector<int> Values16(const MCImage* image) {
  std::vector<int> values;
  const Bytes bytes = PixelsOf(image);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const uint16_t raw = LoadLE16(bytes.data() + i);
    values.push_back(image->GetBuffer()->m_Signed ? static_cast<int16_t>(raw) : raw);
  }
  return values;
}

// A pointer to a static member function, so Grey16Pixels({...}) is called like a free function.
constexpr auto Grey16Pixels = &ImageObject::Samples16;

}  // namespace

// Each object is 2x2. 16- and 32-bit RGB both come out at 24 bits. The two 4-sample kinds, ARGB
// and CMYK, come out at 32, and 1-bit grey keeps depth 1.
TEST(FrameAccess, OutputDepths) {
  const struct {
    uint16_t bits;
    const char* photometric;
    uint16_t samples;
    int depth;
  } cases[] = {
      {12, "MONOCHROME2", 1, 16}, {12, "RGB", 3, 16},         {8, "MONOCHROME1", 1, 8}, {8, "MONOCHROME2", 1, 8},
      {8, "PALETTE COLOR", 1, 8}, {8, "ARGB", 4, 32},         {8, "CMYK", 4, 32},       {8, "RGB", 3, 24},
      {8, "YBR_FULL_422", 3, 24}, {16, "RGB", 3, 24},         {32, "MONOCHROME2", 1, 32}, {1, "MONOCHROME2", 1, 1},
      {32, "RGB", 3, 24},         {16, "MONOCHROME2", 1, 16},
  };
  for (const auto& c : cases) {
    // Reads back a freshly built object each time, so no decoded state carries over between cases.
    const auto file = ImageObject(2, 2, c.bits, c.photometric, c.samples).Read();
    EXPECT_EQ(FrameOutputDepth(*file), c.depth) << c.bits << " " << c.photometric;
  }
}

// The expected values follow from the usual full-range YCbCr formulas, truncated. For Y 100, Cb
// 128, Cr 200: R = 100 + 1.402 * 72 = 200.9, so 200; G = 100 - 0.714 * 72 = 48.6, so 48; B = 100.
// For CMYK 200, 0, 0, 100: R = 255 - 200 - 100 = -45, which wraps to 211, and G = B = 255 - 100 =
// 155. In the YBR_FULL_422 case, the second pixel (Y 50) gives G = 50 - 51.4, which is clamped to
// 0.
TEST(FrameAccess, ColourFramesBecomeRedGreenBlue) {
  const struct Case {
    const char* what;
    const char* photometric;
    uint16_t samples;
    uint16_t planar;
    uint16_t columns;
    std::string pixels;
    int depth;
    Bytes expected;
  } cases[] = {
      {"YBR_FULL truncates toward zero", "YBR_FULL", 3, 0, 1, Chars({100, 128, 200}), 24, {200, 48, 100}},
      {"YBR_FULL planes", "YBR_FULL", 3, 1, 2, Chars({100, 0, 128, 128, 200, 128}), 24, {200, 48, 100, 0, 0, 0}},
      {"YBR_FULL clamps", "YBR_FULL", 3, 0, 1, Chars({250, 255, 255}), 24, {255, 115, 255}},
      {"CMYK wraps around", "CMYK", 4, 0, 1, Chars({200, 0, 0, 100}), 32, {211, 155, 155, 0}},
      {"CMYK planes", "CMYK", 4, 1, 2, Chars({200, 0, 0, 10, 0, 20, 100, 30}), 32, {211, 155, 155, 0, 225, 215, 205, 0}},
      {"CMYK interleaved", "CMYK", 4, 0, 2, Chars({200, 0, 0, 100, 0, 10, 20, 30}), 32,
       {211, 155, 155, 0, 225, 215, 205, 0}},
      {"RGB planes", "RGB", 3, 1, 2, Chars({1, 2, 3, 4, 5, 6}), 24, {1, 3, 5, 2, 4, 6}},
      {"RGB interleaved", "RGB", 3, 0, 2, Chars({1, 2, 3, 4, 5, 6}), 24, {1, 2, 3, 4, 5, 6}},
      {"ARGB to RGBA", "ARGB", 4, 0, 1, Chars({9, 1, 2, 3}), 32, {1, 2, 3, 9}},
      {"ARGB planes", "ARGB", 4, 1, 2, Chars({9, 8, 1, 4, 2, 5, 3, 6}), 32, {1, 2, 3, 9, 4, 5, 6, 8}},
      {"YBR_FULL_422 pairs share chroma", "YBR_FULL_422", 3, 0, 2, Chars({100, 50, 128, 200}), 24,
       {200, 48, 100, 150, 0, 50}},
      // Partial range (PS3.3 C.7.6.3.1.2): Y 16..235 spans black to white.
      {"YBR_PARTIAL_422 white and black", "YBR_PARTIAL_422", 3, 0, 2, Chars({235, 16, 128, 128, 0, 0}), 24,
       {255, 255, 255, 0, 0, 0}},
      {"YBR_ICT interleaved unsigned", "YBR_ICT", 3, 0, 1, Chars({100, 0, 200}), 24, {255, 0, 100}},
      {"YBR_ICT planes signed", "YBR_ICT", 3, 1, 1, Chars({100, 0, 200}), 24, {21, 139, 100}},
  };
  // Every colour frame gets the fixed range 0..255, and the object gets the default window centre
  // 127 and width 256, whatever its samples hold.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file =
        ImageObject(1, c.columns, 8, c.photometric, c.samples).Planar(c.planar).Pixels(c.pixels).Read();
    MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);
    const ImageBuffer& b = *frame->GetBuffer();
    EXPECT_EQ(b.m_BitsPerPixel, c.depth);
    EXPECT_EQ(b.m_Kind, c.depth == 24 ? ImageKind::Rgb24 : ImageKind::Color32);
    EXPECT_EQ(PixelsOf(frame), c.expected);
    EXPECT_EQ(b.m_Minimum, 0);
    EXPECT_EQ(b.m_Maximum, 255);
    EXPECT_EQ(file->m_StoredValueWindowCenter, 127);
    EXPECT_EQ(file->m_StoredValueWindowWidth, 256);
  }
}

// Examples with 12 of 16 bits stored: 0x0FFF gives its top 8 stored bits, 0xFF, and 0xF123 gives
// 0x12, because its top nibble lies above the stored bits. With 24 of 32 stored, 0xAA123456
// likewise gives 0x12. In the plane cases, the R, G and B planes come out interleaved per pixel.
TEST(FrameAccess, WideColourFramesKeepTheTopEightStoredBits) {
  // Samples of 16 or 32 bits become the top 8 of their stored bits; bits above them are not
  // the sample's.
  const struct Case {
    const char* what;
    uint16_t bits, stored, planar;
    std::string pixels;  // two pixels
    Bytes expected;
  } cases[] = {
      {"16 bits, 12 stored, interleaved", 16, 12, 0, ImageObject::Words({0x0FFF, 0x0800, 0x0010, 0xF123, 0x0ABC, 0}),
       {0xFF, 0x80, 0x01, 0x12, 0xAB, 0x00}},
      {"16 bits, 16 stored, planes", 16, 16, 1, ImageObject::Words({0x1234, 0xFFFF, 0x8000, 0x00FF, 0x0100, 0x7F00}),
       {0x12, 0x80, 0x01, 0xFF, 0x00, 0x7F}},
      {"32 bits, 32 stored, interleaved", 32, 32, 0,
       ImageObject::Long(0x12345678) + ImageObject::Long(0xFFFFFFFF) + ImageObject::Long(0x80000000) +
           ImageObject::Long(0x00FFFFFF) + ImageObject::Long(0x01000000) + ImageObject::Long(0x7F000000),
       {0x12, 0xFF, 0x80, 0x00, 0x01, 0x7F}},
      {"32 bits, 24 stored, planes", 32, 24, 1,
       ImageObject::Long(0xAA123456) + ImageObject::Long(0x00FFFFFF) + ImageObject::Long(0x00800000) +
           ImageObject::Long(0x0000FFFF) + ImageObject::Long(0x00010000) + ImageObject::Long(0x007F0000),
       {0x12, 0x80, 0x01, 0xFF, 0x00, 0x7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // High Bit is set to Bits Stored - 1, so the stored bits are the low ones of each container.
    const auto file = ImageObject(1, 2, c.bits, "RGB", 3)
                          .US(0x0101, c.stored)
                          .US(0x0102, static_cast<uint16_t>(c.stored - 1))
                          .Planar(c.planar)
                          .Pixels(c.pixels)
                          .Read();
    MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);
    const ImageBuffer& b = *frame->GetBuffer();
    EXPECT_EQ(b.m_BitsPerPixel, 24);
    EXPECT_EQ(b.m_Kind, ImageKind::Rgb24);
    EXPECT_EQ(PixelsOf(frame), c.expected);
    EXPECT_EQ(b.m_Minimum, 0);
    EXPECT_EQ(b.m_Maximum, 255);
    EXPECT_EQ(file->m_StoredValueWindowCenter, 127);
    EXPECT_EQ(file->m_StoredValueWindowWidth, 256);
    uint64_t count = 0;
    // ConvertFrame8, on the same raw samples, must give exactly the bytes of GetFrame's buffer,
    // with count set to their number.
    const HeapBytes rgb = ConvertFrame8(*file, reinterpret_cast<const uint8_t*>(c.pixels.data()), c.pixels.size(), count);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(Bytes(rgb.get(), rgb.get() + count), c.expected);
  }
}

TEST(FrameAccess, YbrPartial422FramesHoldTwoBytesPerPixel) {
  // Three frames of two pixels: Y1, Y2, Cb, Cr each.
  const auto file =
      ImageObject(1, 2, 8, "YBR_PARTIAL_422", 3).Frames(3).Pixels(Chars({235, 16, 128, 128, 126, 126, 128, 128, 16, 235, 128, 128})).Read();
  // Each 2-pixel frame takes 4 bytes, so the 12 bytes make three frames, split at 4-byte
  // boundaries.
  ASSERT_EQ(file->m_FrameCount, 3u);
  // Y 126 is 110 of 219 above black: 128.
  const Bytes expected[] = {{255, 255, 255, 0, 0, 0}, {128, 128, 128, 128, 128, 128}, {0, 0, 0, 255, 255, 255}};
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(PixelsOf(GetFrame(*file, k)), expected[k]) << k;
}

TEST(FrameAccess, GreyFramesRangeAndDefaultWindow) {
  const struct Case {
    const char* what;
    uint16_t bits;
    bool isSigned;
    std::string pixels;
    const char* centre;  // window elements, none when null
    const char* width;
    const char* intercept;
    int64_t min, max, fileCentre, fileWidth;
  } cases[] = {
      {"8-bit values 10..200", 8, false, Chars({10, 200}), nullptr, nullptr, nullptr, 0, 255, 127, 256},
      // 16-bit frames take their own range, however narrow; 8-bit ones 0..255.
      {"16-bit values 0..200", 16, false, Grey16Pixels({0, 200}), nullptr, nullptr, nullptr, 0, 200, 100, 201},
      {"a 0/1 mask in 16 bits", 16, false, Grey16Pixels({1, 0}), nullptr, nullptr, nullptr, 0, 1, 0, 2},
      {"16-bit values 100..3000", 16, false, Grey16Pixels({100, 3000}), nullptr, nullptr, nullptr, 100, 3000, 1550,
       2901},
      {"CT window through the rescale", 16, false, Grey16Pixels({0, 3000}), "40", "400", "-1024", 0, 3000, 1064, 400},
      // A stated window is kept whatever the frame's range.
      {"stated width above twice the range", 16, false, Grey16Pixels({0, 3000}), "40", "10000", "-1024", 0, 3000, 1064,
       10000},
      {"centre far outside the range", 16, false, Grey16Pixels({0, 3000}), "90000", "400", nullptr, 0, 3000, 90000,
       400},
      {"a width below 1: the range's window", 16, false, Grey16Pixels({0, 3000}), "40", "0.5", nullptr, 0, 3000, 1500,
       3001},
      {"signed values", 16, true, Grey16Pixels({-1000, 500}), nullptr, nullptr, nullptr, -1000, 500, -250, 1501},
      {"signed huge intercept", 16, true, Grey16Pixels({-1000, 500}), "40", "400", "-1e300", -1000, 500,
       int64_t{1} << 62, 400},
  };
  // The buffer's window must equal the file's stored-value window, and neither is inverted for
  // MONOCHROME2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageObject object(1, 2, c.bits, "MONOCHROME2");
    if (c.isSigned) object.Signed();
    if (c.centre) object.Window(c.centre, c.width);
    if (c.intercept) object.Rescale(c.intercept, "1");
    const auto file = object.Pixels(c.pixels).Read();
    MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);
    const ImageBuffer& b = *frame->GetBuffer();
    EXPECT_EQ(b.m_BitsPerPixel, c.bits);
    EXPECT_EQ(b.m_Signed, c.isSigned);
    EXPECT_EQ(b.m_Minimum, c.min);
    EXPECT_EQ(b.m_Maximum, c.max);
    EXPECT_EQ(file->m_StoredValueWindowCenter, c.fileCentre);
    EXPECT_EQ(file->m_StoredValueWindowWidth, c.fileWidth);
    EXPECT_EQ(b.m_WindowCenter, c.fileCentre);
    EXPECT_EQ(b.m_WindowWidth, c.fileWidth);
    EXPECT_EQ(b.m_Inverted, 0);
  }
}

// The range -2^31..2^31-1 gives centre -1, so the halving rounds down. Its width, 2^32, needs 64
// bits. With slope 2, (40 + 1024) / 2 = 532 and 400 / 2 = 200. A negative slope flips the centre's
// sign but not the width's. A slope of 1e-300 or an intercept of 1e300 saturates at ±2^62. A width
// of 0 or below falls back to the range's window.
TEST(FrameAccess, DefaultWindowArithmeticNeverOverflows) {
  const struct Case {
    const char* what;
    int32_t min, max;
    const char* centre;
    const char* width;
    const char* intercept;
    const char* slope;
    int64_t wantCentre, wantWidth;
  } cases[] = {
      {"the whole 32-bit range", INT32_MIN, INT32_MAX, nullptr, nullptr, nullptr, nullptr, -1, int64_t{1} << 32},
      {"slope 2", 0, 3000, "40", "400", "-1024", "2", 532, 200},
      {"negative slope", 0, 3000, "40", "400", "-1024", "-2", -532, 200},
      {"tiny slope", 0, 3000, "40", "400", "-1024", "1e-300", int64_t{1} << 62, int64_t{1} << 62},
      {"huge intercept", 0, 3000, "40", "400", "1e300", "1", -(int64_t{1} << 62), 400},
      {"zero width: the range's window", 0, 3000, "40", "0", nullptr, nullptr, 1500, 3001},
      {"negative width: the range's window", 0, 3000, "40", "-5", nullptr, nullptr, 1500, 3001},
      {"window of the 32-bit range", INT32_MIN, INT32_MAX, "2147483647", "2147483647", nullptr, nullptr, INT32_MAX,
       INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageObject object(1, 1, 16, "MONOCHROME2");
    if (c.centre) object.Window(c.centre, c.width);
    if (c.intercept) object.Rescale(c.intercept, c.slope);
    const auto file = object.Pixels(Grey16Pixels({0})).Read();
    // SetDefaultWindow takes the maximum before the minimum.
    SetDefaultWindow(*file, c.max, c.min);
    EXPECT_EQ(file->m_StoredValueWindowCenter, c.wantCentre);
    EXPECT_EQ(file->m_StoredValueWindowWidth, c.wantWidth);
  }
}

// Two 12-bit samples share 3 bytes. The first is 0x23 with the low nibble of 0x61 on top, 0x123.
// The second is the high nibble of 0x61 with 0x45 above it, 0x456. Both come out as 16-bit
// samples.
TEST(FrameAccess, TwelveBitPairsUnpack) {
  const auto file = ImageObject(1, 2, 12, "MONOCHROME2").Pixels(Chars({0x23, 0x61, 0x45, 0})).Read();
  MCImage* frame = GetFrame(*file, 0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetBuffer()->m_BitsPerPixel, 16);
  EXPECT_EQ(Values16(frame), (std::vector<int>{0x123, 0x456}));
  EXPECT_EQ(frame->GetBuffer()->m_Minimum, 0x123);
  EXPECT_EQ(frame->GetBuffer()->m_Maximum, 0x456);
}

// Packed 12-bit samples, 12 bits each from the least significant bit of the first byte on,
// as a value of whole bytes.
std::string Packed12(const std::vector<uint16_t>& samples) {
  // Bit b of sample i goes to stream bit 12i + b. For 3 samples, 36 bits fill (36 + 7) / 8 = 5
  // bytes.
  std::string out((12 * samples.size() + 7) / 8, '\0');
  for (size_t i = 0; i < samples.size(); ++i)
    for (size_t b = 0; b < 12; ++b)
      if (samples[i] >> b & 1) out[(12 * i + b) / 8] = static_cast<char>(out[(12 * i + b) / 8] | 1 << (12 * i + b) % 8);
  return out;
}

// A 3-sample frame is 36 bits, so frame 1 starts at bit 36, halfway through byte 4. All nine
// samples take 14 bytes.
TEST(FrameAccess, PackedTwelveBitFramesOfAnOddPixelCount) {
  // Frames of three samples end in the middle of a byte: the second begins in one.
  const std::vector<std::vector<int>> frames = {{0x123, 0xFFF, 0x001}, {0x456, 0x800, 0xABC}, {0x7FF, 0x000, 0xFED}};
  const auto three = ImageObject(1, 3, 12, "MONOCHROME2")
                         .Frames(3)
                         .Pixels(Packed12({0x123, 0xFFF, 0x001, 0x456, 0x800, 0xABC, 0x7FF, 0x000, 0xFED}))
                         .Read();
  for (uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    MCImage* frame = GetFrame(*three, k);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetBuffer()->m_BitsPerPixel, 16);
    EXPECT_EQ(Values16(frame), frames[k]);
  }
  EXPECT_EQ(GetFrame(*three, 1)->GetBuffer()->m_Minimum, 0x456);
  EXPECT_EQ(GetFrame(*three, 1)->GetBuffer()->m_Maximum, 0xABC);

  // One frame of five samples: the last one's high bits are the value's last half byte.
  const auto one = ImageObject(1, 5, 12, "MONOCHROME2").Pixels(Packed12({1, 2, 3, 4, 0xFFF})).Read();
  EXPECT_EQ(Values16(GetFrame(*one, 0)), (std::vector<int>{1, 2, 3, 4, 0xFFF}));

  // A frame count above what the value holds: the frames within it, and no more.
  const auto claimed = ImageObject(1, 3, 12, "MONOCHROME2").Frames(3).Pixels(Packed12({9, 8, 7, 6, 5, 4, 3, 2})).Read();
  EXPECT_EQ(Values16(GetFrame(*claimed, 1)), (std::vector<int>{6, 5, 4}));
  EXPECT_EQ(GetFrame(*claimed, 2), nullptr);
  EXPECT_EQ(claimed->m_DecodedFrames.size(), 2u);
}

// bits / 4 bytes give two pixels: 2 bytes at 8 bits, 4 at 16.
TEST(FrameAccess, MonochromeOneIsMarkedInverted) {
  for (const char* photometric : {"MONOCHROME1", "MONOCHROME2"}) {
    for (uint16_t bits : {8, 16}) {
      const auto file = ImageObject(1, 2, bits, photometric).Pixels(std::string(bits / 4, '\x05')).Read();
      MCImage* frame = GetFrame(*file, 0);
      ASSERT_NE(frame, nullptr) << photometric << bits;
      EXPECT_EQ(frame->GetBuffer()->m_Inverted, std::string(photometric) == "MONOCHROME1") << photometric << bits;
    }
  }
}

// Each palette entry is laid out red, green, blue, then a zero byte, taken from the three lookup
// values as given. Pixel bytes stay indices, and the fourth input byte lies past the 3 columns.
TEST(FrameAccess, PaletteColourFrames) {
  const std::string red = Chars({10, 20, 30}), green = Chars({11, 21, 31}), blue = Chars({12, 22, 32});
  const auto eight =
      ImageObject(1, 3, 8, "PALETTE COLOR").Palette(0, red).Palette(1, green).Palette(2, blue).Pixels(Chars({0, 2, 1, 0})).Read();
  MCImage* frame = GetFrame(*eight, 0);
  ASSERT_NE(frame, nullptr);
  const ImageBuffer& b = *frame->GetBuffer();
  EXPECT_EQ(b.m_BitsPerPixel, 8);
  EXPECT_EQ(PixelsOf(frame), (Bytes{0, 2, 1}));
  // A value past the last entry takes the last entry.
  EXPECT_EQ(Bytes(b.Palette(), b.Palette() + 16), (Bytes{10, 11, 12, 0, 20, 21, 22, 0, 30, 31, 32, 0, 30, 31, 32, 0}));
  EXPECT_TRUE(frame->HasColorPalette());

  const auto sixteen = ImageObject(1, 3, 16, "PALETTE COLOR")
                           .Palette(0, red)
                           .Palette(1, green)
                           .Palette(2, blue)
                           .Pixels(Grey16Pixels({2, 0, 1}))
                           .Read();
  frame = GetFrame(*sixteen, 0);
  ASSERT_NE(frame, nullptr);
  const ImageBuffer& p = *frame->GetBuffer();
  EXPECT_EQ(p.m_Kind, ImageKind::Palette16);
  EXPECT_EQ(p.m_PaletteField, 3u);
  EXPECT_EQ(Bytes(p.Palette(), p.Palette() + 12), (Bytes{10, 11, 12, 0, 20, 21, 22, 0, 30, 31, 32, 0}));
  EXPECT_EQ(Values16(frame), (std::vector<int>{2, 0, 1}));
  // The window comes from 0..255 although the indices only span 0..2.
  EXPECT_EQ(sixteen->m_StoredValueWindowCenter, 127);  // the window of the range 0..255
  EXPECT_EQ(sixteen->m_StoredValueWindowWidth, 256);
}

// The first GetFrame call makes one empty slot per frame, even for an out-of-range index. Later
// calls decode only the frame asked for and hand back the same pointer when asked again.
TEST(FrameAccess, SlotsAreMadeOnceAndFramesDecodedOnce) {
  const auto file = ImageObject(1, 2, 8, "MONOCHROME2").Frames(3).Pixels(Chars({1, 2, 3, 4, 5, 6})).Read();
  EXPECT_TRUE(file->m_DecodedFrames.empty());
  EXPECT_EQ(GetFrame(*file, 3), nullptr);  // index equal to the frame count
  ASSERT_EQ(file->m_DecodedFrames.size(), 3u);
  for (const auto& slot : file->m_DecodedFrames) EXPECT_EQ(slot, nullptr);
  MCImage* second = GetFrame(*file, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(PixelsOf(second), (Bytes{3, 4}));
  EXPECT_EQ(file->m_DecodedFrames[0], nullptr);
  EXPECT_EQ(GetFrame(*file, 1), second);
  EXPECT_EQ(PixelsOf(GetFrame(*file, 2)), (Bytes{5, 6}));
  EXPECT_FALSE(DecodeFrame(*file, 3));
}

// Each frame of a 32-bit grey object is decoded alone, into its own slot, with its own range;
// it comes out the same whichever frames were decoded before it.
TEST(FrameAccess, Grey32FramesAreDecodedOneByOne) {
  // Frame 1 holds 70000 and 5, which are bytes 8 to 16 of the value. Frame 2 holds 0xFFFFFFFF,
  // which stays unsigned.
  std::string pixels;
  for (uint32_t v : {7u, 9u, 70000u, 5u, 0xFFFFFFFFu, 3u}) pixels += ImageObject::Long(v);
  const ImageObject object = ImageObject(1, 2, 32, "MONOCHROME2").Frames(3).Pixels(pixels);
  const auto file = object.Read();
  MCImage* second = GetFrame(*file, 1);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(file->m_DecodedFrames.size(), 3u);
  EXPECT_EQ(file->m_DecodedFrames[0], nullptr);
  EXPECT_EQ(file->m_DecodedFrames[2], nullptr);
  EXPECT_EQ(second->GetBuffer()->m_Kind, ImageKind::Gray32);
  EXPECT_EQ(second->GetBuffer()->m_Minimum, 5);
  EXPECT_EQ(second->GetBuffer()->m_Maximum, 70000);
  EXPECT_EQ(PixelsOf(second), Bytes(pixels.begin() + 8, pixels.begin() + 16));
  MCImage* first = GetFrame(*file, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetBuffer()->m_Minimum, 7);  // its own range, also below 255
  EXPECT_EQ(first->GetBuffer()->m_Maximum, 9);
  EXPECT_EQ(GetFrame(*file, 2)->GetBuffer()->m_Maximum, 0xFFFFFFFF);  // unsigned, all 32 bits
  EXPECT_EQ(GetFrame(*file, 1), second);
  // ReleaseFrame empties slot 1 only. Frame 0, decoded after it, stays decoded.
  ReleaseFrame(*file, 1);
  EXPECT_FALSE(IsFrameDecoded(*file, 1));
  EXPECT_TRUE(IsFrameDecoded(*file, 0));

  // Frame by frame in another order on a fresh object: header, range, window and samples alike.
  const auto other = object.Read();
  for (uint32_t frame : {2u, 1u, 0u}) {
    // HoldFrame on both files gives shared images. Comparing BlockSize bytes from the buffer's
    // start checks header, range, window and samples together, so none of them may depend on
    // frames decoded earlier.
    const std::shared_ptr<MCImage> alone = HoldFrame(*other, frame), before = HoldFrame(*file, frame);
    ASSERT_TRUE(alone && before) << frame;
    const ImageBuffer& block = *before->GetBuffer();
    ASSERT_EQ(alone->GetBuffer()->BlockSize(), block.BlockSize()) << frame;
    EXPECT_EQ(memcmp(alone->GetBuffer(), &block, block.BlockSize()), 0) << frame;
  }
}

TEST(FrameAccess, ShortBuffersGiveNoFrame) {
  // Each object's native frame holds fewer bytes than its photometric rule reads.
  const struct Case {
    const char* what;
    ImageObject object;
  } cases[] = {
      {"RGB with one sample per pixel", ImageObject(2, 2, 8, "RGB", 1).Pixels(std::string(4, 'x'))},
      {"CMYK with three samples", ImageObject(2, 2, 8, "CMYK", 3).Pixels(std::string(12, 'x'))},
      {"YBR_FULL_422 of an odd pixel count", ImageObject(1, 3, 8, "YBR_FULL_422", 3).Pixels(std::string(6, 'x'))},
      {"12 bits of an odd pixel count", ImageObject(1, 3, 12, "MONOCHROME2").Pixels(std::string(4, 'x'))},
      {"planar YBR_FULL with one sample", ImageObject(1, 3, 8, "YBR_FULL", 1).Planar(1).Pixels(std::string(4, 'x'))},
      {"ARGB with three samples", ImageObject(1, 2, 8, "ARGB", 3).Pixels(std::string(6, 'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = c.object.Read();
    // The object still parses into tags, so a null frame here comes from frame access and not from
    // reading.
    ASSERT_FALSE(file->m_Tags.empty());
    EXPECT_EQ(GetFrame(*file, 0), nullptr);
  }
}

// An encapsulated value with 2 fragments gets 2 slots, not 2,000,000,000, so index 5 has no slot.
// An unknown transfer syntax, or a missing Pixel Data element, gets no slots at all.
TEST(FrameAccess, FrameCountsThatThePixelDataCannotHoldMakeNoSlots) {
  const auto encapsulated = ImageObject(2, 2, 8, "MONOCHROME2", 1, "1.2.840.10008.1.2.5")
                                .Frames(2000000000)
                                .Fragments({"ab", "cd"})
                                .Read();
  ASSERT_EQ(encapsulated->m_FrameCount, 2000000000u);
  EXPECT_EQ(GetFrame(*encapsulated, 1), nullptr);  // the fragments are no RLE data
  EXPECT_EQ(encapsulated->m_DecodedFrames.size(), 2u);
  EXPECT_EQ(GetFrame(*encapsulated, 5), nullptr);

  const auto unknown = ImageObject(2, 2, 8, "MONOCHROME2", 1, "1.2.840.10008.1.2.4.201").Fragments({"ab"}).Read();
  EXPECT_EQ(GetFrame(*unknown, 0), nullptr);
  EXPECT_TRUE(unknown->m_DecodedFrames.empty());

  const auto noPixels = ImageObject(2, 2, 8, "MONOCHROME2").Frames(1000000).Read();
  EXPECT_EQ(GetFrame(*noPixels, 0), nullptr);
  EXPECT_TRUE(noPixels->m_DecodedFrames.empty());
}

// In the signed case, the padding value -2000 is left out of the range, so the minimum is -100. In
// the top-bits case, samples shift down 4 bits (1600 becomes 100) and then equal the padding value
// 100, so the minimum is 200. Values16 still returns the padding samples.
TEST(FrameAccess, PaddingIsLeftOutOfTheRange) {
  // The padding value is a sample value: where the samples sit in the top bits of their
  // containers (High Bit 15, Bits Stored 12), it is not shifted like them.
  const auto signedFile = ImageObject(1, 3, 16, "MONOCHROME2")
                              .Signed()
                              .SS(0x0120, -2000)
                              .Pixels(Grey16Pixels({-2000, -100, 900}))
                              .Read();
  const auto topBitsFile = ImageObject(1, 3, 16, "MONOCHROME2")
                               .US(0x0101, 12)
                               .US(0x0102, 15)
                               .US(0x0120, 100)
                               .Pixels(Grey16Pixels({100 << 4, 200 << 4, 300 << 4}))
                               .Read();
  const struct Case {
    const char* what;
    CDicomFile* file;
    std::vector<int> values;
    int minimum, maximum;
  } cases[] = {
      {"signed", signedFile.get(), {-2000, -100, 900}, -100, 900},
      {"in the top bits", topBitsFile.get(), {100, 200, 300}, 200, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MCImage* frame = GetFrame(*c.file, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetBuffer()->m_Minimum, c.minimum);
    EXPECT_EQ(frame->GetBuffer()->m_Maximum, c.maximum);
    EXPECT_EQ(Values16(frame), c.values);
  }
}

// The range comes from the samples, 1..1260105, even though the stated largest value is 65535 or
// 60000. The third sample, at bytes 8 to 11, keeps 1260105 both in the decoded buffer and in the
// native frame.
TEST(FrameAccess, Grey32FramesKeepTheirSamplesBeyondTheStatedPixelValues) {
  // An RT Dose states its Largest Image Pixel Value as a US, 65535 at most: the frame's own
  // range holds, its samples as received.
  const struct Case {
    const char* what;
    const char* vr;
    std::string smallest, largest;
  } cases[] = {
      {"US", "US", ImageObject::Words({0}), ImageObject::Words({65535})},
      {"four bytes", "UL", ImageObject::Long(300), ImageObject::Long(60000)},
  };
  std::string pixels;
  for (uint32_t v : {1u, 500u, 1260105u}) pixels += ImageObject::Long(v);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = ImageObject(1, 3, 32, "MONOCHROME2")
                          .Set(0x0028, 0x0106, c.vr, c.smallest)
                          .Set(0x0028, 0x0107, c.vr, c.largest)
                          .Pixels(pixels)
                          .Read();
    MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetBuffer()->m_Minimum, 1);
    EXPECT_EQ(frame->GetBuffer()->m_Maximum, 1260105);
    EXPECT_EQ(LoadLE32(frame->GetBuffer()->Pixels() + 8), 1260105u);
    // The object's own frame stays as received.
    const auto* native = dynamic_cast<const CDicomTag7FE0*>(file->FindTag(0x7FE0, 0x0010));
    EXPECT_EQ(LoadLE32(native->m_Frames[0].get() + 8), 1260105u);
  }
}

// Two bytes 0xFFFE read as 65534 for US and -2 for SS. For any other VR, the smallest value reads
// signed and the largest unsigned, whatever the pixels' signedness. Four bytes 0xFFFFFFFE become
// -2 as int32. Smallest falls back to (0028,0104). A 6-byte value, or the unrelated element
// (0028,0108), is not found.
TEST(FrameAccess, StatedSmallestAndLargestPixelValues) {
  const struct Case {
    const char* what;
    bool signedPixels;  // the reader gives (0028,0104)-(0028,0107) the pixels' signedness
    uint16_t element;
    const char* vr;
    std::string value;
    bool smallest;
    bool found;
    int32_t expected;
  } cases[] = {
      {"US", false, 0x0106, "US", ImageObject::Words({0xFFFE}), true, true, 65534},
      {"SS", true, 0x0107, "SS", ImageObject::Words({0xFFFE}), false, true, -2},
      {"two bytes of another VR, smallest signed", false, 0x0106, "OB", ImageObject::Words({0xFFFE}), true, true, -2},
      {"two bytes of another VR, largest unsigned", true, 0x0107, "OB", ImageObject::Words({0xFFFE}), false, true,
       65534},
      {"four bytes", false, 0x0107, "UL", ImageObject::Long(0xFFFFFFFE), false, true, -2},
      {"valid-range fallback", false, 0x0104, "US", ImageObject::Words({12}), true, true, 12},
      {"other length", false, 0x0107, "OB", "abcdef", false, false, 0},
      {"absent", false, 0x0108, "US", ImageObject::Words({1}), true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageObject object(1, 1, 8, "MONOCHROME2");
    if (c.signedPixels) object.Signed();
    const auto file = object.Set(0x0028, c.element, c.vr, c.value).Read();
    int32_t value = 0;
    EXPECT_EQ(c.smallest ? file->GetSmallestPixelValue(value) : file->GetLargestPixelValue(value), c.found);
    if (c.found) {
      EXPECT_EQ(value, c.expected);
    }
  }
}

// Only native planar data is reordered, to 1,3,5,2,4,6. Lossy JPEG output, including YBR_FULL_422
// and JPEG 2000 YBR_ICT, passes through unchanged. A CMYK lossy JPEG is refused, and so is null
// input.
TEST(FrameAccess, ConvertFrame8FollowsTheTransferSyntax) {
  // Lossy JPEG has given red, green, blue already; lossless JPEG and the native syntaxes hold
  // YCbCr as coded. Decoders deliver interleaved samples whatever the planar configuration says.
  const struct Case {
    const char* what;
    const char* syntax;
    const char* photometric;
    uint16_t planar;
    Bytes samples;
    Bytes expected;
  } cases[] = {
      {"native YBR_FULL", "1.2.840.10008.1.2.1", "YBR_FULL", 0, {100, 128, 200}, {200, 48, 100}},
      {"lossy JPEG YBR_FULL", "1.2.840.10008.1.2.4.50", "YBR_FULL", 0, {100, 128, 200}, {100, 128, 200}},
      {"lossless JPEG YBR_FULL", "1.2.840.10008.1.2.4.70", "YBR_FULL", 0, {100, 128, 200}, {200, 48, 100}},
      {"lossless JPEG YBR_FULL, planar configuration 1", "1.2.840.10008.1.2.4.70", "YBR_FULL", 1, {100, 128, 200},
       {200, 48, 100}},
      {"lossy JPEG YBR_FULL_422", "1.2.840.10008.1.2.4.50", "YBR_FULL_422", 0, {100, 128, 200}, {100, 128, 200}},
      {"JPEG 2000 YBR_ICT", "1.2.840.10008.1.2.4.91", "YBR_ICT", 0, {100, 128, 200}, {100, 128, 200}},
      {"RLE, planar configuration 1", "1.2.840.10008.1.2.5", "RGB", 1, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {"JPEG-LS, planar configuration 1", "1.2.840.10008.1.2.4.80", "RGB", 1, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {"native, planar configuration 1", "1.2.840.10008.1.2.1", "RGB", 1, {1, 2, 3, 4, 5, 6}, {1, 3, 5, 2, 4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three samples per pixel: 3 bytes give 1 column and 6 give 2. The "ab" fragment only makes
    // the object encapsulated, while the samples reach ConvertFrame8 directly.
    const uint16_t columns = static_cast<uint16_t>(c.samples.size() / 3);
    const auto file = ImageObject(1, columns, 8, c.photometric, 3, c.syntax).Planar(c.planar).Fragments({"ab"}).Read();
    uint64_t count = 0;
    const HeapBytes rgb = ConvertFrame8(*file, c.samples.data(), c.samples.size(), count);
    ASSERT_TRUE(rgb);
    ASSERT_EQ(count, c.expected.size());
    EXPECT_EQ(Bytes(rgb.get(), rgb.get() + count), c.expected);
  }
  const auto cmykJpeg = ImageObject(1, 1, 8, "CMYK", 4, "1.2.840.10008.1.2.4.50").Fragments({"ab"}).Read();
  const uint8_t four[] = {1, 2, 3, 4};
  uint64_t count = 0;
  EXPECT_FALSE(ConvertFrame8(*cmykJpeg, four, 4, count));
  EXPECT_FALSE(ConvertFrame8(*cmykJpeg, nullptr, 0, count));
}

// Two 8-bit samples widen to 4 bytes, with 250 at offset 2. A size of 1 for a 2-pixel frame is
// refused, as is 1-bit data. CopyFrame32 refuses index 1 of a one-frame object and refuses an
// 8-bit object.
TEST(FrameAccess, ConvertFrame16AndCopyFrame32) {
  const auto eight = ImageObject(1, 2, 8, "MONOCHROME2").Pixels(Chars({7, 250})).Read();
  const uint8_t bytes[] = {7, 250};
  uint64_t size = 0;
  HeapBytes samples = ConvertFrame16(*eight, bytes, 2, size);
  ASSERT_TRUE(samples);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(LoadLE16(samples.get() + 2), 250);
  EXPECT_FALSE(ConvertFrame16(*eight, bytes, 1, size));

  const auto one = ImageObject(1, 8, 1, "MONOCHROME2").Pixels(Chars({0x55, 0})).Read();
  EXPECT_FALSE(ConvertFrame16(*one, bytes, 2, size));
  EXPECT_EQ(GetFrame(*one, 0), nullptr);  // 1-bit data has no frame form

  const auto grey32 = ImageObject(1, 1, 32, "MONOCHROME2").Pixels(ImageObject::Long(77)).Read();
  HeapBytes copy = CopyFrame32(*grey32, 0, size);
  ASSERT_TRUE(copy);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(LoadLE32(copy.get()), 77u);
  EXPECT_FALSE(CopyFrame32(*grey32, 1, size));
  EXPECT_FALSE(CopyFrame32(*eight, 0, size));
}

// A value too short for its frame count is kept whole: each frame that lies within it is made
// of its own bytes, the others are refused, whatever the layout of the samples.
TEST(FrameAccess, OnlyTheFramesWithinAShortValueAreGiven) {
  // With frames of 4, 4, 4, 6 and 4 bytes, the values of 10, 6, 8, 8 and 6 bytes hold 2, 1, 2, 1
  // and 1 whole frames. A 2x2 planar RGB frame needs 12 bytes, so 6 bytes hold none. Planar and
  // YBR frames still go through their conversions.
  const struct Case {
    const char* what;
    ImageObject object;
    std::vector<Bytes> frames;  // the pixels of those that are given
  } cases[] = {
      {"grey, two and a half of three frames",
       ImageObject(1, 4, 8, "MONOCHROME2").Frames(3).Pixels(Chars({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})),
       {{1, 2, 3, 4}, {5, 6, 7, 8}}},
      {"16 bits, one and a half of two frames",
       ImageObject(1, 2, 16, "MONOCHROME2").Frames(2).Pixels(Grey16Pixels({7, 8, 9})), {{7, 0, 8, 0}}},
      {"32 bits, two of three frames",
       ImageObject(1, 1, 32, "MONOCHROME2").Frames(3).Pixels(Chars({1, 0, 0, 0, 2, 0, 0, 0})),
       {{1, 0, 0, 0}, {2, 0, 0, 0}}},
      {"planar RGB, one and a third of two frames",
       ImageObject(1, 2, 8, "RGB", 3).Planar(1).Frames(2).Pixels(Chars({1, 2, 3, 4, 5, 6, 7, 8})),
       {{1, 3, 5, 2, 4, 6}}},
      {"YBR_FULL_422, one and a half of two frames",
       ImageObject(1, 2, 8, "YBR_FULL_422", 3).Frames(2).Pixels(Chars({100, 50, 128, 200, 1, 2})),
       {{200, 48, 100, 150, 0, 50}}},
      {"planar RGB, half a frame", ImageObject(2, 2, 8, "RGB", 3).Planar(1).Pixels(std::string(6, 'p')), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = c.object.Read();
    ASSERT_FALSE(file->m_Tags.empty());
    // Loops to the stated frame count, so every frame past the value's end is checked to give
    // null.
    for (uint32_t k = 0; k < file->m_FrameCount; ++k) {
      MCImage* frame = GetFrame(*file, k);
      if (k < c.frames.size()) {
        ASSERT_NE(frame, nullptr) << k;
        EXPECT_EQ(PixelsOf(frame), c.frames[k]) << k;
      } else {
        EXPECT_EQ(frame, nullptr) << k;
      }
    }
  }
}

// A "PALETTE COLOR" object whose palette does not fit its descriptors is read whole, palette
// elements and all, but its frames cannot be shown: it gives none.
TEST(FrameAccess, APaletteThatDoesNotFitItsDescriptorsGivesNoFrame) {
  // Three mismatches are tried: entry counts of 3, 3 and 2; a green descriptor of two words; and
  // descriptors of 2 entries at 16 bits whose 6-byte lookup values make each entry 3 bytes wide.
  const std::string three = Chars({10, 20, 30});
  const struct Case {
    const char* what;
    ImageObject object;
  } cases[] = {
      {"entry counts that differ",
       ImageObject(1, 3, 8, "PALETTE COLOR").Palette(0, three).Palette(1, three).Palette(2, Chars({1, 2}))},
      {"a descriptor of 4 bytes", ImageObject(1, 3, 8, "PALETTE COLOR")
                                      .Palette(0, three)
                                      .Palette(1, three)
                                      .Palette(2, three)
                                      .Set(0x0028, 0x1102, "US", ImageObject::Words({3, 0}))},
      {"16-bit entries that are 24 bits wide", ImageObject(1, 3, 16, "PALETTE COLOR")
                                                   .Set(0x0028, 0x1101, "US", ImageObject::Words({2, 0, 16}))
                                                   .Set(0x0028, 0x1102, "US", ImageObject::Words({2, 0, 16}))
                                                   .Set(0x0028, 0x1103, "US", ImageObject::Words({2, 0, 16}))
                                                   .Set(0x0028, 0x1201, "OW", std::string(6, 'r'))
                                                   .Set(0x0028, 0x1202, "OW", std::string(6, 'g'))
                                                   .Set(0x0028, 0x1203, "OW", std::string(6, 'b'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageObject object = c.object;
    const auto file = object.Pixels(std::string(6, '\1')).Read();
    ASSERT_FALSE(file->m_Tags.empty());
    // The third palette element is present, so the object was read whole. The refusal therefore
    // comes from checking the palette against its descriptors, and no slots are made.
    EXPECT_NE(file->FindTag(0x0028, 0x1203), nullptr);
    EXPECT_EQ(GetFrame(*file, 0), nullptr);
    EXPECT_TRUE(file->m_DecodedFrames.empty());
  }
}
