// The image view's overlay offscreen: the cell's texts where the overlay lays them out for the
// cell's rectangle and zoom, the ruler along the frame's edges, a changed setting at the next
// paint, and nothing over objects without frames.
#include <QImage>
#include <mutex>

#include "OverlayColours.h"
#include "ViewerTestEnvironment.h"
#include "common/ImageObjects.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/SeriesList.h"
#include "platform/Settings.h"
#include "imaging/FrameAccess.h"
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
  QImage Show(std::unique_ptr<CDicomFile> object) {
    m_Image = File(std::move(object));
    UpdateSeriesList();
    {
      std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
      g_SelectedSeries = 0;
    }
    m_View.resize(1000, 800);
    m_View.LoadSeriesIntoView();
    m_View.grab();
    return m_View.grab().toImage();
  }
  // The overlay as the cell must show it: in the destination rectangle moved in by 2, at the
  // cell's zoom.
  AnnotationLayout Expected() const {
    const ImageCell& cell = m_View.m_Layout.m_Cells[0];
    int32_t centre = 0, width = 0;
    AnnotationWindow(*m_Image, GetFrame(*m_Image, 0), centre, width);
    const QRect box(cell.m_DestRect.left + 2, cell.m_DestRect.top + 2, cell.m_DestRect.Width() - 4,
                    cell.m_DestRect.Height() - 4);
    return LayoutImageAnnotations(0, 0, m_Image, centre, width, box, cell.m_ZoomX, m_View.GetCellZoom(0),
                                  m_View.m_FontIncrement);
  }
  static int OrangeIn(const QImage& image, const QRect& rect) {
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x) count += image.pixelColor(x, y) == kOverlayOrange;
    return count;
  }

  CViewImage m_View;
  CDicomFile* m_Image = nullptr;
};

bool Contains(const AnnotationLayout& layout, int x, int y) {
  for (const AnnotationText& text : layout.texts)
    if (text.rect.contains(x, y)) return true;
  return false;
}

}  // namespace

TEST_F(ViewOverlay, CellShowsItsTextsAndRuler) {
  const QImage drawn = Show(CtSlice());
  const AnnotationLayout layout = Expected();
  bool zoomLine = false, frameLine = false;
  for (const AnnotationText& text : layout.texts) {
    zoomLine = zoomLine || text.text == QStringLiteral("Zoom: 298%");
    frameLine = frameLine || text.text == QStringLiteral("Fr: 0, WL: 40, WW: 400");
    EXPECT_GT(OrangeIn(drawn, text.rect), 0) << text.text.toStdString();
  }
  EXPECT_TRUE(zoomLine);
  EXPECT_TRUE(frameLine);
  int orangeElsewhere = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x)
      orangeElsewhere += drawn.pixelColor(x, y) == kOverlayOrange && !Contains(layout, x, y);
  EXPECT_EQ(orangeElsewhere, 0);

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
  const AnnotationLayout layout = Expected();
  bool configured = false, institution = false;
  for (const AnnotationText& text : layout.texts) {
    if (text.text == QStringLiteral("Configured line")) {
      configured = true;
      EXPECT_GT(OrangeIn(after, text.rect), 0);
      EXPECT_NE(after.copy(text.rect), before.copy(text.rect));  // the institution stood there
    }
    institution = institution || text.text == QStringLiteral("JFK IMAGING CENTER");
  }
  EXPECT_TRUE(configured);
  EXPECT_FALSE(institution);  // the group's one line replaces every built-in one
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
