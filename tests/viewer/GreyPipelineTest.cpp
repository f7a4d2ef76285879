// The one home of the grey pipeline (imaging/GreyPipeline.h), held by one table: objects with
// every kind of modality step (rescale, negative slope, Modality LUT) and VOI step (stated
// window with each VOI LUT Function, computed window, VOI LUT), and for some stored values the
// modality values and grey levels the standard's formulas give (PS3.3 C.11.1, C.11.2.1.2.1,
// C.11.2.1.3; worked out by hand), the window the overlay shows; the view, the thumbnail and the
// overlay take them from that home, and DCMTK's dcm2pnm renders the same object alike where it
// has such a rendering; the conversions that write a grey frame as colour or 8-bit samples
// write those levels too.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/ImageObjects.h"
#include "common/PixelFixtures.h"
#include "common/ScratchFolder.h"
#include "imaging/FrameAccess.h"
#include "imaging/GreyPipeline.h"
#include "imaging/NativePixelData.h"
#include "viewer/ImageAnnotations.h"
#include "viewer/ImageRendering.h"
#include "viewer/ViewImage.h"
#include "viewer/ViewThumbnail.h"

namespace {

struct Case {
  const char* what;
  const char* photometric = "MONOCHROME2";
  uint16_t bits = 16;
  bool isSigned = false;
  const char* intercept = nullptr;  // with the slope: the rescale, none when null
  const char* slope = nullptr;
  std::vector<uint16_t> modalityLut = {};  // 16-bit entries from stored value 2
  const char* centre = nullptr;            // with the width: the stated window, none when null
  const char* width = nullptr;
  const char* function = nullptr;        // VOI LUT Function
  std::vector<uint16_t> voiLut = {};     // 8-bit entries from modality value 0
  std::vector<int64_t> stored;
  std::vector<double> modality;
  std::vector<int> grey;
  int shownCentre, shownWidth;  // the overlay's WL and WW
  const char* dcmtk = nullptr;   // dcm2pnm's VOI option for the view's choice; null where it has none
};

std::string PixelBytes(const Case& c) {
  std::string bytes;
  for (int64_t v : c.stored) {
    if (c.bits == 8) bytes += static_cast<char>(v);
    else if (c.bits == 16) bytes += ImageObject::Words({static_cast<uint16_t>(v)});
    else bytes += ImageObject::Long(static_cast<uint32_t>(v));
  }
  return bytes;
}

ImageObject ObjectOf(const Case& c) {
  ImageObject object(1, static_cast<uint16_t>(c.stored.size()), c.bits, c.photometric);
  object.Set(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7").Set(0x0008, 0x0018, "UI", "2.999.30.1");
  if (c.isSigned) object.Signed();
  if (c.intercept) object.Rescale(c.intercept, c.slope);
  if (!c.modalityLut.empty()) object.Sequence(0x3000, ImageObject::LutItem(2, c.modalityLut));
  if (c.centre) object.Window(c.centre, c.width);
  if (c.function) object.Text(0x0028, 0x1056, "CS", c.function);
  if (!c.voiLut.empty()) object.Sequence(0x3010, ImageObject::LutItem(0, c.voiLut, 8));
  return object.Pixels(PixelBytes(c));
}

// The grey level of every pixel of a rendering (whose three channels must agree).
std::vector<int> Levels(const BgrxImage* image) {
  std::vector<int> levels;
  if (!image) return levels;
  for (size_t i = 0; i < image->pixels.size(); i += 4) {
    EXPECT_TRUE(image->pixels[i] == image->pixels[i + 1] && image->pixels[i + 1] == image->pixels[i + 2]);
    levels.push_back(image->pixels[i]);
  }
  return levels;
}

std::vector<uint16_t> SquareRootLut() {
  std::vector<uint16_t> entries;
  for (int i = 0; i < 256; ++i) entries.push_back(static_cast<uint16_t>(std::lround(std::sqrt(i / 255.0) * 255)));
  return entries;
}

// The objects of the pipeline's table; for some stored values their modality values and grey
// levels, and the window the overlay shows.
const std::vector<Case>& PipelineCases() {
  const std::vector<uint16_t> rising = {0, 100, 200, 300, 400, 500, 600, 700};
  const std::vector<uint16_t> falling = {700, 600, 500, 400, 300, 200, 100, 0};
  static const std::vector<Case> cases = {
      {.what = "CT, HU = stored - 1024, through its window 40/400",
       .intercept = "-1024", .slope = "1", .centre = "40", .width = "400",
       .stored = {864, 1000, 1064, 1263, 1264}, .modality = {-160, -24, 40, 239, 240}, .grey = {0, 86, 127, 255, 255},
       .shownCentre = 40, .shownWidth = 400, .dcmtk = "+Wi 1"},
      {.what = "a CT slice of air (HU -1024..-964) keeps the series window",
       .intercept = "-1024", .slope = "1", .centre = "40", .width = "400",
       .stored = {0, 30, 60}, .modality = {-1024, -994, -964}, .grey = {0, 0, 0},
       .shownCentre = 40, .shownWidth = 400, .dcmtk = "+Wi 1"},
      {.what = "a CT slice of soft tissue (HU 0..80) too",
       .intercept = "-1024", .slope = "1", .centre = "40", .width = "400",
       .stored = {1024, 1064, 1104}, .modality = {0, 40, 80}, .grey = {102, 127, 153},
       .shownCentre = 40, .shownWidth = 400, .dcmtk = "+Wi 1"},
      {.what = "an MR noise slice keeps the series window 600/1200",
       .centre = "600", .width = "1200",
       .stored = {0, 20, 40}, .modality = {0, 20, 40}, .grey = {0, 4, 8},
       .shownCentre = 600, .shownWidth = 1200, .dcmtk = "+Wi 1"},
      {.what = "a narrow window: c - 0.5 -+ (w - 1) / 2",
       .centre = "2000", .width = "17",
       .stored = {1991, 1992, 2000, 2007, 2008}, .modality = {1991, 1992, 2000, 2007, 2008}, .grey = {0, 7, 135, 247, 255},
       .shownCentre = 2000, .shownWidth = 17, .dcmtk = "+Wi 1"},
      {.what = "a negative slope turns the polarity",
       .intercept = "1000", .slope = "-1", .centre = "500", .width = "200",
       .stored = {0, 400, 500, 600, 1000}, .modality = {1000, 600, 500, 400, 0}, .grey = {255, 255, 128, 0, 0},
       .shownCentre = 500, .shownWidth = 200, .dcmtk = "+Wi 1"},
      {.what = "a Modality LUT, then the window in its values",
       .modalityLut = rising, .centre = "350", .width = "700",
       .stored = {0, 2, 5, 9, 20}, .modality = {0, 0, 300, 700, 700}, .grey = {0, 0, 109, 255, 255},
       .shownCentre = 350, .shownWidth = 700, .dcmtk = "+Wi 1"},
      {.what = "a falling Modality LUT without a window: the range of its values",
       .modalityLut = falling,
       .stored = {0, 2, 5, 9, 20}, .modality = {700, 700, 400, 0, 0}, .grey = {255, 255, 145, 0, 0},
       .shownCentre = 350, .shownWidth = 701, .dcmtk = "+Wm"},
      {.what = "SIGMOID", .centre = "100", .width = "50", .function = "SIGMOID",
       .stored = {0, 100, 125, 200}, .modality = {0, 100, 125, 200}, .grey = {0, 127, 224, 254},
       .shownCentre = 100, .shownWidth = 50, .dcmtk = "+Wi 1"},
      {.what = "LINEAR_EXACT: c -+ w / 2", .centre = "100", .width = "50", .function = "LINEAR_EXACT",
       .stored = {75, 76, 100, 125, 126}, .modality = {75, 76, 100, 125, 126}, .grey = {0, 5, 127, 255, 255},
       .shownCentre = 100, .shownWidth = 50},
      {.what = "a width below 1 gives the range window", .centre = "100", .width = "0.5",
       .stored = {10, 20, 30}, .modality = {10, 20, 30}, .grey = {0, 127, 255},
       .shownCentre = 20, .shownWidth = 21, .dcmtk = "+Wm"},
      {.what = "a 0/1 mask in 16 bits: its own range",
       .stored = {0, 1}, .modality = {0, 1}, .grey = {0, 255},
       .shownCentre = 1, .shownWidth = 2, .dcmtk = "+Wm"},
      {.what = "MONOCHROME1: the window's output inverted before it is cut", .photometric = "MONOCHROME1",
       .centre = "40", .width = "400",
       .stored = {100, 300, 0}, .modality = {100, 300, 0}, .grey = {88, 0, 152},
       .shownCentre = 40, .shownWidth = 400, .dcmtk = "+Wi 1"},
      {.what = "decimal window of scaled data", .intercept = "0", .slope = "0.001", .centre = "1.5", .width = "1.2",
       .stored = {850, 1000, 1050, 1200}, .modality = {0.85, 1, 1.05, 1.2}, .grey = {0, 127, 191, 255},
       .shownCentre = 1, .shownWidth = 1},
      {.what = "32-bit grey through its window", .bits = 32, .isSigned = true, .centre = "0", .width = "200001",
       .stored = {-100000, 0, 100000}, .modality = {-100000, 0, 100000}, .grey = {0, 127, 255},
       .shownCentre = 0, .shownWidth = 200001, .dcmtk = "+Wi 1"},
      {.what = "a VOI LUT on 8-bit grey", .bits = 8, .voiLut = SquareRootLut(),
       .stored = {0, 4, 8, 12}, .modality = {0, 4, 8, 12}, .grey = {0, 32, 45, 55},
       .shownCentre = 128, .shownWidth = 256, .dcmtk = "+Wl 1"},
      {.what = "a VOI LUT on 16-bit grey", .voiLut = SquareRootLut(),
       .stored = {0, 4, 8, 300}, .modality = {0, 4, 8, 300}, .grey = {0, 32, 45, 255},
       .shownCentre = 150, .shownWidth = 301, .dcmtk = "+Wl 1"},
      {.what = "width 1: a threshold at c - 0.5", .centre = "100", .width = "1",
       .stored = {0, 99, 100, 200}, .modality = {0, 99, 100, 200}, .grey = {0, 0, 255, 255},
       .shownCentre = 100, .shownWidth = 1, .dcmtk = "+Wi 1"},
      {.what = "width 2: one value between the ends", .centre = "100.5", .width = "2",
       .stored = {0, 99, 100, 101, 200}, .modality = {0, 99, 100, 101, 200}, .grey = {0, 0, 127, 255, 255},
       .shownCentre = 100, .shownWidth = 2, .dcmtk = "+Wi 1"},
      {.what = "MONOCHROME1 under LINEAR_EXACT", .photometric = "MONOCHROME1", .centre = "100", .width = "50",
       .function = "LINEAR_EXACT",
       .stored = {75, 100, 126}, .modality = {75, 100, 126}, .grey = {255, 127, 0},
       .shownCentre = 100, .shownWidth = 50},
  };
  return cases;
}

// dcm2pnm's rendering of the case's object through its VOI option.
std::vector<int> DcmtkLevels(const Case& c, const ScratchFolder& scratch) {
  const std::string path = scratch.WriteFile("object.dcm", ObjectOf(c).Stream());
  const Pnm oracle = ReadPnm("dcm2pnm " + std::string(c.dcmtk) + " +opb '" + path + "'");
  return std::vector<int>(oracle.values.begin(), oracle.values.end());
}

}  // namespace

TEST(GreyPipeline, OneHomeForTheViewTheThumbnailsAndTheOverlay) {
  const ScratchFolder scratch;
  for (const Case& c : PipelineCases()) {
    SCOPED_TRACE(c.what);
    const ImageObject object = ObjectOf(c);
    const std::unique_ptr<CDicomFile> file = object.Read();
    const MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);

    const ModalityStep modality = ModalityStepOf(file.get());
    const GreyPipeline pipeline =
        GreyPipelineOf(file.get(), *frame->GetBuffer(), file->IsMonochrome1(), file->HasVOILUT(), 0);
    std::vector<int> levels;
    for (size_t i = 0; i < c.stored.size(); ++i) {
      EXPECT_NEAR(modality(c.stored[i]), c.modality[i], 1e-9) << "stored " << c.stored[i];
      levels.push_back(pipeline(c.stored[i]));
    }
    EXPECT_EQ(levels, c.grey);

    EXPECT_EQ(Levels(RenderFrameForView(file.get(), frame).get()), c.grey) << "the view";
    EXPECT_EQ(Levels(CreateThumbnailBitmap(file.get()).get()), c.grey) << "the thumbnail";
    int32_t centre = 0, width = 0;
    AnnotationWindow(*file, frame, centre, width);
    EXPECT_EQ(centre, c.shownCentre) << "the overlay";
    EXPECT_EQ(width, c.shownWidth) << "the overlay";

    if (c.dcmtk) {
      EXPECT_EQ(DcmtkLevels(c, scratch), c.grey) << "DCMTK";
    }
  }
}

