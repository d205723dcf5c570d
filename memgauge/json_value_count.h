#pragma once
// A count of the values a JSON text holds, made without building them, so
// that a text whose parse would hold too much memory is refused first.
#include <cstddef>
#include <string>

namespace memgauge {

// The most values (objects, arrays, strings, numbers, literals and object
// keys alike) memgauge parses from one description. A description needs
// about twenty per column; a parsed value holds at most about 90 bytes
// (picojson's value, its container or string, the array's spare room), so
// the parse holds at most about 100 MiB beside the text, and its strings'
// characters at most twice the text's bytes.
inline constexpr std::size_t kMaxJsonValues = std::size_t{1} << 20;

// The values of text, counted up to limit + 1 (where counting stops). A
// malformed text gives the count up to its first fault: its parse reports
// the fault.
std::size_t CountJsonValues(const std::string& text, std::size_t limit);

}  // namespace memgauge
