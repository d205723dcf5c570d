/*
 * Checks the table against the result on the calling thread, then loads the columns in a parallel
 * loop, so no column starts before all checks have passed. Each column is written in two passes:
 * the first gives rows provisional keys, the merge translates those keys into the table's, and the
 * second pass appends the translated keys.
 */
#include "engine/exec/bulk_insert.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <type_traits>

#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/normal_relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// Marks a null row in the provisional key array. It must stay outside the range of real dictionary
// keys, since the second pass tells nulls apart by this value alone.
constexpr std::uint64_t kNullKey = 0xFFFFFFFFFFFFFFFEull;

[[noreturn]] void Refuse(const char* message) { throw Exception(error::kBadState, message); }

// The result's type code that a table column of value type code t takes.
std::size_t ResultIndexOf(std::int32_t t) { return t == 8 || t == 9 ? 1 : static_cast<std::size_t>(t) + 1; }

template <class T>
void InsertColumn(const Context& context, const FetchResult& result, std::uint16_t c, NormalRelation& table,
                  const qor::vector<T>& values) {
  const std::uint64_t rows = result.GetNumRows();
  const BaseDynamicBitmap& nulls = result.GetNullBitmap(c);
  void* heap = result.GetHeap();
  // Fetched inside the column's own task because, with a resource pool, GetHeap answers with the
  // calling thread's heap.
  std::shared_ptr<void> dictionary_heap = context.GetHeap();
  Dictionary fresh(table.GetDataType(c), dictionary_heap);
  qor::vector<std::uint64_t> keys(static_cast<std::size_t>(rows), 0, qor::allocator<std::uint64_t>(heap));
  DictionaryIterator hint = fresh.End();
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (nulls.test(r)) {
      keys[r] = kNullKey;
      continue;
    }
    // The previous position serves as the hint, and null rows leave it unchanged. For the values
    // 5, null, 5 the first and third rows get the same key and the second keeps the marker.
    hint = fresh.Insert(hint.Clone(), values[static_cast<std::size_t>(r)]);
    keys[r] = *hint.GetKey();
  }
  qor::vector<std::uint64_t> key_map(static_cast<std::size_t>(fresh.KeyBound()), 0,
                                     qor::allocator<std::uint64_t>(heap));
  // Fills key_map, indexed by provisional key, with the table's keys. It has to run before
  // GetNumKeys so that the count includes the merged values.
  table.MergeDictionary(c, fresh, nullptr, key_map.data());
  const std::uint64_t keys_now = table.GetNumKeys(c);
  // The last argument is the highest key; a column of nulls alone may leave no keys, and the test
  // keeps 0 - 1 from wrapping.
  table.BatchAppendStart(c, rows, keys_now == 0 ? 0 : keys_now - 1);
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (keys[r] == kNullKey) {
      table.SetNull(c, r);
    } else {
      table.BatchAppend(c, r, key_map[keys[r]]);
    }
  }
  table.BatchAppendEnd(c, rows);
}

void InsertColumn(const Context& context, const FetchResult& result, std::uint16_t c, NormalRelation& table) {
  try {
    std::visit(
        [&](const auto& values) {
          if constexpr (std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
            Refuse("Invalid column type.");
          } else {
            InsertColumn(context, result, c, table, values);
          }
        },
        result.GetValues(c));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::detail::BulkInsert::operator()");
  }
}

}  // namespace

void BulkInsert(const Context& context, const FetchResult& result, NormalRelation* table) {
  try {
    if (table == nullptr) return;
    const std::uint16_t n = result.GetNumColumns();
    if (table->GetNumAllocatedRows() != 0) Refuse("table is not empty.");
    if (table->GetNumColumns() != n) Refuse("Invalid column count.");
    for (std::uint16_t c = 0; c < n; ++c) {
      // Type codes 0, 8 and 9 all expect alternative 1; code 3 expects alternative 4.
      if (ResultIndexOf(table->GetDataType(c)) != result.GetValues(c).index()) Refuse("Invalid column type.");
    }
    const std::uint32_t t = context.GetNumThreads();
    // Columns per thread, rounded up: 10 columns on 4 threads give 13 / 4 = 3. With no columns the
    // unsigned sum wraps to t - 1 and divides to 0, so max supplies the nonzero grain
    // blocked_range needs.
    const std::uint16_t grain = static_cast<std::uint16_t>(std::max<std::uint32_t>(1, (n - 1u + t) / t));
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint16_t>(0, n, grain),
                      [&](const oneapi::tbb::blocked_range<std::uint16_t>& range) {
                        try {
                          for (std::uint16_t c = range.begin(); c != range.end(); ++c) {
                            InsertColumn(context, result, c, *table);
                          }
                        } catch (...) {
                          RethrowWithTrail("lambda [](const tbb::blocked_range<unsigned short> &)->auto::operator()");
                        }
                      });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BulkInsert");
  }
}

}  // namespace qor::zo::engine
