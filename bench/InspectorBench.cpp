// The header dialog on a data set of 20,000 elements (16,200 at the top level, the rest in
// nested sequences): opening it with its first tab filled and drawn, and exporting the whole
// data set as text, each against a QTreeWidget that gets the same rows item by item. Beside
// them the structured report viewer opening on a report whose TEXT item holds 1 MB and
// 10 MB: the goal is 10 MB in under a second, ten times the time of 1 MB. And the header
// dialog's list drawn again over FL, FD, OF and OD lists of a megabyte against lists of 8
// values: the goal is the same time, a cell showing only the start of a value.
#include <QApplication>
#include <QHeaderView>
#include <QTextEdit>
#include <QTreeWidget>

#include "BenchSupport.h"
#include "common/ElementBuilders.h"
#include "download/SeriesList.h"
#include "app/ListColor.h"
#include "app/UiPrompts.h"
#include "dicom/DicomFile.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "viewer/DlgDicomHeader.h"
#include "viewer/DlgSR.h"
#include "viewer/ElementList.h"

#include <cstring>
#include <memory>

namespace {

struct InspectorFixture {
  std::wstring root;
  std::unique_ptr<CDicomFile> dataSet;
  bool ready = false;

  InspectorFixture() {
    root = MakePrivateTempFolder();
    if (root.empty()) return;
    const std::string path = Utf8FromWide(root) + "large.dcm";
    if (!RunBenchScript("make_large_dataset.py", {path, "20000"})) return;
    const std::vector<uint8_t> bytes = ReadBenchFile(path);
    dataSet = std::make_unique<CDicomFile>(bytes.data(), bytes.size());
    ready = dataSet->m_Tags.size() > 16000;
  }
  ~InspectorFixture() {
    if (!root.empty()) DeleteFolderRecursive(root);
  }
};

InspectorFixture& Fixture() {
  static InspectorFixture fixture;
  return fixture;
}

void HeaderDialogFillsItsList(benchmark::State& state) {
  InspectorFixture& fixture = Fixture();
  if (!fixture.ready) return state.SkipWithError("the data set could not be generated or read");
  for (auto _ : state) {
    CDlgDicomHeader dialog(fixture.dataSet.get());
    dialog.show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(dialog.m_Model->rowCount());
  }
  state.counters["rows"] = static_cast<double>(fixture.dataSet->m_Tags.size());
}

void HeaderDialogExportsItsText(benchmark::State& state) {
  InspectorFixture& fixture = Fixture();
  if (!fixture.ready) return state.SkipWithError("the data set could not be generated or read");
  const std::wstring target = fixture.root + L"header.txt";
  g_UiPrompts.chooseTextFileToSave = [&](QWidget*, const std::wstring&, const std::wstring&) {
    return std::optional<std::wstring>(target);
  };
  g_UiPrompts.showMessage = [&](QWidget*, const std::wstring&, MessageIcon) {
    state.SkipWithError("the export failed");
  };
  CDlgDicomHeader dialog(fixture.dataSet.get());
  dialog.show();
  QCoreApplication::processEvents();
  for (auto _ : state) dialog.OnExportToTextFile();
}

// A data set whose Float Pixel Data lists (FL) and Double Float Pixel Data list (FD) hold a
// megabyte each, or `count` values each, beside a few ordinary elements.
std::unique_ptr<CDicomHeader> FloatListDataSet(size_t count) {
  auto dataSet = std::make_unique<CDicomHeader>();
  dataSet->SetGroupLengthMode(false);
  dataSet->AttachTag(MakeElement(0x0008, 0x0005, L"CS", "ISO_IR 100"));
  dataSet->AttachTag(MakeElement(0x0008, 0x0060, L"CS", "MR"));
  dataSet->AttachTag(MakeElement(0x0010, 0x0010, L"PN", "DOE^JOHN"));
  dataSet->AttachTag(MakeElement(0x0010, 0x0020, L"LO", "ID1"));
  std::string floats(count * 4, '\0'), doubles(count / 2 * 8, '\0');
  for (size_t i = 0; i < count; ++i) {
    const float f = 0.5f + static_cast<float>(i % 1000);
    memcpy(&floats[i * 4], &f, 4);
  }
  for (size_t i = 0; i < count / 2; ++i) {
    const double d = 0.25 + static_cast<double>(i % 1000);
    memcpy(&doubles[i * 8], &d, 8);
  }
  dataSet->AttachTag(MakeElement(0x0018, 0x9087, L"FD", doubles));  // Diffusion b-value, as a list
  dataSet->AttachTag(MakeElement(0x0028, 0x0010, L"US", LittleEndian16({512})));
  dataSet->AttachTag(MakeElement(0x0028, 0x0011, L"US", LittleEndian16({512})));
  dataSet->AttachTag(MakeElement(0x7FE0, 0x0008, L"OF", floats));  // Float Pixel Data
  dataSet->AttachTag(MakeElement(0x7FE0, 0x0009, L"OD", doubles));  // Double Float Pixel Data
  dataSet->AttachTag(MakeElement(0x0071, 0x1010, L"FL", floats));   // a private FL list
  return dataSet;
}

// The header dialog's list drawn again, as on every scroll or hover: its visible rows' texts
// are made anew, the value cells from as much of each value as they show.
void RepaintHeaderList(benchmark::State& state, size_t count) {
  const std::unique_ptr<CDicomHeader> dataSet = FloatListDataSet(count);
  CDlgDicomHeader dialog(dataSet.get());
  dialog.show();
  QCoreApplication::processEvents();
  for (auto _ : state) dialog.m_List->viewport()->repaint();
  state.counters["rows"] = dialog.m_Model->rowCount();
}

void HeaderDialogDrawsMegabyteFloatLists(benchmark::State& state) { RepaintHeaderList(state, size_t{1} << 18); }
void HeaderDialogDrawsShortFloatLists(benchmark::State& state) { RepaintHeaderList(state, 8); }

// A widget per row: every row's six texts made and handed to its own item, the list then shown.
void TreeWidgetFilledItemByItem(benchmark::State& state) {
  InspectorFixture& fixture = Fixture();
  if (!fixture.ready) return state.SkipWithError("the data set could not be generated or read");
  std::vector<const CDicomTag*> rows;
  for (const auto& element : fixture.dataSet->m_Tags) rows.push_back(element.get());
  CElementListModel texts;
  texts.SetRows(rows, fixture.dataSet->GetSpecificCharacterSet());
  for (auto _ : state) {
    QTreeWidget tree;
    tree.setColumnCount(kElementColumns);
    tree.setHeaderLabels({"Group", "Element", "Description", "VR", "Size", "Value"});
    tree.setRootIsDecorated(false);
    tree.setUniformRowHeights(true);
    tree.resize(800, 546);
    for (int row = 0; row < texts.rowCount(); ++row) {
      auto* item = new QTreeWidgetItem;
      for (int column = 0; column < kElementColumns; ++column) item->setText(column, texts.CellText(row, column));
      tree.addTopLevelItem(item);
    }
    tree.show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(tree.topLevelItemCount());
  }
}

// A report of one TEXT content item of `bytes` characters: lines of 72 letters and blanks,
// each ended by CR LF, as a long dictated report comes.
std::unique_ptr<CDicomFile> ReportWithText(size_t bytes) {
  std::string text;
  text.reserve(bytes);
  const std::string line = "The lesion in the upper lobe is unchanged in size and shape since then. ";
  while (text.size() < bytes) text += line.substr(0, std::min(line.size(), bytes - text.size())) + "\r\n";
  text.resize(bytes);
  auto report = std::make_unique<CDicomFile>(nullptr, 0);
  report->AttachTag(MakeElement(0x0008, 0x0060, L"CS", "SR"));
  report->AttachTag(MakeElement(0x0010, 0x0010, L"PN", "DOE^JOHN"));
  CDicomTag* name =
      MakeSequence(0x0040, 0xA043, {MakeItem({MakeElement(0x0008, 0x0104, L"LO", "Findings").release()}).release()})
          .release();
  CDicomTag* value = MakeElement(0x0040, 0xA160, L"UT", text).release();
  report->AttachTag(MakeSequence(0x0040, 0xA730, {MakeItem({name, value}).release()}));
  return report;
}

// Opening the viewer: the text built and the dialog shown (closing it is not counted).
void OpenReport(benchmark::State& state, size_t bytes) {
  const std::unique_ptr<CDicomFile> report = ReportWithText(bytes);
  SeriesRecord series;
  series.m_Images = {report.get()};
  for (auto _ : state) {
    auto dialog = std::make_unique<CDlgSR>(&series, nullptr);
    dialog->show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(dialog->m_RichEdit->document()->characterCount());
    state.PauseTiming();
    dialog.reset();
    state.ResumeTiming();
  }
  series.m_Images.clear();
}

void ReportViewerOpensOn1MB(benchmark::State& state) { OpenReport(state, size_t{1} << 20); }
void ReportViewerOpensOn10MB(benchmark::State& state) { OpenReport(state, size_t{10} << 20); }

// Repetitions in random order, each benchmark counted with its median: on a busy machine the
// three meet the same load.
constexpr int kRepetitions = 9;
BENCHMARK(HeaderDialogFillsItsList)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(HeaderDialogExportsItsText)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(HeaderDialogDrawsMegabyteFloatLists)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(HeaderDialogDrawsShortFloatLists)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(ReportViewerOpensOn1MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(ReportViewerOpensOn10MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(TreeWidgetFilledItemByItem)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  PrintHugePageSettings();
  RatioReporter reporter({{"HeaderDialogFillsItsList", "TreeWidgetFilledItemByItem"},
                          {"HeaderDialogExportsItsText", "TreeWidgetFilledItemByItem"},
                          {"HeaderDialogDrawsMegabyteFloatLists", "HeaderDialogDrawsShortFloatLists"},
                          {"ReportViewerOpensOn10MB", "ReportViewerOpensOn1MB"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
