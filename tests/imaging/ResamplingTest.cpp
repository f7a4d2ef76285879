// Resampling by nearest neighbour and bilinear interpolation, and the reduction of colour
// buffers to 256 colours.
#include "imaging/Resampling.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "platform/ByteOrder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes PixelsOf(const ImageBuffer& buffer) { return Bytes(buffer.Pixels(), buffer.Pixels() + buffer.m_PixelByteCount); }

// A 16-bit grey buffer of the rows, unsigned or signed.
ImageBlock Grey16(uint32_t width, const std::vector<int>& values, bool isSigned = false) {
  ImageBlock image = AllocImage16(width, static_cast<uint32_t>(values.size() / width));
  image->m_Signed = isSigned ? 1 : 0;
  for (size_t i = 0; i < values.size(); ++i) StoreLE16(image->Pixels() + 2 * i, static_cast<uint16_t>(values[i]));
  UpdateImageMinMax(*image);
  return image;
}

std::vector<int> Values16(const ImageBuffer& buffer) {
  std::vector<int> values;
  for (uint32_t i = 0; i < buffer.m_Width * buffer.m_Height; ++i) {
    const uint16_t raw = LoadLE16(buffer.Pixels() + 2 * i);
    values.push_back(buffer.m_Signed ? static_cast<int16_t>(raw) : raw);
  }
  return values;
}

// A 24-bit buffer of the colours (red x 65536 + green x 256 + blue), `width` per row.
ImageBlock Colours24(uint32_t width, const std::vector<uint32_t>& colours) {
  ImageBlock image = AllocImage24(width, static_cast<uint32_t>(colours.size() / width));
  for (size_t i = 0; i < colours.size(); ++i) {
    uint8_t* p = image->Pixels() + 3 * i;
    p[0] = static_cast<uint8_t>(colours[i] >> 16), p[1] = static_cast<uint8_t>(colours[i] >> 8);
    p[2] = static_cast<uint8_t>(colours[i]);
  }
  return image;
}

uint32_t EntryColour(const ImageBuffer& image, uint32_t index) {
  const uint8_t* e = image.Palette() + 4 * index;
  return uint32_t{e[0]} << 16 | uint32_t{e[1]} << 8 | e[2];
}

// The colour each pixel of a quantised buffer shows.
std::vector<uint32_t> ShownColours(const ImageBuffer& image) {
  std::vector<uint32_t> shown;
  for (uint32_t i = 0; i < image.m_PixelByteCount; ++i) shown.push_back(EntryColour(image, image.Pixels()[i]));
  return shown;
}

}  // namespace

TEST(ResizeImageNearest, TakesTheNearestSourcePositionWithEndsFixed) {
  // Step 1.5: target positions 0, 1.5 and 3 round to source columns 0, 2 and 3.
  ImageBlock row = AllocImage8(4, 2);
  const Bytes pixels = {10, 11, 12, 13, 20, 21, 22, 23};
  memcpy(row->Pixels(), pixels.data(), pixels.size());
  row->Palette()[4 * 10] = 200;  // a colour palette travels with the pixels
  row->m_WindowCenter = 40, row->m_WindowWidth = 30, row->m_Inverted = 1;
  const ImageBlock narrow = ResizeImageNearest(*row, 3, 2);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(PixelsOf(*narrow), (Bytes{10, 12, 13, 20, 22, 23}));
  EXPECT_EQ(memcmp(narrow->Palette(), row->Palette(), 1024), 0);
  EXPECT_EQ(narrow->m_WindowCenter, 40);
  EXPECT_EQ(narrow->m_WindowWidth, 30);
  EXPECT_EQ(narrow->m_Inverted, 1);
}

// A 16-bit palette frame keeps all its palette entries in the resampled block (ASan sees a
// block sized without them).
TEST(ResizeImageNearest, SixteenBitPaletteFramesKeepTheirPalette) {
  constexpr uint32_t kEntries = 4096;
  ImageBlock frame = AllocImage16(2, 2, kEntries);
  frame->m_Kind = ImageKind::Palette16;
  for (uint32_t i = 0; i < kEntries; ++i) frame->Palette()[4 * i] = static_cast<uint8_t>(i % 251);
  for (uint32_t i = 0; i < 4; ++i) StoreLE16(frame->Pixels() + 2 * i, static_cast<uint16_t>(1000 * i));
  for (const auto& resize : {ResizeImageNearest(*frame, 3, 3), ResizeImageBuffer(frame.get(), 3, 3)}) {
    ASSERT_TRUE(resize);
    EXPECT_EQ(resize->m_Kind, ImageKind::Palette16);
    EXPECT_EQ(resize->m_PaletteField, kEntries);
    ASSERT_EQ(resize->m_PaletteEntries, kEntries);
    EXPECT_EQ(memcmp(resize->Palette(), frame->Palette(), 4 * kEntries), 0);
    // Rows 0, 1 (1 rounds to 1), 1; columns likewise.
    EXPECT_EQ(Values16(*resize), (std::vector<int>{0, 1000, 1000, 2000, 3000, 3000, 2000, 3000, 3000}));
  }
}

