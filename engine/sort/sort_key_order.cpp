/*
 * Turns the key map and records of a finished scan into the order of the distinct keys and the
 * output position where each key's rows start. OrderSortKeys picks a record type to suit the map
 * held, lists the map's entries into a flat array, gives each a proxy of the first item where its
 * type has one, sorts the array in parallel and sums row counts in sorted order. Records of wide
 * keys point into the map, so it must stay unchanged until the sort ends. The predicate and the
 * proxies both read keys through the result of MakeItemOrders, which therefore comes first.
 */
#include "engine/sort/sort_key_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/cpu_resource.h"
#include "engine/base/parallel.h"
#include "engine/base/parallel_sort.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/sort/group_value_sort.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::sort {
namespace {

// Floor of the sort's grain: 2,000,000 keys on 4 threads would give 500,000 each, which is raised
// to 1,048,576.
constexpr std::uint64_t kMinKeySortGrain = 0x100000;

template <class T>
int CompareNodeValues(std::uint64_t a, std::uint64_t b, const Dictionary& dictionary, std::uint8_t sort_mode) {
  if (a == kNullNodeID || b == kNullNodeID) {
    if (a == b) return 2;
    // With a non-zero mode a null a gives true == true, so 1 (after), and a null b gives false ==
    // true, so 0; mode 0 swaps the two. Descending items are reversed by CompareSortKeys, not
    // here.
    return (a == kNullNodeID) == (sort_mode != 0) ? 1 : 0;
  }
  const T& va = *dictionary.ValueAt<T>(a);
  const T& vb = *dictionary.ValueAt<T>(b);
  if (ValueLess(va, vb)) return 0;
  if (ValueLess(vb, va)) return 1;
  return 2;
}

struct ProxyInput {
  const ItemOrder* item;  // the first item, null without items
  std::int32_t value_type;
  std::uint8_t sort_mode;
};

// Compares as the sort predicate does and checks the cancellation every
// 4,096 comparisons a thread makes, so that a cancel stops the sort of many
// distinct keys part-way (std::sort and the parallel sort pass the error on).
template <class Record>
class CheckedPred {
 public:
  CheckedPred(const SortPred& pred, const Context& context) noexcept : pred_(pred), context_(context) {}
  bool operator()(const Record& a, const Record& b) const {
    // One counter per thread avoids shared writes between sorting threads. It outlives a single
    // sort, so the first check of the next one may come sooner than 4,096 comparisons.
    thread_local std::uint32_t count = 0;
    if ((++count & 4095) == 0) context_.ThrowIfCanceled();
    return pred_(a, b);
  }

 private:
  // Held by reference, so copies the sort makes of this object stay cheap, but the predicate and
  // context must outlive the sort.
  const SortPred& pred_;
  const Context& context_;
};

template <class Map, class Record>
void ListRecords(const Context& context, Map& map, qor::vector<Record>& out) {
  if constexpr (std::is_same_v<Map, keys::array_map<>>) {
    std::uint64_t n = 0;
    for (auto it = map.begin(); !(it == map.end()); ++it, ++n) {
      if (n % kCheckRows == 0) context.ThrowIfCanceled();
      out.push_back({it.key(), it.value(), 0});
    }
  } else {
    for (std::uint64_t i = 0; i < map.bucket_count(); ++i) {
      if (i % kCheckRows == 0) context.ThrowIfCanceled();
      const auto& bucket = map.bucket_at(i);
      if (!bucket.occupied) continue;
      if constexpr (std::is_same_v<Record, WordRecord>) {
        out.push_back({bucket.key, bucket.value, 0});
      } else {
        // Points at the key inside its bucket instead of copying it; an insert that moved buckets
        // would leave the pointer dangling.
        out.push_back({bucket.key.data(), bucket.value, 0});
      }
    }
  }
}

// Writes key_order and key_start by index, so both must already have at least map.size() elements;
// an empty map leaves them untouched.
template <class Record, class Map>
void OrderKeysOfMap(const Context& context, const SortPred& pred, const ProxyInput& proxy, Map& map,
                    const qor::vector<SortKeyRows>& records, qor::vector<std::uint64_t>& key_order,
                    qor::vector<std::uint64_t>& key_start, void* heap) {
  const std::uint64_t n = map.size();
  if (n == 0) return;
  context.ThrowIfCanceled();
  qor::vector<Record> sorted{qor::allocator<Record>(heap)};
  sorted.reserve(n);
  ListRecords(context, map, sorted);
  const std::uint64_t t = std::max<std::uint32_t>(1, context.GetNumThreads());
  if (proxy.item != nullptr && HasSortProxy(proxy.value_type)) {
    const std::uint64_t proxy_grain = std::max<std::uint64_t>((n + t - 1) / t, 0x10000);
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, proxy_grain), [&](const auto& range) {
      for (std::uint64_t i = range.begin(); i != range.end(); ++i) {
        sorted[i].proxy = SortProxy(*proxy.item, proxy.value_type, proxy.sort_mode, sorted[i].Words());
      }
    });
  }
  std::uint64_t grain = std::max((n + t - 1) / t, kMinKeySortGrain);
  {
    // The grain is worked out again from the threads granted, which may differ from those wanted.
    // The block ends the grant's lifetime before the serial loop below.
    const std::uint32_t wanted = ThreadsForGrain(n, grain);
    const CalculateCpuResource grant(wanted);
    grain = GrainForGrant(n, grain, wanted, grant.GetNumThreads());
    // Distinct keys do not compare equal, as ties fall through to node ids, so the result depends
    // neither on a stable sort nor on the number of threads.
    qor::parallel_sort(sorted.begin(), sorted.end(), grain, CheckedPred<Record>(pred, context));
  }
  context.ThrowIfCanceled();
  // A running sum of row counts: sorted keys with 3, 1 and 2 rows start at 0, 3 and 4.
  std::uint64_t start = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    key_order[i] = sorted[i].value;
    key_start[i] = start;
    start += records[sorted[i].value].count;
  }
}

}  // namespace

