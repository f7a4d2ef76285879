/*
 * Checks MCBitmap and the free DIB helpers against byte layouts built by hand. MCBitmap takes
 * top-down rows of 3-byte pixels and a source stride, and stores them as a 24-bit bottom-up DIB:
 * an info header, then rows padded to 4 bytes. The helpers GetDibStride, GetDibBitsOffset and
 * GetDibByteSize read any info or core header, accepted or not, with the headers made by
 * InfoHeader and CoreHeader. A header that does not fit its buffer reads as no header, so every
 * derived size is 0.
 */
#include "imaging/Bitmap.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ByteOrder.h"

namespace {

// Builds a little-endian info header: the size field, then width, height, one plane, bit count and
// compression at offsets 4 to 16, and colours used at offset 32. Every other field stays zero, so
// the tests control only the fields they name.
std::vector<uint8_t> InfoHeader(int32_t width, int32_t height, uint16_t bitCount, uint32_t colorsUsed,
                                uint32_t compression = kBiRgb) {
  std::vector<uint8_t> h(kBitmapInfoHeaderSize, 0);
  StoreLE32(&h[0], kBitmapInfoHeaderSize);
  StoreLE32(&h[4], static_cast<uint32_t>(width));
  StoreLE32(&h[8], static_cast<uint32_t>(height));
  StoreLE16(&h[12], 1);
  StoreLE16(&h[14], bitCount);
  StoreLE32(&h[16], compression);
  StoreLE32(&h[32], colorsUsed);
  return h;
}

// The core header holds 16-bit width and height at offsets 4 and 6, where the info header holds
// 32-bit ones. Planes and bit count follow at offsets 8 and 10.
std::vector<uint8_t> CoreHeader(uint16_t width, uint16_t height, uint16_t bitCount) {
  std::vector<uint8_t> h(kBitmapCoreHeaderSize, 0);
  StoreLE32(&h[0], kBitmapCoreHeaderSize);
  StoreLE16(&h[4], width);
  StoreLE16(&h[6], height);
  StoreLE16(&h[8], 1);
  StoreLE16(&h[10], bitCount);
  return h;
}

// Top-down source rows where every byte tells its row, column and channel.
std::vector<uint8_t> NumberedRows(int width, int height, size_t stride) {
  // The 0xEE filler marks source padding past 3 * width bytes. The tests expect zeros there in the
  // DIB instead, so it shows that source padding is never copied.
  std::vector<uint8_t> rows(stride * height, 0xEE);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 3 * width; ++x) rows[y * stride + x] = static_cast<uint8_t>(y * 64 + x);
  return rows;
}

// Five pixels take 15 bytes, rounded up to a 16-byte stride. Two rows make 32 bytes, plus the
// 40-byte header gives 72. The source stride of 20 only needs to be at least 15.
TEST(MCBitmap, FiveByTwoPadsRowsAndStoresThemBottomUp) {
  const std::vector<uint8_t> rows = NumberedRows(5, 2, 20);
  MCBitmap bitmap(rows.data(), 5, 2, 20);
  ASSERT_FALSE(bitmap.IsEmpty());
  EXPECT_EQ(bitmap.GetDibSize(), 72u);
  EXPECT_EQ(GetDibStride(bitmap.GetDib()), 16u);
  EXPECT_EQ(bitmap.GetBits(), bitmap.GetDib().data() + 40);

  const uint8_t* bits = bitmap.GetBits();
  // Rows are stored bottom-up, so the last source row lands first, at bits[0].
  for (int x = 0; x < 15; ++x) {
    EXPECT_EQ(bits[16 + x], rows[x]) << "source row 0 is the second stored row";
    EXPECT_EQ(bits[x], rows[20 + x]) << "source row 1 is the first stored row";
  }
  // Byte 15 of each stored row sits where the source had 0xEE, so the DIB's padding is written as
  // zero and not taken from the source.
  EXPECT_EQ(bits[15], 0) << "padding";
  EXPECT_EQ(bits[31], 0) << "padding";
}

// Width 4 gives 12 bytes, already a multiple of 4, so one row plus the header is 52 bytes. The
// height is stored as +1, which means bottom-up.
TEST(MCBitmap, WritesTheInfoHeaderOfA24BitBottomUpDib) {
  const std::vector<uint8_t> rows = NumberedRows(4, 1, 12);
  MCBitmap bitmap(rows.data(), 4, 1, 12);
  const std::span<const uint8_t> dib = bitmap.GetDib();
  ASSERT_EQ(dib.size(), 52u);
  EXPECT_EQ(GetDibStride(dib), 12u) << "4 pixels need no padding";
  EXPECT_EQ(LoadLE32(&dib[0]), 40u);
  EXPECT_EQ(LoadLE32(&dib[4]), 4u);
  EXPECT_EQ(LoadLE32(&dib[8]), 1u);
  EXPECT_EQ(LoadLE16(&dib[12]), 1u);
  EXPECT_EQ(LoadLE16(&dib[14]), 24u);
  // Offsets 16 to 36 are compression, image size, both resolutions and the two colour counts, and
  // each is expected to be 0.
  for (int offset = 16; offset < 40; offset += 4) EXPECT_EQ(LoadLE32(&dib[offset]), 0u) << offset;
  EXPECT_EQ(GetDibByteSize(dib), bitmap.GetDibSize());
  // With a single row, bottom-up order matches the source order, so a plain comparison works.
  EXPECT_TRUE(std::equal(rows.begin(), rows.end(), bitmap.GetBits()));
}

