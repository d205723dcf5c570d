#pragma once
// String replacement and general text functions of the date library's
// utility layer. Functions that write into a char* with no size need an out
// buffer of at least strlen(src) + 1 bytes.
#include <cstddef>
#include <vector>

#include "common/lstring.h"

// Replaces every occurrence of search, left to right, never re-scanning the
// inserted text; an empty search or replacement leaves s unchanged.
LString& gReplaceString(LString& s, LString search, LString replacement);
// out = src with every occurrence of search replaced (removed when
// replacement is null); an empty search leaves out equal to src.
LString& gStr_Replace(const LString& src, const LString& search, const LString* replacement, LString& out);
// text with every target character outside quoted sections written as
// replacement; a quoted section runs from a quote character to the same one.
LString ReplaceString(const char* text, const std::vector<char>& targets, char replacement,
                      const std::vector<char>& quotes);

// Appends a substring counted in UTF-8 characters (start 1-based, 0 the
// first, negative from the end; negative length: the rest); returns the
// number of characters taken.
int gStr_Mid(const LString& source, int start, int length, LString& out);

// Shape tests for numeric and integer texts; the NULL text 0x19 passes both.
int gIsNumericText(const char* text);
int gIsIntegerText(const char* text);

int gStrNICmp(const char* a, const char* b, std::size_t n);
int gStrNCmp(const char* a, const char* b, std::size_t n);
int gStrICmp(const char* a, const char* b);
char* gStrUpper(const char* src, char* out);
char* gStrRemoveChars(const char* src, char* out, const char* set);
int gTrimRightBlanks(const char* src, LString& out);
int gTrimLeftBlanks(const char* src, LString& out);
const char* gStrAfterChar(const char* text, char c);
char* gDigitsOnly(const char* src, char* out);
int gCountChar(const LString& s, char c);
const char* gNextUtf8Char(const char* p);
// Removes control characters 0x00-0x1F except tab, line feed and carriage
// return; 1 when something was removed.
int gRemoveControlChars(LString& s);
// Copies the first n bytes of src without control characters into buffer
// when there are any (answer 1); otherwise buffer holds "" (answer 0).
int gCopyWithoutControlChars(const char* src, std::size_t n, std::vector<char>& buffer);
const char* gStrIStr(const char* text, const char* search);
// 0 when format holds exactly one "%s" and no other conversion; else -1.
int gCheckOneStringFormat(const char* format);
LString& gUndoubleChar(const LString& s, char c, LString& out);
int gFindNth(const LString& s, const LString& search, int start, int n);
int gRFindNth(const LString& s, const LString& search, int start, int n);
