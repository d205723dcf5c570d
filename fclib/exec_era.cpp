// Executors of SEI2WA, WA2SEI, WYEAR, NENGO, SEI2WA1, SEI2WA1Z and MONTH2:
// Japanese era notation and month names.
//
// The era table is built again whenever the settings file's keys change.
// When any of the settings "Nengou1" to "Nengou10" is set, those entries
// (oldest first, in key order) are the eras and the built-in ones are not
// used; otherwise the four built-in eras are, the last beginning
// 1989-01-08. An entry is 14 bytes: the era name (two code page 932
// characters), its letter, a space and its first day YYYYMMDD; entries from
// the settings file are read at those places as they stand. A date's era is
// the newest whose first day is not after it; the era year counts from 1 in
// the calendar year the era began. An era year below 0 (only from a
// malformed entry) has no two-digit form, like one above 99.
//
// WA2SEI gives its date as a string value, and an era text shorter than
// four bytes (no era-year digits) unchanged.
#include <cstdio>

#include "fclib/crt.h"
#include "fclib/exec_support.h"
#include "fclib/setup.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

constexpr int kMaxEras = 10;
constexpr std::size_t kEntryBytes = 14;

struct Era {
  char bytes[kEntryBytes + 1] = {};  // zero-filled past the entry's own bytes
  const char* name() const { return bytes; }
  std::size_t name_length() const { return strnlen(bytes, 4); }
  int32_t first_year() const {
    char year[5] = {bytes[6], bytes[7], bytes[8], bytes[9], '\0'};
    return Atoi32(year);
  }
};

// Newest first.
struct EraTable {
  Era eras[kMaxEras];
  int count = 0;
};

// Code page 932 texts of the built-in eras, oldest first.
const char* const kBuiltinEras[] = {
    "\x96\xBE\x8E\xA1M 18680908",  // Meiji
    "\x91\xE5\x90\xB3T 19120730",  // Taisho
    "\x8F\xBA\x98\x61S 19261225",  // Showa
    "\x95\xBD\x90\xACH 19890108",  // Heisei
};

constexpr char kYearMark[] = "\x94\x4E";
constexpr char kMonthMark[] = "\x8C\x8E";
constexpr char kDayMark[] = "\x93\xFA";

void ReadEraTable(EraTable* table) {
  char defined[kMaxEras][kEntryBytes + 1] = {};
  int n = 0;
  for (int i = 1; i <= kMaxEras; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "Nengou%d", i);
    if (platform::ReadProfileString(kProfileSection, key, "", defined[n], kEntryBytes + 1) > 0) ++n;
  }
  if (n == 0) {
    for (const char* e : kBuiltinEras) std::memcpy(defined[n++], e, kEntryBytes);
  }
  table->count = n;
  for (int i = 0; i < n; ++i) std::memcpy(table->eras[i].bytes, defined[n - 1 - i], kEntryBytes);
}

// The era table of the kept settings.
const EraTable& Eras() { return FromSettings<EraTable, ReadEraTable>(); }

const Era* EraOf(const EraTable& table, const char* date) {
  for (int i = 0; i < table.count; ++i) {
    if (std::memcmp(table.eras[i].bytes + 6, date, 8) <= 0) return &table.eras[i];
  }
  return nullptr;
}

int32_t EraYear(const Era& era, const char* date) {
  char year[5];
  PieceOf(date, 0, 4, year);
  return Atoi32(year) - era.first_year() + 1;
}

bool HasTwoDigits(int32_t era_year) { return era_year >= 0 && era_year <= 99; }

// The normalised date and its era; false when the normaliser rejects the
// argument (the function then writes nothing).
struct EraDate {
  ArgumentText date;
  const Era* era = nullptr;
  int32_t year = 0;
  explicit EraDate(const unsigned char* value) : date(value) {}
  bool Find() {
    if (NormaliseDateText(date.text) != 0) return false;
    era = EraOf(Eras(), date.text);
    if (era != nullptr) year = EraYear(*era, date.text);
    return true;
  }
  bool Representable() const { return era != nullptr && HasTwoDigits(year); }
  // Writes the era name and the two-digit era year (Representable) to out;
  // returns their length.
  std::size_t Head(char* out) const {
    const std::size_t n = era->name_length();
    std::memcpy(out, era->name(), n);
    out[n] = static_cast<char>('0' + year / 10);
    out[n + 1] = static_cast<char>('0' + year % 10);
    return n + 2;
  }
};

