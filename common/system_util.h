#pragma once
// Path pieces, file and file-system queries, the processor count and the
// date-number texts of the date library's utility layer. Functions that
// raise throw LException* in the library's way (see common/csv_text.h);
// their standard exceptions become 0x9005FFFF with the function's prefix.
//
// Outputs without a size: gGetDirName's and gGetBaseName's out need
// strlen(path) + 1 bytes, gPathToDottedName's strlen(path) + 2,
// gNormalizeDateNumber's kDateNumberTextSize.
#include "common/lstring.h"

// The text before the last "/" (without one, before the last "\"); its
// length. No separator: "" and 0.
int gGetDirName(const char* path, char* out);
// The last component (after the last "/", else after the last "\", else the
// whole path) up to its last "."; its length.
int gGetBaseName(const char* path, char* out);
// The base names of the file's directory and of the file, joined by ".":
// data/sales/orders.csv gives sales.orders. Returns out.
char* gPathToDottedName(const char* path, char* out);

// 1 when dir/name exists, else 0; 0 also when dir or name holds nothing but
// blanks and tabs, or when name would leave dir (it holds "/" or is "..").
int gFileExists(const char* dir, const char* name);
// Deletes everything inside dir (a UTF-8 path), depth first; dir itself
// stays. Symbolic links are deleted as links and never followed, at any
// level, and dir itself must not be one. 0, or -1 when dir cannot be
// listed; entries that cannot be deleted stay.
int gFileDeleteAll(const char* dir);
// 1 when the path's file system is NTFS or cannot be asked, else 0.
int gCheckFileSystem(const char* path);
// The logical processors this process may run on.
int gGetLogicalProcessorCount();

// out = the local date and time as 14 digits YYYYMMDDHHMISS.
void gGetCurrentDate(LString& out);
// A 17-digit text YYYYMMDDHHMISSmmm with its fields normalised as the C
// run-time's local-time conversion does (a second of 60 is the next
// minute); a null text raises 0x9005FFFF "date_time_str is NULL.", any
// other text, or a time that cannot be represented, raises code with the
// text as its message.
void gStr_NormalizeDateTime(LString& out, int code, const char* text);

// The widest out gNormalizeDateNumber writes: kMaxDateNumberWidth digits
// (an int64 has at most 19), a sign and the terminator.
inline constexpr int kMaxDateNumberWidth = 20;
inline constexpr int kDateNumberTextSize = kMaxDateNumberWidth + 2;
// Reads a date as digit groups (with signs, "-" makes it negative and "+"
// positive; any other non-digit ends a group): six groups
// YY..MM..DD..HH..MI..SS, four, three or two groups, or one group of 4 (a
// year, times 100), 6, 8 or 14 digits; any other shape, or a value beyond
// the 64-bit range, is 0. With width 8 a positive value of three groups
// whose first is below 100, or of six digits, gets its century (19 above
// 799999, else 20). out (when given) receives the signed value
// left-aligned with at least width digits, width bounded to 1 ..
// kMaxDateNumberWidth. Returns the value without its sign.
long long gNormalizeDateNumber(const char* text, int width, bool signs, char* out);
