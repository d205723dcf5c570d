/*
 * Decides a predicate whose operands are all columns of one relation, 64 rows at a time. The
 * constructor resolves each operand's column, dictionary, value reader and types, and lays out a
 * packed row key that has room for all operands. Execute then picks a driver by scan type and key
 * width, and the driver splits the rows over the threads. Each piece packs its rows' cells into
 * keys, and EvaluatePred takes the node ids and null cells back out of them, decides the rows into
 * FALSE, UNKNOWN and TRUE words and stores these in the result bitmap. The pieces share the
 * resolved state and the result, while keys and scratch buffers belong to one piece.
 */
#include "engine/filter/full_scan.h"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/expr/compare_type.h"
#include "engine/filter/block_store.h"
#include "engine/filter/row_predicates.h"
#include "engine/keys/key_layout.h"
#include "engine/keys/key_scan.h"
#include "engine/storage/expr_relation_access.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/nested_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/typed_dictionary.h"
#include "engine/storage/value_type.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::filter {

namespace {

// A piece is at least this many rows, so a small scan starts no thread.
constexpr std::uint64_t kMinGrain = 1048576;

// Binds a relation class to the Source that reads its columns and to the names its methods carry
// in the error trail. The primary template is left undefined, so FullScan over a class without a
// specialization does not compile.
template <class R>
struct Traits;
template <>
struct Traits<NormalRelation> {
  using Source = engine::detail::NormalSource;
  static constexpr const char* kExecute = "qor::zo::engine::filter::FullScan<qor::zo::engine::NormalRelation>::Execute";
  static constexpr const char* kImplExecute =
      "qor::zo::engine::filter::FullScan<qor::zo::engine::NormalRelation>::Impl::Execute";
};
template <>
struct Traits<NestedRelation> {
  using Source = engine::detail::NestedSource;
  static constexpr const char* kExecute = "qor::zo::engine::filter::FullScan<qor::zo::engine::NestedRelation>::Execute";
  static constexpr const char* kImplExecute =
      "qor::zo::engine::filter::FullScan<qor::zo::engine::NestedRelation>::Impl::Execute";
};
template <>
struct Traits<ExprRelationAccess> {
  using Source = engine::detail::ExprSource;
  // The trail spells the class ExprRelation, although the template argument is ExprRelationAccess.
  static constexpr const char* kExecute = "qor::zo::engine::filter::FullScan<qor::zo::engine::ExprRelation>::Execute";
  static constexpr const char* kImplExecute =
      "qor::zo::engine::filter::FullScan<qor::zo::engine::ExprRelation>::Impl::Execute";
};

template <>
struct Traits<JoinedRelation> {
  using Source = engine::detail::JoinedSource;
  static constexpr const char* kExecute = "qor::zo::engine::filter::FullScan<qor::zo::engine::JoinedRelation>::Execute";
  static constexpr const char* kImplExecute =
      "qor::zo::engine::filter::FullScan<qor::zo::engine::JoinedRelation>::Impl::Execute";
};

// The values are indexes into EvaluatePred::kTable, so a change of order here needs the same
// change there. They are also handed on as the plain int kind of the typed decisions.
enum PredicateType : std::uint8_t {
  kEqualTo = 0,
  kNotEqualTo = 1,
  kLess = 2,
  kLessEqual = 3,
  kGreater = 4,
  kGreaterEqual = 5,
  kBetween = 6,
  kIn = 7,
  kLike = 8,
};

// Maps an operator code to its table index. The last two cross over: code 27 becomes kLike (8) and
// code 28 becomes kIn (7). A negative code turns into a large unsigned value and ends in the
// default branch. The exception thrown there is caught in this same function, so the trail starts
// with its name.
PredicateType ToPredicateType(std::int32_t op) {
  try {
    switch (static_cast<std::uint32_t>(op)) {
      case 7: return kEqualTo;
      case 10: return kNotEqualTo;
      case 13: return kLess;
      case 16: return kLessEqual;
      case 19: return kGreater;
      case 22: return kGreaterEqual;
      case 25: return kBetween;
      case 27: return kLike;
      case 28: return kIn;
      default: throw Exception(error::kBadState, "invalid predicate type.");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::filter::<unnamed>::ToPredicateType");
  }
}

// The fewest operand columns an operator reads.
std::size_t FewestOperands(std::int32_t op) noexcept {
  switch (op) {
    case 7:
    case 10:
    case 13:
    case 16:
    case 19:
    case 22: return 2;
    case 25: return 3;
    case 28: return 1;
    // LIKE and unknown codes pass the constructor with any number of columns. The count for LIKE
    // is left to DecideLike, and an unknown code is left to ToPredicateType.
    default: return 0;
  }
}

// What the evaluation of one block reads.
template <class Key>
struct EvaluatePredArgs {
  const Key* keys;
  std::uint64_t count;
  const std::uint64_t* rows;  // the block's rows (kRandom)
  std::uint64_t first;        // the block's first row
  // Its size is also the number of operands that EvaluatePred decodes.
  const keys::Layout* bit_widths;
  const keys::Layout* bit_offsets;
  const keys::Layout* null_bits;
  // The relation's types for the operands, which choose the comparison type; stored_types only
  // tells whether the dictionary values already have that type.
  const qor::vector<std::int32_t>* data_types;
  const qor::vector<std::int32_t>* stored_types;  // of the dictionaries' pages
  const qor::vector<const void*>* paged_arrays;
  const qor::vector<detail::ValueReader>* readers;
  const ResultFormat* result_format;
  // Scratch objects, one per operand, reused by every block of the piece.
  qor::vector<ObjectRef>* operands;
  TriboolBitmap* result;
  // Operand k starts at k * 64, so row 5 of operand 1 is at ids[69].
  std::uint64_t* ids;    // room for 64 node ids per operand
  std::uint64_t* nulls;  // one word per operand
};

// Gives the key type's spelling for EvaluatePred's name in the error trail; nothing is decided by
// it.
template <class Key>
constexpr const char* KeySpelling() {
  if constexpr (std::is_same_v<Key, std::uint64_t>) return "unsigned __int64";
  if constexpr (std::is_same_v<Key, keys::Fixed128Key>) return "std::array<unsigned __int64, 2Ui64>";
  if constexpr (std::is_same_v<Key, keys::Fixed192Key>) return "std::array<unsigned __int64, 3Ui64>";
  if constexpr (std::is_same_v<Key, keys::Fixed256Key>) return "std::array<unsigned __int64, 4Ui64>";
  if constexpr (std::is_same_v<Key, keys::Fixed320Key>) return "std::array<unsigned __int64, 5Ui64>";
  if constexpr (std::is_same_v<Key, keys::MassiveKey>) {
    return "qor::vector<unsigned __int64, qor::allocator<unsigned __int64>>";
  }
}

// Every operand read is stored in the comparison type.
bool Direct(const qor::vector<std::int32_t>& stored_types, std::size_t last, int type) noexcept {
  // One operand stored in another type is enough for false. Only the first last operands count, so
  // surplus columns do not matter.
  for (std::size_t k = 0; k < last; ++k) {
    if (stored_types[k] != type) return false;
  }
  return true;
}

// BETWEEN or IN over operands of several types, typed row by row as the
// expression types them (null bounds and members left out of the fold):
// the runs of rows of one comparison type in row order, a row whose types
// do not compare raising after the rows before it.
void DecideByRowTypes(int kind, const std::int32_t* types, const qor::vector<std::int32_t>& stored_types,
                      std::size_t last, detail::BlockOperands& block, std::uint64_t* words) {
  // flush narrows block.rows to one run at a time, so the full mask is kept here for the walk and
  // put back at the end.
  const std::uint64_t rows = block.rows;
  std::uint64_t run = 0;
  // No row has been typed yet. While this holds, even a row with a null value takes the type
  // computed for it, as there is no run to join.
  int run_type = -2;
  const auto flush = [&] {
    if (run == 0) return;
    // A negative type marks rows that do not compare. Runs are flushed in row order, so the lowest
    // bit of this run is the first such row of the block, and earlier runs have had their chance
    // to raise before it. The empty run has already returned, which matters because
    // __builtin_ctzll is undefined for 0.
    if (run_type < 0) detail::RaiseRowComparisonType(kind, types, block, __builtin_ctzll(run));
    // Limits the decision to this run's rows; words is passed on from run to run without being
    // cleared.
    block.rows = run;
    detail::TypedDecision(kind, run_type, Direct(stored_types, last, run_type))(block, words);
    run = 0;
  };
  // Visits the set bits from the lowest up, since left & (left - 1) drops the lowest one: a mask
  // of 1011 in binary gives rows 0, 1 and 3.
  for (std::uint64_t left = rows; left != 0; left &= left - 1) {
    const auto i = static_cast<std::uint64_t>(__builtin_ctzll(left));
    int type = detail::RowComparisonType(kind, types, block, i);
    // A null value compares nothing: any type decides it.
    if (((block.nulls[0] >> i) & 1) && run_type != -2) type = run_type;
    // A change of type closes the run, even if the new type has occurred before. Rows 0 to 3 with
    // types 3, 3, 5, 3 give three runs with the masks 0011, 0100 and 1000, not two groups, which
    // keeps errors in row order.
    if (type != run_type) {
      flush();
      run_type = type;
    }
    run |= std::uint64_t{1} << i;
  }
  // The last run has no following row that would flush it.
  flush();
  block.rows = rows;
}

// The outcome of every row of one block, by predicate kind; the row's
// operands are decoded from its key afresh.
template <class Key, ScanType S>
struct EvaluatePred {
  static const char* Name() {
    // Built once, on the first failure, and kept as a static so that the returned pointer stays
    // valid after the call.
    static const std::string name = std::string("qor::zo::engine::filter::<unnamed>::EvaluatePred<") +
                                    KeySpelling<Key>() +
                                    ", std::integral_constant<qor::zo::engine::ScanType, qor::zo::engine::ScanType::" +
                                    (S == kRandom ? "kRandom" : "kSequential") + ">>::Execute";
    return name.c_str();
  }

  // Decodes the block, decides it into local words and stores them as the last step, so an
  // exception on the way leaves the result bitmap untouched. K is a template argument, so the
  // choice of predicate costs one table lookup per block and none per row.
  template <PredicateType K>
  static void Execute(const EvaluatePredArgs<Key>& a) {
    try {
      const std::size_t n = a.bit_widths->size();
      const qor::vector<std::int32_t>& types = *a.data_types;
      // Every operand's node ids and null cells out of the keys.
      const std::uint64_t* widths = a.bit_widths->data();
      const std::uint64_t* offsets = a.bit_offsets->data();
      const std::uint64_t* null_bits = a.null_bits->data();
      const std::uint64_t count = a.count;
      for (std::size_t k = 0; k < n; ++k) {
        std::uint64_t* ids = a.ids + k * kBlockRows;
        const std::uint64_t offset = offsets[k];
        const std::uint64_t width = widths[k];
        // Offset and width must be those PackColumn wrote the keys with; both sides take them from
        // the same layout.
        for (std::uint64_t i = 0; i < count; ++i) ids[i] = keys::KeyField(a.keys[i], offset, width);
        std::uint64_t nulls = 0;
        // An operand without a null bit in the key has no null cells here, and its word stays 0.
        if (const std::uint64_t z = null_bits[k]; z != keys::kNoNullBit) {
          for (std::uint64_t i = 0; i < count; ++i) {
            // A cell is null only if its node id is 0 and its null bit is set; id 0 without the
            // bit is an ordinary value. The shift stays below 64 because a block has at most 64
            // rows.
            nulls |= static_cast<std::uint64_t>(ids[i] == 0 && keys::KeyBit(a.keys[i], z)) << i;
          }
        }
        a.nulls[k] = nulls;
      }
      // The last member is the mask of the rows to decide, so a short block of 3 rows has only
      // bits 0 to 2 set.
      detail::BlockOperands block{a.paged_arrays->data(), a.readers->data(), a.ids,           a.nulls, n,
                                  a.count,                a.operands,        a.result_format, LowBits(count)};
      std::uint64_t words[3] = {0, 0, 0};  // FALSE, UNKNOWN, TRUE
      if constexpr (K == kLike) {
        detail::DecideLike(block, words);
      } else {
        // The number of leading operands the predicate reads. Further columns are packed and
        // decoded but not compared; the constructor's count check keeps this within the operands.
        const std::size_t last = K == kIn ? n : K == kBetween ? 3 : 2;
        bool same = true;
        for (std::size_t k = 1; k < last; ++k) same = same && types[k] == types[0];
        // Equal types give every row the same comparison type. Two-operand comparisons also settle
        // it once, whatever the types. BETWEEN and IN over mixed types cannot, because null bounds
        // and members drop out of the fold and the type may differ from row to row.
        if (same || (K != kIn && K != kBetween)) {
          // Settled once per block.
          int type = types[0];
          // Folds from left to right, each step combining the type so far with the next operand's.
          // IN with a value and no members skips the loop and keeps the value's own type.
          for (std::size_t k = 1; k < last; ++k) type = expr::GetBinaryOperationCompType(type, types[k]);
          detail::TypedDecision(K, type, Direct(*a.stored_types, last, type))(block, words);
        } else {
          DecideByRowTypes(K, types.data(), *a.stored_types, last, block, words);
        }
      }
      // Only the TRUE and UNKNOWN words are passed; a decided row in neither of them is FALSE.
      detail::StoreBlock<S>(a.result->TrueRows().data(), a.result->NotFalseRows().data(), a.first, a.rows, a.count,
                            words[2], words[1]);
    } catch (...) {
      RethrowWithTrail(Name());
    }
  }

  // Indexed by PredicateType, so the entries must stand in the order of its values. Operator code
  // 28, for example, becomes index 7 and reaches Execute<kIn>.
  static constexpr void (*kTable[9])(const EvaluatePredArgs<Key>&) = {
      &Execute<kEqualTo>, &Execute<kNotEqualTo>,   &Execute<kLess>, &Execute<kLessEqual>, &Execute<kGreater>,
      &Execute<kGreaterEqual>, &Execute<kBetween>, &Execute<kIn>,   &Execute<kLike>};
};

// Returns the values' paged array with its type erased. The pointer must be used with the reader
// of the same dictionary value type, and the dictionary has to stay alive as long as the pointer
// is used.
const void* PagedArrayOf(const Dictionary& dictionary) {
  return VisitValueType(dictionary.GetValueType(), [&](auto tag) -> const void* {
    return &dictionary.GetPagedArray<typename decltype(tag)::type>();
  });
}

// Value types 8 and 9 hold texts.
std::int32_t StoredType(std::int32_t type) noexcept { return type == 8 || type == 9 ? 0 : type; }

}  // namespace

// Holds what the constructor resolved. Drive and Execute are const because several threads run
// pieces on the same object; anything that changes per block lives in Execute's locals.
template <class R>
class FullScan<R>::Impl {
 public:
  using Source = typename Traits<R>::Source;
  using ColumnType = std::remove_cv_t<std::remove_pointer_t<decltype(Source::GetColumn(std::declval<const R&>(), 0))>>;

