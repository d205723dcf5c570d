// Numeric format model of TO_CHAR and TO_NUMERIC: an optional currency sign
// ("$" or "\"), an integer pattern of "9", "0" and ",", optionally "." and a
// fraction pattern of "9" and "0".
#include <algorithm>

#include "common/lfclib.h"
#include "common/lfclib_internal.h"

using namespace lfclib_detail;

namespace {

constexpr char kToCharError[] = "to_char(num) format error.";
constexpr char kToNumericError[] = "to_numeric() format error.";

// The object is made with deleteOnRelease set, so the catcher's Delete() frees it.
[[noreturn]] void Raise(int code, const char* message) {
  throw new LException(code, message, true);
}

bool IsDigitPosition(char c) { return c == '9' || c == '0'; }

}  // namespace

// Reads the format once from left to right, and whatever the scan cannot consume is an error.
// "$9,990.99" gives the pattern "9,990" with 3 nines, 1 zero and 2 fraction digits, and length 9.
// An empty format is accepted and leaves all counts at 0.
void LFCLib::NumtoCharSpilitFormat(const LString& format, NumFormatSplit& parts) {
  Trail("LFCLib::NumtoCharSpilitFormat", nullptr, nullptr, [&] {
    parts = NumFormatSplit{};
    parts.length = static_cast<int>(format.size());
    std::size_t i = 0;
    if (i < format.size() && (format[i] == '$' || format[i] == '\\')) {
      (format[i] == '$' ? parts.dollar : parts.yen) = true;
      ++i;
    }
    // Refuses a comma ahead of the first digit position, with or without a currency sign before
    // it.
    if (i < format.size() && format[i] == ',') Raise(kFormatError, kToCharError);
    bool zero_seen = false;
    for (; i < format.size() && (IsDigitPosition(format[i]) || format[i] == ','); ++i) {
      const char c = format[i];
      if (c == ',') {
        parts.integerPattern += ',';
        continue;
      }
      ++parts.integerDigits;
      // From the first "0" on, a "9" counts as "0" too: "9909" is stored as "9900" with nines 2
      // and zeros 2. The zeros are therefore always the rightmost digit positions, which NumtoChar
      // relies on.
      if (c == '0') zero_seen = true;
      if (zero_seen) {
        ++parts.zeros;
        parts.integerPattern += '0';
      } else {
        ++parts.nines;
        parts.integerPattern += '9';
      }
    }
    if (i < format.size() && format[i] == '.') {
      parts.point = true;
      for (++i; i < format.size() && IsDigitPosition(format[i]); ++i) {
        ++parts.fractionDigits;
        parts.fractionPattern += '0';
      }
    }
    // Anything left (another character, a "," or "." in the fraction) is an
    // error.
    if (i != format.size()) Raise(kFormatError, kToCharError);
  });
}

// The minus sign is expected before the currency sign: "-$1,234.50" gives integer part "1,234"
// with 4 digits, and fraction "50".
void LFCLib::NumtoCharSpilitValue(const LString& value, NumValueSplit& parts) {
  Trail("LFCLib::NumtoCharSpilitValue", nullptr, nullptr, [&] {
    parts = NumValueSplit{};
    std::size_t i = 0;
    if (i < value.size() && value[i] == '-') {
      parts.positive = false;
      ++i;
    }
    if (i < value.size() && (value[i] == '$' || value[i] == '\\')) {
      (value[i] == '$' ? parts.dollar : parts.yen) = true;
      ++i;
    }
    const std::size_t point = value.find('.', i);
    const std::size_t int_end = point == LString::npos ? value.size() : point;
    parts.integerPart = value.substr(i, int_end - i);
    parts.integerDigits = static_cast<int>(
        parts.integerPart.size() - std::count(parts.integerPart.begin(), parts.integerPart.end(), ','));
    if (point != LString::npos) {
      parts.point = true;
      parts.fraction = value.substr(point + 1);
      if (parts.fraction.find(',') != LString::npos) Raise(kFormatError, kToCharError);
    }
    parts.fractionLength = static_cast<int>(parts.fraction.size());
  });
}

