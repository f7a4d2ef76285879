// The image view offscreen: the cell layout and fit zoom, the frames drawn from their cached
// pixels, navigation by keys, commands and wheel, the captions of objects without frames,
// the font increment, painting that waits for the tree lock yet renders without it, and the
// frame budget while stepping and for a large frame.
#include "viewer/ViewImage.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QWheelEvent>
#include <atomic>
#include <mutex>
#include <thread>

#include "OverlayScenes.h"
#include "ViewerTestEnvironment.h"
#include "common/ImageObjects.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/FrameBudget.h"
#include "download/SeriesList.h"
#include "imaging/FrameAccess.h"
#include "imaging/Image.h"
#include "platform/Settings.h"
#include "viewer/ObjectKind.h"
#include "viewer/ViewThumbnail.h"

namespace {

using TreeLock = std::lock_guard<std::recursive_mutex>;

class ImageView : public ViewTest {
protected:
  // Files the objects, makes their records (and sorts them, the download having ended) and
  // selects the first series.
  static void FileAndSelect(const std::vector<ObjectRecipe>& objects) {
    for (const ObjectRecipe& recipe : objects) File(MakeObject(recipe));
    UpdateSeriesList();
    std::vector<SeriesRecord> copies;
    CopySeriesList(copies);
    TreeLock tree(g_DicomDir.m_hMutex);
    g_SelectedSeries = 0;
  }
  static uint64_t CurrentFrame() {
    TreeLock tree(g_DicomDir.m_hMutex);
    return g_SeriesList[0].m_CurrentFrame;
  }
  static void Press(CViewImage& view, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&view, &press);
  }
  static void Wheel(CViewImage& view, QPoint angle) {
    QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &wheel);
  }
};

QColor ColourAt(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

}  // namespace

TEST_F(ImageView, SmallFrameIsEnlargedToFitTheCell) {
  ObjectRecipe frame;
  frame.rows = frame.columns = 256;
  FileAndSelect({frame});
  CViewImage view;
  view.resize(1000, 800);
  view.LoadSeriesIntoView();
  // The first paint renders the frame and lays the cell out for its size; the next shows it.
  view.grab();
  const QImage drawn = view.grab().toImage();

  const ImageCell& cell = view.m_Layout.m_Cells[0];
  EXPECT_EQ(cell.m_CellRect, (PixelRect{4, 28, 996, 796}));
  EXPECT_DOUBLE_EQ(view.GetCellZoom(0), 2.984);
  EXPECT_EQ(cell.m_DestRect, (PixelRect{118, 30, 882, 794}));
  EXPECT_EQ(cell.m_SourceRect, (PixelRect{0, 0, 255, 255}));
  EXPECT_DOUBLE_EQ(view.GetCellZoom(1), 1.0);

  // The frame's one value through its window 1000/2000: ((1000 - 999.5) / 1999 + 0.5) x 255.
  EXPECT_EQ(ColourAt(drawn, 500, 400), QColor(127, 127, 127));
  EXPECT_EQ(ColourAt(drawn, 119, 31), QColor(127, 127, 127));
  EXPECT_EQ(ColourAt(drawn, 116, 400), QColor(Qt::black));    // beside the frame
  EXPECT_EQ(ColourAt(drawn, 4, 400), QColor(204, 64, 204));   // the outline of the current frame's cell
  EXPECT_EQ(ColourAt(drawn, 500, 10), QColor(64, 128, 255));  // the caption band
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    EXPECT_NE(g_SeriesList[0].GetFrameBitmap(0), nullptr);
  }
}

