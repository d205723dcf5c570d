#include "engine/filter/result_bitmap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <emmintrin.h>
#include <oneapi/tbb/blocked_range.h>

#include "engine/base/error_codes.h"
#include "engine/base/id_bit_probe.h"
#include "engine/base/parallel.h"
#include "engine/base/row_shares.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/filter/block_store.h"
#include "engine/base/key_slots.h"
#include "engine/filter/parallel_search.h"
#include "engine/storage/expr_relation_access.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/nested_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::filter {

namespace {

template <class R>
struct Names;
template <>
struct Names<NormalRelation> {
  static constexpr const char* kExecute =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::NormalRelation>::Impl::Execute";
  static constexpr const char* kInner =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::NormalRelation>::Impl::ExecuteInnerBlock";
  static constexpr const char* kDriver =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::NormalRelation>::Impl::operator()";
  static constexpr const char* kEntry =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::NormalRelation>::Execute";
};
template <>
struct Names<NestedRelation> {
  static constexpr const char* kExecute =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::NestedRelation>::Impl::Execute";
  static constexpr const char* kInner =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::NestedRelation>::Impl::ExecuteInnerBlock";
  static constexpr const char* kDriver =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::NestedRelation>::Impl::operator()";
  static constexpr const char* kEntry =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::NestedRelation>::Execute";
};
template <>
struct Names<ExprRelationAccess> {
  static constexpr const char* kExecute =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::ExprRelation>::Impl::Execute";
  static constexpr const char* kInner =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::ExprRelation>::Impl::ExecuteInnerBlock";
  static constexpr const char* kDriver =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::ExprRelation>::Impl::operator()";
  static constexpr const char* kEntry =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::ExprRelation>::Execute";
};

template <>
struct Names<JoinedRelation> {
  static constexpr const char* kExecute =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::JoinedRelation>::Impl::Execute";
  static constexpr const char* kInner =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::JoinedRelation>::Impl::ExecuteInnerBlock";
  static constexpr const char* kDriver =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::JoinedRelation>::Impl::operator()";
  static constexpr const char* kEntry =
      "qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::JoinedRelation>::Execute";
};

inline std::uint64_t Bit(const std::uint64_t* words, std::uint64_t i) noexcept { return (words[i >> 6] >> (i & 63)) & 1; }

// The outcome of node id v into bit i of the TRUE and UNKNOWN words, without
// branches (selectivity near one half would mispredict them).
template <bool kHasUnknown>
inline void LookUp(std::uint64_t v, std::uint64_t i, const std::uint64_t* id_true, const std::uint64_t* id_not_false,
                   std::uint64_t* t, std::uint64_t* u) noexcept {
  const std::uint64_t is_true = Bit(id_true, v);
  *t |= is_true << i;
  if constexpr (kHasUnknown) *u |= (Bit(id_not_false, v) & ~is_true) << i;
}

// LookUp at node id v's slot; a node id that is no entry's is FALSE.
template <bool kHasUnknown>
inline void SlotLookUp(std::uint64_t v, std::uint64_t i, const KeySlots& slots, const std::uint64_t* id_true,
                       const std::uint64_t* id_not_false, std::uint64_t* t, std::uint64_t* u) noexcept {
  const std::uint64_t s = slots.SlotOf(v);
  if (s != KeySlots::kNone) LookUp<kHasUnknown>(s, i, id_true, id_not_false, t, u);
}

// Node-id outcome codes by byte: bit 0 TRUE, bit 1 UNKNOWN. A code table
// replaces the two bit tests per row by one byte load when it stays small.
inline constexpr std::uint64_t kMaxCodes = std::uint64_t{1} << 18;

// The positions of a 64-byte block whose code has bit `shift` set.
template <int kShift>
inline std::uint64_t CodeBits(const std::uint8_t* codes) noexcept {
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(codes + 16 * k));
    const auto m = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(v, 7 - kShift)));
    bits |= static_cast<std::uint64_t>(m & 0xFFFF) << (16 * k);
  }
  return bits;
}

