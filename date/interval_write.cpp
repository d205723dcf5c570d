// Interval total seconds written as text by an interval format model.
#include <cstdint>

#include "common/lfclib.h"
#include "date/date_check.h"
#include "date/date_library.h"
#include "date/interval_detail.h"

namespace {

using tvdate::Raise;

bool IsDelimiter(char c) { return c == ' ' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':'; }

// The constants of the conversion, built once on the process-wide client.
struct IntervalConstants {
  NUMBER max, day, hour, minute, ten;
};

const IntervalConstants& Constants() {
  static const IntervalConstants c = [] {
    LFCLib& lib = tvdate::Fclib();
    IntervalConstants k;
    lib.NumFromInt64(3153600000, k.max);
    lib.NumFromInt64(86400, k.day);
    lib.NumFromInt64(3600, k.hour);
    lib.NumFromInt64(60, k.minute);
    lib.NumFromInt64(10, k.ten);
    return k;
  }();
  return c;
}

LString NumberText(LFCLib& lib, const NUMBER& n) {
  char buffer[NUM_TEXT_SIZE];
  lib.NumToStrEx(7, n, buffer);
  return buffer;
}

}  // namespace

void DATE_IntervalTotalSectoChar(const NUMBER* value, const LString& format, LString& out) {
  tvdate::Guard("TVDATE::DATE_IntervalTotalSectoChar", [&] {
    if (value == nullptr) Raise(tvdate::kArgumentError, "illegal function argument.");
    if (value->state == NUM_STATE_NULL || format == tvdate::kNullText) {
      out = tvdate::kNullText;
      return;
    }
    if (value->state == NUM_STATE_SPECIAL || value->sign > 1) {
      Raise(tvdate::kValueError, "illegal input total seconds.");
    }
    LFCLib& lib = tvdate::Fclib();
    const IntervalConstants& k = Constants();
    const bool negative = value->sign == 1;
    NUMBER whole = *value;
    // From here on the absolute value is worked on; the sign is kept in negative and written in
    // the second pass. The limit is tested with the fraction still in place, so 3153600000.5 is
    // refused.
    whole.sign = 0;
    if (lib.NumComp(whole, k.max) > 0) {
      Raise(tvdate::kIntervalRangeError, "The maximum value is exceeded.");
    }
    NUMBER fraction = whole;
    lib.NumFrac(fraction);
    lib.NumSub(whole, fraction);

    // Upper case has to come first because ParseIntervalFormat matches capitals only; its own
    // codes "%d" and "%f" are lower case.
    LString codes = String_Toupper(format);
    ParseIntervalFormat(codes);

    // First pass: the units used and the fraction precision.
    bool useDays = false, useHours = false, useMinutes = false, useSeconds = false;
    int precision = 0;
    // This pass also validates the whole model, which lets the second pass read codes[i + 1]
    // without a bounds test. The units must be known before one is computed, because its amount
    // depends on whether a smaller one is named.
    for (std::size_t i = 0; i < codes.size();) {
      const char c = codes[i];
      if (IsDelimiter(c)) {
        ++i;
        continue;
      }
      if (c != '%' || i + 1 >= codes.size()) Raise(tvdate::kFormatError, "Interval Format Error.");
      const char code = codes[i + 1];
      i += 2;
      switch (code) {
        case 'd':
          useDays = true;
          break;
        case 'H':
          useHours = true;
          break;
        case 'M':
          useMinutes = true;
          break;
        case 'S':
          useSeconds = true;
          break;
        case 'f':
          precision = 6;
          if (i < codes.size() && tvdate::IsDigitChar(codes[i])) {
            precision = codes[i] - '0';
            if (precision < 1 || precision > 6) {
              Raise(tvdate::kFormatError, "illegal fraction format.");
            }
            ++i;
          }
          break;
        default:
          Raise(tvdate::kFormatError, "Interval Format Error.");
      }
    }

    // Units from the largest down; the smallest used keeps the remainder.
    LString days, hours, minutes, seconds;
    // Each call takes its share out of whole, so the calls must run from days to minutes. 93784 by
    // "DD HH:MI:SS" gives 1 day leaving 7384, 2 hours leaving 184, 3 minutes leaving 4: "1
    // 02:03:04". Without DD the hours take the days too: "26:03:04". The cut to an integer and
    // NumMod run only when a smaller unit is named to take the rest.
    auto unit = [&](bool used, const NUMBER& size, bool smallerUsed, bool padSmall, LString& text) {
      if (!used) return;
      NUMBER amount = whole;
      lib.NumDiv(amount, size);
      if (smallerUsed) {
        lib.NumInt(amount);
        lib.NumMod(whole, size);
      }
      text = padSmall && lib.NumComp(amount, k.ten) < 0 ? "0" : "";
      text += NumberText(lib, amount);
    };
    unit(useDays, k.day, useHours || useMinutes || useSeconds, false, days);
    unit(useHours, k.hour, useMinutes || useSeconds, true, hours);
    unit(useMinutes, k.minute, useSeconds, true, minutes);
    if (useSeconds) {
      seconds = lib.NumComp(whole, k.ten) < 0 ? "0" : "";
      seconds += NumberText(lib, whole);
    }
    LString fractionDigits;
    if (precision > 0) {
      // The fraction's first digits, cut (never rounded).
      NUMBER scaled = fraction, power;
      // Fraction 0.0507 with FF3 becomes 50.7, then 50, then "050". The scaled value is below
      // 10^precision, so it has at most precision digits and the number of zeros inserted is never
      // negative.
      lib.NumFromInt64(tvdate::kPow10[precision], power);
      lib.NumMul(scaled, power);
      lib.NumInt(scaled);
      fractionDigits = NumberText(lib, scaled);
      fractionDigits.insert(0, precision - static_cast<int>(fractionDigits.size()), '0');
    }

    // Second pass: the text.
    LString result;
    bool first = true;
    for (std::size_t i = 0; i < codes.size();) {
      const char c = codes[i];
      if (IsDelimiter(c)) {
        result += c;
        ++i;
        continue;
      }
      // The sign goes in front of the first field, not of the text, so delimiters that open the
      // model stay ahead of it: -86400 by " DD" gives " -1".
      if (first && negative) result += '-';
      first = false;
      const char code = codes[i + 1];
      i += 2;
      switch (code) {
        case 'd':
          result += days;
          break;
        case 'H':
          result += hours;
          break;
        case 'M':
          result += minutes;
          break;
        case 'S':
          result += seconds;
          break;
        default:
          // Only the fraction code gets here, the first pass having refused the rest. Its digit is
          // skipped, as otherwise it would be taken for the start of a code.
          if (i < codes.size() && tvdate::IsDigitChar(codes[i])) ++i;
          result += fractionDigits;
      }
    }
    out = result;
  });
}
