#pragma once
// Where the windows meet the download side: the download thread and its state flags, the
// series list and the export. The program's start-up fills these in (InstallDownloadHooks);
// until a hook is filled it does nothing and answers false, so the windows run as with no
// download at all. Tests put stand-ins here.
#include <functional>
#include <string>

#include "download/Export.h"

// What the export came to, and what it calls back while it runs (download/Export.h).
using ExportOutcome = ExportResult;
using ExportCallbacks = ExportProgress;

struct DownloadHooks {
  // Takes the launch URL of the command line (it begins with "vederar://"): stores it as
  // g_LaunchUrl, and when ParseLaunchUrl accepts it sets g_DownloadRunning under
  // g_StateMutex and starts the download thread. True when the thread was started.
  std::function<bool(const std::wstring& launchUrl)> startDownload = [](const std::wstring&) { return false; };
  // g_DownloadRunning and g_Connected, each read under g_StateMutex.
  std::function<bool()> isDownloadRunning = [] { return false; };
  std::function<bool()> isConnected = [] { return false; };
  // Closes the download connection under g_StateMutex (through the receiver when it exists,
  // else g_Socket), so the thread ends soon.
  std::function<void()> closeConnection = [] {};
  // After g_DownloadRunning has become false: joins the download thread, frees a TLS session
  // that is left, closes g_Socket, and under the tree lock releases the frame pixels cached
  // in g_SeriesList.
  std::function<void()> releaseDownload = [] {};
  // Whether GetSelectedSeries (under the tree lock) gives a record.
  std::function<bool()> hasSelectedSeries = [] { return false; };
  // The record GetSelectedSeries (under the tree lock) gives; null when none is selected.
  std::function<SeriesRecord*()> selectedSeries = [] { return static_cast<SeriesRecord*>(nullptr); };
  // Writes every series of g_SeriesList to the temporary folder and zips them into the
  // Downloads folder; the export's own messages come back in the outcome.
  std::function<ExportOutcome(const ExportCallbacks&)> exportDownloadedSeries = [](const ExportCallbacks&) {
    return ExportOutcome{};
  };
};

extern DownloadHooks g_DownloadHooks;

// Connects the hooks to the download thread, the series list and the export.
void InstallDownloadHooks();
