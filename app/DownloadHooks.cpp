#include "app/DownloadHooks.h"

#include "dicom/Uid.h"
#include "download/DownloadThread.h"
#include "download/Export.h"
#include "download/LaunchUrl.h"
#include "download/SeriesList.h"

DownloadHooks g_DownloadHooks;

void InstallDownloadHooks() {
  // The download thread's last act brings the series list up to date.
  g_UpdateSeriesListHook = UpdateSeriesList;
  g_DownloadHooks.startDownload = [](const std::wstring& launchUrl) {
    // New UIDs are made on the download thread; their roots come from the settings first.
    LoadUidRootsFromSettings();
    g_LaunchUrl = launchUrl;
    return ParseLaunchUrl() && StartDownloadThread();
  };
  g_DownloadHooks.isDownloadRunning = IsDownloadRunning;
  g_DownloadHooks.isConnected = IsDownloadConnected;
  g_DownloadHooks.closeConnection = RequestDownloadStop;
  g_DownloadHooks.releaseDownload = [] {
    StopDownload();
    ReleaseSeriesListAtExit();
  };
  g_DownloadHooks.hasSelectedSeries = [] { return GetSelectedSeries() != nullptr; };
  g_DownloadHooks.selectedSeries = GetSelectedSeries;
  g_DownloadHooks.exportDownloadedSeries = ExportDownloadedSeries;
}