  // Prepares everything that does not depend on the rows, so that errors in the columns are raised
  // before any thread starts.
  Impl(const Context& context, const R& relation, const qor::vector<std::uint16_t>& column_ids, std::int32_t op,
       const ResultFormat& format, const TriboolBitmap* selection, TriboolBitmap* result)
      : context_(&context),
        allocator_(context.GetAllocator()),
        relation_(&relation),
        column_ids_(&column_ids),
        op_type_(op),
        result_format_(&format),
        selection_(selection),
        result_(result),
        row_bitmap_(relation.GetResultBitmap()),
        columns_(column_ids.size(), nullptr, qor::allocator<const ColumnType*>(allocator_)),
        dictionaries_(column_ids.size(), nullptr, qor::allocator<std::shared_ptr<Dictionary>>(allocator_)),
        paged_arrays_(column_ids.size(), nullptr, qor::allocator<const void*>(allocator_)),
        readers_(column_ids.size(), nullptr, qor::allocator<detail::ValueReader>(allocator_)),
        stored_types_(column_ids.size(), 0, qor::allocator<std::int32_t>(allocator_)),
        data_types_(column_ids.size(), 0, qor::allocator<std::int32_t>(allocator_)),
        compress_modes_(column_ids.size(), 0, qor::allocator<std::int32_t>(allocator_)),
        bit_widths_(qor::allocator<std::uint64_t>(allocator_)),
        bit_offsets_(qor::allocator<std::uint64_t>(allocator_)),
        null_bits_(qor::allocator<std::uint64_t>(allocator_)) {
    const std::size_t n = column_ids.size();
    // EvaluatePred reads types[0], and up to types[2] for BETWEEN, without checking the size
    // again.
    if (n < FewestOperands(op)) throw Exception(error::kBadState, "too few operand columns for the predicate.");
    const std::uint16_t num_columns = relation.GetNumColumns();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint16_t c = column_ids[i];
      if (c >= num_columns) throw Exception(error::kColumnNotFound, "column not found");
      columns_[i] = Source::GetColumn(relation, c);
      dictionaries_[i] = relation.GetDictionary(c);
      // The lines below dereference the dictionary, so a missing one has to raise here.
      if (dictionaries_[i] == nullptr) throw Exception(error::kBadState, "the column has no dictionary.");
      paged_arrays_[i] = PagedArrayOf(*dictionaries_[i]);
      readers_[i] = detail::ReaderOf(dictionaries_[i]->GetValueType());
      stored_types_[i] = StoredType(dictionaries_[i]->GetValueType());
      // Both text codes become 0, so columns of types 8 and 9 count as the same type and their
      // block is decided in one go.
      data_types_[i] = StoredType(relation.GetDataType(c));
      compress_modes_[i] = Source::GetCompressMode(relation, c);
    }
    // Fills the three layouts, one entry per operand, and returns the total key width, from which
    // the word count and the grouping type follow.
    num_key_bits_ = keys::GetCompressParams(relation, column_ids, bit_widths_, bit_offsets_, null_bits_);
    num_key_words_ = keys::KeyWords(num_key_bits_);
    grouping_type_ = keys::GetGroupingType(context, num_key_bits_, "FullScanFilter");
  }

