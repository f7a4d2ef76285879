// Window/level rendering: every kind of frame through its path, the VOI LUT, the Pixel Padding
// Value and MONOCHROME1 inversion, and real fixtures against DCMTK's rendering of the same
// files.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/ImageObjects.h"
#include "common/PixelFixtures.h"
#include "imaging/FrameAccess.h"
#include "imaging/Image.h"
#include "viewer/ImageRendering.h"

namespace {

struct Bgr {
  int blue, green, red;
  bool operator==(const Bgr&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Bgr& p) {
  return out << "(" << p.blue << ", " << p.green << ", " << p.red << ")";
}

Bgr PixelAt(const BgrxImage& image, size_t index) {
  const uint8_t* p = image.pixels.data() + 4 * index;
  return {p[0], p[1], p[2]};
}

Bgr GreyPixel(int value) { return {value, value, value}; }

// A frame of the samples (one row unless told) with the window and range given.
template <typename Sample>
std::unique_ptr<MCImage> GreyFrame(const std::vector<Sample>& samples, bool isSigned, int32_t minimum, int32_t maximum,
                                   int32_t centre, int32_t width, uint32_t rows = 1) {
  const int bits = static_cast<int>(8 * sizeof(Sample));
  const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
  const uint32_t columns = static_cast<uint32_t>(samples.size()) / rows;
  auto frame = bits == 32 ? std::make_unique<MCImage>(bytes, columns, rows, isSigned, 0, 0, 0, 0)
                          : std::make_unique<MCImage>(bytes, columns, rows, bits, isSigned, 0, 0, 0, 0);
  ImageBuffer& buffer = *frame->GetBuffer();
  buffer.m_Minimum = minimum;
  buffer.m_Maximum = maximum;
  buffer.m_WindowCenter = centre;
  buffer.m_WindowWidth = width;
  return frame;
}

std::vector<Bgr> Render(const MCImage& frame, bool invert, const CDicomHeader* file = nullptr) {
  const std::unique_ptr<BgrxImage> image = RenderImageToD2DBitmap(file, &frame, invert, file && file->HasVOILUT());
  std::vector<Bgr> pixels;
  if (!image) return pixels;
  for (size_t i = 0; i < static_cast<size_t>(image->width) * image->height; ++i) pixels.push_back(PixelAt(*image, i));
  return pixels;
}

std::string Chars(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

}  // namespace

TEST(ImageRendering, GreyValuesThroughTheWindow) {
  const struct Case {
    const char* what;
    bool isSigned;
    int32_t minimum, maximum, centre, width;
    bool invert;
    std::vector<int> samples;
    std::vector<int> expected;
  } cases[] = {
      // Without a data set the frame's own window shows its values (PS3.3 C.11.2.1.2.1).
      {"CT window 40/400", false, 0, 4095, 40, 400, false, {0, 40, 200, 4095}, {102, 127, 230, 255}},
      {"the same inverted", false, 0, 4095, 40, 400, true, {40, 200, 4095}, {127, 24, 0}},
      {"width 1 at 100: a threshold at 99.5", false, 0, 4095, 100, 1, false, {99, 100, 101}, {0, 255, 255}},
      {"width 0: the range's window", false, 100, 300, 100, 0, false, {100, 200, 300}, {0, 127, 255}},
      {"signed", true, -1000, 1000, 0, 200, false, {-1000, 0, 1000}, {0, 128, 255}},
      {"signed, inverted", true, -1000, 1000, 0, 200, true, {0}, {126}},
      {"values outside the range are held to it", true, -100, 100, 0, 1000, false, {-1000, 1000}, {102, 153}},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> samples;
    for (int v : c.samples) samples.push_back(static_cast<uint16_t>(v));
    const auto frame = GreyFrame(samples, c.isSigned, c.minimum, c.maximum, c.centre, c.width);
    std::vector<Bgr> expected;
    for (int v : c.expected) expected.push_back(GreyPixel(v));
    EXPECT_EQ(Render(*frame, c.invert), expected) << c.what;
  }
}

TEST(ImageRendering, Grey32ValuesOverTheWholeRange) {
  // A frame whose values span all 32-bit numbers builds no table of 2^32 entries: inside a
  // narrow window as inside one as wide as the range, the ends are black and white.
  const std::vector<int32_t> samples = {INT32_MIN, -200, 0, INT32_MAX};
  const struct Case {
    const char* what;
    int32_t centre, width;
    bool invert;
    std::vector<int> expected;
  } cases[] = {
      {"narrow window", 0, 400, false, {0, 0, 127, 255}},
      {"narrow window, inverted (MONOCHROME1)", 0, 400, true, {255, 255, 127, 0}},
      {"window as wide as the range", 0, INT32_MAX, false, {0, 127, 127, 255}},
  };
  for (const Case& c : cases) {
    const auto frame = GreyFrame(samples, true, INT32_MIN, INT32_MAX, c.centre, c.width);
    std::vector<Bgr> expected;
    for (int v : c.expected) expected.push_back(GreyPixel(v));
    EXPECT_EQ(Render(*frame, c.invert), expected) << c.what;
  }
  // Unsigned values above the largest signed one are held to the maximum.
  const auto unsignedFrame = GreyFrame(std::vector<uint32_t>{1000, 4000000000u}, false, 0, INT32_MAX, 1000, 2000);
  EXPECT_EQ(Render(*unsignedFrame, false), (std::vector<Bgr>{GreyPixel(127), GreyPixel(255)}));
}

TEST(ImageRendering, PaletteColourFramesAreNeverInverted) {
  // A 16-bit palette frame as the decoder makes it (range 0..0, window 128/256): its entries
  // as they are, whatever the window; a value past the last entry takes the last entry.
  const uint8_t red[2] = {0, 255}, green[2] = {128, 0}, blue[2] = {255, 0};
  const std::vector<uint16_t> values = {0, 1, 7};
  const MCImage palette16(reinterpret_cast<const uint8_t*>(values.data()), 3, 1, 2, red, green, blue);
  const std::vector<Bgr> expected16 = {{255, 128, 0}, {0, 0, 255}, {0, 0, 255}};
  EXPECT_EQ(Render(palette16, false), expected16);
  EXPECT_EQ(Render(palette16, true), expected16);

  // An 8-bit frame with a colour palette and the window 128/256: its entries as they are.
  const uint8_t indexes[2] = {0, 5};
  MCImage palette8(indexes, 2, 1, 8, false, 0, 255, 0, 0);
  uint8_t entries[1024] = {};
  entries[4 * 5 + 0] = 255;                       // entry 5: pure red
  entries[4 * 0 + 1] = entries[4 * 0 + 2] = 128;  // entry 0: cyan-ish
  ASSERT_TRUE(palette8.SetPalette(entries));
  const std::vector<Bgr> expected8 = {{128, 128, 0}, {0, 0, 255}};
  EXPECT_EQ(Render(palette8, false), expected8);
  EXPECT_EQ(Render(palette8, true), expected8);
}

TEST(ImageRendering, EightBitGreyAndColourFrames) {
  // 8-bit grey with the window 128/256 of its 0..255: every value itself.
  const uint8_t grey[3] = {0, 128, 255};
  const MCImage grey8(grey, 3, 1, 8, false, 0, 255, 0, 0);
  EXPECT_EQ(Render(grey8, false), (std::vector<Bgr>{GreyPixel(0), GreyPixel(128), GreyPixel(255)}));
  EXPECT_EQ(Render(grey8, true), (std::vector<Bgr>{GreyPixel(255), GreyPixel(127), GreyPixel(0)}));

  // Colour is shown as stored, whatever window its frame carries and whether or not asked to
  // invert: no VOI for colour (PS3.3 C.11.2).
  const uint8_t rgb[9] = {255, 0, 0, 128, 128, 128, 0, 0, 0};
  const MCImage colour24(rgb, 3, 1, 24, false, 0, 255, 40, 400);
  const std::vector<Bgr> asStored = {{0, 0, 255}, GreyPixel(128), GreyPixel(0)};
  EXPECT_EQ(Render(colour24, false), asStored);
  EXPECT_EQ(Render(colour24, true), asStored);

  // 32-bit colour: the fourth byte is skipped.
  const uint8_t rgba[4] = {255, 0, 0, 77};
  const MCImage colour32(rgba, 1, 1, 32, false, 0, 255, 0, 0);
  EXPECT_EQ(Render(colour32, false), (std::vector<Bgr>{{0, 0, 255}}));
}

TEST(ImageRendering, EveryRowIsConverted) {
  // Rows run in parallel blocks: a tall frame whose rows alternate between two values shows
  // each row with its own value; a frame of one row is converted too.
  for (const uint32_t rows : {300u, 1u}) {
    const uint32_t columns = 7;
    std::vector<uint16_t> samples;
    for (uint32_t r = 0; r < rows; ++r) samples.insert(samples.end(), columns, r % 2 ? 4095 : 0);
    const auto frame = GreyFrame(samples, false, 0, 4095, 40, 400, rows);
    const std::unique_ptr<BgrxImage> image = RenderImageToD2DBitmap(nullptr, frame.get(), false, false);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 7);
    ASSERT_EQ(image->height, static_cast<int32_t>(rows));
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < columns; ++c) {
        ASSERT_EQ(PixelAt(*image, r * columns + c), GreyPixel(r % 2 ? 255 : 102)) << r;
        ASSERT_EQ(image->pixels[4 * (r * columns + c) + 3], 255);
      }
  }
}

