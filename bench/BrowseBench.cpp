// Browsing a whole series in the image view, as a reader steps through it: every step is the
// view's own work, the next frame set and one paint of a 1000x800 view offscreen (decode,
// render and cache when the frame has no pixels yet, then the frame, the caption band and the
// overlay drawn). Two cases, each in a process of its own so that each has its own peak:
//   series      3,000 slices of a generated 512x512 16-bit CT (60 generated slices, each
//               filed 50 times under its own SOP Instance UID and Instance Number)
//   multiframe  one generated object of 1,000 frames of 256x256
// Each is stepped through from the first frame to the last twice: the first visit of every
// frame, then the revisit. Printed: the bytes received (the objects' streams), the resident
// memory before the objects are filed, after, and at its peak while browsing, against the
// received bytes (the goal: the peak at most 600 MiB above them); the time per step, first
// visit and revisit (the goal: a revisit of a native frame under 2 ms of the view's own work),
// beside the peer measured in the same run: a second paint of the same frame just after each
// step, which draws what the step left and builds nothing. "Net" is a step less that paint.
// A third case, large, shows one object of one 64 MiB frame (16-bit, 8,192 columns, 4,096
// rows) as the main window does, after a 512x512 CT: its tile in the thumbnail strip, then the
// frame in the image view. Printed: the rise in resident memory that each leaves and the
// highest it reached while it was made, against the decoded frame's bytes (the goal: the whole
// rise at most three times them), beside the bytes the frame budget counts for it.
// Usage: bench_browse [series|multiframe [COUNT]|large]  (without a case: all three, one
// after the other)
#include "BenchSupport.h"

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/FrameBudget.h"
#include "download/SeriesList.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "viewer/ViewImage.h"
#include "viewer/ViewThumbnail.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using TreeLock = std::lock_guard<std::recursive_mutex>;

constexpr double kMiB = 1024.0 * 1024.0;

// A field of /proc/self/status given in kB ("VmRSS", "VmHWM"), in bytes; 0 when missing.
uint64_t StatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
  return 0;
}

