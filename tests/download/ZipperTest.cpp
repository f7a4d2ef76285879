#include "download/Zipper.h"

#include "common/ScratchFolder.h"
#include "common/TestPaths.h"
#include "platform/ByteOrder.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <cstdio>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <span>
#include <sys/mount.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

std::wstring Wide(const std::string& path) { return WideFromUtf8(path); }

// Runs a command line of fixed words and quoted paths; its standard output and exit status.
int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " </dev/null 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What Python's zipfile makes of the archive: one line per entry with its name, flag bits,
// creating system, Unix mode, method, size, DOS date and time, and whether its bytes equal
// the file of that name below the base folder ("folder" for folder entries); testzip last.
std::string DescribeWithPython(const std::string& archive, const std::string& base) {
  static const char* script =
      "import sys, zipfile, os\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist():\n"
      "    if i.is_dir(): same = 'folder'\n"
      "    else: same = 'same' if z.read(i) == open(os.path.join(sys.argv[2], i.filename), 'rb').read() else 'differs'\n"
      "    print('%s|%#x|%d|%o|%d|%d|%04d-%02d-%02d %02d:%02d:%02d|%s' % ((i.filename, i.flag_bits, i.create_system,"
      " i.external_attr >> 16, i.compress_type, i.file_size) + i.date_time + (same,)))\n"
      "print('testzip', z.testzip())\n";
  std::string output;
  const int status = RunCommand("/usr/bin/python3 -c " + Quote(script) + " " + Quote(archive) + " " + Quote(base), output);
  return status == 0 ? output : "python failed: " + output;
}

void SetModified(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
  tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  utimbuf times{};
  times.actime = times.modtime = mktime(&local);
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// The modification time of a path as a DOS time shows it (local time, even seconds).
std::string DosText(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  tm local{};
  localtime_r(&info.st_mtime, &local);
  char text[80];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec / 2 * 2);
  return text;
}

int CountEntries(const std::string& folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) (void)entry, ++n;
  return n;
}

// A private folder holding "ZipImport" with two series, as the export leaves it, and a
// Downloads folder beside it.
class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string noisy;
    for (int i = 0; i < 70000; ++i) noisy.push_back(static_cast<char>((i * 7919) >> 3));
    file1_ = scratch_.WriteFile("private/ZipImport/Series0001/File0001.dcm", std::string(128, '\0') + "DICM" + noisy);
    file2_ = scratch_.WriteFile("private/ZipImport/Series0001/File0002.dcm", std::string(5000, 'A'));
    scratch_.WriteFile("private/ZipImport/Series0001/.hidden", "left out");
    file3_ = scratch_.WriteFile("private/ZipImport/Series0002/File0001.dcm", "");
    SetModified(file1_, 2021, 6, 15, 10, 20, 31);
    SetModified(file2_, 1975, 3, 1, 12, 0, 0);
    SetModified(file3_, 2000, 1, 2, 3, 4, 6);
    downloads_ = scratch_.MakeFolder("Downloads") + "/";
  }
  std::wstring ExportFolder() const { return Wide(scratch_.Sub("private/ZipImport/")); }
  std::vector<ExportedSeriesFolder> Folders() const {
    return {{ExportFolder() + L"Series0001/"}, {ExportFolder() + L"Series0002/"}};
  }
  std::string TemporaryZip() const { return scratch_.Sub("private/ZipImport.zip"); }
  bool Zip(const std::wstring& caption, std::wstring& zipPath) {
    std::wstring message;
    return CreateSeriesZip(ExportFolder(), Wide(downloads_), Folders(), caption, zipPath, message);
  }
  std::string ZipName(const std::wstring& caption) {
    std::wstring zipPath;
    if (!Zip(caption, zipPath)) return "failed";
    const std::string path = Utf8FromWide(zipPath);
    return path.rfind(downloads_, 0) == 0 ? path.substr(downloads_.size()) : "elsewhere: " + path;
  }

  ScratchFolder scratch_;
  std::string file1_, file2_, file3_, downloads_;
};

