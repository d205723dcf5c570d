#pragma once
// The engine's error type and the per-thread trail of function names that
// grows as an error travels out through the engine's handlers.
//
// The trail. The library keeps, for each thread, one text of at most 4095
// bytes: the message of the error being raised, then "@" and a name for
// every handler it passed ("invalid data type.@f@g"). A thread has a trail
// only inside a StackContextInit scope:
// - every scope start creates or empties the thread's trail; nothing else
//   resets it;
// - constructing an Exception appends its message to the calling thread's
//   trail, behind any text already there, and Append adds "@" and a name; a
//   piece that does not fit whole is dropped, the "@" and the name each on
//   its own;
// - at every scope end a non-empty trail is copied into the trail of the
//   thread that made the scope's handle, when that one is empty (the first
//   worker to finish wins);
// - the end of the thread's outermost scope erases its trail, unless that
//   scope was made from the thread's own handle (the trail is then kept for
//   a catcher outside the scope).
// A thread without a trail (no scope open, or never opened) ignores the
// appends; what() then gives the exception's own message.
//
// Threads: every call acts on the calling thread's trail, so an exception
// read on another thread than the one that raised it shows that thread's
// trail. Any number of threads may construct, append and read at once (one
// lock guards the store during each call). An Exception object itself is
// not synchronised; copy it to hand it to another thread.
#include <exception>

#include "platform/export.h"

namespace qor {

// The code the engine's handlers give to an out-of-memory condition
// (std::bad_alloc): one process-wide value, 0x9005F000 until set. Both may be
// called from any thread (a mutex guards the value).
TV_EXPORT int SetBadAllocErrorCode(int code);  // returns the previous code
TV_EXPORT int GetBadAllocErrorCode();

namespace zo {

// Thrown by value and caught by reference (catch (const qor::zo::Exception&
// e)); e.GetErrorCode() and e.what() tell the error.
class TV_EXPORT Exception : public std::exception {
 public:
  // Message "" and code 0x9005FFFF (an unknown error).
  Exception();
  // Code 0x9005FFFF.
  explicit Exception(const char* message);
  // The message is copied (a null message is ""), and appended to the
  // calling thread's trail.
  Exception(int code, const char* message);
  // Copying and assignment copy message and code; the trail is not touched.
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  ~Exception() override;

  // Adds "@" and name (null: nothing after the "@") to the calling thread's
  // trail; the object itself is not changed.
  void Append(const char* name) const;
  // Inside a scope, the calling thread's whole trail ("" when it is empty);
  // on a thread that keeps no trail, the exception's own message. The trail
  // text is the store's own buffer: it stays valid, and shows later appends,
  // until the calling thread's trail is next reset (a scope starts on it) or
  // erased (its outermost scope ends); the own message lives as long as the
  // object.
  const char* what() const noexcept override;
  // The calling thread's trail with its first bytes skipped, as many as this
  // exception's message has: on a trail that the exception's construction
  // began, that is the run of "@name" pieces behind the message. "" when the
  // trail is shorter than the message or the thread keeps none. Valid as
  // what().
  const char* GetStackTrace() const;
  int GetErrorCode() const;

 private:
  char* message_;
  int code_;
  int length_;
};

// Made on a thread that starts workers; carries that thread's id (0 after it
// was moved from). A worker opens its scope from it.
class TV_EXPORT StackContextHandle {
 public:
  StackContextHandle();
  StackContextHandle(StackContextHandle&& other) noexcept;
  StackContextHandle& operator=(StackContextHandle&& other) noexcept;  // swaps
  StackContextHandle(const StackContextHandle&) = delete;
  StackContextHandle& operator=(const StackContextHandle&) = delete;


 private:
  friend class StackContextInit;
  unsigned thread_id_;
};

// Scope on a (worker) thread: starts the thread's trail afresh and records
// the handle's thread as its starter (none for the default constructor); the
// destructor hands a non-empty trail to the starter's empty trail (see The
// trail). Scopes nest per thread; a scope must end on the thread that made
// it. A nested scope made from another handle replaces the thread's starter
// for the rest of the thread's life.
class TV_EXPORT StackContextInit {
 public:
  StackContextInit();
  explicit StackContextInit(StackContextHandle& handle);
  ~StackContextInit();
  StackContextInit(const StackContextInit&) = delete;
  StackContextInit& operator=(const StackContextInit& other);  // does nothing
};

}  // namespace zo
}  // namespace qor
