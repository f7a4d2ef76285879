#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CodecFixtures.h"
#include "imaging/FrameCodecs.h"

// MR_small_jpeg_ls_lossless.dcm holds the pixels of MR_small.dcm.
TEST(JpegLsDecoder, ATruncatedFrameKeepsWhatWasDecoded) {
  const PydicomFrame source = ReadPydicomFrame("MR_small_jpeg_ls_lossless.dcm");
  const Bytes expected = PydicomNativeFrame("MR_small.dcm");
  bool ok = false;
  ASSERT_EQ(DecodeWithAdapter(DecodeJpegLs, source.frame, ok), expected);
  ASSERT_TRUE(ok);
  const std::vector<uint8_t> half(source.bytes.begin(), source.bytes.begin() + static_cast<ptrdiff_t>(source.bytes.size() / 2));
  const Bytes truncated = DecodeWithAdapter(DecodeJpegLs, WithBytes(source.frame, half), ok);
  EXPECT_TRUE(ok);
  const size_t rowBytes = size_t{source.frame.m_Columns} * 2;
  EXPECT_TRUE(std::equal(truncated.begin(), truncated.begin() + static_cast<ptrdiff_t>(8 * rowBytes), expected.begin()))
      << "the first rows are there";
  EXPECT_NE(truncated, expected);
}

TEST(JpegLsDecoder, AFrameOfWhichNothingIsDecodedIsNoFrame) {
  const PydicomFrame source = ReadPydicomFrame("MR_small_jpeg_ls_lossless.dcm");
  const uint8_t startOfScan[] = {0xFF, 0xDA};
  const auto scan = std::search(source.bytes.begin(), source.bytes.end(), startOfScan, startOfScan + 2);
  ASSERT_NE(scan, source.bytes.end());
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"the headers without a scan", {source.bytes.begin(), scan}},
      {"the scan header without data", {source.bytes.begin(), scan + 10}},
      {"no JPEG-LS at all", std::vector<uint8_t>(500, 0x5A)},
  };
  for (const auto& c : cases) {
    bool ok = true;
    DecodeWithAdapter(DecodeJpegLs, WithBytes(source.frame, c.bytes), ok);
    EXPECT_FALSE(ok) << c.what;
  }
}

// A frame whose attributes disagree with the codestream gets what fits of it.
TEST(JpegLsDecoder, AnImageOfAnotherShapeIsCutToTheFrame) {
  PydicomFrame source = ReadPydicomFrame("MR_small_jpeg_ls_lossless.dcm");
  const Bytes expected = PydicomNativeFrame("MR_small.dcm");
  EncodedFrame narrow = source.frame;
  narrow.m_Columns = 40;
  narrow.m_Rows = 70;
  bool ok = false;
  const Bytes out = DecodeWithAdapter(DecodeJpegLs, narrow, ok);
  ASSERT_TRUE(ok);
  for (size_t row : {size_t{0}, size_t{63}}) {
    EXPECT_TRUE(std::equal(out.begin() + static_cast<ptrdiff_t>(row * 80), out.begin() + static_cast<ptrdiff_t>(row * 80 + 80),
                           expected.begin() + static_cast<ptrdiff_t>(row * 128)))
        << "row " << row;
  }
  EXPECT_TRUE(std::all_of(out.begin() + 64 * 80, out.end(), [](uint8_t b) { return b == 0; })) << "rows past the image";
  EncodedFrame tiny = source.frame;
  tiny.m_Columns = tiny.m_Rows = 8;
  DecodeWithAdapter(DecodeJpegLs, tiny, ok);
  EXPECT_FALSE(ok) << "an image of 64 times the frame's pixels is not this frame's";
}
