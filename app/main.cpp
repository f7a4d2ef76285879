// Tessavo: fetches the DICOM series a vederar:// link names and zips them into Downloads.
#include <QApplication>
#include <clocale>
#include <cstdlib>

#include "app/DownloadHooks.h"
#include "app/TessavoApp.h"
#include "app/TessavoDlg.h"
#include "dicom/DicomDir.h"
#include "platform/Termination.h"

namespace {

// Qt leaves through exit() when the X11 connection breaks (a logout, a display that died):
// then main never ends its own way. This runs first on either way out, before any global
// object goes: an export that runs is stopped as a termination signal stops it (its zip
// thread ends, the partial zip and the patient's files in the temporary folder go), the
// download thread is stopped and the received objects freed while what they use still
// exists. The main window is kept to the end of the process, since Qt's platform may be gone.
CTessavoDlg* g_MainWindowAtExit = nullptr;

void StopEverythingAtExit() {
  RequestTermination();
  EndExportAtExit();
  g_DownloadHooks.releaseDownload();
  g_DicomDir.Clear();
  g_MainWindowAtExit = theApp.m_pMainDlg.release();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Qt takes the user's locale for everything; numbers are read and written in "C".
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QStringLiteral("tessavo"));
  InstallDownloadHooks();
  InstallTerminationHandlers();
  std::atexit(StopEverythingAtExit);
  theApp.InitInstance(QApplication::arguments());
  const int exitCode = theApp.ExitInstance();
  // The main window's own close-and-wait, while the QApplication still exists.
  theApp.m_pMainDlg.reset();
  // The received objects go before the application's own objects do.
  g_DicomDir.Clear();
  return exitCode;
}
