/*
 * Checks how RethrowWithTrail, called in a catch block, turns the error in flight into a
 * qor::zo::Exception whose text gains "@" and a function name, and lets a type it doesn't know
 * pass. The text is kept in a trail that lives as long as a StackContextInit scope, so tests open
 * one before they throw. The last test works on the trail directly and shows that its text also
 * leads the next error made.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "common/lexception.h"
#include "engine/base/trail.h"
#include "engine/base/trail_text.h"
#include "support/exception/exception.h"

namespace {

using qor::zo::Exception;

// The rethrow needs a current exception, so it stands inside the inner handler, and the outer try
// receives what it throws. If thrower returns normally, the test is marked failed and an empty
// Exception lets the caller go on.
template <class Thrower>
Exception Caught(Thrower thrower) {
  try {
    try {
      thrower();
    } catch (...) {
      qor::zo::RethrowWithTrail("outer::Function");
    }
  } catch (const Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no qor::zo::Exception came out";
  return Exception();
}

TEST(Trail, EngineErrorGetsTheNameAppended) {
  qor::zo::StackContextHandle handle;
  qor::zo::StackContextInit scope(handle);
  try {
    try {
      throw Exception(0x80005001, "invalid data type.");
    } catch (...) {
      qor::zo::RethrowWithTrail("inner::Function");
    }
  } catch (...) {
    try {
      // Works on the error the inner rethrow threw, so only the new name is added and the message
      // is not repeated.
      qor::zo::RethrowWithTrail("outer::Function");
    } catch (const Exception& e) {
      EXPECT_EQ(e.GetErrorCode(), 0x80005001);
      EXPECT_STREQ(e.what(), "invalid data type.@inner::Function@outer::Function");
    }
  }
}

TEST(Trail, StandardErrorsBecomeEngineErrors) {
  qor::zo::StackContextHandle handle;
  qor::zo::StackContextInit scope(handle);
  const Exception std_error = Caught([] { throw std::invalid_argument("bad argument"); });
  EXPECT_EQ(std_error.GetErrorCode(), static_cast<int>(0x9005FFFF));
  EXPECT_STREQ(std_error.what(), "bad argument@outer::Function");
}

TEST(Trail, BadAllocTakesTheConfiguredCode) {
  qor::zo::StackContextHandle handle;
  qor::zo::StackContextInit scope(handle);
  const Exception e = Caught([] { throw std::bad_alloc(); });
  EXPECT_EQ(e.GetErrorCode(), qor::GetBadAllocErrorCode());
}

// An LException that counts its releases.
class CountedLException : public LException {
 public:
  CountedLException(int code, const char* message, bool deleteOnRelease, int* releases, bool* destroyed)
      : LException(code, message, deleteOnRelease), releases_(releases), destroyed_(destroyed) {}
  ~CountedLException() override { *destroyed_ = true; }
  void Delete() noexcept override {
    // Counts first, because the base call may destroy this object. The counters belong to the test
    // and stay readable afterwards.
    ++*releases_;
    LException::Delete();
  }

 private:
  int* releases_;
  bool* destroyed_;
};

TEST(Trail, CommonLibraryErrorsBecomeEngineErrorsAndAreReleased) {
  for (const bool delete_on_release : {true, false}) {
    SCOPED_TRACE(delete_on_release);
    qor::zo::StackContextHandle handle;
    qor::zo::StackContextInit scope(handle);
    int releases = 0;
    bool destroyed = false;
    auto* raised = new CountedLException(static_cast<int>(0x9000F401), "CreateFile() error.(x code=2)@LFIO::Open(x) : ",
                                         delete_on_release, &releases, &destroyed);
    // Thrown by pointer, so the rethrow has to release the object. Code and text must be taken
    // before that, since with delete_on_release the object is gone when e is checked.
    const Exception e = Caught([&] { throw static_cast<LException*>(raised); });
    EXPECT_EQ(e.GetErrorCode(), static_cast<int>(0x9000F401));
    EXPECT_STREQ(e.what(), "CreateFile() error.(x code=2)@LFIO::Open(x) : @outer::Function");
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(destroyed, delete_on_release);
    // Without delete_on_release the release leaves the object alive and the test still owns it; in
    // the other case raised already dangles.
    if (!delete_on_release) delete raised;
  }
}

TEST(Trail, OtherThrownValuesPassUnchanged) {
  try {
    try {
      throw 42;
    } catch (...) {
      qor::zo::RethrowWithTrail("outer::Function");
    }
  } catch (int value) {
    EXPECT_EQ(value, 42);
  }
}

// A dropped error's text is taken off the trail again, whatever the trail
// held before it, and a thread that keeps no trail is left keeping none.
TEST(Trail, PutTrailBackTakesADroppedErrorsTextOff) {
  for (const std::string before : {"", "kept@a"}) {
    SCOPED_TRACE(before);
    qor::zo::StackContextHandle handle;
    qor::zo::StackContextInit scope(handle);
    qor::zo::AppendTrail(before);
    const std::string start = qor::zo::CurrentTrail();
    EXPECT_EQ(start, before);
    try {
      try {
        throw Exception(0x80005A01, "dropped");
      } catch (...) {
        qor::zo::RethrowWithTrail("inner::Function");
      }
    } catch (const Exception& e) {
      EXPECT_EQ(qor::zo::CurrentTrail(), before + "dropped@inner::Function");
      qor::zo::PutTrailBack(start);
    }
    EXPECT_EQ(qor::zo::CurrentTrail(), before);
    // A new Exception puts the trail's text before its own, so dropped text left there would turn
    // up in this unrelated message.
    const Exception next(0x80005A02, "next");
    EXPECT_EQ(std::string(next.what()), before + "next");
  }
  qor::zo::PutTrailBack("");
  qor::zo::AppendTrail("nowhere");
  EXPECT_EQ(qor::zo::CurrentTrail(), "");  // no scope: no trail was made
}

}  // namespace
