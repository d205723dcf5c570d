// The hash partitioner's data-node index: per row, FNV-1a mixing of one
// value hash per key column (null: 0), then the remainder by the node count.
// The node ids of a column are read 64 rows at a time into stack buffers;
// the relation kind is settled once per call, the node-id width and the
// value type once per key column, so the loop over a block's rows has no
// dispatch.
#include <cstring>

#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/dist/partitioner.h"
#include "engine/exec/relation_scan.h"
#include "engine/storage/value_type.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace detail {
namespace {

constexpr const char kName[] = "qor::zo::engine::<unnamed>::detail::GetDataNodeIndices::operator()";
// Starting value of each row's accumulator, and also the hash given to an empty string, which
// therefore differs from the 0 used for null.
constexpr std::uint64_t kBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kPrime = 0x100000001b3ull;

[[noreturn]] void Refuse(const char* message) { throw Exception(error::kFailure, message); }
using engine::GetCompressMode;

// The hash of a dictionary value by value type.
inline std::uint64_t ValueHash(const String& v) noexcept { return v.empty() ? kBasis : HashWord(v.data(), v.size()); }
inline std::uint64_t ValueHash(std::int64_t v) noexcept { return HashWord64(static_cast<std::uint64_t>(v)); }
// 0.0 and -0.0 compare equal but differ in the sign bit, so both take the hash of 0; hashing the
// raw bits would send equal keys to different nodes.
inline std::uint64_t ValueHash(double v) noexcept {
  if (v == 0.0) return HashWord64(0);
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return HashWord64(bits);
}
inline std::uint64_t ValueHash(const Decimal& v) noexcept { return HashDecimal(v); }
inline std::uint64_t ValueHash(const Date& v) noexcept { return HashWord32(static_cast<std::uint32_t>(v.GetValue())); }
// Takes the value types without an overload of their own; for an exact match the non-template
// overloads above win.
template <class T>
std::uint64_t ValueHash(const T& v) noexcept {
  return HashWord64(static_cast<std::uint64_t>(v.GetValue()));
}

// Mixes one block of rows: ids[b] are node ids of the column's dictionary;
// bit b of nulls (null: none) marks a null row.
using MixFn = void (*)(const Dictionary&, const void* ids, const std::uint64_t* nulls, std::uint64_t count,
                       std::uint64_t* accumulators);

// Folds one column into the accumulators of up to 64 rows. The limit comes from nulls, a single
// 64-bit word with one bit per row.
template <class T, class W>
void Mix(const Dictionary& dictionary, const void* ids, const std::uint64_t* nulls, std::uint64_t count,
         std::uint64_t* accumulators) {
  const PagedArray<T>& values = dictionary.GetPagedArray<T>();
  const W* node_ids = static_cast<const W*>(ids);
  for (std::uint64_t b = 0; b < count; ++b) {
    const bool null = nulls != nullptr && ((*nulls >> b) & 1) != 0;
    // A null row's node id is not looked up in the dictionary.
    const std::uint64_t h = null ? 0 : ValueHash(*values.At(node_ids[b]));
    // Multiplication wraps modulo 2^64. A null still changes the accumulator through the
    // multiplication, so its position among the keys matters. With one null key the result is
    // kBasis * kPrime, whose last hex digit is f, so among 4 nodes the row goes to node 3.
    accumulators[b] = (accumulators[b] ^ h) * kPrime;
  }
}

// One table per node-id width, indexed by value type code; each entry is the Mix instance for that
// type and width.
template <class W>
constexpr auto kMix = MakeValueTypeTable([]<class T>(std::type_identity<T>) -> MixFn { return &Mix<T, W>; });

// Built as a temporary inside ComputeTargets, so its references need to last only for that call.
// The three call operators nest: relation kind, then node-id width, then blocks of rows.
struct GetDataNodeIndices {
  const HashKeyPartitionParameter& parameter;
  const qor::vector<std::uint16_t>& keys;
  std::uint64_t count;
  const std::uint64_t* row_ids;
  // The caller's targets array, used as working storage until the final remainder.
  std::uint64_t* accumulators;

  // Depth 3: the blocks of one key column at width W.
  template <class ColumnType, class W>
  void operator()(const ColumnType& column, const Dictionary& dictionary, bool has_null, std::int32_t type) const {
    try {
      // Must come before the table lookup, which has no bounds check of its own.
      if (type < 0 || type >= type_code::kNumCodes) Refuse("invalid data type.");
      const MixFn mix = kMix<W>[type];
      W buffer[64];
      for (std::uint64_t first = 0; first < count; first += 64) {
        // The last block may be short: 150 rows are read as 64, 64 and 22, starting at 0, 64 and
        // 128.
        const std::uint64_t n = count - first < 64 ? count - first : 64;
        // Reset for each block so that null bits from the previous one cannot carry over.
        std::uint64_t null_word = 0;
        const auto read =
            column.template BlockReadNodeID<W>(n, row_ids + first, kRandom, buffer, has_null ? &null_word : nullptr);
        // Ids and null bits come from the pair that the reader returned, not directly from buffer
        // and null_word. The shift by first matches row b of the block with accumulator first + b.
        mix(dictionary, read.first, has_null ? read.second : nullptr, n, accumulators + first);
      }
    } catch (...) {
      RethrowWithTrail(kName);
    }
  }

