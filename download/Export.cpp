#include "download/Export.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "dicom/DicomFile.h"
#include "download/MergeFrames.h"
#include "download/TextLookup.h"
#include "platform/Folders.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <tbb/parallel_for.h>

const wchar_t* const kImportFolderFailed = L"The import folder could not be created";
const wchar_t* const kSeriesFolderFailed = L"The series folder could not be created";
const wchar_t* const kSeriesFileFailed = L"The series file could not be written";

namespace {

// Objects written at once, one per core; each is a file of its own.
constexpr size_t kWriteBatch = 16;

ExportResult Failure(const std::wstring& message) {
  ExportResult result;
  result.kind = ExportResult::Kind::Failed;
  result.message = message;
  return result;
}

void Call(const std::function<void()>& callback) {
  if (callback) callback();
}

bool StopRequested(const ExportProgress& progress) { return progress.stopRequested && progress.stopRequested(); }

// The export that runs, for EndExportAtExit: exit() leaves its frames in place, so these
// point into them. Only the thread that runs the export touches them.
struct RunningExport {
  const std::wstring* privateFolder = nullptr;
  std::thread* zipper = nullptr;
};
RunningExport g_RunningExport;

// Makes the private folder known to EndExportAtExit while ExportSeries runs.
class RunningExportFolder {
 public:
  explicit RunningExportFolder(const std::wstring& folder) { g_RunningExport.privateFolder = &folder; }
  ~RunningExportFolder() { g_RunningExport.privateFolder = nullptr; }
  RunningExportFolder(const RunningExportFolder&) = delete;
  RunningExportFolder& operator=(const RunningExportFolder&) = delete;
};

ExportResult Stopped() {
  ExportResult result;
  result.kind = ExportResult::Kind::Stopped;
  return result;
}

// Runs the zip step on a thread of its own and keeps the caller's thread responsive meanwhile.
bool ZipWhileResponsive(const std::wstring& exportFolder, const std::wstring& downloadsFolder,
                        const std::vector<ExportedSeriesFolder>& folders, const std::wstring& caption,
                        const ExportProgress& progress, std::wstring& zipPath, std::wstring& message) {
  const std::function<bool()> stop = progress.stopRequested;
  if (folders.empty()) return CreateSeriesZip(exportFolder, downloadsFolder, folders, caption, zipPath, message, stop);
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false, ok = false;
  std::thread zipper;
  try {
    zipper = std::thread([&] {
      const bool created = CreateSeriesZip(exportFolder, downloadsFolder, folders, caption, zipPath, message, stop);
      std::lock_guard<std::mutex> lock(mutex);
      ok = created;
      done = true;
      finished.notify_all();
    });
  } catch (const std::system_error&) {
    return CreateSeriesZip(exportFolder, downloadsFolder, folders, caption, zipPath, message, stop);
  }
  g_RunningExport.zipper = &zipper;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (finished.wait_for(lock, std::chrono::milliseconds(30), [&] { return done; })) break;
    }
    Call(progress.keepResponsive);
  }
  zipper.join();
  g_RunningExport.zipper = nullptr;
  return ok;
}

// Writes one series into its folder: the merged objects when there are any, else every
// image by its position in the list (a null entry keeps its number unused). False when an
// object cannot be written; `written` tells whether any file was.
bool WriteSeriesFiles(const SeriesRecord& record, const std::wstring& folder, const ExportProgress& progress,
                      bool& written) {
  written = false;
  // A stop ends the writing as a failure would; the caller tells the two apart.
  auto FilePath = [&](size_t position) { return folder + FormatCW("File%04zu.dcm", position); };
  std::vector<SeriesObject> merged =
      MergeFramesToMultiframe(record.m_Images, progress.keepResponsive, progress.stopRequested);
  if (StopRequested(progress)) return false;
  if (!merged.empty()) {
    for (size_t k = 0; k < merged.size(); ++k) {
      if (StopRequested(progress)) return false;
      const bool saved = merged[k].file->SaveAs(FilePath(k + 1));
      merged[k].merged.reset();
      if (!saved) return false;
      written = true;
      Call(progress.keepResponsive);
    }
    return true;
  }
  // The files are written in batches on all cores; the caller is served after them. A stop
  // is seen by every object of a batch not yet begun.
  const std::vector<CDicomFile*>& images = record.m_Images;
  for (size_t start = 0; start < images.size(); start += kWriteBatch) {
    if (StopRequested(progress)) return false;
    const size_t end = std::min(images.size(), start + kWriteBatch);
    std::atomic<size_t> saved{0};
    std::atomic<bool> failed{false};
    try {
      tbb::parallel_for(start, end, [&](size_t k) {
        if (!images[k]) return;
        if (StopRequested(progress)) failed = true;
        else if (images[k]->SaveAs(FilePath(k + 1))) ++saved;
        else failed = true;
      });
    } catch (const std::exception&) {
      failed = true;
    }
    written = written || saved > 0;
    for (size_t i = 0; i < saved; ++i) Call(progress.keepResponsive);
    if (failed) return false;
  }
  return true;
}

}  // namespace

