#pragma once
// Significant decimal digits of a double: 17 correctly rounded digits, then
// rounded half up to the count a conversion needs.
#include <cstdint>

namespace tv::fpformat {

// Digits d0 d1 ... d(count-1); the weight of d0 is 10^exponent. Positions
// outside the stored digits read as '0'.
struct Digits {
    char text[17];
    int count;     // 0 when the value rounded away to nothing
    int exponent;  // -1 when count is 0

    char at(int64_t index) const { return index >= 0 && index < count ? text[index] : '0'; }
};

// The 17 significant digits of |value|, which must be finite. Zero gives 17
// zeros with exponent 0.
Digits significantDigits(double value);

// Keeps `wanted` significant digits of `full`, rounding half up on the next
// digit; a carry out of the first digit raises the exponent. wanted <= 0
// rounds at or above the first digit. wanted >= full.count keeps full.
Digits roundDigits(const Digits& full, int64_t wanted);

}  // namespace tv::fpformat
