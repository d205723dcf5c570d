/*
 * Copies a printf-style format into a bounded output and replaces its first floating conversion
 * with the value's text. run walks the format; parseFormatItem fills a FormatItem, convert turns
 * the value into a Rendering through renderFinite or renderNonFinite, and emit writes that with
 * its padding. A Rendering only points at its digits, which live in a Digits local of convert or
 * in a string literal, so it must be emitted before convert returns. The Sink carries the room
 * limit through all of this, which lets a width or precision of any size end as soon as the output
 * is full.
 */
#include "support/fpformat/fpconvert.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/fpformat/fpdigits.h"

namespace tv::fpformat {
namespace {

// Output with a fixed room; everything past it is dropped.
template <class Ch>
class Sink {
public:
    Sink(Ch* out, size_t room) : out_(out), room_(room) {}
    bool full() const { return written_ >= room_; }
    size_t written() const { return written_; }
    void put(Ch c) {
        if (!full()) out_[written_++] = c;
    }
    void repeat(Ch c, int64_t times) {
        for (; times > 0 && !full(); --times) out_[written_++] = c;
    }

private:
    Ch* out_;
    size_t room_;
    size_t written_ = 0;
};

struct FormatItem {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int64_t width = -1;      // -1: not given
    int64_t precision = -1;  // -1: not given
    char conversion = 0;     // 'e', 'f' or 'g'
    bool upper = false;
};

template <class Ch>
int64_t readNumber(const Ch*& p) {
    // Saturates at INT_MAX; n * 10 + 9 cannot overflow while n < INT_MAX.
    int64_t n = 0;
    // Digits past the saturation point are still consumed, so p ends behind the whole number. With
    // no digit at all the result is 0, which gives "%.f" a precision of 0.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (n < INT_MAX) n = n * 10 + (*p - '0');
    return n < INT_MAX ? n : INT_MAX;
}

// Parses the conversion after '%'. Returns the end of what was read; the
// item's conversion stays 0 when it is not a floating one.
template <class Ch>
const Ch* parseFormatItem(const Ch* p, FormatItem& s) {
    // A leading 0 is taken as a flag here, so "%08.3f" yields zero = true and width 8.
    for (;; ++p) {
        if (*p == '-') s.left = true;
        else if (*p == '+') s.plus = true;
        else if (*p == ' ') s.space = true;
        else if (*p == '#') s.alt = true;
        else if (*p == '0') s.zero = true;
        else break;
    }
    if (*p == '*') ++p;  // no argument to take a width from
    else if (*p >= '0' && *p <= '9') s.width = readNumber(p);
    if (*p == '.') {
        ++p;
        if (*p == '*') ++p;
        else s.precision = readNumber(p);
    }
    for (;;) {
        if (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' ||
            *p == 't' || *p == 'w') {
            ++p;
        } else if (*p == 'I') {
            ++p;
            if ((p[0] == '3' && p[1] == '2') || (p[0] == '6' && p[1] == '4')) p += 2;
        } else {
            break;
        }
    }
    switch (*p) {
    case 'e': case 'f': case 'g': s.conversion = static_cast<char>(*p); break;
    case 'E': s.conversion = 'e'; s.upper = true; break;
    case 'F': s.conversion = 'f'; s.upper = true; break;
    case 'G': s.conversion = 'g'; s.upper = true; break;
    default: break;
    }
    // At the terminator p stays where it is, so the loop in run still sees the zero and stops.
    return *p ? p + 1 : p;
}

// One rendered number: [sign] integer part [point] fraction [suffix], all
// characters taken from `source` around the point after position pointAt.
struct Rendering {
    const char* source = nullptr;
    int64_t sourceLength = 0;
    int64_t pointAt = 0;         // index of the last integer digit; < 0: "0"
    int64_t fractionLength = 0;  // characters after the point
    bool point = false;
    char sign = 0;
    char suffix[8] = {};         // exponent text
    int suffixLength = 0;
    bool zeroPadding = true;     // false for infinities and NaNs