// A caption longer than the band ends in "..." where the band's room ends, so that the
// patient ID cut there cannot read as another whole one; a caption that fits shows whole.
TEST_F(ImageView, ALongCaptionIsCutVisiblyAtTheBandsEnd) {
  File(overlay_scenes::SmallMr(overlay_scenes::kLongName).Read());
  UpdateSeriesList();
  std::wstring caption;
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    g_SelectedSeries = 0;
    caption = g_SeriesList[0].m_Caption;
  }
  const QString whole = Unisolated(QString::fromStdWString(caption));
  ASSERT_TRUE(whole.startsWith(QStringLiteral("Hohenzollern-Sigmaringen Maximiliane Alexandra  Prof. Dr. med. "
                                              "(KIEL-2024-0000123456), F, ")))
      << whole.toStdString();
  CViewImage view;
  view.resize(kOverlaySceneView);
  view.LoadSeriesIntoView();
  view.grab();
  const QImage drawn = view.grab().toImage();

  const QString shown = CaptionBandText(caption, view.m_CaptionFont, view.width());
  const QFontMetricsF metrics(view.m_CaptionFont);
  ASSERT_TRUE(shown.endsWith(QStringLiteral("..."))) << shown.toStdString();
  EXPECT_TRUE(whole.startsWith(Unisolated(shown).chopped(3))) << shown.toStdString();
  EXPECT_LE(metrics.horizontalAdvance(shown), view.width() - 8);
  EXPECT_EQ(CaptionBandText(caption, view.m_CaptionFont, 4000), QString::fromStdWString(caption));
  // Drawn so: the text ends in a dot (low on the line, where a letter or digit reaches up),
  // inside the band.
  const auto white = [&](int x, int y) {
    const QColor c = drawn.pixelColor(x, y);
    return c.red() > 200 && c.green() > 200;
  };
  int rightmost = 0, top = 21, bottom = 0;
  for (int y = 2; y < 21; ++y)
    for (int x = 0; x < drawn.width(); ++x)
      if (white(x, y)) rightmost = std::max(rightmost, x), top = std::min(top, y), bottom = std::max(bottom, y);
  int lastTop = 21;
  for (int y = 2; y < 21; ++y)
    for (int x = rightmost - 1; x <= rightmost; ++x)
      if (white(x, y)) lastTop = std::min(lastTop, y);
  EXPECT_GT(lastTop, top + (bottom - top) / 2) << "the caption does not end in a dot";
  EXPECT_LT(rightmost, view.width() - 2);
}

TEST_F(ImageView, LargeFrameShowsItsMiddle) {
  ObjectRecipe frame;
  frame.rows = 100;
  frame.columns = 2000;
  FileAndSelect({frame});
  CViewImage view;
  view.resize(1000, 800);
  view.LoadSeriesIntoView();
  view.grab();
  const ImageCell& cell = view.m_Layout.m_Cells[0];
  // Zoom: (992 - 4) / 2000 = 0.494; 2000 x 0.494 = 988 fits into 992, so the whole width shows.
  EXPECT_DOUBLE_EQ(view.GetCellZoom(0), 0.494);
  EXPECT_EQ(cell.m_DestRect, (PixelRect{6, 387, 994, 436}));
  EXPECT_EQ(cell.m_SourceRect, (PixelRect{0, 0, 1999, 99}));

  // A zoom above the fit shows the middle of the frame across the whole area.
  ImageCell zoomed = cell;
  zoomed.FitImage(1.0, 1.0);
  EXPECT_EQ(zoomed.m_DestRect, (PixelRect{4, 362, 996, 462}));
  EXPECT_EQ(zoomed.m_SourceRect, (PixelRect{504, 0, 1495, 99}));
}

