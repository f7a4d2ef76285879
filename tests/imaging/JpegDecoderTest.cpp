/*
 * Checks how the JPEG decoder settles a codestream's sample precision. The precision is read from
 * the first frame header after the start of image. When there is no frame header, it is worked out
 * from the frame's Bits Allocated, Bits Stored and lossless flag. The last test checks that the
 * codestream, not the attributes, picks the decoder build. The first two tests are tables: each
 * case feeds bytes or attributes to one function, and a failure is named by the case's label. The
 * last test decodes a pydicom fixture once with its true attributes and compares every other
 * decode against that output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CodecFixtures.h"
#include "imaging/FrameCodecs.h"

namespace {

// Narrows each int to a byte, so table entries can be written as hex literals without casts; a
// value above 255 would keep only its low byte.
std::vector<uint8_t> Seq(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

}  // namespace

// The precision is the byte after a frame header's two-byte length. In the baseline case FF D8
// starts the image, FF C0 is the header marker, 00 0B its length and 08 the precision, so the
// result is 8. Behind APP0 the length 00 04 counts itself and two payload bytes, so the search
// resumes at FF C1 and reads 0x0C, 12. A length of 0x1000 runs past the data and gives 0, so the
// later FF C0 is never reached.
TEST(JpegDecoder, FindsThePrecisionOfTheFrameHeader) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int expected;
  } cases[] = {
      {"baseline", Seq({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00}), 8},
      {"behind an APP0 segment",
       Seq({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xC1, 0x00, 0x0B, 0x0C}), 12},
      {"lossless, after fill bytes", Seq({0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xC3, 0x00, 0x0B, 0x10}), 16},
      {"a DHT segment is no frame header",
       Seq({0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x03, 0x07, 0xFF, 0xC0, 0x00, 0x0B, 0x08}), 8},
      {"bytes between segments are skipped", Seq({0xFF, 0xD8, 0x12, 0x34, 0xFF, 0xC7, 0x00, 0x0B, 0x0A}), 10},
      {"a scan before any frame header",
       Seq({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x03, 0x01, 0xFF, 0xC0, 0x00, 0x0B, 0x08}), 0},
      {"no start of image", Seq({0xFF, 0xC0, 0x00, 0x0B, 0x08}), 0},
      {"a segment running past the end", Seq({0xFF, 0xD8, 0xFF, 0xE0, 0x10, 0x00, 0xFF, 0xC0, 0x00, 0x0B, 0x08}), 0},
      {"a frame header cut short", Seq({0xFF, 0xD8, 0xFF, 0xC0, 0x00}), 0},
      {"nothing", {}, 0},
  };
  // The label streamed after the check names the failing case, since every case otherwise reports
  // from the same line.
  for (const auto& c : cases) EXPECT_EQ(JpegFramePrecision(c.bytes), c.expected) << c.what;
}

// Without a frame header, lossless 12-bit data give 16 and lossy 12-bit data give 12. Ten bits
// stored fall back to Bits Allocated, 16, and 8 of 8 bits give 8.
TEST(JpegDecoder, PrecisionFromAttributesWithoutAFrameHeader) {
  const struct {
    const char* what;
    int bitsAllocated, bitsStored;
    bool lossless;
    int expected;
  } cases[] = {
      {"lossless 12 bits: the 16-bit build", 16, 12, true, 16},
      {"lossy 12 bits: the 12-bit build", 16, 12, false, 12},
      {"10 bits stored: bits allocated", 16, 10, false, 16},
      {"8 bits", 8, 8, true, 8},
  };
  for (const auto& c : cases) {
    EncodedFrame frame;
    frame.m_BitsAllocated = c.bitsAllocated;
    frame.m_BitsStored = c.bitsStored;
    frame.m_JpegLossless = c.lossless;
    EXPECT_EQ(JpegPrecisionFromAttributes(frame), c.expected) << c.what;
  }
}

// JPGExtended.dcm: 12-bit lossy JPEG. Whatever Bits Stored claims, the 12-bit build decodes it.
TEST(JpegDecoder, TheCodestreamChoosesTheBuild) {
  const PydicomFrame source = ReadPydicomFrame("JPGExtended.dcm");
  // The claimed values below only differ from the codestream's precision if the fixture states 12.
  ASSERT_EQ(source.frame.m_BitsStored, 12);
  bool ok = false;
  // The decode with the true attributes is the reference. ok is an out-parameter that each call
  // overwrites, so it is checked after every decode.
  const Bytes expected = DecodeWithAdapter(DecodeJpeg, source.frame, ok);
  ASSERT_TRUE(ok);
  // Claims of 11, 8 and 16 misstate the precision both below and above 12; every decode must still
  // equal the reference.
  for (int bitsStored : {11, 8, 16}) {
    EncodedFrame claimed = source.frame;
    claimed.m_BitsStored = bitsStored;
    EXPECT_EQ(DecodeWithAdapter(DecodeJpeg, claimed, ok), expected) << "Bits Stored " << bitsStored;
    EXPECT_TRUE(ok);
  }
  // out is sized like the reference so the 8-bit entry point has room to write; it must still
  // refuse, because the codestream itself is 12-bit.
  Bytes out(expected.size());
  EXPECT_FALSE(JpegDecodeBuffer8(source.bytes, source.frame, out.data())) << "a 12-bit codestream, 8-bit build";
}