    // Positions outside the source read as zeros. For 0.05 under "%.2f" the source is "5" and
    // pointAt is -2: the integer part is "0" and the fraction reads positions -1 and 0, giving
    // "05".
    char at(int64_t i) const { return i >= 0 && i < sourceLength ? source[i] : '0'; }
    int64_t integerLength() const { return pointAt >= 0 ? pointAt + 1 : 1; }
    int64_t length() const {
        return (sign ? 1 : 0) + integerLength() + (point ? 1 : 0) + fractionLength + suffixLength;
    }
    // Drops trailing zeros of the fraction (only stored characters can be non-zero).
    void trimZeros(int64_t keep) {
        // Starts at the last stored digit, so a huge precision costs no loop. The bound is
        // negative when the integer part is longer than the source, and keep then wins.
        int64_t last = fractionLength < sourceLength - pointAt - 1 ? fractionLength
                                                                  : sourceLength - pointAt - 1;
        while (last > keep && at(pointAt + last) == '0') --last;
        fractionLength = last > keep ? last : keep;
    }
};

void setExponent(Rendering& r, int exponent, bool upper) {
    int n = 0;
    r.suffix[n++] = upper ? 'E' : 'e';
    r.suffix[n++] = exponent < 0 ? '-' : '+';
    unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    char digits[6];
    // The digits come out lowest first and are padded to three: 5 is stored as "500" and copied
    // back as "005".
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 || count < 3);
    while (count > 0) r.suffix[n++] = digits[--count];
    r.suffixLength = n;
}

// The digit string standing for an infinity or NaN.
const char* nonFiniteDigits(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const uint64_t mantissa = bits & 0x000FFFFFFFFFFFFFull;
    if (mantissa == 0) return "1#INF";
    // This pattern also has the quiet bit set, so it must be tested before the next line.
    if (bits == 0xFFF8000000000000ull) return "1#IND";
    return (mantissa & 0x0008000000000000ull) ? "1#QNAN" : "1#SNAN";
}

void renderNonFinite(Rendering& r, const FormatItem& s, const char* digits) {
    r.source = digits;
    r.sourceLength = static_cast<int64_t>(std::strlen(digits));
    // marker counts the characters behind the leading 1, so it is 4 for "1#INF". It is the least
    // fraction length, which keeps the marker whole under a small precision.
    const int64_t marker = r.sourceLength - 1;
    r.pointAt = 0;
    r.point = true;
    r.zeroPadding = false;
    int64_t precision = s.precision < 0 ? 6 : s.precision;
    if (s.conversion == 'g') precision = precision == 0 ? 0 : precision - 1;
    r.fractionLength = precision > marker ? precision : marker;
    if (s.conversion == 'e') setExponent(r, 0, s.upper);
    if (s.conversion == 'g' && !s.alt) r.trimZeros(marker);
}

void renderFinite(Rendering& r, const FormatItem& s, const Digits& full, Digits& kept) {
    const int64_t precision = s.precision < 0 ? 6 : s.precision;
    if (s.conversion == 'f') {
        // The count covers the integer digits and the fraction, and can be 0 or less for small
        // values: 0.05 under "%.1f" asks for 0 digits, and its 5 rounds up to "0.1".
        kept = roundDigits(full, full.exponent + 1 + precision);
        r.pointAt = kept.exponent;
        r.fractionLength = precision;
    } else if (s.conversion == 'e') {
        kept = roundDigits(full, precision + 1);
        r.pointAt = 0;
        r.fractionLength = precision;
        setExponent(r, kept.exponent, s.upper);
    } else {
        const int64_t significant = precision == 0 ? 1 : precision;
        kept = roundDigits(full, significant);
        // The style is chosen by the exponent after rounding: 999999.5 under "%g" rounds to 1 with
        // exponent 6, which is no longer below the 6 significant digits, so it prints "1e+006".
        const int x = kept.exponent;
        if (significant > x && x >= -4) {
            r.pointAt = x;
            r.fractionLength = significant - 1 - x;
        } else {
            r.pointAt = 0;
            r.fractionLength = significant - 1;
            setExponent(r, x, s.upper);
        }
    }
    r.source = kept.text;
    r.sourceLength = kept.count;
    if (s.conversion == 'g' && !s.alt) r.trimZeros(0);
    // Must follow the trimming, which can leave no fraction; the point then goes too unless # asks
    // for it.
    r.point = r.fractionLength > 0 || s.alt;
}

template <class Ch>
void emit(Sink<Ch>& out, const FormatItem& s, const Rendering& r) {
    const int64_t pad = s.width > r.length() ? s.width - r.length() : 0;
    const bool zeros = s.zero && !s.left && r.zeroPadding;
    if (!s.left && !zeros) out.repeat(' ', pad);
    // The sign stands after padding spaces but before padding zeros: -1.5 under "%08.2f" gives
    // "-0001.50".
    if (r.sign) out.put(static_cast<Ch>(r.sign));
    if (zeros) out.repeat('0', pad);
    if (r.pointAt < 0) {
        out.put('0');
    } else {
        for (int64_t i = 0; i <= r.pointAt && !out.full(); ++i) out.put(static_cast<Ch>(r.at(i)));
    }
    if (r.point) out.put('.');
    for (int64_t j = 1; j <= r.fractionLength && !out.full(); ++j)
        out.put(static_cast<Ch>(r.at(r.pointAt + j)));
    for (int i = 0; i < r.suffixLength; ++i) out.put(static_cast<Ch>(r.suffix[i]));
    if (s.left) out.repeat(' ', pad);
}

template <class Ch>
void convert(Sink<Ch>& out, const FormatItem& s, double value) {
    Rendering r;
    // signbit also sees the sign of -0.0 and of a NaN, which a comparison with 0 would miss.
    if (std::signbit(value)) r.sign = '-';
    else if (s.plus) r.sign = '+';
    else if (s.space) r.sign = ' ';
    Digits full, kept;
    if (std::isfinite(value)) {
        full = significantDigits(value);
        renderFinite(r, s, full, kept);
    } else {
        renderNonFinite(r, s, nonFiniteDigits(value));
    }
    emit(out, s, r);
}

template <class Ch>
size_t run(Ch* out, size_t room, const Ch* format, double value) {
    Sink<Ch> sink(out, room);
    bool used = false;
    const Ch* p = format;
    while (*p && !sink.full()) {
        if (*p != '%') {
            sink.put(*p++);
            continue;
        }
        if (p[1] == '%') {
            sink.put('%');
            p += 2;
            continue;
        }
        FormatItem item;
        const Ch* end = parseFormatItem(p + 1, item);
        if (item.conversion && !used) {
            convert(sink, item, value);
            used = true;
        } else {
            for (const Ch* q = p; q < end; ++q) sink.put(*q);
        }
        p = end;
    }
    return sink.written();
}

}  // namespace

size_t formatDouble(char* out, size_t room, const char* format, double value) {
    return run(out, room, format, value);
}

size_t formatDouble(wchar_t* out, size_t room, const wchar_t* format, double value) {
    return run(out, room, format, value);
}

}  // namespace tv::fpformat
