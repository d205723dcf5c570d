#include "engine/sort/sort_key_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "engine/storage/value_type.h"
#include "tests/engine/base/expect_error.h"

namespace {

namespace e = qor::zo::engine;
using e::sort::GetCompareNodeValues;

// Each of the eight value types has a comparison of its own, the further
// string codes 8 and 9 take the strings' one, and a code outside 0 to 9 is
// refused where it enters rather than read past the table.
TEST(SortKeyOrder, EachValueTypeCodeHasItsComparisonAndOtherCodesAreRefused) {
  std::set<e::sort::CompareNodeValuesFn> distinct;
  for (std::int32_t code = 0; code < e::type_code::kNumTypes; ++code) {
    const auto compare = GetCompareNodeValues(code);
    EXPECT_NE(compare, nullptr) << code;
    distinct.insert(compare);
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(e::type_code::kNumTypes));
  EXPECT_EQ(GetCompareNodeValues(e::type_code::kString8), GetCompareNodeValues(e::type_code::kString));
  EXPECT_EQ(GetCompareNodeValues(e::type_code::kString9), GetCompareNodeValues(e::type_code::kString));

  for (const std::int32_t code :
       {-1, 10, 11, 255, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    const tv_test::CaughtError caught = tv_test::Catch([&] { GetCompareNodeValues(code); });
    EXPECT_TRUE(caught.raised) << code;
    EXPECT_EQ(static_cast<std::uint32_t>(caught.code), 0x80005001u) << code;
    EXPECT_EQ(caught.text.substr(0, 18), "invalid data type.") << code;
  }
}

}  // namespace