TEST_F(ImageView, KeysCommandsAndWheelStepThroughTheFrames) {
  // Three single-frame objects and one of 10 frames: frames 0 to 12.
  std::vector<ObjectRecipe> objects(4);
  for (int i = 0; i < 4; ++i) objects[i].instance = i + 1;
  objects[3].frames = 10;
  FileAndSelect(objects);
  CViewImage view;
  view.resize(300, 300);
  view.LoadSeriesIntoView();

  const struct Step {
    const char* what;
    Qt::Key key;
    uint64_t frame;
  } steps[] = {
      {"End goes to the last frame", Qt::Key_End, 12},
      {"Page Down on the last frame", Qt::Key_PageDown, 12},
      {"Home", Qt::Key_Home, 0},
      {"Page Up on frame 0", Qt::Key_PageUp, 0},
      {"Page Down", Qt::Key_PageDown, 1},
      {"Right: next", Qt::Key_Right, 2},
      {"Left: previous", Qt::Key_Left, 1},
      {"Down: last", Qt::Key_Down, 12},
      {"Up: first", Qt::Key_Up, 0},
  };
  for (const Step& step : steps) {
    Press(view, step.key);
    EXPECT_EQ(CurrentFrame(), step.frame) << step.what;
    EXPECT_EQ(view.m_Layout.m_FirstFrame, step.frame) << step.what;
  }
  // The arrow keys are accelerators only without modifiers.
  Press(view, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(CurrentFrame(), 0u);

  // The wheel: one frame per event; never before frame 0 nor past the last frame.
  Wheel(view, QPoint(0, 120));
  EXPECT_EQ(CurrentFrame(), 0u);
  Wheel(view, QPoint(0, -120));
  EXPECT_EQ(CurrentFrame(), 1u);
  Wheel(view, QPoint(0, -1200));
  EXPECT_EQ(CurrentFrame(), 2u);
  Wheel(view, QPoint(120, 0));  // sideways only: not a step
  EXPECT_EQ(CurrentFrame(), 2u);
  Wheel(view, QPoint(0, 120));
  EXPECT_EQ(CurrentFrame(), 1u);
  Press(view, Qt::Key_End);
  Wheel(view, QPoint(0, -120));
  EXPECT_EQ(CurrentFrame(), 12u);
}

TEST_F(ImageView, SeriesShownDuringTheDownloadGetsOneSlot) {
  SetDownloadRunning(true);
  std::vector<ObjectRecipe> objects(3);
  for (int i = 0; i < 3; ++i) objects[i].instance = i + 1;
  FileAndSelect(objects);
  CViewImage view;
  view.resize(300, 300);
  view.LoadSeriesIntoView();
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    EXPECT_EQ(g_SeriesList[0].m_FrameSlotCount, 1u);
  }
  view.grab();
  // Page Down makes the other slots and moves on.
  Press(view, Qt::Key_PageDown);
  EXPECT_EQ(CurrentFrame(), 1u);
  TreeLock tree(g_DicomDir.m_hMutex);
  EXPECT_EQ(g_SeriesList[0].m_FrameSlotCount, 3u);
}

TEST_F(ImageView, KeysWithoutASeriesDoNothing) {
  CViewImage view;
  view.resize(300, 300);
  view.LoadSeriesIntoView();
  EXPECT_EQ(view.GetSeries(), nullptr);
  const int increment = view.m_FontIncrement;
  Press(view, Qt::Key_End);
  Press(view, Qt::Key_L);
  Wheel(view, QPoint(0, -120));
  EXPECT_EQ(view.m_FontIncrement, increment);
  const QImage drawn = view.grab().toImage();
  EXPECT_EQ(ColourAt(drawn, 150, 150), QColor(Qt::black));
}

TEST_F(ImageView, FontIncrementKeysAreStored) {
  FileAndSelect({ObjectRecipe{}});
  CViewImage view;
  view.LoadSeriesIntoView();
  const int start = view.m_FontIncrement;
  Press(view, Qt::Key_L);
  EXPECT_EQ(view.m_FontIncrement, start + 1);
  EXPECT_EQ(GetProfileInt(L"Settings", L"Font Increment", -100), start + 1);
  Press(view, Qt::Key_F4);
  EXPECT_EQ(view.m_FontIncrement, start + 1);
  Press(view, Qt::Key_S);
  Press(view, Qt::Key_S);
  EXPECT_EQ(view.m_FontIncrement, start - 1);
  // A new view starts with the stored value.
  CViewImage another;
  EXPECT_EQ(another.m_FontIncrement, start - 1);
}

TEST(NoFrameCaption, ByClassAndModality) {
  const struct Case {
    const char* sopClass;
    const char* modality;
    const wchar_t* caption;
  } cases[] = {
      {"1.2.840.10008.5.1.4.1.1.88.22", "SR", L"Structured Report"},
      {"1.2.840.10008.5.1.4.1.1.88.67", "OT", L"Structured Report"},
      {"1.2.840.10008.5.1.4.1.1.88.99", "SR", L"Structured Report"},
      {"1.2.840.10008.5.1.4.1.1.11.1", "PR", L"Presentation State"},
      {"1.2.840.10008.5.1.4.1.1.9.1.1", "ECG", L"Waveform"},
      {"1.2.840.10008.5.1.4.1.1.8", "OT", L"Overlay Storage File"},
      {"1.2.840.10008.5.1.4.1.1.88.40", "OT", L"Procedure Log Storage"},
      {"1.2.840.10008.5.1.4.1.1.104.1", "DOC", L"The file does not contain images"},  // encapsulated PDF
      {"1.2.840.10008.5.1.4.1.1.66", "OT", L"The file does not contain images"},      // raw data
  };
  for (const Case& c : cases) {
    ObjectRecipe recipe;
    recipe.sopClass = c.sopClass;
    recipe.modality = c.modality;
    recipe.pixels = false;
    const auto object = MakeObject(recipe);
    EXPECT_EQ(NoFrameCaption(*object), c.caption) << c.sopClass;
  }
}

