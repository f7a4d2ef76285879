// What the JPEG and JPEG-LS decoders make of frames whose data end early or hold no image.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CodecFixtures.h"
#include "imaging/FrameCodecs.h"

namespace {

// A 12-bit lossy JPEG and a 16-bit JPEG-LS of pydicom's.
const struct {
  const char* file;
  // The decoder entry point for frames of that file; it returns whether anything was decoded into
  // the buffer.
  bool (*decode)(const EncodedFrame&, uint8_t*);
} kCodecs[] = {{"JPGExtended.dcm", DecodeJpeg}, {"MR_small_jpeg_ls_lossless.dcm", DecodeJpegLs}};

}  // namespace

// Half of each codestream must still decode successfully. The first 8 rows must match the whole
// decode, and the output as a whole must differ from it.
TEST(PartialFrames, ATruncatedFrameKeepsWhatWasDecoded) {
  for (const auto& codec : kCodecs) {
    SCOPED_TRACE(codec.file);
    const PydicomFrame source = ReadPydicomFrame(codec.file);
    bool ok = false;
    const Bytes whole = DecodeWithAdapter(codec.decode, source.frame, ok);
    ASSERT_TRUE(ok);
    const std::vector<uint8_t> half(source.bytes.begin(),
                                    source.bytes.begin() + static_cast<ptrdiff_t>(source.bytes.size() / 2));
    const Bytes truncated = DecodeWithAdapter(codec.decode, WithBytes(source.frame, half), ok);
    EXPECT_TRUE(ok);
    // 8 rows of 2-byte samples make Columns x 2 x 8 bytes; this assumes those rows are coded
    // within the kept half.
    const auto firstRows = static_cast<ptrdiff_t>(size_t{source.frame.m_Columns} * 2 * 8);
    EXPECT_TRUE(std::equal(truncated.begin(), truncated.begin() + firstRows, whole.begin())) << "the first rows";
    EXPECT_NE(truncated, whole);
  }
}

// Each codestream is cut just before its first FF DA scan marker. The headers alone, a bare start
// of image, and 500 filler bytes must all be reported as failures.
TEST(PartialFrames, AFrameOfWhichNothingIsDecodedIsNoFrame) {
  for (const auto& codec : kCodecs) {
    const PydicomFrame source = ReadPydicomFrame(codec.file);
    const uint8_t startOfScan[] = {0xFF, 0xDA};
    const auto scan = std::search(source.bytes.begin(), source.bytes.end(), startOfScan, startOfScan + 2);
    ASSERT_NE(scan, source.bytes.end()) << codec.file;
    const struct {
      const char* what;
      std::vector<uint8_t> bytes;
    } cases[] = {
        {"the headers without a scan", {source.bytes.begin(), scan}},
        {"a bare start of image", {0xFF, 0xD8}},
        {"no codestream at all", std::vector<uint8_t>(500, 0x5A)},
    };
    for (const auto& c : cases) {
      // ok starts true, so only a decode that reports failure passes.
      bool ok = true;
      DecodeWithAdapter(codec.decode, WithBytes(source.frame, c.bytes), ok);
      EXPECT_FALSE(ok) << codec.file << ": " << c.what;
    }
  }
}