  // The rows over the context's threads, at least kMinGrain rows a piece.
  template <int Kind, ScanType S>
  void Drive() const {
    // The thread count is raised to at least 1 before it divides. With 10,000,000 rows and 4
    // threads the grain is 2,500,000; with 3,000,000 rows and 8 threads the share of 375,000 gives
    // way to kMinGrain. The minimum also keeps the grain above 0 for an empty relation, as
    // blocked_range requires.
    const std::uint64_t rows = relation_->GetNumAllocatedRows();
    const std::uint64_t threads = std::max<std::uint32_t>(1, context_->GetNumThreads());
    const std::uint64_t grain = std::max((rows + threads - 1) / threads, kMinGrain);
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, rows, grain),
                      [this](const oneapi::tbb::blocked_range<std::uint64_t>& range) { Execute<Kind, S>(range); });
  }

  // One piece: its 64-row words, block by block.
  template <int Kind, ScanType S>
  void Execute(const oneapi::tbb::blocked_range<std::uint64_t>& range) const {
    try {
      // A result shorter than the relation bounds the scan, so rows past its end are neither read
      // nor written.
      const std::uint64_t n = std::min(result_->size(), relation_->GetNumAllocatedRows());
      const auto [first, last] = detail::LeafBounds(range, n);
      // Stands before the key block and the buffers, so a piece with nothing to do allocates
      // nothing.
      if (first >= last || (selection_ && !detail::Covered(selection_->NotFalseRows(), first, last))) return;
      using Block = engine::detail::KeyBlock<Kind>;
      using Key = typename Block::Key;
      // One key block per piece, reused by all its blocks; the word count comes from the layout.
      Block keys(*context_, num_key_words_);
      const std::size_t slots = bit_widths_.size();
      qor::vector<ObjectRef> operands(slots, ObjectRef(), qor::allocator<ObjectRef>(allocator_));
      qor::vector<std::uint64_t> ids(slots * kBlockRows, 0, qor::allocator<std::uint64_t>(allocator_));
      qor::vector<std::uint64_t> nulls(slots, 0, qor::allocator<std::uint64_t>(allocator_));
      // Filled by position, so the order must follow the fields of EvaluatePredArgs. The count,
      // rows and first row are placeholders that the callback sets for each block.
      EvaluatePredArgs<Key> args{keys.keys.data(), 0,           nullptr,       0,          &bit_widths_,
                                 &bit_offsets_,    &null_bits_, &data_types_,  &stored_types_,
                                 &paged_arrays_,   &readers_,   result_format_, &operands,
                                 result_,          ids.data(),  nulls.data()};
      const std::size_t num_operands = column_ids_->size();
      detail::ForEachBlock<S>(*context_, selection_, row_bitmap_.get(), first, last,
                              [&](std::uint64_t p, const std::uint64_t* rows, std::uint64_t count) {
                                // Must come before the loop and not inside it: the columns are
                                // packed one after another into the same keys, and what the
                                // previous block left there has to be gone.
                                keys.Clear();
                                for (std::size_t k = 0; k < num_operands; ++k) {
                                  engine::detail::PackColumn(*columns_[k], compress_modes_[k], bit_offsets_[k],
                                                             null_bits_[k], rows, count, S, keys.keys.data());
                                }
                                // Done inside the callback so that an unknown operator raises only
                                // once a block is evaluated; a scan that decides no row ends
                                // without an error.
                                const PredicateType kind = ToPredicateType(op_type_);
                                args.count = count;
                                args.rows = rows;
                                args.first = p;
                                EvaluatePred<Key, S>::kTable[kind](args);
                              });
    } catch (...) {
      RethrowWithTrail(Traits<R>::kImplExecute);
    }
  }

  const Context* context_;
  // Declared before the containers, whose allocators are initialized from it.
  qor::allocator<char> allocator_;
  const R* relation_;
  const qor::vector<std::uint16_t>* column_ids_;
  std::int32_t op_type_;
  const ResultFormat* result_format_;
  const TriboolBitmap* selection_;
  TriboolBitmap* result_;
  // The relation's visible rows. If it is set, the scan is a random one even without a selection.
  ResultBitmap row_bitmap_;
  qor::vector<const ColumnType*> columns_;
  // Shared ownership keeps the dictionaries alive for paged_arrays_, whose pointers lead into
  // them.
  qor::vector<std::shared_ptr<Dictionary>> dictionaries_;
  qor::vector<const void*> paged_arrays_;
  qor::vector<detail::ValueReader> readers_;
  qor::vector<std::int32_t> stored_types_;
  qor::vector<std::int32_t> data_types_;
  qor::vector<std::int32_t> compress_modes_;
  keys::Layout bit_widths_;
  keys::Layout bit_offsets_;
  keys::Layout null_bits_;
  std::uint64_t num_key_bits_ = 0;
  std::uint64_t num_key_words_ = 0;
  // Second index into the driver table of FullScan::Execute; it has to fit num_key_bits_, since it
  // fixes the key type.
  std::uint8_t grouping_type_ = 0;
};

