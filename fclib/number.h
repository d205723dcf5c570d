#pragma once
// Public C interface of TVFCLib: the 28-byte decimal NUMBER, the Num* number
// functions and the library set-up entry points. Clients usually bind these by
// name (dlsym); the declarations below give the exact signatures.
//
// Number modes. After loading, the library computes in decimal mode
// (NumType() == 5, NumSize() == 28). NumSetup(1) or any mode but 5 switches to
// double mode, where every NUMBER* argument points to one 8-byte double.
//
// Errors. The number functions have no error return. In decimal mode an
// error is reported in the result itself: the result becomes the special
// value, 28 zero bytes with state NUM_STATE_SPECIAL (254). This happens when
//   - a result would need an exponent above 127 (text such as "1e2000", a
//     product, quotient or sum too large for the form);
//   - NumFromDbl gets an infinity or a not-a-number;
//   - an operand of NumAdd, NumSub, NumMul, NumDiv, NumNeg, NumInt, NumFrac,
//     NumInc or NumDec is itself special, or is malformed (word count above
//     6, or a word in use of 100000000 or more).
// A result too small for the form (exponent below -128) is truncated toward
// zero like every other decimal result: its words below position -128 are
// cut off. NumComp and NumCompInt answer 0 for a malformed operand, NumToStr
// writes the empty text for one. The state byte is otherwise not read:
// NULL (255) and special values have no words and compute and print as zero.
// Null pointers are accepted everywhere and do nothing (NumComp answers 0).
//
// Text output. NumToStr writes at most NUM_TEXT_MAX characters and a
// terminating zero (NUM_TEXT_SIZE bytes) into out; zeros that a large
// decimals argument asks for stop at that limit.
//
// Arithmetic truncates: a result that needs more than six words keeps its
// six top words, cut toward zero, never rounded (1 / 3 is 0.333... with 44
// threes); NumDiv by zero gives zero.
//
// Texts are bytes: the numbers are read and written in ASCII digits, "-",
// "+", "." and "e", whatever the process locale.
//
// Threads. The functions keep no state but the number mode: any number of
// threads may compute at once on distinct NUMBERs (a NUMBER that one thread
// writes must not be read by another meanwhile). NumSetup, FCLSETMODE and
// FCLINIT change process-wide state without a lock: call them before other
// threads compute.
//
// A C header: it compiles as C (C11) and as C++.
#include <stddef.h>
#include <stdint.h>

#include "platform/export.h"

#define NUM_MAX_WORDS 6
#define NUM_WORD_BASE 100000000u
#define NUM_STATE_NULL 255
#define NUM_STATE_SPECIAL 254
#define NUM_TEXT_MAX 1100
#define NUM_TEXT_SIZE (NUM_TEXT_MAX + 1)

