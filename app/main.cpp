// Tessavo: fetches the DICOM series a vederar:// link names and zips them into Downloads.
#include <QApplication>
#include <clocale>

#include "app/DownloadHooks.h"
#include "app/TessavoApp.h"
#include "app/TessavoDlg.h"
#include "dicom/DicomDir.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Qt takes the user's locale for everything; numbers are read and written in "C".
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QStringLiteral("tessavo"));
  InstallDownloadHooks();
  theApp.InitInstance(QApplication::arguments());
  const int exitCode = theApp.ExitInstance();
  // The main window's own close-and-wait, while the QApplication still exists.
  theApp.m_pMainDlg.reset();
  // The received objects go before the application's own objects do.
  g_DicomDir.Clear();
  return exitCode;
}
