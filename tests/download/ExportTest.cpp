// The export of the series: folder and file numbering, the archive's name and entries, a
// failed save that leaves no archive, the temporary folder gone afterwards, and the settings
// that decide what follows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/PrivateFolders.h"
#include "common/ReceivedObjects.h"
#include "common/ScratchFolder.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/DownloadThread.h"
#include "download/Export.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <tbb/global_control.h>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

SeriesRecord Record(std::initializer_list<CDicomFile*> images) {
  SeriesRecord record;
  record.m_Images = images;
  return record;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    // An entry may go while the folder is listed (the zip's hidden name is renamed): no throw.
    names.push_back(std::filesystem::relative(it->path(), folder, ignored).string());
  std::sort(names.begin(), names.end());
  return names;
}

// The archive's entry names, in order, by Python's zipfile.
std::string ZipNames(const std::string& archive) {
  const std::string command = "/usr/bin/python3 -c 'import sys, zipfile; print(\" \".join(zipfile.ZipFile(sys.argv[1]).namelist()))' '" +
                              archive + "' </dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string ZipEntry(const std::string& archive, const std::string& name) {
  const std::string command = "/usr/bin/unzip -p '" + archive + "' '" + name + "' </dev/null 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Each test has its own temporary, Downloads and configuration folders, so that it can see
// what the export leaves behind and nothing touches the user's own.
class Export : public ::testing::Test {
 protected:
  void SetUp() override { SetSettingsApplicationName(L"tessavo"); }
  void TearDown() override { SetSettingsApplicationName(L"tessavo"); }
  std::wstring Downloads() const { return WideFromUtf8(downloads_); }
  std::vector<std::string> LeftInTemp() const { return Entries(scratch_.Sub("tmp")); }
  // The export folder inside the private temporary folder of a running export; empty when
  // there is none.
  std::string ExportFolderInTemp() const {
    for (const std::string& entry : LeftInTemp())
      if (entry.ends_with("/ZipImport")) return scratch_.Sub("tmp/" + entry);
    return std::string();
  }

  ScratchFolder scratch_;
  PrivateFolders folders_{scratch_};
  const std::string downloads_ = folders_.Downloads();
};

TEST_F(Export, NoSeriesIsNothingToDo) {
  int calls = 0;
  const ExportResult result = ExportSeries({}, Downloads(), {[&] { ++calls; }, nullptr, nullptr});
  EXPECT_EQ(result.kind, ExportResult::Kind::NothingToDo);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(LeftInTemp().empty());
}

// Every record takes a series number, every image a file number; a null image leaves its
// number unused, a series without a written file is not in the archive.
TEST_F(Export, FolderAndFileNumbersFollowTheRecordsAndPositions) {
  auto a = MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.9.1");
  auto b = MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.9.2");
  auto c = MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.9.3");
  const std::vector<SeriesRecord> records = {Record({a.get(), nullptr, b.get()}), Record({}), Record({nullptr}),
                                             Record({c.get()})};
  int before = 0, responsive = 0;
  const ExportResult result = ExportSeries(records, Downloads(), {[&] { ++before; }, [&] { ++responsive; }, nullptr});
  ASSERT_EQ(result.kind, ExportResult::Kind::Created) << NarrowLatin1(result.message);
  EXPECT_EQ(before, 1);
  EXPECT_GE(responsive, 3) << "after every file, and while the zip is made";
  EXPECT_EQ(result.zipPath, Downloads() + L"Doe-Jane-(ID1).zip");
  const std::string archive = Utf8FromWide(result.zipPath);
  EXPECT_EQ(ZipNames(archive),
            "ZipImport/Series0001/ ZipImport/Series0001/File0001.dcm ZipImport/Series0001/File0003.dcm "
            "ZipImport/Series0004/ ZipImport/Series0004/File0001.dcm");
  // The entries are the objects.
  for (const auto& [name, object] : {std::pair{"ZipImport/Series0001/File0003.dcm", b.get()},
                                     std::pair{"ZipImport/Series0004/File0001.dcm", c.get()}}) {
    const std::string bytes = ZipEntry(archive, name);
    const CDicomFile again(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(again.GetSOPInstanceUID(), object->GetSOPInstanceUID()) << name;
  }
  EXPECT_TRUE(LeftInTemp().empty());
  EXPECT_EQ(Entries(downloads_), (std::vector<std::string>{"Doe-Jane-(ID1).zip"}));
}

TEST_F(Export, ZipCaptionFromTheFirstSeriesWhoseFirstImageHasNameAndID) {
  EXPECT_EQ(ZipCaptionOf(*MakeReceivedObject("^Doe^Jane", "ID1", "1.2")), L"Doe Jane (ID1)");
  EXPECT_EQ(ZipCaptionOf(*MakeReceivedObject("Doe^Jane", "", "1.2")), L"");
  EXPECT_EQ(ZipCaptionOf(*MakeReceivedObject("", "ID1", "1.2")), L"");

  auto noId = MakeReceivedObject("Roe^Richard", "", "1.2.1");
  auto named = MakeReceivedObject("Poe^Edgar", "ID7", "1.2.2");
  auto later = MakeReceivedObject("Loe^Later", "ID8", "1.2.3");
  // The first series starts with a null entry, the second with an object without an ID.
  const ExportResult result = ExportSeries({Record({nullptr, later.get()}), Record({noId.get(), later.get()}),
                                            Record({named.get()}), Record({later.get()})},
                                           Downloads(), {});
  ASSERT_EQ(result.kind, ExportResult::Kind::Created);
  EXPECT_EQ(result.zipPath, Downloads() + L"Poe-Edgar-(ID7).zip");

  // No image with both: the archive takes a counter.
  const ExportResult counted = ExportSeries({Record({noId.get()})}, Downloads(), {});
  ASSERT_EQ(counted.kind, ExportResult::Kind::Created);
  EXPECT_EQ(counted.zipPath, Downloads() + L"Zip0001.zip");
  EXPECT_TRUE(LeftInTemp().empty());
}

// The archive is named after the patient, so a name or ID made of path pieces and control
// characters must still give one plain file in the Downloads folder, and one not hidden.
TEST_F(Export, APatientNameOrIdOfPathPiecesStaysAFileInTheDownloadsFolder) {
  auto a = MakeReceivedObject("../../..^x/y", "../a\tb/..", "1.2.3.9.1");
  const ExportResult result = ExportSeries({Record({a.get()})}, Downloads(), {});
  ASSERT_EQ(result.kind, ExportResult::Kind::Created) << NarrowLatin1(result.message);
  const std::string name = "---..-..-x-y-(..-a-b-..).zip";
  EXPECT_EQ(result.zipPath, Downloads() + WideFromUtf8(name));
  EXPECT_EQ(Entries(scratch_.Sub("home")), (std::vector<std::string>{"Downloads", "Downloads/" + name}));
  EXPECT_TRUE(LeftInTemp().empty());
}

// Run in a child process whose files may not grow past 1 MiB, as on a full disk: the third
// object, of 2 MiB, cannot be written.
TEST_F(Export, AnObjectThatCannotBeWrittenEndsTheExportWithoutAnArchive) {
  std::vector<std::unique_ptr<CDicomFile>> objects;
  for (int k = 0; k < 4; ++k) {
    const uint16_t rows = k == 2 ? 2048 : 1;
    objects.push_back(MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.9." + std::to_string(k), rows, 1024));
  }
  const std::vector<SeriesRecord> records = {Record({objects[0].get(), objects[1].get()}),
                                             Record({objects[2].get(), objects[3].get()})};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit cap = {1024 * 1024, 1024 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(3);
    const ExportResult result = ExportSeries(records, Downloads(), {});
    _exit(result.kind == ExportResult::Kind::Failed && result.message == kSeriesFileFailed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Entries(downloads_).empty());
  EXPECT_TRUE(LeftInTemp().empty());

  // Without the limit the same series make an archive.
  const ExportResult result = ExportSeries(records, Downloads(), {});
  EXPECT_EQ(result.kind, ExportResult::Kind::Created);
}

TEST_F(Export, NoTemporaryFolderIsTheImportFolderMessageBeforeAnyWaiting) {
  auto a = MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.9.1");
  const std::vector<SeriesRecord> records = {Record({a.get()})};
  const std::string locked = scratch_.MakeFolder("locked");
  HandToUnprivileged(locked);
  chmod(locked.c_str(), 0555);
  setenv("TMPDIR", locked.c_str(), 1);
  // As root, in a child process that cannot ignore the folder's mode.
  EXPECT_TRUE(RunUnprivileged([&] {
    bool waited = false;
    const ExportResult result = ExportSeries(records, Downloads(), {[&] { waited = true; }, nullptr, nullptr});
    return result.kind == ExportResult::Kind::Failed && result.message == kImportFolderFailed && !waited;
  }));
  EXPECT_TRUE(Entries(locked).empty());
}

// The failures after the first file: the message, no archive, and no private folder left with
// what was written so far.
TEST_F(Export, ASeriesFolderThatCannotBeMadeEndsTheExport) {
  auto a = MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.9.1");
  auto b = MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.9.2");
  // A file where the second series folder would go.
  const ExportProgress blockSecondFolder = {nullptr, [&] {
                                              const std::string folder = ExportFolderInTemp();
                                              if (!folder.empty()) std::ofstream(folder + "/Series0002") << "x";
                                            }, nullptr};
  const ExportResult result = ExportSeries({Record({a.get()}), Record({b.get()})}, Downloads(), blockSecondFolder);
  EXPECT_EQ(result.kind, ExportResult::Kind::Failed);
  EXPECT_EQ(result.message, L"The series folder could not be created");
  EXPECT_TRUE(LeftInTemp().empty());
  EXPECT_TRUE(Entries(downloads_).empty());
}

TEST_F(Export, AZipStepFailureEndsTheExportWithItsMessage) {
  auto a = MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.9.1");
  const std::vector<SeriesRecord> records = {Record({a.get()})};
  HandToUnprivileged(scratch_.Sub("tmp"));
  HandToUnprivileged(downloads_);
  // Downloads cannot take the archive.
  chmod(downloads_.c_str(), 0555);
  EXPECT_TRUE(RunUnprivileged([&] {
    const ExportResult result = ExportSeries(records, Downloads(), {});
    return result.kind == ExportResult::Kind::Failed &&
           result.message == L"The zip file could not be saved in the folder " + Downloads() + L"\nPermission denied";
  }));
  EXPECT_TRUE(LeftInTemp().empty());
  chmod(downloads_.c_str(), 0755);
  // A written file the zip step cannot read.
  const ExportProgress lockWrittenFiles = {nullptr, [&] {
                                             for (const std::string& entry : LeftInTemp())
                                               if (entry.ends_with(".dcm")) chmod(scratch_.Sub("tmp/" + entry).c_str(), 0);
                                           }, nullptr};
  EXPECT_TRUE(RunUnprivileged([&] {
    const ExportResult result = ExportSeries(records, Downloads(), lockWrittenFiles);
    return result.kind == ExportResult::Kind::Failed &&
           result.message == L"The zip file could not be created\nPermission denied";
  }));
  EXPECT_TRUE(LeftInTemp().empty());
  EXPECT_TRUE(Entries(downloads_).empty());
}

TEST_F(Export, OnlySeriesWithoutFilesIsTheZipStepsNothingToDo) {
  const ExportResult result = ExportSeries({Record({nullptr}), Record({})}, Downloads(), {});
  EXPECT_EQ(result.kind, ExportResult::Kind::Failed);
  EXPECT_EQ(result.message, L"Nothing to do");
  EXPECT_TRUE(LeftInTemp().empty());
}

// The export of g_SeriesList: objects filed after the list's last update are written too.
TEST_F(Export, DownloadedSeriesComeFromTheTreeAndTheSeriesList) {
  {
    Lock tree(g_DicomDir.m_hMutex);
    g_SeriesList.clear();
    g_DicomDir.Clear();
    g_DicomDir.AddFile(MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.9.1"));
  }
  UpdateSeriesList();
  {
    Lock tree(g_DicomDir.m_hMutex);
    g_DicomDir.AddFile(MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.9.2"));
  }
  const ExportResult result = ExportDownloadedSeries({});
  ASSERT_EQ(result.kind, ExportResult::Kind::Created) << NarrowLatin1(result.message);
  EXPECT_EQ(result.zipPath, Downloads() + L"Doe-Jane-(ID1).zip");
  EXPECT_EQ(ZipNames(Utf8FromWide(result.zipPath)),
            "ZipImport/Series0001/ ZipImport/Series0001/File0001.dcm ZipImport/Series0001/File0002.dcm");
  Lock tree(g_DicomDir.m_hMutex);
  g_SeriesList.clear();
  g_DicomDir.Clear();
}

TEST_F(Export, SettingsDecideWhatFollows) {
  const std::string viewer = scratch_.WriteFile("bin/viewer", "#!/bin/sh\n");
  chmod(viewer.c_str(), 0755);
  const std::string zip = scratch_.WriteFile("home/Downloads/Doe.zip", "PK");
  struct Case {
    const char* name;
    std::optional<int> open, close;
    std::string viewerSetting;
    std::string zipPath;
    bool launches, closes, reports;
  };
  const std::vector<Case> cases = {
      {"nothing set", std::nullopt, std::nullopt, viewer, zip, false, false, true},
      {"open, close never written", 1, std::nullopt, viewer, zip, true, true, false},
      {"open, close 0", 1, 0, viewer, zip, true, false, false},
      {"open, viewer missing", 1, std::nullopt, scratch_.Sub("bin/none"), zip, false, false, true},
      {"open, viewer missing, close 1", 1, 1, scratch_.Sub("bin/none"), zip, false, false, true},
      {"open, archive missing", 1, 1, viewer, scratch_.Sub("gone.zip"), false, true, false},
      {"open, no viewer set", 1, 0, "", zip, false, false, true},
      {"close only", 0, 1, viewer, zip, false, true, false},
      {"open 0, close 0", 0, 0, viewer, zip, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(scratch_.Sub("config/Nerovalis LTD/tessavo.conf"));
    SetSettingsApplicationName(L"tessavo");
    if (c.open) WriteProfileInt(L"Settings", L"Open Downloaded File", *c.open);
    if (c.close) WriteProfileInt(L"Settings", L"Close Application", *c.close);
    WriteProfileString(L"Settings", L"Default Viewer", WideFromUtf8(c.viewerSetting));
    const ExportFollowUp followUp = DecideExportFollowUp(WideFromUtf8(c.zipPath));
    EXPECT_EQ(followUp.viewer, c.launches ? WideFromUtf8(viewer) : L"");
    EXPECT_EQ(followUp.closeApplication, c.closes);
    const std::wstring message = L"The file " + WideFromUtf8(c.zipPath) + L"\ncreated successfully";
    EXPECT_EQ(followUp.message, c.reports ? message : L"");
  }
}

}  // namespace

namespace {

// Objects whose pixels deflate slowly (pseudo-random bytes), so that the zip step takes a while.
std::vector<std::unique_ptr<CDicomFile>> NoisyObjects(int count) {
  std::vector<std::unique_ptr<CDicomFile>> objects;
  uint32_t state = 1;
  for (int k = 0; k < count; ++k) {
    auto object = MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.10." + std::to_string(k + 1), 1024, 1024);
    auto* pixels = dynamic_cast<CDicomTag7FE0*>(object->FindTag(0x7FE0, 0x0010));
    for (uint32_t i = 0; i < pixels->m_FrameLengths[0]; ++i) {
      state = state * 1103515245u + 12345u;
      pixels->m_Frames[0].get()[i] = static_cast<uint8_t>(state >> 24);
    }
    objects.push_back(std::move(object));
  }
  return objects;
}

bool HiddenArchiveIn(const std::string& folder) {
  for (const std::string& name : Entries(folder))
    if (name.rfind(".tessavo-", 0) == 0) return true;
  return false;
}

}  // namespace

// The zip step runs on a thread of its own: the caller's thread is served meanwhile.
TEST_F(Export, TheCallerIsKeptResponsiveWhileTheZipIsMade) {
  const auto objects = NoisyObjects(16);
  SeriesRecord record;
  for (const auto& object : objects) record.m_Images.push_back(object.get());
  int duringZip = 0;
  ExportProgress progress;
  progress.keepResponsive = [&] { duringZip += HiddenArchiveIn(downloads_); };
  const ExportResult result = ExportSeries({record}, Downloads(), progress);
  ASSERT_EQ(result.kind, ExportResult::Kind::Created);
  EXPECT_GT(duringZip, 0);
  EXPECT_EQ(Entries(downloads_), std::vector<std::string>{"Doe-Jane-(ID1).zip"});
}

// A termination request (a signal) ends the export wherever it is, leaving neither the
// patient's files in the temporary folder nor a partial archive.
TEST_F(Export, AStopEndsTheExportAndLeavesNothingBehind) {
  const auto objects = NoisyObjects(16);
  SeriesRecord record;
  for (const auto& object : objects) record.m_Images.push_back(object.get());
  struct Case {
    const char* when;
    std::function<bool(int files)> stopNow;
  };
  const Case cases[] = {
      {"while the files are written", [](int files) { return files >= 2; }},
      {"while the zip is made", [&](int) { return HiddenArchiveIn(downloads_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    std::atomic<int> files{0};
    std::atomic<bool> stop{false};
    ExportProgress progress;
    progress.keepResponsive = [&] {
      ++files;
      if (c.stopNow(files)) stop = true;
    };
    progress.stopRequested = [&] { return stop.load(); };
    const ExportResult result = ExportSeries({record}, Downloads(), progress);
    EXPECT_EQ(result.kind, ExportResult::Kind::Stopped);
    EXPECT_TRUE(stop);
    EXPECT_TRUE(LeftInTemp().empty());
    // The zip may have been completed just before the stop was seen: then it stays, whole and
    // under its name; a partial one never does.
    const std::vector<std::string> left = Entries(downloads_);
    EXPECT_FALSE(HiddenArchiveIn(downloads_));
    EXPECT_TRUE(left.empty() || (left.size() == 1 && left[0].ends_with(".zip"))) << left.size();
    for (const std::string& name : left) unlink((downloads_ + "/" + name).c_str());
  }
}

// A stop inside a batch of files: no object of the batch that has not begun is written, and
// nothing stays behind. Two threads write, so at most two files are begun before the stop.
TEST_F(Export, AStopInsideAWriteBatchWritesNoFurtherFile) {
  std::vector<std::unique_ptr<CDicomFile>> objects;
  SeriesRecord record;
  for (int k = 0; k < 16; ++k) {
    objects.push_back(MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.20." + std::to_string(k + 1)));
    record.m_Images.push_back(objects.back().get());
  }
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 2);
  std::atomic<int> files{0};
  ExportProgress progress;
  progress.keepResponsive = [&] { ++files; };
  std::atomic<bool> stop{false};  // once asked for, a stop stays asked for
  progress.stopRequested = [&] {
    const std::string folder = ExportFolderInTemp();
    if (!folder.empty() && !Entries(folder + "/Series0001").empty()) stop = true;
    return stop.load();
  };
  const ExportResult result = ExportSeries({record}, Downloads(), progress);
  EXPECT_EQ(result.kind, ExportResult::Kind::Stopped);
  EXPECT_LE(files, 2);
  EXPECT_TRUE(LeftInTemp().empty());
  EXPECT_TRUE(Entries(downloads_).empty());
}
