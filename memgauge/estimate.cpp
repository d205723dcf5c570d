/*
 * Adds up, column by column, the bytes a table takes over its data nodes: value ids, null bits and
 * dictionaries. The running sizes go through checked arithmetic, so a huge table ends in an error
 * and not in a small wrapped number.
 */
#include "memgauge/estimate.h"

#include <limits>

#include "engine/base/byte_compressed_array.h"
#include "engine/base/checked_math.h"
#include "engine/base/trail.h"
#include "engine/storage/dictionary_estimate.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// Column type code to the value type code of its dictionary.
std::int32_t DictionaryValueType(std::int32_t column_type) {
  switch (column_type) {
    case 0: return 0;   // varchar -> string
    case 1: return 1;   // integer -> int64
    case 2: return 2;   // double
    case 3: return 4;   // date
    case 4: return 5;   // time
    case 5: return 6;   // timestamp
    case 7: return 3;   // numeric -> Decimal
    case 12: return 7;  // interval
    default:
      throw Exception(static_cast<int>(0x80005001), "invalid data type.");
  }
}

}  // namespace

std::int64_t EstimateMemoryUsage(std::uint64_t num_rows, const ColumnParameters& columns,
                                 std::uint64_t num_data_nodes, bool dist_all) {
  try {
    std::uint64_t total = 0;
    // One bit per row, rounded up: 16 rows take 2 bytes, 17 take 3.
    const std::uint64_t null_bytes = num_rows / 8 + (num_rows % 8 != 0 ? 1 : 0);
    for (const ColumnParameter& column : columns) {
      const std::uint64_t c = column.cardinality;
      // Ids start at 0, so 256 values need ids up to 255; the test keeps an empty column from
      // wrapping.
      const std::uint64_t max_id = c > 0 ? c - 1 : 0;
      std::uint64_t ids = ByteCompressedArray::EstimateBytes(num_rows, max_id);
      if (column.is_nullable) ids = CheckedAdd(ids, null_bytes + 48);
      if (dist_all) ids = CheckedMul(ids, num_data_nodes);

      const std::int32_t value_type = DictionaryValueType(column.data_type);
      std::uint64_t dict = dictionary::EstimateBytes(
          value_type, c, static_cast<std::uint32_t>(column.avg_value_length));
      // Only a unique column of a spread table counts its dictionary once. Otherwise each node is
      // charged a full one: 100 bytes on 4 nodes make 400.
      if (!column.is_unique || dist_all) dict = CheckedMul(dict, num_data_nodes);

      total = CheckedAdd(total, CheckedAdd(CheckedAdd(ids, dict), 16));
    }
    // Tested before the cast, which would turn a larger total negative.
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      ThrowArithmeticOverflow();
    }
    return static_cast<std::int64_t>(total);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::EstimateMemoryUsage");
  }
}

}  // namespace qor::zo::engine