TEST(ImageRendering, MissingFramesRenderNothing) {
  EXPECT_EQ(RenderImageToD2DBitmap(nullptr, nullptr, false, false), nullptr);
  const MCImage empty;
  EXPECT_EQ(RenderImageToD2DBitmap(nullptr, &empty, false, false), nullptr);
}

TEST(ImageRendering, PixelPaddingRendersBlack) {
  // The padding value lies outside the frame's range (the range leaves padding out): it is
  // black, also for MONOCHROME1, rather than the inverted end of the range.
  for (const char* photometric : {"MONOCHROME1", "MONOCHROME2"}) {
    SCOPED_TRACE(photometric);
    const auto file = ImageObject(1, 3, 16, photometric)
                          .Window("1500", "1000")
                          .US(0x0120, 0)
                          .Pixels(ImageObject::Samples16({0, 1000, 1500}))
                          .Read();
    MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->GetBuffer()->m_Minimum, 1000);
    const bool mono1 = file->IsMonochrome1();
    EXPECT_EQ(Render(*frame, mono1, file.get()),
              (std::vector<Bgr>{GreyPixel(0), GreyPixel(mono1 ? 255 : 0), GreyPixel(127)}));
  }
  // 8-bit frames as well.
  const auto eight = ImageObject(1, 2, 8, "MONOCHROME2").US(0x0120, 50).Pixels(Chars({50, 128})).Read();
  MCImage* frame8 = GetFrame(*eight, 0);
  ASSERT_NE(frame8, nullptr);
  EXPECT_EQ(Render(*frame8, false, eight.get()), (std::vector<Bgr>{GreyPixel(0), GreyPixel(128)}));
}

