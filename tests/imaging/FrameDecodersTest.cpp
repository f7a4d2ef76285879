#include "imaging/FrameDecoders.h"

#include <gtest/gtest.h>

#include <string>

#include "CodecFixtures.h"
#include "PydicomFrames.h"
#include "dicom/DicomFile.h"
#include "imaging/FrameAccess.h"
#include "platform/ByteOrder.h"

namespace {

using FrameDecoder = bool (*)(const CDicomFile&, uint32_t, HeapBytes&, uint64_t&);

uint32_t SampleAt(const uint8_t* bytes, size_t index, size_t sampleBytes) {
  if (sampleBytes == 1) return bytes[index];
  if (sampleBytes == 2) return LoadLE16(bytes + 2 * index);
  return LoadLE32(bytes + 4 * index);
}

// How many of our samples differ from the oracle's by more than the tolerance; the first one
// is reported.
size_t Differences(const uint8_t* ours, const uint8_t* theirs, size_t count, size_t sampleBytes, uint32_t tolerance) {
  size_t differing = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t x = SampleAt(ours, i, sampleBytes), y = SampleAt(theirs, i, sampleBytes);
    if ((x > y ? x - y : y - x) > tolerance && differing++ == 0)
      ADD_FAILURE() << "sample " << i << ": " << x << " where the oracle has " << y;
  }
  return differing;
}

// GetFrame's frames of the compressed object against those of its oracle: the same image
// buffers, pixel for pixel (within `tolerance` for lossy codes), once the frame access has
// converted each to its output depth and colours; for lossless codes also the same value
// range and default window, frame by frame.
void CompareFrames(CDicomFile& compressed, CDicomFile& native, uint32_t tolerance) {
  for (uint32_t f = 0; f < native.m_FrameCount; ++f) {
    SCOPED_TRACE("GetFrame " + std::to_string(f));
    const MCImage* theirs = GetFrame(native, f);
    const MCImage* ours = GetFrame(compressed, f);
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(ours);
    const ImageBuffer& a = *ours->GetBuffer();
    const ImageBuffer& b = *theirs->GetBuffer();
    ASSERT_EQ(a.m_BitsPerPixel, b.m_BitsPerPixel);
    ASSERT_EQ(a.m_Kind, b.m_Kind);
    ASSERT_EQ(a.m_PixelByteCount, b.m_PixelByteCount);
    const size_t sampleBytes = a.m_BitsPerPixel == 16 ? 2 : a.m_Kind == ImageKind::Gray32 ? 4 : 1;
    EXPECT_EQ(Differences(a.Pixels(), b.Pixels(), a.m_PixelByteCount / sampleBytes, sampleBytes, tolerance), 0u);
    if (tolerance == 0) {
      EXPECT_EQ(a.m_Signed, b.m_Signed);
      EXPECT_EQ(a.m_Minimum, b.m_Minimum);
      EXPECT_EQ(a.m_Maximum, b.m_Maximum);
      EXPECT_EQ(a.m_WindowCenter, b.m_WindowCenter);
      EXPECT_EQ(a.m_WindowWidth, b.m_WindowWidth);
    }
  }
}

// GetFrame's frames of the compressed object against pydicom's reading of its oracle, so that
// no conversion of ours stands on both sides: equal within `tolerance` for lossy codes and
// pydicom's own for its colour conversion.
void CompareFramesWithPydicom(CDicomFile& compressed, const OracleImage* oracle, uint32_t tolerance) {
  ASSERT_NE(oracle, nullptr) << "pydicom read no oracle";
  ASSERT_EQ(oracle->frameList.size(), compressed.m_FrameCount);
  for (const OracleFrame& expected : oracle->frameList) {
    SCOPED_TRACE("GetFrame " + std::to_string(expected.index) + " against pydicom");
    const MCImage* frame = GetFrame(compressed, expected.index);
    ASSERT_NE(frame, nullptr);
    const ImageBuffer& buffer = *frame->GetBuffer();
    EXPECT_EQ(buffer.m_BitsPerPixel, expected.bits);
    const Bytes ours(buffer.Pixels(), buffer.Pixels() + buffer.m_PixelByteCount);
    EXPECT_EQ(FirstDifference(ours, expected.bytes, expected.tolerance + static_cast<int>(tolerance)), "");
  }
}

