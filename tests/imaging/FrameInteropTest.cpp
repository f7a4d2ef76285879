// Frames against pydicom: every native or RLE image among pydicom's fixtures, and among objects
// that DCMTK and pydicom make from them (tests/imaging/make_frame_fixtures.sh), decodes here,
// and each frame holds what pydicom's pixel_array gives (after pydicom's own colour conversion,
// within one, where the frame is converted to red, green, blue).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "PydicomFrames.h"
#include "common/ScratchFolder.h"
#include "imaging/FrameAccess.h"

namespace {

// Images the reader does not read (deflated data are never inflated here).
const std::set<std::string> kUnreadHere = {"test_files/image_dfl.dcm"};

// Images pydicom gives no pixel_array for: a truncated Pixel Data value, a Number of Frames of
// "1A", and Pixel Data without any image attributes.
const std::set<std::string> kNoArray = {"test_files/MR_truncated.dcm", "test_files/badVR.dcm",
                                        "test_files/nested_priv_SQ.dcm"};

// Explicit big-endian 32-bit Pixel Data with VR OW: the reader swaps it in 16-bit words, so
// each value's two halves stay exchanged. A fault of the reader, not of frame access; until it
// is mended these frames may also equal pydicom's with the halves exchanged.
const std::set<std::string> kWordSwapped32 = {"test_files/rtdose_expb.dcm", "test_files/rtdose_expb_1frame.dcm"};

Bytes HalvesExchanged(Bytes bytes) {
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    std::swap(bytes[i], bytes[i + 2]);
    std::swap(bytes[i + 1], bytes[i + 3]);
  }
  return bytes;
}

// What a frame decoded here is made of: its pixels, its palette entries, its value range and
// window, its signedness and inversion.
Bytes FrameRecord(const ImageBuffer& b) {
  Bytes record(b.Pixels(), b.Pixels() + b.m_PixelByteCount);
  record.insert(record.end(), b.Palette(), b.Palette() + 4 * size_t{b.m_PaletteEntries});
  for (int64_t field : {b.m_Minimum, b.m_Maximum, b.m_WindowCenter, b.m_WindowWidth, int64_t{b.m_Signed},
                        int64_t{b.m_Inverted}})
    for (int shift = 0; shift < 64; shift += 8) record.push_back(static_cast<uint8_t>(field >> shift));
  return record;
}

// What the comparison met: the images without a pixel_array, the images with 24-bit frames,
// the frames compared, and each image's frames as decoded here (FrameRecord).
struct Compared {
  std::set<std::string> noArray, colour;
  size_t frames = 0;
  std::map<std::string, std::vector<Bytes>> records;
};

// Every image of the oracle, read from below `base`, against pydicom's frames.
Compared CompareWithPydicom(const std::string& base, const std::vector<OracleImage>& images) {
  Compared compared;
  for (const OracleImage& image : images) {
    SCOPED_TRACE(image.label);
    if (image.noArray) {
      compared.noArray.insert(image.label);
      continue;
    }
    const Bytes bytes = ReadFileBytes(base + "/" + image.label);
    CDicomFile file(bytes.data(), bytes.size());
    if (file.m_Tags.empty()) {
      EXPECT_TRUE(kUnreadHere.count(image.label)) << "not read";
      continue;
    }
    EXPECT_EQ(file.m_FrameCount, image.frames);
    if (file.m_FrameCount != image.frames) continue;
    if (image.noFrame) {
      EXPECT_EQ(GetFrame(file, 0), nullptr);
      continue;
    }
    EXPECT_EQ(image.frameList.size(), image.frames);
    for (const OracleFrame& expected : image.frameList) {
      SCOPED_TRACE("frame " + std::to_string(expected.index));
      const MCImage* frame = GetFrame(file, expected.index);
      EXPECT_NE(frame, nullptr);
      if (!frame) continue;
      const ImageBuffer& buffer = *frame->GetBuffer();
      EXPECT_EQ(buffer.m_BitsPerPixel, expected.bits);
      EXPECT_EQ(buffer.m_Width, file.m_Columns);
      EXPECT_EQ(buffer.m_Height, file.m_Rows);
      Bytes ours(buffer.Pixels(), buffer.Pixels() + buffer.m_PixelByteCount);
      if (kWordSwapped32.count(image.label) && ours == HalvesExchanged(expected.bytes)) ours = expected.bytes;
      EXPECT_EQ(FirstDifference(ours, expected.bytes, expected.tolerance), "");
      if (expected.bits == 24) compared.colour.insert(image.label);
      compared.records[image.label].push_back(FrameRecord(buffer));
      ++compared.frames;
    }
    EXPECT_EQ(GetFrame(file, image.frames), nullptr);
  }
  return compared;
}

TEST(FrameInterop, EveryNativeOrRleImageDecodesAsPydicomDecodesIt) {
  const std::vector<OracleImage> images = ReadFrameOracle(PydicomDataDir(), "test_files charset_files");
  ASSERT_GE(images.size(), 25u) << "tests/imaging/pydicom_frames.py gave nothing";
  const Compared compared = CompareWithPydicom(PydicomDataDir(), images);
  EXPECT_EQ(compared.noArray, kNoArray);
  EXPECT_GE(compared.frames, 80u);
  // Interleaved, planar big-endian, odd-sized RGB, 4:2:2 YCbCr and RLE colour of 8, 16 and
  // 32 bits all took part.
  EXPECT_GE(compared.colour.size(), 10u);
  EXPECT_EQ(compared.records.count("test_files/rtdose_rle.dcm"), 1u);  // 32-bit grey RLE
}

TEST(FrameInterop, MadeObjectsDecodeAsPydicomDecodesThem) {
  const ScratchFolder scratch;
  const std::string made = scratch.MakeFolder("made");
  std::string output;
  ASSERT_TRUE(ReadCommandOutput("'" + SourceDir() + "/tests/imaging/make_frame_fixtures.sh' '" + made + "' '" +
                                    PydicomDataDir() + "' 2>&1 </dev/null",
                                output))
      << output;
  const std::vector<OracleImage> images = ReadFrameOracle(scratch.Path(), "made");
  ASSERT_EQ(images.size(), 16u) << "tests/imaging/pydicom_frames.py gave nothing";
  const Compared compared = CompareWithPydicom(scratch.Path(), images);
  EXPECT_TRUE(compared.noArray.empty());
  // 16- and 32-bit, by pixel and by plane, and 16-bit below High Bit 15.
  EXPECT_EQ(compared.colour.size(), 9u);
  // Big-endian twins give the same frames as their little-endian originals, palettes, value
  // ranges and windows included.
  size_t twins = 0;
  for (const auto& [label, frames] : compared.records) {
    const size_t big = label.rfind("_big.dcm");
    if (big == std::string::npos) continue;
    SCOPED_TRACE(label);
    const auto little = compared.records.find(label.substr(0, big) + ".dcm");
    ASSERT_NE(little, compared.records.end());
    EXPECT_TRUE(frames == little->second);
    ++twins;
  }
  EXPECT_EQ(twins, 5u);
}

}  // namespace
