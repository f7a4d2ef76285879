// The zip step against Info-ZIP's "zip -r -6" on the same 60-slice 512x512 16-bit CT series.
#include "BenchSupport.h"
#include "download/Zipper.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns 0 when stat fails, so a missing archive shows as archive_bytes of zero instead of
// stopping the run.
double FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0.0;
}

// One private folder for the whole run, laid out as the export leaves it:
// <private>/ZipImport/Series0001/File0001.dcm ... and a Downloads folder beside it.
struct ZipFixture {
  std::wstring root;
  bool ready = false;

  // ready stays false if the folder, the series or Downloads cannot be made; both benchmarks then
  // skip instead of timing.
  ZipFixture() {
    root = MakePrivateTempFolder();
    ready = !root.empty() && GenerateCtSeries(Utf8FromWide(root) + "ZipImport/Series0001") &&
            CreateFolder(root + L"Downloads");
  }
  // Runs at program exit, as the fixture is a function-local static, removing the series and any
  // archive left behind.
  ~ZipFixture() {
    if (!root.empty()) DeleteFolderRecursive(root);
  }
  std::wstring ExportFolder() const { return root + L"ZipImport/"; }
  std::wstring Downloads() const { return root + L"Downloads/"; }
};

// Made on the first benchmark's first call, before its timing loop, so generating the series is
// never timed.
ZipFixture& Fixture() {
  static ZipFixture fixture;
  return fixture;
}

void CreateSeriesZip(benchmark::State& state) {
  ZipFixture& fixture = Fixture();
  if (!fixture.ready) return state.SkipWithError("the CT series could not be generated");
  const std::vector<ExportedSeriesFolder> folders = {{fixture.ExportFolder() + L"Series0001/"}};
  for (auto _ : state) {
    std::wstring zipPath, message;
    if (!CreateSeriesZip(fixture.ExportFolder(), fixture.Downloads(), folders, L"Bench Phantom (BENCH-0001)",
                         zipPath, message))
      return state.SkipWithError("CreateSeriesZip failed");
    // Sizing and deleting the archive stay out of the timing; deleting it means each iteration
    // writes a new archive rather than finding the last one there.
    state.PauseTiming();
    state.counters["archive_bytes"] = FileSize(Utf8FromWide(zipPath));
    unlink(Utf8FromWide(zipPath).c_str());
    state.ResumeTiming();
  }
}

void InfoZip(benchmark::State& state) {
  ZipFixture& fixture = Fixture();
  if (!fixture.ready) return state.SkipWithError("the CT series could not be generated");
  const std::string root = Utf8FromWide(fixture.root);
  const std::string target = root + "Downloads/info-zip.zip";
  for (auto _ : state) {
    if (!RunPeer(root, {"/usr/bin/zip", "-q", "-r", "-6", target, "ZipImport"}))
      return state.SkipWithError("zip failed");
    state.PauseTiming();
    state.counters["archive_bytes"] = FileSize(target);
    unlink(target.c_str());
    state.ResumeTiming();
  }
}

// Wall time is measured because zip runs as another process whose CPU time this thread's clock
// would not count; each benchmark runs for at least 3 seconds.
BENCHMARK(CreateSeriesZip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(InfoZip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter({std::make_pair(std::string("CreateSeriesZip"), std::string("InfoZip"))});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
