// Image buffers: the grey table, the constructors' range and window rules, the colour test,
// the allocators and the conversions between depths.
#include "imaging/Image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/GreyPipeline.h"
#include "platform/ByteOrder.h"

namespace {

// Packs each int into two bytes, low byte first, keeping only its low 16 bits: 1000 becomes {0xE8,
// 0x03} and -1 becomes {0xFF, 0xFF}, so negative values of a signed frame come out as two's
// complement words.
std::vector<uint8_t> Words(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.insert(bytes.end(), {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)});
  return bytes;
}

// Reads sample i from the two bytes at offset 2 * i of the pixels. m_Signed decides how the same
// word reads: 0xFFFF gives -1 in a signed frame and 65535 otherwise.
int Value16(const ImageBuffer& buffer, size_t i) {
  const uint16_t raw = LoadLE16(buffer.Pixels() + 2 * i);
  return buffer.m_Signed ? static_cast<int16_t>(raw) : raw;
}

// A 16-bit grey frame of one row holding the values, with the window given.
MCImage Grey16(std::initializer_list<int> values, bool isSigned, int centre, int width) {
  const std::vector<uint8_t> bytes = Words(values);
  // The width is the number of values and the height is one row. Every caller gets the same -5..5
  // range, so only the centre and width passed in differ between the frames built here.
  return MCImage(bytes.data(), static_cast<uint32_t>(values.size()), 1, 16, isSigned, -5, 5, centre, width);
}

// The grey pipeline of a frame without a data set: its own window over its stored values.
GreyPipeline OwnWindow(const MCImage& image) { return GreyPipelineOf(nullptr, *image.GetBuffer(), false, false, 0); }

// The grey table's entry for a colour.
uint8_t GrayOfColor(uint8_t red, uint8_t green, uint8_t blue) {
  // The table is built on every lookup, so it is filled whichever test runs first.
  BuildGrayTable();
  // Red goes in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. For example, (0, 36, 12)
  // indexes entry 36 * 256 + 12 = 9228.
  return g_RgbToGrayTable[(uint32_t{red} << 16) | (uint32_t{green} << 8) | blue];
}

}  // namespace

// The expected greys match weights of 0.299, 0.587 and 0.114 with 0.5 added before truncating.
// Pure red gives 76.245, so 76; pure green gives 149.685 + 0.5, so 150; pure blue gives 29.07, so
// 29.
TEST(GrayTable, WeightsInDoublePrecisionWithRedAndGreenFirst) {
  const struct {
    uint8_t r, g, b, grey;
  } cases[] = {
      {0, 36, 12, 22},  // 21.132 + 1.368 + 0.5 falls just short of 23 in binary
      {0, 0, 0, 0},
      {255, 255, 255, 255},
      {255, 0, 0, 76},
      {0, 0, 255, 29},
      {0, 255, 0, 150},
  };
  for (const auto& c : cases) EXPECT_EQ(GrayOfColor(c.r, c.g, c.b), c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  // Indexes the table directly with the same red-high packing that GrayOfColor uses. ColourToGrey
  // expects 23 for this colour from ConvertImageColorToGray, but 22 from the table-based
  // conversions.
  EXPECT_EQ(g_RgbToGrayTable[36 * 256 + 12], 22);
}

// For each accepted depth, a 3 x 5 frame built from null data must start its pixels on a 64-byte
// address, hold width * height * bits / 8 bytes and start zeroed. Its size must be the pixel
// offset plus those bytes, so no padding trails the pixels.
TEST(ImageBuffer, BlocksKeepTheirRowsOn64ByteBoundaries) {
  for (int bits : {8, 16, 24, 32}) {
    const MCImage image(nullptr, 3, 5, bits, false, 0, 0, 0, 0);
    ASSERT_FALSE(image.IsEmpty()) << bits;
    const ImageBuffer& buffer = *image.GetBuffer();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.Pixels()) % 64, 0u) << bits;
    // For example, 24 bits gives 15 * 3 = 45 bytes, and 32 bits gives 60.
    EXPECT_EQ(buffer.m_PixelByteCount, 15u * bits / 8) << bits;
    EXPECT_EQ(image.GetBufferSize(), buffer.m_PixelOffset + buffer.m_PixelByteCount);
    for (uint32_t i = 0; i < buffer.m_PixelByteCount; ++i) ASSERT_EQ(buffer.Pixels()[i], 0) << bits;
  }
  // A depth of 12 bits yields an empty image rather than a buffer.
  EXPECT_TRUE(MCImage(nullptr, 3, 5, 12, false, 0, 0, 0, 0).IsEmpty());
  // 65536 * 65536 one-byte pixels is 2^32 bytes, one more than a 32-bit byte count can hold, so
  // the constructor must give up instead of wrapping.
  EXPECT_TRUE(MCImage(nullptr, 0x10000, 0x10000, 8, false, 0, 0, 0, 0).IsEmpty());  // 4 GiB of pixels
}

