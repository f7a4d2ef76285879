// The frame decoders against GDCM (gdcm::ImageReader and gdcm::Image::GetBuffer), each reading
// and decoding every frame of the same compressed series from memory (the files are loaded
// once): a 60-slice 512x512 16-bit CT in JPEG lossless, JPEG-LS lossless, JPEG 2000 lossless and
// RLE, a 60-slice 12-bit MR in JPEG extended and a 30-frame RGB ultrasound object in JPEG
// baseline (bench/make_codec_series.sh).
#include "BenchSupport.h"
#include "dicom/DicomFile.h"
#include "imaging/FrameDecoders.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <gdcmImageReader.h>
#include <gdcmTrace.h>

#include <malloc.h>

#include <istream>

namespace {

using Bytes = std::vector<uint8_t>;
using FrameDecoder = bool (*)(const CDicomFile&, uint32_t, HeapBytes&, uint64_t&);

struct CodecSeries {
  const char* name;  // of the benchmarks: Tessavo<name> and Gdcm<name>
  const char* folder;
  FrameDecoder decode;
  std::vector<Bytes> files;
};

CodecSeries g_Series[] = {
    {"CtJpegLossless", "ct-jpeg-lossless", DecodeJpegFrame, {}},
    {"CtJpegLs", "ct-jpegls", DecodeJpegLsFrame, {}},
    {"CtJpeg2000", "ct-j2k", DecodeJ2kFrame, {}},
    {"CtRle", "ct-rle", DecodeRleFrame, {}},
    {"MrJpeg12", "mr-jpeg12", DecodeJpegFrame, {}},
    {"UsJpeg8", "us-jpeg8", DecodeJpegFrame, {}},
};

std::vector<Bytes> LoadFolder(const std::string& folder) {
  std::vector<Bytes> files;
  for (const std::string& name : DicomFilesIn(folder)) files.push_back(ReadBenchFile(name));
  return files;
}

// Makes the series and loads them; false when a tool failed.
bool LoadSeries() {
  const std::wstring root = MakePrivateTempFolder();
  if (root.empty()) return false;
  const std::string folder = Utf8FromWide(root);
  const bool made = RunPeer(folder, {std::string(TESSAVO_BENCH_DIR) + "/make_codec_series.sh", folder});
  for (CodecSeries& series : g_Series)
    if (made) series.files = LoadFolder(folder + series.folder);
  DeleteFolderRecursive(root);
  return made;
}

void TessavoDecoders(benchmark::State& state, const CodecSeries* series) {
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (const Bytes& file : series->files) {
      CDicomFile object(file.data(), file.size());
      for (uint32_t frame = 0; frame < object.m_FrameCount; ++frame) {
        HeapBytes samples;
        uint64_t size = 0;
        if (!series->decode(object, frame, samples, size)) return state.SkipWithError("a frame was not decoded");
        benchmark::DoNotOptimize(samples.get());
        bytes += size;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void GdcmDecoders(benchmark::State& state, const CodecSeries* series) {
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (const Bytes& file : series->files) {
      MemoryBuffer buffer(file);
      std::istream stream(&buffer);
      gdcm::ImageReader reader;
      reader.SetStream(stream);
      if (!reader.Read()) return state.SkipWithError("gdcm::ImageReader did not read a file");
      const gdcm::Image& image = reader.GetImage();
      std::vector<char> samples(image.GetBufferLength());
      if (!image.GetBuffer(samples.data())) return state.SkipWithError("gdcm::Image did not decode a file");
      benchmark::DoNotOptimize(samples.data());
      bytes += samples.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Freed buffers go back to the heap and are reused (see bench/ReaderBench.cpp).
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  gdcm::Trace::WarningOff();  // the ultrasound object has no pixel spacing, which GDCM reports
  if (!LoadSeries()) {
    fprintf(stderr, "the compressed series could not be made\n");
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const CodecSeries& series : g_Series) {
    const std::string ours = std::string("Tessavo") + series.name, peer = std::string("Gdcm") + series.name;
    benchmark::RegisterBenchmark(ours.c_str(), TessavoDecoders, &series)->Unit(benchmark::kMillisecond)->Repetitions(5);
    benchmark::RegisterBenchmark(peer.c_str(), GdcmDecoders, &series)->Unit(benchmark::kMillisecond)->Repetitions(5);
    pairs.emplace_back(ours, peer);
  }
  PrintHugePageSettings();
  RatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
