#pragma once
// Shared pieces of the benchmarks: generated objects, running a peer program, reading bytes as
// a stream, and a reporter that prints the ratio of our time to the peer's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/Folders.h"
#include "platform/Text.h"

extern char** environ;

// Runs one of the bench/ scripts with the Debian Python (pydicom and numpy); true when it
// exited with 0.
inline bool RunBenchScript(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/usr/bin/python3", std::string(TESSAVO_BENCH_DIR) + "/" + name};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes a synthetic CT series (File0001.dcm ...) into the folder; nothing large lives in the
// repository.
inline bool GenerateCtSeries(const std::string& folder, int slices = 60, int rows = 512, int columns = 512) {
  return RunBenchScript("make_ct_series.py",
                        {folder, std::to_string(slices), std::to_string(rows), std::to_string(columns)});
}

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> ReadBenchFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) bytes.clear();
  return bytes;
}

// The bytes of the 60 slices of a generated 512x512 16-bit CT series, made once.
struct SeriesFixture {
  std::vector<std::vector<uint8_t>> slices;

  SeriesFixture() {
    const std::wstring root = MakePrivateTempFolder();
    if (root.empty()) return;
    const std::string folder = Utf8FromWide(root) + "series";
    if (GenerateCtSeries(folder)) {
      for (int n = 1; n <= 60; ++n) {
        char name[32];
        snprintf(name, sizeof name, "/File%04d.dcm", n);
        slices.push_back(ReadBenchFile(folder + name));
      }
    }
    DeleteFolderRecursive(root);
  }
  bool Ready() const { return slices.size() == 60 && !slices.back().empty(); }
};

inline const SeriesFixture& Series() {
  static const SeriesFixture fixture;
  return fixture;
}

// An istream buffer over bytes in memory, without copying them (std::istringstream would copy
// every object before a peer sees it).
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

// Prints the kernel's transparent huge page settings, on which the cost of fresh memory
// depends, so that every set of figures says what it was measured with.
inline void PrintHugePageSettings() {
  for (const char* name : {"enabled", "defrag"}) {
    std::ifstream in(std::string("/sys/kernel/mm/transparent_hugepage/") + name);
    std::string value;
    std::getline(in, value);
    printf("transparent_hugepage/%s: %s\n", name, value.empty() ? "(unknown)" : value.c_str());
  }
  fflush(stdout);
}

// Prints the usual table, then one line per (ours, peer) pair: both mean real times (the
// medians of the repetitions when the benchmarks are repeated) and the ratio ours / peer; and
// when both report the counter "archive_bytes", both sizes and their
// ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions, the median of the repetitions stands for the benchmark.
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations <= 0) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration && !medians_.count(name))
        seconds_[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        seconds_[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        medians_.insert(name);
      }
      if (run.run_type != Run::RT_Iteration) continue;
      if (const auto found = run.counters.find("archive_bytes"); found != run.counters.end())
        bytes_[name] = found->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [ours, peer] : pairs_) {
      if (!seconds_.count(ours) || !seconds_.count(peer)) continue;
      char line[256];
      snprintf(line, sizeof line, "%s: %.3f ms, %s: %.3f ms, ratio %.2f\n", ours.c_str(), seconds_[ours] * 1e3,
               peer.c_str(), seconds_[peer] * 1e3, seconds_[ours] / seconds_[peer]);
      GetOutputStream() << line;
      if (bytes_.count(ours) && bytes_.count(peer) && bytes_[peer] > 0) {
        snprintf(line, sizeof line, "%s: %.0f bytes, %s: %.0f bytes, size ratio %.4f\n", ours.c_str(), bytes_[ours],
                 peer.c_str(), bytes_[peer], bytes_[ours] / bytes_[peer]);
        GetOutputStream() << line;
      }
    }
    GetOutputStream().flush();
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> seconds_;
  std::set<std::string> medians_;
  std::map<std::string, double> bytes_;
};