void SetText(CDicomHeader& header, uint16_t group, uint16_t element, std::string text) {
  if (text.size() % 2) text += group == 0x0008 && element == 0x0018 ? '\0' : ' ';
  CDicomTag tag(group, element);
  tag.SetValue(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  header.SetTag(&tag);
}

void FileObject(std::unique_ptr<CDicomFile> object) {
  TreeLock tree(g_DicomDir.m_hMutex);
  g_DicomDir.AddFile(std::move(object));
}

// Empties the series list and the tree, as at the start.
void ForgetObjects() {
  TreeLock tree(g_DicomDir.m_hMutex);
  g_SeriesList.clear();
  g_SelectedSeries = -1;
  g_DicomDir.Clear();
}

// Forgets the peak of the resident memory, so that VmHWM tells the peak from now on.
void ResetResidentPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// The generated streams: the slices of a series, or the one multi-frame object.
std::vector<Bytes> GenerateStreams(bool multiframe, size_t count) {
  std::vector<Bytes> streams;
  const std::wstring root = MakePrivateTempFolder();
  if (root.empty()) return streams;
  const std::string folder = Utf8FromWide(root);
  if (multiframe) {
    if (RunBenchScript("make_multiframe.py", {folder + "cine.dcm", "ct", std::to_string(count), "256", "256"}))
      streams.push_back(ReadBenchFile(folder + "cine.dcm"));
  } else if (GenerateCtSeries(folder + "series", 60)) {
    for (const std::string& path : DicomFilesIn(folder + "series")) streams.push_back(ReadBenchFile(path));
  }
  DeleteFolderRecursive(root);
  return streams;
}

// Files the objects as the download thread would and returns the bytes received: the series'
// `count` slices made of the generated ones, each with its own identity, or the one object.
uint64_t FileStreams(const std::vector<Bytes>& streams, bool multiframe, size_t count) {
  uint64_t received = 0;
  const size_t objects = multiframe ? streams.size() : count;
  for (size_t i = 0; i < objects; ++i) {
    const Bytes& stream = streams[i % streams.size()];
    auto object = std::make_unique<CDicomFile>(stream.data(), stream.size());
    if (object->m_FrameCount == 0) return 0;
    if (!multiframe) {
      SetText(*object, 0x0008, 0x0018, "2.999.46.3." + std::to_string(i + 1));
      SetText(*object, 0x0020, 0x0013, std::to_string(i + 1));
    }
    received += stream.size();
    FileObject(std::move(object));
  }
  return received;
}

struct Figures {
  double mean = 0, median = 0, p99 = 0, max = 0;
};

Figures Summarise(std::vector<double> ms) {
  Figures figures;
  if (ms.empty()) return figures;
  std::sort(ms.begin(), ms.end());
  for (double m : ms) figures.mean += m;
  figures.mean /= static_cast<double>(ms.size());
  figures.median = ms[ms.size() / 2];
  figures.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  figures.max = ms.back();
  return figures;
}

void PrintFigures(const char* what, const std::vector<double>& ms) {
  const Figures f = Summarise(ms);
  printf("  %-22s mean %7.3f ms, median %7.3f ms, p99 %7.3f ms, max %7.3f ms\n", what, f.mean, f.median, f.p99, f.max);
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One pass from the first frame to the last: the time of each step, of the paint of the same
// frame just after it, and of the step less that paint.
struct Pass {
  std::vector<double> step, redraw, net;
};

Pass StepThrough(CViewImage& view, QImage& target, uint64_t frames) {
  Pass pass;
  view.OnFirstFrame();
  for (uint64_t frame = 0; frame < frames; ++frame) {
    const Clock::time_point start = Clock::now();
    if (frame > 0) view.OnNextFrame();
    view.render(&target);
    const Clock::time_point stepped = Clock::now();
    view.render(&target);
    const Clock::time_point redrawn = Clock::now();
    pass.step.push_back(Milliseconds(stepped - start));
    pass.redraw.push_back(Milliseconds(redrawn - stepped));
    pass.net.push_back(pass.step.back() - pass.redraw.back());
  }
  return pass;
}

void PrintPass(const char* what, const Pass& pass) {
  printf(" %s\n", what);
  PrintFigures("step:", pass.step);
  PrintFigures("peer, paint again:", pass.redraw);
  PrintFigures("net of the paint:", pass.net);
  printf("  median step / peer: %.2f\n", Summarise(pass.step).median / std::max(Summarise(pass.redraw).median, 1e-9));
}

int RunCase(bool multiframe, size_t count) {
  const uint64_t before = StatusBytes("VmRSS");
  std::vector<Bytes> streams = GenerateStreams(multiframe, count);
  if (streams.empty() || streams.front().empty()) {
    fprintf(stderr, "the objects could not be generated\n");
    return 1;
  }
  const uint64_t received = FileStreams(streams, multiframe, count);
  std::vector<Bytes>().swap(streams);  // only what was filed stays
  if (received == 0) {
    fprintf(stderr, "the objects could not be read\n");
    return 1;
  }
  UpdateSeriesList();
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    g_SelectedSeries = 0;
  }
  const uint64_t filed = StatusBytes("VmRSS");

  CViewImage view;
  view.resize(1000, 800);
  view.show();  // as in the window: laid out once, not again before every paint
  view.LoadSeriesIntoView();
  QImage target(view.size(), QImage::Format_RGB32);
  uint64_t frames = 0;
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    frames = g_SeriesList.empty() ? 0 : g_SeriesList[0].TotalFrames();
  }
  const Pass first = StepThrough(view, target, frames);
  const Pass again = StepThrough(view, target, frames);
  const uint64_t peak = StatusBytes("VmHWM"), last = StatusBytes("VmRSS");

  printf("%s: %llu frames, view 1000x800, frame budget %.0f MiB\n",
         multiframe ? "one object of 256x256 CT frames" : "a series of 512x512 CT slices",
         static_cast<unsigned long long>(frames), FrameBudget() / kMiB);
  printf(" received %.0f MiB; resident before filing %.0f MiB, after %.0f MiB, after browsing %.0f MiB\n",
         received / kMiB, before / kMiB, filed / kMiB, last / kMiB);
  printf(" peak resident %.0f MiB = received + %.0f MiB (goal: at most + 600 MiB), ratio to received %.2f\n",
         peak / kMiB, (static_cast<double>(peak) - static_cast<double>(received)) / kMiB,
         static_cast<double>(peak) / static_cast<double>(received));
  PrintPass("first visit", first);
  PrintPass("revisit", again);
  fflush(stdout);
  ForgetObjects();
  return frames == 0 ? 1 : 0;
}

// The rise of the resident memory over `before` that a step leaves, and the highest it
// reached during the step, in MiB and in decoded frames.
void PrintRise(const char* what, uint64_t before, uint64_t frameBytes) {
  const double left = static_cast<double>(StatusBytes("VmRSS")) - static_cast<double>(before);
  const double peak = static_cast<double>(StatusBytes("VmHWM")) - static_cast<double>(before);
  printf("  %-34s %6.0f MiB (%.2f frames), at its peak %6.0f MiB (%.2f frames)\n", what, left / kMiB,
         left / static_cast<double>(frameBytes), peak / kMiB, peak / static_cast<double>(frameBytes));
}

