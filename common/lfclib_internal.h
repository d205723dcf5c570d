#pragma once
// Helpers shared by the sources of LFCLib: NUMBER states, the error trail
// convention and access to bound entry points.
#include <cstring>
#include <exception>

#include "common/lexception.h"
#include "fclib/number.h"

namespace lfclib_detail {

inline constexpr int kUnknownError = static_cast<int>(0x9010FFFFu);
inline constexpr int kZeroDivError = static_cast<int>(0x80100000u);
inline constexpr int kIntOverflowError = static_cast<int>(0x80100002u);
inline constexpr int kFormatError = static_cast<int>(0x8000B006u);
inline constexpr int kDateFormatError = static_cast<int>(0x80006000u);
inline constexpr char kNullText[] = "\x19";

inline bool IsNull(const NUMBER& n) { return n.state == NUM_STATE_NULL; }
inline bool IsSpecial(const NUMBER& n) { return n.state == NUM_STATE_SPECIAL; }
inline void MakeState(NUMBER& n, uint8_t state) {
  std::memset(&n, 0, sizeof n);
  n.state = state;
}

// Raises when TVFCLib did not export the entry point the caller needs.
template <class F>
F Need(F entry) {
  if (entry == nullptr) throw new LException(kUnknownError, "TVFCLib entry point not found.", true);
  return entry;
}

// Runs body under the catch convention: an LException* gets `name` appended
// and is thrown on; a std::exception becomes a new LException (code
// kUnknownError, `unknown` followed by the cause's text) with `name`
// appended. The code is stored in *onLException or *onStd when given.
template <class Body>
decltype(auto) Trail(const char* name, int* onLException, int* onStd, Body&& body,
                     const char* unknown = "Unknown Exception.") {
  try {
    return body();
  } catch (LException* e) {
    e->Append(name);
    if (onLException != nullptr) __atomic_store_n(onLException, e->GetCode(), __ATOMIC_RELAXED);
    throw;
  } catch (const std::exception& cause) {
    LException* e = new LException(kUnknownError, unknown, cause);
    e->Append(name);
    if (onStd != nullptr) __atomic_store_n(onStd, e->GetCode(), __ATOMIC_RELAXED);
    throw e;
  }
}

}  // namespace lfclib_detail
