#pragma once
// The work of one ORDER BY after its checks (internal to the sort
// library): the key layout and kind, the visible row ids, the items'
// dictionaries and comparator. All makes the whole order by grouping the
// rows by key, sorting the distinct keys and placing each key's rows;
// First makes only the first n rows by one parallel pass that keeps the n
// best rows of each range (by the key order, then by position), for TOPs
// much smaller than the input. Both give the stable order of the items.
// FirstOfPartitions (partition_firsts.cpp) finds the first rows of every
// partition of the first items the same way, for a window's numbers.
#include <cstdint>
#include <memory>

#include "engine/exec/context.h"
#include "engine/sort/order_param.h"
#include "engine/sort/rank_sort.h"
#include "engine/sort/sort_key_order.h"
#include "engine/sort/sort_key_scan.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/ordered_relation.h"

namespace qor::zo::engine::sort {

class SortJob final : public OrderProducer {
 public:
  // The relation must show rows visible rows; the items must be valid.
  SortJob(const Context& context, std::shared_ptr<const Relation> relation, const OrderParams& items,
          std::uint64_t rows);

  OrderedRows All() override;
  qor::vector<std::uint64_t> First(std::uint64_t n) override;
  // True after an All made by ranks (rank_sort.h), which keeps the sorted
  // ranks to decode the sort columns' node ids from.
  bool HoldsNodeIds() const override { return ranked_made_; }
  bool NodeIds(std::uint16_t column, std::uint64_t first, std::uint64_t count, std::uint64_t* out) const override {
    return ranked_made_ && ranked_.NodeIds(column, first, count, out);
  }
  bool Changes(const std::uint16_t* columns, std::size_t columns_count, std::uint64_t first, std::uint64_t count,
               std::uint64_t* bits) const override {
    return ranked_made_ && ranked_.Changes(columns, columns_count, first, count, bits);
  }
  bool OrdersBy(const std::uint16_t* columns, const std::int32_t* order_types, std::size_t count) const override;
  // By one parallel pass over the items' ranks read straight from their
  // columns (rank_reader.h) that keeps each partition's row count and its
  // best words: false where ranks cannot serve (an item without ranks, the
  // partition items' or the other items' and the position's bits beyond
  // 64) or the rows kept would pass an eighth of the rows.
  bool FirstOfPartitions(std::size_t partition_items, std::uint64_t n, Numbering numbering,
                         PartitionFirsts* out) override;
  // The heap the orders are made on (the request's), as a shared handle.
  const std::shared_ptr<void>& Heap() const { return context_.GetHeap(); }

 private:
  std::uint64_t RowAt(std::uint64_t position) const noexcept {
    return row_ids_.empty() ? position : row_ids_[position];
  }
  const std::uint64_t* RowIds() const noexcept { return row_ids_.empty() ? nullptr : row_ids_.data(); }

  Context context_;
  void* heap_;
  std::shared_ptr<const Relation> relation_;
  OrderParams items_;
  std::uint64_t rows_;
  std::uint64_t threads_;
  std::uint8_t sort_mode_;
  qor::vector<std::uint16_t> columns_;
  qor::vector<std::int32_t> value_types_;
  SortKeyLayout layout_;
  std::uint64_t bits_ = 0;
  int kind_ = 0;
  std::uint64_t key_words_ = 1;
  qor::vector<std::uint64_t> row_ids_;  // empty: position p is row p
  qor::vector<std::shared_ptr<Dictionary>> dictionaries_;
  qor::vector<ItemOrder> orders_;
  RankedOrder ranked_;
  bool ranked_made_ = false;
};

}  // namespace qor::zo::engine::sort
