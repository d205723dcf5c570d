/*
 * Adds up, column by column, the bytes for the id array, the optional null bitmap and the
 * dictionary, scaled by the number of data nodes. Sums and products that depend on the column
 * sizes go through the checked helpers, and the total is tested once more before it becomes
 * signed. Without columns the result is 0.
 */
#include "engine/storage/table_estimate.h"

#include <limits>

#include "engine/base/byte_compressed_array.h"
#include "engine/base/checked_math.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/dictionary_estimate.h"
#include "engine/storage/value_type.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// Column type code to the value type code of its dictionary.
std::int32_t DictionaryValueType(std::int32_t column_type) {
  switch (column_type) {
    case 0: return type_code::kString;     // varchar
    case 1: return type_code::kInt64;      // integer
    case 2: return type_code::kDouble;     // double
    case 3: return type_code::kDate;       // date
    case 4: return type_code::kTime;       // time
    case 5: return type_code::kTimestamp;  // timestamp
    case 7: return type_code::kDecimal;    // numeric
    case 12: return type_code::kInterval;  // interval
    default: throw Exception(error::kInvalidDataType, "invalid data type.");
  }
}

}  // namespace

std::int64_t EstimateMemoryUsage(std::uint64_t num_rows, const ColumnParameters& columns, std::uint64_t num_data_nodes,
                                 bool dist_all) {
  try {
    std::uint64_t total = 0;
    // One bit per row, rounded up to whole bytes: 10 rows give 1 + 1 = 2. Adding 7 before dividing
    // could wrap for a huge row count.
    const std::uint64_t null_bytes = num_rows / 8 + (num_rows % 8 != 0 ? 1 : 0);
    for (const ColumnParameter& column : columns) {
      const std::uint64_t c = column.cardinality;
      // Ids start at 0, so 256 distinct values need ids up to 255. A cardinality of 0 stays at 0
      // instead of wrapping round.
      const std::uint64_t max_id = c > 0 ? c - 1 : 0;
      std::uint64_t ids = ByteCompressedArray::EstimateBytes(num_rows, max_id);
      // The bitmap is added before the node factor, so it is multiplied together with the ids.
      if (column.is_nullable) ids = CheckedAdd(ids, null_bytes + 48);
      if (dist_all) ids = CheckedMul(ids, num_data_nodes);

      const std::int32_t value_type = DictionaryValueType(column.data_type);
      std::uint64_t dict =
          dictionary::EstimateBytes(value_type, c, static_cast<std::uint32_t>(column.avg_value_length));
      // A dictionary is counted once only for a unique column without dist_all. With 3 nodes and
      // dist_all false, a column that is not unique counts its ids once and its dictionary three
      // times.
      if (!column.is_unique || dist_all) dict = CheckedMul(dict, num_data_nodes);

      total = CheckedAdd(total, CheckedAdd(CheckedAdd(ids, dict), 16));
    }
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      ThrowArithmeticOverflow();
    }
    return static_cast<std::int64_t>(total);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::EstimateMemoryUsage");
  }
}

}  // namespace qor::zo::engine
