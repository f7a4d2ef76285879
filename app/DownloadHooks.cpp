#include "app/DownloadHooks.h"

#include "dicom/Uid.h"
#include "download/DownloadThread.h"
#include "download/LaunchUrl.h"

DownloadHooks g_DownloadHooks;

void InstallDownloadHooks() {
  g_DownloadHooks.startDownload = [](const std::wstring& launchUrl) {
    // New UIDs are made on the download thread; their roots come from the settings first.
    LoadUidRootsFromSettings();
    g_LaunchUrl = launchUrl;
    return ParseLaunchUrl() && StartDownloadThread();
  };
  g_DownloadHooks.isDownloadRunning = IsDownloadRunning;
  g_DownloadHooks.isConnected = IsDownloadConnected;
  g_DownloadHooks.closeConnection = RequestDownloadStop;
  g_DownloadHooks.releaseDownload = StopDownload;
}
