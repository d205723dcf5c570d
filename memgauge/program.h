#pragma once
// memgauge's whole run, with its standard streams as parameters so that it
// can be driven in-process.
#include <iosfwd>

namespace memgauge {

// Reads the table description from argv[1] (JSON text when it starts with
// "{", else a file path), prints the estimate on out and returns 0; on any
// failure writes the error text and the usage text to err and returns -1.
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The four lines written after every failure.
extern const char kUsage[];

}  // namespace memgauge
