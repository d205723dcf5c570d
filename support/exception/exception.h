#pragma once
// The engine's error type and the per-thread trail of function names that
// grows as an error travels out through the engine's handlers.
#include <exception>

#include "platform/export.h"

namespace qor {

// Code given to an out-of-memory condition by the engine's handlers.
TV_EXPORT int SetBadAllocErrorCode(int code);  // returns the previous code
TV_EXPORT int GetBadAllocErrorCode();

namespace zo {

class TV_EXPORT Exception : public std::exception {
 public:
  Exception();
  explicit Exception(const char* message);
  Exception(int code, const char* message);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  ~Exception() override;

  // Adds "@" and name to the calling thread's trail.
  void Append(const char* name) const;
  // The calling thread's whole trail; the message alone when the thread
  // keeps no trail (no stack-context scope was ever opened on it).
  const char* what() const noexcept override;
  // The trail behind the message: the run of "@name" pieces.
  const char* GetStackTrace() const;
  int GetErrorCode() const;

 private:
  char* message_;
  int code_;
  int length_;
};

// Made on a thread that starts workers; carries that thread's id.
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

// Scope on a (worker) thread: resets the thread's trail at start and hands a
// non-empty trail to the starter's empty trail at the end.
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