// Every expected window here has width = max - min + 1 and centre = min + (width + 1) / 2. For
// example, -100..100 gives width 201 and centre -100 + 101 = 1. The full int32 range gives width
// 2^32, which only fits in 64 bits.
TEST(ImageBuffer, ConstructorsApplyTheRangeAndWindowRules) {
  const struct Case {
    const char* what;
    int bits;
    bool isSigned;
    int min, max, centre, width;
    ImageKind kind;
    int64_t wantMin, wantMax, wantCentre, wantWidth;
  } cases[] = {
      {"16-bit unsigned within 0..200", 16, false, 0, 200, 0, 0, ImageKind::Gray16, 0, 255, 128, 256},
      {"16-bit signed -100..100", 16, true, -100, 100, 0, 0, ImageKind::Gray16, -100, 100, 1, 201},
      {"16-bit unsigned maximum 255", 16, false, 40, 255, 0, 0, ImageKind::Gray16, 0, 255, 128, 256},
      {"16-bit unsigned minimum above maximum", 16, false, 900, 800, 0, 0, ImageKind::Gray16, 0, 800, 401, 801},
      {"16-bit keeps a given window", 16, false, 100, 3000, 1550, 2901, ImageKind::Gray16, 100, 3000, 1550, 2901},
      {"16-bit full range no overflow", 16, true, INT32_MIN, INT32_MAX, 0, 0, ImageKind::Gray16, INT32_MIN, INT32_MAX,
       0, int64_t{1} << 32},
      {"8-bit", 8, false, 7, 9, 0, 0, ImageKind::Palette8, 0, 255, 128, 256},
      {"8-bit keeps a given window", 8, false, 7, 9, 40, 80, ImageKind::Palette8, 0, 255, 40, 80},
      {"24-bit", 24, false, 7, 9, 0, 0, ImageKind::Rgb24, 0, 255, 128, 256},
      {"32-bit colour", 32, false, 7, 9, 0, 0, ImageKind::Color32, 0, 255, 128, 256},
  };
  // An unsigned 16-bit range whose maximum is at most 255 widens to 0..255. An unsigned minimum
  // above its maximum drops to 0, as 900..800 becomes 0..800 with window 801 and 401. A nonzero
  // given window is kept as it is. 8, 24 and 32 bits always report 0..255.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MCImage image(nullptr, 2, 2, c.bits, c.isSigned, c.min, c.max, c.centre, c.width);
    ASSERT_FALSE(image.IsEmpty());
    const ImageBuffer& b = *image.GetBuffer();
    EXPECT_EQ(b.m_Kind, c.kind);
    EXPECT_EQ(b.m_Minimum, c.wantMin);
    EXPECT_EQ(b.m_Maximum, c.wantMax);
    EXPECT_EQ(b.m_WindowCenter, c.wantCentre);
    EXPECT_EQ(b.m_WindowWidth, c.wantWidth);
    EXPECT_EQ(b.m_PaletteField, c.bits == 8 ? 1024u : 0u);
    EXPECT_EQ(b.m_PixelAspect, 0.0);
  }
  // The constructor without a depth argument makes a 32-bit grey frame. It follows the same signed
  // rule: -100..100 gives width 201 and centre 1.
  const MCImage grey32(nullptr, 2, 2, true, -100, 100, 0, 0);
  EXPECT_EQ(grey32.GetBuffer()->m_Kind, ImageKind::Gray32);
  EXPECT_EQ(grey32.GetBuffer()->m_BitsPerPixel, 32);
  EXPECT_EQ(grey32.GetBuffer()->m_WindowWidth, 201);
  EXPECT_EQ(grey32.GetBuffer()->m_WindowCenter, 1);
}

