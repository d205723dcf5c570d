// Interval text read with an interval format model, interval microseconds
// with a model, and the comparison of two interval texts.
#include <re2/re2.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/replace_string.h"
#include "date/date_library.h"
#include "date/interval_detail.h"

namespace {

// Format words are matched without regard to the case of ASCII letters.
LString UpperCase(const LString& text) {
  return tvdate::Guard("TVDATE::String_Toupper", [&] {
    LString upper = text;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
  });
}

using tvdate::Guard;
using tvdate::Raise;

// The four limits are the same length, 36500 days: 876000 * 3600 and 52560000 * 60 both give the
// 3153600000 of kMaxSeconds. Holding each field to its own limit first keeps v * unit within
// kMaxSeconds, so adding up to five fields stays far inside 64 bits.
constexpr int64_t kMaxDays = 36500;
constexpr int64_t kMaxHours = 876000;
constexpr int64_t kMaxMinutes = 52560000;
constexpr int64_t kMaxSeconds = 3153600000;
// Shared by the model reader and the text reader. Which delimiter stands where is not compared, so
// the model "DD HH" also reads the text "1:2".
bool IsDelimiter(char c) { return c == ' ' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':'; }
// Digits of one field as a value; a value beyond 64 bits is beyond every
// interval limit.
int64_t FieldValue(const LString& text, std::size_t begin, std::size_t end) {
  int64_t v = 0;
  for (std::size_t i = begin; i < end; ++i) {
    // Overflow has to be caught here because the callers compare a value with its limit only after
    // it has been built. The window holds digits only, so text[i] - '0' is 0..9.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, text[i] - '0', &v)) {
      Raise(tvdate::kIntervalRangeError, "The maximum value is exceeded.");
    }
  }
  return v;
}

// A field word may be named more than once ("DD DD"): each field is read
// and the fields are added. A model holds at most five fields.
void AddField(IntervalFormatModel& model, char field) {
  if (model.count >= 5) Raise(tvdate::kFormatError, "Interval format error");
  model.fields[model.count++] = field;
}

}  // namespace

// Works on the model before ParseIntervalFormat has put in its own codes, so only codes typed by
// the caller are seen: "%H:%H" is refused here, while "HH:HH" holds no "%" yet and passes as two
// hour fields.
void CheckFormat_ToInterval(const LString& upperModel) {
  Guard("TVDATE::CheckFormat_ToInterval", [&] {
    const char codes[] = {'d', 'H', 'M', 'S', 'F'};
    const char* messages[] = {"illegal date DD format.", "illegal date HH format.", "illegal date MI format.",
                              "illegal date SS format.", "illegal date FF format."};
    bool seen[5] = {};
    for (std::size_t i = 0; i + 1 < upperModel.size(); ++i) {
      if (upperModel[i] != '%') continue;
      for (int k = 0; k < 5; ++k) {
        if (upperModel[i + 1] != codes[k]) continue;
        if (seen[k]) Raise(tvdate::kFormatError, messages[k]);
        seen[k] = true;
      }
    }
  });
}

void ParseIntervalFormat(LString& model) {
  Guard("TVDATE::ParseIntervalFormat", [&] {
    gReplaceString(model, "DD", "%d");
    gReplaceString(model, "HH", "%H");
    gReplaceString(model, "MI", "%M");
    gReplaceString(model, "SS", "%S");
    gReplaceString(model, "FF", "%f");
  });
}

void ChartoIntervalMakeFormat(IntervalFormatModel& model, const LString& modelText) {
  Guard("TVDATE::ChartoIntervalMakeFormat", [&] {
    LString codes = UpperCase(modelText);
    CheckFormat_ToInterval(codes);
    ParseIntervalFormat(codes);
    const std::size_t n = codes.size();
    for (std::size_t i = 0; i < n;) {
      const char c = codes[i];
      if (IsDelimiter(c)) {
        ++i;
        continue;
      }
      if (c != '%' || i + 1 >= n) Raise(tvdate::kFormatError, "Interval format error");
      const char code = codes[i + 1];
      i += 2;
      switch (code) {
        case 'd':
          AddField(model, 'D');
          break;
        case 'H':
          AddField(model, 'H');
          break;
        case 'M':
          AddField(model, 'M');
          break;
        case 'S':
          AddField(model, 'S');
          break;
        case 'f':
          AddField(model, 'f');
          model.fractionDigits = 6;
          if (i < n && tvdate::IsDigitChar(codes[i])) {
            const int digits = codes[i] - '0';
            if (digits < 1 || digits > 6) Raise(tvdate::kFormatError, "illegal fraction format.");
            model.fractionDigits = digits;
            ++i;
          }
          break;
        default:
          Raise(tvdate::kFormatError, "Interval format error");
      }
    }
  });
}