// Every frame of NAME.dcm, decoded, against the same frame of NAME.native.dcm: equal, or for
// lossy codes within `tolerance` per sample; and its frames against pydicom's of the oracle.
void CompareWithOracle(const std::string& name, FrameDecoder decode, uint32_t tolerance, const OracleImage* oracle) {
  SCOPED_TRACE(name);
  const auto compressed = ReadFixture(name + ".dcm");
  const auto native = ReadFixture(name + ".native.dcm");
  ASSERT_FALSE(compressed->m_Tags.empty());
  ASSERT_FALSE(native->m_Tags.empty());
  const std::vector<Bytes> expected = InterleavedFrames(*native);
  ASSERT_EQ(expected.size(), native->m_FrameCount);
  ASSERT_EQ(compressed->m_FrameCount, native->m_FrameCount);
  const size_t sampleBytes = static_cast<size_t>(native->m_BitsAllocated + 7) / 8;
  for (uint32_t f = 0; f < compressed->m_FrameCount; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    HeapBytes samples;
    uint64_t size = 0;
    ASSERT_TRUE(decode(*compressed, f, samples, size));
    ASSERT_EQ(size, expected[f].size());
    EXPECT_EQ(Differences(samples.get(), expected[f].data(), size / sampleBytes, sampleBytes, tolerance), 0u);
  }
  HeapBytes none;
  uint64_t size = 0;
  EXPECT_FALSE(decode(*compressed, compressed->m_FrameCount, none, size)) << "a frame past the last";
  EXPECT_FALSE(none);
  CompareFrames(*compressed, *native, tolerance);
  CompareFramesWithPydicom(*compressed, oracle, tolerance);
}

const OracleImage* FindImage(const std::vector<OracleImage>& images, const std::string& label) {
  for (const OracleImage& image : images)
    if (image.label == label) return &image;
  return nullptr;
}

}  // namespace

