#pragma once
// The overlay with the values of real studies as the main window shows them, for the view
// test that holds its texts at literal rectangles and for the screenshot program that keeps
// the pictures: a 64 x 64 MR shown at 528 % and a 512 x 512 CT at 66 % (an image view of
// 448 x 374 pixels, the size the main window gives it where these were seen, fits both
// frames into (55, 30)-(393, 368)), with a patient name of 62 characters, an institution of
// 52, a model name of 22, a Japanese name and a Hebrew and an Arabic series description. The
// pictures are checked at every screen scale: the rectangles are in the view's pixels, a
// picture drawn at scale 2 has two of its pixels to each of them.
#include <QColor>
#include <QFontMetricsF>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OverlayColours.h"
#include "common/ImageObjects.h"
#include "viewer/ImageAnnotations.h"

// One text of the overlay and the rectangle it must be drawn in.
struct OverlayText {
  const char* text;
  QRect rect;
};

struct OverlayScene {
  const char* name;  // the screenshot is overlay-<name>.png (overlay-<name>-scale2.png at scale 2)
  const char* what;
  std::function<std::unique_ptr<CDicomFile>()> object;
  int fontIncrement;
  const char* frameLine;           // whole, on one line or on several
  std::vector<OverlayText> texts;  // every text the overlay draws
};

inline const QSize kOverlaySceneView(448, 374);

namespace overlay_scenes {

inline std::string Gradient(uint16_t rows, uint16_t columns, uint16_t low, uint16_t high) {
  std::string bytes;
  bytes.reserve(size_t{rows} * columns * 2);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < columns; ++x) {
      const uint16_t value = static_cast<uint16_t>(low + (high - low) * (x + y) / (rows + columns));
      bytes.push_back(static_cast<char>(value & 0xFF));
      bytes.push_back(static_cast<char>(value >> 8));
    }
  return bytes;
}

// The 62 characters of a long German name with a prefix and a suffix; its ID is 20.
inline const char kLongName[] = "Hohenzollern-Sigmaringen^Maximiliane^Alexandra^^Prof. Dr. med.";
inline const char kLongId[] = "KIEL-2024-0000123456";
// Yamada Tarou in kanji and in hiragana: two component groups of a Japanese name.
inline const char kJapaneseName[] = "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E="
                                    "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86";

