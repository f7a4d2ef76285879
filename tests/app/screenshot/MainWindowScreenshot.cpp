// Shows the main window on a real X server (Xvfb) during a connected download and saves
// what the screen shows of it: main-window-screenshot <png path>.
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>
#include <cstdio>

#include "app/DownloadHooks.h"
#include "app/TessavoDlg.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <png path>\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  bool running = true;
  g_DownloadHooks.isDownloadRunning = [&] { return running; };
  g_DownloadHooks.isConnected = [] { return true; };

  int exitCode = 0;
  {
    CTessavoDlg dialog;
    dialog.show();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 700) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    QPixmap shot = dialog.screen()->grabWindow(dialog.winId());
    if (shot.isNull() || shot.size() != dialog.size()) shot = dialog.grab();
    const QImage image = shot.toImage();
    // A blank picture would mean nothing was drawn: the panels' blue must be there.
    bool panelSeen = false;
    for (int y = 0; y < image.height() && !panelSeen; y += 2)
      for (int x = 0; x < image.width() && !panelSeen; x += 2) panelSeen = image.pixelColor(x, y) == QColor(0, 135, 185);
    if (!panelSeen || !image.save(QString::fromLocal8Bit(argv[1]))) {
      std::fprintf(stderr, "no usable screenshot of the main window\n");
      exitCode = 1;
    } else {
      std::printf("main window %dx%d saved to %s\n", image.width(), image.height(), argv[1]);
    }
    running = false;
  }
  return exitCode;
}
