#pragma once
// Public C interface of the formula language of TVFCLib: a host compiles a
// formula once into a compiled form and executes that form many times,
// supplying field and variable values through its callback.
//
// Values. A value is a type byte followed by its payload: FCL_STRING text,
// FCL_NUMBER an 8-byte little-endian double in number mode 0 (FCLMODE) or a
// decimal text in any other mode, FCL_LOGICAL one byte 0 or 1, FCL_TIME the
// text HHMMSS, FCL_DATE the text YYYYMMDD; texts are zero-terminated.
//
// Callback. status = callback(context, name, datum, kind). At compile time
// datum is null and *kind is preset to FCL_FIELD ([name]) or FCL_VARIABLE
// (a plain name): answer 0 and store the name's value type in the low byte
// of *kind, any other status when the name is unknown. At execution datum is
// a buffer of FCL_DATUM_SIZE bytes: answer 0, write the value and set *kind
// to its type (low byte) and its representation (high byte: 0x10 u8, 0x90
// i8, 0x20 u16, 0xA0 i16, 0x40 u32, 0xC0 i32, 0x80 double, anything else a
// zero-terminated text, which must end within the buffer). The aggregate
// functions call the callback with their own first argument in place of
// the context: a pointer to a uint32_t request code (3 probe, 2 next datum)
// for COUNT, SUM, AVG, MIN and MAX, the function's name text ("COUNT" ...
// "MAX") for their P forms; a host without aggregate data answers those
// calls with status 0 and *kind 0xFFFF. Their data are those of the field
// or variable referred to just before the call; the name is "" for the
// probe, and *kind holds that field's type on the first call of a loop and
// the last reply's kind after that.
// - Probe (not COUNT): status 0xFFFE computes as the P form, 0xFFFF goes
//   on as COUNT ... MAX, any other status gives no result.
// - COUNT ... MAX keep a slot per call of the function, from one execution
//   to the next: a status of 0xFFFF asks again, any other status is the
//   pass code; a pass code other than the last one starts the function's
//   slots at the first again. *kind 0xFFFE ends and keeps the slot, 0xFFFF
//   ends and clears it; each end moves to the function's next slot. Past
//   its last slot (COUNT: 64) the function gives the number zero with the
//   pass code as the status.
// - P forms: a status other than 0 asks again; *kind 0xFFFF ends.
// - Any other *kind is a datum, read as a number of the representation its
//   high byte names whatever its low byte says; a text datum must end
//   within the datum buffer (else FCL_ERR_NAME). COUNT and PCOUNT only
//   count. AVG and PAVG of no datum give 0/0 (not a number) in number mode
//   0. The slots are process-wide and not locked.
//
// Sizes. A formula text holds at most FCL_TEXT_MAX characters and its
// compiled form at most FCL_CODE_MAX bytes; longer ones, and more than 15
// function calls open at once, fail with FCL_ERR_LIMIT. The out buffer of
// FCLCOMPILE and FCLCOMPILE2 needs room for FCL_CODE_MAX bytes, the result
// buffer of FCLEXECUTE and FCLEXECUTE2 for FCL_VALUE_MAX bytes. No text value
// grows beyond FCL_STRING_MAX bytes (FCL_ERR_LENGTH).
//
// Statuses (0 is success): FCL_ERR_SYNTAX 1001 malformed token or formula;
// FCL_ERR_FUNCTION 1002 unknown function, bad record number; FCL_ERR_TYPE
// 1003 argument type or count; FCL_ERR_LENGTH 1004 text too long;
// FCL_ERR_NAME 1005 a name or datum the host refused or garbled;
// FCL_ERR_LIMIT 1006 a size or stack limit; FCL_ERR_CODE 1007 a damaged
// compiled form, also a null workspace or compiled form; FCL_ERR_POOL 1008
// compile node pool full; FCL_ERR_ZERO_DIVIDE 1009. After a failed
// compilation out holds the empty formula's form (7 bytes); after a failed
// execution result holds the empty value of the formula's type.
//
// Ownership. A workspace comes from FCLCREATEHANDLE and is the caller's,
// released with FCLRELEASEHANDLE; it holds no formula between calls (one
// workspace may compile and run many). The text, compiled form and result
// buffers are the caller's; the library keeps no pointer to them after the
// call returns. The callback's name and datum pointers are valid during the
// callback only.
//
// Number mode. After loading, FCLMODE() is 0: FCL_NUMBER values are doubles.
// FCLSETMODE with any other value makes them decimal texts, computed as
// NUMBERs (fclib/number.h). A compiled form keeps the mode it was compiled
// in: run it in that mode.
//
// Texts are bytes, read by the rules of code page 932 (the double-byte code
// page of the formula texts), not UTF-8: a byte 0x81..0x9F or 0xE0..0xFC
// and the byte after it are one character to the string functions, every
// other byte one, and LEN counts bytes (LEN of the UTF-8 "é" is 2). The
// built-in texts (era names, the date characters of the era functions) are
// code page 932. Function names are ASCII, matched without regard to case.
//
// Threads. FCLCOMPILE and FCLEXECUTE share one static workspace and must not
// overlap; FCLCOMPILE2 and FCLEXECUTE2 on distinct workspaces may run in
// parallel. The number mode must not change while formulas run, nor FCLINIT
// run (fclib/number.h).
//
// Settings. The library reads section [Fclib] of the settings file
// "RIZIVIVI.INI" (lines "Key=Value", ";" comments; the file name, section
// and keys matched without regard to case) in the folder named by the
// environment variable TVFCLIB_WINDIR, else in /etc; without the file every
// key takes its default. When it is loaded the library reads
//   Month      twelve month names for MONTH2, separated by commas (default
//              "Jan" ... "Dec"; a month without a name keeps its own);
//   DateError, TimeError  what a date or time function does with a malformed
//              argument: 1 (default) takes it as 00000000 or 000000, 2 fails
//              with FCL_ERR_TYPE, any other value goes on with the text;
// at FCLINIT with mode 1 the aggregate capacities SumSize, AvgSize, MinSize
// and MaxSize (default 10); and at each use, again whenever the file
// changes,
//   ZeroYear   1: a two-digit year is 19YY; otherwise 80..99 are 19YY and
//              00..79 20YY;
//   Nengou1 ... Nengou10  the Japanese eras, oldest first, replacing the
//              four built-in ones (Meiji to Heisei) when any is set. An entry
//              is 14 bytes at fixed places: the era name in bytes 0-3 (two
//              code page 932 characters), its letter in byte 4, a blank in
//              byte 5 and its first day YYYYMMDD in bytes 6-13. The entries
//              are not checked: a shorter or differently laid out one
//              ("AB 20190501") gives a wrong name, letter and first day
//              without any error; bytes past the 14th are dropped;
//   MinusMark  FORMAT's minus marks, separated by commas (read once, at the
//              first FORMAT).
#include <stdint.h>

