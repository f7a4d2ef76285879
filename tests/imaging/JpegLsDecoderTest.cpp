#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CodecFixtures.h"
#include "imaging/FrameCodecs.h"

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
    EXPECT_TRUE(std::equal(out.begin() + static_cast<ptrdiff_t>(row * 80),
                           out.begin() + static_cast<ptrdiff_t>(row * 80 + 80),
                           expected.begin() + static_cast<ptrdiff_t>(row * 128)))
        << "row " << row;
  }
  EXPECT_TRUE(std::all_of(out.begin() + 64 * 80, out.end(), [](uint8_t b) { return b == 0; })) << "rows past the image";
  EncodedFrame tiny = source.frame;
  tiny.m_Columns = tiny.m_Rows = 8;
  DecodeWithAdapter(DecodeJpegLs, tiny, ok);
  EXPECT_FALSE(ok) << "an image of 64 times the frame's pixels is not this frame's";
}
