#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace {

using qor::zo::Exception;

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

}  // namespace
