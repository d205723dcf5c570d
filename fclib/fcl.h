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
// calls with status 0 and *kind 0xFFFF (fclib/exec_aggregate.cpp gives the
// protocol).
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
// Threads. FCLCOMPILE and FCLEXECUTE share one static workspace and must not
// overlap; FCLCOMPILE2 and FCLEXECUTE2 on distinct workspaces may run in
// parallel. The number mode must not change while formulas run.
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

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t (*FCLCALLBACK)(void* context, const char* name, void* datum, uint16_t* kind);
typedef void* FCLHANDLE;

// A zero-filled workspace, or null when memory runs out.
TV_EXPORT FCLHANDLE FCLCREATEHANDLE(void);
// Null is accepted and ignored.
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