TEST(ImageBuffer, PaletteConstructorWithAndWithoutEntries) {
  const std::vector<uint8_t> pixels = Words({0, 1, 2, 1000});
  const uint8_t red[] = {10, 20, 30}, green[] = {11, 21, 31}, blue[] = {12, 22, 32};
  // Three palette entries over 16-bit pixel values 0, 1, 2 and 1000.
  const MCImage palette(pixels.data(), 2, 2, 3, red, green, blue);
  const ImageBuffer& p = *palette.GetBuffer();
  EXPECT_EQ(p.m_Kind, ImageKind::Palette16);
  EXPECT_EQ(p.m_PaletteField, 3u);
  // Each palette entry takes four bytes: red, green, blue, then zero.
  EXPECT_EQ((std::vector<uint8_t>(p.Palette(), p.Palette() + 12)),
            (std::vector<uint8_t>{10, 11, 12, 0, 20, 21, 22, 0, 30, 31, 32, 0}));
  EXPECT_EQ(p.m_WindowCenter, 128);
  EXPECT_EQ(p.m_WindowWidth, 256);
  // A palette frame keeps a maximum of 0 and the fixed 128/256 window, whatever its pixel values.
  EXPECT_EQ(p.m_Maximum, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p.Pixels()) % 64, 0u);
  EXPECT_TRUE(palette.HasColorPalette());
  // A value past the last entry takes the last entry.
  const ImageBlock rgb = ConvertImage16To24(p, GreyPipeline{});
  ASSERT_TRUE(rgb);
  EXPECT_EQ((std::vector<uint8_t>(rgb->Pixels(), rgb->Pixels() + 12)),
            (std::vector<uint8_t>{10, 11, 12, 20, 21, 22, 30, 31, 32, 30, 31, 32}));

  // With zero entries and null colour arrays, the same pixels make a plain 16-bit grey frame. Its
  // range comes from the pixels (0..1000), so it gets window 1001 and centre 501.
  const MCImage grey(pixels.data(), 2, 2, 0, nullptr, nullptr, nullptr);
  const ImageBuffer& g = *grey.GetBuffer();
  EXPECT_EQ(g.m_Kind, ImageKind::Gray16);
  EXPECT_EQ(g.m_Minimum, 0);
  EXPECT_EQ(g.m_Maximum, 1000);
  EXPECT_EQ(g.m_WindowWidth, 1001);
  EXPECT_EQ(g.m_WindowCenter, 501);
  EXPECT_FALSE(grey.HasColorPalette());
}

TEST(ImageBuffer, ColourTest) {
  // An 8-bit frame built from null data starts with a grey palette, as the entries checked in
  // Allocators and WindowRuleOf16To8 show, so it is not colour.
  MCImage ramp(nullptr, 2, 2, 8, false, 0, 0, 0, 0);
  EXPECT_FALSE(IsColorImage(ramp.GetBuffer()));
  EXPECT_FALSE(ramp.HasColorPalette());
  // Entry 10 starts at byte 40. Raising only its blue byte makes its three channels differ.
  uint8_t* entry = ramp.GetBuffer()->Palette() + 4 * 10;
  entry[2] = 11;  // (10, 10, 11)
  bool isColor = false;
  // GetImagePixels returns the pixel pointer and sets isColor as an out-parameter. Here it reports
  // the altered palette entry as colour.
  EXPECT_EQ(GetImagePixels(ramp.GetBuffer(), isColor), ramp.GetBuffer()->Pixels());
  EXPECT_TRUE(isColor);
  EXPECT_TRUE(ramp.HasColorPalette());

  // 24-bit and 32-bit colour frames count as colour by their kind alone, yet a 24-bit frame
  // reports no colour palette.
  EXPECT_TRUE(IsColorImage(MCImage(nullptr, 1, 1, 24, false, 0, 0, 0, 0).GetBuffer()));
  EXPECT_FALSE(MCImage(nullptr, 1, 1, 24, false, 0, 0, 0, 0).HasColorPalette());
  EXPECT_TRUE(IsColorImage(MCImage(nullptr, 1, 1, 32, false, 0, 0, 0, 0).GetBuffer()));
  EXPECT_FALSE(IsColorImage(MCImage(nullptr, 1, 1, false, 0, 0, 0, 0).GetBuffer()));
  EXPECT_FALSE(IsColorImage(MCImage(nullptr, 1, 1, 16, false, 0, 0, 0, 0).GetBuffer()));
  // A null buffer gives a null pointer and resets isColor to false, even though it was true from
  // the earlier call.
  EXPECT_FALSE(IsColorImage(nullptr));
  EXPECT_EQ(GetImagePixels(nullptr, isColor), nullptr);
  EXPECT_FALSE(isColor);
  EXPECT_FALSE(MCImage().HasColorPalette());
}

