#pragma once
// The catch conventions of the common library's functions and of the date
// library: an LException passing through gets the function's name appended.
#include <exception>

#include "common/lexception.h"

// The catch convention of the library's functions, around body: an
// LException* passing through gets name appended and is thrown on; a
// standard exception is replaced by a new LException(code, message) — with
// the cause's text behind the message when with_cause — which gets name
// appended too unless name_converted is false.
template <class Body>
decltype(auto) LGuardWith(const char* name, int code, const char* message, bool with_cause, bool name_converted,
                          Body&& body) {
  try {
    return body();
  } catch (LException* e) {
    e->Append(name);
    throw;
  } catch (const std::exception& cause) {
    LException* e = with_cause ? new LException(code, message, cause)
                               : new LException(code, message, true);
    if (name_converted) e->Append(name);
    throw e;
  }
}

template <class Body>
decltype(auto) LGuard(const char* name, int code, const char* message, bool with_cause, Body&& body) {
  return LGuardWith(name, code, message, with_cause, true, static_cast<Body&&>(body));
}

// As LGuard with the cause's text, but a converted standard exception is
// thrown without name.
template <class Body>
decltype(auto) LGuardUnnamed(const char* name, int code, const char* message, Body&& body) {
  return LGuardWith(name, code, message, true, false, static_cast<Body&&>(body));
}
