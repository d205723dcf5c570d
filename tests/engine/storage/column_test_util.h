#pragma once
// Helpers of the column tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/storage/column.h"
#include "support/exception/exception.h"

namespace tv_test {

using qor::zo::engine::Column;
using qor::zo::engine::Dictionary;
using qor::zo::engine::String;

inline Column MakeColumn(std::int32_t type = 1, bool not_null = false) {
  return Column(type, not_null, false, 0, -1, nullptr);
}

inline String Text(const char* s) { return String(s); }

// Runs f and expects a qor::zo::Exception with code and a message that
// begins what() (the trail follows the message).
inline void ExpectEngineError(const std::function<void()>& f, std::uint32_t code, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception; expected " << message;
  } catch (const qor::zo::Exception& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), code);
    EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << e.what();
  }
}

}  // namespace tv_test