TEST_F(ZipTest, ArchiveFollowsTheZipFormatAndHoldsEveryFile) {
  std::wstring zipPath, message;
  ASSERT_TRUE(CreateSeriesZip(ExportFolder(), Wide(downloads_), Folders(), L"Doe John (12345)", zipPath, message));
  EXPECT_EQ(zipPath, Wide(downloads_ + "Doe-John-(12345).zip"));
  EXPECT_EQ(message, L"");
  EXPECT_FALSE(PathExists(Wide(TemporaryZip())));
  const std::string archive = Utf8FromWide(zipPath);

  std::string output;
  EXPECT_EQ(RunCommand("unzip -tq " + Quote(archive), output), 0) << output;
  // Folders: stored, no data, 040755; files: deflated (8), 0100644; UTF-8 flag on all;
  // DOS times from the files, a 1975 file held at 1980-01-01.
  EXPECT_EQ(DescribeWithPython(archive, scratch_.Sub("private")),
            "ZipImport/Series0001/|0x800|3|40755|0|0|" + DosText(scratch_.Sub("private/ZipImport/Series0001")) +
                "|folder\n"
                "ZipImport/Series0001/File0001.dcm|0x800|3|100644|8|70132|2021-06-15 10:20:30|same\n"
                "ZipImport/Series0001/File0002.dcm|0x800|3|100644|8|5000|1980-01-01 00:00:00|same\n"
                "ZipImport/Series0002/|0x800|3|40755|0|0|" + DosText(scratch_.Sub("private/ZipImport/Series0002")) +
                "|folder\n"
                "ZipImport/Series0002/File0001.dcm|0x800|3|100644|8|0|2000-01-02 03:04:06|same\n"
                "testzip None\n");

  // Extracted files and folders are readable by everyone.
  const std::string out = scratch_.MakeFolder("extracted");
  ASSERT_EQ(RunCommand("unzip -q " + Quote(archive) + " -d " + Quote(out), output), 0) << output;
  struct stat info {};
  ASSERT_EQ(stat((out + "/ZipImport/Series0001/File0001.dcm").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((out + "/ZipImport/Series0002").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(ZipTest, NamesAreUniqueInTheDownloadsFolder) {
  EXPECT_EQ(ZipName(L"Doe John (12345)"), "Doe-John-(12345).zip");
  EXPECT_EQ(ZipName(L"Doe John (12345)"), "Doe-John-(12345)-01.zip");
  EXPECT_EQ(ZipName(L"Doe John (12345)"), "Doe-John-(12345)-02.zip");
  EXPECT_EQ(ZipName(L""), "Zip0001.zip");
  EXPECT_EQ(ZipName(L""), "Zip0002.zip");
  // A folder named like a candidate (without ".zip") moves the counter on, as does a link.
  scratch_.MakeFolder("Downloads/Zip0003");
  ASSERT_EQ(symlink("nowhere", (downloads_ + "Zip0004.zip").c_str()), 0);
  EXPECT_EQ(ZipName(L""), "Zip0005.zip");
  scratch_.MakeFolder("Downloads/Smith (9)");
  EXPECT_EQ(ZipName(L"Smith (9)"), "Smith-(9).zip");  // the cleaned name is what counts
  scratch_.MakeFolder("Downloads/Smith-(9)-01");
  EXPECT_EQ(ZipName(L"Smith (9)"), "Smith-(9)-02.zip");
  EXPECT_EQ(ZipName(L"^\\/:<>*?|\" "), "-----------.zip");
  EXPECT_EQ(ZipName(L"\u5c71\u7530 \u592a\u90ce (\u00e9)"), "\u5c71\u7530-\u592a\u90ce-(\u00e9).zip");
  // Every archive is complete and none was overwritten.
  EXPECT_EQ(CountEntries(downloads_), 14);
  std::string output;
  EXPECT_EQ(RunCommand("unzip -tq " + Quote(downloads_ + "Doe-John-(12345)-01.zip"), output), 0) << output;
}

// A caption and the name it must become.
struct CaptionCase {
  std::wstring caption;
  std::wstring cleaned;
};

void ExpectCleaned(std::span<const CaptionCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(CleanZipCaption(c.caption), c.cleaned) << Utf8FromWide(c.caption);
}

TEST(ZipCaption, InvisibleFormatAndDirectionControlsBecomeDashes) {
  const CaptionCase cases[] = {
      {L"Doe (ID\u202Egpj.exe)", L"Doe-(ID-gpj.exe)"},
      {L"a\u200Bb\u200Fc\u202Ad\u2060e\u206Ff\uFEFFg", L"a-b-c-d-e-f-g"},
      // Their neighbours stay: a hyphen, a non-breaking space and a letter of another script.
      {L"a\u2010b\u00A0c\u2070d\u05D0", L"a\u2010b\u00A0c\u2070d\u05D0"},
  };
  ExpectCleaned(cases);
}

TEST(ZipCaption, ForbiddenAndControlCharactersBecomeDashesWithin200Bytes) {
  const CaptionCase cases[] = {
      {L"Doe John (12345)", L"Doe-John-(12345)"},
      {L"a^b\\c/d:e<f>g*h?i|j\"k l", L"a-b-c-d-e-f-g-h-i-j-k-l"},
      {L"A\tB\x01" L"C\x7f" L"D\x85" L"E\nF", L"A-B-C-D-E-F"},
      {L"  padded  ", L"--padded--"},
      {std::wstring(199, L'x') + L"\u00e9", std::wstring(199, L'x')},  // 201 bytes: the last character goes whole
      {std::wstring(100, L'\u5c71'), std::wstring(66, L'\u5c71')},
      {std::wstring(60, L'\U0001F600'), std::wstring(50, L'\U0001F600')},
      {L"", L""},
  };
  ExpectCleaned(cases);
  EXPECT_LE(Utf8FromWide(CleanZipCaption(std::wstring(300, L'\u00e9'))).size(), 200u);
}

TEST(ZipCaption, LeadingDotsBecomeDashesSoTheZipIsNotHidden) {
  const CaptionCase cases[] = {
      {L".hidden (x)", L"-hidden-(x)"},
      {L"...x (1)", L"---x-(1)"},
      {L".", L"-"},
      {L"..", L"--"},
      {L"\t.x", L"-.x"},                        // a dash comes first already: the dot stays
      {L"Dr. A.B. (1.2.)", L"Dr.-A.B.-(1.2.)"},  // dots further on stay
  };
  ExpectCleaned(cases);
}

TEST(ZipCaption, DosTimesStayWithinTheirRange) {
  tm local{};
  local.tm_year = 2021 - 1900, local.tm_mon = 5, local.tm_mday = 15, local.tm_hour = 10, local.tm_min = 20;
  local.tm_sec = 31, local.tm_isdst = -1;
  const time_t moment = mktime(&local);
  EXPECT_EQ(DosDateTime(moment), (41u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u);
  EXPECT_EQ(DosDateTime(0), (1u << 21) | (1u << 16));
  EXPECT_EQ(DosDateTime(-100000), (1u << 21) | (1u << 16));
  local.tm_year = 2200 - 1900;
  EXPECT_EQ(DosDateTime(mktime(&local)), (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u);
}

TEST_F(ZipTest, EmptyListIsNothingToDo) {
  std::wstring zipPath = L"old", message;
  EXPECT_FALSE(CreateSeriesZip(ExportFolder(), Wide(downloads_), {}, L"Doe", zipPath, message));
  EXPECT_EQ(message, L"Nothing to do");
  EXPECT_EQ(zipPath, L"");
  EXPECT_EQ(CountEntries(downloads_), 0);
  EXPECT_FALSE(PathExists(Wide(TemporaryZip())));
}

// The entries of a folder; 0 when it cannot be listed.
int LeftIn(const std::string& folder) {
  std::error_code error;
  int n = 0;
  const std::filesystem::directory_iterator end;
  for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != end; it.increment(error))
    ++n;
  return n;
}

// A Downloads folder that cannot take the archive, or a disk that cannot hold it: the message
// says which, and why in the system's words, so that the user can act.
TEST_F(ZipTest, AZipThatCannotBeWrittenSaysWhyAndLeavesNothing) {
  // More than the small file system below holds, however well it deflates.
  std::string noise(1 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  scratch_.WriteFile("private/ZipImport/Series0001/File0003.dcm", noise);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch_.Path()))
    HandToUnprivileged(entry.path());
  HandToUnprivileged(scratch_.Path());
  const std::string belowAFile = scratch_.WriteFile("file", "x") + "/Downloads/";

  using Runner = std::function<bool(const std::function<bool()>&)>;
  const Runner readOnlyFolder = [&](const std::function<bool()>& step) {
    chmod(downloads_.c_str(), 0555);
    const bool ok = RunUnprivileged(step);
    chmod(downloads_.c_str(), 0755);
    return ok;
  };
  const Runner readOnlyFileSystem = [&](const std::function<bool()>& step) {
    return RunOnOwnTmpfs(downloads_, MS_RDONLY, "", step);
  };
  const Runner fullDisk = [&](const std::function<bool()>& step) {
    return RunOnOwnTmpfs(downloads_, 0, "size=64k", step);
  };
  const Runner asItIs = [](const std::function<bool()>& step) { return step(); };
  const std::wstring notSaved = L"The zip file could not be saved in the folder ";
  const std::wstring notCreated = L"The zip file could not be created";
  struct Case {
    const char* what;
    std::string downloads;
    Runner run;
    std::wstring message;
  };
  const Case cases[] = {
      {"read-only Downloads folder", downloads_, readOnlyFolder, notSaved + Wide(downloads_) + L"\nPermission denied"},
      {"Downloads on a read-only file system", downloads_, readOnlyFileSystem,
       notSaved + Wide(downloads_) + L"\nRead-only file system"},
      {"Downloads below a file", belowAFile, asItIs, notSaved + Wide(belowAFile) + L"\nNot a directory"},
      {"full disk", downloads_, fullDisk, notCreated + L"\nNo space left on device"},
  };
  const std::wstring exportFolder = ExportFolder();
  const auto folders = Folders();
  const std::string temporary = TemporaryZip();
  for (const Case& c : cases) {
    const std::wstring downloads = Wide(c.downloads);
    EXPECT_TRUE(c.run([&] {
      std::wstring zipPath, message;
      const bool ok = CreateSeriesZip(exportFolder, downloads, folders, L"Doe John", zipPath, message);
      // From a child process the message comes back only this way.
      if (message != c.message) std::fprintf(stderr, "%s: \"%s\"\n", c.what, Utf8FromWide(message).c_str());
      return !ok && zipPath.empty() && message == c.message && LeftIn(c.downloads) == 0 &&
             !PathExists(Wide(temporary));
    })) << c.what;
    EXPECT_EQ(LeftIn(downloads_), 0) << c.what;
  }
  EXPECT_FALSE(PathExists(Wide(temporary)));
  std::wstring zipPath;
  EXPECT_TRUE(Zip(L"", zipPath));  // and where it can be written, it is
}

TEST_F(ZipTest, AnySourceThatCannotBeReadFailsTheZip) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::wstring message;
  };
  const std::string series = scratch_.Sub("private/ZipImport/Series0002/");
  const std::wstring notCreated = L"The zip file could not be created";
  // A pipe is opened all right, and then left out as no regular file: no system call failed.
  const Case cases[] = {
      {"unreadable file", [&] { chmod(file3_.c_str(), 0000); }, notCreated + L"\nPermission denied"},
      {"pipe", [&] { mkfifo((series + "File0002.dcm").c_str(), 0644); }, notCreated},
      {"link", [&] { symlink(file1_.c_str(), (series + "File0002.dcm").c_str()); },
       notCreated + L"\nToo many levels of symbolic links"},
      {"unreadable folder", [&] { chmod(series.c_str(), 0000); }, notCreated + L"\nPermission denied"},
      {"missing folder", [&] { std::filesystem::remove_all(series); }, notCreated + L"\nNo such file or directory"},
  };
  for (const auto& c : cases) {
    c.spoil();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             scratch_.Path(), std::filesystem::directory_options::skip_permission_denied))
      HandToUnprivileged(entry.path());
    HandToUnprivileged(scratch_.Path());
    const std::wstring exportFolder = ExportFolder(), downloads = Wide(downloads_);
    const auto folders = Folders();
    EXPECT_TRUE(RunUnprivileged([&] {
      std::wstring zipPath, message;
      const bool ok = CreateSeriesZip(exportFolder, downloads, folders, L"", zipPath, message);
      if (message != c.message) std::fprintf(stderr, "%s: \"%s\"\n", c.what, Utf8FromWide(message).c_str());
      return !ok && zipPath.empty() && message == c.message;
    })) << c.what;
    EXPECT_EQ(CountEntries(downloads_), 0) << c.what;
    EXPECT_FALSE(PathExists(Wide(TemporaryZip()))) << c.what;
    // Put the series back for the next case.
    chmod(series.c_str(), 0755);
    std::filesystem::remove_all(series);
    file3_ = scratch_.WriteFile("private/ZipImport/Series0002/File0001.dcm", "");
  }
  std::wstring zipPath;
  EXPECT_TRUE(Zip(L"", zipPath));  // and with the series whole again it works
}

