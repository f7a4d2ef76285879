// The image view's overlay against the frame it is drawn on: one paint of the cell of a
// 1000x800 view offscreen, a generated 512x512 CT slice scaled into it as the view draws it,
// without and with the full overlay (patient, series and frame lines, 13 detail lines from
// the settings, the zoom, the four orientation letters and the ruler). Nothing is cached
// between paints: every overlay paint reads the settings, fits the font and lays the texts
// out afresh. The goal: the overlay adds at most the frame's own paint time. The same paint
// with every text from the data set at the longest the overlay shows (194 characters, the
// longest person name), with a patient name of a megabyte, and with every text at a megabyte,
// costs at most twice the paint with ordinary texts.
#include "BenchSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/SeriesList.h"
#include "imaging/FrameAccess.h"
#include "platform/Folders.h"
#include "platform/Settings.h"
#include "viewer/ViewImage.h"
#include "viewer/ViewerImages.h"

namespace {

void SetText(CDicomHeader& header, uint16_t group, uint16_t element, const std::string& text) {
  CDicomTag tag(group, element);
  tag.SetValue(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  header.SetTag(&tag);
}

// The acquisition values the 13 detail lines show.
void AddDetails(CDicomHeader& header) {
  struct Value {
    uint16_t group, element;
    const char* text;
  };
  const Value values[] = {
      {0x0008, 0x0020, "20230115"}, {0x0008, 0x0021, "20230115"},     {0x0008, 0x0030, "143005"},
      {0x0008, 0x0070, "GE MEDICAL SYSTEMS"},                          {0x0008, 0x0080, "JFK IMAGING CENTER"},
      {0x0008, 0x0090, "WHO^JOHN"}, {0x0008, 0x103E, "CHEST ROUTINE"}, {0x0008, 0x1090, "LightSpeed"},
      {0x0010, 0x0030, "19700102"}, {0x0010, 0x0040, "M"},             {0x0018, 0x0060, "120"},
      {0x0018, 0x1030, "CHEST 2.5"}, {0x0018, 0x1120, "0"},            {0x0018, 0x1150, "1000"},
      {0x0018, 0x1151, "200"},      {0x0018, 0x1210, "STANDARD"},
  };
  for (const Value& value : values) SetText(header, value.group, value.element, value.text);
}

// The elements whose texts the overlay shows.
constexpr uint16_t kOverlayTexts[][2] = {{0x0008, 0x0020}, {0x0008, 0x0021}, {0x0008, 0x0030}, {0x0008, 0x0070},
                                         {0x0008, 0x0080}, {0x0008, 0x0090}, {0x0008, 0x103E}, {0x0008, 0x1090},
                                         {0x0010, 0x0010}, {0x0010, 0x0030}, {0x0010, 0x0040}, {0x0018, 0x0060},
                                         {0x0018, 0x1030}, {0x0018, 0x1120}, {0x0018, 0x1150}, {0x0018, 0x1151},
                                         {0x0018, 0x1210}};

// Every text the overlay shows from the data set at `length` characters: words of five
// letters and a blank, person names with a caret between their components.
void SetLongTexts(CDicomHeader& header, size_t length) {
  std::string text;
  while (text.size() < length) text += text.size() % 12 == 0 ? "WORDS^" : "WORDS ";
  text.resize(length);
  for (const auto& tag : kOverlayTexts) SetText(header, tag[0], tag[1], text);
}

// The same texts at a megabyte each, with their VRs as a reader gives them: a list of numbers
// in the DS and IS values, which the detail lines format one by one.
void SetMegabyteTexts(CDicomHeader& header) {
  for (const auto& tag : kOverlayTexts) {
    CDicomTag element(tag[0], tag[1]);
    element.SetVRFromDictionary();
    const bool numbers = element.GetEffectiveVR() == L"DS" || element.GetEffectiveVR() == L"IS";
    std::string text;
    while (text.size() < (size_t{1} << 20)) text += numbers ? "120\\" : "WORDS^";
    element.SetValue(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    header.SetTag(&element);
  }
}

void WriteDetailSettings() {
  const wchar_t* lines[] = {L"|8|128|",         L"Ref: |8|144|",  L"|8|112|",      L"|24|4144|",  L"kV: |24|96|",
                            L"mA: |24|4433|",   L"|24|80| mm",    L"Tilt: |24|4384|", L"|24|4432| ms", L"DFOV: |24|4352| mm",
                            L"Study: |8|32|",   L"Time: |8|48|",  L"Kernel: |24|4624|"};
  for (int n = 1; n <= 13; ++n) WriteProfileString(L"CTDetails", std::to_wstring(n), lines[n - 1]);
}

struct OverlayFixture {
  std::wstring root;
  std::unique_ptr<CViewImage> view;
  std::shared_ptr<BgrxImage> frame;
  ShownFrame shown;  // frame 0, decoded
  // The same slice with long texts, outside the tree: at the longest shown, with a
  // megabyte's patient name, and with every text at a megabyte.
  std::unique_ptr<CDicomFile> longest, megabyteName, megabyteTexts;
  ShownFrame longestShown, megabyteNameShown, megabyteTextsShown;
  QImage target{1000, 800, QImage::Format_RGB32};

  OverlayFixture() {
    root = MakePrivateTempFolder();
    if (root.empty()) return;
    setenv("XDG_CONFIG_HOME", Utf8FromWide(root).c_str(), 1);
    const std::string folder = Utf8FromWide(root) + "series";
    if (!GenerateCtSeries(folder, 1)) return;
    const std::vector<uint8_t> bytes = ReadBenchFile(folder + "/File0001.dcm");
    auto file = std::make_unique<CDicomFile>(bytes.data(), bytes.size());
    if (file->m_Columns != 512) return;
    AddDetails(*file);
    WriteDetailSettings();
    longest = LongTextTwin(bytes, longestShown);
    SetLongTexts(*longest, 194);
    megabyteName = LongTextTwin(bytes, megabyteNameShown);
    SetText(*megabyteName, 0x0010, 0x0010, std::string(1 << 20, 'N'));
    megabyteTexts = LongTextTwin(bytes, megabyteTextsShown);
    SetMegabyteTexts(*megabyteTexts);
    {
      std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
      g_DicomDir.AddFile(std::move(file));
    }
    UpdateSeriesList();
    {
      std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
      g_SelectedSeries = 0;
    }
    view = std::make_unique<CViewImage>();
    view->resize(1000, 800);
    view->LoadSeriesIntoView();
    view->grab();  // renders the frame into its slot and lays the cell out for it
    std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
    frame = g_SeriesList[0].GetFrameBitmap(0);
    shown.m_Image = g_SeriesList[0].GetImageByFrame(0, shown.m_FrameInImage);
    if (shown.m_Image) shown.m_Decoded = GetFrame(*shown.m_Image, shown.m_FrameInImage);
  }
  static std::unique_ptr<CDicomFile> LongTextTwin(const std::vector<uint8_t>& bytes, ShownFrame& shown) {
    auto twin = std::make_unique<CDicomFile>(bytes.data(), bytes.size());
    AddDetails(*twin);
    shown.m_Image = twin.get();
    shown.m_Decoded = GetFrame(*twin, 0);
    return twin;
  }
  ~OverlayFixture() {
    if (!root.empty()) DeleteFolderRecursive(root);
  }
  bool Ready() const {
    return view && frame && longestShown.m_Decoded && megabyteNameShown.m_Decoded && megabyteTextsShown.m_Decoded;
  }
};

OverlayFixture* g_Fixture = nullptr;

// The cell's frame as the view draws it: black, then the source rectangle scaled smoothly
// into the destination.
void PaintFrame(QPainter& painter, const ImageCell& cell) {
  painter.fillRect(QRect(0, 0, 1000, 800), Qt::black);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const PixelRect& source = cell.m_SourceRect;
  const PixelRect& destination = cell.m_DestRect;
  painter.drawImage(QRectF(destination.left, destination.top, destination.Width(), destination.Height()),
                    WrapBgrxImage(*g_Fixture->frame),
                    QRectF(source.left, source.top, source.Width() + 1, source.Height() + 1));
}

void PaintOverlay(QPainter& painter, const ImageCell& cell, const ShownFrame& shown) {
  g_Fixture->view->DrawScaleRuler(painter, cell, shown, g_Fixture->view->DrawCellAnnotations(painter, cell, shown));
}

void CellFrame(benchmark::State& state) {
  if (!g_Fixture->Ready()) return state.SkipWithError("the slice could not be generated and shown");
  const ImageCell cell = g_Fixture->view->m_Layout.m_Cells[0];
  for (auto _ : state) {
    QPainter painter(&g_Fixture->target);
    PaintFrame(painter, cell);
  }
}

void PaintCellWithOverlay(benchmark::State& state, const ShownFrame& shown) {
  if (!g_Fixture->Ready()) return state.SkipWithError("the slice could not be generated and shown");
  const ImageCell cell = g_Fixture->view->m_Layout.m_Cells[0];
  for (auto _ : state) {
    QPainter painter(&g_Fixture->target);
    PaintFrame(painter, cell);
    PaintOverlay(painter, cell, shown);
  }
}

void CellFrameWithOverlay(benchmark::State& state) { PaintCellWithOverlay(state, g_Fixture->shown); }
void CellFrameWithLongestTexts(benchmark::State& state) { PaintCellWithOverlay(state, g_Fixture->longestShown); }
void CellFrameWithMegabyteName(benchmark::State& state) { PaintCellWithOverlay(state, g_Fixture->megabyteNameShown); }
void CellFrameWithMegabyteTexts(benchmark::State& state) { PaintCellWithOverlay(state, g_Fixture->megabyteTextsShown); }

// The overlay alone, drawn over the frame painted before.
void CellOverlay(benchmark::State& state) {
  if (!g_Fixture->Ready()) return state.SkipWithError("the slice could not be generated and shown");
  const ImageCell cell = g_Fixture->view->m_Layout.m_Cells[0];
  for (auto _ : state) {
    QPainter painter(&g_Fixture->target);
    PaintOverlay(painter, cell, g_Fixture->shown);
  }
}

}  // namespace

BENCHMARK(CellFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(CellFrameWithOverlay)->Unit(benchmark::kMillisecond);
BENCHMARK(CellOverlay)->Unit(benchmark::kMillisecond);
BENCHMARK(CellFrameWithLongestTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(CellFrameWithMegabyteName)->Unit(benchmark::kMillisecond);
BENCHMARK(CellFrameWithMegabyteTexts)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  OverlayFixture fixture;
  g_Fixture = &fixture;
  PrintHugePageSettings();
  RatioReporter reporter({{"CellOverlay", "CellFrame"},
                          {"CellFrameWithOverlay", "CellFrame"},
                          {"CellFrameWithLongestTexts", "CellFrameWithOverlay"},
                          {"CellFrameWithMegabyteName", "CellFrameWithOverlay"},
                          {"CellFrameWithMegabyteTexts", "CellFrameWithOverlay"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  {
    std::lock_guard<std::recursive_mutex> tree(g_DicomDir.m_hMutex);
    g_SeriesList.clear();
    g_DicomDir.Clear();
  }
  return 0;
}