TEST(ResizeImageBuffer, InterpolatesBilinearly) {
  const ImageBlock grey = Grey16(2, {0, 100, 100, 200});
  const ImageBlock grown = ResizeImageBuffer(grey.get(), 3, 3);
  ASSERT_TRUE(grown);
  EXPECT_EQ(Values16(*grown), (std::vector<int>{0, 50, 100, 50, 100, 150, 100, 150, 200}));

  // Signed values are read as signed; every result is truncated toward zero.
  const ImageBlock negative = Grey16(2, {-101, 0, 0, 0}, true);
  const ImageBlock mixed = ResizeImageBuffer(negative.get(), 3, 2);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->m_Signed, 1);
  EXPECT_EQ(Values16(*mixed), (std::vector<int>{-101, -50, 0, 0, 0, 0}));

  // Colour bytes are interpolated one by one.
  const ImageBlock colour = Colours24(2, {0x000000, 0x64C800, 0x000000, 0x64C800});
  const ImageBlock wider = ResizeImageBuffer(colour.get(), 3, 2);
  ASSERT_TRUE(wider);
  EXPECT_EQ(PixelsOf(*wider), (Bytes{0, 0, 0, 50, 100, 0, 100, 200, 0, 0, 0, 0, 50, 100, 0, 100, 200, 0}));
}

TEST(ResizeImageBuffer, PaletteFramesTakeTheNearestAndGreyOnesComeBackGrey) {
  ImageBlock palette = AllocImage8(2, 2);
  const Bytes indices = {1, 2, 3, 4};
  memcpy(palette->Pixels(), indices.data(), 4);
  palette->Palette()[4 * 3 + 2] = 99;  // entry 3 is no grey any more
  const ImageBlock nearest = ResizeImageBuffer(palette.get(), 3, 2);
  ASSERT_TRUE(nearest);
  EXPECT_EQ(PixelsOf(*nearest), (Bytes{1, 2, 2, 3, 4, 4}));

  ImageBlock grey = AllocImage8(2, 2);
  const Bytes values = {0, 100, 100, 200};
  memcpy(grey->Pixels(), values.data(), 4);
  const ImageBlock smooth = ResizeImageBuffer(grey.get(), 3, 3);
  ASSERT_TRUE(smooth);
  EXPECT_EQ(smooth->m_BitsPerPixel, 8);
  EXPECT_FALSE(IsColorImage(smooth.get()));
  EXPECT_EQ(PixelsOf(*smooth), (Bytes{0, 50, 100, 50, 100, 150, 100, 150, 200}));
}

TEST(Resize, SizesBelowTwoGiveNoResult) {
  const ImageBlock wide = Grey16(2, {1, 2, 3, 4});
  const ImageBlock narrow = Grey16(1, {1, 2});
  const struct Case {
    const char* what;
    const ImageBuffer* source;
    uint32_t width, height;
  } cases[] = {
      {"a source 1 pixel wide", narrow.get(), 3, 3},
      {"a target 1 pixel high", wide.get(), 3, 1},
      {"a target 1 pixel wide", wide.get(), 1, 3},
      {"no source", nullptr, 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ResizeImageBuffer(c.source, c.width, c.height)) << c.what;
    if (c.source) {
      EXPECT_FALSE(ResizeImageNearest(*c.source, c.width, c.height)) << c.what;
    }
  }
}

