#pragma once
// The common utility library's error type. Thrown by pointer; the message
// grows by "@" and one name per function the error passes through; the final
// catcher releases it with Delete().
#include <cstddef>
#include <exception>

class LException {
 public:
  LException(int code, const char* message, bool deleteOnRelease);
  // The cause's text follows the message directly.
  LException(int code, const char* message, const std::exception& cause);
  virtual ~LException();
  LException(const LException&) = delete;
  LException& operator=(const LException&) = delete;

  // Destroys the object when it was made to be deleted on release.
  virtual void Delete() noexcept;
  virtual int GetCode() const;
  virtual const char* GetMessage() const;
  virtual void SetCode(int code);
  // These return 0, or -1 when memory ran out; they never throw.
  virtual int SetMessage(const char* message) noexcept;
  virtual int Append(const char* name) noexcept;
  virtual int Reserve(std::size_t extra) noexcept;

 private:
  bool delete_on_release_;
  int code_;
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_;
};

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
