// The thumbnail strip offscreen: its heartbeat over the series list, the tiles and their
// lines, clicks and the load spot, and thumbnails made outside the tree lock.
#include "viewer/ViewThumbnail.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>
#include <chrono>
#include <thread>
#include <mutex>

#include "ViewerTestEnvironment.h"
#include "common/ImageObjects.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/SeriesList.h"
#include "imaging/FrameAccess.h"

namespace {

using TreeLock = std::lock_guard<std::recursive_mutex>;

void RunEvents(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Lets the events run until no tooltip shows (true), or for a second (false).
bool ToolTipHides() {
  for (int i = 0; i < 100 && QToolTip::isVisible(); ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !QToolTip::isVisible();
}

int32_t Selected() {
  TreeLock tree(g_DicomDir.m_hMutex);
  return g_SelectedSeries;
}

class ThumbnailStrip : public ViewTest {
protected:
  // A strip of the main window's size, counting the requests to show the selected series.
  void SetUp() override {
    ViewTest::SetUp();
    m_Strip = std::make_unique<CViewThumbnail>();
    m_Strip->resize(174, 374);
    QObject::connect(m_Strip.get(), &CViewThumbnail::ShowSelectedSeries, [this] { ++m_Shown; });
  }
  void TearDown() override {
    m_Strip.reset();
    ViewTest::TearDown();
  }
  // Files one object per series and lets the heartbeat find them.
  void FileSeries(int count) {
    for (int i = 0; i < count; ++i) {
      ObjectRecipe recipe;
      recipe.series = "1.2.3." + std::to_string(10 + i);
      File(MakeObject(recipe));
    }
    m_Strip->OnTimer(CViewThumbnail::kHeartbeatTimer);
    ASSERT_EQ(m_Strip->m_SeriesCount, count);
  }
  void Click(QPoint point) {
    QMouseEvent press(QEvent::MouseButtonPress, point, m_Strip->viewport()->mapToGlobal(point), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_Strip->viewport(), &press);
  }

  std::unique_ptr<CViewThumbnail> m_Strip;
  int m_Shown = 0;
};

}  // namespace

TEST_F(ThumbnailStrip, WithoutSeriesTheStripIsBlack) {
  m_Strip->OnTimer(CViewThumbnail::kHeartbeatTimer);
  EXPECT_EQ(m_Strip->verticalScrollBar()->maximum(), 0);
  const QImage drawn = m_Strip->grab().toImage();
  EXPECT_EQ(drawn.pixelColor(20, 20), QColor(Qt::black));
  // Room for the scroll bar is kept in the button-face colour.
  EXPECT_EQ(drawn.pixelColor(drawn.width() - 2, 20), m_Strip->palette().color(QPalette::Button));
  EXPECT_EQ(Selected(), -1);
}

TEST_F(ThumbnailStrip, FirstSeriesIsSelectedAndShown) {
  FileSeries(1);
  EXPECT_EQ(Selected(), 0);
  EXPECT_EQ(m_Shown, 2);  // the count changed, then the first series was selected
  m_Strip->OnTimer(CViewThumbnail::kHeartbeatTimer);
  EXPECT_EQ(m_Shown, 2);
  EXPECT_GT(m_Strip->m_TileHeight, m_Strip->m_TileWidth);
  // The tile is drawn with the selected frame colour and a thumbnail in its image area.
  const QImage drawn = m_Strip->grab().toImage();
  EXPECT_EQ(drawn.pixelColor(0, 0), QColor(255, 0, 255));
  EXPECT_EQ(drawn.pixelColor(1, 1), QColor(255, 128, 255));
  TreeLock tree(g_DicomDir.m_hMutex);
  ASSERT_TRUE(g_SeriesList[0].m_Series->m_Thumbnail);
  EXPECT_EQ(g_SeriesList[0].m_Series->m_Thumbnail->width, 2);
}

TEST_F(ThumbnailStrip, ClicksSelectOtherTiles) {
  FileSeries(2);
  ASSERT_EQ(Selected(), 0);
  const int shown = m_Shown;
  Click(QPoint(50, 10));  // the selected tile: not loaded again
  EXPECT_EQ(Selected(), 0);
  EXPECT_EQ(m_Shown, shown);
  Click(QPoint(50, m_Strip->m_TileHeight + 10));
  EXPECT_EQ(Selected(), 1);
  EXPECT_EQ(m_Shown, shown + 1);
  Click(QPoint(50, 2 * m_Strip->m_TileHeight + 10));  // below the last tile
  EXPECT_EQ(Selected(), 1);
  EXPECT_EQ(m_Shown, shown + 1);
  // A tile of height 0 is no tile.
  m_Strip->m_TileHeight = 0;
  Click(QPoint(50, 10));
  EXPECT_EQ(Selected(), 1);
  EXPECT_EQ(m_Strip->HitTestLoadSpot(QPoint(10, 10)), nullptr);
}

TEST_F(ThumbnailStrip, LoadSpotNearTheTopLeftCorner) {
  FileSeries(2);
  CDicomDirSeries* second = nullptr;
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    second = g_SeriesList[1].m_Series;
  }
  const int top = m_Strip->m_TileHeight;
  const struct Case {
    QPoint point;
    bool onSpot;
  } cases[] = {{{4, top + 4}, true},    {{16, top + 18}, true}, {{3, top + 10}, false},
               {{17, top + 10}, false}, {{10, top + 3}, false}, {{10, top + 19}, false}};
  for (const Case& c : cases)
    EXPECT_EQ(m_Strip->HitTestLoadSpot(c.point), c.onSpot ? second : nullptr) << c.point.x() << "," << c.point.y();

  QHelpEvent onSpot(QEvent::ToolTip, QPoint(10, top + 10), m_Strip->viewport()->mapToGlobal(QPoint(10, top + 10)));
  QCoreApplication::sendEvent(m_Strip->viewport(), &onSpot);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Load to main window"));
  QMouseEvent move(QEvent::MouseMove, QPointF(10, top + 10), m_Strip->viewport()->mapToGlobal(QPointF(10, top + 10)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(m_Strip->viewport(), &move);
  EXPECT_EQ(m_Strip->viewport()->cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(m_Strip->viewport()->cursor().hotSpot(), QPoint(6, 0));
}

TEST_F(ThumbnailStrip, OnlyTheLoadSpotsOwnTooltipIsHidden) {
  FileSeries(1);
  QWidget* viewport = m_Strip->viewport();
  const auto askAt = [viewport](QPoint point) {
    QHelpEvent ask(QEvent::ToolTip, point, viewport->mapToGlobal(point));
    QCoreApplication::sendEvent(viewport, &ask);
  };
  // Away from the spot, or moved sideways: another widget's tooltip stays.
  QWidget other;
  other.show();
  RunEvents();  // the window's activation events hide any tooltip: they go first
  QToolTip::showText(QPoint(400, 400), QStringLiteral("Another tooltip"), &other);
  askAt(QPoint(100, 100));
  m_Strip->m_LastToolTipPoint = viewport->mapFromGlobal(QCursor::pos()) + QPoint(50, 0);
  m_Strip->OnTimer(CViewThumbnail::kToolTipTimer);
  EXPECT_FALSE(ToolTipHides());
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Another tooltip"));
  // The load spot's own tooltip goes in either case.
  askAt(QPoint(10, 10));
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Load to main window"));
  askAt(QPoint(100, 100));
  EXPECT_TRUE(ToolTipHides());
  askAt(QPoint(10, 10));
  ASSERT_EQ(QToolTip::text(), QStringLiteral("Load to main window"));
  m_Strip->m_LastToolTipPoint = viewport->mapFromGlobal(QCursor::pos()) + QPoint(50, 0);
  m_Strip->OnTimer(CViewThumbnail::kToolTipTimer);
  EXPECT_TRUE(ToolTipHides());
}

TEST_F(ThumbnailStrip, ThumbnailsAreMadeWithoutTheTreeLock) {
  // The download thread must never wait for a decode: while a thumbnail is made, another
  // thread can take the tree lock.
  int made = 0;
  m_Strip->m_MakeThumbnail = [&made](CDicomFile* object) {
    ++made;
    EXPECT_TRUE(TreeLockIsFree());
    return CreateThumbnailBitmap(object);
  };
  FileSeries(1);
  m_Strip->grab();
  EXPECT_EQ(made, 1);
  m_Strip->grab();
  EXPECT_EQ(made, 1);  // made once, then kept in the series node
}

TEST_F(ThumbnailStrip, LargeThumbnailsAreAveragedWhenScaledDown) {
  // Columns alternately black and white, 512 wide, into a tile about 150 wide: averaged, every
  // pixel is a middle grey; sampled without a filter, whole columns stay black or white.
  m_Strip->m_MakeThumbnail = [](CDicomFile*) {
    auto stripes = std::make_unique<BgrxImage>();
    stripes->width = stripes->height = 512;
    stripes->pixels.resize(512 * 512 * 4);
    for (size_t i = 0; i < stripes->pixels.size(); ++i) stripes->pixels[i] = (i / 4) % 2 ? 255 : 0;
    return stripes;
  };
  FileSeries(1);
  const QImage drawn = m_Strip->grab().toImage();
  int darkest = 255, lightest = 0;
  for (int y = 30; y < 100; ++y)
    for (int x = 30; x < 120; ++x) {
      darkest = std::min(darkest, drawn.pixelColor(x, y).red());
      lightest = std::max(lightest, drawn.pixelColor(x, y).red());
    }
  EXPECT_GT(darkest, 64);
  EXPECT_LT(lightest, 192);
}

TEST(ThumbnailLines, KindOrFrameCount) {
  const struct Case {
    const char* sopClass;
    const char* modality;
    uint64_t frames;
    const wchar_t* line;
  } cases[] = {
      {"1.2.840.10008.5.1.4.1.1.2", "CT", 1, L"(1 Frame)"},
      {"1.2.840.10008.5.1.4.1.1.2", "CT", 12, L"(12 Frames)"},
      {"1.2.840.10008.5.1.4.1.1.2", "CT", 0, L""},
      {"1.2.840.10008.5.1.4.1.1.66", "OT", 1, L"Raw Data"},
      {"1.2.840.10008.5.1.4.1.1.88.11", "SR", 0, L"Structured Report"},
      {"1.2.840.10008.5.1.4.1.1.7", "SR", 1, L"Structured Report"},
      {"1.2.840.10008.5.1.4.1.1.9.4.1", "OT", 0, L"Waveform"},
  };
  for (const Case& c : cases) {
    ObjectRecipe recipe;
    recipe.sopClass = c.sopClass;
    recipe.modality = c.modality;
    const auto object = MakeObject(recipe);
    EXPECT_EQ(ThumbnailKindLine(*object, c.frames), c.line) << c.sopClass << " " << c.frames;
  }
}

TEST(ThumbnailLines, LongTextIsCutWithAnEllipsis) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(11);
  const QFontMetrics metrics(font);
  const QString name = QStringLiteral("Rumpelstiltskin Wolfeschlegelsteinhausen");
  const QString cut = ShortenedText(name, metrics, 120);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("...")));
  EXPECT_LE(metrics.horizontalAdvance(cut), 116);
  EXPECT_TRUE(name.startsWith(cut.chopped(3)));
  // One more character would not have fitted.
  EXPECT_GT(metrics.horizontalAdvance(name.left(cut.size() - 2) + QStringLiteral("...")), 116);
  EXPECT_EQ(ShortenedText(QStringLiteral("Doe"), metrics, 120), QStringLiteral("Doe"));
  // At least two characters stay, however narrow the line.
  EXPECT_EQ(ShortenedText(name, metrics, 1), QStringLiteral("Ru..."));
  // A character of two UTF-16 units is never cut in two.
  const QString faces = QString::fromStdU32String(U"a\U0001F600\U0001F600\U0001F600\U0001F600");
  for (int width = 1; width < metrics.horizontalAdvance(faces) + 8; ++width)
    EXPECT_TRUE(QStringView(ShortenedText(faces, metrics, width)).isValidUtf16()) << width;
  EXPECT_EQ(ShortenedText(faces, metrics, 1), QString::fromStdU32String(U"a\U0001F600..."));
}

TEST(FitRectKeepAspect, CentredAndEnlarged) {
  const struct Case {
    const char* what;
    int width, height;
    PixelRect fitted;
  } cases[] = {
      {"wider than the area", 200, 100, {0, 25, 99, 75}},
      {"taller than the area", 100, 200, {25, 0, 74, 100}},
      {"smaller: enlarged", 50, 25, {0, 25, 100, 75}},
      {"the area's size", 100, 100, {0, 0, 100, 100}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitRectKeepAspect(PixelRect{0, 0, 100, 100}, c.width, c.height), c.fitted) << c.what;
  EXPECT_EQ(FitRectKeepAspect(PixelRect{10, 20, 110, 120}, 200, 100), (PixelRect{10, 45, 109, 95}));
}

// A thumbnail is made once and kept in its series node: a frame decoded only for it is let go
// again, one the image view holds stays; no other frame of the object is decoded for it (a
// 32-bit grey RT Dose of many frames as little as any other).
TEST_F(ViewTest, AFrameDecodedOnlyForTheThumbnailIsLetGo) {
  std::string dose;
  for (uint32_t k = 0; k < 4 * 3; ++k) dose += ImageObject::Long(1000 * k);
  const struct Case {
    const char* what;
    std::unique_ptr<CDicomFile> object;
  } cases[] = {
      {"16-bit CT", MakeObject(ObjectRecipe{})},
      {"32-bit grey of three frames",
       ImageObject(2, 2, 32, "MONOCHROME2").Text(0x0008, 0x0060, "CS", "RTDOSE").Frames(3).Pixels(dose).Read()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDicomFile& object = *c.object;
    ASSERT_TRUE(CreateThumbnailBitmap(&object));
    for (uint32_t frame = 0; frame < object.m_FrameCount; ++frame) EXPECT_FALSE(IsFrameDecoded(object, frame)) << frame;
    const std::shared_ptr<MCImage> shown = HoldFrame(object, 0);
    ASSERT_TRUE(CreateThumbnailBitmap(&object));
    EXPECT_TRUE(IsFrameDecoded(object, 0));
  }
}

TEST_F(ViewTest, ThumbnailOfAnObject) {
  EXPECT_EQ(CreateThumbnailBitmap(nullptr), nullptr);
  // Without pixel data: the picture of a series without image data.
  ObjectRecipe report;
  report.sopClass = "1.2.840.10008.5.1.4.1.1.88.22";
  report.pixels = false;
  const auto noFrames = MakeObject(report);
  const std::unique_ptr<BgrxImage> picture = CreateThumbnailBitmap(noFrames.get());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 142);
  EXPECT_EQ(picture->height, 163);

  // A grey frame through its window.
  ObjectRecipe grey;
  grey.rows = 3;
  grey.columns = 5;
  const auto greyObject = MakeObject(grey);
  const std::unique_ptr<BgrxImage> greyThumbnail = CreateThumbnailBitmap(greyObject.get());
  ASSERT_TRUE(greyThumbnail);
  EXPECT_EQ(greyThumbnail->width, 5);
  EXPECT_EQ(greyThumbnail->height, 3);
  EXPECT_EQ(greyThumbnail->pixels[0], 127);  // 1000 through 1000/2000: ((1000 - 999.5) / 1999 + 0.5) x 255

  // A palette-colour frame through its colours: value 1 is pure red.
  const auto palette = ImageObject(1, 2, 8, "PALETTE COLOR")
                           .Palette(0, std::string("\x00\xFF", 2))
                           .Palette(1, std::string("\x00\x00", 2))
                           .Palette(2, std::string("\xFF\x00", 2))
                           .Pixels(std::string("\x00\x01", 2))
                           .Read();
  const std::unique_ptr<BgrxImage> colours = CreateThumbnailBitmap(palette.get());
  ASSERT_TRUE(colours);
  const std::vector<uint8_t> first(colours->pixels.begin(), colours->pixels.begin() + 3);
  const std::vector<uint8_t> second(colours->pixels.begin() + 4, colours->pixels.begin() + 7);
  EXPECT_EQ(first, (std::vector<uint8_t>{255, 0, 0}));   // blue
  EXPECT_EQ(second, (std::vector<uint8_t>{0, 0, 255}));  // red
}

// A large frame's thumbnail is kept no larger than a tile needs, its aspect kept, each pixel
// the average of those it covers: columns alternately black and white become a middle grey.
// One that fits is kept as rendered, its columns as they were.
TEST_F(ViewTest, ALargeFramesThumbnailIsKeptReduced) {
  const struct Case {
    uint16_t columns, rows;
    int width, height;
  } cases[] = {
      {1024, 600, 256, 150},
      {600, 1024, 150, 256},
      {3000, 2, 256, 1},
      {256, 40, 256, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    std::vector<uint16_t> stripes(size_t{c.rows} * c.columns);
    for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = i % 2 ? 2000 : 0;  // levels 255 and 0
    const auto object = ImageObject(c.rows, c.columns, 16, "MONOCHROME2")
                            .Window("1000", "2000")
                            .Pixels(ImageObject::Words(stripes))
                            .Read();
    const std::unique_ptr<BgrxImage> thumbnail = CreateThumbnailBitmap(object.get());
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, c.width);
    EXPECT_EQ(thumbnail->height, c.height);
    ASSERT_EQ(thumbnail->pixels.size(), size_t{4} * c.width * c.height);
    const bool reduced = c.width != c.columns;
    for (size_t i = 0; i < thumbnail->pixels.size(); i += 4) {
      const int level = thumbnail->pixels[i];
      if (reduced) EXPECT_TRUE(level > 96 && level < 160) << "pixel " << i / 4 << ": " << level;
      else EXPECT_EQ(level, i / 4 % 2 ? 255 : 0) << "pixel " << i / 4;
    }
  }
}
