#include "app/driver.h"

int runSectormap(int argc, char** argv, std::ostream& out, std::ostream& err) {
  (void)argv; (void)out; (void)err;
  return argc < 2 ? 1 : 0;
}
