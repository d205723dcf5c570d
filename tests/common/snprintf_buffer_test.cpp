/*
 * Checks that gSnprintfBuffer leaves room for the ending zero: 8 bytes keep 7 characters, 1 byte
 * none.
 */
#include "common/snprintf_buffer.h"

#include <gtest/gtest.h>

namespace {

TEST(SnprintfBuffer, CutsAndAlwaysTerminates) {
  char buf[8];
  gSnprintfBuffer(buf, sizeof buf, "%s-%d", "abcdef", 42);
  EXPECT_STREQ(buf, "abcdef-");
  gSnprintfBuffer(buf, 1, "%s", "x");
  EXPECT_STREQ(buf, "");
  gSnprintfBuffer(buf, sizeof buf, "%d", 7);
  EXPECT_STREQ(buf, "7");
}

}  // namespace