// A new folder on another file system than `here`: in /dev/shm (a tmpfs of its own) or else
// in the build tree (on the project's disk), one of which is a mount of its own beside any
// temporary folder; empty when neither is.
std::string FolderOnAnotherFileSystem(const std::string& here) {
  struct stat hereInfo {};
  if (stat(here.c_str(), &hereInfo) != 0) return "";
  for (const std::string& parent : {std::string("/dev/shm"), BinaryDir()}) {
    struct stat info {};
    if (stat(parent.c_str(), &info) != 0 || info.st_dev == hereInfo.st_dev) continue;
    std::string pattern = parent + "/tessavo-test-XXXXXX";
    if (mkdtemp(pattern.data())) return pattern;
  }
  return "";
}

// Removes the folder with all it holds when the test ends, whether it passed or not.
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

TEST_F(ZipTest, MovesAcrossFileSystems) {
  const std::string elsewhere = FolderOnAnotherFileSystem(scratch_.Path());
  ASSERT_FALSE(elsewhere.empty()) << "no folder on another file system than " << scratch_.Path();
  const RemovedAtEnd removed{elsewhere};
  const std::string downloads = elsewhere + "/";
  std::wstring zipPath, message;
  ASSERT_TRUE(CreateSeriesZip(ExportFolder(), Wide(downloads), Folders(), L"", zipPath, message));
  EXPECT_EQ(zipPath, Wide(downloads + "Zip0001.zip"));
  EXPECT_EQ(CountEntries(downloads), 1);  // no hidden copy left behind
  EXPECT_FALSE(PathExists(Wide(TemporaryZip())));
  std::string output;
  EXPECT_EQ(RunCommand("unzip -tq " + Quote(downloads + "Zip0001.zip"), output), 0) << output;
}

