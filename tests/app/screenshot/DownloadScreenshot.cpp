// Shows the main window on a real X server (Xvfb) while it downloads a CT series, an MR
// series and an ultrasound object from the stand-in server (relayed from DCMTK's storescu),
// and saves what the screen shows of it once the thumbnails and the first series' frame are
// drawn: download-screenshot <png path>.
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ServerHarness.h"
#include "app/DownloadHooks.h"
#include "app/TessavoDlg.h"
#include "common/TestPaths.h"
#include "dicom/DicomDir.h"
#include "download/SeriesList.h"
#include "viewer/ViewImage.h"

namespace {

std::string Relay(const std::string& options, const std::vector<std::string>& files) {
  std::string json =
      "relay:{\"options\": [\"-to\", \"20\", \"-ta\", \"20\", \"-td\", \"20\"" + options + "], \"files\": [";
  for (size_t i = 0; i < files.size(); ++i) json += (i ? ", \"" : "\"") + PydicomTestFile(files[i]) + "\"";
  return json + "]}";
}

// Every series has its thumbnail and the image view has drawn the selected series' frame.
bool EverythingDrawn(size_t seriesExpected) {
  std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
  if (g_SeriesList.size() != seriesExpected || g_SelectedSeries != 0) return false;
  for (const SeriesRecord& record : g_SeriesList)
    if (!record.m_Series || !record.m_Series->m_Thumbnail) return false;
  return g_SeriesList[0].GetFrameBitmap(g_SeriesList[0].m_CurrentFrame) != nullptr;
}

void ProcessEventsFor(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <png path>\n", argv[0]);
    return 2;
  }
  setenv("TCP_NODELAY", "1", 1);
  QApplication application(argc, argv);
  ServerProcess server;
  if (!server.Start({"next", "expect-ok", Relay("", {"CT_small.dcm", "MR_small.dcm"}), "sleep:300", "next", "expect-ok",
                     Relay(", \"-xb\"", {"ExplVR_BigEnd.dcm"}), "sleep:300", "end:done"})) {
    std::fprintf(stderr, "the stand-in server did not start\n");
    return 1;
  }
  InstallDownloadHooks();
  // The window is what this program shows; the zip of the export is another test's.
  g_DownloadHooks.exportDownloadedSeries = [](const ExportCallbacks&) { return ExportOutcome{}; };
  const std::wstring url =
      L"vederar://host=127.0.0.1:" + std::to_wstring(server.Port()) + L"&ssl=no&action=get&session_id=shot";
  if (!g_DownloadHooks.startDownload(url)) {
    std::fprintf(stderr, "the download did not start\n");
    return 1;
  }

  int exitCode = 0;
  {
    CTessavoDlg dialog;
    dialog.show();
    QElapsedTimer clock;
    clock.start();
    while (!(EverythingDrawn(3) && !g_DownloadHooks.isDownloadRunning()) && clock.elapsed() < 90000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ProcessEventsFor(500);

    QPixmap shot = dialog.screen()->grabWindow(dialog.winId());
    if (shot.isNull() || shot.size() != dialog.size()) shot = dialog.grab();
    const QImage image = shot.toImage();
    if (!EverythingDrawn(3)) {
      std::fprintf(stderr, "the series were not all drawn: %zu series\n", g_SeriesList.size());
      exitCode = 1;
    } else if (!image.save(QString::fromLocal8Bit(argv[1]))) {
      std::fprintf(stderr, "the screenshot could not be saved\n");
      exitCode = 1;
    } else {
      std::printf("main window after the download, %dx%d, saved to %s\n", image.width(), image.height(), argv[1]);
    }
  }
  g_DownloadHooks.releaseDownload();
  g_DicomDir.Clear();
  return exitCode;
}
