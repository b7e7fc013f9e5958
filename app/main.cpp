#include <unistd.h>

#include <iostream>

#include "app/driver.h"
#include "platform/interrupt.h"
#include "platform/progress.h"

int main(int argc, char** argv) {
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