TEST_F(ZipTest, EmptyDownloadsMeansTheCurrentDirectory) {
  const std::wstring before = GetCurrentFolder();
  ASSERT_TRUE(SetCurrentFolder(Wide(downloads_)));
  std::wstring zipPath, message;
  const bool ok = CreateSeriesZip(ExportFolder(), L"", Folders(), L"Doe", zipPath, message);
  SetCurrentFolder(before);
  ASSERT_TRUE(ok);
  EXPECT_EQ(zipPath, L"Doe.zip");
  EXPECT_TRUE(FileExists(Wide(downloads_ + "Doe.zip")));
}

TEST_F(ZipTest, ZipperEntryRules) {
  const std::string archive = scratch_.Sub("private/test.zip");
  const std::string unicode = scratch_.WriteFile("private/ZipImport/\u00dcn\u00efcode \u5c71.dcm", "u");
  CZipper zipper;
  EXPECT_FALSE(zipper.AddFolder(L"ZipImport/Series0001/"));  // nothing open
  EXPECT_TRUE(zipper.Close());
  ASSERT_TRUE(zipper.Open(Wide(scratch_.Sub("private/first.zip"))));
  ASSERT_TRUE(zipper.Open(Wide(archive)));  // closes the first one
  EXPECT_EQ(zipper.m_BaseFolder, Wide(scratch_.Sub("private/")));
  EXPECT_FALSE(zipper.AddFolder(Wide(scratch_.Sub("Downloads/"))));  // outside the archive's folder
  EXPECT_FALSE(zipper.AddFile(L"../Downloads/x"));
  EXPECT_FALSE(zipper.AddFile(L"ZipImport/../../x"));
  EXPECT_FALSE(zipper.AddFolder(zipper.m_BaseFolder));  // would hold the archive itself
  EXPECT_FALSE(zipper.AddFile(L"ZipImport/Series0001/missing.dcm"));
  EXPECT_TRUE(zipper.AddFolder(L"ZipImport//Series0002"));  // relative, doubled separator
  EXPECT_TRUE(zipper.AddFile(L"./ZipImport/Series0001/File0002.dcm"));
  EXPECT_TRUE(zipper.AddFile(Wide(unicode)));
  EXPECT_TRUE(zipper.Close());
  EXPECT_EQ(zipper.m_Zip, nullptr);

  std::string output;
  EXPECT_EQ(RunCommand("unzip -tq " + Quote(scratch_.Sub("private/first.zip")), output), 1) << output;  // empty
  const std::string described = DescribeWithPython(archive, scratch_.Sub("private"));
  EXPECT_NE(described.find("ZipImport/Series0002/|"), std::string::npos) << described;
  EXPECT_NE(described.find("ZipImport/Series0002/File0001.dcm|"), std::string::npos) << described;
  EXPECT_NE(described.find("ZipImport/Series0001/File0002.dcm|0x800|3|100644|8|5000|1980-01-01 00:00:00|same"),
            std::string::npos)
      << described;
  EXPECT_NE(described.find("ZipImport/\u00dcn\u00efcode \u5c71.dcm|0x800|3|100644|8|1|"), std::string::npos)
      << described;
  EXPECT_NE(described.find("testzip None"), std::string::npos) << described;
}