bool HasSortProxy(std::int32_t value_type) noexcept { return value_type == 1 || value_type == 2; }

std::uint64_t SortProxy(const ItemOrder& item, std::int32_t value_type, std::uint8_t sort_mode,
                        const std::uint64_t* words) noexcept {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  const std::uint64_t id = item.Field(words);
  // Ascending order: nulls at an end by the sort mode (a tie with the
  // extreme value falls back to the full comparison).
  std::uint64_t up = 0;
  if (id == kNullNodeID) {
    up = sort_mode != 0 ? ~std::uint64_t{0} : 0;
  } else if (value_type == 1) {
    // Flipping the sign bit makes signed order unsigned: -1 becomes 0x7FFF...F and 0 becomes
    // 0x8000...0.
    up = static_cast<std::uint64_t>(*item.dictionary->ValueAt<std::int64_t>(id)) ^ kSign;
  } else {
    double v = *item.dictionary->ValueAt<double>(id);
    // Without this, -0.0 would get a smaller proxy than 0.0, and keys (-0.0, 5) and (0.0, 3) would
    // be ordered by the first item although only the second tells them apart.
    if (v == 0.0) v = 0.0;  // -0.0 and 0.0 are one value
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    // Negative doubles have all bits inverted, so a larger magnitude gives a smaller number;
    // positive ones get the top bit and land above them. Every NaN shares one value, above
    // infinity and one below the null of a non-zero mode.
    up = std::isnan(v) ? ~std::uint64_t{0} - 1 : (bits & kSign) != 0 ? ~bits : bits | kSign;
  }
  return item.order_type == 0 ? up : ~up;
}

CompareNodeValuesFn GetCompareNodeValues(std::int32_t value_type) {
  static constexpr auto kTable =
      MakeValueTypeTable([]<class T>(std::type_identity<T>) -> CompareNodeValuesFn { return &CompareNodeValues<T>; });
  // Checked before the cast, which would turn a negative code into a huge index.
  if (value_type < 0 || value_type >= type_code::kNumCodes) {
    throw Exception(error::kInvalidDataType, "invalid data type.");
  }
  return kTable[static_cast<std::size_t>(value_type)];
}

qor::vector<ItemOrder> MakeItemOrders(const OrderParams& items, const SortKeyLayout& layout,
                                      const qor::vector<std::int32_t>& value_types,
                                      const qor::vector<std::shared_ptr<Dictionary>>& dictionaries, void* heap) {
  qor::vector<ItemOrder> orders{qor::allocator<ItemOrder>(heap)};
  orders.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SortKeyField& f = layout[i];
    const bool has_null = f.null_bit != keys::kNoNullBit;
    // A field at offset 70 with width 5 gives word 1, shift 6 and mask 31. Field reads just one
    // word, so a field must not cross a word boundary.
    orders.push_back({f.offset / 64, f.offset % 64, ~std::uint64_t{0} >> ((64 - f.width) % 64),
                      has_null ? f.null_bit / 64 : 0, has_null ? std::uint64_t{1} << (f.null_bit % 64) : 0,
                      items[i].order_type, GetCompareNodeValues(value_types[i]), dictionaries[i].get()});
  }
  return orders;
}

void OrderSortKeys(const Context& context, const SortPred& pred, const qor::vector<ItemOrder>& orders,
                   const qor::vector<std::int32_t>& value_types, std::uint8_t sort_mode, ScanSortKeys& body,
                   qor::vector<std::uint64_t>& key_order, qor::vector<std::uint64_t>& key_start) {
  try {
    std::visit(
        [&](auto& held) {
          using Map = typename std::decay_t<decltype(held)>::element_type;
          constexpr bool kOneWord =
              std::is_same_v<Map, keys::array_map<>> || std::is_same_v<Map, SortKeyHashMap<keys::Fixed64Key>>;
          using Record = std::conditional_t<kOneWord, WordRecord, PointerRecord>;
          const ProxyInput proxy{orders.empty() ? nullptr : &orders[0], value_types.empty() ? 0 : value_types[0],
                                 sort_mode};
          OrderKeysOfMap<Record>(context, pred, proxy, *held, body.records, key_order, key_start, body.input.heap);
        },
        body.map);
  } catch (...) {
    RethrowWithTrail("qor::parallel_sort");
  }
}

}  // namespace qor::zo::engine::sort
