// The stream reader against DCMTK's DcmFileFormat and GDCM's gdcm::Reader, each parsing the
// same 60 slices of a 512x512 16-bit CT series from memory (the files are loaded once).
#include "BenchSupport.h"
#include "dicom/DicomFile.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <gdcmReader.h>

#include <istream>
#include <malloc.h>

namespace {

using Bytes = std::vector<uint8_t>;

void TessavoReader(benchmark::State& state) {
  const SeriesFixture& series = Series();
  if (!series.Ready()) return state.SkipWithError("the CT series could not be generated");
  for (auto _ : state) {
    for (const Bytes& slice : series.slices) {
      CDicomFile file(slice.data(), slice.size());
      const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(file.FindTag(0x7FE0, 0x0010));
      if (!pixels || pixels->m_FrameLengths.size() != 1 || pixels->m_FrameLengths[0] != 512 * 512 * 2)
        return state.SkipWithError("CDicomFile did not read a slice");
      benchmark::DoNotOptimize(pixels->m_Frames[0].get());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(series.slices.size() * series.slices[0].size()));
}

void DcmtkReader(benchmark::State& state) {
  const SeriesFixture& series = Series();
  if (!series.Ready()) return state.SkipWithError("the CT series could not be generated");
  for (auto _ : state) {
    for (const Bytes& slice : series.slices) {
      DcmInputBufferStream stream;
      stream.setBuffer(slice.data(), static_cast<offile_off_t>(slice.size()));
      stream.setEos();
      DcmFileFormat file;
      file.transferInit();
      const OFCondition status = file.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
      file.transferEnd();
      const Uint16* pixels = nullptr;
      unsigned long count = 0;
      if (status.bad() || file.getDataset()->findAndGetUint16Array(DCM_PixelData, pixels, &count).bad() ||
          count != 512 * 512)
        return state.SkipWithError("DcmFileFormat did not read a slice");
      benchmark::DoNotOptimize(pixels);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(series.slices.size() * series.slices[0].size()));
}

void GdcmReader(benchmark::State& state) {
  const SeriesFixture& series = Series();
  if (!series.Ready()) return state.SkipWithError("the CT series could not be generated");
  for (auto _ : state) {
    for (const Bytes& slice : series.slices) {
      MemoryBuffer buffer(slice);
      std::istream stream(&buffer);
      gdcm::Reader reader;
      reader.SetStream(stream);
      if (!reader.Read()) return state.SkipWithError("gdcm::Reader did not read a slice");
      const gdcm::DataElement& pixels = reader.GetFile().GetDataSet().GetDataElement(gdcm::Tag(0x7FE0, 0x0010));
      const gdcm::ByteValue* value = pixels.GetByteValue();
      if (!value || value->GetLength() != 512 * 512 * 2) return state.SkipWithError("gdcm::Reader lost the pixels");
      benchmark::DoNotOptimize(value->GetPointer());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(series.slices.size() * series.slices[0].size()));
}

}  // namespace

BENCHMARK(TessavoReader)->Unit(benchmark::kMillisecond);
BENCHMARK(DcmtkReader)->Unit(benchmark::kMillisecond);
BENCHMARK(GdcmReader)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Freed frames go back to the heap and are reused, whatever glibc's adaptive thresholds made
  // of the allocations so far: otherwise whichever reader runs first pays a page fault for
  // every 4 KiB of every slice, and the figures say more about the heap's history than about
  // the parsers.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  Series();  // generated and loaded before anything is timed
  RatioReporter reporter({{"TessavoReader", "DcmtkReader"}, {"TessavoReader", "GdcmReader"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