TEST(ZipRepair, VersionMadeByGoesBackToUnixForEntriesWithUnixModes) {
  // Archives as minizip leaves them after zip64 entries: "version made by" 45 (MS-DOS) on
  // entries whose attributes hold Unix modes; one with plain end records, one with zip64 end
  // records and zip64 extra fields. The last entry is a true MS-DOS one and stays as it is.
  ScratchFolder scratch;
  static const char* make =
      "import sys, zipfile\n"
      "for path, limit in ((sys.argv[1], zipfile.ZIP64_LIMIT), (sys.argv[2], 1)):\n"
      "    zipfile.ZIP64_LIMIT = limit\n"
      "    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "        for name, attr in (('a/', 0o40755 << 16 | 0x10), ('a/b.dcm', 0o100644 << 16), ('dos.txt', 0x20)):\n"
      "            i = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))\n"
      "            i.create_system, i.create_version, i.external_attr = 0, 45, attr\n"
      "            z.writestr(i, b'' if name.endswith('/') else b'data' * 100)\n";
  static const char* show =
      "import sys, zipfile\n"
      "for path in sys.argv[1:]:\n"
      "    z = zipfile.ZipFile(path)\n"
      "    print(z.testzip(), ' '.join('%s:%d.%d' % (i.filename, i.create_system, i.create_version) for i in z.infolist()))\n";
  const std::string plain = scratch.Sub("plain.zip"), zip64 = scratch.Sub("zip64.zip");
  std::string output;
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c " + Quote(make) + " " + Quote(plain) + " " + Quote(zip64), output), 0)
      << output;
  std::ifstream check(zip64, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(check)), std::istreambuf_iterator<char>());
  ASSERT_NE(bytes.find("PK\x06\x06"), std::string::npos);  // the zip64 end record is there

  EXPECT_TRUE(RepairCentralDirectory(Wide(plain)));
  EXPECT_TRUE(RepairCentralDirectory(Wide(zip64)));
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c " + Quote(show) + " " + Quote(plain) + " " + Quote(zip64), output), 0)
      << output;
  EXPECT_EQ(output, "None a/:3.63 a/b.dcm:3.63 dos.txt:0.45\nNone a/:3.63 a/b.dcm:3.63 dos.txt:0.45\n");

  // Something that is no archive, or a cut one, is refused and left alone.
  const std::string cut = scratch.WriteFile("cut.zip", bytes.substr(0, bytes.size() - 30));
  EXPECT_FALSE(RepairCentralDirectory(Wide(cut)));
  EXPECT_FALSE(RepairCentralDirectory(Wide(scratch.WriteFile("text.zip", "not a zip"))));
  EXPECT_FALSE(RepairCentralDirectory(Wide(scratch.Sub("missing.zip"))));
}

}  // namespace

