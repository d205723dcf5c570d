#pragma once
// Escaping, CSV lines, field and settings-line splitting and the user text
// split of the date library's utility layer. Functions that raise throw
// LException* in the library's way: one passing through gets the function's
// name appended; a standard exception becomes a new LException (0x9005FFFF,
// 0x900AFFFF for ParseLDAPUser) whose message is the function's prefix and
// the exception's text.
//
// Outputs without a size: gGetField's out needs strlen(text) + 1 bytes,
// gParseIniLine's key and value strlen(line) + 1 bytes each.
#include "common/lstring.h"

// out = every byte of in as "\x" and two lower-case hex digits.
void gToPyHexEscape(LString& out, const LString& in);
// With wrap: quote, in with each double quote character doubled, quote.
// Without: in unchanged.
void gToCsvDblQuoteEscape(LString& out, const LString& in, const LString& quote, bool wrap);
// One CSV line of count fields, separated by ",", ended by "\r\n": fields of
// type 2, 3 or 7 as their text (a null value as nothing), the others
// between double quotes with inner double quotes doubled (a null value as
// two double quotes).
void gFormatStrToCsv(LString& out, int count, const char* values[], const int types[]);

// The index-th field (from 0) of text between any of the delimiter
// characters; its length, or -1 (out "") for a negative index or a missing
// field.
int gGetField(const char* text, int index, const char* delimiters, char* out);
// The index-th field of a CSV line, delimiters inside double quotes not
// counting, cut of blanks (spaces and tabs) on both ends and then of one
// leading and one trailing double quote; its length. An empty line: 0 with
// an empty out; a negative index or a missing field: -1.
int gGetCsvField(const char* line, int index, const char* delimiters, LString& out);
// A settings line without the characters of removed: 0 for an empty
// result, a comment ("//" or ";") or, with sections, a "[...]" line; -1
// with key = the result when it has no "="; else 1 with key = the result up
// to its first "=" and value = the line as given from after its first
// double quote (without one, after its first "=") up to its last double
// quote when that comes later (else to the end).
int gParseIniLine(const char* line, const char* removed, char* key, char* value, bool sections);

// A text without "|": domain "<local>", user the text. With one: domain the
// text after the first "|", user the text before it in upper case.
void ParseLDAPUser(const char* text, LString& domain, LString& user);
