// Receiving a CT series: storescu sends 60 slices of 512 x 512 x 16 bits through the stand-in
// server's relay (a) to the download thread and (b) to DCMTK's storescp --ignore, both with
// TCP_NODELAY. Prints the throughput of both, their ratio, and the client's peak resident
// memory against the bytes received.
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
#include "platform/Settings.h"

namespace {

constexpr int kSlices = 60;
constexpr int kRuns = 9;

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
    fprintf(stderr, "the client run did not store every slice\n");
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

pid_t Spawn(std::vector<std::string> args, char** env) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// (b): the same relay to storescp --ignore, which receives and drops every object.
double ReceiveWithStorescp(const std::vector<std::string>& files, const std::string& folder) {
  const int port = FreeLoopbackPort();
  std::vector<std::string> environment = {"TCP_NODELAY=1"};
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  std::vector<char*> env;
  for (auto& e : environment) env.push_back(e.data());
  env.push_back(nullptr);
  const pid_t scp = Spawn({"/usr/bin/storescp", "--ignore", std::to_string(port)}, env.data());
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
    fprintf(stderr, "the storescp run did not store every slice\n");
    return -1;
  }
  return RelaySeconds(lines);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main() {
  const std::string folder = MakeTempFolder();
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  SetSettingsApplicationName(L"tessavo-bench");
  if (!GenerateCtSeries(folder + "/series", kSlices, 512, 512)) {
    fprintf(stderr, "could not make the series\n");
    return 1;
  }
  std::vector<std::string> files;
  double bytes = 0;
  for (int n = 1; n <= kSlices; ++n) {
    char name[32];
    snprintf(name, sizeof name, "/series/File%04d.dcm", n);
    files.push_back(folder + name);
    struct stat info {};
    stat(files.back().c_str(), &info);
    bytes += static_cast<double>(info.st_size);
  }
  const double mib = bytes / (1024.0 * 1024.0);
  const double residentBefore = PeakResidentMiB();
  double residentPeak = 0;
  std::vector<double> client, peer;
  std::vector<double> faults, systemMs;
  for (int run = 0; run < kRuns; ++run) {
    const rusage before = Usage();
    const double a = ReceiveWithClient(files);
    const rusage after = Usage();
    faults.push_back(static_cast<double>(after.ru_minflt - before.ru_minflt));
    systemMs.push_back(Milliseconds(after.ru_stime) - Milliseconds(before.ru_stime));
    residentPeak = std::max(residentPeak, PeakResidentMiB());
    const double b = ReceiveWithStorescp(files, folder);
    if (a <= 0 || b <= 0) return 1;
    client.push_back(a);
    peer.push_back(b);
  }
  g_DicomDir.Clear();
  // The best run shows what each side can do; the median how much the machine's other load
  // moved it.
  const double clientRate = mib / Best(client), peerRate = mib / Best(peer);
  printf("%d CT slices of 512 x 512 x 16 bits, %.1f MiB, %d runs each through the same relay, timed from "
         "storescu's connect to its close\n",
         kSlices, mib, kRuns);
  printf("client (download thread):  best %.1f MiB/s, median %.1f MiB/s\n", clientRate, mib / Median(client));
  printf("storescp --ignore:         best %.1f MiB/s, median %.1f MiB/s\n", peerRate, mib / Median(peer));
  printf("ratio client / storescp:   %.2f of the best runs, %.2f of the medians (goal: at least 1)\n",
         clientRate / peerRate, Median(peer) / Median(client));
  printf("client per download:       median %.0f minor page faults, %.0f ms system time (it keeps every "
         "object; storescp --ignore keeps none)\n",
         Median(faults), Median(systemMs));
  printf("fresh memory for %.1f MiB:  median %.0f ms on this machine in slice-sized malloc blocks (what keeping "
         "the objects would cost in 4 KiB pages)\n",
         mib, MedianFirstTouchMs(bytes));
  printf("client peak resident:      %.1f MiB (%.1f MiB before the first download) for %.1f MiB received; "
         "limit 1.3 x received + 60 = %.1f MiB\n",
         residentPeak, residentBefore, mib, 1.3 * mib + 60);
  return 0;
}