// An object of one CT frame of rows x columns in a series of its own; empty when it cannot be
// made.
Bytes GenerateOneFrame(int rows, int columns) {
  Bytes stream;
  const std::wstring root = MakePrivateTempFolder();
  if (root.empty()) return stream;
  const std::string path = Utf8FromWide(root) + "frame.dcm";
  if (RunBenchScript("make_multiframe.py", {path, "ct", "1", std::to_string(rows), std::to_string(columns)}))
    stream = ReadBenchFile(path);
  DeleteFolderRecursive(root);
  return stream;
}

int RunLargeFrameCase() {
  constexpr int kRows = 4096, kColumns = 8192;
  constexpr uint64_t kFrameBytes = uint64_t{kRows} * kColumns * 2;
  std::vector<Bytes> first{GenerateOneFrame(512, 512)}, large{GenerateOneFrame(kRows, kColumns)};
  if (first.front().empty() || large.front().empty()) {
    fprintf(stderr, "the objects could not be generated\n");
    return 1;
  }
  // The windows as the main window holds them, a 512x512 CT shown in both before, so that
  // what any first showing costs once (the windows' first paints, the rendering threads) is
  // paid: the large object is the second one shown.
  const uint64_t firstReceived = FileStreams(first, true, 1);
  CViewThumbnail strip;
  strip.resize(174, 800);
  strip.show();
  CViewImage view;
  view.resize(1000, 800);
  view.show();
  QImage stripTarget(strip.size(), QImage::Format_RGB32), viewTarget(view.size(), QImage::Format_RGB32);
  strip.OnTimer(CViewThumbnail::kHeartbeatTimer);  // its record made and selected
  strip.render(&stripTarget);
  view.LoadSeriesIntoView();
  view.render(&viewTarget);

  const uint64_t received = FileStreams(large, true, 1);
  std::vector<Bytes>().swap(large);
  if (firstReceived == 0 || received == 0) {
    fprintf(stderr, "the objects could not be read\n");
    return 1;
  }
  const uint64_t before = StatusBytes("VmRSS");
  printf("one object of one %dx%d 16-bit frame, after a 512x512 one: decoded frame %.0f MiB, view 1000x800, "
         "frame budget %.0f MiB\n",
         kColumns, kRows, kFrameBytes / kMiB, FrameBudget() / kMiB);
  printf(" received %.0f MiB; resident before it is shown %.0f MiB; rise in resident memory:\n", received / kMiB,
         before / kMiB);
  const uint64_t keptBefore = KeptFrameBytes();
  ResetResidentPeak();
  strip.OnTimer(CViewThumbnail::kHeartbeatTimer);  // its record made and the tiles laid out again
  strip.render(&stripTarget);
  PrintRise("after its tile in the strip:", before, kFrameBytes);
  {
    TreeLock tree(g_DicomDir.m_hMutex);
    g_SelectedSeries = 1;
  }
  view.LoadSeriesIntoView();
  view.render(&viewTarget);
  PrintRise("after the view showed it too:", before, kFrameBytes);
  view.render(&viewTarget);
  PrintRise("after a second paint:", before, kFrameBytes);
  const uint64_t counted = KeptFrameBytes() - keptBefore;
  printf("  the frame budget counts %.0f MiB more (%.2f frames); the goal: the whole rise at most 3 frames\n",
         counted / kMiB, static_cast<double>(counted) / kFrameBytes);
  fflush(stdout);
  ForgetObjects();
  return 0;
}

// Runs this program again for one case, so that the case's peak is its own.
bool RunCaseProcess(const char* name) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return false;
  self[length] = 0;
  return RunPeer(".", {self, name});
}

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (argc < 2) {
    PrintHugePageSettings();
    const bool series = RunCaseProcess("series");
    const bool multiframe = RunCaseProcess("multiframe");
    const bool large = RunCaseProcess("large");
    return series && multiframe && large ? 0 : 1;
  }
  const std::string name = argv[1];
  if (name != "series" && name != "multiframe" && name != "large") {
    fprintf(stderr, "usage: bench_browse [series|multiframe [COUNT]|large]\n");
    return 2;
  }
  const bool multiframe = name == "multiframe";
  const size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : multiframe ? 1000 : 3000;
  QApplication application(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  // The overlay's settings file lives in a private folder, not in the user's.
  const std::wstring config = MakePrivateTempFolder();
  if (!config.empty()) setenv("XDG_CONFIG_HOME", Utf8FromWide(config).c_str(), 1);
  const int status = name == "large" ? RunLargeFrameCase() : RunCase(multiframe, count);
  if (!config.empty()) DeleteFolderRecursive(config);
  return status;
}
