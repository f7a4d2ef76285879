// Receiving through the stand-in server's relay, timed from storescu's connect to its close,
// against DCMTK's storescp --ignore through the same relay in the same run (TCP_NODELAY on
// both): 60 CT slices of 512 x 512 x 16 bits and one multi-frame MR of 520 such frames
// (260 MiB), each received by the download thread and by the whole program
// (tessavo started with a link, its window drawing the series list and thumbnails meanwhile).
// Prints the times or throughputs of both, their ratio, and the client's page faults and peak
// resident memory against the bytes received. Arguments choose cases: ct, program, large,
// program-large (all when none is given).
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ServerHarness.h"
#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "download/DownloadThread.h"
#include "download/LaunchUrl.h"
#include "platform/Folders.h"
#include "platform/Settings.h"
#include "platform/Text.h"

namespace {

constexpr int kSlices = 60;
constexpr int kRuns = 9;
constexpr int kLargeFrames = 520;
constexpr int kLargeRuns = 5;
constexpr int kProgramRuns = 5;

rusage Usage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

double Milliseconds(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

// What it costs this machine to give a process fresh memory for the bytes in ordinary pages:
// malloc blocks of one slice, each written once. The reader keeps its frames in large-block
// regions instead, which this figure puts in proportion.
double FirstTouchMs(double bytes) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  const size_t block = 512 * 1024 + 512;
  for (double done = 0; done < bytes; done += block) {
    blocks.emplace_back(new uint8_t[block]);
    memset(blocks.back().get(), 1, block);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v);

double MedianFirstTouchMs(double bytes) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) times.push_back(FirstTouchMs(bytes));
  return Median(times);
}

double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

std::string RelayJson(const std::vector<std::string>& files) {
  std::string json = "{\"options\": [\"-v\", \"-R\"], \"files\": [";
  for (size_t i = 0; i < files.size(); ++i) json += (i ? ", \"" : "\"") + files[i] + "\"";
  return json + "]}";
}

// The relay's own measure: from storescu's connect to its close.
double RelaySeconds(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (line.rfind("relay seconds=", 0) == 0) return std::atof(line.c_str() + 14);
  return -1;
}

size_t Successes(const std::vector<std::string>& lines) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.find("Received Store Response (Success)") != std::string::npos;
  return n;
}

size_t FiledFiles() {
  std::lock_guard<std::recursive_mutex> lock(g_DicomDir.m_hMutex);
  size_t n = 0;
  for (const auto& p : g_DicomDir.m_Patients)
    for (const auto& s : p->m_Studies)
      for (const auto& r : s->m_Series) n += r->m_Files.size();
  return n;
}

// (a): one download whose one association is the relayed series.
double ReceiveWithClient(const std::vector<std::string>& files) {
  g_DicomDir.Clear();
  ServerProcess server;
  if (!server.Start({"next", "expect-ok", "relay:" + RelayJson(files), "sleep:300", "end:done"})) return -1;
  g_LaunchUrl = L"vederar://host=127.0.0.1:" + std::to_wstring(server.Port()) + L"&ssl=no&action=get&session_id=bench";
  if (!ParseLaunchUrl() || !StartDownloadThread()) return -1;
  while (IsDownloadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  StopDownload();
  if (!server.WaitForExit(60)) return -1;
  const auto lines = server.LogLines();
  if (Successes(lines) != files.size() || FiledFiles() != files.size()) {
    fprintf(stderr, "the client run did not store every object\n");
    return -1;
  }
  return RelaySeconds(lines);
}

int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  close(s);
  return ntohs(address.sin_port);
}

bool Listening(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return ok;
}

// This process's environment with the given variables in front (the first of a name wins).
class Environment {
 public:
  explicit Environment(std::vector<std::string> variables) : m_Strings(std::move(variables)) {
    for (char** e = environ; *e; ++e) m_Strings.push_back(*e);
    for (auto& e : m_Strings) m_Pointers.push_back(e.data());
    m_Pointers.push_back(nullptr);
  }
  char** Get() { return m_Pointers.data(); }

 private:
  std::vector<std::string> m_Strings;
  std::vector<char*> m_Pointers;
};