  // Depth 2: one key column, by its node-id width.
  template <class ColumnType>
  void operator()(const Relation& relation, const ColumnType& column, std::size_t j) const {
    try {
      const std::uint16_t k = keys[j];
      const Dictionary& dictionary = *parameter.dictionaries_[j];
      // When false, no null word is requested and Mix treats each row as holding a value.
      const bool has_null = relation.HasNullValue(k);
      const std::int32_t type = relation.GetDataType(k);
      // Codes 0 to 3 stand for node ids of 1, 2, 4 and 8 bytes. The width must match the column's
      // storage, since W also sets the type of the read buffer.
      switch (GetCompressMode(relation, k)) {
        case 0: return (*this).operator()<ColumnType, std::uint8_t>(column, dictionary, has_null, type);
        case 1: return (*this).operator()<ColumnType, std::uint16_t>(column, dictionary, has_null, type);
        case 2: return (*this).operator()<ColumnType, std::uint32_t>(column, dictionary, has_null, type);
        case 3: return (*this).operator()<ColumnType, std::uint64_t>(column, dictionary, has_null, type);
        default: Refuse("invalid compress mode.");
      }
    } catch (...) {
      RethrowWithTrail(kName);
    }
  }

  // Depth 1: by relation kind.
  void operator()() const {
    try {
      const Relation& relation = *parameter.relation_;
      const std::int32_t kind = relation.GetKind();
      // Columns are the outer loop, so each pass updates all rows before the next key. With two
      // keys a row ends as ((kBasis ^ h0) * kPrime ^ h1) * kPrime, which depends on key order.
      for (std::size_t j = 0; j < keys.size(); ++j) {
        const void* column = parameter.columns_[j];
        // The stored pointer has lost its type, and the relation kind is what says which class to
        // cast it back to. The cases must therefore agree with the objects that CreateParameter
        // collected.
        switch (kind) {
          case Relation::kNormal: (*this)(relation, *static_cast<const Column*>(column), j); break;
          case Relation::kNested: (*this)(relation, *static_cast<const NestedColumn*>(column), j); break;
          case Relation::kExpr: (*this)(relation, *static_cast<const ExprColumnAccess*>(column), j); break;
          case Relation::kJoined: (*this)(relation, *static_cast<const JoinedColumn*>(column), j); break;
          default: Refuse("relation kind not supported.");
        }
      }
    } catch (...) {
      RethrowWithTrail(kName);
    }
  }
};

}  // namespace
}  // namespace detail

void HashKeyPartitioner::ComputeTargets(const PartitionParameter& parameter, std::uint64_t count,
                                        const std::uint64_t* row_ids, std::uint64_t* targets) const {
  try {
    // With no rows the parameter is not examined at all, not even its node count.
    if (count == 0) return;
    const auto& hash_parameter = static_cast<const HashKeyPartitionParameter&>(parameter);
    const std::uint64_t nodes = hash_parameter.num_data_nodes_;
    if (nodes == 0) detail::Refuse("no data nodes.");
    // Guards the indexing by key position in the column loop; CreateParameter fills columns_ and
    // dictionaries_ in step, so one size stands for both.
    if (hash_parameter.columns_.size() != key_columns_.size()) detail::Refuse("parameter of another partitioner.");
    for (std::uint64_t i = 0; i < count; ++i) targets[i] = detail::kBasis;
    // With no key columns the accumulators keep kBasis, so all rows go to the same node, kBasis %
    // nodes; for 4 nodes that is node 1.
    if (!key_columns_.empty()) detail::GetDataNodeIndices{hash_parameter, key_columns_, count, row_ids, targets}();
    // The remainder waits until all keys are mixed, because an earlier one would discard most of
    // the hash bits that later steps build on.
    for (std::uint64_t i = 0; i < count; ++i) targets[i] %= nodes;
  } catch (...) {
    RethrowWithTrail(detail::kName);
  }
}

std::unique_ptr<PartitionParameter> HashKeyPartitioner::CreateParameter(std::uint64_t num_data_nodes,
                                                                        const Relation* relation) const {
  try {
    if (num_data_nodes == 0) detail::Refuse("no data nodes.");
    if (relation == nullptr) detail::Refuse("relation is null.");
    auto parameter = std::make_unique<HashKeyPartitionParameter>(num_data_nodes, relation);
    // The parameter's lists use the heap of the key list, so that heap must outlive the parameter
    // as well.
    void* heap = key_columns_.get_allocator().heap();
    parameter->columns_ = qor::vector<const void*>(qor::allocator<const void*>(heap));
    parameter->dictionaries_ =
        qor::vector<std::shared_ptr<Dictionary>>(qor::allocator<std::shared_ptr<Dictionary>>(heap));
    for (const std::uint16_t k : key_columns_) {
      if (k >= relation->GetNumColumns()) detail::Refuse("invalid column index.");
      // Stores only the column object's address, so the relation must outlive the parameter. The
      // dictionary pushed next is held by shared_ptr, and both land at the key's position j, not
      // at column index k.
      parameter->columns_.push_back(
          detail::WithColumnObject(*relation, k, [](const auto& column) -> const void* { return &column; }));
      parameter->dictionaries_.push_back(GetDictionary(*relation, k));
    }
    return parameter;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::HashKeyPartitioner::CreateParameter");
  }
}

}  // namespace qor::zo::engine