#include "platform/export.h"

#define FCL_STRING 1
#define FCL_NUMBER 2
#define FCL_LOGICAL 4
#define FCL_TIME 8
#define FCL_DATE 16
#define FCL_FIELD 32
#define FCL_VARIABLE 64
#define FCL_CALL 128

#define FCL_TEXT_MAX 527
#define FCL_CODE_MAX 528
#define FCL_VALUE_MAX 528
#define FCL_DATUM_SIZE 518
#define FCL_STRING_MAX 512

#define FCL_ERR_SYNTAX 1001
#define FCL_ERR_FUNCTION 1002
#define FCL_ERR_TYPE 1003
#define FCL_ERR_LENGTH 1004
#define FCL_ERR_NAME 1005
#define FCL_ERR_LIMIT 1006
#define FCL_ERR_CODE 1007
#define FCL_ERR_POOL 1008
#define FCL_ERR_ZERO_DIVIDE 1009

// A C header: it compiles as C (C11) and as C++.

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t (*FCLCALLBACK)(void* context, const char* name, void* datum, uint16_t* kind);
typedef void* FCLHANDLE;

// A zero-filled workspace, or null when memory runs out. The caller releases
// it with FCLRELEASEHANDLE.
TV_EXPORT FCLHANDLE FCLCREATEHANDLE(void);
// Null is accepted and ignored. The workspace must not be in use.
TV_EXPORT void FCLRELEASEHANDLE(FCLHANDLE workspace);

// out (FCL_CODE_MAX bytes) and out_length may be null.
TV_EXPORT uint16_t FCLCOMPILE(FCLCALLBACK callback, void* context, const char* text, unsigned char* out,
                              uint16_t* out_length);
TV_EXPORT uint16_t FCLCOMPILE2(FCLCALLBACK callback, void* context, const char* text, unsigned char* out,
                               uint16_t* out_length, FCLHANDLE workspace);

// result (FCL_VALUE_MAX bytes) may be null.
TV_EXPORT uint16_t FCLEXECUTE(FCLCALLBACK callback, void* context, const unsigned char* compiled,
                              unsigned char* result);
TV_EXPORT uint16_t FCLEXECUTE2(FCLCALLBACK callback, void* context, const unsigned char* compiled,
                               unsigned char* result, FCLHANDLE workspace);

#ifdef __cplusplus
}  // extern "C"
#endif
