#pragma once
// Runs a shell command of the tests (a fixture oracle script) and collects what it prints.
#include <cstdio>
#include <string>

// True when the command ran and exited with status 0.
inline bool ReadCommandOutput(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  return pclose(pipe) == 0;
}
