// Frame access against GDCM: every frame of a 60-slice 512x512 16-bit CT series and of a
// 3-frame 640x480 RGB ultrasound cine through GetFrame, decoded afresh each time (the frame
// slots are freed at the end of every iteration), against gdcm::ImageReader and
// gdcm::Image::GetBuffer on the same bytes. Our objects are read once, before timing; GDCM is
// timed reading and taking the buffer ("Frames"), and taking the buffer of images it read
// before timing ("Buffers"), the part of its work that matches GetFrame's.
#include "BenchSupport.h"
#include "dicom/DicomFile.h"
#include "imaging/FrameAccess.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <gdcmImageReader.h>
#include <gdcmTrace.h>

#include <istream>
#include <malloc.h>
#include <memory>

namespace {

using Bytes = std::vector<uint8_t>;

struct FrameFixture {
  std::vector<std::unique_ptr<CDicomFile>> slices;
  Bytes cine;
  std::unique_ptr<CDicomFile> cineFile;

  FrameFixture() {
    for (const Bytes& slice : Series().slices) slices.push_back(std::make_unique<CDicomFile>(slice.data(), slice.size()));
    const std::wstring root = MakePrivateTempFolder();
    if (root.empty()) return;
    const std::string path = Utf8FromWide(root) + "cine.dcm";
    if (RunBenchScript("make_us_cine.py", {path})) cine = ReadBenchFile(path);
    DeleteFolderRecursive(root);
    cineFile = std::make_unique<CDicomFile>(cine.data(), cine.size());
  }
  bool Ready() const { return Series().Ready() && cineFile && cineFile->m_FrameCount == 3; }
};

const FrameFixture& Frames() {
  static const FrameFixture fixture;
  return fixture;
}

// Every frame of the object, decoded; false when one is missing.
bool GetEveryFrame(CDicomFile& file) {
  for (uint32_t frame = 0; frame < file.m_FrameCount; ++frame) {
    const MCImage* image = GetFrame(file, frame);
    if (!image) return false;
    benchmark::DoNotOptimize(image->GetBuffer()->Pixels());
  }
  return true;
}

void TessavoFrames(benchmark::State& state, const std::vector<CDicomFile*>& files) {
  if (!Frames().Ready()) return state.SkipWithError("the objects could not be generated");
  for (auto _ : state) {
    for (CDicomFile* file : files)
      if (!GetEveryFrame(*file)) return state.SkipWithError("GetFrame gave no frame");
    for (CDicomFile* file : files) file->m_DecodedFrames.clear();
  }
}

// gdcm::ImageReader over the bytes, then the whole image (every frame) into a buffer of its size.
void GdcmFrames(benchmark::State& state, const std::vector<const Bytes*>& objects) {
  if (!Frames().Ready()) return state.SkipWithError("the objects could not be generated");
  for (auto _ : state) {
    for (const Bytes* bytes : objects) {
      MemoryBuffer buffer(*bytes);
      std::istream stream(&buffer);
      gdcm::ImageReader reader;
      reader.SetStream(stream);
      if (!reader.Read()) return state.SkipWithError("gdcm::ImageReader did not read an object");
      const gdcm::Image& image = reader.GetImage();
      std::unique_ptr<char[]> pixels(new char[image.GetBufferLength()]);
      if (!image.GetBuffer(pixels.get())) return state.SkipWithError("gdcm::Image gave no pixels");
      benchmark::DoNotOptimize(pixels.get());
    }
  }
}

std::vector<CDicomFile*> SliceFiles() {
  std::vector<CDicomFile*> files;
  for (const auto& file : Frames().slices) files.push_back(file.get());
  return files;
}

std::vector<const Bytes*> SliceBytes() {
  std::vector<const Bytes*> bytes;
  for (const Bytes& slice : Series().slices) bytes.push_back(&slice);
  return bytes;
}

void TessavoCtFrames(benchmark::State& state) { TessavoFrames(state, SliceFiles()); }
void GdcmCtFrames(benchmark::State& state) { GdcmFrames(state, SliceBytes()); }
void TessavoUsFrames(benchmark::State& state) { TessavoFrames(state, {Frames().cineFile.get()}); }
void GdcmUsFrames(benchmark::State& state) { GdcmFrames(state, {&Frames().cine}); }

// GDCM's share of the work that matches GetFrame's: the objects read once, each image's
// buffer taken afresh every iteration.
struct GdcmImages {
  std::vector<std::unique_ptr<gdcm::ImageReader>> readers;

  explicit GdcmImages(const std::vector<const Bytes*>& objects) {
    for (const Bytes* bytes : objects) {
      MemoryBuffer buffer(*bytes);
      std::istream stream(&buffer);
      auto reader = std::make_unique<gdcm::ImageReader>();
      reader->SetStream(stream);
      if (!reader->Read()) {
        readers.clear();
        return;
      }
      readers.push_back(std::move(reader));
    }
  }
};

void GdcmBuffers(benchmark::State& state, const GdcmImages& images) {
  if (!Frames().Ready() || images.readers.empty()) return state.SkipWithError("the objects could not be read");
  for (auto _ : state) {
    for (const auto& reader : images.readers) {
      const gdcm::Image& image = reader->GetImage();
      std::unique_ptr<char[]> pixels(new char[image.GetBufferLength()]);
      if (!image.GetBuffer(pixels.get())) return state.SkipWithError("gdcm::Image gave no pixels");
      benchmark::DoNotOptimize(pixels.get());
    }
  }
}

void GdcmCtBuffers(benchmark::State& state) {
  static const GdcmImages images(SliceBytes());
  GdcmBuffers(state, images);
}
void GdcmUsBuffers(benchmark::State& state) {
  static const GdcmImages images({&Frames().cine});
  GdcmBuffers(state, images);
}

}  // namespace

BENCHMARK(TessavoCtFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(GdcmCtFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(GdcmCtBuffers)->Unit(benchmark::kMillisecond);
BENCHMARK(TessavoUsFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(GdcmUsFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(GdcmUsBuffers)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gdcm::Trace::WarningOff();  // "No spacing value found" for every ultrasound object
  // GDCM's buffers, freed after every object, go back to the heap and are reused, whatever
  // glibc's adaptive thresholds made of the allocations so far; otherwise its figures say more
  // about the heap's history than about its work. Our frames live in the large-block regions
  // (fresh for every iteration, as the slots are freed), which these settings do not touch.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  Frames();  // generated and read before anything is timed
  PrintHugePageSettings();
  RatioReporter reporter({{"TessavoCtFrames", "GdcmCtFrames"},
                          {"TessavoCtFrames", "GdcmCtBuffers"},
                          {"TessavoUsFrames", "GdcmUsFrames"},
                          {"TessavoUsFrames", "GdcmUsBuffers"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
