#pragma once
// Formats one double through a printf-style format with the library's own
// rules: 17 significant digits then zeros, exponents of at least three digits.
#include <cstddef>

#include "platform/export.h"

extern "C" {
// size 0: unbounded (at most 511 characters are produced).
TV_EXPORT char* gTVdtoa(char* buffer, size_t size, const char* format, double value);
TV_EXPORT wchar_t* gTVdtowc(wchar_t* buffer, size_t count, const wchar_t* format, double value);
}
