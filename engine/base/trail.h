#pragma once
// The handler chain of every engine function: on the way out an error gets
// the function's qualified name appended to the thread's trail.

class LException;

namespace qor::zo {

// Throws an error of the common or date library as the engine's error, with
// the same code and text; the LException is released (when it asks to be).
[[noreturn]] void ThrowAsEngineError(LException* error);

// Call only inside a catch block. Rethrows the exception in flight as a
// qor::zo::Exception with name appended: an Exception as it is, an
// LException* of the common library with its code and message (the
// LException is released with Delete), a std::bad_alloc with the bad-alloc
// code, any other std::exception with
// 0x9005FFFF and its text. Anything else is rethrown unchanged.
[[noreturn]] void RethrowWithTrail(const char* name);

}  // namespace qor::zo
