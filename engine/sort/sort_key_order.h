#pragma once
// The order of packed sort keys (internal to the sort library). Keys are
// compared item by item, first item first, by the values their node ids
// stand for in the item's dictionary: strings as unsigned bytes (a prefix
// first), 64-bit integers and Interval signed, Decimal, Date, Time and
// Timestamp by their operators, doubles by a total order with NaN after
// every number (a NaN equal to every value would not be a strict weak
// order, which the sort needs). A null compares greater than every value
// with sort mode non-zero (the default 1) and less with sort mode 0; a
// descending item reverses its comparison, nulls included.
//
// Keys whose values compare equal in every item but differ in node ids
// (0.0 beside -0.0, distinct NaNs) are put in the order of their node ids,
// item by item, so the order of distinct keys is total and repeatable.
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/sort/order_param.h"
#include "engine/sort/sort_key_scan.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine::sort {

// 0 when a orders before b, 1 when after, 2 when equal; kNullNodeID is null.
using CompareNodeValuesFn = int (*)(std::uint64_t a, std::uint64_t b, const Dictionary& dictionary,
                                    std::uint8_t sort_mode);
// The comparison of a value type code 0 to 9 (8 and 9 as strings).
CompareNodeValuesFn GetCompareNodeValues(std::int32_t value_type);

// One item as the comparator reads it from a key's words.
struct ItemOrder {
  std::uint64_t word;
  std::uint64_t shift;
  std::uint64_t mask;
  std::uint64_t null_word;
  std::uint64_t null_mask;  // 0: the item has no null bit
  std::int32_t order_type;
  CompareNodeValuesFn compare;
  const Dictionary* dictionary;

  // The item's node id in a key, kNullNodeID for a null.
  std::uint64_t Field(const std::uint64_t* words) const noexcept {
    const std::uint64_t v = (words[word] >> shift) & mask;
    if (v == 0 && null_mask != 0 && (words[null_word] & null_mask) != 0) return kNullNodeID;
    return v;
  }
};

// The items of one ORDER BY; the dictionaries must outlive it.
qor::vector<ItemOrder> MakeItemOrders(const OrderParams& items, const SortKeyLayout& layout,
                                      const qor::vector<std::int32_t>& value_types,
                                      const qor::vector<std::shared_ptr<Dictionary>>& dictionaries, void* heap);

// Three-way comparison of two keys' words: negative, 0 or positive.
inline int CompareSortKeys(const ItemOrder* items, std::size_t n, std::uint8_t sort_mode, const std::uint64_t* a,
                           const std::uint64_t* b) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const ItemOrder& item = items[i];
    const std::uint64_t va = item.Field(a);
    const std::uint64_t vb = item.Field(b);
    if (va == vb) continue;
    const int r = item.compare(va, vb, *item.dictionary, sort_mode);
    if (r == 2) continue;
    return (r == 0) == (item.order_type == 0) ? -1 : 1;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t va = items[i].Field(a);
    const std::uint64_t vb = items[i].Field(b);
    if (va != vb) return va < vb ? -1 : 1;
  }
  return 0;
}

// A distinct key as the sort moves it: the key's words (inside the map, or
// the record's own word for one-word keys), the map's value, and a proxy of
// the first item: a number that orders as the first item does wherever two
// proxies differ (0 for every key when the item's type has none), so most
// comparisons need no dictionary.
struct WordRecord {
  std::uint64_t word;
  std::uint64_t value;
  std::uint64_t proxy;
  const std::uint64_t* Words() const noexcept { return &word; }
};
struct PointerRecord {
  const std::uint64_t* words;
  std::uint64_t value;
  std::uint64_t proxy;
  const std::uint64_t* Words() const noexcept { return words; }
};

// Whether items of the value type get proxies (64-bit integers, doubles).
bool HasSortProxy(std::int32_t value_type) noexcept;
// The first item's proxy of a key's words; the item must have proxies.
std::uint64_t SortProxy(const ItemOrder& item, std::int32_t value_type, std::uint8_t sort_mode,
                        const std::uint64_t* words) noexcept;

class SortPred {
 public:
  SortPred(const qor::vector<ItemOrder>& items, std::uint8_t sort_mode) noexcept
      : items_(items.data()), n_(items.size()), sort_mode_(sort_mode) {}
  template <class Record>
  bool operator()(const Record& a, const Record& b) const noexcept {
    if (a.proxy != b.proxy) return a.proxy < b.proxy;
    return CompareSortKeys(items_, n_, sort_mode_, a.Words(), b.Words()) < 0;
  }

 private:
  const ItemOrder* items_;
  std::size_t n_;
  std::uint8_t sort_mode_;
};

// Sorts the distinct keys of a scan body and fills, per rank, the record
// index (key_order) and the output position of its first row (key_start).
void OrderSortKeys(const Context& context, const SortPred& pred, const qor::vector<ItemOrder>& orders,
                   const qor::vector<std::int32_t>& value_types, std::uint8_t sort_mode, ScanSortKeys& body,
                   qor::vector<std::uint64_t>& key_order, qor::vector<std::uint64_t>& key_start);

}  // namespace qor::zo::engine::sort
