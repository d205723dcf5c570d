#include "engine/sort/order_by.h"

#include <algorithm>
#include <string>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/error_codes.h"
#include "engine/base/function_util.h"
#include "engine/base/parallel.h"
#include "engine/base/settings.h"
#include "engine/base/trail.h"
#include "engine/keys/key_layout.h"
#include "engine/sort/rank_sort.h"
#include "engine/sort/sort_job.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

void CheckOrderTypes(const OrderParams& items) {
  for (const OrderParam& item : items) {
    if (item.order_type != 0 && item.order_type != 1) throw Exception(error::kBadState, "invalid order type.");
  }
}

namespace sort {
namespace {

constexpr std::uint64_t kMinGrain = 0x100000;

std::uint64_t GrainOf(std::uint64_t n, std::uint64_t threads) { return std::max((n + threads - 1) / threads, kMinGrain); }

}  // namespace

SortJob::SortJob(const Context& context, std::shared_ptr<const Relation> relation, const OrderParams& items,
                 std::uint64_t rows)
    : context_(context.Deferred()),
      heap_(context_.GetAllocator().heap()),
      relation_(std::move(relation)),
      items_(items, qor::allocator<OrderParam>(heap_)),
      rows_(rows),
      threads_(std::max<std::uint32_t>(1, context.GetNumThreads())),
      sort_mode_(context.GetSortMode()),
      columns_(qor::allocator<std::uint16_t>(heap_)),
      value_types_(qor::allocator<std::int32_t>(heap_)),
      layout_(qor::allocator<SortKeyField>(heap_)),
      row_ids_(qor::allocator<std::uint64_t>(heap_)),
      dictionaries_(qor::allocator<std::shared_ptr<Dictionary>>(heap_)),
      orders_(qor::allocator<ItemOrder>(heap_)),
      ranked_(heap_) {
  const Relation& r = *relation_;
  for (const OrderParam& item : items_) {
    value_types_.push_back(r.GetDataType(item.column));
    columns_.push_back(item.column);
  }
  keys::Layout widths{qor::allocator<std::uint64_t>(heap_)}, offsets{qor::allocator<std::uint64_t>(heap_)},
      nulls{qor::allocator<std::uint64_t>(heap_)};
  bits_ = keys::GetCompressParams(r, columns_, widths, offsets, nulls);
  for (std::size_t i = 0; i < items_.size(); ++i) layout_.push_back({offsets[i], widths[i], nulls[i]});
  kind_ = keys::GetGroupingType(context, bits_, "OrderBy");
  key_words_ = std::max<std::uint64_t>(items_.size(), keys::KeyWords(bits_));
  // Positions are row ids when every allocated row is visible.
  if (r.GetResultBitmap() || rows_ != r.GetNumAllocatedRows()) {
    row_ids_.resize(rows_);
    r.BlockReadRowID(0, r.GetNumAllocatedRows(), row_ids_.data());
  }
  for (const std::uint16_t c : columns_) dictionaries_.push_back(GetDictionary(r, c));
  orders_ = MakeItemOrders(items_, layout_, value_types_, dictionaries_, heap_);
}

OrderedRows SortJob::All() {
  try {
    {
      OrderedRows ranked{qor::default_init_allocator<std::uint64_t>(heap_)};
      const RankSortInput ranks{context_, heap_,    *relation_,  columns_,   layout_,
                                keys::KeyWords(bits_), RowIds(), rows_, orders_, value_types_,
                                sort_mode_, static_cast<std::uint32_t>(threads_)};
      if (ranked_.Make(ranks, ranked)) {
        ranked_made_ = true;
        row_ids_ = qor::vector<std::uint64_t>(qor::allocator<std::uint64_t>(heap_));
        return ranked;
      }
    }
    qor::vector<std::uint64_t> links(rows_, kNoPosition, qor::allocator<std::uint64_t>(heap_));
    const SortKeyScanInput input{context_, heap_,  *relation_, columns_,   layout_,     RowIds(),
                                 bits_ <= 30 ? std::uint64_t{1} << bits_ : std::uint64_t{1} << 30,
                                 kind_,    key_words_, links.data()};
    using Body = std::shared_ptr<ScanSortKeys>;
    Body body = qor::parallel_reduce(
        oneapi::tbb::blocked_range<std::uint64_t>(0, rows_, GrainOf(rows_, threads_)), Body(),
        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const Body&) {
          try {
            auto leaf = std::make_shared<ScanSortKeys>(input);
            leaf->Scan(range.begin(), range.end());
            return leaf;
          } catch (...) {
            RethrowWithTrail("qor::zo::engine::<unnamed>::ScanSortKeys::operator()");
          }
        },
        [&](Body lower, Body upper) {
          try {
            lower->Join(*upper);
            return lower;
          } catch (...) {
            RethrowWithTrail("qor::zo::engine::<unnamed>::ScanSortKeys::join");
          }
        });

    const std::uint64_t n = body->records.size();
    qor::vector<std::uint64_t> key_order(n, 0, qor::allocator<std::uint64_t>(heap_));
    qor::vector<std::uint64_t> key_start(n, 0, qor::allocator<std::uint64_t>(heap_));
    OrderSortKeys(context_, SortPred(orders_, sort_mode_), orders_, value_types_, sort_mode_, *body, key_order,
                  key_start);

    OrderedRows row_order(rows_, qor::default_init_allocator<std::uint64_t>(heap_));
    const auto& records = body->records;
    if (n != 0) {
      qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, GrainOf(n, threads_)), [&](const auto& range) {
        for (std::uint64_t r = range.begin(); r != range.end(); ++r) {
          if ((r - range.begin()) % kCheckRows == 0) context_.ThrowIfCanceled();
          std::uint64_t q = key_start[r];
          for (std::uint64_t p = records[key_order[r]].first; p != kNoPosition; p = links[p]) row_order[q++] = RowAt(p);
        }
      });
    }
    return row_order;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderBy");
  }
}

}  // namespace sort

