// Window/level rendering: the window bounds, every kind of frame through its path, the VOI
// LUT, the Pixel Padding Value and MONOCHROME1 inversion, and real fixtures against an
// independent windowing of pydicom's pixel_array in numpy.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/CommandOutput.h"
#include "common/ImageObjects.h"
#include "common/TestPaths.h"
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

// A VOI LUT Sequence of one item: the descriptor (entry count, first mapped value, 16 bits)
// and the entries, all "US".
std::string VoiLutSequence(uint16_t firstMapped, const std::vector<uint16_t>& entries) {
  const std::string descriptor = ImageObject::Words({0x0028, 0x3002}) + "US" + ImageObject::Words({6}) +
                                 ImageObject::Words({static_cast<uint16_t>(entries.size()), firstMapped, 16});
  const std::string data = ImageObject::Words({0x0028, 0x3006}) + "US" +
                           ImageObject::Words({static_cast<uint16_t>(2 * entries.size())}) +
                           ImageObject::Words(entries);
  const std::string content = descriptor + data;
  return ImageObject::Words({0xFFFE, 0xE000}) + ImageObject::Long(static_cast<uint32_t>(content.size())) + content;
}

}  // namespace

TEST(WindowBounds, FromCentreWidthAndRange) {
  const struct Case {
    const char* what;
    int32_t centre, width, minimum, maximum;
    int64_t lo, hi;
  } cases[] = {
      {"a CT window inside the range", 40, 400, 0, 4095, -159, 241},
      {"width 0", 100, 0, 0, 4095, 101, 102},
      {"width 1", 100, 1, 0, 4095, 101, 102},
      {"a centre far above the maximum", 10000, 100, 0, 4095, 4094, 10051},
      {"a 16-bit palette frame as decoded", 128, 256, 0, 0, -1, 257},
      {"the default window of a colour frame", 128, 256, 0, 255, 1, 257},
  };
  for (const Case& c : cases) {
    const WindowBounds bounds = ComputeWindowBounds(c.centre, c.width, c.minimum, c.maximum);
    EXPECT_EQ(bounds.lo, c.lo) << c.what;
    EXPECT_EQ(bounds.hi, c.hi) << c.what;
  }
}