void ChartoIntervalMakeInput(IntervalFormatModel& model, const LString& text) {
  Guard("TVDATE::ChartoIntervalMakeInput", [&] {
    int filled = 0;
    std::size_t fieldBegin = 0;
    std::size_t digits = 0;
    // digits doubles as the mark of an open field; store closes the field and resets it to 0. A
    // fraction is scaled to microseconds by the digits in the text, not by the model: "5" gives
    // 500000 and "05" gives 50000. The loop's filled test has passed before each call, so filled
    // indexes a field in use.
    auto store = [&](std::size_t end) {
      if (model.fields[filled] == 'f') {
        if (digits > 6) Raise(tvdate::kFormatError, "illegal interval format.");
        model.values[filled] = FieldValue(text, fieldBegin, end) * tvdate::kPow10[6 - digits];
      } else {
        model.values[filled] = FieldValue(text, fieldBegin, end);
      }
      ++filled;
      digits = 0;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (filled >= model.count) Raise(tvdate::kFormatError, "delimita is redundant.");
      const char c = text[i];
      if (tvdate::IsDigitChar(c)) {
        if (digits == 0) fieldBegin = i;
        ++digits;
      } else if (IsDelimiter(c)) {
        if (digits > 0) store(i);
      } else {
        Raise(tvdate::kFormatError, "delimita is redundant.");
      }
    }
    // An empty text must be refused by itself: with a one-field model, filled 0 equals count - 1
    // and the test below would accept it. The text "-" with "DD" arrives here empty.
    if (text.empty()) Raise(tvdate::kFormatError, "delimita is redundant.");
    const bool endsInDigit = digits > 0;
    if (endsInDigit) store(text.size());
    const int c = model.count;
    const bool lastIsFraction = c > 0 && model.fields[c - 1] == 'f';
    // A text ending in a digit may leave out a trailing fraction: "1 2:3:4" passes for "DD
    // HH:MI:SS.FF". One ending in a delimiter may also leave out the field after it: "1 2:3:"
    // passes for "DD HH:MI:SS". Left-out fields keep the 0 of the zeroed model.
    const bool accepted = endsInDigit ? (filled == c || (filled == c - 1 && lastIsFraction))
                                      : (filled == c - 1 || (filled == c - 2 && lastIsFraction));
    if (!accepted) Raise(tvdate::kFormatError, "delimita is redundant.");
  });
}

int DATE_ChartoIntervalTotalSecWithFormat(const LString& text, const LString& model, LString& out) {
  return Guard("TVDATE::DATE_ChartoIntervalTotalSecWithFormat", [&]() -> int {
    try {
      if (text == tvdate::kNullText || model == tvdate::kNullText) {
        out = tvdate::kNullText;
        return 0;
      }
      if (model.empty()) Raise(tvdate::kFormatError, "Interval format error");
      IntervalFormatModel parsed;
      // The readers only fill what they find, so count, fractionDigits and the values of fields
      // missing from the text depend on starting from zero.
      std::memset(&parsed, 0, sizeof parsed);
      ChartoIntervalMakeFormat(parsed, model);
      bool negative = false;
      LString rest;
      // The sign covers the whole interval and is taken off first, because ChartoIntervalMakeInput
      // would pass over "-" as a delimiter and lose it.
      if (!text.empty() && text[0] == '-') {
        negative = true;
        rest = text.substr(1);
      } else {
        if (text.empty() || !tvdate::IsDigitChar(text[0])) {
          Raise(tvdate::kFormatError, "delimita is redundant.");
        }
        rest = text;
      }
      ChartoIntervalMakeInput(parsed, rest);

      int64_t sum = 0;
      int64_t micro = 0;
      bool hasFraction = false;
      for (int i = 0; i < parsed.count; ++i) {
        const int64_t v = parsed.values[i];
        int64_t limit = kMaxSeconds, unit = 1;
        switch (parsed.fields[i]) {
          case 'D':
            limit = kMaxDays;
            unit = 86400;
            break;
          case 'H':
            limit = kMaxHours;
            unit = 3600;
            break;
          case 'M':
            limit = kMaxMinutes;
            unit = 60;
            break;
          case 'S':
            break;
          default:
            // Two fraction fields add up; whole seconds go to the sum.
            hasFraction = true;
            micro += v;
            sum += micro / 1000000;
            micro %= 1000000;
            continue;
        }
        if (v > limit) Raise(tvdate::kIntervalRangeError, "The maximum value is exceeded.");
        sum += v * unit;
      }
      if (sum > kMaxSeconds) Raise(tvdate::kIntervalRangeError, "The maximum value is exceeded.");

      char buffer[64];
      const int p = hasFraction ? parsed.fractionDigits : 0;
      if (hasFraction) {
        // Cut to the model's digits, never rounded: "1.987654" by "SS.FF3" gives 987. The limit is
        // tested on the cut value, so 36500 days plus 0.0004 seconds passes with FF3 and fails
        // with FF4.
        const int64_t cut = micro / tvdate::kPow10[6 - p];
        if (sum == kMaxSeconds && cut != 0) {
          Raise(tvdate::kIntervalRangeError, "The maximum value is exceeded.");
        }
        // The "-" is written by the format, since -sum would lose the sign of "-0.5", where sum is
        // 0. The width p keeps leading zeros: 50000 microseconds at two digits is 5, written "05".
        std::snprintf(buffer, sizeof buffer, negative ? "-%" PRId64 ".%0*" PRId64 : "%" PRId64 ".%0*" PRId64, sum, p,
                      cut);
      } else {
        std::snprintf(buffer, sizeof buffer, "%" PRId64, negative ? -sum : sum);
      }
      out = buffer;
      return p;
    } catch (LException* e) {
      return tvdate::ReleaseCode(e);
    }
  });
}

