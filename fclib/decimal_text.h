#pragma once
// Conversions of the decimal working form from and to text and int.
#include <cstddef>

#include "fclib/decimal.h"

namespace tv::fclib {

// Room the to-text kernels are given; every six-word value fits.
inline constexpr std::size_t kTextWork = 2048;
inline constexpr int kScientificForm = 2147483647;

// Reads a decimal text (blanks, sign, digits, fraction, exponent); what is
// not a number ends the reading. The result may have an exponent outside the
// byte's range; Store settles it.
void DecFromText(const char* text, Dec* d);
// A whole number (the 32-bit ones of NumFromInt and the fetched integers),
// in normal form: as its decimal digits read.
void DecFromInt(int64_t value, Dec* d);
// Reads a finite double as its "%.15e" text of gTVdtoa reads: its sixteen
// significant digits (from the seventeen correctly rounded ones, rounded
// half up) at their decimal places, built here without the text.
void DecFromDouble(double value, Dec* d);
// Writes d as text: form <= 0 fixed point, kScientificForm scientific, any
// other form digits and exponent. out has room for kTextWork bytes.
void DecToText(const Dec& d, char* out, int form);
// The digits-and-exponent text of a well-formed NUMBER (a word count of six
// or less, each word in use below the base), as DecToText writes it, at out
// (kExchangeRoom bytes); returns its length.
inline constexpr std::size_t kExchangeRoom = 64;
std::size_t ExchangeText(const NUMBER& n, char* out);

}  // namespace tv::fclib