TEST(ImageRendering, GreyValuesThroughTheWindow) {
  const struct Case {
    const char* what;
    bool isSigned;
    int32_t minimum, maximum, centre, width;
    bool invert;
    std::vector<int> samples;
    std::vector<int> expected;
  } cases[] = {
      {"CT window 40/400", false, 0, 4095, 40, 400, false, {40, 200, 4095}, {127, 229, 255}},
      {"the same inverted", false, 0, 4095, 40, 400, true, {40, 200, 4095}, {128, 26, 0}},
      {"width 0 at 100", false, 0, 4095, 100, 0, false, {100, 101, 102, 103}, {0, 0, 255, 255}},
      {"width 1 at 100", false, 0, 4095, 100, 1, false, {101, 102}, {0, 255}},
      {"signed", true, -1000, 1000, 0, 200, false, {-1000, 0, 1000}, {0, 126, 255}},
      {"signed, inverted", true, -1000, 1000, 0, 200, true, {0}, {129}},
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
      {"narrow window, inverted (MONOCHROME1)", 0, 400, true, {255, 255, 128, 0}},
      {"window as wide as the range", 0, INT32_MAX, false, {0, 127, 128, 255}},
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
  const uint8_t grey[2] = {128, 255};
  const MCImage grey8(grey, 2, 1, 8, false, 0, 255, 0, 0);
  EXPECT_EQ(Render(grey8, false), (std::vector<Bgr>{GreyPixel(127), GreyPixel(253)}));
  EXPECT_EQ(Render(grey8, true), (std::vector<Bgr>{GreyPixel(128), GreyPixel(2)}));

  // 24 bits with the default window 128/256: lo = 1, hi = 257.
  const uint8_t rgb[6] = {255, 0, 0, 128, 128, 128};
  const MCImage colour24(rgb, 2, 1, 24, false, 0, 255, 0, 0);
  EXPECT_EQ(Render(colour24, false), (std::vector<Bgr>{{0, 0, 253}, GreyPixel(127)}));
  EXPECT_EQ(Render(colour24, true), (std::vector<Bgr>{{255, 255, 2}, GreyPixel(128)}));

  // 32-bit colour: the fourth byte is skipped.
  const uint8_t rgba[4] = {255, 0, 0, 77};
  const MCImage colour32(rgba, 1, 1, 32, false, 0, 255, 0, 0);
  EXPECT_EQ(Render(colour32, false), (std::vector<Bgr>{{0, 0, 253}}));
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
        ASSERT_EQ(PixelAt(*image, r * columns + c), GreyPixel(r % 2 ? 255 : 101)) << r;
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
              (std::vector<Bgr>{GreyPixel(0), GreyPixel(mono1 ? 255 : 0), GreyPixel(mono1 ? 128 : 127)}));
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
    bool monochrome1;
    std::vector<int> expected;  // for the values 50, 100, 101, 500 and the padding value 7
  } cases[] = {
      // Index = value - 100, held within the entries; the output range 0..4000 maps to 0..255.
      {"a rising table", {0, 2000, 4000}, false, {0, 0, 128, 255, 0}},
      {"the same for MONOCHROME1", {0, 2000, 4000}, true, {255, 255, 127, 0, 255}},
      {"all entries equal and above 255", {300, 300, 300}, false, {255, 255, 255, 255, 255}},
      {"all entries equal", {77, 77}, false, {77, 77, 77, 77, 77}},
  };
  for (const Case& c : cases) {
    const auto file = ImageObject(1, 5, 16, c.monochrome1 ? "MONOCHROME1" : "MONOCHROME2")
                          .Set(0x0028, 0x3010, "SQ", VoiLutSequence(100, c.entries))
                          .US(0x0120, 7)
                          .Pixels(ImageObject::Samples16({50, 100, 101, 500, 7}))
                          .Read();
    ASSERT_TRUE(file->HasVOILUT()) << c.what;
    MCImage* frame = GetFrame(*file, 0);
    ASSERT_NE(frame, nullptr) << c.what;
    std::vector<Bgr> expected;
    for (int v : c.expected) expected.push_back(GreyPixel(v));
    EXPECT_EQ(Render(*frame, c.monochrome1, file.get()), expected) << c.what;
  }
}

// Real CT, MR and MONOCHROME1 CR frames against numpy's windowing of pydicom's pixel_array.
TEST(ImageRendering, RealFramesAgreeWithNumpy) {
  const std::vector<std::string> names = {"CT_small.dcm", "MR_small.dcm", "dicomdirtests/77654033/CR1/6154",
                                          "dicomdirtests/77654033/CR3/6278", "dicomdirtests/98892001/CT5N/2062"};
  std::string command = "/usr/bin/python3 '" + SourceDir() + "/tests/viewer/render_oracle.py'";
  for (const std::string& name : names) command += " '" + PydicomTestFile(name) + "'";
  std::string output;
  ASSERT_TRUE(ReadCommandOutput(command + " </dev/null", output));
  std::istringstream lines(output);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    int width = 0, height = 0;
    std::string hex;
    lines >> width >> height >> hex;
    ASSERT_EQ(hex.size(), static_cast<size_t>(2 * width * height));

    std::ifstream in(PydicomTestFile(name), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CDicomFile file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    MCImage* frame = GetFrame(file, 0);
    ASSERT_NE(frame, nullptr);
    const std::unique_ptr<BgrxImage> image =
        RenderImageToD2DBitmap(&file, frame, file.IsMonochrome1(), file.HasVOILUT());
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    int worst = 0;
    std::set<int> shades;
    for (size_t i = 0; i < static_cast<size_t>(width * height); ++i) {
      const int expected = std::stoi(hex.substr(2 * i, 2), nullptr, 16);
      const Bgr pixel = PixelAt(*image, i);
      ASSERT_TRUE(pixel.blue == pixel.green && pixel.green == pixel.red) << i;
      worst = std::max(worst, std::abs(pixel.blue - expected));
      shades.insert(expected);
    }
    EXPECT_LE(worst, 1);
    EXPECT_GT(shades.size(), 20u) << "the frame should show more than a few shades";
  }
}
