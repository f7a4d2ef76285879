#pragma once
// Shared pieces of the benchmarks: generated series, running a peer program, and a reporter
// that prints the ratio of our time to the peer's.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <spawn.h>
#include <streambuf>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// Writes a synthetic CT series (File0001.dcm ...) into the folder with the Debian Python,
// pydicom and numpy; nothing large lives in the repository. The modality "MR" makes unsigned
// 12-bit slices, "US" one RGB object of `slices` frames (bench/make_ct_series.py).
inline bool GenerateCtSeries(const std::string& folder, int slices = 60, int rows = 512, int columns = 512,
                             const std::string& modality = "CT") {
  const std::string script = std::string(TESSAVO_BENCH_DIR) + "/make_ct_series.py";
  const std::string args[] = {"/usr/bin/python3", script, folder, std::to_string(slices), std::to_string(rows),
                              std::to_string(columns), modality};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An istream buffer over bytes in memory, without copying them (std::istringstream would copy
// every file before a peer sees it).
class MemoryBuffer : public std::streambuf {
 public:
  explicit MemoryBuffer(const std::vector<uint8_t>& bytes) {
    char* begin = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()));
    setg(begin, begin, begin + bytes.size());
  }

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    char* target = (dir == std::ios_base::beg ? eback() : dir == std::ios_base::cur ? gptr() : egptr()) + offset;
    if (target < eback() || target > egptr()) return pos_type(off_type(-1));
    setg(eback(), target, egptr());
    return pos_type(target - eback());
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
    return seekoff(off_type(position), std::ios_base::beg, mode);
  }
};

// The paths of the .dcm files in the folder, sorted.
inline std::vector<std::string> DicomFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::string(entry->d_name).ends_with(".dcm")) names.push_back(folder + "/" + entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a program in a working folder and waits for it; true when it exited with 0.
inline bool RunPeer(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Prints the usual table, then one line per (ours, peer) pair: both mean real times and the
// ratio ours / peer. Of a benchmark run several times (Repetitions) the fastest run counts: on a
// busy machine other work only ever adds time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
        const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        const auto [entry, first] = seconds_.try_emplace(run.run_name.function_name, seconds);
        if (!first) entry->second = std::min(entry->second, seconds);
      }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [ours, peer] : pairs_) {
      if (!seconds_.count(ours) || !seconds_.count(peer)) continue;
      char line[256];
      snprintf(line, sizeof line, "%s: %.1f ms, %s: %.1f ms, ratio %.2f\n", ours.c_str(), seconds_[ours] * 1e3,
               peer.c_str(), seconds_[peer] * 1e3, seconds_[ours] / seconds_[peer]);
      GetOutputStream() << line;
    }
    GetOutputStream().flush();
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> seconds_;
};