// An axial 64 x 64 MR slice of 3.6 mm pixels (UTF-8 texts).
inline ImageObject SmallMr(const std::string& name) {
  ImageObject object(64, 64, 16, "MONOCHROME2");
  object.Text(0x0008, 0x0005, "CS", "ISO_IR 192")
      .Set(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.4")
      .Set(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.8.498.11")
      .Text(0x0008, 0x0021, "DA", "20240315")
      .Text(0x0008, 0x0060, "CS", "MR")
      .Text(0x0008, 0x0070, "LO", "Siemens Healthineers")
      .Text(0x0008, 0x0080, "LO", "Test Hospital")
      .Text(0x0008, 0x0090, "PN", "Weber^Anna^^Dr. med.")
      .Text(0x0008, 0x103E, "LO", "Series number 1 of forty")
      .Text(0x0008, 0x1090, "LO", "MAGNETOM Prisma fit 3T")
      .Text(0x0010, 0x0010, "PN", name)
      .Text(0x0010, 0x0020, "LO", kLongId)
      .Text(0x0010, 0x0030, "DA", "19580704")
      .Text(0x0010, 0x0040, "CS", "F")
      .Text(0x0018, 0x0050, "DS", "3")
      .Text(0x0018, 0x0080, "DS", "4000")
      .Text(0x0018, 0x0081, "DS", "102.5")
      .Text(0x0018, 0x0087, "DS", "3")
      .Text(0x0018, 0x1030, "LO", "t2_tse_tra_p2_320")
      .Text(0x0018, 0x1314, "DS", "150")
      .Set(0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.8.498.1")
      .Text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0")
      .Text(0x0028, 0x0030, "DS", "3.59375\\3.59375")
      .Window("500", "1000");
  object.Pixels(Gradient(64, 64, 0, 1000));
  return object;
}

// "Heart examination" in Hebrew, and in Arabic with its vowel marks, a kasra below its last
// letter.
inline const char kHebrewHeart[] = "\xD7\x91\xD7\x93\xD7\x99\xD7\xA7\xD7\xAA \xD7\x9C\xD7\x91";
inline const char kArabicHeart[] = "\xD9\x81\xD9\x8E\xD8\xAD\xD9\x92\xD8\xB5\xD9\x8F \xD8\xA7\xD9\x84\xD9\x82\xD9\x8E"
                                   "\xD9\x84\xD9\x92\xD8\xA8\xD9\x90";

// An axial 512 x 512 CT slice of 0.742 mm pixels (UTF-8 texts), its series described in
// Hebrew or Arabic.
inline ImageObject LargeCt(const char* description = kHebrewHeart) {
  ImageObject object(512, 512, 16, "MONOCHROME2");
  object.Text(0x0008, 0x0005, "CS", "ISO_IR 192")
      .Set(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2")
      .Set(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.8.498.21")
      .Text(0x0008, 0x0021, "DA", "20240315")
      .Text(0x0008, 0x0060, "CS", "CT")
      .Text(0x0008, 0x0070, "LO", "SIEMENS")
      .Text(0x0008, 0x0080, "LO", "Universit\xC3\xA4tsklinikum Schleswig-Holstein, Campus Kiel")
      .Text(0x0008, 0x0090, "PN", "Weber^Anna^^Dr. med.")
      .Text(0x0008, 0x103E, "LO", description)
      .Text(0x0008, 0x1090, "LO", "SOMATOM Definition AS+")
      .Text(0x0010, 0x0010, "PN", kLongName)
      .Text(0x0010, 0x0020, "LO", kLongId)
      .Text(0x0010, 0x0030, "DA", "19580704")
      .Text(0x0010, 0x0040, "CS", "M")
      .Text(0x0018, 0x0050, "DS", "1.5")
      .Text(0x0018, 0x0060, "DS", "120")
      .Text(0x0018, 0x1100, "DS", "380")
      .Text(0x0018, 0x1120, "DS", "0")
      .Text(0x0018, 0x1150, "IS", "500")
      .Text(0x0018, 0x1151, "IS", "300")
      .Set(0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.8.498.2")
      .Text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0")
      .Text(0x0028, 0x0030, "DS", "0.742\\0.742")
      .Window("40", "400")
      .Rescale("-1024", "1");
  object.Pixels(Gradient(512, 512, 600, 1500));
  return object;
}

}  // namespace overlay_scenes

// Where each scene's texts stand, in the order the overlay lays them out: the letters, the
// top left corner, the bottom left, the bottom right, the top right. The numbers were read
// once from the overlay's layout and checked against the screenshots: no two texts meet,
// each corner's names are cut with "..." to half the box (334 pixels wide, from x = 57), the
// bottom ones beside the letter "P", measured values go on to a second line where they are
// too wide, and a corner that has no room for all its texts ends with those that fit, above
// the letter "R" or below it.
inline std::vector<OverlayScene> OverlayScenes() {
  using namespace overlay_scenes;
  // The 512 x 512 CT's texts at Font Increment 0 about those of its top left corner, which the
  // description's script sets apart.
  const auto largeCtTexts = [](const std::vector<OverlayText>& topLeft) {
    std::vector<OverlayText> texts = {
        {"R", QRect(65, 193, 7, 11)},
        {"L", QRect(385, 193, 6, 11)},
        {"A", QRect(220, 32, 7, 11)},
        {"P", QRect(221, 347, 6, 11)},
    };
    texts.insert(texts.end(), topLeft.begin(), topLeft.end());
    texts.insert(texts.end(), {
                                  {"Tilt: 0", QRect(57, 355, 24, 11)},
                                  {"1.50 mm", QRect(57, 344, 36, 11)},
                                  {"mA: 300", QRect(57, 333, 35, 11)},
                                  {"kV: 120", QRect(57, 322, 31, 11)},
                                  {"Zoom: 66%", QRect(343, 355, 48, 11)},
                                  {"DFOV: 380 mm", QRect(327, 344, 64, 11)},
                                  {"500 ms", QRect(360, 333, 31, 11)},
                                  {"Universit\xC3\xA4tsklinikum Schleswig-Hols...", QRect(226, 43, 165, 11)},
                                  {"Weber Anna  Dr. med.", QRect(298, 54, 93, 11)},
                                  {"SIEMENS  SOMATOM Definition AS+", QRect(235, 65, 156, 11)},
                              });
    return texts;
  };
  return {
      {"mr-64", "64 x 64 MR at 528 %", [] { return SmallMr(kLongName).Read(); }, 0, "Fr: 0, WL: 500, WW: 1000",
       {
           {"R", QRect(65, 190, 11, 17)},
           {"L", QRect(382, 190, 9, 17)},
           {"A", QRect(218, 32, 11, 17)},
           {"P", QRect(219, 341, 10, 17)},
           {"Hohenzollern-Sigmarin...", QRect(57, 49, 165, 17)},
           {"Series number 1 of fort...", QRect(57, 66, 165, 17)},
           {"Fr: 0, WL: 500,", QRect(57, 83, 96, 17)},
           {"WW: 1000", QRect(57, 100, 66, 17)},
           {"Flip Angle: 150\xC2\xB0", QRect(57, 349, 105, 17)},
           {"Field: 3 T", QRect(57, 332, 62, 17)},
           {"TE: 102.50 ms", QRect(57, 315, 94, 17)},
           {"TR: 4000 ms", QRect(57, 298, 83, 17)},
           {"t2_tse_tra_p2_320", QRect(57, 281, 122, 17)},
           {"Zoom: 528%", QRect(307, 349, 84, 17)},
           {"DFOV: 230 mm", QRect(292, 332, 99, 17)},
           {"Slice Thk: 3 mm", QRect(284, 315, 107, 17)},
           {"Test Hospital", QRect(304, 49, 87, 17)},
           {"Weber Anna  Dr. med.", QRect(247, 66, 144, 17)},
           {"MAGNETOM Prisma fit...", QRect(228, 83, 163, 17)},
       }},
      {"mr-64-japanese", "64 x 64 MR with a Japanese name, Font Increment 3",
       [] { return SmallMr(kJapaneseName).Read(); }, 3, "Fr: 0, WL: 500, WW: 1000",
       {
           {"R", QRect(65, 189, 13, 20)},
           {"L", QRect(380, 189, 11, 20)},
           {"A", QRect(217, 32, 13, 20)},
           {"P", QRect(218, 338, 12, 20)},
           {"\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E=\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0 ...",
            QRect(57, 52, 153, 26)},
           {"Series number 1 o...", QRect(57, 78, 162, 26)},
           {"Fr: 0, WL: 500,", QRect(57, 104, 117, 26)},
           {"WW: 1000", QRect(57, 130, 80, 26)},
           {"Flip Angle: 150\xC2\xB0", QRect(57, 346, 127, 20)},
           {"Field: 3 T", QRect(57, 326, 76, 20)},
           {"TE: 102.50 ms", QRect(57, 306, 114, 20)},
           {"TR: 4000 ms", QRect(57, 286, 101, 20)},
           {"t2_tse_tra_p2_320", QRect(57, 266, 148, 20)},
           {"Zoom: 528%", QRect(290, 346, 101, 20)},
           {"DFOV: 230 mm", QRect(271, 326, 120, 20)},
           {"Slice Thk: 3 mm", QRect(261, 306, 130, 20)},
           {"Test Hospital", QRect(285, 52, 106, 20)},
           {"Weber Anna  Dr. m...", QRect(226, 72, 165, 20)},
           {"MAGNETOM Pris...", QRect(239, 92, 152, 20)},
       }},
      {"mr-64-raised", "64 x 64 MR at Font Increment 12", [] { return SmallMr(kLongName).Read(); }, 12, "",
       {
           {"R", QRect(65, 184, 19, 30)},
           {"L", QRect(375, 184, 16, 30)},
           {"A", QRect(214, 32, 19, 30)},
           {"P", QRect(215, 328, 18, 30)},
           {"Hohenzolle...", QRect(57, 62, 161, 30)},
           {"Series num...", QRect(57, 92, 162, 30)},
           {"Flip Angle:", QRect(57, 306, 134, 30)},
           {"150\xC2\xB0", QRect(57, 336, 54, 30)},
           {"Field: 3 T", QRect(57, 276, 115, 30)},
           {"TE:", QRect(57, 216, 42, 30)},
           {"102.50 ms", QRect(57, 246, 125, 30)},
           {"Zoom: 528%", QRect(237, 336, 154, 30)},
           {"DFOV:", QRect(311, 276, 80, 30)},
           {"230 mm", QRect(294, 306, 97, 30)},
           {"Slice Thk:", QRect(268, 216, 123, 30)},
           {"3 mm", QRect(323, 246, 68, 30)},
           {"Test Hospital", QRect(229, 62, 162, 30)},
           {"Weber Ann...", QRect(233, 92, 158, 30)},
           {"MAGNETO...", QRect(236, 122, 155, 30)},
       }},
      {"ct-512", "512 x 512 CT at 66 %", [] { return LargeCt().Read(); }, 0, "Fr: 0, WL: 40, WW: 400",
       largeCtTexts({
           {"Hohenzollern-Sigmaringen Maximilia...", QRect(57, 43, 165, 11)},
           {"\xD7\x91\xD7\x93\xD7\x99\xD7\xA7\xD7\xAA \xD7\x9C\xD7\x91, 03/15/2024", QRect(57, 54, 90, 11)},
           {"Fr: 0, WL: 40, WW: 400", QRect(57, 65, 97, 11)},
       })},
      // The marks above and below the Arabic letters take the top left corner's lines further
      // apart.
      {"ct-512-arabic", "512 x 512 CT at 66 % with an Arabic description", [] { return LargeCt(kArabicHeart).Read(); },
       0, "Fr: 0, WL: 40, WW: 400",
       largeCtTexts({
           {"Hohenzollern-Sigmaringen Maximilia...", QRect(57, 43, 165, 15)},
           {"\xD9\x81\xD9\x8E\xD8\xAD\xD9\x92\xD8\xB5\xD9\x8F \xD8\xA7\xD9\x84\xD9\x82\xD9\x8E"
            "\xD9\x84\xD9\x92\xD8\xA8\xD9\x90, 03/15/2024",
            QRect(57, 58, 104, 15)},
           {"Fr: 0, WL: 40, WW: 400", QRect(57, 73, 97, 15)},
       })},
      {"ct-512-raised", "512 x 512 CT at 66 %, Font Increment 5", [] { return LargeCt().Read(); }, 5,
       "Fr: 0, WL: 40, WW: 400",
       {
           {"R", QRect(65, 190, 11, 17)},
           {"L", QRect(382, 190, 9, 17)},
           {"A", QRect(218, 32, 11, 17)},
           {"P", QRect(219, 341, 10, 17)},
           {"Hohenzollern-Sigmarin...", QRect(57, 49, 165, 17)},
           {"\xD7\x91\xD7\x93\xD7\x99\xD7\xA7\xD7\xAA \xD7\x9C\xD7\x91, 03/15/2024", QRect(57, 66, 139, 17)},
           {"Fr: 0, WL: 40, WW: 400", QRect(57, 83, 150, 17)},
           {"Tilt: 0", QRect(57, 349, 38, 17)},
           {"1.50 mm", QRect(57, 332, 56, 17)},
           {"mA: 300", QRect(57, 315, 55, 17)},
           {"kV: 120", QRect(57, 298, 49, 17)},
           {"Zoom: 66%", QRect(315, 349, 76, 17)},
           {"DFOV: 380 mm", QRect(292, 332, 99, 17)},
           {"500 ms", QRect(343, 315, 48, 17)},
           {"Universit\xC3\xA4tsklinikum S...", QRect(229, 49, 162, 17)},
           {"Weber Anna  Dr. med.", QRect(247, 66, 144, 17)},
           {"SIEMENS  SOMATOM ...", QRect(233, 83, 158, 17)},
       }},
  };
}

// The overlay's orange where a glyph covers a pixel wholly or in part, over the grey frame or
// black: red well above blue, green between them; not the ruler's reds, the shadow or grey.
inline bool IsOverlayOrange(const QColor& c) {
  return c.red() - c.blue() > 100 && c.green() - c.blue() > 40 && c.red() > c.green();
}

// A rectangle of the view in a picture drawn at `scale` device pixels to the view's pixel.
inline QRect AtScale(const QRect& rect, double scale) {
  return QRectF(rect.x() * scale, rect.y() * scale, rect.width() * scale, rect.height() * scale).toAlignedRect();
}

// What is wrong with an overlay drawn in `image` at `scale`, nothing when it is right: a text
// without orange in its rectangle, two rectangles that meet, orange outside every rectangle.
inline std::vector<std::string> OverlayDrawingFaults(const QImage& image, const std::vector<OverlayText>& texts,
                                                     bool (*orange)(const QColor&) = IsOverlayOrange,
                                                     double scale = 1) {
  std::vector<std::string> faults;
  std::vector<QRect> rects;
  for (const OverlayText& text : texts) rects.push_back(AtScale(text.rect, scale));
  for (size_t i = 0; i < texts.size(); ++i) {
    const QRect& rect = rects[i];
    int seen = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x) seen += orange(image.pixelColor(x, y));
    if (seen == 0) faults.push_back(std::string("not drawn: ") + texts[i].text);
    for (size_t j = 0; j < i; ++j)
      if (texts[j].rect.intersects(texts[i].rect))
        faults.push_back(std::string("overlapping: ") + texts[j].text + " and " + texts[i].text);
  }
  int elsewhere = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (orange(image.pixelColor(x, y)) &&
          std::none_of(rects.begin(), rects.end(), [&](const QRect& rect) { return rect.contains(x, y); }))
        ++elsewhere;
  if (elsewhere) faults.push_back(std::to_string(elsewhere) + " orange pixels outside the texts");
  return faults;
}

// The first and the last row of `rect` with orange in it; -1, -1 for none.
inline std::pair<int, int> OrangeRows(const QImage& image, const QRect& rect) {
  int first = -1, last = -1;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (IsOverlayOrange(image.pixelColor(x, y))) {
        last = y;
        if (first < 0) first = y;
        break;
      }
  return {first, last};
}

// Whether a capital letter `rows` high in a picture drawn at `scale` is of a size within the
// overlay's pixel band, 9 to 14 pixels, moved by the Font Increment: of a cap height between
// those of either end, give or take the row that antialiasing adds or takes.
inline bool CapitalWithinBand(int rows, double scale, int fontIncrement) {
  const double capHeight = QFontMetricsF(AnnotationFont(100)).capHeight() / 100;
  return rows >= std::floor((9 + fontIncrement) * capHeight * scale) - 1 &&
         rows <= std::ceil((14 + fontIncrement) * capHeight * scale) + 1;
}

// The lines drawn in `image` at `scale` whose glyphs touch those of the line right below: no
// row without orange between them. (Their glyphs stay in their rectangles:
// OverlayDrawingFaults.)
inline std::vector<std::string> TouchingLines(const QImage& image, const std::vector<OverlayText>& texts,
                                              double scale) {
  std::vector<std::string> faults;
  for (const OverlayText& above : texts)
    for (const OverlayText& below : texts) {
      const QRect upper = AtScale(above.rect, scale), lower = AtScale(below.rect, scale);
      const bool stacked = upper.left() <= lower.right() && lower.left() <= upper.right() &&
                           upper.bottom() < lower.top() && lower.top() - upper.bottom() <= 2 * scale;
      if (!stacked) continue;
      const int upperLast = OrangeRows(image, upper).second, lowerFirst = OrangeRows(image, lower).first;
      if (upperLast >= 0 && lowerFirst >= 0 && lowerFirst - upperLast < 2)
        faults.push_back(std::string("touching: ") + above.text + " and " + below.text);
    }
  return faults;
}

// What makes the overlay of a scene drawn in `image` at `scale` hard to read, nothing when it
// reads well: the top letter "A" outside the pixel band (moved by the scene's Font
// Increment), a frame line that is not whole, glyphs
// of a line that touch those of the line above or below it, no ruler, or a line, tick or label
// of the ruler within a pixel of a text.
inline std::vector<std::string> OverlayReadingFaults(const QImage& image, const OverlayScene& scene, double scale) {
  std::vector<std::string> faults;
  const std::vector<OverlayText>& texts = scene.texts;
  for (const OverlayText& text : texts) {
    if (std::string(text.text) != "A") continue;
    const auto [first, last] = OrangeRows(image, AtScale(text.rect, scale));
    if (first < 0 || !CapitalWithinBand(last - first + 1, scale, scene.fontIncrement))
      faults.push_back("the letter A is " + std::to_string(last - first + 1) + " pixels high");
  }
  // The frame line: its lines one after the other, joined by a blank.
  std::string frameLine;
  for (size_t i = 0; i < texts.size() && frameLine.find("WW: ") == std::string::npos; ++i) {
    const std::string text = texts[i].text;
    if (frameLine.empty() && text.rfind("Fr: ", 0) != 0) continue;
    frameLine += (frameLine.empty() ? "" : " ") + text;
  }
  if (frameLine != scene.frameLine) faults.push_back("the frame line reads \"" + frameLine + "\"");
  for (const std::string& fault : TouchingLines(image, texts, scale)) faults.push_back(fault);
  int ruler = 0, overText = 0;
  const int margin = static_cast<int>(std::ceil(scale));
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      if (!IsRulerRed(image.pixelColor(x, y))) continue;
      ++ruler;
      overText += std::any_of(texts.begin(), texts.end(), [&](const OverlayText& text) {
        return AtScale(text.rect, scale).adjusted(-margin, -margin, margin, margin).contains(x, y);
      });
    }
  if (ruler == 0) faults.push_back("no ruler");
  if (overText) faults.push_back(std::to_string(overText) + " pixels of the ruler on or beside a text");
  return faults;
}
