// The zip and the export on several of TBB's threads, in the thread-sanitizer build with a TBB
// built with ThreadSanitizer: what the pipeline stages and the parallel writes share is seen
// by it across real threads, so a race among them fails the test, and the archive they make
// is checked in full.
#include <gtest/gtest.h>

#include <link.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/CommandOutput.h"
#include "common/PrivateFolders.h"
#include "common/ReceivedObjects.h"
#include "common/ScratchFolder.h"
#include "dicom/DicomFile.h"
#include "download/Export.h"
#include "download/Zipper.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <tbb/global_control.h>
#include <tbb/task_scheduler_observer.h>

namespace {

// The threads that entered the caller's arena while it was observed, the caller among them.
class ThreadsTakingPart : public tbb::task_scheduler_observer {
 public:
  ThreadsTakingPart() {
    m_Threads.insert(std::this_thread::get_id());
    observe(true);
  }
  ~ThreadsTakingPart() override { observe(false); }
  void on_scheduler_entry(bool) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Threads.insert(std::this_thread::get_id());
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Threads.size();
  }

 private:
  std::mutex m_Mutex;
  std::set<std::thread::id> m_Threads;
};

// The file the loaded libtbb.so.12 came from; empty when none is loaded.
std::string LoadedTbb() {
  std::string path;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        if (info->dlpi_name && strstr(info->dlpi_name, "/libtbb.so")) *static_cast<std::string*>(found) = info->dlpi_name;
        return 0;
      },
      &path);
  return path;
}

std::string Canonical(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::canonical(path, ignored).string();
}

// Python's zipfile on the archive: its entry names, then "intact" when every entry's CRC is
// that of its bytes and, with a base folder, every file entry's bytes are those of the file
// of its name below it; else the first entry that is not.
std::string ZipNamesAndCheck(const std::string& archive, const std::string& base = "") {
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "bad = z.testzip()\n"
      "if bad is None and sys.argv[2]:\n"
      "    bad = next((n for n in z.namelist() if not n.endswith('/') and\n"
      "                z.read(n) != open(sys.argv[2] + n, 'rb').read()), None)\n"
      "print(' '.join(z.namelist() + ['intact' if bad is None else 'bad:' + bad]))\n";
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" + archive + "' '" + base + "' </dev/null 2>&1";
  std::string out;
  ReadCommandOutput(command, out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A received object of one frame of 256 x 256 pixels whose values follow its number.
std::unique_ptr<CDicomFile> MakeImage(int number) {
  return MakeReceivedObject("Doe^Jane", "ID1", "1.2.3.9." + std::to_string(number), 256, 256,
                            [number](size_t i) { return static_cast<uint8_t>(i * number >> 5); });
}

// Runs on the instrumented TBB, four threads at most (the machine is shared), with temporary,
// configuration and Downloads folders of its own. Fails at once on any other libtbb: there
// the sanitizer would not see TBB's hand-offs, and every test would report them as races.
class Workers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Canonical(LoadedTbb()), Canonical(TESSAVO_TSAN_TBB))
        << "the loaded libtbb is " << LoadedTbb() << ", not the ThreadSanitizer build";
    SetSettingsApplicationName(L"tessavo-workers-test");
  }

  const tbb::global_control threads_{tbb::global_control::max_allowed_parallelism, 4};
  ScratchFolder scratch_;
  PrivateFolders folders_{scratch_};
  const std::string downloads_ = folders_.Downloads();
};

// Two series of six files of two and a half deflate blocks each: 36 blocks, read and deflated
// on the workers while the caller's pipeline writes them in order.
TEST_F(Workers, TheZipOfManyBlocksHoldsEveryFileIntact) {
  std::vector<ExportedSeriesFolder> folders;
  std::string expected;
  for (int series = 1; series <= 2; ++series) {
    const std::string folder = "ZipImport/Series000" + std::to_string(series) + "/";
    folders.push_back({WideFromUtf8(scratch_.Sub("private/" + folder))});
    expected += folder + " ";
    for (int file = 1; file <= 6; ++file) {
      std::string bytes(5 * 512 * 1024, '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * (series * 7 + file)) >> 9);
      const std::string name = folder + "File000" + std::to_string(file) + ".dcm";
      scratch_.WriteFile("private/" + name, bytes);
      expected += name + " ";
    }
  }
  ThreadsTakingPart threads;
  std::wstring zipPath, message;
  ASSERT_TRUE(CreateSeriesZip(WideFromUtf8(scratch_.Sub("private/ZipImport/")), WideFromUtf8(downloads_), folders,
                              L"Doe", zipPath, message))
      << NarrowLatin1(message);
  EXPECT_GE(threads.Count(), 2u) << "no worker took part";
  EXPECT_EQ(ZipNamesAndCheck(Utf8FromWide(zipPath), scratch_.Sub("private/")), expected + "intact");
}

// 64 images: four batches of files written on the workers, then their zip.
TEST_F(Workers, TheExportOfManyImagesWritesAndZipsEveryFile) {
  std::vector<std::unique_ptr<CDicomFile>> images;
  SeriesRecord record;
  std::string expected = "ZipImport/Series0001/ ";
  for (int k = 1; k <= 64; ++k) {
    images.push_back(MakeImage(k));
    record.m_Images.push_back(images.back().get());
    expected += FormatC("ZipImport/Series0001/File%04d.dcm ", k);
  }
  ThreadsTakingPart threads;
  const ExportResult result = ExportSeries({record}, WideFromUtf8(downloads_), {});
  ASSERT_EQ(result.kind, ExportResult::Kind::Created) << NarrowLatin1(result.message);
  EXPECT_GE(threads.Count(), 2u) << "no worker took part";
  EXPECT_EQ(ZipNamesAndCheck(Utf8FromWide(result.zipPath)), expected + "intact");
}

}  // namespace