// A small temporary file system holds the export but not a second copy as a zip: the archive
// is built in the Downloads folder, so a temporary folder that cannot take one more byte
// (here: one the user may not write to) does not fail it.
TEST_F(ZipTest, TheArchiveIsBuiltInTheDownloadsFolderNotBesideTheExport) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch_.Path()))
    HandToUnprivileged(entry.path());
  HandToUnprivileged(scratch_.Path());
  ASSERT_EQ(chmod(scratch_.Sub("private").c_str(), 0555), 0);
  const std::wstring exportFolder = ExportFolder(), downloads = Wide(downloads_);
  const auto folders = Folders();
  EXPECT_TRUE(RunUnprivileged([&] {
    std::wstring zipPath, message;
    return CreateSeriesZip(exportFolder, downloads, folders, L"Doe", zipPath, message) &&
           zipPath == downloads + L"Doe.zip";
  }));
  chmod(scratch_.Sub("private").c_str(), 0755);
  EXPECT_EQ(CountEntries(downloads_), 1) << "no hidden archive is left beside it";
  EXPECT_EQ(DescribeWithPython(downloads_ + "Doe.zip", scratch_.Sub("private")).find("differs"), std::string::npos);
}

// Files larger than a deflate block are deflated in pieces on several cores; the pieces must
// join into one entry whose bytes and CRC are those of the file, in the entries' order.
TEST_F(ZipTest, LargeFilesDeflatedInPiecesComeBackWhole) {
  std::string large;
  uint32_t state = 12345;
  for (int i = 0; i < 3 * 1024 * 1024 + 777; ++i) {
    state = state * 1103515245u + 12345u;
    large.push_back(static_cast<char>((i / 4096) % 2 ? (state >> 24) : (i % 251)));
  }
  scratch_.WriteFile("private/ZipImport/Series0001/File0003.dcm", large);
  scratch_.WriteFile("private/ZipImport/Series0001/File0004.dcm", std::string(2 * 1024 * 1024, 'z'));
  std::wstring zipPath;
  ASSERT_TRUE(Zip(L"Large", zipPath));
  const std::string described = "\n" + DescribeWithPython(Utf8FromWide(zipPath), scratch_.Sub("private"));
  size_t at = 0;
  for (const char* name : {"ZipImport/Series0001/|", "ZipImport/Series0001/File0001.dcm|",
                           "ZipImport/Series0001/File0002.dcm|", "ZipImport/Series0001/File0003.dcm|",
                           "ZipImport/Series0001/File0004.dcm|", "ZipImport/Series0002/|",
                           "ZipImport/Series0002/File0001.dcm|", "testzip None"}) {
    at = described.find(std::string("\n") + name, at);
    ASSERT_NE(at, std::string::npos) << name << " in order in\n" << described;
  }
  EXPECT_EQ(described.find("differs"), std::string::npos) << described;
  std::string output;
  EXPECT_EQ(RunCommand("unzip -tq " + Quote(Utf8FromWide(zipPath)), output), 0) << output;
}