// Every block here is 3 x 2. Only the 16-bit allocator leaves the window and range at zero. The
// others get 128/256 and 0..255, and the 8-bit one gets a palette field of 256, where the 8-bit
// constructor gives 1024.
TEST(ImageBuffer, Allocators) {
  const struct {
    const char* what;
    ImageBlock block;
    int bits;
    ImageKind kind;
    uint32_t paletteField;
    int centre, width, min, max;
  } cases[] = {
      {"8", AllocImage8(3, 2), 8, ImageKind::Palette8, 256, 128, 256, 0, 255},
      {"16", AllocImage16(3, 2), 16, ImageKind::Gray16, 0, 0, 0, 0, 0},
      {"24", AllocImage24(3, 2), 24, ImageKind::Rgb24, 0, 128, 256, 0, 255},
      {"32", AllocImage32(3, 2), 32, ImageKind::Color32, 0, 128, 256, 0, 255},
      {"grey 32", AllocImageGray32(3, 2), 32, ImageKind::Gray32, 0, 128, 256, 0, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.block);
    EXPECT_EQ(c.block->m_BitsPerPixel, c.bits);
    EXPECT_EQ(c.block->m_Kind, c.kind);
    EXPECT_EQ(c.block->m_PaletteField, c.paletteField);
    EXPECT_EQ(c.block->m_WindowCenter, c.centre);
    EXPECT_EQ(c.block->m_WindowWidth, c.width);
    EXPECT_EQ(c.block->m_Minimum, c.min);
    EXPECT_EQ(c.block->m_Maximum, c.max);
    EXPECT_EQ(c.block->m_Signed, 0);
    // Six pixels take 6, 12, 18 or 24 bytes for 8, 16, 24 or 32 bits.
    EXPECT_EQ(c.block->m_PixelByteCount, 6u * c.bits / 8);
  }
  // The 8-bit allocator's palette is a grey ramp: entry 200 has green 200.
  EXPECT_EQ(AllocImage8(2, 1)->Palette()[4 * 200 + 1], 200);
  // 65536 * 16384 pixels of four bytes is 2^32 bytes, too many for a 32-bit count, so the result
  // is an empty block.
  EXPECT_FALSE(AllocImage32(0x10000, 0x4000));  // 4 GiB
}