TEST_F(ImageView, ObjectWithoutFramesShowsItsCaptionCentred) {
  ObjectRecipe report;
  report.sopClass = "1.2.840.10008.5.1.4.1.1.88.22";
  report.modality = "SR";
  report.pixels = false;
  FileAndSelect({report});
  CViewImage view;
  view.resize(400, 300);
  view.LoadSeriesIntoView();
  const QImage drawn = view.grab().toImage();
  // White text around the middle of the cell, nothing white near its edges.
  const ImageCell& cell = view.m_Layout.m_Cells[0];
  const int middleY = (cell.m_DestRect.top + cell.m_DestRect.bottom) / 2;
  int whiteLeft = drawn.width(), whiteRight = -1;
  for (int y = cell.m_CellRect.top + 2; y < cell.m_CellRect.bottom - 2; ++y)
    for (int x = cell.m_CellRect.left + 2; x < cell.m_CellRect.right - 2; ++x)
      if (drawn.pixelColor(x, y).lightness() > 200) {
        EXPECT_LT(std::abs(y - middleY), 12) << x << "," << y;
        whiteLeft = std::min(whiteLeft, x);
        whiteRight = std::max(whiteRight, x);
      }
  ASSERT_GE(whiteRight, whiteLeft);
  const int middleX = (cell.m_DestRect.left + cell.m_DestRect.right) / 2;
  EXPECT_LT(std::abs((whiteLeft + whiteRight) / 2 - middleX), 6);
}

TEST_F(ImageView, FrameThatCannotBeDecodedLeavesItsSlotEmpty) {
  ObjectRecipe frame;
  FileAndSelect({frame});
  {
    // Claims JPEG data that no decoder can read.
    TreeLock tree(g_DicomDir.m_hMutex);
    g_SeriesList[0].m_Images[0]->m_CompressionName = L"JPEG";
  }
  CViewImage view;
  view.resize(300, 300);
  view.LoadSeriesIntoView();
  const QImage drawn = view.grab().toImage();
  EXPECT_EQ(ColourAt(drawn, 150, 150), QColor(Qt::black));
  TreeLock tree(g_DicomDir.m_hMutex);
  EXPECT_EQ(g_SeriesList[0].GetFrameBitmap(0), nullptr);
}

TEST_F(ImageView, PaintingWaitsForTheTreeLock) {
  FileAndSelect({ObjectRecipe{}});
  CViewImage view;
  view.resize(300, 300);
  view.LoadSeriesIntoView();
  // The download thread's last series-list update holds the tree lock while it sorts the
  // lists the paint reads: the paint starts only once the lock is free.
  std::atomic<bool> locked = false, released = false;
  std::thread downloadThread([&] {
    TreeLock tree(g_DicomDir.m_hMutex);
    locked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
  });
  while (!locked) std::this_thread::yield();
  view.grab();
  EXPECT_TRUE(released);
  downloadThread.join();
}

TEST_F(ImageView, FramesAreRenderedWithoutTheTreeLock) {
  // The download thread must never wait for a decode: while a frame is rendered, another
  // thread can take the tree lock. The frame comes decoded and is rendered once per slot.
  FileAndSelect({ObjectRecipe{}});
  CViewImage view;
  view.resize(300, 300);
  int rendered = 0;
  view.m_RenderFrame = [&rendered](CDicomFile* image, const MCImage* frame) {
    ++rendered;
    EXPECT_TRUE(TreeLockIsFree());
    EXPECT_NE(frame, nullptr);
    return RenderFrameForView(image, frame);
  };
  view.LoadSeriesIntoView();
  view.grab();
  view.grab();
  EXPECT_EQ(rendered, 1);
  TreeLock tree(g_DicomDir.m_hMutex);
  EXPECT_NE(g_SeriesList[0].GetFrameBitmap(0), nullptr);
}

