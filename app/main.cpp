#include <unistd.h>

#include <iostream>

#include "app/driver.h"
#include "platform/interrupt.h"
#include "platform/progress.h"

int main(int argc, char** argv) {
  installSignalHandling();
  DiagnosticsTerminal terminal;
  terminal.isTerminal = canShowProgress(STDERR_FILENO, &terminal.columns);
  return runSectormap(argc, argv, std::cout, std::cerr, terminal);
}
