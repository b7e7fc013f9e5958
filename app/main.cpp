#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <iostream>

#include "app/driver.h"
#include "platform/interrupt.h"
#include "platform/progress.h"

int main(int argc, char** argv) {
  // A run without the little heap its start needs ends as one whose memory
  // ran out, instead of aborting where its first allocation fails and even
  // the exception cannot be made. The block, freed, stays with the heap.
  void* room = std::malloc(16 * 1024);
  if (room == nullptr) {
    static const char kMessage[] = "sectormap: out of memory\n";
    [[maybe_unused]] const ssize_t told = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    return 2;
  }
  std::memset(room, 0, 16 * 1024);
  std::free(room);
  installSignalHandling();
  DiagnosticsTerminal terminal;
  terminal.isTerminal = canShowProgress(STDERR_FILENO, &terminal.columns);
  const int status = runSectormap(argc, argv, std::cout, std::cerr, terminal);
  // A run ended by a signal dies of it, once its cleanup is done, so that a
  // shell running it in a loop stops as well.
  if (status > 128 && status - 128 == pendingSignal()) {
    std::cout.flush();
    std::cerr.flush();
    dieOfSignal(pendingSignal());
  }
  return status;
}