// The final length is the part before the point plus six, with a "-" counted in: "1.5" becomes
// "15", then "1500000"; "12" becomes "12000000". Leading zeros stay, so "-0.5" gives "-0500000".
LString TotalSecondsToMicrosecondsText(LString seconds) {
  // The model reader can succeed with the NULL text, which the padding would turn into something
  // else.
  if (seconds == tvdate::kNullText) return seconds;
  const std::size_t point = seconds.find('.');
  std::size_t n = seconds.size() + 6;
  if (point != LString::npos) {
    seconds.erase(point, 1);
    n = point + 6;
  }
  seconds.resize(n, '0');
  return seconds;
}

int DATE_ChartoIntervalTotalMicrosecondsWithFormat(const LString& text, const LString& model, LString& out) {
  return Guard("TVDATE::DATE_ChartoIntervalTotalSecWithFormat", [&]() -> int {
    try {
      LString seconds;
      const int rc = DATE_ChartoIntervalTotalSecWithFormat(text, model, seconds);
      if (rc < 0) return rc;
      out = TotalSecondsToMicrosecondsText(std::move(seconds));
      return rc;
    } catch (LException* e) {
      return tvdate::ReleaseCode(e);
    }
  });
}

// Relies on the checked shape: each ++i steps over one delimiter without looking at it. "-1
// 02:03:04.5" gives 93784 seconds and 500000 microseconds, so -93784500000.
int64_t FormattedIntervalTotalMicroseconds(const LString& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const bool negative = n > 0 && text[0] == '-';
  if (negative) ++i;
  auto number = [&]() {
    int64_t v = 0;
    while (i < n && tvdate::IsDigitChar(text[i])) v = v * 10 + (text[i++] - '0');
    return v;
  };
  const int64_t days = number();
  ++i;
  const int64_t hours = number();
  ++i;
  const int64_t minutes = number();
  ++i;
  const int64_t seconds = number();
  int64_t fraction = 0;
  if (i < n) {
    ++i;
    int k = 0;
    while (k < 6 && i < n && tvdate::IsDigitChar(text[i])) {
      fraction = fraction * 10 + (text[i++] - '0');
      ++k;
    }
    fraction *= tvdate::kPow10[6 - k];
  }
  const int64_t total = (days * 86400 + hours * 3600 + minutes * 60 + seconds) * 1000000 + fraction;
  return negative ? -total : total;
}

int DATE_FormattedIntervalComp(const LString& left, const LString& right) {
  return Guard("TVDATE::DATE_FormattedIntervalComp", [&]() -> int {
    static const re2::RE2 shortForm(R"(\d{1,5}\s\d{1,2}[/:.,-]\d{1,2}[/:.,-]\d{1,2})");
    static const re2::RE2 fractionForm(R"(\d{1,5}\s\d{1,2}[/:.,-]\d{1,2}[/:.,-]\d{1,2}\.\d+)");
    // The sign is skipped before matching because the patterns have none. Fields are limited in
    // digits, not in value: "0 0:60:0" passes and equals "0 1:0:0".
    auto check = [&](const LString& text) {
      const std::size_t skip = (!text.empty() && text[0] == '-') ? 1 : 0;
      const re2::StringPiece body(text.data() + skip, text.size() - skip);
      if (!re2::RE2::FullMatch(body, shortForm) && !re2::RE2::FullMatch(body, fractionForm)) {
        Raise(tvdate::kValueError, "illegal Interval value.");
      }
    };
    check(left);
    check(right);
    const int64_t a = FormattedIntervalTotalMicroseconds(left);
    const int64_t b = FormattedIntervalTotalMicroseconds(right);
    // Five day digits keep both totals below 10^16 in size, so a - b cannot overflow. The
    // comparison is signed: "-2 0:0:0" against "-1 0:0:0" answers -1.
    if (a - b < 0) return -1;
    return a == b ? 0 : 1;
  });
}
