// The merge of split multi-frame objects: 200 single-frame 512x512 16-bit objects of one SOP
// instance, merged and written as one file, against writing the 200 received objects as they
// are. Native frames, unsigned and signed (as CT sends them), are copied as received, JPEG
// lossless ones joined fragment by fragment.
// Besides the times, the peak memory that merging and writing adds is printed against the
// size of the received objects.
#include "BenchSupport.h"
#include "dicom/DicomFile.h"
#include "download/MergeFrames.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

constexpr int kFrames = 200;

// The received objects of one encoding, and a folder to write into.
struct SplitSeries {
  std::vector<std::unique_ptr<CDicomFile>> objects;
  std::vector<CDicomFile*> images;
  double bytes = 0;  // the objects' file sizes
  std::wstring output;
  bool ready = false;
};

struct MergeFixture {
  std::wstring root;
  SplitSeries unsignedNative, signedNative, jpegLossless;

  MergeFixture() {
    root = MakePrivateTempFolder();
    if (root.empty()) return;
    Load("native", false, unsignedNative);
    Load("native", true, signedNative);
    Load("jpeg-lossless", false, jpegLossless);
  }
  ~MergeFixture() {
    if (!root.empty()) DeleteFolderRecursive(root);
  }

  // Made by the tests' split script (pydicom, and DCMTK's dcmcjpeg for JPEG, one fragment per
  // frame); the signed series is the native one with Pixel Representation 1.
  void Load(const std::string& syntax, bool isSigned, SplitSeries& series) {
    const std::string folder = Utf8FromWide(root) + syntax;
    const std::string script = std::string(TESSAVO_SOURCE_DIR) + "/tests/common/split_frames.py";
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 &&
        !RunPeer(Utf8FromWide(root),
                 {"/usr/bin/python3", script, "make", folder, syntax, std::to_string(kFrames), "512", "512", "0"}))
      return;
    for (int k = 1; k <= kFrames; ++k) {
      std::ifstream in(folder + FormatC("/part%02d.dcm", k), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto object = std::make_unique<CDicomFile>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      if (object->m_Tags.empty()) return;
      if (isSigned) {
        const uint8_t one[2] = {1, 0};
        CDicomTag representation(0x0028, 0x0103);
        representation.SetValue(one, 2);
        object->SetTag(&representation);
      }
      series.bytes += static_cast<double>(bytes.size());
      series.images.push_back(object.get());
      series.objects.push_back(std::move(object));
    }
    series.output = root + WideFromUtf8(syntax + (isSigned ? "-signed-out/" : "-out/"));
    series.ready = CreateFolder(series.output);
  }
};

MergeFixture& Fixture() {
  static MergeFixture fixture;
  return fixture;
}

bool WriteAsReceived(SplitSeries& series) {
  for (size_t k = 0; k < series.objects.size(); ++k)
    if (!series.objects[k]->SaveAs(series.output + FormatCW("File%04zu.dcm", k + 1))) return false;
  return true;
}

bool MergeAndWrite(SplitSeries& series) {
  std::vector<SeriesObject> merged = MergeFramesToMultiframe(series.images);
  return merged.size() == 1 && merged[0].merged && merged[0].file->m_FrameCount == kFrames &&
         merged[0].file->SaveAs(series.output + L"File0001.dcm");
}

void Run(benchmark::State& state, SplitSeries& series, bool (*step)(SplitSeries&)) {
  if (!series.ready) return state.SkipWithError("the split series could not be made or read");
  for (auto _ : state)
    if (!step(series)) return state.SkipWithError("the merge or a write failed");
}

void WriteReceivedUnsigned(benchmark::State& state) { Run(state, Fixture().unsignedNative, WriteAsReceived); }
void MergeUnsigned(benchmark::State& state) { Run(state, Fixture().unsignedNative, MergeAndWrite); }
void WriteReceivedSigned(benchmark::State& state) { Run(state, Fixture().signedNative, WriteAsReceived); }
void MergeSigned(benchmark::State& state) { Run(state, Fixture().signedNative, MergeAndWrite); }
void WriteReceivedJpegLossless(benchmark::State& state) { Run(state, Fixture().jpegLossless, WriteAsReceived); }
void MergeJpegLossless(benchmark::State& state) { Run(state, Fixture().jpegLossless, MergeAndWrite); }

BENCHMARK(WriteReceivedUnsigned)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(MergeUnsigned)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(WriteReceivedSigned)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(MergeSigned)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(WriteReceivedJpegLossless)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(MergeJpegLossless)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
double StatusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  return -1;
}

// The peak resident memory one merge and write adds, against the objects' size; the peak is
// reset first (/proc/self/clear_refs), and freed memory handed back to the system.
void PrintPeakMemory(const char* name, SplitSeries& series) {
  if (!series.ready) return;
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = StatusKilobytes("VmRSS");
  if (!MergeAndWrite(series)) return;
  const double added = (StatusKilobytes("VmHWM") - before) * 1024;
  printf("%s: peak memory added %.1f MiB, objects %.1f MiB, ratio %.2f\n", name, added / 1048576,
         series.bytes / 1048576, added / series.bytes);
}

std::string HugePagesSetting() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  printf("transparent huge pages: %s\n", HugePagesSetting().c_str());
  MergeFixture& fixture = Fixture();
  PrintPeakMemory("MergeUnsigned", fixture.unsignedNative);
  PrintPeakMemory("MergeSigned", fixture.signedNative);
  PrintPeakMemory("MergeJpegLossless", fixture.jpegLossless);
  fflush(stdout);
  RatioReporter reporter({{"MergeUnsigned", "WriteReceivedUnsigned"},
                          {"MergeSigned", "WriteReceivedSigned"},
                          {"MergeJpegLossless", "WriteReceivedJpegLossless"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
