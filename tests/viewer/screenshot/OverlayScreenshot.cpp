// Shows the image view on a real X server (Xvfb) with a real CT slice, pydicom's CT_small.dcm,
// and saves what the screen shows of it once the frame and its overlay are drawn; then does
// the same for the overlay scenes of real studies' values (OverlayScenes.h), each checked at
// its literal rectangles and for how it reads (letter size, frame line, lines and ruler clear
// of each other), and saved beside it as overlay-<scene>.png, or overlay-<scene>-scale2.png
// where the screen's scale (QT_SCALE_FACTOR) is 2: overlay-screenshot <png path>.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "../OverlayScenes.h"
#include "common/TestPaths.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/SeriesList.h"
#include "viewer/ViewImage.h"

namespace {

std::unique_ptr<CDicomFile> ReadFixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::make_unique<CDicomFile>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool FrameDrawn() {
  std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
  return !g_SeriesList.empty() && g_SeriesList[0].GetFrameBitmap(0) != nullptr;
}

void ProcessEventsFor(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Pixels of the overlay's orange text and of the ruler's reds.
bool OverlaySeen(const QImage& image) {
  bool text = false, ruler = false;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor colour = image.pixelColor(x, y);
      text = text || colour == QColor(255, 153, 51);
      ruler = ruler || (colour.red() > 100 && colour.red() > 2 * colour.green() && colour.red() > 2 * colour.blue());
    }
  return text && ruler;
}

// Files the object as the only series and selects it.
void ShowOnly(std::unique_ptr<CDicomFile> object) {
  {
    std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
    g_SeriesList.clear();
    g_DicomDir.Clear();
    g_DicomDir.AddFile(std::move(object));
  }
  UpdateSeriesList();
  std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
  g_SelectedSeries = 0;
}

// What the screen shows of the view once its frame is drawn.
QImage Screenshot(CViewImage& view) {
  view.LoadSeriesIntoView();
  view.show();
  QElapsedTimer clock;
  clock.start();
  while (!FrameDrawn() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  view.update();  // the first paint lays the cell out for the frame; this one shows it
  ProcessEventsFor(500);
  // In the screen's pixels, the view's size times the screen's scale.
  QPixmap shot = view.screen()->grabWindow(view.winId());
  if (shot.isNull() || shot.deviceIndependentSize().toSize() != view.size()) shot = view.grab();
  return shot.toImage();
}

// Each scene in a view of the main window's size, checked and saved in the folder.
bool SaveScenes(const QString& folder) {
  bool saved = true;
  for (const OverlayScene& scene : OverlayScenes()) {
    ShowOnly(scene.object());
    CViewImage view;
    view.m_FontIncrement = scene.fontIncrement;
    view.resize(kOverlaySceneView);
    const QImage image = Screenshot(view);
    const double scale = view.devicePixelRatioF();
    const QString suffix = scale == 1 ? QString() : QStringLiteral("-scale%1").arg(scale);
    const QString path = folder + QStringLiteral("/overlay-%1%2.png").arg(QString::fromUtf8(scene.name), suffix);
    std::vector<std::string> faults = OverlayDrawingFaults(image, scene.texts, IsOverlayOrange, scale);
    for (const std::string& fault : OverlayReadingFaults(image, scene, scale)) faults.push_back(fault);
    for (const std::string& fault : faults) std::fprintf(stderr, "%s: %s\n", scene.name, fault.c_str());
    // Saved also when it is wrong, to be looked at.
    if (!FrameDrawn() || !image.save(path) || !faults.empty()) {
      std::fprintf(stderr, "no usable screenshot of %s\n", scene.what);
      saved = false;
      continue;
    }
    std::printf("%s at scale %g, %dx%d, saved to %s\n", scene.what, scale, image.width(), image.height(),
                qPrintable(path));
  }
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <png path>\n", argv[0]);
    return 2;
  }
  // The built-in annotation lines, whatever the user's own settings say.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  QApplication application(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  std::unique_ptr<CDicomFile> slice = ReadFixture(PydicomTestFile("CT_small.dcm"));
  if (slice->m_FrameCount == 0) {
    std::fprintf(stderr, "CT_small.dcm could not be read\n");
    return 1;
  }
  ShowOnly(std::move(slice));

  int exitCode = 0;
  {
    CViewImage view;
    view.resize(1000, 740);  // within the screen (1024 x 768, twice that at scale 2)
    const QImage image = Screenshot(view);
    if (!FrameDrawn() || !OverlaySeen(image)) {
      std::fprintf(stderr, "the frame and its overlay were not drawn\n");
      exitCode = 1;
    } else if (!image.save(QString::fromLocal8Bit(argv[1]))) {
      std::fprintf(stderr, "the screenshot could not be saved\n");
      exitCode = 1;
    } else {
      std::printf("CT slice with its overlay, %dx%d, saved to %s\n", image.width(), image.height(), argv[1]);
    }
  }
  if (!SaveScenes(QFileInfo(QString::fromLocal8Bit(argv[1])).absolutePath())) exitCode = 1;
  {
    std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
    g_SeriesList.clear();
    g_DicomDir.Clear();
  }
  return exitCode;
}
