#pragma once
// What every function of the date library shares: its error codes, its
// catch conventions, the calendar constants, the digit test, the
// process-wide decimal client and the module patterns.
#include <cstdint>
#include <utility>

#include "common/lguard.h"

class LFCLib;
namespace re2 {
class RE2;
}

namespace tvdate {

inline constexpr int kFormatError = static_cast<int>(0x80006000u);  // format or layout
inline constexpr int kValueError = static_cast<int>(0x80006001u);   // value or text
inline constexpr int kIntervalRangeError = static_cast<int>(0x80006005u);
inline constexpr int kArgumentError = static_cast<int>(0x8000B006u);  // function argument
inline constexpr int kUnknownError = static_cast<int>(0x9005FFFFu);
inline constexpr char kNullText[] = "\x19";  // the text form of NULL

// Throws a new LException (released by the final catcher).
[[noreturn]] void Raise(int code, const char* message);

// The catch convention around a function body: an LException passing
// through gets trail appended; any other standard exception becomes
// 0x9005FFFF "unknown exception." followed by its text, with trail appended.
// trail is "TVDATE::" and the function's name (or the bare name where the
// function's own trail is bare).
template <class Body>
decltype(auto) Guard(const char* trail, Body&& body) {
  return LGuard(trail, kUnknownError, "unknown exception.", true, std::forward<Body>(body));
}

// The catch convention of the LDATELib members: as Guard, with the
// members' own "Unknown Exception." text.
template <class Body>
decltype(auto) MemberGuard(const char* trail, Body&& body) {
  return LGuard(trail, kUnknownError, "Unknown Exception.", true, std::forward<Body>(body));
}

// For the functions that report failure by their result: the code of the
// LException caught, which is released.
inline int ReleaseCode(LException* e) {
  const int code = e->GetCode();
  e->Delete();
  return code;
}

// 10 to the power 0..6: fraction digits to microseconds and back.
inline constexpr int64_t kPow10[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};

inline bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// The library's one process-wide decimal client, built when the library is
// loaded. Raises the load failure (e.g. "loadlibrary failed.") when
// libTVFCLib.so could not be bound then.
LFCLib& Fclib();

// The two patterns built at load: "[/., :-]" (a delimited time) and
// "[A-Za-z]" (letters in a timestamp text).
const re2::RE2& DelimiterPattern();
const re2::RE2& LetterPattern();

}  // namespace tvdate
