#pragma once
// LException: the error type of the common utility library and of the date
// library (libTVDATE.so, which exports it). It is thrown by pointer:
//
//   try {
//     DATE_ChartoDateWithFormat(text, model, out);
//   } catch (LException* e) {
//     report(e->GetCode(), e->GetMessage());
//     e->Delete();
//   }
//
// Ownership: the thrower allocates the object; the catcher that does not
// throw it on owns it and releases it with Delete() (never delete): an
// object made with deleteOnRelease false outlives Delete(), and its maker
// owns it.
//
// The code is a 32-bit value with the top bit set (negative as an int):
// 0x8000xxxx to 0x801xxxxx for errors of the caller's data or format, 0x9...
// for failures inside (0x9005FFFF a standard exception such as an
// exhausted memory). The message is the error's text followed, for every
// function the error passed on its way out, by "@" and that function's
// name, innermost first: "illegal date MM value.@TVDATE::DataRangeCheck@...".
// It is zero-terminated bytes; it stays valid until the next call of
// SetMessage, Append or Reserve on the object, or its release.
//
// An object is used by one thread at a time; nothing in it is locked.
#include <cstddef>
#include <exception>

#include "platform/export.h"

class TV_EXPORT LException {
 public:
  // The message is copied; a null message is the empty message. When memory
  // runs out the message stays empty (or as far as it got).
  LException(int code, const char* message, bool deleteOnRelease);
  // deleteOnRelease set; the cause's what() text follows the message
  // directly ("Unknown exception" for a plain std::exception).
  LException(int code, const char* message, const std::exception& cause);
  virtual ~LException();
  LException(const LException&) = delete;
  LException& operator=(const LException&) = delete;

  // Destroys the object when it was made to be deleted on release;
  // otherwise does nothing. The pointer must not be used afterwards.
  virtual void Delete() noexcept;
  virtual int GetCode() const;
  // Never null: "" for an empty message.
  virtual const char* GetMessage() const;
  virtual void SetCode(int code);
  // These return 0, or -1 when memory ran out (the message is then left as
  // it was, or empty after a failed SetMessage); they never throw. Append
  // adds "@" and the name; a null name adds nothing.
  virtual int SetMessage(const char* message) noexcept;
  virtual int Append(const char* name) noexcept;
  // Makes room for extra further bytes of message.
  virtual int Reserve(std::size_t extra) noexcept;

 private:
  bool delete_on_release_;
  int code_;
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_;
};