// The outcomes of count (at most 64) non-null rows by the code table.
template <class W, bool kHasUnknown>
inline void CodeBlock(const W* node_ids, std::uint64_t count, const std::uint8_t* table, std::uint64_t* t,
                      std::uint64_t* u) noexcept {
  alignas(16) std::uint8_t codes[64];
  for (std::uint64_t i = 0; i < count; ++i) codes[i] = table[node_ids[i]];
  for (std::uint64_t i = count; i < 64; ++i) codes[i] = 0;
  *t = CodeBits<0>(codes);
  if constexpr (kHasUnknown) *u = CodeBits<1>(codes);
}

}  // namespace

// Results of at least this many rows (two bitmaps of 2 MiB) are written by
// a whole run pass with streaming stores.
constexpr std::uint64_t kStreamRows = std::uint64_t{1} << 24;
// The rows a thread of the row pass takes at a time; a step's ends are
// rounded up to whole 64-row words as a leaf's are, so no two steps share a
// word.
constexpr std::uint64_t kStepRows = 4 * detail::kChunkRows;

template <class R>
class MakeResultBitmap<R>::Impl {
 public:
  const Context& context_;
  const R& relation_;
  std::uint16_t column_;
  MatcherFlag flag_;
  std::uint64_t num_unknown_;
  const TriboolBitmap* node_id_result_;
  const BaseDynamicBitmap* row_bitmap_;
  const TriboolBitmap* selection_;
  TriboolBitmap* result_;
  // The code table of the node ids for a pass over every row under
  // kLookup, when the node-id bitmap has at most kMaxCodes bits; else empty.
  qor::vector<std::uint8_t> codes_;
  // Under kLookup without UNKNOWN node ids, when the TRUE node ids are one
  // run: a row's outcome is then a compare of its node id with the run's
  // ends, many rows a step.
  std::optional<IdBitProbe> run_;
  // The variants that take the run pass when there is a run: a stored
  // table's lookup without UNKNOWN node ids.
  template <MatcherFlag kFlag, bool kHasUnknown>
  static constexpr bool kRunPass = kFlag == kLookup && !kHasUnknown && std::is_same_v<R, NormalRelation>;
  // The run's ends when the node-id pass found them (null: look).
  const std::pair<std::uint64_t, std::uint64_t>* true_run_;
  // Where node_id_result_ keeps each node id (null: at the node id).
  const KeySlots* slots_;
  // The TRUE rows the pieces of a run pass wrote, every row decided.
  mutable std::atomic<std::uint64_t> true_count_;
  // The result came unwritten and the pass took it: each piece clears its
  // own words first, unless it writes them all anyway.
  mutable bool clear_pieces_;
  // A whole run pass over a result too large to stay in the caches stores
  // its words past them.
  mutable bool stream_;

  void BuildTables() {
    if (flag_ == kLookup && num_unknown_ == 0 && true_run_ != nullptr) {
      run_.emplace(IdBitProbe::RunOf{true_run_->first, true_run_->second});
      return;
    }
    // Outcomes kept by entry are read by slot alone.
    if (slots_ != nullptr) return;
    if (flag_ == kLookup && num_unknown_ == 0) {
      run_.emplace(node_id_result_->TrueRows().data(), node_id_result_->TrueRows().size());
      if (run_->IsRun()) return;
      run_.reset();
    }
    const std::uint64_t size = node_id_result_->TrueRows().word_count() * 64;
    if (flag_ != kLookup || selection_ != nullptr || row_bitmap_ != nullptr || size > kMaxCodes || size == 0) return;
    codes_.resize(size);
    const std::uint64_t* id_true = node_id_result_->TrueRows().data();
    const std::uint64_t* id_not_false = node_id_result_->NotFalseRows().data();
    for (std::uint64_t v = 0; v < size; ++v) {
      const std::uint64_t is_true = Bit(id_true, v);
      codes_[v] = static_cast<std::uint8_t>(is_true | ((Bit(id_not_false, v) & ~is_true) << 1));
    }
  }

