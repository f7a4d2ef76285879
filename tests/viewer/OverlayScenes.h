#pragma once
// The overlay with the values of real studies as the main window shows them, for the view
// test that holds its texts at literal rectangles and for the screenshot program that keeps
// the pictures: a 64 x 64 MR shown at 528 % and a 512 x 512 CT at 66 % (an image view of
// 448 x 374 pixels, the size the main window gives it where these were seen, fits both
// frames into (55, 30)-(393, 368)), with a patient name of 62 characters, an institution of
// 52, a model name of 22, a Japanese name and a Hebrew series description.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ImageObjects.h"

// One text of the overlay and the rectangle it must be drawn in.
struct OverlayText {
  const char* text;
  QRect rect;
};

struct OverlayScene {
  const char* name;  // the screenshot is overlay-<name>.png
  const char* what;
  std::function<std::unique_ptr<CDicomFile>()> object;
  int fontIncrement;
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

// An axial 512 x 512 CT slice of 0.742 mm pixels (UTF-8 texts), its series described in
// Hebrew ("heart examination").
inline ImageObject LargeCt() {
  ImageObject object(512, 512, 16, "MONOCHROME2");
  object.Text(0x0008, 0x0005, "CS", "ISO_IR 192")
      .Set(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2")
      .Set(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.8.498.21")
      .Text(0x0008, 0x0021, "DA", "20240315")
      .Text(0x0008, 0x0060, "CS", "CT")
      .Text(0x0008, 0x0070, "LO", "SIEMENS")
      .Text(0x0008, 0x0080, "LO", "Universit\xC3\xA4tsklinikum Schleswig-Holstein, Campus Kiel")
      .Text(0x0008, 0x0090, "PN", "Weber^Anna^^Dr. med.")
      .Text(0x0008, 0x103E, "LO", "\xD7\x91\xD7\x93\xD7\x99\xD7\xA7\xD7\xAA \xD7\x9C\xD7\x91")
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
// each corner's lines are cut with "..." to half the box (334 pixels wide, from x = 57), the
// bottom ones beside the letter "P", and a corner that has no room for all its lines ends
// with those that fit, above the letter "R" or below it.
inline std::vector<OverlayScene> OverlayScenes() {
  using namespace overlay_scenes;
  return {
      {"mr-64", "64 x 64 MR at 528 %", [] { return SmallMr(kLongName).Read(); }, 0,
       {
           {"R", QRect(65, 187, 16, 24)},
           {"L", QRect(378, 187, 13, 24)},
           {"A", QRect(216, 32, 16, 24)},
           {"P", QRect(217, 334, 14, 24)},
           {"Hohenzollern-...", QRect(57, 56, 158, 24)},
           {"Series number...", QRect(57, 80, 164, 24)},
           {"Fr: 0, WL: 500,...", QRect(57, 104, 161, 24)},
           {"Flip Angle: 15...", QRect(57, 342, 155, 24)},
           {"Field: 3 T", QRect(57, 318, 93, 24)},
           {"TE: 102.50 ms", QRect(57, 294, 140, 24)},
           {"TR: 4000 ms", QRect(57, 270, 124, 24)},
           {"t2_tse_tra_p2...", QRect(57, 246, 153, 24)},
           {"Zoom: 528%", QRect(267, 342, 124, 24)},
           {"DFOV: 230 mm", QRect(242, 318, 149, 24)},
           {"Slice Thk: 3 ...", QRect(251, 294, 140, 24)},
           {"Test Hospital", QRect(260, 56, 131, 24)},
           {"Weber Anna  ...", QRect(240, 80, 151, 24)},
           {"MAGNETOM P...", QRect(229, 104, 162, 24)},
       }},
      {"mr-64-japanese", "64 x 64 MR with a Japanese name, Font Increment 3",
       [] { return SmallMr(kJapaneseName).Read(); }, 3,
       {
           {"R", QRect(65, 185, 18, 27)},
           {"L", QRect(376, 185, 15, 27)},
           {"A", QRect(215, 32, 18, 27)},
           {"P", QRect(216, 331, 16, 27)},
           {"\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E=\xE3\x82\x84\xE3\x81\xBE...", QRect(57, 59, 149, 27)},
           {"Series numb...", QRect(57, 86, 164, 27)},
           {"Fr: 0, WL: 50...", QRect(57, 113, 164, 27)},
           {"Flip Angle: ...", QRect(57, 339, 150, 27)},
           {"Field: 3 T", QRect(57, 312, 106, 27)},
           {"TE: 102.50 ...", QRect(57, 285, 146, 27)},
           {"TR: 4000 ms", QRect(57, 258, 142, 27)},
           {"t2_tse_tra_...", QRect(57, 231, 147, 27)},
           {"Zoom: 528%", QRect(249, 339, 142, 27)},
           {"DFOV: 230 ...", QRect(244, 312, 147, 27)},
           {"Slice Thk: 3...", QRect(237, 285, 154, 27)},
           {"Test Hospital", QRect(242, 59, 149, 27)},
           {"Weber Anna...", QRect(232, 86, 159, 27)},
           {"MAGNETOM...", QRect(228, 113, 163, 27)},
       }},
      // Its protocol line does not fit between the letter "R" and the bottom left corner's
      // other lines.
      {"mr-64-raised", "64 x 64 MR at Font Increment 12", [] { return SmallMr(kLongName).Read(); }, 12,
       {
           {"R", QRect(65, 180, 24, 37)},
           {"L", QRect(370, 180, 21, 37)},
           {"A", QRect(212, 32, 24, 37)},
           {"P", QRect(213, 321, 22, 37)},
           {"Hohenz...", QRect(57, 69, 147, 37)},
           {"Series n...", QRect(57, 106, 156, 37)},
           {"Fr: 0, W...", QRect(57, 143, 147, 37)},
           {"Flip An...", QRect(57, 329, 139, 37)},
           {"Field: 3 T", QRect(57, 292, 145, 37)},
           {"TE: 102...", QRect(57, 255, 145, 37)},
           {"TR: 400...", QRect(57, 218, 147, 37)},
           {"Zoom: ...", QRect(253, 329, 138, 37)},
           {"DFOV: ...", QRect(253, 292, 138, 37)},
           {"Slice T...", QRect(260, 255, 131, 37)},
           {"Test Hos...", QRect(226, 69, 165, 37)},
           {"Weber A...", QRect(231, 106, 160, 37)},
           {"MAGNE...", QRect(240, 143, 151, 37)},
       }},
      {"ct-512", "512 x 512 CT at 66 %", [] { return LargeCt().Read(); }, 0,
       {
           {"R", QRect(65, 195, 6, 7)},
           {"L", QRect(387, 195, 4, 7)},
           {"A", QRect(221, 32, 6, 7)},
           {"P", QRect(222, 351, 4, 7)},
           {"Hohenzollern-Sigmaringen Maximiliane Alexandra  Prof....", QRect(57, 39, 164, 7)},
           {"\xD7\x91\xD7\x93\xD7\x99\xD7\xA7\xD7\xAA \xD7\x9C\xD7\x91, 03/15/2024", QRect(57, 46, 60, 7)},
           {"Fr: 0, WL: 40, WW: 400", QRect(57, 53, 66, 7)},
           {"Tilt: 0", QRect(57, 359, 16, 7)},
           {"1.50 mm", QRect(57, 352, 24, 7)},
           {"mA: 300", QRect(57, 345, 24, 7)},
           {"kV: 120", QRect(57, 338, 21, 7)},
           {"Zoom: 66%", QRect(358, 359, 33, 7)},
           {"DFOV: 380 mm", QRect(348, 352, 43, 7)},
           {"500 ms", QRect(369, 345, 22, 7)},
           {"Universit\xC3\xA4tsklinikum Schleswig-Holstein, Campus Kiel", QRect(236, 39, 155, 7)},
           {"Weber Anna  Dr. med.", QRect(329, 46, 62, 7)},
           {"SIEMENS  SOMATOM Definition AS+", QRect(287, 53, 104, 7)},
       }},
      // The Hebrew description keeps its date after it: right of it.
      {"ct-512-raised", "512 x 512 CT at 66 %, Font Increment 5", [] { return LargeCt().Read(); }, 5,
       {
           {"R", QRect(65, 192, 8, 13)},
           {"L", QRect(384, 192, 7, 13)},
           {"A", QRect(220, 32, 8, 13)},
           {"P", QRect(220, 345, 8, 13)},
           {"Hohenzollern-Sigmaringen M...", QRect(57, 45, 162, 13)},
           {"\xD7\x91\xD7\x93\xD7\x99\xD7\xA7\xD7\xAA \xD7\x9C\xD7\x91, 03/15/2024", QRect(57, 58, 110, 13)},
           {"Fr: 0, WL: 40, WW: 400", QRect(57, 71, 118, 13)},
           {"Tilt: 0", QRect(57, 353, 30, 13)},
           {"1.50 mm", QRect(57, 340, 44, 13)},
           {"mA: 300", QRect(57, 327, 43, 13)},
           {"kV: 120", QRect(57, 314, 38, 13)},
           {"Zoom: 66%", QRect(332, 353, 59, 13)},
           {"DFOV: 380 mm", QRect(313, 340, 78, 13)},
           {"500 ms", QRect(353, 327, 38, 13)},
           {"Universit\xC3\xA4tsklinikum Schlesw...", QRect(227, 45, 164, 13)},
           {"Weber Anna  Dr. med.", QRect(278, 58, 113, 13)},
           {"SIEMENS  SOMATOM Definiti...", QRect(229, 71, 162, 13)},
       }},
  };
}

// The overlay's orange where a glyph covers a pixel wholly or in part, over the grey frame or
// black: red well above blue, green between them; not the ruler's reds, the shadow or grey.
inline bool IsOverlayOrange(const QColor& c) {
  return c.red() - c.blue() > 100 && c.green() - c.blue() > 40 && c.red() > c.green();
}

// What is wrong with an overlay drawn in `image`, nothing when it is right: a text without
// orange in its rectangle, two rectangles that meet, orange outside every rectangle.
inline std::vector<std::string> OverlayDrawingFaults(const QImage& image, const std::vector<OverlayText>& texts,
                                                     bool (*orange)(const QColor&) = IsOverlayOrange) {
  std::vector<std::string> faults;
  for (size_t i = 0; i < texts.size(); ++i) {
    const QRect& rect = texts[i].rect;
    int seen = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x) seen += orange(image.pixelColor(x, y));
    if (seen == 0) faults.push_back(std::string("not drawn: ") + texts[i].text);
    for (size_t j = 0; j < i; ++j)
      if (texts[j].rect.intersects(rect))
        faults.push_back(std::string("overlapping: ") + texts[j].text + " and " + texts[i].text);
  }
  int elsewhere = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (orange(image.pixelColor(x, y)) &&
          std::none_of(texts.begin(), texts.end(), [&](const OverlayText& t) { return t.rect.contains(x, y); }))
        ++elsewhere;
  if (elsewhere) faults.push_back(std::to_string(elsewhere) + " orange pixels outside the texts");
  return faults;
}
