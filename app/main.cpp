#include <iostream>

#include "app/driver.h"

int main(int argc, char** argv) { return runSectormap(argc, argv, std::cout, std::cerr); }