TEST(GreyPipeline, ConversionsWriteTheLevelsTheViewShows) {
  // A grey frame whose data set's samples are colour (RGB, ARGB, PALETTE COLOR's grey ramp) is
  // written at the levels the view shows it at, and DCMTK renders it at; 8-bit grey samples too,
  // not inverted where the data set is MONOCHROME1, since the data set inverts them.
  struct Written {
    const char* photometric;  // null: the frame's own
    uint16_t samples, bits;
    bool (*build)(CDicomFile&, const std::vector<MCImage*>&, CDicomTag7FE0&);
    size_t level, step;  // where the first pixel's level is, and how far the next one is
  };
  const Written targets[] = {
      {"RGB", 3, 8, BuildNativeRgbFrames, 0, 3},
      {"ARGB", 4, 8, BuildNativeArgbFrames, 1, 4},
      {"PALETTE COLOR", 1, 16, BuildNativePaletteFrames, 0, 2},
      {nullptr, 1, 8, BuildNativeMonochromeFrames, 0, 1},
  };
  const ScratchFolder scratch;
  for (const Case& c : PipelineCases()) {
    if (c.bits == 8) continue;  // 8-bit frames are written as held
    SCOPED_TRACE(c.what);
    const std::unique_ptr<CDicomFile> file = ObjectOf(c).Read();
    MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);
    const bool mono1 = file->IsMonochrome1();
    const auto view = [&](bool invert) {
      return Levels(RenderImageToBitmap(file.get(), frame, invert, file->HasVOILUT(), 0).get());
    };
    const std::vector<int> shown = view(mono1), dcmtk = c.dcmtk ? DcmtkLevels(c, scratch) : std::vector<int>();
    for (const Written& target : targets) {
      // Only RGB has a depth for 32-bit grey.
      if (c.bits == 32 && target.build != BuildNativeRgbFrames) continue;
      SCOPED_TRACE(target.photometric ? target.photometric : "8-bit grey");
      ImageObject object = ObjectOf(c);
      object.US(0x0002, target.samples).US(0x0100, target.bits);
      if (target.photometric) object.Text(0x0028, 0x0004, "CS", target.photometric);
      const std::unique_ptr<CDicomFile> written = object.Read();
      uint32_t size = 0;
      MCImage copy(CopyImageBuffer(frame->GetBuffer(), size));  // the palette builder converts it in place
      CDicomTag7FE0 pixelData;
      ASSERT_TRUE(target.build(*written, {&copy}, pixelData));
      ASSERT_EQ(pixelData.m_Frames.size(), 1u);
      std::vector<int> levels;
      for (size_t i = 0; i < c.stored.size(); ++i)
        levels.push_back(pixelData.m_Frames[0].get()[target.level + i * target.step]);
      if (!target.photometric && mono1) {
        EXPECT_EQ(levels, view(false));
        continue;
      }
      EXPECT_EQ(levels, shown) << "the view";
      if (c.dcmtk) {
        EXPECT_EQ(levels, dcmtk) << "DCMTK";
      }
    }
  }
}

TEST(GreyPipeline, WindowsOfEveryFunction) {
  // The window's output before it is cut, at and around its ends.
  const struct Case {
    const char* what;
    VoiWindow window;
    std::vector<double> inputs;
    std::vector<double> outputs;
  } cases[] = {
      {"LINEAR 40/400: -160 and below black, above 239 white", {40, 400, VoiFunction::Linear},
       {-161, -160, -159.5, 39.5, 239, 239.5}, {0, 0, 255.0 / 798, 127.5, 255, 255}},
      {"LINEAR of width 1: a threshold at c - 0.5", {100, 1, VoiFunction::Linear}, {99, 99.5, 99.6, 100}, {0, 0, 255, 255}},
      {"LINEAR_EXACT 100/50", {100, 50, VoiFunction::LinearExact}, {75, 87.5, 100, 125, 125.1}, {0, 63.75, 127.5, 255, 255}},
      {"SIGMOID 100/50", {100, 50, VoiFunction::Sigmoid}, {100, 125}, {127.5, 255 / (1 + std::exp(-2.0))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.inputs.size(); ++i)
      EXPECT_NEAR(WindowOutput(c.window, c.inputs[i]), c.outputs[i], 1e-9) << c.inputs[i];
  }
}
