// Executors of HOUR, MINT, SEC, TTOC, CTOT, ATIME, CTIME, IDATE and ITIME.
// Times are the six digits HHMMSS; a time argument is copied and passed
// through the time check. HOUR, MINT, SEC and TTOC follow the "TimeError"
// policy on a rejection; ATIME and CTIME return 1003.
//
// ATIME and CTIME compute in 32-bit integers: a number argument, a day
// count times 86400 or a sum outside that range returns 1003. IDATE and
// ITIME give the date and time the library was loaded at.
#include <cstdio>

#include "fclib/crt.h"
#include "fclib/exec_support.h"
#include "fclib/setup.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

constexpr int32_t kDaySeconds = 86400;

int32_t TwoDigits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// Seconds of a checked six-digit time.
int32_t SecondsOf(const char* t) { return TwoDigits(t) * 3600 + TwoDigits(t + 2) * 60 + TwoDigits(t + 4); }

bool Fits(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

uint16_t PutTime(Workspace* ws, int32_t h, int32_t m, int32_t s) {
  char out[40];
  std::snprintf(out, sizeof out, "%02d%02d%02d", static_cast<int>(h), static_cast<int>(m), static_cast<int>(s));
  return PutText(ws, FCL_TIME, out, std::strlen(out));
}

// HOUR, MINT, SEC: two digits of the checked time (fewer where the policy
// left a shorter text).
template <std::size_t kOffset>
uint16_t TimePart(Args args, unsigned char*, Workspace* ws) {
  ArgumentText time(args[0]);
  if (const uint16_t st = CheckTimeWithPolicy(time.text); st != 0) return st;
  char piece[3];
  PieceOf(time.text, kOffset, 2, piece);
  PutDigits(ws, piece);
  return 0;
}

// Pairs that the policy left short are padded on the left with spaces.
uint16_t Ttoc(Args args, unsigned char*, Workspace* ws) {
  return PutCheckedPieces(ws, args[0], CheckTimeText, Settings().time_error, {2, 2, 2}, ':', 2);
}

// A rejected text gives eight zeros, not the six of the empty time.
uint16_t Ctot(Args args, unsigned char*, Workspace* ws) {
  return PutCheckedOrZeros(ws, args[0], CheckTimeText, FCL_TIME);
}

uint16_t Atime(Args args, unsigned char*, Workspace* ws) {
  ArgumentText time(args[0]);
  if (CheckTimeText(time.text) != 0) return FCL_ERR_TYPE;
  int32_t n = 0;
  if (!Int32Of(ws, args[1], &n)) return FCL_ERR_TYPE;
  const int64_t sum = int64_t{SecondsOf(time.text)} + n;
  if (!Fits(sum)) return FCL_ERR_TYPE;
  int32_t t = static_cast<int32_t>(sum) % kDaySeconds;
  if (t < 0) t += kDaySeconds;
  return PutTime(ws, t / 3600, t / 60 % 60, t % 60);
}

uint16_t Ctime(Args args, unsigned char* result, Workspace* ws) {
  const bool days = ArgumentCount(result) == 3;
  ArgumentText a(args[0]), b(args[1]);
  if (CheckTimeText(a.text) != 0 || CheckTimeText(b.text) != 0) return FCL_ERR_TYPE;
  int64_t d = int64_t{SecondsOf(a.text)} - SecondsOf(b.text);
  if (days) {
    int32_t n = 0;
    if (!Int32Of(ws, args[2], &n)) return FCL_ERR_TYPE;
    const int64_t shift = int64_t{n} * kDaySeconds;
    if (!Fits(shift)) return FCL_ERR_TYPE;
    d += shift;
    if (!Fits(d)) return FCL_ERR_TYPE;
  }
  PutDoubleNumber(ws, static_cast<double>(d));
  return 0;
}

uint16_t Idate(Args, unsigned char*, Workspace* ws) {
  const platform::LocalTime& t = Settings().load_date;
  char out[40];
  std::snprintf(out, sizeof out, "%04d%02d%02d", t.year, t.month, t.day);
  return PutText(ws, FCL_DATE, out, std::strlen(out));
}

uint16_t Itime(Args, unsigned char*, Workspace* ws) {
  const platform::LocalTime& t = Settings().load_time;
  return PutTime(ws, t.hour, t.minute, t.second);
}

const ExecutorBinding kTimeExecutors[] = {
    {58, TimePart<0>}, {59, TimePart<2>}, {60, TimePart<4>}, {61, Ttoc},  {62, Ctot},
    {63, Atime},       {64, Ctime},       {65, Ctime},       {91, Idate}, {92, Itime},
};
const ExecutorRegistration kRegistration(kTimeExecutors);

}  // namespace
}  // namespace tv::fclib
