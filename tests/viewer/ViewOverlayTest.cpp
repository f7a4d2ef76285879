// The image view's overlay offscreen: the cell's texts at fixed places of a fixed fixture and
// of the values of real studies, the ruler along the frame's edges, a changed setting at the
// next paint, and nothing over objects without frames.
#include <QImage>
#include <algorithm>
#include <initializer_list>
#include <mutex>

#include "OverlayColours.h"
#include "OverlayScenes.h"
#include "ViewerTestEnvironment.h"
#include "common/ImageObjects.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/SeriesList.h"
#include "imaging/FrameAccess.h"
#include "platform/Settings.h"
#include "viewer/ImageAnnotations.h"
#include "viewer/ViewImage.h"

namespace {


// A 256 x 256 axial CT slice at 0.5 mm, window 40/400 in Hounsfield units.
std::unique_ptr<CDicomFile> CtSlice() {
  ImageObject object(256, 256, 16, "MONOCHROME2");
  object.Set(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2")
      .Set(0x0008, 0x0018, "UI", "1.2.3.4.1")
      .Text(0x0008, 0x0060, "CS", "CT")
      .Text(0x0008, 0x0080, "LO", "JFK IMAGING CENTER")
      .Text(0x0010, 0x0010, "PN", "DOE^JOHN")
      .Text(0x0010, 0x0020, "LO", "ID1")
      .Text(0x0018, 0x0060, "DS", "120")
      .Text(0x0020, 0x000E, "UI", "1.2.3.4")
      .Text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0")
      .Text(0x0028, 0x0030, "DS", "0.5\\0.5")
      .Window("40", "400")
      .Rescale("-1024", "1");
  std::vector<uint16_t> pixels(256 * 256);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(900 + i % 400);
  object.Pixels(ImageObject::Words(pixels));
  return object.Read();
}

class ViewOverlay : public ViewTest {
protected:
  // Files the object as the only series, selects it and paints the view twice (the first
  // paint renders the frame and lays the cell out for it).
  QImage Show(std::unique_ptr<CDicomFile> object, QSize size = QSize(1000, 800)) {
    m_Image = File(std::move(object));
    UpdateSeriesList();
    {
      std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
      g_SelectedSeries = 0;
    }
    m_View.resize(size);
    m_View.LoadSeriesIntoView();
    m_View.grab();
    return m_View.grab().toImage();
  }
  CViewImage m_View;
  CDicomFile* m_Image = nullptr;
};

// Each text has orange in its rectangle, no two rectangles meet, and no orange stands
// outside them.
void ExpectDrawnAt(const QImage& drawn, std::initializer_list<OverlayText> shown) {
  const auto orange = [](const QColor& c) { return c == kOverlayOrange; };
  for (const std::string& fault : OverlayDrawingFaults(drawn, shown, orange)) ADD_FAILURE() << fault;
}

// Where the 1000 x 800 view shows the texts of CtSlice(): the 256 x 256 frame zoomed 2.984 into
// (118, 30)-(882, 794), the texts in that rectangle moved in by 2, in the overlay's font
// (Liberation Sans DemiBold, fitted to the frame), 17 pixels a line. The numbers were read once
// from the overlay's layout and checked against a screenshot of the view: each text inside its
// rectangle, the letters in the middle of the edges, the top lines 17 pixels below the top
// letter "A", the bottom ones ending at y = 792.
const OverlayText kLetters[] = {
    {"R", QRect(128, 403, 11, 17)},
    {"L", QRect(870, 403, 10, 17)},
    {"A", QRect(494, 32, 11, 17)},
    {"P", QRect(495, 767, 10, 17)},
};
const OverlayText kPatientAndFrame[] = {
    {"DOE JOHN", QRect(120, 49, 79, 17)},
    {"Fr: 0, WL: 40, WW: 400", QRect(120, 83, 161, 17)},
};
const OverlayText kZoom = {"Zoom: 298%", QRect(791, 775, 89, 17)};

}  // namespace

TEST_F(ViewOverlay, CellShowsItsTextsAndRuler) {
  const QImage drawn = Show(CtSlice());
  ExpectDrawnAt(drawn, {kLetters[0], kLetters[1], kLetters[2], kLetters[3], kPatientAndFrame[0], kPatientAndFrame[1],
                        {"kV: 120", QRect(120, 775, 52, 17)}, kZoom, {"DFOV: 128 mm", QRect(774, 758, 106, 17)},
                        {"JFK IMAGING CENTER", QRect(715, 49, 165, 17)}});

  // 10 cm at 0.5 mm and zoom 2.984 is 596 pixels, more than half of 764: the ruler has 6 cm,
  // 357 pixels, centred on the frame's bottom edge (y = 793) from x = 321.
  const PixelRect& destination = m_View.m_Layout.m_Cells[0].m_DestRect;
  EXPECT_EQ(destination, (PixelRect{118, 30, 882, 794}));
  EXPECT_TRUE(IsRulerRed(drawn.pixelColor(500, 792)));
  EXPECT_TRUE(IsRulerRed(drawn.pixelColor(322, 790)));
  EXPECT_FALSE(IsRulerRed(drawn.pixelColor(300, 792)));
  EXPECT_TRUE(IsRulerRed(drawn.pixelColor(119, 412)));  // the vertical ruler along the left edge
}

TEST_F(ViewOverlay, ChangedSettingShowsAtTheNextPaint) {
  const QImage before = Show(CtSlice());
  ASSERT_TRUE(WriteProfileString(L"CTDetails", L"1", L"|0|0|Configured line"));
  const QImage after = m_View.grab().toImage();
  // The group's one line replaces every built-in one: the institution, kV and DFOV are gone.
  const OverlayText configured = {"Configured line", QRect(770, 49, 110, 17)};
  ExpectDrawnAt(after, {kLetters[0], kLetters[1], kLetters[2], kLetters[3], kPatientAndFrame[0], kPatientAndFrame[1],
                        kZoom, configured});
  EXPECT_NE(after.copy(configured.rect), before.copy(configured.rect));  // the institution stood there
}

// The values of real studies in the view the main window has: every text where the scene
// holds it and as it holds it, names cut with "..." to their corner and measured values whole,
// none over another.
TEST_F(ViewOverlay, RealValuesNeverOverprint) {
  for (const OverlayScene& scene : OverlayScenes()) {
    SCOPED_TRACE(scene.what);
    Reset();
    m_View.m_FontIncrement = scene.fontIncrement;
    const QImage drawn = Show(scene.object(), kOverlaySceneView);
    for (const std::string& fault : OverlayDrawingFaults(drawn, scene.texts)) ADD_FAILURE() << fault;
    ASSERT_EQ(m_View.m_Layout.m_Cells[0].m_DestRect, (PixelRect{55, 30, 393, 368}));

    const ImageCell& cell = m_View.m_Layout.m_Cells[0];
    int32_t windowCenter = 0, windowWidth = 0;
    AnnotationWindow(*m_Image, GetFrame(*m_Image, 0), windowCenter, windowWidth);
    const AnnotationLayout layout =
        LayoutImageAnnotations(0, 0, m_Image, windowCenter, windowWidth, QRect(57, 32, 334, 334),
                               std::min(cell.m_ZoomX, cell.m_ZoomY), CellFitZoom(cell), scene.fontIncrement);
    ASSERT_EQ(layout.texts.size(), scene.texts.size());
    for (size_t i = 0; i < layout.texts.size(); ++i) {
      EXPECT_EQ(Unisolated(layout.texts[i].text), QString::fromUtf8(scene.texts[i].text));
      EXPECT_EQ(layout.texts[i].rect, scene.texts[i].rect) << scene.texts[i].text;
    }
  }
}

// The same scenes at the screen scales 1, 1.5 and 2, drawn as the view draws itself there:
// each text at the same place of the view, its letters within the pixel band, the frame line
// whole, no line touching the next, and the ruler clear of every text.
TEST_F(ViewOverlay, LongValuesReadAlikeAtEveryScreenScale) {
  for (const OverlayScene& scene : OverlayScenes()) {
    Reset();
    m_View.m_FontIncrement = scene.fontIncrement;
    Show(scene.object(), kOverlaySceneView);
    for (const double scale : {1.0, 1.5, 2.0}) {
      SCOPED_TRACE(std::string(scene.what) + " at scale " + std::to_string(scale));
      QImage drawn((QSizeF(kOverlaySceneView) * scale).toSize(), QImage::Format_RGB32);
      drawn.setDevicePixelRatio(scale);
      m_View.render(&drawn);
      for (const std::string& fault : OverlayDrawingFaults(drawn, scene.texts, IsOverlayOrange, scale))
        ADD_FAILURE() << fault;
      for (const std::string& fault : OverlayReadingFaults(drawn, scene, scale)) ADD_FAILURE() << fault;
    }
  }
}

TEST_F(ViewOverlay, NothingOverAnObjectWithoutFrames) {
  ImageObject report(0, 0, 16, "MONOCHROME2");
  report.Set(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.88.11")
      .Text(0x0008, 0x0060, "CS", "SR")
      .Text(0x0010, 0x0010, "PN", "DOE^JOHN")
      .Text(0x0020, 0x000E, "UI", "1.2.3.5")
      .Text(0x0028, 0x0030, "DS", "0.5\\0.5")
      .Frames(0);
  const QImage drawn = Show(report.Read());
  int orange = 0, red = 0;
  for (int y = 30; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      orange += drawn.pixelColor(x, y) == kOverlayOrange;
      red += IsRulerRed(drawn.pixelColor(x, y));
    }
  EXPECT_EQ(orange, 0);
  EXPECT_EQ(red, 0);
}
