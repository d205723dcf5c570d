/*
 * Estimates a dictionary's memory from its type code, distinct count and average string length
 * without building one. A constant table gives each type's value size and page capacity, and one
 * function adds page and index costs in overflow-checked arithmetic.
 */
#include "engine/storage/dictionary_estimate.h"

#include "engine/base/checked_math.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/value_type.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::dictionary {
namespace {

struct PageModel {
  bool is_string;               // element bytes are the average length + 40
  std::uint64_t element_bytes;  // for the other types
  unsigned page_shift;          // log2 of the values per 512-byte page
};

// Indexed by value type code.
constexpr auto kPageModels = MakeValueTypeTable([]<class T>(std::type_identity<T>) -> PageModel {
  if constexpr (std::is_same_v<T, String>) {
    return {true, 0, 3};
  } else if constexpr (std::is_same_v<T, Decimal>) {
    // 16 is the largest power of two that fits: 16 * 28 = 448 bytes, while 32 would need 896.
    return {false, 28, 4};
  } else if constexpr (std::is_same_v<T, Date>) {
    return {false, 4, 7};
  } else {
    return {false, 8, 6};
  }
});

}  // namespace

std::uint64_t EstimateBytes(std::int32_t value_type, std::uint64_t cardinality, std::uint32_t avg_value_length) {
  try {
    // Must precede the cast below, which would turn a negative code into a huge index.
    if (value_type < 0 || value_type >= type_code::kNumCodes) {
      throw Exception(error::kInvalidDataType, "invalid data type.");
    }
    const PageModel& model = kPageModels[static_cast<std::size_t>(value_type)];
    const std::uint64_t element = model.is_string ? std::uint64_t{avg_value_length} + 40 : model.element_bytes;
    const std::uint64_t per_page = std::uint64_t{1} << model.page_shift;
    std::uint64_t pages = cardinality >> model.page_shift;
    // The shift rounds down, so 1000 int64 values count 1000 >> 6 = 15 pages; fewer than one
    // page's worth, even zero, still counts one.
    if (pages == 0) pages = 1;

    const std::uint64_t index = CheckedAdd(CheckedMul(cardinality / 7, 400), 16);
    // The inner product needs no check: at most 8 * (2^32 + 39) for strings. For 1000 int64 values
    // this gives 544 * 15 + 48 = 8208.
    const std::uint64_t values = CheckedAdd(CheckedMul(per_page * element + 32, pages), 48);
    return CheckedAdd(CheckedAdd(index, values), 8);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::dictionary::EstimateBytes");
  }
}

}  // namespace qor::zo::engine::dictionary