// Lays the default text of the number over the pattern from the right, in this order: value
// digits, forced zeros, currency, sign, blanks. Format "9,990.99" turns 1234.5 into " 1,234.50".
// out must not be the format object, because it is cleared before the format is read.
void LFCLib::NumtoChar(const NUMBER& number, const LString& format, LString& out) {
  Trail("LFCLib::NumtoChar", nullptr, nullptr, [&] {
    out.clear();
    if (IsNull(number)) {
      out.assign(1, kNullText[0]);
      return;
    }
    // NumToStr touches the status, which this member leaves alone.
    struct KeepStatus {
      int& status;
      const int saved;
      // Runs on a throw as well, so the caller's status survives a format error.
      ~KeepStatus() { __atomic_store_n(&status, saved, __ATOMIC_RELAXED); }
    } keep{status_, GetStatus()};
    char text[NUM_TEXT_SIZE];
    NumToStr(number, text);
    NumValueSplit v;
    NumFormatSplit f;
    NumtoCharSpilitValue(LString(text), v);
    NumtoCharSpilitFormat(format, f);

    // The result is at most one position wider than the format (the sign).
    const std::size_t width = static_cast<std::size_t>(f.length) + 1;
    // An integer part with too many digits fills the whole width with "#" instead of losing
    // digits; an empty format gives an empty text.
    if (v.integerPart.size() > static_cast<std::size_t>(f.integerDigits)) {
      if (!format.empty()) out.assign(width, '#');
      return;
    }

    // The integer part is built from the right, then reversed.
    LString r;
    int digits = f.integerDigits;
    int zeros = f.zeros;
    const LString& pattern = f.integerPattern;
    long pos = static_cast<long>(pattern.size()) - 1;
    if (f.integerDigits == 0) r += '0';
    long next = static_cast<long>(v.integerPart.size()) - 1;  // next value digit
    // A comma is written only while value digits remain to its left, so 123 in "9,990" gets none.
    while (next >= 0 && pos >= 0) {
      if (pattern[static_cast<std::size_t>(pos)] == ',') {
        r += ',';
      } else {
        r += v.integerPart[static_cast<std::size_t>(next--)];
        --digits;
        if (zeros > 0) --zeros;
      }
      --pos;
    }
    // Fills the forced zero positions the value did not reach, together with the commas between
    // them: 5 in "0,000" becomes "0,005".
    while (zeros > 0 && pos >= 0) {
      const char c = pattern[static_cast<std::size_t>(pos--)];
      r += c;
      if (c == '0') {
        --zeros;
        --digits;
      }
    }
    if (f.dollar) r += '$';
    if (f.yen) r += '\\';
    // The sign stands directly left of the digits or currency sign, ahead of the padding. A
    // positive value gets a blank instead, which keeps the width equal for both signs.
    if (!v.positive) {
      r += '-';
    } else if (!pattern.empty()) {
      r += ' ';
    }
    // Unused positions become blanks, skipped commas included: -5 in "9,990" gives four blanks and
    // "-5".
    while (digits > 0 && pos >= 0) {
      if (pattern[static_cast<std::size_t>(pos--)] != ',') --digits;
      r += ' ';
    }
    std::reverse(r.begin(), r.end());
    out = r;

    if (f.point) {
      out += '.';
      // Surplus decimals are cut, not rounded, and missing ones are filled with "0": 1.999 in
      // "9.99" ends in ".99".
      for (int k = 0; k < f.fractionDigits; ++k) {
        out += k < v.fractionLength ? v.fraction[static_cast<std::size_t>(k)] : '0';
      }
    }
  });
}

// Checks the text against the format, then removes commas and currency sign, leaving plain number
// text: "$1,234.5" with "$9,999.99" gives "1234.5". out must be a separate object from value and
// format, as it is cleared first.
void LFCLib::ChartoNum(const LString& value, const LString& format, LString& out) {
  Trail("LFCLib::ChartoNum", nullptr, nullptr, [&] {
    out.clear();
    if (value == kNullText || format == kNullText) {
      out.assign(1, kNullText[0]);
      return;
    }
    // Tested here because the format splitter accepts an empty format.
    if (format.empty()) Raise(kDateFormatError, kToNumericError);
    NumFormatSplit f;
    NumValueSplit v;
    NumtoCharSpilitFormat(format, f);
    NumtoCharSpilitValue(value, v);

    // Only contradicting currency signs are refused; a sign present on one side alone passes.
    if ((v.dollar && f.yen) || (v.yen && f.dollar)) Raise(kFormatError, kToNumericError);
    if (v.integerDigits > f.integerDigits) Raise(kFormatError, kToNumericError);
    if (v.fractionLength > f.fractionDigits) Raise(kFormatError, kToNumericError);
    if (f.zeros > 0 && f.zeros != v.integerDigits) Raise(kFormatError, kToNumericError);

    LString r;
    const LString& pattern = f.integerPattern;
    long pos = static_cast<long>(pattern.size()) - 1;
    for (long i = static_cast<long>(v.integerPart.size()) - 1; i >= 0; --i) {
      const char c = v.integerPart[static_cast<std::size_t>(i)];
      const bool at_comma = pos >= 0 && pattern[static_cast<std::size_t>(pos)] == ',';
      if (c == ',') {
        if (at_comma) --pos;
        continue;
      }
      // A digit may not stand where the pattern has a comma: "1234" fails against "9,999", while
      // "234" ends before reaching the comma and passes.
      if (pos < 0 || at_comma) Raise(kFormatError, kToNumericError);
      r += c;
      --pos;
    }
    // r is still reversed here, so the zero goes in before the minus: "-.5" with ".99" becomes
    // "-0.5".
    if (f.integerDigits == 0) r += '0';
    if (!v.positive) r += '-';
    std::reverse(r.begin(), r.end());
    out = r;
    // The point follows the format, not the value, so "12" with "99.99" yields "12.". Without a
    // point in the format, the length check above has already ensured an empty fraction.
    if (f.point) out += '.';
    out += v.fraction;
  });
}