// Four ways to get an empty bitmap: default construction, null rows, a stride of 11 below the 12
// bytes that 4 pixels need, and a negative width.
TEST(MCBitmap, IsEmptyWithoutRowsOrWithAShortStride) {
  const std::vector<uint8_t> rows(64, 1);
  const MCBitmap none;
  const MCBitmap noRows(nullptr, 2, 2, 8);
  const MCBitmap shortStride(rows.data(), 4, 2, 11);
  const MCBitmap negative(rows.data(), -1, 2, 8);
  for (const MCBitmap* b : {&none, &noRows, &shortStride, &negative}) {
    EXPECT_TRUE(b->IsEmpty());
    EXPECT_EQ(b->GetDibSize(), 0u);
    EXPECT_EQ(b->GetBits(), nullptr);
  }
}

// Stride is 3 * width rounded up to 4. For 1x1, 3 becomes 4, giving 44. For 4x3, 36 + 40 = 76. For
// 30x16, 90 becomes 92. Width 0 leaves only the 40-byte header. A negative dimension gives no
// block at all.
TEST(AllocDib24, SizesTheBlockByTheRoundedStride) {
  struct Case { int32_t width, height; uint64_t size; };
  for (const Case& c : {Case{1, 1, 44}, Case{5, 2, 72}, Case{4, 3, 76}, Case{30, 16, 40 + 16 * 92}, Case{0, 7, 40}}) {
    const DibBlock block = AllocDib24(c.width, c.height);
    ASSERT_TRUE(block.bytes) << c.width << "x" << c.height;
    EXPECT_EQ(block.size, c.size) << c.width << "x" << c.height;
    EXPECT_EQ(GetDibByteSize({block.bytes.get(), block.size}), c.size);
  }
  EXPECT_FALSE(AllocDib24(-1, 1).bytes);
  EXPECT_FALSE(AllocDib24(1, -1).bytes);
}

// Stride is width * bitCount bits rounded up to whole 32-bit words. At 4 bits and width 9, 36 bits
// take 2 words, so 8 bytes. At 16 bits and width 3, 48 bits also take 8. Bit counts 1 and 15 give
// 0 here, as does a negative width.
TEST(GetDibStride, FollowsTheBitCount) {
  struct Case { uint16_t bitCount; int32_t width; uint64_t stride; };
  for (const Case& c : {Case{4, 1, 4}, Case{4, 9, 8}, Case{8, 5, 8}, Case{8, 8, 8}, Case{16, 3, 8}, Case{24, 5, 16},
                        Case{32, 5, 20}, Case{1, 64, 0}, Case{15, 4, 0}}) {
    EXPECT_EQ(GetDibStride(InfoHeader(c.width, 1, c.bitCount, 0)), c.stride) << c.bitCount << " bits, width " << c.width;
  }
  EXPECT_EQ(GetDibStride(CoreHeader(5, 1, 24)), 16u);
  EXPECT_EQ(GetDibStride(InfoHeader(-5, 1, 24, 0)), 0u);
  EXPECT_EQ(GetDibStride({}), 0u) << "no header";
}

// The colour table has colorsUsed entries, or 2^bitCount when that is 0, at 4 bytes each: 16
// entries take 64 and 256 take 1024. 24-bit data has no table. BI_BITFIELDS adds three 4-byte
// masks. Core headers use 3-byte entries, so 256 take 768.
TEST(GetDibBitsOffset, SkipsTheColourTableAndTheBitfieldMasks) {
  EXPECT_EQ(GetDibBitsOffset(InfoHeader(4, 4, 8, 16)), 40u + 64u);
  EXPECT_EQ(GetDibBitsOffset(InfoHeader(4, 4, 8, 0)), 40u + 1024u);
  EXPECT_EQ(GetDibBitsOffset(InfoHeader(4, 4, 4, 0)), 40u + 64u);
  EXPECT_EQ(GetDibBitsOffset(InfoHeader(4, 4, 24, 0)), 40u);
  EXPECT_EQ(GetDibBitsOffset(InfoHeader(4, 4, 32, 0, kBiBitfields)), 40u + 12u);
  EXPECT_EQ(GetDibBitsOffset(CoreHeader(4, 4, 8)), 12u + 768u);
  EXPECT_EQ(GetDibBitsOffset(CoreHeader(4, 4, 24)), 12u);
}

// Three bad headers are tried: a buffer one byte short of 40, a size field of 20 that matches no
// known header, and a claimed 108 bytes when 40 are present. Each one reads as no header at all.
TEST(GetDibHeader, AHeaderThatDoesNotFitReadsAsNone) {
  std::vector<uint8_t> truncated = InfoHeader(4, 4, 24, 0);
  truncated.resize(39);
  std::vector<uint8_t> oddSize = InfoHeader(4, 4, 24, 0);
  StoreLE32(&oddSize[0], 20);
  std::vector<uint8_t> longer = InfoHeader(4, 4, 24, 0);
  StoreLE32(&longer[0], 108);  // a V4 header claimed, 40 bytes present
  for (const auto& dib : {truncated, oddSize, longer}) {
    EXPECT_EQ(GetDibHeaderSize(dib), 0u);
    EXPECT_EQ(GetDibWidth(dib), 0);
    EXPECT_EQ(GetDibStride(dib), 0u);
    EXPECT_EQ(GetDibByteSize(dib), 0u);
  }
}

// Height -2 counts as 2 rows: 40 + 2 * 16 = 72. For the core case, 5 bytes round up to an 8-byte
// stride, so 12 + 768 + 2 * 8.
TEST(GetDibByteSize, CountsATopDownHeightWithoutItsSign) {
  EXPECT_EQ(GetDibByteSize(InfoHeader(5, -2, 24, 0)), 72u);
  EXPECT_EQ(GetDibByteSize(CoreHeader(5, 2, 8)), 12u + 768u + 16u);
}

}  // namespace