// UpdateImageMinMax recomputes the range from the stored pixels, reading them as signed or
// unsigned according to m_Signed. Unsigned 16-bit data that stays within 0..255 still reports
// 0..255. The 32-bit cases, with values beyond +-2^28, check that large samples keep their full
// values.
TEST(ImageBuffer, UpdateImageMinMax) {
  const struct Case {
    const char* what;
    int bits;
    std::vector<int64_t> values;
    bool isSigned;
    int64_t min, max;
  } cases[] = {
      {"unsigned within 0..200", 16, {3, 200}, false, 0, 255},
      {"unsigned up to 255", 16, {40, 255}, false, 0, 255},
      {"unsigned", 16, {300, 2000}, false, 300, 2000},
      {"signed", 16, {-7, 3}, true, -7, 3},
      // 32-bit grey samples anywhere in their type's range, all of them beyond +-2^28 too.
      {"signed 32-bit, all above 2^28", 32, {400000000, 300000000}, true, 300000000, 400000000},
      {"signed 32-bit, all below -2^28", 32, {-300000000, -400000000}, true, -400000000, -300000000},
      {"signed 32-bit, both ends of the type", 32, {INT32_MAX, INT32_MIN}, true, INT32_MIN, INT32_MAX},
      {"unsigned 32-bit, all above 2^28", 32, {4000000000, 3000000000}, false, 3000000000, 4000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t width = static_cast<uint32_t>(c.values.size());
    ImageBlock block = c.bits == 16 ? AllocImage16(width, 1) : AllocImageGray32(width, 1);
    for (size_t i = 0; i < c.values.size(); ++i) {
      // The casts keep only the low 16 or 32 bits, so negative values are stored as two's
      // complement and read back signed only when m_Signed is set.
      if (c.bits == 16) StoreLE16(block->Pixels() + 2 * i, static_cast<uint16_t>(c.values[i]));
      else StoreLE32(block->Pixels() + 4 * i, static_cast<uint32_t>(c.values[i]));
    }
    block->m_Signed = c.isSigned;
    UpdateImageMinMax(*block);
    EXPECT_EQ(block->m_Minimum, c.min);
    EXPECT_EQ(block->m_Maximum, c.max);
  }
  ImageBlock grey32 = AllocImageGray32(2, 1);
  StoreLE32(grey32->Pixels(), 0xFFFFFFF0u);  // -16 signed, 4294967280 unsigned
  StoreLE32(grey32->Pixels() + 4, 70000);
  grey32->m_Signed = 1;
  UpdateImageMinMax(*grey32);
  EXPECT_EQ(grey32->m_Minimum, -16);
  EXPECT_EQ(grey32->m_Maximum, 70000);
  // Clearing m_Signed without touching the pixels turns 0xFFFFFFF0 into the largest value and
  // 70000 into the smallest.
  grey32->m_Signed = 0;
  UpdateImageMinMax(*grey32);
  EXPECT_EQ(grey32->m_Minimum, 70000);
  EXPECT_EQ(grey32->m_Maximum, 4294967280);
  // A block from AllocImage16 with a third argument of 4 reports a maximum of 255 even though it
  // holds 3000.
  ImageBlock palette = AllocImage16(1, 1, 4);
  StoreLE16(palette->Pixels(), 3000);
  UpdateImageMinMax(*palette);
  EXPECT_EQ(palette->m_Maximum, 255);
  // A 24-bit block gets 255 back as its maximum regardless of the value stored before.
  ImageBlock rgb = AllocImage24(1, 1);
  rgb->m_Maximum = 7;
  UpdateImageMinMax(*rgb);
  EXPECT_EQ(rgb->m_Maximum, 255);
}

// With centre 1000 and width 400, 801 (just inside the low end) maps to 0 and the centre maps to
// 127. 1200 and 5000 clamp to 255, and 0 clamps to 0.
TEST(ImageConversions, WindowRuleOf16To8) {
  const MCImage image = Grey16({801, 1000, 1200, 5000, 0}, false, 1000, 400);
  const ImageBlock eight = image.ConvertImage16To8(OwnWindow(image));
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->m_Kind, ImageKind::Palette8);
  EXPECT_EQ((std::vector<uint8_t>(eight->Pixels(), eight->Pixels() + 5)), (std::vector<uint8_t>{0, 127, 255, 255, 0}));
  EXPECT_EQ(eight->m_Minimum, 0);
  EXPECT_EQ(eight->m_Maximum, 255);
  // The 8-bit result carries a grey ramp palette: entry 77 is 77.
  EXPECT_EQ(eight->Palette()[4 * 77], 77);

  // In the 32-bit result each pixel takes four bytes: the grey value in the first three and zero
  // in the fourth. The second pixel shows 127.
  const ImageBlock thirtyTwo = image.ConvertImage16To32(OwnWindow(image));
  ASSERT_TRUE(thirtyTwo);
  EXPECT_EQ((std::vector<uint8_t>(thirtyTwo->Pixels(), thirtyTwo->Pixels() + 8)),
            (std::vector<uint8_t>{0, 0, 0, 0, 127, 127, 127, 0}));

  // The 16-bit palette form stores the windowed 8-bit values in 16-bit words (1000 becomes 127)
  // over a 256-entry grey palette. It clears its own window to 0/0 and reports a maximum of 255.
  const ImageBlock palette = image.ConvertImage16ToPalette16(OwnWindow(image));
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->m_Kind, ImageKind::Palette16);
  EXPECT_EQ(palette->m_PaletteField, 256u);
  EXPECT_EQ(palette->Palette()[4 * 200 + 2], 200);
  EXPECT_EQ(LoadLE16(palette->Pixels() + 2), 127);
  EXPECT_EQ(palette->m_WindowCenter, 0);
  EXPECT_EQ(palette->m_WindowWidth, 0);
  EXPECT_EQ(palette->m_Maximum, 255);
}