template <class R>
FullScan<R>::FullScan(const Context& context, const R& relation, const qor::vector<std::uint16_t>& column_ids,
                      std::int32_t op, const ResultFormat& format, const TriboolBitmap* selection,
                      TriboolBitmap* result)
    : impl_(std::make_unique<Impl>(context, relation, column_ids, op, format, selection, result)) {}

template <class R>
FullScan<R>::~FullScan() = default;

template <class R>
void FullScan<R>::Execute() {
  try {
    using Driver = void (Impl::*)() const;
    // By scan type, then grouping type; "array" and "fixed64" share the
    // one-word key.
    static constexpr Driver kDrivers[2][keys::kNumGroupingTypes] = {
        {&Impl::template Drive<keys::kFixed64, kRandom>, &Impl::template Drive<keys::kFixed64, kRandom>,
         &Impl::template Drive<keys::kFixed128, kRandom>, &Impl::template Drive<keys::kFixed192, kRandom>,
         &Impl::template Drive<keys::kFixed256, kRandom>, &Impl::template Drive<keys::kFixed320, kRandom>,
         &Impl::template Drive<keys::kMassive, kRandom>},
        {&Impl::template Drive<keys::kFixed64, kSequential>, &Impl::template Drive<keys::kFixed64, kSequential>,
         &Impl::template Drive<keys::kFixed128, kSequential>, &Impl::template Drive<keys::kFixed192, kSequential>,
         &Impl::template Drive<keys::kFixed256, kSequential>, &Impl::template Drive<keys::kFixed320, kSequential>,
         &Impl::template Drive<keys::kMassive, kSequential>}};
    // Only a scan with neither selection nor row bitmap covers all rows and can run sequentially.
    // The value is the first index into kDrivers, so the table's rows must follow the order of the
    // ScanType values.
    const int scan = impl_->selection_ != nullptr || impl_->row_bitmap_ != nullptr ? kRandom : kSequential;
    (impl_.get()->*kDrivers[scan][impl_->grouping_type_])();
  } catch (...) {
    RethrowWithTrail(Traits<R>::kExecute);
  }
}

// The member definitions are visible in this file alone, so each class needs its instantiation
// here, matching the extern declarations in the header.
template class FullScan<NormalRelation>;
template class FullScan<NestedRelation>;
template class FullScan<ExprRelationAccess>;
template class FullScan<JoinedRelation>;

void ExecuteFullScan(const Context& context, const Relation& relation, const qor::vector<std::uint16_t>& column_ids,
                     std::int32_t op, const ResultFormat& format, const TriboolBitmap* selection,
                     TriboolBitmap* result) {
  engine::detail::WithSource(relation, [&](auto source) {
    using R = typename decltype(source)::Relation;
    // The cast relies on WithSource passing the source of the relation's actual class. The
    // FullScan is a temporary that ends with this statement, so the pointers it keeps do not
    // outlive the arguments.
    FullScan<R>(context, static_cast<const R&>(relation), column_ids, op, format, selection, result).Execute();
  });
}

}  // namespace qor::zo::engine::filter