  // The driver of one variant: the rows in equal shares over the context's
  // threads, taken a step at a time.
  template <class W, bool kHasNull, MatcherFlag kFlag, ScanType kScan, bool kHasUnknown>
  void operator()() const {
    try {
      const std::uint64_t n = relation_.GetNumAllocatedRows();
      const std::uint64_t threads = context_.GetNumThreads() < 1 ? 1 : context_.GetNumThreads();
      const std::uint64_t grain = std::max<std::uint64_t>(1, (n + threads - 1) / threads);
      // A run pass over every row of a stored table writes each word whole.
      bool whole = false;
      if constexpr (kRunPass<kFlag, kHasUnknown>) {
        whole = run_ && selection_ == nullptr && row_bitmap_ == nullptr;
      }
      // An unwritten result of the rows' size is the pieces' to clear (each
      // its own words, in the same pass) or to write whole.
      if (result_->IsUnwritten() && result_->size() == n) {
        result_->TakeUnwritten();
        clear_pieces_ = !whole;
      }
      stream_ = whole && n >= kStreamRows;
      // Each thread passes its own share a step at a time, then steps of the
      // shares not yet done: a thread slowed down holds the pass up by one
      // step, not by the rest of its share.
      RowShares shares(n, ThreadsForGrain(n, grain), kStepRows, context_.GetAllocator().heap());
      qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, shares.size(), 1),
                        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                          try {
                            shares.EachStep(static_cast<std::uint32_t>(range.begin()), true,
                                            [this](std::uint64_t first, std::uint64_t end) {
                                              Execute<W, kHasNull, kFlag, kScan, kHasUnknown>(
                                                  oneapi::tbb::blocked_range<std::uint64_t>(first, end));
                                            });
                          } catch (...) {
                            RethrowWithTrail(detail::kRangeBodyName);
                          }
                        });
      // A whole run pass counted the TRUE rows as it went.
      if (whole && result_->size() == n) result_->KeepTrueCount(true_count_.load(std::memory_order_relaxed));
    } catch (...) {
      RethrowWithTrail(Names<R>::kDriver);
    }
  }

  // The rows of one piece, rounded to the 64-row words whose first row it
  // holds.
  template <class W, bool kHasNull, MatcherFlag kFlag, ScanType kScan, bool kHasUnknown>
  void Execute(const oneapi::tbb::blocked_range<std::uint64_t>& range) const {
    try {
      // Every step starts with a check, so that a cancelled pass ends the
      // same way whichever steps its threads took, the skipped ones too.
      context_.ThrowIfCanceled();
      const auto* column = relation_.GetColumn(column_);
      const std::uint64_t n = std::min(result_->size(), relation_.GetNumAllocatedRows());
      const auto [first, last] = detail::LeafBounds(range, n);
      if (first >= last) return;
      const std::uint64_t* id_true = node_id_result_->TrueRows().data();
      const std::uint64_t* id_not_false = node_id_result_->NotFalseRows().data();
      std::uint64_t* out_true = result_->TrueRows().data();
      std::uint64_t* out_not_false = result_->NotFalseRows().data();
      if (clear_pieces_) {
        std::fill(out_true + (first >> 6), out_true + detail::RoundUp64(last) / 64, std::uint64_t{0});
        std::fill(out_not_false + (first >> 6), out_not_false + detail::RoundUp64(last) / 64, std::uint64_t{0});
      }
      const std::uint8_t* codes = codes_.empty() ? nullptr : codes_.data();
      const IdBitProbe* run = run_ ? &*run_ : nullptr;
      W ids[kBlockRows];
      if constexpr (kRunPass<kFlag, kHasUnknown>) {
        if (run != nullptr) {
          RunPass<W, kHasNull>(*column, first, last, *run, out_true, out_not_false);
          return;
        }
      }
      if constexpr (kScan == kRandom && std::is_same_v<R, NormalRelation>) {
        // Stored columns are read in place, a 64-row word at a time: one
        // contiguous read of the piece (first is a multiple of 64) gives
        // pointers to its node ids and null words.
        constexpr bool kReadsIds = (kHasNull || kFlag == kLookup) && kFlag != kAllUnknown;
        const W* piece_ids = nullptr;
        const std::uint64_t* piece_nulls = nullptr;
        if constexpr (kReadsIds) {
          std::uint64_t null_word = 0;
          const auto piece = column->template BlockReadNodeID<W>(last - first, &first, kSequential, ids,
                                                                 kHasNull ? &null_word : nullptr);
          piece_ids = piece.first;
          piece_nulls = piece.second;
        }
        detail::ForEachMaskedBlock(context_, selection_, row_bitmap_, first, last, [&](std::uint64_t p,
                                                                                     std::uint64_t mask,
                                                                                     std::uint64_t count) {
          std::uint64_t nulls = 0;
          const W* node_ids = nullptr;
          if constexpr (kReadsIds) {
            node_ids = piece_ids + (p - first);
            if constexpr (kHasNull) nulls = piece_nulls[(p - first) >> 6] & mask;
          }
          std::uint64_t t = 0;
          std::uint64_t u = 0;
          if (kFlag == kLookup && mask != detail::LowBits(count)) {
            // Only decided rows are read: the others may hold any node id.
            u = nulls;
            if (slots_ != nullptr) {
              for (std::uint64_t bits = mask & ~nulls; bits != 0; bits &= bits - 1) {
                const auto i = static_cast<std::uint64_t>(std::countr_zero(bits));
                SlotLookUp<kHasUnknown>(node_ids[i], i, *slots_, id_true, id_not_false, &t, &u);
              }
            } else {
              for (std::uint64_t bits = mask & ~nulls; bits != 0; bits &= bits - 1) {
                const auto i = static_cast<std::uint64_t>(std::countr_zero(bits));
                LookUp<kHasUnknown>(node_ids[i], i, id_true, id_not_false, &t, &u);
              }
            }
          } else {
            BlockOutcomes<W, kHasNull, kFlag, kHasUnknown>(node_ids, count, nulls, mask, codes, run, slots_, id_true,
                                                           id_not_false, &t, &u);
          }
          detail::StoreMasked(out_true, out_not_false, p, t, u);
        });
        return;
      }
      detail::ForEachBlock<kScan>(context_, selection_, row_bitmap_, first, last, [&](std::uint64_t p,
                                                                                    const std::uint64_t* rows,
                                                                                    std::uint64_t count) {
        const std::uint64_t mask = detail::LowBits(count);
        std::uint64_t nulls = 0;
        const W* node_ids = nullptr;
        if constexpr (kHasNull || kFlag == kLookup) {
          if constexpr (kFlag != kAllUnknown) {
            std::uint64_t null_word = 0;
            const auto block =
                column->template BlockReadNodeID<W>(count, rows, kScan, ids, kHasNull ? &null_word : nullptr);
            node_ids = block.first;
            if constexpr (kHasNull) nulls = block.second[0] & mask;
          }
        }
        std::uint64_t t = 0;
        std::uint64_t u = 0;
        BlockOutcomes<W, kHasNull, kFlag, kHasUnknown>(node_ids, count, nulls, mask, codes, run, slots_, id_true,
                                                       id_not_false, &t, &u);
        detail::StoreBlock<kScan>(out_true, out_not_false, p, rows, count, t, u);
      });
    } catch (...) {
      RethrowWithTrail(Names<R>::kExecute);
    }
  }

  // A stored column's rows [first, last) under a run of TRUE node ids: the
  // node ids read in place, compared a chunk at a time into words, then
  // stored whole (every row decided) or under the decided rows' mask.
  // Rows not decided may hold any node id: their bits are masked out.
  template <class W, bool kHasNull, class StoredColumn>
  void RunPass(const StoredColumn& column, std::uint64_t first, std::uint64_t last, const IdBitProbe& run,
               std::uint64_t* out_true, std::uint64_t* out_not_false) const {
    W ids[kBlockRows];
    std::uint64_t null_word = 0;
    const auto piece =
        column.template BlockReadNodeID<W>(last - first, &first, kSequential, ids, kHasNull ? &null_word : nullptr);
    const BaseDynamicBitmap* decided = selection_ ? &selection_->NotFalseRows() : row_bitmap_;
    if (selection_ != nullptr && !detail::Covered(*decided, first, last)) return;
    std::uint64_t words[detail::kChunkRows / 64];
    std::uint64_t counted = 0;
    for (std::uint64_t p = first; p < last;) {
      context_.ThrowIfCanceled();
      const std::uint64_t c = p + std::min(last - p, detail::kChunkRows);
      if (selection_ != nullptr && !detail::Covered(*decided, p, c)) {
        p = c;
        continue;
      }
      run.Words(piece.first + (p - first), c - p, words);
      for (std::uint64_t q = p, k = 0; q < c; q += kBlockRows, ++k) {
        const std::uint64_t count = std::min(c - q, kBlockRows);
        const std::uint64_t mask = decided ? detail::WordBits(*decided, q, q + count) : detail::LowBits(count);
        if (mask == 0) continue;
        std::uint64_t nulls = 0;
        if constexpr (kHasNull) nulls = piece.second[(q - first) >> 6] & mask;
        const std::uint64_t t = words[k] & mask & ~nulls;
        words[k] = t;
        if (decided != nullptr) {
          detail::StoreMasked(out_true, out_not_false, q, t, nulls);
        } else if (count == 64 && stream_) {
          // A whole word is stored past the caches, not merged: the pass
          // reads none of them again, and an unwritten result's words are
          // never read.
          _mm_stream_si64(reinterpret_cast<long long*>(out_true + (q >> 6)), static_cast<long long>(t));
          _mm_stream_si64(reinterpret_cast<long long*>(out_not_false + (q >> 6)), static_cast<long long>(t | nulls));
        } else if (count == 64) {
          out_true[q >> 6] = t;
          out_not_false[q >> 6] = t | nulls;
        } else {
          detail::StoreBlock<kSequential>(out_true, out_not_false, q, nullptr, count, t, nulls);
        }
      }
      // The chunk's TRUE words, counted where they were made.
      if (decided == nullptr) counted += BaseDynamicBitmap::count(words, c - p, 1);
      p = c;
    }
    if (stream_) _mm_sfence();  // the streamed words are seen before the pass ends
    true_count_.fetch_add(counted, std::memory_order_relaxed);
  }

  // The outcomes of a block whose count rows are all decided (mask: their
  // positions; nulls: the null ones): by the flag, the code table when there
  // is one, else the node-id bitmaps (by slot when slots is not null).
  template <class W, bool kHasNull, MatcherFlag kFlag, bool kHasUnknown>
  static void BlockOutcomes(const W* node_ids, std::uint64_t count, std::uint64_t nulls, std::uint64_t mask,
                            const std::uint8_t* codes, const IdBitProbe* run, const KeySlots* slots,
                            const std::uint64_t* id_true, const std::uint64_t* id_not_false, std::uint64_t* t,
                            std::uint64_t* u) {
    if constexpr (kFlag == kIsNull) {
      *t = nulls;
    } else if constexpr (kFlag == kAllUnknown) {
      *u = mask;
    } else if (!kHasUnknown && run != nullptr) {
      *t = run->Bits(node_ids, count) & ~nulls;
      *u = nulls;
    } else if (slots != nullptr) {
      *u = nulls;
      for (std::uint64_t bits = detail::LowBits(count) & ~nulls; bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::uint64_t>(std::countr_zero(bits));
        SlotLookUp<kHasUnknown>(node_ids[i], i, *slots, id_true, id_not_false, t, u);
      }
    } else if constexpr (kHasNull) {
      InnerBlock<W, kHasUnknown>(node_ids, count, nulls, id_true, id_not_false, t, u);
    } else if (codes != nullptr) {
      CodeBlock<W, kHasUnknown>(node_ids, count, codes, t, u);
    } else {
      for (std::uint64_t i = 0; i < count; ++i) LookUp<kHasUnknown>(node_ids[i], i, id_true, id_not_false, t, u);
    }
  }

  // A block with nulls under kLookup: runs of non-null rows looked up, the
  // null rows between them UNKNOWN, found by trailing-zero counts.
  template <class W, bool kHasUnknown>
  static void InnerBlock(const W* node_ids, std::uint64_t count, std::uint64_t nulls, const std::uint64_t* id_true,
                         const std::uint64_t* id_not_false, std::uint64_t* t_out, std::uint64_t* u_out) {
    try {
      std::uint64_t t = 0;
      std::uint64_t u = nulls;
      std::uint64_t s = 0;
      std::uint64_t rest = nulls;
      while (true) {
        const std::uint64_t z = rest == 0 ? count : static_cast<std::uint64_t>(std::countr_zero(rest));
        for (std::uint64_t i = s; i < z; ++i) LookUp<kHasUnknown>(node_ids[i], i, id_true, id_not_false, &t, &u);
        if (z >= count) break;
        s = z + 1;
        rest &= rest - 1;
      }
      *t_out = t;
      *u_out = u;
    } catch (...) {
      RethrowWithTrail(Names<R>::kInner);
    }
  }
};

