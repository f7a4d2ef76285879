#pragma once
// The export of the downloaded series: every record of the series list is written as Part 10
// files into "ZipImport/Series%04d/File%04d.dcm" inside a private temporary folder, the series
// folders are packed into a zip archive in the Downloads folder, and the temporary folder is
// removed. What follows a created archive (start the viewer, close, or report the file) is
// decided from the settings here and carried out by the windows.
#include <functional>
#include <string>
#include <vector>

#include "download/SeriesList.h"
#include "download/Zipper.h"

class CTagArray;

// What the export came to.
struct ExportResult {
  enum class Kind {
    NothingToDo,  // no series: nothing is written, nothing is shown
    Failed,       // message: the text to show with the error icon
    Created,      // zipPath: the archive in the Downloads folder
    Stopped,      // the program is to end (stopRequested): nothing is left behind, nothing shown
  };
  Kind kind = Kind::NothingToDo;
  std::wstring zipPath;
  std::wstring message;
};

// What the export calls back while it runs on the user-interface thread (either may be empty).
struct ExportProgress {
  // Once, when the temporary folder exists and before the first series is written: the
  // windows show the wait dialog and the wait cursor.
  std::function<void()> beforeWriting;
  // After every file and every few hundredths of a second while the zip is made on a thread
  // of its own, so that the windows keep painting and taking events.
  std::function<void()> keepResponsive;
  // Looked at between files and, from other threads, while the zip is made: true ends the
  // export at once, with the temporary folder and any part of the zip removed.
  std::function<bool()> stopRequested;
};

// What follows a created archive.
struct ExportFollowUp {
  // Not empty: start this program with the zip path as its one argument.
  std::wstring viewer;
  // Close the main dialog (after starting the viewer, when there is one).
  bool closeApplication = false;
  // Not empty: show it with the information icon.
  std::wstring message;
};

extern const wchar_t* const kImportFolderFailed;  // "The import folder could not be created"
extern const wchar_t* const kSeriesFolderFailed;  // "The series folder could not be created"
extern const wchar_t* const kSeriesFileFailed;    // "The series file could not be written"

// "Name (ID)" from Patient's Name (every "^" a space) and Patient ID, trimmed; empty unless
// both are present.
std::wstring ZipCaptionOf(const CTagArray& object);

// Writes the records' series and zips them into the Downloads folder (empty: the current
// directory). Any object that cannot be written ends the export with a message and no
// archive. The temporary folder is gone afterwards, whatever the result. The zip is made on
// a second thread while this one calls keepResponsive.
ExportResult ExportSeries(const std::vector<SeriesRecord>& records, const std::wstring& downloadsFolder,
                          const ExportProgress& progress);

// For a way out through exit() from one of the callbacks of a running ExportSeries on this
// thread (Qt leaves so when the display has gone): exit() never returns to the export, so
// its cleanup happens here. Once the export's stopRequested says true, waits for the zip
// thread, which removes its partial archive, then removes the private temporary folder.
// Nothing to do when no export runs.
void EndExportAtExit();

// The export of g_SeriesList into the user's Downloads folder, once the download has ended:
// the list is brought up to date and copied under the tree lock, then written without it.
ExportResult ExportDownloadedSeries(const ExportProgress& progress);

// From the settings "Open Downloaded File", "Default Viewer" and "Close Application" of the
// section "Settings": start the viewer when both it and the archive exist, then close unless
// "Close Application" says 0 (default 1); a viewer that is not set or does not exist reports
// "The file %s\ncreated successfully" and keeps the window. Without "Open Downloaded File",
// close when "Close Application" says so (default 0), else report the same.
ExportFollowUp DecideExportFollowUp(const std::wstring& zipPath);