// Every fixture in one test, so that the fixtures are made once.
TEST(FrameDecoders, EveryFixtureMatchesItsOracle) {
  ASSERT_FALSE(CodecFixtureFolder().empty());
  const struct {
    const char* name;
    FrameDecoder decode;
    uint32_t tolerance;
  } cases[] = {
      // JPEG from DCMTK: lossless, baseline and extended, whole and split into fragments.
      {"jpeg_lossless_ct", DecodeJpegFrame, 0},
      {"jpeg_lossless_process14_ct", DecodeJpegFrame, 0},
      {"jpeg_lossless_split_mr", DecodeJpegFrame, 0},
      {"jpeg_lossless_us", DecodeJpegFrame, 0},
      {"jpeg_lossless_split_rgb_2frame", DecodeJpegFrame, 0},
      {"jpeg_baseline_us", DecodeJpegFrame, 2},
      {"jpeg_baseline_grey", DecodeJpegFrame, 2},
      {"jpeg_baseline_odd", DecodeJpegFrame, 2},
      {"jpeg_baseline_split_rgb_2frame", DecodeJpegFrame, 2},
      // Frames over several fragments without an offset table, from DCMTK.
      {"jpeg_lossless_split_no_table_mr_3frame", DecodeJpegFrame, 0},
      {"jpeg_baseline_split_no_table_rgb_2frame", DecodeJpegFrame, 2},
      {"jpeg_extended_cr", DecodeJpegFrame, 2},
      {"jpeg_extended_ct", DecodeJpegFrame, 2},
      // JPEG-LS from DCMTK in every interleave mode, near-lossless, and from GDCM.
      {"jpegls_ct", DecodeJpegLsFrame, 0},
      {"jpegls_line_us", DecodeJpegLsFrame, 0},
      {"jpegls_sample_us", DecodeJpegLsFrame, 0},
      {"jpegls_uninterleaved_us", DecodeJpegLsFrame, 0},
      {"jpegls_near_cr", DecodeJpegLsFrame, 2},
      {"jpegls_rgb_2frame", DecodeJpegLsFrame, 0},
      {"jpegls_gdcm_mr", DecodeJpegLsFrame, 0},
      {"jpegls_split_no_table_mr_3frame", DecodeJpegLsFrame, 0},
      // RLE from DCMTK and GDCM: 8, 16 and 32 bits, grey and colour.
      {"rle_ct", DecodeRleFrame, 0},
      {"rle_us", DecodeRleFrame, 0},
      {"rle_rtdose", DecodeRleFrame, 0},
      {"rle_gdcm_us", DecodeRleFrame, 0},
      {"rle_gdcm_mr", DecodeRleFrame, 0},
      // JPEG 2000 from GDCM, a codestream in a JP2 file, and both cut in two fragments a frame
      // without an offset table.
      {"j2k_ct", DecodeJ2kFrame, 0},
      {"j2k_us", DecodeJ2kFrame, 0},
      {"j2k_mr", DecodeJ2kFrame, 0},
      {"j2k_rgb_2frame", DecodeJ2kFrame, 0},
      {"j2k_lossy_mr", DecodeJ2kFrame, 2},
      {"jp2_mr", DecodeJ2kFrame, 0},
      {"j2k_split_no_table_mr_3frame", DecodeJ2kFrame, 0},
      {"jp2_split_no_table_mr_3frame", DecodeJ2kFrame, 0},
      // Every compressed image among pydicom's files (SC_rgb_jpeg.dcm the reader rejects).
      {"pydicom_SC_rgb_jpeg_gdcm", DecodeJpegFrame, 0},
      {"pydicom_JPEG-lossy", DecodeJpegFrame, 2},
      {"pydicom_JPGExtended", DecodeJpegFrame, 2},
      {"pydicom_SC_jpeg_no_color_transform", DecodeJpegFrame, 2},
      {"pydicom_SC_jpeg_no_color_transform_2", DecodeJpegFrame, 2},
      {"pydicom_SC_rgb_dcmtk_+eb+cr", DecodeJpegFrame, 2},
      {"pydicom_SC_rgb_dcmtk_+eb+cy+n1", DecodeJpegFrame, 2},
      {"pydicom_SC_rgb_dcmtk_+eb+cy+n2", DecodeJpegFrame, 2},
      {"pydicom_SC_rgb_dcmtk_+eb+cy+np", DecodeJpegFrame, 2},
      {"pydicom_SC_rgb_dcmtk_+eb+cy+s2", DecodeJpegFrame, 2},
      {"pydicom_SC_rgb_dcmtk_+eb+cy+s4", DecodeJpegFrame, 2},
      {"pydicom_SC_rgb_jpeg_app14_dcmd", DecodeJpegFrame, 2},
      {"pydicom_SC_rgb_jpeg_dcmtk", DecodeJpegFrame, 2},
      {"pydicom_SC_rgb_jpeg_lossy_gdcm", DecodeJpegFrame, 2},
      {"pydicom_SC_rgb_small_odd_jpeg", DecodeJpegFrame, 2},
      {"pydicom_MR_small_jpeg_ls_lossless", DecodeJpegLsFrame, 0},
      {"pydicom_MR_small_RLE", DecodeRleFrame, 0},
      {"pydicom_SC_rgb_rle", DecodeRleFrame, 0},
      {"pydicom_SC_rgb_rle_16bit", DecodeRleFrame, 0},
      {"pydicom_SC_rgb_rle_16bit_2frame", DecodeRleFrame, 0},
      {"pydicom_SC_rgb_rle_2frame", DecodeRleFrame, 0},
      {"pydicom_SC_rgb_rle_32bit", DecodeRleFrame, 0},
      {"pydicom_SC_rgb_rle_32bit_2frame", DecodeRleFrame, 0},
      {"pydicom_rtdose_rle", DecodeRleFrame, 0},
      {"pydicom_rtdose_rle_1frame", DecodeRleFrame, 0},
      {"pydicom_693_J2KI", DecodeJ2kFrame, 0},
      {"pydicom_GDCMJ2K_TextGBR", DecodeJ2kFrame, 0},
      {"pydicom_J2K_pixelrep_mismatch", DecodeJ2kFrame, 0},
      {"pydicom_JPEG2000", DecodeJ2kFrame, 0},
      {"pydicom_MR_small_jp2klossless", DecodeJ2kFrame, 0},
      {"pydicom_SC_rgb_gdcm_KY", DecodeJ2kFrame, 0},
  };
  const std::vector<OracleImage> oracles = ReadFrameOracle(CodecFixtureFolder(), ".");
  for (const auto& c : cases)
    CompareWithOracle(c.name, c.decode, c.tolerance, FindImage(oracles, std::string("./") + c.name + ".native.dcm"));
}