TEST_F(ZipTest, AStopRequestEndsTheZipAndLeavesNothing) {
  int asked = 0;
  std::wstring zipPath, message;
  EXPECT_FALSE(CreateSeriesZip(ExportFolder(), Wide(downloads_), Folders(), L"Doe", zipPath, message,
                               [&] { return ++asked > 2; }));
  EXPECT_GT(asked, 2);
  EXPECT_TRUE(zipPath.empty());
  EXPECT_EQ(CountEntries(downloads_), 0);
}

namespace {

// `count` files of one byte each in a new folder.
void MakeTinyFiles(const std::string& folder, int count) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const std::string path = folder + FormatC("/F%05d", i);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, "t", 1), 1);
    close(fd);
  }
}

// Each reader's verdict on the archive: whether it tests it without an error or a warning,
// how many entries it lists and whether they are exactly the names in the file, one a line.
std::string ReadersVerdict(const std::string& archive, const std::string& namesFile) {
  // unzip and 7z test every entry and name each one as they go.
  static const char* script =
      "import subprocess, sys, zipfile\n"
      "archive, expected = sys.argv[1], sorted(open(sys.argv[2]).read().splitlines())\n"
      "def report(reader, ok, names):\n"
      "    names = sorted(names)\n"
      "    print(reader, 'ok' if ok else 'failed', len(names), 'listed' if names == expected else 'differ')\n"
      "def run(command, clean, prefix):\n"
      "    r = subprocess.run(command + [archive], capture_output=True, text=True)\n"
      "    lines = r.stdout.splitlines()\n"
      "    ok = r.returncode == 0 and clean in lines and 'arning' not in r.stdout + r.stderr\n"
      "    return ok, [l[len(prefix):].split()[0] for l in lines if l.startswith(prefix)]\n"
      "report('unzip', *run(['unzip', '-t'], 'No errors detected in compressed data of ' + archive + '.',\n"
      "                     '    testing: '))\n"
      "report('7z', *run(['7z', 't', '-bb1'], 'Everything is Ok', 'T '))\n"
      "report('zipfile', True, zipfile.ZipFile(archive).namelist())\n";
  std::string output;
  const int status =
      RunCommand("/usr/bin/python3 -c " + Quote(script) + " " + Quote(archive) + " " + Quote(namesFile), output);
  return status == 0 ? output : "python failed: " + output;
}

// The records at the end of an archive without a comment, as a strict reader finds them: the
// end record's two entry counts, then, when a locator stands right before it, the two counts of
// the zip64 end record it points to, which must stand right before the locator.
std::string EndRecords(const std::string& archive) {
  constexpr size_t kEnd = 22, kLocator = 20, kZip64End = 56;
  std::ifstream in(archive, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < kEnd) return "too short";
  const uint8_t* end = reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - kEnd;
  if (LoadLE32(end) != 0x06054b50u) return "no end record";
  std::string text = FormatC("end record %#x/%#x", LoadLE16(end + 8), LoadLE16(end + 10));
  if (bytes.size() < kEnd + kLocator + kZip64End) return text;
  const uint8_t* locator = end - kLocator;
  if (LoadLE32(locator) != 0x07064b50u) return text;
  const uint8_t* zip64End = locator - kZip64End;
  if (LoadLE64(locator + 8) != bytes.size() - kEnd - kLocator - kZip64End) return text + ", locator elsewhere";
  if (LoadLE32(zip64End) != 0x06064b50u) return text + ", locator without zip64 end record";
  return text + FormatC(", zip64 end record %llu/%llu", static_cast<unsigned long long>(LoadLE64(zip64End + 24)),
                        static_cast<unsigned long long>(LoadLE64(zip64End + 32)));
}

}  // namespace