TEST(ImageConversions, WindowRuleWithNegativeAndTinyWidths) {
  // Width 1: a threshold at the centre - 0.5; a width below 1 is no window, so the frame's range
  // 0..255 (the unsigned rule) gives the window.
  const MCImage one = Grey16({9, 10, 11}, false, 10, 1);
  // At width 1, 9 falls below the 9.5 threshold and goes to 0, while 10 and 11 go to 255.
  const ImageBlock threshold = one.ConvertImage16To8(OwnWindow(one));
  ASSERT_TRUE(threshold);
  EXPECT_EQ((std::vector<uint8_t>(threshold->Pixels(), threshold->Pixels() + 3)), (std::vector<uint8_t>{0, 255, 255}));
  // A width of -2 is ignored, and the unsigned 0..255 window takes its place, so 0 stays black and
  // 65535 saturates to 255.
  const MCImage negative = Grey16({0, 65535}, false, 100, -2);
  const ImageBlock eight = negative.ConvertImage16To8(OwnWindow(negative));
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->Pixels()[0], 0);
  EXPECT_EQ(eight->Pixels()[1], 255);
}

TEST(ImageConversions, GreyTo24ThroughItsWindowNotItsRange) {
  MCImage image = Grey16({0, 500, 1000}, false, 500, 1001);
  ImageBuffer& buffer = *image.GetBuffer();
  // The range is set to the same span as the window. The output shows that the window, not the
  // range, decides the mapping: 0, 500 and 1000 go to 0, 127 and 255 in all three bytes.
  buffer.m_Minimum = 0;
  buffer.m_Maximum = 1000;
  ImageBlock rgb = ConvertImage16To24(buffer, OwnWindow(image));
  ASSERT_TRUE(rgb);
  EXPECT_EQ((std::vector<uint8_t>(rgb->Pixels(), rgb->Pixels() + 9)),
            (std::vector<uint8_t>{0, 0, 0, 127, 127, 127, 255, 255, 255}));
  // A window far above the range shows it all black.
  buffer.m_WindowCenter = 9999;
  buffer.m_WindowWidth = 2;
  rgb = ConvertImage16To24(buffer, OwnWindow(image));
  ASSERT_TRUE(rgb);
  EXPECT_EQ((std::vector<uint8_t>(rgb->Pixels(), rgb->Pixels() + 9)), std::vector<uint8_t>(9, 0));

  const uint8_t values[] = {0x9C, 0xFF, 0xFF, 0xFF, 0x64, 0, 0, 0};  // -100, 100
  // A signed 32-bit grey frame windowed over exactly -100..100, so its two samples land at the two
  // ends.
  const MCImage grey32(values, 2, 1, true, -100, 100, 0, 201);
  rgb = ConvertImageGray32To24(*grey32.GetBuffer(), OwnWindow(grey32));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->Pixels()[0], 0);
  EXPECT_EQ(rgb->Pixels()[3], 255);
  // The 32-bit grey conversion refuses a 32-bit colour frame, even though the depth is the same.
  EXPECT_FALSE(ConvertImageGray32To24(*MCImage(nullptr, 1, 1, 32, false, 0, 0, 0, 0).GetBuffer(), GreyPipeline{}));
}

