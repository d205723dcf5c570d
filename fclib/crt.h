#pragma once
// The library's own stand-ins for the platform functions its formula
// language was written against: the byte rules of code page 932 (the
// double-byte code page the formula texts use), classification in the "C"
// locale, and the conversions atoi, _fcvt, _itoa and atof under fixed
// rules.
//
// Code page 932: lead bytes are 0x81 to 0x9F and 0xE0 to 0xFC; single bytes
// are 0x00 to 0x7F and 0xA1 to 0xDF; 0x80, 0xA0 and 0xFD to 0xFF are
// illegal where a character begins. Any byte after a lead byte, other than
// the terminating zero, is taken as its trail byte.
#include <cstddef>
#include <cstdint>

namespace tv::fclib {

enum class ByteType { kSingle, kLead, kTrail, kIllegal };

inline bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
// The class of a byte where a character begins (_mbbtype with state 0).
inline ByteType StartByteType(unsigned char c) {
  if (IsLeadByte(c)) return ByteType::kLead;
  if (c == 0x80 || c == 0xA0 || c >= 0xFD) return ByteType::kIllegal;
  return ByteType::kSingle;
}
// The class of text[index], scanning the text from its start (_mbsbtype).
// length is the text's byte length; an index at or past it is kIllegal.
ByteType ByteTypeAt(const unsigned char* text, std::size_t length, std::size_t index);

// Character-wise comparison (_mbscmp): a single byte counts with its value, a
// double-byte character as lead × 256 + trail; a prefix is smaller.
int CompareText(const char* a, const char* b);

// "C" locale classification of one byte.
inline bool IsCntrl(unsigned char c) { return c < 0x20 || c == 0x7F; }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
inline bool IsPunct(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// atoi with 32-bit results: blanks, sign, digits; values beyond the int32
// range saturate at its ends.
int32_t Atoi32(const char* text);
// A double truncated toward zero to int32: larger values give INT32_MAX,
// smaller ones and not-a-number INT32_MIN.
int32_t TruncToInt32(double value);
// Text to double by the decimal grammar of the C library's conversion, in
// the "C" locale whatever the process locale: leading white space, an
// optional sign, digits with an optional fraction, an optional exponent;
// reading stops where the grammar ends, and a text without a number
// (hexadecimal, infinities and not-a-number included) gives 0.
double TextToDouble(const char* text);

// _fcvt: the digits of |value| rounded to `decimals` places (half away from
// zero, from its 17 significant digits), without leading zeros; *point is
// the position of the decimal point in them (zero or negative below 1),
// *negative is set for a value below zero. A value that rounds to zero has
// no digits and a point of -decimals. digits needs kFcvtSize bytes;
// decimals are bounded to 0 .. kFcvtMaxDecimals.
inline constexpr std::size_t kFcvtSize = 1024;
inline constexpr int kFcvtMaxDecimals = 512;
void Fcvt(double value, int decimals, char* digits, int* point, bool* negative);
// 10^e: exactly rounded from a table for |e| <= 22 (where std::pow gives
// the same), else std::pow.
double PowerOfTen(int64_t e);

// _itoa in base 10; out needs 12 bytes. Returns out.
char* Itoa(int32_t value, char* out);

}  // namespace tv::fclib