// Stepping on through more frames than the frame budget holds: the view keeps the pixels and
// the decoded frames of the frames shown last, lets the older ones go, and draws a frame it
// let go, made again, exactly as it drew it first.
TEST_F(ImageView, SteppingPastTheBudgetLetsOldFramesGoAndDrawsThemAgainAlike) {
  constexpr uint32_t kFrames = 8;
  constexpr uint16_t kSide = 32;
  std::vector<uint16_t> samples;  // every frame its own pattern
  for (uint32_t f = 0; f < kFrames; ++f)
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) samples.push_back(static_cast<uint16_t>(100 * f + 40 * (x ^ y)));
  CDicomFile* object = File(ImageObject(kSide, kSide, 16, "MONOCHROME2")
                                .Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2")
                                .Text(0x0008, 0x0018, "UI", "1.2.3.9.1")
                                .Text(0x0008, 0x0060, "CS", "CT")
                                .Text(0x0020, 0x000E, "UI", "1.2.3.9")
                                .Frames(kFrames)
                                .Pixels(ImageObject::Words(samples))
                                .Read());
  FileAndSelect({});
  const uint64_t budget = FrameBudget();
  CViewImage view;
  view.resize(300, 300);
  view.LoadSeriesIntoView();
  view.grab();
  const QImage first = view.grab().toImage();
  SetFrameBudget(3 * KeptFrameBytes());  // three frames as large as frame 0
  for (uint32_t f = 1; f < kFrames; ++f) {
    view.OnNextFrame();
    view.grab();
  }
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    for (uint32_t f = 0; f < kFrames; ++f) {
      const bool kept = f >= kFrames - 3;
      EXPECT_EQ(g_SeriesList[0].GetFrameBitmap(f) != nullptr, kept) << f;
      EXPECT_EQ(IsFrameDecoded(*object, f), kept) << f;
    }
  }
  const QImage last = view.grab().toImage();
  view.OnFirstFrame();
  // Each grab of a view never shown resizes it first, which lays the cell out for the pixels
  // at hand: the first grab makes frame 0 again, the second draws it laid out for them, as
  // the first capture was.
  view.grab();
  const QImage again = view.grab().toImage();
  SetFrameBudget(budget);
  EXPECT_EQ(again, first);
  EXPECT_NE(again, last);
}

// A large frame shown in the strip and the view, as the main window shows it: the budget
// counts what the view keeps of it, its decoded frame and its rendered pixels, and nothing
// else keeps a full-size copy of them (the series' thumbnail is reduced to a tile's needs).
TEST_F(ImageView, ALargeShownFrameIsRenderedOnceAndTheBudgetCountsWhatTheViewKeeps) {
  ObjectRecipe large;
  large.rows = 600;
  large.columns = 1024;
  FileAndSelect({large});
  CViewThumbnail strip;
  strip.resize(174, 374);
  strip.OnTimer(CViewThumbnail::kHeartbeatTimer);
  strip.grab();
  CViewImage view;
  view.resize(300, 300);
  view.LoadSeriesIntoView();
  view.grab();
  std::shared_ptr<BgrxImage> pixels;
  CDicomFile* image = nullptr;
  const BgrxImage* thumbnail = nullptr;
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    pixels = g_SeriesList[0].GetFrameBitmap(0);
    image = g_SeriesList[0].m_Images[0];
    thumbnail = g_SeriesList[0].m_Series->m_Thumbnail.get();
  }
  ASSERT_TRUE(pixels && image && thumbnail);
  EXPECT_EQ(pixels->width, 1024);
  EXPECT_EQ(pixels->height, 600);
  const std::shared_ptr<MCImage> decoded = HoldFrame(*image, 0);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(KeptFrameBytes(), decoded->GetBufferSize() + pixels->pixels.size());
  EXPECT_LE(std::max(thumbnail->width, thumbnail->height), kLargestThumbnailSide);
}
