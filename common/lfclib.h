#pragma once
// LFCLib: the common library's client of TVFCLib, the decimal library that it
// loads at run time ("TVFCLIB.DLL", found as libTVFCLib.so beside the module
// that carries this code, else through the dynamic linker) and binds by name.
// It wraps the number operations its callers need with the library's error
// convention (LException pointers whose message grows by "@" and the name of
// each function passed) and with the two non-ordinary NUMBER states: NULL
// (state byte 255) and special (254), both with all words zero. The NULL text
// is the one character 0x19.
//
// Members marked "date library" are compiled only into libTVDATE.so
// (tvcommon_date); memgauge's build has the others.
//
// Choices where other users of the class describe it differently: NumToStr,
// NumFromInt64 and NumDiv take references and NumToStr writes the default
// text form (all decimals, trailing zeros dropped), as this class defines
// them; NumToInt64 raises only when the integer text is too long and
// saturates 19-digit values beyond the 64-bit range.
//
// Buffers: every char* output without a size needs NUM_TEXT_SIZE bytes, the
// most TVFCLib's text output writes.
#include <cstdint>

#include "common/lstring.h"
#include "fclib/fcl.h"
#include "fclib/number.h"

// The TVFCLib entry points, in the order the class keeps them.
using FclInitFn = int (*)(void* handle, const int* mode);
using FclCompileFn = uint16_t (*)(FCLCALLBACK, void*, const char*, unsigned char*, uint16_t*);
using FclExecuteFn = uint16_t (*)(FCLCALLBACK, void*, const unsigned char*, unsigned char*);
using FclDebugFn = void (*)();
using FclModeFn = int (*)();
using FclCreateHandleFn = FCLHANDLE (*)();
using FclReleaseHandleFn = void (*)(FCLHANDLE);
using FclCompile2Fn = uint16_t (*)(FCLCALLBACK, void*, const char*, unsigned char*, uint16_t*,
                                   FCLHANDLE);
using FclExecute2Fn = uint16_t (*)(FCLCALLBACK, void*, const unsigned char*, unsigned char*,
                                   FCLHANDLE);
using FclSetModeFn = void (*)(int);
using NumFromStrFn = void (*)(NUMBER*, const char*);
using NumToStrFn = char* (*)(const NUMBER*, char*, int, int);
using NumCompFn = int (*)(const NUMBER*, const NUMBER*);
using NumOutFn = void (*)(NUMBER*);                    // NumZero, NumMin, NumMax
using NumBinaryFn = void (*)(NUMBER*, const NUMBER*);  // NumAdd ... NumDiv, NumCopy
using NumIsZeroFn = int (*)(const NUMBER*);
using NumFromIntFn = void (*)(NUMBER*, int);
using NumFromDblFn = void (*)(NUMBER*, double);
using NumUnaryFn = void (*)(NUMBER*);  // NumNeg, NumInt, NumFrac
using NumCompIntFn = int (*)(const NUMBER*, int);
using NumIntArgFn = void (*)(NUMBER*, int);  // NumInc, NumDec

// X(name, type) for each of the thirty entry points, in binding order.
#define LFCLIB_ENTRY_POINTS(X)                                                   \
  X(FCLINIT, FclInitFn) X(FCLCOMPILE, FclCompileFn) X(FCLEXECUTE, FclExecuteFn)  \
  X(FCLDEBUG, FclDebugFn) X(FCLMODE, FclModeFn)                                  \
  X(FCLCREATEHANDLE, FclCreateHandleFn) X(FCLRELEASEHANDLE, FclReleaseHandleFn)  \
  X(FCLCOMPILE2, FclCompile2Fn) X(FCLEXECUTE2, FclExecute2Fn)                    \
  X(FCLSETMODE, FclSetModeFn) X(NumFromStr, NumFromStrFn)                        \
  X(NumToStr, NumToStrFn) X(NumComp, NumCompFn) X(NumZero, NumOutFn)             \
  X(NumAdd, NumBinaryFn) X(NumSub, NumBinaryFn) X(NumMul, NumBinaryFn)           \
  X(NumDiv, NumBinaryFn) X(NumMin, NumOutFn) X(NumMax, NumOutFn)                 \
  X(NumIsZero, NumIsZeroFn) X(NumFromInt, NumFromIntFn)                          \
  X(NumFromDbl, NumFromDblFn) X(NumNeg, NumUnaryFn) X(NumInt, NumUnaryFn)        \
  X(NumFrac, NumUnaryFn) X(NumCopy, NumBinaryFn) X(NumCompInt, NumCompIntFn)     \
  X(NumInc, NumIntArgFn) X(NumDec, NumIntArgFn)

// Each pointer stays null when TVFCLib does not export the name.
struct LFCLibEntries {
#define LFCLIB_ENTRY_FIELD(name, type) type name = nullptr;
  LFCLIB_ENTRY_POINTS(LFCLIB_ENTRY_FIELD)
#undef LFCLIB_ENTRY_FIELD
};