uint16_t Sei2wa(Args args, unsigned char*, Workspace* ws) {
  EraDate e(args[0]);
  if (!e.Find()) return 0;
  if (!e.Representable()) return PutString(ws, TextOf(args[0]));
  char out[16];
  std::size_t n = e.Head(out);
  std::memcpy(out + n, e.date.text + 4, 4);  // MMDD of the eight digits
  return PutString(ws, out, n + 4);
}

// SEI2WA1 and SEI2WA1Z: era name, year, month and day with the marks of
// year, month and day; the Z form shows a leading zero of each as a space.
template <bool kBlankZeros>
uint16_t Sei2waLong(Args args, unsigned char*, Workspace* ws) {
  EraDate e(args[0]);
  if (!e.Find()) return 0;
  if (!e.Representable()) return PutString(ws, TextOf(args[0]));
  char out[24];
  std::size_t n = e.Head(out) - 2;
  // Two digits (the era year's are in place already) and a mark.
  auto part = [&](const char* two_digits, const char* mark) {
    const char tens = two_digits[0], units = two_digits[1];
    out[n] = kBlankZeros && tens == '0' ? ' ' : tens;
    out[n + 1] = units;
    std::memcpy(out + n + 2, mark, 2);
    n += 4;
  };
  part(out + n, kYearMark);
  part(e.date.text + 4, kMonthMark);
  part(e.date.text + 6, kDayMark);
  return PutString(ws, out, n);
}

uint16_t Wyear(Args args, unsigned char*, Workspace* ws) {
  EraDate e(args[0]);
  if (!e.Find()) return 0;
  if (!e.Representable()) {
    PutZero(ws);
    return 0;
  }
  char digits[3] = {static_cast<char>('0' + e.year / 10), static_cast<char>('0' + e.year % 10), '\0'};
  PutDigits(ws, digits);
  return 0;
}

uint16_t Nengo(Args args, unsigned char*, Workspace* ws) {
  EraDate e(args[0]);
  if (!e.Find()) return 0;
  if (e.era == nullptr) return PutString(ws, "", 0);
  return PutString(ws, e.era->name(), e.era->name_length());
}

uint16_t Wa2sei(Args args, unsigned char*, Workspace* ws) {
  const char* text = TextOf(args[0]);
  if (std::strlen(text) < 4) return PutString(ws, text);
  const EraTable& table = Eras();
  for (int i = 0; i < table.count; ++i) {
    const Era& era = table.eras[i];
    if (era.bytes[4] != text[0] || era.bytes[5] != text[1]) continue;
    const int32_t year = era.first_year() + (text[2] - '0') * 10 + (text[3] - '0') - 1;
    char out[kResultSize + 16];
    std::snprintf(out, sizeof out, "%d%s", static_cast<int>(year), text + 4);
    return PutString(ws, out);
  }
  return PutString(ws, text);
}

uint16_t Month2(Args args, unsigned char*, Workspace* ws) {
  ArgumentText date(args[0]);
  if (const uint16_t st = NormaliseDateWithPolicy(date.text); st != 0) return st;
  char piece[3];
  PieceOf(date.text, 4, 2, piece);
  const int32_t month = Atoi32(piece);
  if (month < 1 || month > kMonths) return PutString(ws, "", 0);
  return PutString(ws, Settings().month_names[month - 1]);
}

const ExecutorBinding kEraExecutors[] = {
    {51, Sei2wa}, {52, Wa2sei}, {53, Wyear}, {54, Nengo}, {55, Sei2waLong<false>}, {56, Sei2waLong<true>}, {57, Month2},
};
const ExecutorRegistration kRegistration(kEraExecutors);

}  // namespace
}  // namespace tv::fclib