std::shared_ptr<const Relation> OrderBy(const Context& context, std::shared_ptr<const Relation> input,
                                        const OrderParams& items) {
  try {
    if (!input) throw Exception(error::kBadState, "relation is null.");
    const std::uint64_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
    const std::uint64_t rows = CountRows(*input, static_cast<std::int32_t>(threads));
    const std::uint64_t limit = GetMaxSortTuple();
    const std::string entry = "{\"qor::zo::engine::OrderBy\":{\"max_sort_tuple\":" + std::to_string(limit) +
                              ",\"num_rows\":" + std::to_string(rows) + "}}";
    FunctionUtil::LogAnalysis(context.GetSessionInfo(), qor::basic_string<char>(entry.c_str()));
    if (rows > limit) throw Exception(error::kSortCountOverflow, "maximum sort count overflowed.");
    CheckOrderTypes(items);
    const std::uint16_t num_columns = input->GetNumColumns();
    for (const OrderParam& item : items) {
      if (item.column >= num_columns) {
        throw Exception(error::kBadState, ("invalid column id." + std::to_string(item.column)).c_str());
      }
    }
    auto job = std::make_unique<sort::SortJob>(context, input, items, rows);
    std::shared_ptr<void> heap = job->Heap();
    // When no sort column can fail a read (stored ones, computed ones with
    // every result made), only a cancel or a short heap can fail the order:
    // it is made on the first read that needs it, and a TOP may take its
    // first rows alone. A computed column whose expression failed for a key
    // raises on the rows of that key: the order is then made now, so that
    // its error is this call's, and a TOP over it raises what the whole
    // order raises.
    const bool sound = std::all_of(items.begin(), items.end(),
                                   [&](const OrderParam& item) { return ReadsCannotFail(*input, item.column); });
    if (!sound) return std::make_shared<OrderedRelation>(std::move(input), job->All(), std::move(heap));
    return std::make_shared<OrderedRelation>(std::move(input), rows, std::move(job), std::move(heap));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderBy");
  }
}

}  // namespace qor::zo::engine
