// The rendering of frames whose pixels the data set defines with more than their container
// (stored bits, signs, 32-bit values, padding, VOI LUTs over modality values, palettes from
// their first mapped value, decimal windows of scaled data), against DCMTK's dcm2pnm and
// pydicom on the same files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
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

// dcm2pnm's options for the frame's own window on stored values: DCMTK's linear window
// (PS3.3 C.11.2.1.2.1) runs from c - 0.5 - (w - 1) / 2 to c - 0.5 + (w - 1) / 2, ours from lo
// to hi.
std::string SameWindow(const ImageBuffer& b) {
  const WindowBounds bounds = ComputeWindowBounds(b.m_WindowCenter, b.m_WindowWidth, b.m_Minimum, b.m_Maximum);
  char options[96];
  std::snprintf(options, sizeof options, "-M +Ww %.1f %lld", static_cast<double>(bounds.lo + bounds.hi + 1) / 2,
                static_cast<long long>(bounds.hi - bounds.lo + 1));
  return options;
}

// Every value within one of the oracle's, except the first `exact` ones, which must be 0.
void ExpectClose(const std::vector<int64_t>& ours, const std::vector<int64_t>& oracle, size_t exact = 0) {
  ASSERT_EQ(ours.size(), oracle.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    if (i < exact) EXPECT_EQ(ours[i], 0) << "pixel " << i;
    else EXPECT_LE(std::abs(ours[i] - oracle[i]), 1) << "pixel " << i << " DCMTK " << oracle[i];
  }
}

}  // namespace

TEST(PixelRendering, GreyFramesAsDcmtkRendersThem) {
  // DCMTK maps its window onto 0..255 and cuts, we add 0.5 first: one level apart at most.
  // Without window elements our window is the frame's range, as DCMTK's min-max window (+Wm)
  // over the stored values; narrow windows and padding (which DCMTK counts in its range) take
  // the frame's own window, translated (SameWindow).
  const struct Case {
    const char* fixture;
    const char* tool;
    const char* options;  // null: the frame's own window
    size_t padded;        // the first pixels hold the Pixel Padding Value: black
  } cases[] = {
      {"overlay12.dcm", "dcm2pnm", "-M +Wm", 0},
      {"overlay12_rle.dcm", "dcm2pnm", "-M +Wm", 0},
      {"stored6.dcm", "dcm2pnm", nullptr, 0},
      {"signed12.dcm", "dcm2pnm", "-M +Wm", 0},
      {"signed12_jpeg.dcm", "dcmj2pnm", "-M +Wm", 0},
      {"signed8.dcm", "dcm2pnm", "-M +Wm", 0},
      {"unsigned32.dcm", "dcm2pnm", "-M +Wm", 0},
      {"stored8_mono1_padding.dcm", "dcm2pnm", nullptr, 3},
      // The VOI LUT's input is the modality value: stored 7 is -1017, entry 7.
      {"ct_voi_lut.dcm", "dcm2pnm", "+Wl 1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto file = ReadPixelFixture(c.fixture);
    const MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);
    const auto image = RenderFrameForView(file.get(), frame);
    ASSERT_TRUE(image);
    const std::string options = c.options ? c.options : SameWindow(*frame->GetBuffer());
    const Pnm oracle = Dcmtk(c.tool, options + " +opb", c.fixture);
    ExpectClose(Rendered(*image, 1), oracle.values, c.padded);
  }
}

TEST(PixelRendering, Grey32MonochromeOneIsInvertedWithItsPaddingBlack) {
  // 32-bit grey frames have a route of their own, beside the 8- and 16-bit ones.
  const auto file = ReadPixelFixture("signed32_mono1_padding.dcm");
  const MCImage* frame = GetFrame(*file, 0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetBuffer()->m_Inverted, 1);
  const auto image = RenderFrameForView(file.get(), frame);
  ASSERT_TRUE(image);
  const Pnm oracle = Dcmtk("dcm2pnm", SameWindow(*frame->GetBuffer()) + " +opb", "signed32_mono1_padding.dcm");
  ExpectClose(Rendered(*image, 1), oracle.values, 3);
}

TEST(PixelRendering, PaletteColoursAsTheyAre) {
  // Colours from the first mapped value, exactly DCMTK's; a VOI LUT Sequence is for grey
  // frames, so the palette frame that carries one is shown in colour too, by the view and its
  // thumbnail alike.
  for (const char* fixture : {"palette8_first100.dcm", "palette16_first100.dcm", "palette16_voi_lut.dcm"}) {
    SCOPED_TRACE(fixture);
    const auto file = ReadPixelFixture(fixture);
    const MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);
    const Pnm oracle = Dcmtk("dcm2pnm", "+opb", fixture);
    const auto view = RenderFrameForView(file.get(), frame);
    ASSERT_TRUE(view);
    EXPECT_EQ(Rendered(*view, 3), oracle.values);
    const auto thumbnail = CreateThumbnailBitmap(file.get());
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(Rendered(*thumbnail, 3), oracle.values);
  }
}

TEST(PixelRendering, DecimalWindowsOfScaledDataAsTheirBounds) {
  // Slope 0.001 and the window 1.5/1.2: modality values 0.9 to 2.1 from black to white. (DCMTK
  // works on whole modality values here, so pydicom is the oracle.)
  const auto file = ReadPixelFixture("scaled_window.dcm");
  const MCImage* frame = GetFrame(*file, 0);
  ASSERT_NE(frame, nullptr);
  const auto image = RenderFrameForView(file.get(), frame);
  ASSERT_TRUE(image);
  ExpectClose(Rendered(*image, 1), PydicomExactWindow("scaled_window.dcm").values);
}
