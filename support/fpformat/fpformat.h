#pragma once
// Formats one double through a printf-style format with the library's own
// rules: 17 significant digits then zeros, exponents of at least three digits.
//
// Format rules:
// - Floating conversions are e, E, f, F, g and G with the flags "-", "+",
//   " ", "#" and "0", a width and a precision. Only the first of them uses
//   the value; a later one is copied as written. "%%" gives "%". Every other
//   conversion (a, A, d, s, ...) is copied as written.
// - "*" as width or precision stands for "not given" (there is no argument
//   to take it from): "%*.*f" formats as "%f".
// - Length modifiers (h, hh, l, ll, L, q, j, z, t, w, I, I32, I64) before the
//   conversion are accepted and ignored.
// - Digits: the value is taken to 17 correctly rounded significant digits;
//   fewer digits are rounded half up from those 17 (0.125 under "%.2f" gives
//   "0.13"), further digits are zeros. The point is always ".".
// - Infinities and NaNs use the digit strings "1#INF", "1#IND" (only the
//   default NaN with the sign bit set), "1#QNAN" (other quiet NaNs) and
//   "1#SNAN" (signalling NaNs) as the digits of a number: "1", the point,
//   then the marker, which is never cut or rounded; the precision only adds
//   zeros after it. "%f" of +inf gives "1.#INF00", "%e" gives
//   "1.#INF00e+000", "%g" gives "1.#INF", "%.0f" gives "1.#INF". A negative
//   sign is kept; the "0" flag pads these with spaces.
// - A null format, or a null buffer, writes nothing and returns the buffer.
// - Threads: both functions keep no state and may run on any number of
//   threads at once. The result does not depend on the process locale.
//
// A C header: it compiles as C (C11) and as C++.
#include <stddef.h>

#include "platform/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Formats value through format into buffer and returns buffer; nothing
// tells how many characters were written.
// size > 0: at most size-1 characters, and buffer[size-1] is always zero
// (a longer text is cut, never reported).
// size 0: unbounded (at most 511 characters are produced, then copied with
// their terminator: the buffer needs room for up to 512 characters).
TV_EXPORT char* gTVdtoa(char* buffer, size_t size, const char* format, double value);
// The same in wide characters: count counts wchar_t elements.
TV_EXPORT wchar_t* gTVdtowc(wchar_t* buffer, size_t count, const wchar_t* format, double value);

#ifdef __cplusplus
}  // extern "C"
#endif
