#pragma once
// memgauge's whole run, with its standard streams as parameters so that it
// can be driven in-process.
#include <cstddef>
#include <iosfwd>
#include <string>

namespace memgauge {

// The most bytes memgauge takes as its JSON text from a file: 64 MiB, far
// more than any table description needs (65,535 columns at a few hundred
// bytes each), and little enough that a device or pipe without end cannot
// exhaust the memory. What its parse may build is bounded apart
// (kMaxJsonValues).
inline constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;

// The text of the file at path. A regular file is sized by seeking to its
// end and read whole (a file that shrank meanwhile leaves zero characters at
// the end); anything else (a device, a pipe) is read up to its end. Throws
// std::runtime_error "cannot open file: <path>", "cannot read file: <path>"
// (a directory among others), or "file too large: <path> (more than <limit>
// bytes)" for a regular file larger than limit, before its text is
// allocated, and for a stream as soon as it passes limit.
std::string ReadInput(const std::string& path, std::size_t limit = kMaxInputBytes);

// Reads the table description from argv[1] (JSON text when it starts with
// "{", else a file path), prints the estimate on out and returns 0; on any
// failure writes the error text and the usage text to err and returns -1.
// A text of more than kMaxJsonValues values is refused before it is parsed:
// "file too large: <path> (more than 1048576 JSON values)" ("argument too
// large (more than ...)" for a text given as the argument).
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The four lines written after every failure.
extern const char kUsage[];

}  // namespace memgauge
