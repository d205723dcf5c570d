#pragma once
// Character-aware string functions over UTF-8 text: character length and
// width, case mapping (ASCII and full-width Latin letters), INITCAP, padding,
// trimming, INSTR and a width-limited prefix; and the current local time as
// a 20-digit text.
//
// Character length comes from the lead byte: below 0x80 one byte, 0xC0-0xDF
// two, 0xE0-0xEF three, 0xF0 and above four. A byte 0x80-0xBF where a
// character begins, or a sequence longer than the text that holds it, raises
// LException 0x800C0007 "Unknown character code is included.".
//
// Width: one-byte characters 1, two-byte 2, half-width katakana (U+FF65 to
// U+FF9F) 1; other three-byte characters 3 and four-byte ones 4, or both 2
// when the double-byte flag is set.
//
// Errors are LException pointers carrying each function's name in their
// trail. Callers pass an empty out string; results are appended to it.
#include "common/lstring.h"

// Byte length of the character at p (a zero-terminated text).
int gUTF8HowBytes_Char(const char* p);
// Byte length of the character at p; width receives its width, byteWidth
// being the opposite of the double-byte flag.
int gStr_HowBytes_Char(const unsigned char* p, bool byteWidth, int* width);
// The longest run of whole characters from the start of the text whose width
// sum does not exceed length; returns that width. The run always begins at
// the first character: start is not used.
int gStr_Midb(const LString& text, int start, int length, bool doubleByte, LString& out);

void gStr_LCase(const LString& text, LString& out);
void gStr_UCase(const LString& text, LString& out);
void gStr_InitCap(const LString& text, LString& out);

// Pads to length width units: remainder blanks, the (cut) pad repeated, then
// the text (LPad) or the text, the repeated pad, the blanks (RPad). A null or
// empty pad pads with blanks.
void gStr_LPad(const LString& text, int length, const LString* pad, bool doubleByte, LString& out);
void gStr_RPad(const LString& text, int length, const LString* pad, bool doubleByte, LString& out);

// Removes leading (trailing) repetitions of the trim text, blanks when none is
// given. The text is read up to its first zero byte.
void gStr_LTrim(const LString& text, const LString* trim, LString& out);
void gStr_RTrim(const LString& text, const LString* trim, LString& out);

// 1-based character position of the occurrence-th match of search, counted
// from the character position (negative: from the end, searching backwards);
// 0 when there is none or occurrence is below 1.
int gStr_InStr(const LString& text, const LString& search, int position, int occurrence);

// The local time as YYYYMMDDHHMISS followed by six digits of microseconds.
void gGetCurrentTimstamp(LString& out);
