#pragma once
// What the other threads of this test process are blocked in, as the kernel shows it in
// /proc/self/task/*/syscall ("<number> <first argument> ..." in hex, or "running"): a test
// waits until the thread under test has reached a blocking read or poll instead of sleeping
// for a guessed time.
#include <dirent.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

// True when a thread of this process is blocked in system call `number`, with `firstArgument`
// as its first argument unless that is negative.
inline bool AThreadIsBlockedIn(long number, long firstArgument = -1) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return false;
  bool found = false;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    FILE* f = std::fopen(("/proc/self/task/" + std::string(task->d_name) + "/syscall").c_str(), "r");
    if (!f) continue;
    long call = -1;
    unsigned long argument = 0;
    const bool parsed = std::fscanf(f, "%ld %lx", &call, &argument) == 2;
    std::fclose(f);
    if (parsed && call == number && (firstArgument < 0 || argument == static_cast<unsigned long>(firstArgument))) {
      found = true;
      break;
    }
  }
  closedir(tasks);
  return found;
}

// A thread waits for bytes on the socket (recv, or read as OpenSSL does).
inline bool AThreadIsReading(int socket) {
  return socket >= 0 && (AThreadIsBlockedIn(SYS_recvfrom, socket) || AThreadIsBlockedIn(SYS_read, socket));
}

// A thread waits in poll: the receiver waiting for the rest of a message.
inline bool AThreadIsPolling() {
#ifdef SYS_poll
  if (AThreadIsBlockedIn(SYS_poll)) return true;
#endif
  return AThreadIsBlockedIn(SYS_ppoll);
}

// Checks the condition every 10 ms until it holds (true) or `seconds` have passed (false).
inline bool WaitFor(const std::function<bool()>& condition, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