namespace {

using NodeIdTypes = std::tuple<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t>;

// Variant I of the 96: ((((mode * 2 + nulls) * 3 + flag) * 2 + scan) * 2 + unknown).
template <class Impl, std::size_t I>
void RunVariant(const Impl& impl) {
  using W = std::tuple_element_t<I / 24, NodeIdTypes>;
  impl.template operator()<W, ((I / 12) % 2) != 0, static_cast<MatcherFlag>((I / 4) % 3),
                           static_cast<ScanType>((I / 2) % 2), (I % 2) != 0>();
}

template <class Impl, std::size_t... I>
constexpr std::array<void (*)(const Impl&), sizeof...(I)> VariantTable(std::index_sequence<I...>) {
  return {&RunVariant<Impl, I>...};
}

}  // namespace

template <class R>
MakeResultBitmap<R>::MakeResultBitmap(const Context& context, const R& relation, std::uint16_t column,
                                      MatcherFlag flag, std::uint64_t num_unknown,
                                      const TriboolBitmap* node_id_result, const BaseDynamicBitmap* row_bitmap,
                                      const TriboolBitmap* selection, TriboolBitmap* result,
                                      const std::pair<std::uint64_t, std::uint64_t>* true_run,
                                      const KeySlots* slots)
    : impl_(new Impl{context,
                     relation,
                     column,
                     flag,
                     num_unknown,
                     node_id_result,
                     row_bitmap,
                     selection,
                     result,
                     qor::vector<std::uint8_t>(qor::allocator<std::uint8_t>(context.GetAllocator().heap())),
                     std::nullopt,
                     true_run,
                     slots,
                     0,
                     false,
                     false}) {}

