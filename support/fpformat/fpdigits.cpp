/*
 * Produces decimal digits in two steps: significantDigits lets std::to_chars round the value to 17
 * digits, and roundDigits then works on those characters alone, so its half-up decision never
 * looks at the binary value again.
 */
#include "support/fpformat/fpdigits.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tv::fpformat {

Digits significantDigits(double value) {
    // "d.dddddddddddddddde[+-]dd[d]": exactly 17 significant digits.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                   std::chars_format::scientific, 16);
    Digits d{};
    d.count = 17;
    d.text[0] = buf[0];
    std::memcpy(d.text + 1, buf + 2, 16);
    const char* p = buf + 19;  // past 'e'
    const bool negative = *p == '-';
    int e = 0;
    for (++p; p < res.ptr; ++p) e = e * 10 + (*p - '0');
    d.exponent = negative ? -e : e;
    return d;
}

Digits roundDigits(const Digits& full, int64_t wanted) {
    if (wanted >= full.count) return full;
    Digits r{};
    r.exponent = full.exponent;
    // A negative wanted must be caught first, as it would index before the text.
    if (wanted < 0 || full.text[wanted] < '5') {
        if (wanted <= 0) {
            r.count = 0;
            r.exponent = -1;
            return r;
        }
        r.count = static_cast<int>(wanted);
        std::memcpy(r.text, full.text, r.count);
        return r;
    }
    // Round up; wanted == 0 means the value becomes one unit of the next
    // higher position.
    r.count = wanted > 0 ? static_cast<int>(wanted) : 1;
    std::memcpy(r.text, full.text, r.count);
    int i = static_cast<int>(wanted) - 1;
    while (i >= 0 && r.text[i] == '9') r.text[i--] = '0';
    if (i >= 0) {
        ++r.text[i];
    } else {
        // Each kept digit was 9 and is now 0: 9.99 kept to two digits becomes "10", with the
        // exponent raised from 0 to 1.
        r.text[0] = '1';
        ++r.exponent;
    }
    return r;
}

}  // namespace tv::fpformat
