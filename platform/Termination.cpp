#include "platform/Termination.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> g_TerminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnTerminationSignal(int) { g_TerminationRequested.store(true); }

}  // namespace

void InstallTerminationHandlers() {
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

void RequestTermination() { g_TerminationRequested.store(true); }

bool TerminationRequested() { return g_TerminationRequested.load(); }
