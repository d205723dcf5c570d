#include "fclib/date_checks.h"

#include <cstring>

#include "fclib/crt.h"
#include "fclib/fcl.h"
#include "fclib/setup.h"
#include "support/calendar/gregorian.h"

namespace tv::fclib {
namespace {

constexpr uint16_t kRejected = FCL_ERR_TYPE;

void ReadZeroYear(int* zero_year) { *zero_year = platform::ReadProfileInt(kProfileSection, "ZeroYear", 0); }

int TwoDigits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// Keeps the digits of buf at the front, dropping `always` anywhere and any
// other byte at positions a and b of the text as it stood. Returns whether
// the walk reached the end; buf is terminated after the kept digits.
bool Compact(char* buf, char always, std::size_t a, std::size_t b, std::size_t* kept) {
  std::size_t out = 0, p = 0;
  bool whole = true;
  for (; buf[p] != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(buf[p]);
    if (IsDigit(c)) {
      buf[out++] = static_cast<char>(c);
    } else if (c == static_cast<unsigned char>(always) || p == a || p == b) {
      continue;
    } else {
      whole = false;
      break;
    }
  }
  buf[out] = '\0';
  *kept = out;
  return whole;
}

}  // namespace

uint16_t NormaliseDateText(char* buf) {
  const std::size_t n = std::strlen(buf);
  bool two_digit_year = n == 6;
  if (n == 8 && buf[2] == '/' && buf[5] == '/') two_digit_year = true;
  if (!two_digit_year && n != 8 && n != 10) return kRejected;
  if (two_digit_year) {
    const char* century = "20";
    if (FromSettings<int, ReadZeroYear>() == 1) {
      century = "19";
    } else {
      const char yy[3] = {buf[0], buf[1], '\0'};
      if (Atoi32(yy) >= 80) century = "19";
    }
    std::memmove(buf + 2, buf, n + 1);
    buf[0] = century[0];
    buf[1] = century[1];
  }
  std::size_t kept = 0;
  if (!Compact(buf, '/', 4, 7, &kept) || kept != 8) return kRejected;
  const int year = TwoDigits(buf) * 100 + TwoDigits(buf + 2);
  const int month = TwoDigits(buf + 4);
  const int day = TwoDigits(buf + 6);
  // A month outside 1 to 12 is not checked here: its day may be up to 31.
  const int in_month = gregorian::DaysInMonth(gregorian::Year(year), gregorian::Month(month));
  const int largest = in_month == 0 ? 31 : in_month;
  return day > largest ? kRejected : 0;
}

uint16_t CheckTimeText(char* buf) {
  std::size_t kept = 0;
  if (!Compact(buf, ':', 2, 5, &kept) || kept != 6) return kRejected;
  if (TwoDigits(buf) > 23 || TwoDigits(buf + 2) > 59 || TwoDigits(buf + 4) > 59) return kRejected;
  return 0;
}

namespace {

uint16_t ApplyPolicy(int policy, char* buf, const char* zero) {
  if (policy == 1) {
    std::strcpy(buf, zero);
    return 0;
  }
  return policy == 2 ? kRejected : 0;
}

}  // namespace

uint16_t ApplyDateErrorPolicy(char* buf) { return ApplyPolicy(Settings().date_error, buf, "00000000"); }
uint16_t ApplyTimeErrorPolicy(char* buf) { return ApplyPolicy(Settings().time_error, buf, "000000"); }

uint16_t NormaliseDateWithPolicy(char* buf) { return NormaliseDateText(buf) == 0 ? 0 : ApplyDateErrorPolicy(buf); }

uint16_t CheckTimeWithPolicy(char* buf) { return CheckTimeText(buf) == 0 ? 0 : ApplyTimeErrorPolicy(buf); }

}  // namespace tv::fclib
