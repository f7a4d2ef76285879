// Filing received objects into the tree: 5,000 and 20,000 small objects of one series, each
// with its own SOP Instance UID, as the download thread files them one after another. Filing
// takes the same time per object however many the series holds already: the second figure is
// four times the first, and the last filings take as long as the first ones.
#include "BenchSupport.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

void PutText(CDicomFile& file, uint16_t group, uint16_t element, std::string text) {
  if (text.size() % 2) text += group == 0x0008 && element == 0x0018 ? '\0' : ' ';
  CDicomTag tag(group, element);
  tag.SetValue(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  file.SetTag(&tag);
}

// The model of the small CT objects: patient, study and series texts.
std::unique_ptr<CDicomFile> ModelObject() {
  auto model = std::make_unique<CDicomFile>(static_cast<const CTagArray*>(nullptr));
  PutText(*model, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2");
  PutText(*model, 0x0008, 0x0060, "CT");
  PutText(*model, 0x0010, 0x0010, "Filing^Bench");
  PutText(*model, 0x0010, 0x0020, "FB1");
  PutText(*model, 0x0020, 0x000D, "2.999.7.10");
  PutText(*model, 0x0020, 0x000E, "2.999.7.10.1");
  PutText(*model, 0x0020, 0x0011, "1");
  return model;
}

// Each object is made just before it is filed, as the download thread parses one and files it,
// and only the filing is timed. The mean time of the last 1,000 filings, against that of the
// first 1,000, shows whether filing slows down as the series grows.
void FileObjects(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto count = static_cast<size_t>(state.range(0));
  const std::unique_ptr<CDicomFile> model = ModelObject();
  double first = 0, last = 0;
  for (auto _ : state) {
    auto tree = std::make_unique<CDicomDir>();
    Clock::duration filing{};
    std::lock_guard<std::recursive_mutex> lock(tree->m_hMutex);
    for (size_t i = 0; i < count; ++i) {
      auto object = std::make_unique<CDicomFile>(model.get());
      PutText(*object, 0x0008, 0x0018, "2.999.7.10.1." + std::to_string(i + 1));
      PutText(*object, 0x0020, 0x0013, std::to_string(i + 1));
      const Clock::time_point start = Clock::now();
      tree->AddFile(std::move(object));
      const Clock::duration took = Clock::now() - start;
      filing += took;
      const double us = std::chrono::duration<double, std::micro>(took).count();
      if (i < 1000) first += us;
      if (i + 1000 >= count) last += us;
    }
    state.SetIterationTime(std::chrono::duration<double>(filing).count());
    if (tree->m_Patients.size() != 1 || tree->m_Patients[0]->m_Studies[0]->m_Series[0]->m_Files.size() != count)
      state.SkipWithError("the objects were not filed into one series");
  }
  const double runs = static_cast<double>(state.iterations()) * 1000;
  state.counters["first_1000_us"] = first / runs;
  state.counters["last_1000_us"] = last / runs;
}

}  // namespace

BENCHMARK(FileObjects)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  PrintHugePageSettings();
  RatioReporter reporter({std::pair<std::string, std::string>("FileObjects/20000/manual_time", "FileObjects/5000/manual_time")});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
