#pragma once
// The printf-style engine behind gTVdtoa and gTVdtowc: copies the format's
// text and formats its first floating conversion with the given double.
#include <cstddef>

namespace tv::fpformat {

// Writes at most `room` characters to `out` (no terminator) and returns how
// many were written; output beyond the room is dropped.
size_t formatDouble(char* out, size_t room, const char* format, double value);
size_t formatDouble(wchar_t* out, size_t room, const wchar_t* format, double value);

}  // namespace tv::fpformat
