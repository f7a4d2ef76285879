#pragma once
// Shared pieces of the benchmarks: generated series, running a peer program, and a reporter
// that prints the ratio of our time to the peer's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// Writes a synthetic CT series (File0001.dcm ...) into the folder with the Debian Python,
// pydicom and numpy; nothing large lives in the repository.
inline bool GenerateCtSeries(const std::string& folder, int slices = 60, int rows = 512, int columns = 512) {
  const std::string script = std::string(TESSAVO_BENCH_DIR) + "/make_ct_series.py";
  const std::string args[] = {"/usr/bin/python3", script, folder, std::to_string(slices), std::to_string(rows),
                              std::to_string(columns)};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

// Prints the usual table, then one line per (ours, peer) pair: both real times per iteration
// and the ratio ours / peer. A benchmark run with repetitions counts with its median.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.iterations <= 0 || run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median) medians_.insert(name);
      if (median || (run.run_type == Run::RT_Iteration && !medians_.count(name)))
        seconds_[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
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
  std::set<std::string> medians_;
};