TEST(QuantizeImageTo8, UpTo256ColoursStayExactInAscendingOrder) {
  // 256 distinct colours, one of them on 512 pixels.
  std::vector<uint32_t> colours;
  for (uint32_t i = 0; i < 256; ++i) colours.push_back((255 - i) << 16 | (i * 7 % 256) << 8 | i);
  colours.insert(colours.end(), 512, colours[17]);
  const ImageBlock source = Colours24(256, colours);
  const ImageBlock image = QuantizeImageTo8(*source);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->m_Kind, ImageKind::Quantized8);
  EXPECT_EQ(image->m_PaletteField, 256u);
  EXPECT_EQ(image->m_Minimum, 0);
  EXPECT_EQ(image->m_Maximum, 255);
  EXPECT_EQ(ShownColours(*image), colours);
  for (uint32_t j = 1; j < 256; ++j) EXPECT_LT(EntryColour(*image, j - 1), EntryColour(*image, j)) << j;

  // Fewer colours: the rest of the palette keeps the grey ramp; a 32-bit source's fourth byte
  // plays no part.
  ImageBlock four = AllocImage32(2, 1);
  const Bytes pixels = {9, 8, 7, 1, 1, 2, 3, 200};
  memcpy(four->Pixels(), pixels.data(), pixels.size());
  const ImageBlock few = QuantizeImageTo8(*four);
  ASSERT_TRUE(few);
  EXPECT_EQ(PixelsOf(*few), (Bytes{1, 0}));
  EXPECT_EQ(EntryColour(*few, 0), 0x010203u);
  EXPECT_EQ(EntryColour(*few, 1), 0x090807u);
  EXPECT_EQ(EntryColour(*few, 2), 0x020202u);
  EXPECT_EQ(few->Palette()[4 * 1 + 3], 0);
}

TEST(QuantizeImageTo8, MoreColoursTakeTheFullestCells) {
  // 300 colours in 10 cells, none of them cell 0: 246 entries of cell 0 (black), then the ten
  // cells' corner colours, each pixel showing the corner of its own cell.
  std::vector<uint32_t> colours;
  for (uint32_t cell = 1; cell <= 10; ++cell)
    for (uint32_t k = 0; k < 30; ++k) colours.push_back((cell * 16 + k % 16) << 16 | (k / 16) << 8 | 5);
  const ImageBlock image = QuantizeImageTo8(*Colours24(30, colours));
  ASSERT_TRUE(image);
  for (uint32_t j = 0; j < 246; ++j) EXPECT_EQ(EntryColour(*image, j), 0u) << j;
  for (uint32_t cell = 1; cell <= 10; ++cell) EXPECT_EQ(EntryColour(*image, 245 + cell), cell * 16 << 16) << cell;
  for (size_t i = 0; i < colours.size(); ++i) ASSERT_EQ(ShownColours(*image)[i], colours[i] & 0xF0F0F0) << i;

  // 257 colours leave the exact path although they fit in 16 cells: every pixel shows its
  // cell's corner.
  std::vector<uint32_t> many;
  std::set<uint32_t> corners;
  for (uint32_t i = 0; i < 257; ++i) many.push_back(i), corners.insert(i & 0xF0);
  const ImageBlock cells = QuantizeImageTo8(*Colours24(257, many));
  ASSERT_TRUE(cells);
  const std::vector<uint32_t> shown = ShownColours(*cells);
  EXPECT_EQ(std::set<uint32_t>(shown.begin(), shown.end()), corners);
}

TEST(QuantizeImageTo8, TheFullestCellsWinAndTheOthersTakeTheNearest) {
  // 258 cells of two pixels each but cells 1 (0, 0, 1) and 16 (0, 1, 0) of one: those two are
  // left out, and each is 16 away from cell 0 and from others; the first in order, cell 0, wins.
  std::vector<uint32_t> colours;
  auto corner = [](uint32_t cell) { return (cell >> 8) << 20 | ((cell >> 4) & 15) << 12 | (cell & 15) << 4; };
  for (uint32_t cell = 0; cell < 258; ++cell) {
    colours.push_back(corner(cell));
    if (cell != 1 && cell != 16) colours.push_back(corner(cell) + 1);
  }
  const ImageBlock image = QuantizeImageTo8(*Colours24(static_cast<uint32_t>(colours.size()), colours));
  ASSERT_TRUE(image);
  EXPECT_EQ(EntryColour(*image, 0), 0x000000u);
  EXPECT_EQ(EntryColour(*image, 1), 0x000020u);
  EXPECT_EQ(EntryColour(*image, 254), 0x100000u);
  EXPECT_EQ(EntryColour(*image, 255), 0x100010u);
  const std::vector<uint32_t> shown = ShownColours(*image);
  for (size_t i = 0; i < colours.size(); ++i) {
    const bool leftOut = colours[i] == corner(1) || colours[i] == corner(16);
    EXPECT_EQ(shown[i], leftOut ? 0u : colours[i] & 0xF0F0F0) << std::hex << colours[i];
  }
}

TEST(QuantizeImageTo8, OnlyColourBuffersAreQuantised) {
  for (const auto& source : {AllocImage8(2, 2), AllocImage16(2, 2), AllocImageGray32(2, 2)})
    EXPECT_FALSE(QuantizeImageTo8(*source)) << int(source->m_BitsPerPixel);
}