// minizip writes 0xFFFF as the entry count from 65,535 entries on, which readers take as "see
// the zip64 end record": an archive of any count must hold one exactly where it needs it (from
// 65,535 entries on, the count 0xFFFF itself being one of those), and every reader must list
// every entry.
TEST_F(ZipTest, EveryEntryCountGivesAnArchiveThatEveryReaderLists) {
  // Series folders of 65,533, 0, 1 and 4,465 files: with their folder entries 65,534, 1, 2 and
  // 4,466 entries, which add up to the counts below.
  const std::string base = scratch_.Sub("private/ZipImport/");
  const struct {
    const char* name;
    int files;
  } folders[] = {{"Many", 65533}, {"Empty", 0}, {"One", 1}, {"More", 4465}};
  for (const auto& folder : folders) MakeTinyFiles(base + folder.name, folder.files);
  auto names = [&](const char* folder) {
    std::string text = std::string("ZipImport/") + folder + "/\n";
    for (const auto& f : folders)
      if (std::string(f.name) == folder)
        for (int i = 0; i < f.files; ++i) text += std::string("ZipImport/") + folder + FormatC("/F%05d\n", i);
    return text;
  };
  struct Case {
    size_t entries;
    std::vector<const char*> folders;
  };
  const Case cases[] = {
      {65534, {"Many"}},
      {65535, {"Many", "Empty"}},
      {65536, {"Many", "One"}},
      {70000, {"Many", "More"}},
  };
  // The archives are made and read side by side: each step is mostly waiting on the system.
  auto verdictOf = [&](const Case& c) {
    std::vector<ExportedSeriesFolder> list;
    std::string expected;
    for (const char* folder : c.folders) {
      list.push_back({Wide(base + folder + "/")});
      expected += names(folder);
    }
    const std::string namesFile = scratch_.WriteFile(FormatC("names%zu.txt", c.entries), expected);
    std::wstring zipPath, message;
    if (!CreateSeriesZip(ExportFolder(), Wide(downloads_), list, L"", zipPath, message))
      return "no zip: " + Utf8FromWide(message);
    return ReadersVerdict(Utf8FromWide(zipPath), namesFile) + EndRecords(Utf8FromWide(zipPath));
  };
  std::vector<std::future<std::string>> verdicts;
  for (const Case& c : cases) verdicts.push_back(std::async(std::launch::async, verdictOf, std::cref(c)));
  for (size_t k = 0; k < verdicts.size(); ++k) {
    const size_t n = cases[k].entries;
    const std::string ends = n < 0xFFFF ? FormatC("end record %#zx/%#zx", n, n)
                                        : FormatC("end record 0xffff/0xffff, zip64 end record %zu/%zu", n, n);
    EXPECT_EQ(verdicts[k].get(),
              FormatC("unzip ok %zu listed\n7z ok %zu listed\nzipfile ok %zu listed\n", n, n, n) + ends);
  }
}

// Where a block's deflate stream ends within its last byte decides how the next block is
// joined to it: these six files, of three blocks each, end their first two at every bit of a
// byte between them (as libdeflate 1.14 deflates them at the zipper's level), and every
// reader must take each file back whole.
TEST_F(ZipTest, BlocksJoinWhereverTheOneBeforeEnds) {
  std::string names = "ZipImport/Series0001/\nZipImport/Series0001/File0001.dcm\nZipImport/Series0001/File0002.dcm\n";
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::string bytes;
    uint32_t state = seed;
    // Runs of noise and of slow ramps, their lengths set by the seed.
    for (size_t i = 0; i < 2 * 1024 * 1024 + seed * 97; ++i) {
      state = state * 1103515245u + 12345u;
      bytes.push_back(static_cast<char>((i / (512 * seed)) % 3 == 0 ? (state >> 24) : (i * seed / 64)));
    }
    const std::string name = FormatC("ZipImport/Series0001/Join%02u.dcm", seed);
    scratch_.WriteFile("private/" + name, bytes);
    names += name + "\n";
  }
  names += "ZipImport/Series0002/\nZipImport/Series0002/File0001.dcm\n";
  std::wstring zipPath;
  ASSERT_TRUE(Zip(L"Joins", zipPath));
  const std::string archive = Utf8FromWide(zipPath);
  const std::string described = DescribeWithPython(archive, scratch_.Sub("private"));
  EXPECT_EQ(described.find("differs"), std::string::npos) << described;
  EXPECT_NE(described.find("testzip None"), std::string::npos) << described;
  EXPECT_EQ(ReadersVerdict(archive, scratch_.WriteFile("names.txt", names)),
            "unzip ok 11 listed\n7z ok 11 listed\nzipfile ok 11 listed\n");
}
