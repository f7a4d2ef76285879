// Window/level rendering against DCMTK's DicomImage, on the same decoded samples in the same
// run: a 512x512 16-bit CT frame through its window 40/400 (DCMTK: setWindow and
// getOutputData(8)), and a 1024x1024 RGB frame (DCMTK: getOutputData(8); DicomImage has no
// window for colour images). Decoding happens once, before anything is timed: both sides
// start from the frame in memory. Tessavo renders into 4-byte blue, green, red pixels,
// DCMTK into one byte per grey pixel and three per colour pixel. DCMTK renders on one thread:
// Tessavo is timed on all of the machine's and, in an arena of one thread, on one.
#include "BenchSupport.h"
#include "common/ImageObjects.h"
#include "dicom/DicomFile.h"
#include "imaging/FrameAccess.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "viewer/ImageRendering.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <tbb/task_arena.h>

#include <malloc.h>
#include <memory>

namespace {

using Bytes = std::vector<uint8_t>;

// One object in memory, read by both sides.
struct Sample {
  Bytes bytes;
  std::unique_ptr<CDicomFile> ours;
  MCImage* frame = nullptr;
  DcmFileFormat theirsFile;
  std::unique_ptr<DicomImage> theirs;

  explicit Sample(Bytes stream) : bytes(std::move(stream)) {
    if (bytes.empty()) return;
    ours = std::make_unique<CDicomFile>(bytes.data(), bytes.size());
    frame = GetFrame(*ours, 0);
    DcmInputBufferStream input;
    input.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    input.setEos();
    theirsFile.transferInit();
    const OFCondition status = theirsFile.read(input, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    theirsFile.transferEnd();
    if (status.good()) theirs = std::make_unique<DicomImage>(&theirsFile, theirsFile.getDataset()->getOriginalXfer());
  }
  bool Ready() const { return frame && theirs && theirs->getStatus() == EIS_Normal; }
};

// The first slice of the benchmarks' synthetic CT series (window 40/400 in its data set).
const Sample& Ct() {
  static const Sample sample([] {
    Bytes bytes;
    const std::wstring root = MakePrivateTempFolder();
    if (root.empty()) return bytes;
    const std::string folder = Utf8FromWide(root) + "series";
    if (GenerateCtSeries(folder, 1, 512, 512)) bytes = ReadBenchFile(folder + "/File0001.dcm");
    DeleteFolderRecursive(root);
    return bytes;
  }());
  return sample;
}

// A 1024x1024 RGB frame of smooth gradients with a little texture.
const Sample& Rgb() {
  static const Sample sample([] {
    const int size = 1024;
    std::string pixels(static_cast<size_t>(size) * size * 3, '\0');
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        char* p = &pixels[(static_cast<size_t>(y) * size + x) * 3];
        p[0] = static_cast<char>(x / 4);
        p[1] = static_cast<char>(y / 4);
        p[2] = static_cast<char>((x ^ y) & 0xFF);
      }
    const std::string stream = ImageObject(size, size, 8, "RGB", 3)
                                   .Set(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7")
                                   .Set(0x0008, 0x0018, "UI", "1.2.3.4.5.6.7")
                                   .Planar(0)
                                   .Pixels(pixels)
                                   .Stream();
    return Bytes(stream.begin(), stream.end());
  }());
  return sample;
}

void TessavoRender(benchmark::State& state, const Sample& sample) {
  if (!sample.Ready()) return state.SkipWithError("the sample could not be made");
  for (auto _ : state) {
    std::unique_ptr<BgrxImage> pixels = RenderImageToD2DBitmap(sample.ours.get(), sample.frame, false, false);
    if (!pixels) return state.SkipWithError("RenderImageToD2DBitmap rendered nothing");
    benchmark::DoNotOptimize(pixels->pixels.data());
  }
}

// The same with every row on the calling thread, as DCMTK renders.
void TessavoRenderOneThread(benchmark::State& state, const Sample& sample) {
  tbb::task_arena oneThread(1);
  oneThread.execute([&] { TessavoRender(state, sample); });
}

void DcmtkRender(benchmark::State& state, const Sample& sample, bool window) {
  if (!sample.Ready()) return state.SkipWithError("the sample could not be made");
  for (auto _ : state) {
    if (window && !sample.theirs->setWindow(40, 400)) return state.SkipWithError("setWindow failed");
    const void* pixels = sample.theirs->getOutputData(8);
    if (!pixels) return state.SkipWithError("getOutputData rendered nothing");
    benchmark::DoNotOptimize(pixels);
  }
}

void TessavoCt16(benchmark::State& state) { TessavoRender(state, Ct()); }
void TessavoCt16OneThread(benchmark::State& state) { TessavoRenderOneThread(state, Ct()); }
void DcmtkCt16(benchmark::State& state) { DcmtkRender(state, Ct(), true); }
void TessavoRgb24(benchmark::State& state) { TessavoRender(state, Rgb()); }
void TessavoRgb24OneThread(benchmark::State& state) { TessavoRenderOneThread(state, Rgb()); }
void DcmtkRgb24(benchmark::State& state) { DcmtkRender(state, Rgb(), false); }

}  // namespace

BENCHMARK(TessavoCt16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(TessavoCt16OneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DcmtkCt16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(TessavoRgb24)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(TessavoRgb24OneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DcmtkRgb24)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
  // The machine is shared: by default both sides run in ten interleaved repetitions and their
  // medians are compared (options on the command line come after these and win).
  std::vector<char*> arguments = {argv[0]};
  char repetitions[] = "--benchmark_repetitions=10";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  arguments.insert(arguments.end(), {repetitions, interleaving, aggregates});
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  // Output blocks go back to the heap and are reused by both sides, whatever glibc's adaptive
  // mmap threshold made of the allocations so far (a fresh mapping per frame would measure
  // the kernel's page faults rather than the rendering).
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  PrintHugePageSettings();
  // Made and decoded before anything is timed.
  if (!Ct().Ready() || !Rgb().Ready()) std::fprintf(stderr, "a sample could not be made\n");
  RatioReporter reporter({{"TessavoCt16", "DcmtkCt16"},
                          {"TessavoCt16OneThread", "DcmtkCt16"},
                          {"TessavoRgb24", "DcmtkRgb24"},
                          {"TessavoRgb24OneThread", "DcmtkRgb24"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
