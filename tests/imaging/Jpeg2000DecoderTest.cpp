#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CodecFixtures.h"
#include "imaging/FrameCodecs.h"
#include "platform/ByteOrder.h"

TEST(Jpeg2000Decoder, MemoryStreamStaysInsideItsBytes) {
  const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  J2kMemoryStream stream{data, sizeof data, 0};
  uint8_t buffer[16] = {};
  EXPECT_TRUE(J2kStreamSeek(10, &stream)) << "to the end";
  EXPECT_EQ(J2kStreamRead(buffer, 4, &stream), static_cast<size_t>(-1)) << "reading at the end";
  EXPECT_FALSE(J2kStreamSeek(11, &stream)) << "one byte beyond";
  EXPECT_FALSE(J2kStreamSeek(-1, &stream));
  EXPECT_EQ(stream.m_Position, 10u);
  EXPECT_TRUE(J2kStreamSeek(6, &stream));
  EXPECT_EQ(J2kStreamRead(buffer, 16, &stream), 4u) << "what is left";
  EXPECT_EQ(buffer[0], 6);
  EXPECT_EQ(buffer[3], 9);
  EXPECT_TRUE(J2kStreamSeek(2, &stream));
  EXPECT_EQ(J2kStreamSkip(3, &stream), 3);
  EXPECT_EQ(J2kStreamSkip(100, &stream), 5) << "up to the end";
  EXPECT_EQ(J2kStreamSkip(-1, &stream), -1);
  EXPECT_EQ(stream.m_Position, 10u);
}

// MR_small_jp2klossless.dcm holds the pixels of MR_small.dcm: 64 x 64, 16 bits, one component.
TEST(Jpeg2000Decoder, CopiesEachComponentWithinItsOwnSamples) {
  const PydicomFrame source = ReadPydicomFrame("MR_small_jp2klossless.dcm");
  const Bytes mr = PydicomNativeFrame("MR_small.dcm");
  ASSERT_EQ(mr.size(), 64u * 64 * 2);
  auto expected = [&](uint32_t rows, uint32_t columns, int samples, int sampleBytes) {
    Bytes out(size_t{rows} * columns * samples * sampleBytes);
    for (uint32_t j = 0; j < std::min(rows, 64u); ++j)
      for (uint32_t k = 0; k < std::min(columns, 64u); ++k)
        for (int b = 0; b < sampleBytes; ++b)
          out[((j * columns + k) * samples) * sampleBytes + b] = mr[(j * 64 + k) * 2 + b];
    return out;
  };
  const struct {
    const char* what;
    uint32_t rows, columns;
    int bitsAllocated, samples;
  } cases[] = {
      {"the frame of the image", 64, 64, 16, 1},
      {"a colour frame: one component, the others zero", 64, 64, 16, 3},
      {"a larger frame: the rest zero", 70, 66, 16, 1},
      {"a smaller frame: cut", 32, 40, 16, 1},
      {"12 bits allocated: 16-bit containers", 64, 64, 12, 1},
      {"8 bits allocated: the low bytes", 64, 64, 8, 1},
  };
  for (const auto& c : cases) {
    EncodedFrame frame = source.frame;
    frame.m_Rows = c.rows;
    frame.m_Columns = c.columns;
    frame.m_BitsAllocated = c.bitsAllocated;
    frame.m_SamplesPerPixel = c.samples;
    bool ok = false;
    const Bytes out = DecodeWithAdapter(DecodeJ2k, frame, ok);
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(out, expected(c.rows, c.columns, c.samples, SampleBytes(c.bitsAllocated))) << c.what;
  }
}

TEST(Jpeg2000Decoder, DataThatNeitherDecompressorReadsIsNoFrame) {
  const PydicomFrame source = ReadPydicomFrame("MR_small_jp2klossless.dcm");
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"a truncated codestream",
       {source.bytes.begin(), source.bytes.begin() + static_cast<ptrdiff_t>(source.bytes.size() / 2)}},
      {"the main header alone", {source.bytes.begin(), source.bytes.begin() + 60}},
      {"no JPEG 2000 at all", std::vector<uint8_t>(500, 0x5A)},
  };
  for (const auto& c : cases) {
    bool ok = true;
    DecodeWithAdapter(DecodeJ2k, WithBytes(source.frame, c.bytes), ok);
    EXPECT_FALSE(ok) << c.what;
  }
}