// A format split by LFCLib::NumtoCharSpilitFormat.
struct NumFormatSplit {
  LString integerPattern;   // as read, every position from the first "0" on as "0"
  LString fractionPattern;  // one "0" per fraction position
  int integerDigits = 0;    // "9" and "0" positions of the integer pattern
  int nines = 0;            // "9" positions before the first "0"
  int zeros = 0;            // the first "0" and every position after it
  int fractionDigits = 0;
  int length = 0;  // the whole format, currency sign and point included
  bool yen = false;
  bool dollar = false;
  bool point = false;
};

// A numeric text split by LFCLib::NumtoCharSpilitValue.
struct NumValueSplit {
  LString integerPart;  // before the first ".", commas included
  LString fraction;     // after the first "."
  int integerDigits = 0;  // integer-part characters other than ","
  int fractionLength = 0;
  bool positive = true;
  bool yen = false;
  bool dollar = false;
  bool point = false;
};

class LFCLib {
 public:
  // Loads and binds TVFCLib; throws LException* when it cannot be loaded.
  LFCLib();

  void LoadFclib();
  void NumZero(NUMBER& n);
  // Builds the number locally: up to three words, exponent 0, low zero words
  // kept.
  void NumFromInt64(int64_t value, NUMBER& out);
  // a := a / b; special wins over NULL; a zero divisor raises "zero div error.".
  void NumDiv(NUMBER& a, const NUMBER& b);
  // "" or "\x19": NULL.
  void NumFromStr(const char* text, NUMBER& out);
  void NumFromDbl(double value, NUMBER& out);
  // out (NUM_TEXT_SIZE bytes): special "", NULL "\x19", else the default text.
  void NumToStr(const NUMBER& n, char* out);

  // Numeric format model of TO_CHAR and TO_NUMERIC, e.g. "$9,990.99".
  void NumtoChar(const NUMBER& number, const LString& format, LString& out);
  void ChartoNum(const LString& value, const LString& format, LString& out);
  void NumtoCharSpilitFormat(const LString& format, NumFormatSplit& parts);
  void NumtoCharSpilitValue(const LString& value, NumValueSplit& parts);

  // In place at ndigit decimal places (negative: tens, hundreds, ...):
  // round half away from zero, trunc toward zero.
  void round(NUMBER& number, int ndigit);
  void trunc(NUMBER& number, int ndigit);

  // Date library: arithmetic. Two-operand operations: special wins, then NULL.
  void NumAdd(NUMBER& a, const NUMBER& b);
  void NumSub(NUMBER& a, const NUMBER& b);
  void NumMul(NUMBER& a, const NUMBER& b);
  void NumFrac(NUMBER& a);
  void NumInt(NUMBER& a);
  void NumFromInt(int value, NUMBER& out);
  // -2 when either is special; NULL sorts after every value; else -1, 0, 1.
  int NumComp(const NUMBER& a, const NUMBER& b);
  int NumABSComp(const NUMBER& a, const NUMBER& b);
  // a := a - b * trunc(a / b); a zero divisor leaves a unchanged.
  void NumMod(NUMBER& a, const NUMBER& b);
  int64_t NumToInt64(const NUMBER& a);

  // Date library: text and digit words.
  // out (NUM_TEXT_SIZE bytes): rounded to 15 significant digits for kind 2,
  // else 33; scientific form when fixed point would be too long.
  void NumToStrEx(int kind, const NUMBER& value, char* out);
  // Rounds to `digits` significant digits (half away from zero); true when
  // the scientific form is to be used.
  bool RoundToDigits(int digits, NUMBER& value, bool normalise);
  // Stores word (0 to 100000000) at index (0 to 5), clearing the words below
  // and carrying a full word upwards.
  void StoreDigitWord(NUMBER& value, int word, int index);
  int CarryPastTop(NUMBER& value);
  int AllWordsZero(const NUMBER& value);
  void DropLowZeroWords(NUMBER& value);

  // Date library: runs a compiled formula, with FCLEXECUTE2 on workspace
  // when one is given, else with FCLEXECUTE, and writes its value as text
  // into out, which needs room for FCL_VALUE_MAX (528) bytes: texts, times
  // and dates as they are, numbers in the default text form (decimal text
  // whenever FCLMODE() is not 0; doubles as "%f" without trailing zeros),
  // logicals as 0 or 1. *type (when type is given) receives the value's
  // type byte. Returns 0, 1009 when the formula divided by zero, or 1: no
  // library or entry point, another failure status, a value that is not of
  // a value type, a number text longer than out holds.
  int FclExecuteToStr(FCLCALLBACK callback, void* context, const unsigned char* compiled, char* out,
                      uint16_t* type, FCLHANDLE workspace);

  // The status word is shared by every thread that uses the object; it is
  // read and written atomically, without ordering.
  int GetStatus() const { return __atomic_load_n(&status_, __ATOMIC_RELAXED); }
  void* GetModule() const { return module_; }
  const LFCLibEntries& GetEntries() const { return entries_; }

 private:
  void SetStatus(int status) { __atomic_store_n(&status_, status, __ATOMIC_RELAXED); }

  int status_ = 0;
  void* module_ = nullptr;
  LFCLibEntries entries_;
};