// Output goes to /dev/null, and the error stream too unless a log file is given.
pid_t Spawn(std::vector<std::string> args, char** env, const std::string& errorLog = std::string()) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!errorLog.empty())
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// (b): the same relay to storescp --ignore, which receives and drops every object.
double ReceiveWithStorescp(const std::vector<std::string>& files, const std::string& folder) {
  const int port = FreeLoopbackPort();
  Environment env({"TCP_NODELAY=1"});
  const pid_t scp = Spawn({"/usr/bin/storescp", "--ignore", std::to_string(port)}, env.Get());
  if (scp <= 0) return -1;
  for (int i = 0; i < 500 && !Listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string log = folder + "/storescp-relay.log";
  unlink(log.c_str());
  const int rc = RunProgram({"/usr/bin/python3", ServerScript(), "relay-to", std::to_string(port), RelayJson(files), log});
  kill(scp, SIGTERM);
  waitpid(scp, nullptr, 0);
  std::vector<std::string> lines;
  if (FILE* f = fopen(log.c_str(), "r")) {
    char line[4096];
    while (fgets(line, sizeof line, f)) lines.emplace_back(line);
    fclose(f);
  }
  if (rc != 0 || Successes(lines) != files.size()) {
    fprintf(stderr, "the storescp run did not store every object\n");
    return -1;
  }
  return RelaySeconds(lines);
}

// (c): the whole program started with a link to a server that relays the files, its window on
// the offscreen platform; it zips what it received and closes.
double ReceiveWithProgram(const std::vector<std::string>& files, const std::string& folder) {
  const std::string work = folder + "/program";
  const std::string config = work + "/config", downloads = work + "/Downloads";
  DeleteFolderRecursive(WideFromUtf8(work));
  for (const std::string& f : {work, config, config + "/Nerovalis LTD", downloads}) mkdir(f.c_str(), 0700);
  if (FILE* f = fopen((config + "/user-dirs.dirs").c_str(), "w")) {
    fprintf(f, "XDG_DOWNLOAD_DIR=\"%s\"\n", downloads.c_str());
    fclose(f);
  }
  if (FILE* f = fopen((config + "/Nerovalis LTD/tessavo.conf").c_str(), "w")) {
    fputs("[Settings]\nClose Application=1\n", f);
    fclose(f);
  }
  ServerProcess server;
  if (!server.Start({"next", "expect-ok", "relay:" + RelayJson(files), "sleep:300", "end:done"})) return -1;
  const std::string url =
      "vederar://host=127.0.0.1:" + std::to_string(server.Port()) + "&ssl=no&action=get&session_id=bench";
  Environment env({"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + config, "XDG_RUNTIME_DIR=" + work,
                   "TMPDIR=" + work});
  const std::string errors = work + "/errors.log";
  const pid_t program = Spawn({std::string(TESSAVO_BINARY_DIR) + "/bin/tessavo", url}, env.Get(), errors);
  int status = -1;
  if (program <= 0 || waitpid(program, &status, 0) != program || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      !server.WaitForExit(60)) {
    fprintf(stderr, "the program run failed; its error stream is in %s\n", errors.c_str());
    return -1;
  }
  const auto lines = server.LogLines();
  if (Successes(lines) != files.size()) {
    fprintf(stderr, "the program run did not store every object\n");
    return -1;
  }
  return RelaySeconds(lines);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// One case: each run receives the files once through the client and once through storescp.
struct Runs {
  std::vector<double> client, peer;
  std::vector<double> faults, systemMs;  // of this process during the client's run
  double residentPeak = 0;
};

template <typename Client>
bool Measure(int count, Client receive, const std::vector<std::string>& files, const std::string& folder, Runs& runs) {
  for (int run = 0; run < count; ++run) {
    const rusage before = Usage();
    const double a = receive(files);
    const rusage after = Usage();
    runs.faults.push_back(static_cast<double>(after.ru_minflt - before.ru_minflt));
    runs.systemMs.push_back(Milliseconds(after.ru_stime) - Milliseconds(before.ru_stime));
    runs.residentPeak = std::max(runs.residentPeak, PeakResidentMiB());
    g_DicomDir.Clear();
    const double b = ReceiveWithStorescp(files, folder);
    if (a <= 0 || b <= 0) return false;
    runs.client.push_back(a);
    runs.peer.push_back(b);
  }
  return true;
}

double FileBytes(const std::vector<std::string>& files) {
  double bytes = 0;
  for (const std::string& file : files) {
    struct stat info {};
    stat(file.c_str(), &info);
    bytes += static_cast<double>(info.st_size);
  }
  return bytes;
}

// Times of both sides and their ratio, median and best, for the cases timed in seconds.
void PrintTimes(const char* client, const Runs& runs) {
  printf("%-27s median %.3f s, best %.3f s\n", client, Median(runs.client), Best(runs.client));
  printf("%-27s median %.3f s, best %.3f s\n", "storescp --ignore:", Median(runs.peer), Best(runs.peer));
  std::vector<double> ratios;
  for (size_t i = 0; i < runs.client.size(); ++i) ratios.push_back(runs.client[i] / runs.peer[i]);
  printf("%-27s %.2f of the medians, %.2f of the best runs, %.2f to %.2f run by run (goal: at most 1)\n",
         "ratio of times (ours/peer):", Median(runs.client) / Median(runs.peer), Best(runs.client) / Best(runs.peer),
         *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
}

bool RunCtCase(const std::vector<std::string>& files, const std::string& folder) {
  const double mib = FileBytes(files) / (1024.0 * 1024.0);
  const double residentBefore = PeakResidentMiB();
  Runs runs;
  if (!Measure(kRuns, ReceiveWithClient, files, folder, runs)) return false;
  // The best run shows what each side can do; the median how much the machine's other load
  // moved it.
  const double clientRate = mib / Best(runs.client), peerRate = mib / Best(runs.peer);
  printf("%d CT slices of 512 x 512 x 16 bits, %.1f MiB, %d runs each through the same relay, timed from "
         "storescu's connect to its close\n",
         kSlices, mib, kRuns);
  printf("client (download thread):  best %.1f MiB/s, median %.1f MiB/s\n", clientRate, mib / Median(runs.client));
  printf("storescp --ignore:         best %.1f MiB/s, median %.1f MiB/s\n", peerRate, mib / Median(runs.peer));
  printf("ratio client / storescp:   %.2f of the best runs, %.2f of the medians (goal: at least 1)\n",
         clientRate / peerRate, Median(runs.peer) / Median(runs.client));
  printf("client per download:       median %.0f minor page faults, %.0f ms system time (it keeps every "
         "object; storescp --ignore keeps none)\n",
         Median(runs.faults), Median(runs.systemMs));
  printf("fresh memory for %.1f MiB:  median %.0f ms on this machine in slice-sized malloc blocks (what keeping "
         "the objects would cost in 4 KiB pages)\n",
         mib, MedianFirstTouchMs(FileBytes(files)));
  printf("client peak resident:      %.1f MiB (%.1f MiB before the first download) for %.1f MiB received; "
         "limit 1.3 x received + 60 = %.1f MiB\n",
         runs.residentPeak, residentBefore, mib, 1.3 * mib + 60);
  return true;
}

bool RunLargeCase(const std::string& file, const std::string& folder) {
  const std::vector<std::string> files = {file};
  const double mib = FileBytes(files) / (1024.0 * 1024.0);
  const double residentBefore = PeakResidentMiB();
  Runs runs;
  if (!Measure(kLargeRuns, ReceiveWithClient, files, folder, runs)) return false;
  printf("\none multi-frame MR of %d frames of 512 x 512 x 16 bits, %.1f MiB, %d runs each through the same relay\n",
         kLargeFrames, mib, kLargeRuns);
  PrintTimes("client (download thread):", runs);
  printf("%-27s median %.0f minor page faults, %.0f ms system time\n", "client per download:", Median(runs.faults),
         Median(runs.systemMs));
  printf("%-27s %.1f MiB (%.1f MiB before) for %.1f MiB received\n", "client peak resident:", runs.residentPeak,
         residentBefore, mib);
  return true;
}

bool RunProgramCase(const std::vector<std::string>& files, const std::string& folder, const char* what) {
  Runs runs;
  auto program = [&](const std::vector<std::string>& f) { return ReceiveWithProgram(f, folder); };
  if (!Measure(kProgramRuns, program, files, folder, runs)) return false;
  printf("\nthe whole program (tessavo with a link, offscreen, series list and thumbnails drawn meanwhile): %s, "
         "%d runs each through the same relay\n",
         what, kProgramRuns);
  PrintTimes("tessavo:", runs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> cases(argv + 1, argv + argc);
  if (cases.empty()) cases = {"ct", "program", "large", "program-large"};
  auto wanted = [&](const char* name) { return std::find(cases.begin(), cases.end(), name) != cases.end(); };
  const std::string folder = MakeTempFolder();
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  SetSettingsApplicationName(L"tessavo-bench");
  std::vector<std::string> files;
  if (wanted("ct") || wanted("program")) {
    if (!GenerateCtSeries(folder + "/series", kSlices, 512, 512)) {
      fprintf(stderr, "could not make the series\n");
      return 1;
    }
    for (int n = 1; n <= kSlices; ++n) {
      char name[32];
      snprintf(name, sizeof name, "/series/File%04d.dcm", n);
      files.push_back(folder + name);
    }
  }
  if (wanted("ct") && !RunCtCase(files, folder)) return 1;
  if (wanted("program") && !RunProgramCase(files, folder, "the 60 CT slices")) return 1;
  if (wanted("large") || wanted("program-large")) {
    const std::string large = folder + "/large.dcm";
    if (!RunBenchScript("make_multiframe.py", {large, "mr", std::to_string(kLargeFrames), "512", "512"})) {
      fprintf(stderr, "could not make the multi-frame object\n");
      return 1;
    }
    if (wanted("large") && !RunLargeCase(large, folder)) return 1;
    if (wanted("program-large") && !RunProgramCase({large}, folder, "the multi-frame MR")) return 1;
    unlink(large.c_str());
  }
  return 0;
}
