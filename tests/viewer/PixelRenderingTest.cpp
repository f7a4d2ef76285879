// The rendering of frames whose pixels the data set defines with more than their container
// (stored bits, signs, 32-bit values, padding, VOI LUTs over modality values, palettes from
// their first mapped value, colour that carries a window, decimal windows of scaled data), by
// the view and the thumbnails alike, against DCMTK's dcm2pnm and pydicom on the same files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/PixelFixtures.h"
#include "imaging/FrameAccess.h"
#include "viewer/ImageRendering.h"
#include "viewer/ViewImage.h"
#include "viewer/ViewThumbnail.h"

namespace {

// The view's rendering of frame 0: one grey value per pixel, or red, green, blue per pixel.
std::vector<int64_t> Rendered(const BgrxImage& image, int samples) {
  std::vector<int64_t> values;
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    if (samples == 1) {
      values.push_back(image.pixels[i]);
      continue;
    }
    values.insert(values.end(), {image.pixels[i + 2], image.pixels[i + 1], image.pixels[i]});
  }
  return values;
}

// Every value within `tolerance` of the oracle's, except the first `padded` ones, which hold
// the Pixel Padding Value and must be black.
void ExpectClose(const std::vector<int64_t>& ours, const std::vector<int64_t>& oracle, int tolerance,
                 size_t padded = 0) {
  ASSERT_EQ(ours.size(), oracle.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    if (i < padded) EXPECT_EQ(ours[i], 0) << "pixel " << i;
    else EXPECT_LE(std::abs(ours[i] - oracle[i]), tolerance) << "pixel " << i << " DCMTK " << oracle[i];
  }
}

// The view's and the thumbnail's rendering of frame 0 of a fixture, `samples` values a pixel.
void ExpectViewAndThumbnail(const std::string& fixture, const std::vector<int64_t>& oracle, int samples,
                            int tolerance = 0, size_t padded = 0) {
  const auto file = ReadPixelFixture(fixture);
  const MCImage* frame = GetFrame(*file, 0);
  ASSERT_NE(frame, nullptr);
  const auto view = RenderFrameForView(file.get(), frame);
  ASSERT_TRUE(view);
  ExpectClose(Rendered(*view, samples), oracle, tolerance, padded);
  const auto thumbnail = CreateThumbnailBitmap(file.get());
  ASSERT_TRUE(thumbnail);
  ExpectClose(Rendered(*thumbnail, samples), oracle, tolerance, padded);
}

}  // namespace

