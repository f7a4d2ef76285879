// The values of decoded frames as the data set defines them, against DCMTK on the same files:
// samples are the Bits Stored bits ending at High Bit, sign-extended when signed, on every route
// (native, RLE, lossy JPEG); palettes map from their first mapped value; decimal windows of
// scaled data come back to stored values whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/PixelFixtures.h"
#include "imaging/FrameAccess.h"
#include "imaging/FrameDecoders.h"
#include "imaging/Image.h"
#include "platform/ByteOrder.h"

namespace {

// Every pixel's value as the frame holds it.
std::vector<int64_t> FrameValues(const ImageBuffer& b) {
  std::vector<int64_t> values;
  const uint8_t* p = b.Pixels();
  for (uint64_t i = 0; i < PixelCount(b); ++i) {
    if (b.m_BitsPerPixel == 8) {
      values.push_back(p[i]);
    } else if (b.m_BitsPerPixel == 16) {
      const uint16_t word = LoadLE16(p + 2 * i);
      values.push_back(b.m_Signed ? int64_t{static_cast<int16_t>(word)} : word);
    } else if (b.m_BitsPerPixel == 32) {
      const uint32_t word = LoadLE32(p + 4 * i);
      values.push_back(b.m_Signed ? int64_t{static_cast<int32_t>(word)} : word);
    }
  }
  return values;
}

}  // namespace

TEST(PixelValues, SamplesAreTheStoredBitsAsDcmtkReadsThem) {
  const struct Case {
    const char* fixture;
    const char* tool;
  } cases[] = {
      {"overlay12.dcm", "dcm2pnm"},       // an overlay plane above Bits Stored
      {"overlay12_rle.dcm", "dcm2pnm"},   // the same through the RLE decoder
      {"high_bit15.dcm", "dcm2pnm"},      // High Bit 15: the samples in the top bits
      {"stored6.dcm", "dcm2pnm"},         // 8-bit frames
      {"signed12.dcm", "dcm2pnm"},        // 12-bit two's complement
      {"signed12_jpeg.dcm", "dcmj2pnm"},  // the same through the 12-bit lossy JPEG decoder
      {"signed8.dcm", "dcm2pnm"},
      {"unsigned32.dcm", "dcm2pnm"},  // up to 0xF0000000
      {"signed32_mono1_padding.dcm", "dcm2pnm"},
      {"stored8_mono1_padding.dcm", "dcm2pnm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto file = ReadPixelFixture(c.fixture);
    const MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);
    const ImageBuffer& b = *frame->GetBuffer();
    // Without modality, window and inversion (the identity presentation shape, also for
    // MONOCHROME1), DCMTK writes every stored value v of n bits as v - (the smallest n-bit value).
    const int bits = file->m_BitsStored;
    const Pnm oracle = Dcmtk(c.tool, "-M +Pid +opn " + std::to_string(bits), c.fixture);
    ASSERT_EQ(oracle.values.size(), PixelCount(b));
    const int64_t smallest = file->m_PixelRepresentation ? -(int64_t{1} << (bits - 1)) : 0;
    std::vector<int64_t> expected;
    for (int64_t v : oracle.values) expected.push_back(v + smallest);
    EXPECT_EQ(FrameValues(b), expected);
    EXPECT_EQ(b.m_Inverted, file->IsMonochrome1());

    // Grey frames of 16 and 32 bits range over their samples as DCMTK's do; frames with a
    // padding value are passed over, since DCMTK counts it in and we leave it out.
    int32_t padding;
    if (b.m_BitsPerPixel == 8 || file->GetPixelPaddingValue(padding)) continue;
    int64_t minimum = 0, maximum = 0;
    ASSERT_TRUE(DcmtkValueRange(c.tool, c.fixture, minimum, maximum));
    EXPECT_EQ(b.m_Minimum, minimum);
    EXPECT_EQ(b.m_Maximum, maximum);
  }
}

TEST(PixelValues, SignedLossyJpegDecodesToDcmdjpegsSamples) {
  // The decoder hands over the codestream's 12 bits as dcmdjpeg writes them; their sign comes
  // from Pixel Representation afterwards.
  const auto file = ReadPixelFixture("signed12_jpeg.dcm");
  const auto twin = ReadPixelFixture("signed12_jpeg.native.dcm");
  const auto* native = dynamic_cast<const CDicomTag7FE0*>(twin->FindTag(0x7FE0, 0x0010));
  ASSERT_TRUE(native && native->m_Frames.size() == 1);
  HeapBytes samples;
  uint64_t size = 0;
  ASSERT_TRUE(DecodeJpegFrame(*file, 0, samples, size));
  ASSERT_EQ(size, native->m_FrameLengths[0]);
  EXPECT_EQ(Bytes(samples.get(), samples.get() + size),
            Bytes(native->m_Frames[0].get(), native->m_Frames[0].get() + size));
}

TEST(PixelValues, PaletteColoursMapFromTheFirstMappedValue) {
  // Values below the first mapped value take the first entry, values past the table the last;
  // 16-bit entries give their top bytes (the fixture's entries are multiples of 257).
  for (const char* fixture : {"palette8_first100.dcm", "palette16_first100.dcm"}) {
    SCOPED_TRACE(fixture);
    const auto file = ReadPixelFixture(fixture);
    const MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);
    const ImageBuffer& b = *frame->GetBuffer();
    const Pnm oracle = Dcmtk("dcm2pnm", "+opb", fixture);
    ASSERT_EQ(oracle.values.size(), 3 * PixelCount(b));
    const std::vector<int64_t> values = FrameValues(b);
    for (size_t i = 0; i < values.size(); ++i) {
      const uint8_t* entry = b.m_BitsPerPixel == 8 ? b.Palette() + 4 * values[i]
                                                   : PaletteEntry16(b, static_cast<uint32_t>(values[i]));
      EXPECT_EQ((std::vector<int64_t>{entry[0], entry[1], entry[2]}),
                std::vector<int64_t>(oracle.values.begin() + 3 * i, oracle.values.begin() + 3 * i + 3))
          << "value " << values[i];
    }
  }
}

TEST(PixelValues, DecimalWindowsOfScaledDataStayWhole) {
  // Slope 0.001 and the window 1.5/1.2 (as PET and scaled MR carry them): stored 1500/1200.
  const auto file = ReadPixelFixture("scaled_window.dcm");
  const MCImage* frame = GetFrame(*file, 0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetBuffer()->m_WindowCenter, 1500);
  EXPECT_EQ(frame->GetBuffer()->m_WindowWidth, 1200);
  EXPECT_EQ(file->m_StoredValueWindowCenter, 1500);
  EXPECT_EQ(file->m_StoredValueWindowWidth, 1200);
}
