/*
 * Runs start-up and shutdown around the main window. InitInstance ignores SIGPIPE, names the
 * settings, clears leftovers, starts any download named on the command line, fills in a default
 * viewer and then runs the main window modally. It tells the window whether the download started.
 * ExitInstance afterwards stops a download that still runs and frees what it leaves.
 */
#include "app/TessavoApp.h"

#include <chrono>
#include <csignal>
#include <thread>

#include "app/DownloadHooks.h"
#include "app/TessavoDlg.h"
#include "dicom/DicomDir.h"
#include "download/SeriesList.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Settings.h"

CTessavoApp theApp;

CTessavoApp::CTessavoApp() {
  g_SelectedSeries = -1;
  // Every ultrasound SOP instance files as a series of its own.
  g_SeparateUltrasoundSeries = true;
}
CTessavoApp::~CTessavoApp() = default;

std::wstring FirstNonOptionArgument(const QStringList& arguments) {
  // Index 1 skips the program name, and the first argument not starting with "-" is taken: {prog,
  // -v, url} gives url.
  for (qsizetype i = 1; i < arguments.size(); ++i)
    if (!arguments[i].startsWith(QLatin1Char('-'))) return arguments[i].toStdWString();
  return {};
}

bool StartDownloadFromLaunchUrl(const std::wstring& launchUrl) {
  // An empty argument, or one with any other scheme, starts nothing.
  if (!launchUrl.starts_with(L"vederar://")) return false;
  return g_DownloadHooks.startDownload(launchUrl);
}

void CompleteDefaultViewer(const std::vector<std::wstring>& candidates) {
  // A viewer that is already set is never replaced.
  if (!GetProfileString(L"Settings", L"Default Viewer", L"").empty()) return;
  for (const std::wstring& candidate : candidates) {
    if (FileExists(candidate)) {
      WriteProfileString(L"Settings", L"Default Viewer", candidate);
      return;
    }
  }
}

bool CTessavoApp::InitInstance(const QStringList& arguments) {
  // A peer that closes the connection must not end the program through SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  SetSettingsApplicationName(L"tessavo");
  // A run that was killed could not remove the patient's files it had written.
  RemoveLeftoversOfEndedRuns(DownloadsFolder());
  const bool downloadStarted = StartDownloadFromLaunchUrl(FirstNonOptionArgument(arguments));
  CompleteDefaultViewer(DefaultViewerCandidates());
  m_pMainDlg = std::make_unique<CTessavoDlg>();
  m_pMainDlg->m_DownloadStarted = downloadStarted;
  // Blocks until the main window closes; the download thread goes on meanwhile.
  m_pMainDlg->exec();
  return false;
}

int CTessavoApp::ExitInstance() {
  if (g_DownloadHooks.isDownloadRunning()) {
    g_DownloadHooks.closeConnection();
    while (g_DownloadHooks.isDownloadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  g_DownloadHooks.releaseDownload();
  return 0;
}