TEST(ImageRendering, VoiLutReplacesTheWindow) {
  const struct Case {
    const char* what;
    std::vector<uint16_t> entries;
    uint16_t bits;
    bool monochrome1;
    std::vector<int> expected;  // for the values 50, 100, 101, 500 and the padding value 7
  } cases[] = {
      // Index = value - 100, held within the entries; the output range of 12 bits, 0..4095,
      // maps onto 0..255 (entry x 256 / 4096), whatever part of it the entries take.
      {"a rising table", {0, 2000, 4000}, 12, false, {0, 0, 125, 250, 0}},
      {"the same for MONOCHROME1", {0, 2000, 4000}, 12, true, {255, 255, 130, 6, 255}},
      {"the same entries of 16 bits", {0, 2000, 4000}, 16, false, {0, 0, 7, 15, 0}},
      {"all entries equal", {300, 300, 300}, 12, false, {18, 18, 18, 18, 18}},
      {"all entries equal, of 8 bits", {77, 77}, 8, false, {77, 77, 77, 77, 77}},
  };
  const ScratchFolder scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageObject object = ImageObject(1, 5, 16, c.monochrome1 ? "MONOCHROME1" : "MONOCHROME2")
                                   .Sequence(0x3010, ImageObject::LutItem(100, c.entries, c.bits))
                                   .US(0x0120, 7)
                                   .Pixels(ImageObject::Samples16({50, 100, 101, 500, 7}));
    const auto file = object.Read();
    ASSERT_TRUE(file->HasVOILUT());
    MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr);
    std::vector<Bgr> expected;
    for (int v : c.expected) expected.push_back(GreyPixel(v));
    EXPECT_EQ(Render(*frame, c.monochrome1, file.get()), expected);
    const std::string path = scratch.WriteFile("object.dcm", object.Stream());
    const Pnm oracle = ReadPnm("dcm2pnm +Wl 1 +opb '" + path + "'");
    EXPECT_EQ(std::vector<int>(oracle.values.begin(), oracle.values.end()), c.expected) << "DCMTK";
  }
}

// Real CT, MR and MONOCHROME1 CR frames against DCMTK's rendering of the same files, through
// their stated windows (in modality values: CT HU, the CR's rescale by 0.684), or the min-max
// window of a CT that states none. DCMTK cuts the CR's modality values to whole numbers, the
// view does not: a level apart at most there.
TEST(ImageRendering, RealFramesAgreeWithDcmtk) {
  const struct Case {
    const char* name;
    const char* options;  // dcm2pnm's VOI choice, the view's
    int tolerance;
  } cases[] = {
      {"CT_small.dcm", "+Wm", 0},
      {"MR_small.dcm", "+Wi 1", 0},
      {"dicomdirtests/77654033/CR1/6154", "+Wi 1", 1},
      {"dicomdirtests/77654033/CR3/6278", "+Wi 1", 1},
      {"dicomdirtests/98892001/CT5N/2062", "+Wi 1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pnm oracle = ReadPnm("dcm2pnm " + std::string(c.options) + " +opb '" + PydicomTestFile(c.name) + "'");
    const Bytes bytes = ReadFileBytes(PydicomTestFile(c.name));
    CDicomFile file(bytes.data(), bytes.size());
    MCImage* frame = GetFrame(file, 0);
    ASSERT_NE(frame, nullptr);
    const std::unique_ptr<BgrxImage> image =
        RenderImageToD2DBitmap(&file, frame, file.IsMonochrome1(), file.HasVOILUT());
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, oracle.width);
    ASSERT_EQ(image->height, oracle.height);
    int worst = 0;
    std::set<int64_t> shades;
    for (size_t i = 0; i < oracle.values.size(); ++i) {
      const Bgr pixel = PixelAt(*image, i);
      ASSERT_TRUE(pixel.blue == pixel.green && pixel.green == pixel.red) << i;
      worst = std::max<int>(worst, static_cast<int>(std::abs(pixel.blue - oracle.values[i])));
      shades.insert(oracle.values[i]);
    }
    EXPECT_LE(worst, c.tolerance);
    EXPECT_GT(shades.size(), 20u) << "the frame should show more than a few shades";
  }
}
