#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "CodecFixtures.h"
#include "common/AllocationCap.h"
#include "dicom/DicomTag.h"
#include "imaging/FrameCodecs.h"
#include "platform/ByteOrder.h"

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

namespace {

// The codestream with the lines and columns of its frame header (ITU-T T.87 C.2.2) set.
std::vector<uint8_t> WithHeaderSize(std::vector<uint8_t> bytes, uint16_t lines, uint16_t columns) {
  for (size_t p = 0; p + 9 <= bytes.size(); ++p)
    if (bytes[p] == 0xFF && bytes[p + 1] == 0xF7) {
      StoreBE16(bytes.data() + p + 5, lines);
      StoreBE16(bytes.data() + p + 7, columns);
      return bytes;
    }
  ADD_FAILURE() << "no frame header";
  return bytes;
}

}  // namespace

// MR_small_jpeg_ls_lossless.dcm holds a 64 x 64 image of 16-bit samples. Decoded for an 8-bit
// frame of a quarter of its pixels, its image needs eight times the frame's bytes: no image of
// this frame. With the header's size raised to 32768 x 32768 in an object whose frame is
// 16384 x 16384 (256 MiB), that image would need 2 GiB: the decoder refuses before asking for
// it, where asking would end a program whose memory runs out.
TEST(JpegLsDecoderDeathTest, AnImageOfMoreBytesThanTheFrameAllowsIsRefused) {
  const PydicomFrame source = ReadPydicomFrame("MR_small_jpeg_ls_lossless.dcm");
  EncodedFrame small = source.frame;
  small.m_Rows = small.m_Columns = 32;
  small.m_BitsAllocated = small.m_BitsStored = 8;
  bool ok = true;
  DecodeWithAdapter(DecodeJpegLs, small, ok);
  EXPECT_FALSE(ok) << "a 64 x 64 16-bit image for a 32 x 32 8-bit frame";

  const std::vector<uint8_t> hostile = WithHeaderSize(source.bytes, 32768, 32768);
  EncodedFrame large = WithBytes(small, hostile);
  large.m_Rows = large.m_Columns = 16384;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ChildAllocationCap cap(1024);
  EXPECT_EXIT(
      {
        CapOwnAllocations(1024);
        HeapBytes out(static_cast<uint8_t*>(calloc(1, DecodedFrameSize(large))));
        if (!out) std::exit(2);
        std::exit(DecodeJpegLs(large, out.get()) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