template <class R>
MakeResultBitmap<R>::~MakeResultBitmap() = default;

template <class R>
void MakeResultBitmap<R>::Execute() {
  try {
    static constexpr auto kVariants = VariantTable<Impl>(std::make_index_sequence<96>());
    const std::int32_t mode = GetCompressMode(impl_->relation_, impl_->column_);
    const int flag = impl_->flag_;
    if (mode < 0 || mode > 3 || flag < 0 || flag > 2) {
      throw Exception(error::kBadState, "invalid matcher flag or compress mode.");
    }
    const std::size_t nulls = impl_->relation_.HasNullValue(impl_->column_) ? 1 : 0;
    const std::size_t scan = (impl_->selection_ != nullptr || impl_->row_bitmap_ != nullptr) ? 0 : 1;
    const std::size_t unknown = impl_->num_unknown_ != 0 ? 1 : 0;
    const std::size_t index = (((static_cast<std::size_t>(mode) * 2 + nulls) * 3 + static_cast<std::size_t>(flag)) * 2 +
                               scan) * 2 + unknown;
    impl_->BuildTables();
    kVariants[index](*impl_);
  } catch (...) {
    RethrowWithTrail(Names<R>::kEntry);
  }
}

template class MakeResultBitmap<NormalRelation>;
template class MakeResultBitmap<NestedRelation>;
template class MakeResultBitmap<ExprRelationAccess>;
template class MakeResultBitmap<JoinedRelation>;

}  // namespace qor::zo::engine::filter