std::wstring ZipCaptionOf(const CTagArray& object) {
  const std::wstring name = object.GetPatientName(kWholeValue);
  const std::wstring id = object.GetPatientID(kWholeValue);
  if (name.empty() || id.empty()) return std::wstring();
  return TrimWhite(WithBlanksForCarets(name) + L" (" + id + L")");
}

ExportResult ExportSeries(const std::vector<SeriesRecord>& records, const std::wstring& downloadsFolder,
                          const ExportProgress& progress) {
  if (records.empty()) return ExportResult();
  const std::wstring privateFolder = MakePrivateTempFolder();
  if (privateFolder.empty()) return Failure(kImportFolderFailed);
  const RunningExportFolder running(privateFolder);
  const std::wstring exportFolder = privateFolder + L"ZipImport/";
  if (!CreateFolder(exportFolder)) {
    DeleteFolderRecursive(privateFolder);
    return Failure(kImportFolderFailed);
  }
  Call(progress.beforeWriting);

  std::wstring caption;
  std::vector<ExportedSeriesFolder> folders;
  for (size_t n = 0; n < records.size(); ++n) {
    const SeriesRecord& record = records[n];
    if (caption.empty() && !record.m_Images.empty() && record.m_Images.front())
      caption = ZipCaptionOf(*record.m_Images.front());
    // Every record takes a number, also one that yields no file.
    const std::wstring seriesFolder = exportFolder + FormatCW("Series%04zu/", n + 1);
    if (!CreateFolder(seriesFolder)) {
      DeleteFolderRecursive(privateFolder);
      return Failure(kSeriesFolderFailed);
    }
    bool written = false;
    // An archive without one of the objects must not be reported as created.
    if (!WriteSeriesFiles(record, seriesFolder, progress, written)) {
      DeleteFolderRecursive(privateFolder);
      return StopRequested(progress) ? Stopped() : Failure(kSeriesFileFailed);
    }
    if (written) folders.push_back({seriesFolder});
  }

  const std::wstring currentFolder = GetCurrentFolder();
  ExportResult result;
  std::wstring message;
  if (ZipWhileResponsive(exportFolder, downloadsFolder, folders, caption, progress, result.zipPath, message)) {
    result.kind = ExportResult::Kind::Created;
  } else {
    result = Failure(message);
  }
  // A zip made before the stop stays: it is whole.
  if (StopRequested(progress)) result.kind = ExportResult::Kind::Stopped;
  DeleteFolderRecursive(privateFolder);
  if (!currentFolder.empty()) SetCurrentFolder(currentFolder);
  return result;
}

void EndExportAtExit() {
  if (g_RunningExport.zipper && g_RunningExport.zipper->joinable()) g_RunningExport.zipper->join();
  g_RunningExport.zipper = nullptr;
  if (g_RunningExport.privateFolder) DeleteFolderRecursive(*g_RunningExport.privateFolder);
  g_RunningExport.privateFolder = nullptr;
}

ExportResult ExportDownloadedSeries(const ExportProgress& progress) {
  // The download has ended; the thread's last update of the list may not have run yet, so
  // the list is completed here before it is copied.
  UpdateSeriesList();
  std::vector<SeriesRecord> records;
  CopySeriesList(records);
  return ExportSeries(records, DownloadsFolder(), progress);
}

namespace {

std::wstring CreatedMessage(const std::wstring& zipPath) {
  std::wstring text = TranslateText(L"The file %s\ncreated successfully");
  const size_t at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, zipPath);
  return text;
}

}  // namespace

ExportFollowUp DecideExportFollowUp(const std::wstring& zipPath) {
  ExportFollowUp followUp;
  if (GetProfileInt(L"Settings", L"Open Downloaded File", 0) != 0) {
    const std::wstring viewer = GetProfileString(L"Settings", L"Default Viewer", L"");
    // Without a viewer to start, the window must not close before the user has learnt where
    // the zip is.
    if (!FileExists(viewer)) {
      followUp.message = CreatedMessage(zipPath);
      return followUp;
    }
    if (FileExists(zipPath)) followUp.viewer = viewer;
    followUp.closeApplication = GetProfileInt(L"Settings", L"Close Application", 1) != 0;
  } else if (GetProfileInt(L"Settings", L"Close Application", 0) != 0) {
    followUp.closeApplication = true;
  } else {
    followUp.message = CreatedMessage(zipPath);
  }
  return followUp;
}