TEST(ImageConversions, ColourToGrey) {
  const uint8_t pixels[] = {255, 0, 0, 0, 0, 255, 0, 36, 12};
  const MCImage rgb(pixels, 3, 1, 24, false, 0, 255, 0, 0);
  // The result stays at 24 bits, with the grey copied into all three bytes of each pixel.
  const ImageBlock grey = ConvertImageColorToGray(*rgb.GetBuffer());
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->m_BitsPerPixel, 24);
  EXPECT_EQ((std::vector<uint8_t>(grey->Pixels(), grey->Pixels() + 9)),
            (std::vector<uint8_t>{76, 76, 76, 29, 29, 29, 23, 23, 23}));  // single precision: 23

  // The 8-bit form uses the grey table, so the third pixel gives 22 here but 23 above.
  const ImageBlock eight = ConvertImageToGray8(*rgb.GetBuffer());
  ASSERT_TRUE(eight);
  EXPECT_EQ((std::vector<uint8_t>(eight->Pixels(), eight->Pixels() + 3)), (std::vector<uint8_t>{76, 29, 22}));

  // Both conversions to 16 bits give a Gray16 frame with range 0..255 and centre 127. That differs
  // from the 128 the constructor's rule gives for the same range.
  for (const ImageBlock& sixteen : {ConvertImage24To16(*rgb.GetBuffer()),
                                    ConvertImage8To16(*MCImage(pixels, 3, 1, 8, false, 0, 0, 0, 0).GetBuffer())}) {
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(sixteen->m_Kind, ImageKind::Gray16);
    EXPECT_EQ(sixteen->m_WindowCenter, 127);
    EXPECT_EQ(sixteen->m_WindowWidth, 256);
    EXPECT_EQ(sixteen->m_Minimum, 0);
    EXPECT_EQ(sixteen->m_Maximum, 255);
  }
  const uint8_t colour32[] = {0, 36, 12, 99};
  // The fourth byte, 99, does not change the result: 22 is the table's entry for (0, 36, 12).
  const ImageBlock fromColour32 = ConvertImage32To16(*MCImage(colour32, 1, 1, 32, false, 0, 0, 0, 0).GetBuffer());
  ASSERT_TRUE(fromColour32);
  EXPECT_EQ(LoadLE16(fromColour32->Pixels()), 22);
  // An 8-bit frame is refused by the 24-to-16 conversion.
  EXPECT_FALSE(ConvertImage24To16(*MCImage(pixels, 3, 1, 8, false, 0, 0, 0, 0).GetBuffer()));
}

TEST(ImageConversions, EightBitThroughThePalette) {
  const uint8_t index[] = {0, 10};
  MCImage image(index, 2, 1, 8, false, 0, 0, 0, 0);
  uint8_t* entry = image.GetBuffer()->Palette() + 4 * 10;
  // The fourth byte is set to 7 so the 24-bit and 32-bit conversions can be told apart: only the
  // 32-bit result keeps it.
  entry[0] = 200, entry[1] = 100, entry[2] = 50, entry[3] = 7;
  const ImageBlock rgb = ConvertImage8To24(*image.GetBuffer());
  ASSERT_TRUE(rgb);
  EXPECT_EQ((std::vector<uint8_t>(rgb->Pixels(), rgb->Pixels() + 6)), (std::vector<uint8_t>{0, 0, 0, 200, 100, 50}));
  const ImageBlock colour = ConvertImage8To32(*image.GetBuffer());
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->m_Kind, ImageKind::Color32);
  EXPECT_EQ((std::vector<uint8_t>(colour->Pixels() + 4, colour->Pixels() + 8)), (std::vector<uint8_t>{200, 100, 50, 7}));
  const ImageBlock sixteen = ConvertImage8To16(*image.GetBuffer());
  // The 16-bit value is the grey table's entry for the palette colour, not the index 10.
  EXPECT_EQ(LoadLE16(sixteen->Pixels() + 2), GrayOfColor(200, 100, 50));
}

