// The export (writing a 600-slice 512x512 16-bit CT series as Part 10 files and zipping it into
// the Downloads folder) against Info-ZIP's "zip -r -6" and 7-Zip's multi-threaded zip
// ("7z a -tzip -mx=5 -mmt=on") of the same exported folder, in time and archive size.
#include "BenchSupport.h"
#include "dicom/DicomFile.h"
#include "download/Export.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// Checked against the number of objects read back, so the benchmarks run only when every generated
// slice parsed and was rewritten.
constexpr size_t kSlices = 600;

// Full paths of the folder's entries that end in ".dcm", sorted so the File%04d numbering given in
// the constructor does not depend on readdir's order; a folder that cannot be opened gives an
// empty list.
std::vector<std::string> DicomFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::string(entry->d_name).ends_with(".dcm")) names.push_back(folder + "/" + entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The series read into memory as the receiver would hold it, and the folder the export
// writes laid out once more for the peer: <private>/peer/ZipImport/Series0001/File0001.dcm ...
struct ExportFixture {
  std::wstring root;
  std::vector<std::unique_ptr<CDicomFile>> objects;
  std::vector<SeriesRecord> records;
  bool ready = false;

  // Every failing step returns early and leaves ready false. Each slice is parsed from its bytes,
  // kept in objects, and saved again under peer/ZipImport/Series0001, so the peer zippers compress
  // the same objects the export writes.
  ExportFixture() {
    root = MakePrivateTempFolder();
    if (root.empty()) return;
    const std::string base = Utf8FromWide(root);
    if (!GenerateCtSeries(base + "source", kSlices) || !CreateFolder(root + L"Downloads") ||
        !CreateFolderPath(root + L"peer/ZipImport/Series0001", 0700))
      return;
    SeriesRecord record;
    int k = 0;
    for (const std::string& path : DicomFilesIn(base + "source")) {
      std::ifstream in(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto object = std::make_unique<CDicomFile>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      // An object with no tags did not parse; returning here leaves ready false.
      if (object->m_Tags.empty()) return;
      if (!object->SaveAs(root + FormatCW("peer/ZipImport/Series0001/File%04d.dcm", ++k))) return;
      // The record only points at the object, and objects owns it, so objects must outlive
      // records.
      record.m_Images.push_back(object.get());
      objects.push_back(std::move(object));
    }
    records.push_back(record);
    // Holds only when all 600 slices were parsed and saved, for example not when the generator
    // produced fewer files.
    ready = objects.size() == kSlices;
  }
  ~ExportFixture() {
    if (!root.empty()) DeleteFolderRecursive(root);
  }
};

// Built on the first benchmark's call and shared by all three; its destructor at exit deletes the
// temporary folder.
ExportFixture& Fixture() {
  static ExportFixture fixture;
  return fixture;
}

// Gives 0 when stat fails, so a missing archive shows as a size of zero rather than stopping the
// run.
double FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0.0;
}

// The archive size is taken and the file removed with the timer paused, so only the export is
// timed and the next export does not meet the previous archive.
void ExportSeriesToZip(benchmark::State& state) {
  ExportFixture& fixture = Fixture();
  if (!fixture.ready) return state.SkipWithError("the CT series could not be generated or read");
  for (auto _ : state) {
    const ExportResult result = ExportSeries(fixture.records, fixture.root + L"Downloads/", {});
    if (result.kind != ExportResult::Kind::Created) return state.SkipWithError("the export failed");
    state.PauseTiming();
    state.counters["archive_bytes"] = FileSize(Utf8FromWide(result.zipPath));
    unlink(Utf8FromWide(result.zipPath).c_str());
    state.ResumeTiming();
  }
}

// zip runs in the peer folder, so the archive holds ZipImport/... paths; the target is removed
// untimed after each run, because zip would otherwise update the existing archive rather than
// create it.
void InfoZip(benchmark::State& state) {
  ExportFixture& fixture = Fixture();
  if (!fixture.ready) return state.SkipWithError("the CT series could not be generated or read");
  const std::string root = Utf8FromWide(fixture.root);
  const std::string target = root + "Downloads/info-zip.zip";
  for (auto _ : state) {
    if (!RunPeer(root + "peer", {"/usr/bin/zip", "-q", "-r", "-6", target, "ZipImport"}))
      return state.SkipWithError("zip failed");
    state.PauseTiming();
    state.counters["archive_bytes"] = FileSize(target);
    unlink(target.c_str());
    state.ResumeTiming();
  }
}

// Same steps as InfoZip; "7z a" also adds to an existing archive, hence the untimed unlink, and
// -bd -bso0 silence its progress and output.
void SevenZip(benchmark::State& state) {
  ExportFixture& fixture = Fixture();
  if (!fixture.ready) return state.SkipWithError("the CT series could not be generated or read");
  const std::string root = Utf8FromWide(fixture.root);
  const std::string target = root + "Downloads/seven-zip.zip";
  for (auto _ : state) {
    if (!RunPeer(root + "peer", {"/usr/bin/7z", "a", "-bd", "-bso0", "-tzip", "-mx=5", "-mmt=on", target, "ZipImport"}))
      return state.SkipWithError("7z failed (Debian package p7zip-full)");
    state.PauseTiming();
    state.counters["archive_bytes"] = FileSize(target);
    unlink(target.c_str());
    state.ResumeTiming();
  }
}

// Real time is used because the peers work in child processes, whose time the benchmark process's
// CPU clock would not count.
BENCHMARK(ExportSeriesToZip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(InfoZip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(SevenZip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The export is set against each peer in turn, by benchmark name.
  RatioReporter reporter({std::make_pair(std::string("ExportSeriesToZip"), std::string("InfoZip")),
                          std::make_pair(std::string("ExportSeriesToZip"), std::string("SevenZip"))});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
