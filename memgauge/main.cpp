// The memgauge program's entry point.
#include <iostream>

#include "memgauge/program.h"

int main(int argc, char** argv) { return memgauge::Run(argc, argv, std::cout, std::cerr); }
