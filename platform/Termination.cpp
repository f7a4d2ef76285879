#include "platform/Termination.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> g_TerminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The first of the signals asks for the orderly end; any later one ends the process the
// default way, so that a program stuck on its way out can still be stopped.
void OnTerminationSignal(int) {
  g_TerminationRequested.store(true);
  for (int signal : kTerminationSignals) ::signal(signal, SIG_DFL);
}

}  // namespace

void InstallTerminationHandlers() {
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  // No second of them can interrupt the handler before it has set the defaults back.
  sigemptyset(&action.sa_mask);
  for (int signal : kTerminationSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : kTerminationSignals) sigaction(signal, &action, nullptr);
}

void RequestTermination() { g_TerminationRequested.store(true); }

bool TerminationRequested() { return g_TerminationRequested.load(); }
