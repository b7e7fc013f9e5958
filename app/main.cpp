#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>

#include "app/driver.h"

int main(int argc, char** argv) {
  DiagnosticsTerminal terminal;
  terminal.isTerminal = ::isatty(STDERR_FILENO) == 1;
  winsize size{};
  if (terminal.isTerminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    terminal.columns = size.ws_col;
  return runSectormap(argc, argv, std::cout, std::cerr, terminal);
}