TEST(ImageConversions, CopiesAndPaletteForms) {
  const MCImage grey = Grey16({801, 1000, 1200}, true, 1000, 400);
  uint32_t size = 0;
  // The size is returned through the out-parameter. Comparing from the buffer's start covers its
  // header fields as well as its pixels.
  const ImageBlock copy = CopyImageBuffer(grey.GetBuffer(), size);
  ASSERT_TRUE(copy);
  EXPECT_EQ(size, grey.GetBufferSize());
  EXPECT_EQ(memcmp(copy.get(), grey.GetBuffer(), size), 0);
  // A null source yields an empty block and sets size to 0.
  EXPECT_FALSE(CopyImageBuffer(nullptr, size));
  EXPECT_EQ(size, 0u);

  MCImage image = Grey16({801, 1000, 1200}, false, 1000, 400);
  // ConvertToPalette replaces the frame's buffer with the 16-bit palette form and returns the new
  // buffer size. 1200 lands at 255.
  const uint32_t paletteSize = image.ConvertToPalette(OwnWindow(image));
  ASSERT_NE(paletteSize, 0u);
  EXPECT_EQ(paletteSize, image.GetBufferSize());
  EXPECT_EQ(image.GetBuffer()->m_Kind, ImageKind::Palette16);
  EXPECT_EQ(Value16(*image.GetBuffer(), 2), 255);
  // Calling it again, even with an empty pipeline, leaves a palette frame untouched: 1000 still
  // reads 127.
  EXPECT_EQ(image.ConvertToPalette(GreyPipeline{}), paletteSize);  // a palette frame stays as it is
  EXPECT_EQ(Value16(*image.GetBuffer(), 1), 127);

  MCImage eight(nullptr, 2, 2, 8, false, 0, 0, 0, 0);
  const ImageBuffer* before = eight.GetBuffer();
  // An 8-bit frame keeps the very same buffer pointer.
  EXPECT_EQ(eight.ConvertToPalette(GreyPipeline{}), eight.GetBufferSize());
  EXPECT_EQ(eight.GetBuffer(), before);
  // An empty image returns 0.
  EXPECT_EQ(MCImage().ConvertToPalette(GreyPipeline{}), 0u);
  // Colour frames are quantised; a 32-bit grey frame has no palette form and stays.
  MCImage colour(nullptr, 2, 2, 24, false, 0, 0, 0, 0);
  const uint32_t quantisedSize = colour.ConvertToPalette(GreyPipeline{});
  EXPECT_EQ(quantisedSize, colour.GetBufferSize());
  EXPECT_EQ(colour.GetBuffer()->m_Kind, ImageKind::Quantized8);
  MCImage grey32(nullptr, 2, 2, false, 0, 0, 0, 0);
  EXPECT_EQ(grey32.ConvertToPalette(GreyPipeline{}), 0u);
  EXPECT_EQ(grey32.GetBuffer()->m_Kind, ImageKind::Gray32);
}

TEST(ImageConversions, SetPaletteMakesAnEightBitFrameWithThePalette) {
  uint8_t entries[1024];
  // The entries wrap around at 256, so the palette is not a grey ramp and copying it can be
  // checked byte by byte.
  for (int i = 0; i < 1024; ++i) entries[i] = static_cast<uint8_t>(i * 7);
  MCImage sixteen = Grey16({801, 1000, 1200}, false, 1000, 400);
  // SetPalette turns the 16-bit frame into 8 bits through its own window (801, 1000 and 1200
  // become 0, 127 and 255) and takes all 1024 palette bytes.
  ASSERT_TRUE(sixteen.SetPalette(entries));
  EXPECT_EQ(sixteen.GetBuffer()->m_BitsPerPixel, 8);
  EXPECT_EQ(memcmp(sixteen.GetBuffer()->Palette(), entries, 1024), 0);
  EXPECT_EQ((std::vector<uint8_t>(sixteen.GetBuffer()->Pixels(), sixteen.GetBuffer()->Pixels() + 3)),
            (std::vector<uint8_t>{0, 127, 255}));
  EXPECT_EQ(sixteen.GetBufferSize(), sixteen.GetBuffer()->BlockSize());
  // A frame without an 8-bit form (32-bit grey) ends empty.
  MCImage grey32(nullptr, 2, 2, false, 0, 0, 0, 0);
  EXPECT_FALSE(grey32.SetPalette(entries));
  // When SetPalette fails, the frame is left empty with size 0 rather than unchanged.
  EXPECT_TRUE(grey32.IsEmpty());
  EXPECT_EQ(grey32.GetBufferSize(), 0u);
}

// Each converter returns an empty block when the input depth is not the one it converts from.
// MakeImage8 on an empty image returns false.
TEST(ImageConversions, ConvertersRefuseOtherDepths) {
  const MCImage rgb(nullptr, 1, 1, 24, false, 0, 0, 0, 0);
  EXPECT_FALSE(ConvertImage8To16(*rgb.GetBuffer()));
  EXPECT_FALSE(ConvertImage8To24(*rgb.GetBuffer()));
  EXPECT_FALSE(ConvertImage16To24(*rgb.GetBuffer(), GreyPipeline{}));
  EXPECT_FALSE(ConvertImageToGray8(*MCImage(nullptr, 1, 1, 16, false, 0, 0, 0, 0).GetBuffer()));
  EXPECT_FALSE(rgb.ConvertImage16To8(GreyPipeline{}));
  EXPECT_FALSE(MCImage().MakeImage8());
}
