/*
 * A handler stores the number of the first termination signal in one flag, which running code
 * polls through pendingSignal; later signals change nothing while it is set. dieOfSignal goes past
 * that handler and lets a signal end the process.
 */
#include "platform/interrupt.h"

#include <csignal>
#include <cstring>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void recordSignal(int signal) {
  if (caught == 0) caught = signal;
}

}  // namespace

void installSignalHandling() {
  struct sigaction request {};
  request.sa_handler = recordSignal;
  sigemptyset(&request.sa_mask);
  request.sa_flags = 0;  // no SA_RESTART: a lock wait must see the request
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &request, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : {SIGPIPE, SIGXFSZ}) sigaction(signal, &ignore, nullptr);
}

int pendingSignal() { return caught; }

void dieOfSignal(int signal) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  // Must come before the unblocking and the raise, or recordSignal would take the signal and the
  // process would live on.
  sigaction(signal, &standard, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

std::string interruptionReason(int signal) {
  // Gives "INT" for SIGINT, and null for a number it does not know.
  const char* name = sigabbrev_np(signal);
  return std::string("interrupted by ") + (name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(signal));
}

void setPendingSignal(int signal) { caught = signal; }

void clearPendingSignal() { caught = 0; }