#ifdef __cplusplus
extern "C" {
#endif

// value = (-1)^sign * sum over i < count of word[i] * (10^8)^(i + exponent)
typedef struct NUMBER {
  uint8_t count;     // digit words in use, 0..6; 0 is the value zero
  uint8_t sign;      // 1 negative, 0 positive; zero is positive
  int8_t exponent;   // position of word 0, in words
  uint8_t state;     // 0 ordinary; clients use 255 NULL, 254 special
  uint32_t word[NUM_MAX_WORDS];  // base 10^8 digits, least significant first
} NUMBER;

#ifdef __cplusplus
static_assert(sizeof(NUMBER) == 28, "NUMBER is 28 bytes");
static_assert(offsetof(NUMBER, count) == 0, "word count at 0");
static_assert(offsetof(NUMBER, sign) == 1, "sign at 1");
static_assert(offsetof(NUMBER, exponent) == 2, "exponent at 2");
static_assert(offsetof(NUMBER, state) == 3, "state at 3");
static_assert(offsetof(NUMBER, word) == 4, "words at 4");
#else
_Static_assert(sizeof(NUMBER) == 28, "NUMBER is 28 bytes");
_Static_assert(offsetof(NUMBER, word) == 4, "words at 4");
#endif

// Mode and table.
TV_EXPORT void NumSetup(int mode);
TV_EXPORT int NumType(void);
TV_EXPORT int NumSize(void);

// Conversions.
// *out = the number a text begins with: blanks (spaces only), an optional
// sign right before the digits, digits, optionally "." and fraction digits,
// optionally "e" or "E" and a decimal exponent. Reading stops silently at
// the first character that does not fit, and the value is what was read up
// to there: "12.5abc" is 12.5; "abc", "", "- 5" and a null text are zero.
// Digits the form cannot hold are cut, never rounded: the six top groups of
// eight digits counted from the point are kept (a 53-digit integer loses
// its lowest eight digits), and the fraction fills what the integer part
// leaves of the six words.
TV_EXPORT void NumFromStr(NUMBER* out, const char* text);
TV_EXPORT void NumFromInt(NUMBER* out, int value);
// By way of the double's "%.15e" text (16 significant digits), so 0.1
// gives exactly 0.1.
TV_EXPORT void NumFromDbl(NUMBER* out, double value);
// Writes value as text into out (NUM_TEXT_SIZE bytes) and returns out. A
// null out writes nothing, a null value the empty text.
// form <= 0: fixed point ("-123.45"), with decimals:
//   negative: every decimal, trailing zeros dropped;
//   0: the integer part: the decimals are cut, never rounded (123.45 gives
//      "123", -0.5 gives "0");
//   n > 0: at most n decimals, cut, never rounded (123.45 with 1 gives
//      "123.4"); form 0 pads with zeros to exactly n ("123.00" for 123 with
//      2), a negative form drops trailing zeros instead.
// form 2147483647: scientific ("1.2345e2"); any other form > 0: digits and
// exponent ("12345000000e-8"); decimals do not apply to these.
// In double mode the value is formatted by gTVdtoa: "%.15e" for form > 0,
// else fixed point with the decimals (15 when negative), then as above.
TV_EXPORT char* NumToStr(const NUMBER* value, char* out, int form, int decimals);

// Comparison: -1 when a < b, 1 when a > b, else 0 (also for a null pointer).
TV_EXPORT int NumComp(const NUMBER* a, const NUMBER* b);
TV_EXPORT int NumCompInt(const NUMBER* a, int n);
TV_EXPORT int NumIsZero(const NUMBER* a);

// Constants.
TV_EXPORT void NumZero(NUMBER* a);
TV_EXPORT void NumMin(NUMBER* out);
TV_EXPORT void NumMax(NUMBER* out);

// In place: a := f(a).
TV_EXPORT void NumNeg(NUMBER* a);
TV_EXPORT void NumInt(NUMBER* a);
TV_EXPORT void NumFrac(NUMBER* a);

// In place: a := a op b.
TV_EXPORT void NumAdd(NUMBER* a, const NUMBER* b);
TV_EXPORT void NumSub(NUMBER* a, const NUMBER* b);
TV_EXPORT void NumMul(NUMBER* a, const NUMBER* b);
TV_EXPORT void NumDiv(NUMBER* a, const NUMBER* b);
TV_EXPORT void NumInc(NUMBER* a, int n);
TV_EXPORT void NumDec(NUMBER* a, int n);
TV_EXPORT void NumCopy(NUMBER* dst, const NUMBER* src);

// Library set-up.
TV_EXPORT int LoadMPL32(void);
TV_EXPORT void FreeMPL32(void);
TV_EXPORT int FCLMODE(void);
TV_EXPORT void FCLSETMODE(int mode);
// handle is not used. *mode: 1 allocate the aggregate slot arrays from the
// profile, 2 release them, 3 nothing, other values use the built-in arrays.
// A null mode does nothing. Always returns 1.
TV_EXPORT int FCLINIT(void* handle, const int* mode);

#ifdef __cplusplus
}  // extern "C"
#endif