TEST(PixelRendering, GreyFramesAsDcmtkRendersThem) {
  // DCMTK takes the same VOI step as the view's: the stated window (+Wi 1), else the min-max
  // window of the frame's values (+Wm; for 8-bit frames the window 128/256 of their 0..255),
  // the VOI LUT (+Wl 1). Windows as PS3.3 C.11.2.1.2.1 defines them render alike to the level,
  // and so do VOI LUTs, whose output range is that of their entries' bit depth (PS3.3
  // C.11.2.1.1), whatever values the entries take.
  const struct Case {
    const char* fixture;
    const char* tool;
    const char* options;
    int tolerance;
    size_t padded;  // the first pixels hold the Pixel Padding Value: black
  } cases[] = {
      {"overlay12.dcm", "dcm2pnm", "+Wm", 0, 0},
      {"overlay12_rle.dcm", "dcm2pnm", "+Wm", 0, 0},
      {"stored6.dcm", "dcm2pnm", "+Wi 1", 0, 0},
      {"signed12.dcm", "dcm2pnm", "+Wm", 0, 0},
      {"signed12_jpeg.dcm", "dcmj2pnm", "+Wm", 0, 0},
      {"signed8.dcm", "dcm2pnm", "+Wm", 0, 0},
      {"unsigned32.dcm", "dcm2pnm", "+Wm", 0, 0},
      {"stored8_mono1_padding.dcm", "dcm2pnm", "+Ww 128 256", 0, 3},
      // 16-bit values below 255 take their own range, not that of 8-bit data.
      {"grey16_189.dcm", "dcm2pnm", "+Wm", 0, 0},
      // The VOI LUT's input is the modality value: stored 7 is -1017, entry 7.
      {"ct_voi_lut.dcm", "dcm2pnm", "+Wl 1", 0, 0},
      {"voi_lut32.dcm", "dcm2pnm", "+Wl 1", 0, 0},
      // Entries 0..127 of 8 bits show at most half bright, 100..1465 of 12 bits at most a third.
      {"voi_lut8_half.dcm", "dcm2pnm", "+Wl 1", 0, 0},
      {"voi_lut12_part.dcm", "dcm2pnm", "+Wl 1", 0, 0},
      {"voi_lut12_part_mono1.dcm", "dcm2pnm", "+Wl 1", 0, 0},
      // 8-bit entries stored two to a word, as with 8 bits allocated.
      {"voi_lut8_packed.dcm", "dcm2pnm", "+Wl 1", 0, 0},
      // Padding outside the samples' range is black, not the end of the range it lies beyond.
      {"grey32_mono1_padding_below.dcm", "dcm2pnm", "+Wi 1", 0, 3},
      {"grey32_mono2_padding_above.dcm", "dcm2pnm", "+Wi 1", 0, 3},
      {"signed32_mono1_padding.dcm", "dcm2pnm", "+Wm", 0, 3},
      // Under a VOI LUT the padding value is a value like any other: the LUT's entry for it (its
      // first entry for padding below the LUT's first value), however far it lies from the
      // frame's range.
      {"cr_voi_lut_padding.dcm", "dcm2pnm", "+Wl 1", 0, 0},
      {"cr_voi_lut_padding_mono1.dcm", "dcm2pnm", "+Wl 1", 0, 0},
      {"ct_voi_lut_padding.dcm", "dcm2pnm", "+Wl 1", 0, 0},
      {"voi_lut32_padding.dcm", "dcm2pnm", "+Wl 1", 0, 0},
      // 8 bits allocated with 6 or 7 stored show 0..2^BitsStored - 1 through the window of that
      // range, as 8 stored bits show 0..255 through 128/256.
      {"stored6_mono2.dcm", "dcm2pnm", "+Ww 32 64", 0, 0},
      {"stored6_mono1.dcm", "dcm2pnm", "+Ww 32 64", 0, 0},
      {"stored7_mono2.dcm", "dcm2pnm", "+Ww 64 128", 0, 0},
      {"stored7_mono1.dcm", "dcm2pnm", "+Ww 64 128", 0, 0},
      // A Largest Image Pixel Value is a US or SS: 65535 cannot bound an RT Dose of
      // 0..1,260,105, which shows its whole range with a window and without.
      {"rtdose32.dcm", "dcm2pnm", "+Wm", 0, 0},
      {"rtdose32_window.dcm", "dcm2pnm", "+Wi 1", 0, 0},
      // Signed 32-bit samples all beyond +-2^28 have a range of their own.
      {"signed32_above_2e28.dcm", "dcm2pnm", "+Wm", 0, 0},
      {"signed32_below_2e28.dcm", "dcm2pnm", "+Wm", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Pnm oracle = Dcmtk(c.tool, std::string(c.options) + " +opb", c.fixture);
    ExpectViewAndThumbnail(c.fixture, oracle.values, 1, c.tolerance, c.padded);
  }
}

TEST(PixelRendering, Grey32MonochromeOneFramesAreMarkedInverted) {
  // 32-bit grey frames have a route of their own, beside the 8- and 16-bit ones; the renderings
  // above show them inverted, their padding black.
  for (const char* fixture : {"signed32_mono1_padding.dcm", "grey32_mono1_padding_below.dcm"}) {
    SCOPED_TRACE(fixture);
    const auto file = ReadPixelFixture(fixture);
    const MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetBuffer()->m_Inverted, 1);
    EXPECT_EQ(frame->GetBuffer()->m_Kind, ImageKind::Gray32);
  }
}

TEST(PixelRendering, ColourAsStored) {
  // Palettes from the first mapped value, exactly DCMTK's, also 8-bit entries each in a 16-bit
  // word (65536 of them, or 256 whose high bytes are not zero); a VOI LUT Sequence or a window is
  // for grey frames, so colour that carries one shows as stored; 16-bit RGB keeps the top 8 of
  // its stored bits below High Bit 15; partial-range YCbCr spans 0..255 (DCMTK's matrix differs
  // from the inverse of the standard's by a level).
  const struct Case {
    const char* fixture;
    int tolerance;
  } cases[] = {
      {"palette8_first100.dcm", 0},
      {"palette16_first100.dcm", 0},
      {"palette16_voi_lut.dcm", 0},
      {"palette16_words8.dcm", 0},
      {"palette8_words8.dcm", 0},
      {"rgb_window.dcm", 0},
      {"rgb16_high_bit15.dcm", 0},
      {"ybr_partial_422.dcm", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ExpectViewAndThumbnail(c.fixture, Dcmtk("dcm2pnm", "+opb", c.fixture).values, 3, c.tolerance);
  }
}

TEST(PixelRendering, DecimalWindowsOfScaledData) {
  // Slope 0.001 and the window 1.5/1.2 on modality values: LINEAR (c - 0.5 -+ (w - 1) / 2,
  // 0.9..1.1) and LINEAR_EXACT (c -+ w / 2, 0.9..2.1). DCMTK works on whole modality values
  // here and has no LINEAR_EXACT, so pydicom's windowing is the oracle; it rounds where the
  // view cuts.
  for (const char* fixture : {"scaled_window.dcm", "scaled_window_exact.dcm"}) {
    SCOPED_TRACE(fixture);
    ExpectViewAndThumbnail(fixture, PydicomWindow(fixture).values, 1, 1);
  }
}
