// The block read of node ids of a joined column: a dimension column reads
// through its join map; a fact column maps the joined rows to fact rows
// (row mod F, all ones for delta rows) and reads them with the fact
// column's own block read.
#include <stdexcept>
#include <string>

#include "engine/base/trail.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/relation_dispatch.h"

namespace qor::zo::engine {
namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};

template <class W>
const char* SubReadName() {
  static const std::string name =
      std::string("qor::zo::engine::<unnamed>::BlockReadSubNodeID<") + detail::WidthSpelling<W>() + ">::Call";
  return name.c_str();
}

// Row ids of count > 64 mapped rows, on the singleton heap.
qor::vector<std::uint64_t> MappedRows(std::uint64_t count) {
  try {
    qor::vector<std::uint64_t> rows;
    if (count > rows.max_size()) throw std::length_error("vector<T> too long");
    rows.resize(static_cast<std::size_t>(count));
    return rows;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::Init");
  }
}

// The fact column's read of the joined rows.
template <class W>
std::pair<const W*, const std::uint64_t*> ReadFactRows(const AnyColumn& fact_column, std::uint64_t count,
                                                       const std::uint64_t* rows, std::uint64_t iterations,
                                                       std::uint64_t fact_rows, std::uint64_t first_delta,
                                                       ScanType scan, W* node_ids, std::uint64_t* null_bits) {
  try {
    // One iteration and no delta row in the run: the joined rows are the
    // fact rows themselves.
    if (scan == kSequential) return fact_column.BlockReadNodeID<W>(count, rows, kSequential, node_ids, null_bits);
    std::uint64_t local[64];
    qor::vector<std::uint64_t> large;
    std::uint64_t* mapped = local;
    if (count > 64) {
      large = MappedRows(count);
      mapped = large.data();
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t r = rows[i];
      mapped[i] = r < first_delta ? (iterations == 1 ? r : r % fact_rows) : kNone;
    }
    return fact_column.BlockReadNodeID<W>(count, mapped, kRandom, node_ids, null_bits);
  } catch (...) {
    RethrowWithTrail(SubReadName<W>());
  }
}

}  // namespace

template <class W>
std::pair<const W*, const std::uint64_t*> JoinedColumn::BlockReadNodeID(std::uint64_t count, const std::uint64_t* rows,
                                                                        ScanType scan, W* node_ids,
                                                                        std::uint64_t* null_bits) const {
  try {
    if (count == 0 || rows == nullptr) return {node_ids, null_bits};
    const JoinedSides& s = *sides_;
    const std::uint64_t side = s.column_relations[column_id_];
    const std::uint64_t first_delta = s.FirstDeltaRow();
    if (side != 0) {
      if (fact_keys_.rows != nullptr) return ReadByFactKey<W>(count, rows, scan, node_ids, null_bits);
      return s.join_maps[side - 1]->ScanFactNodeID<W>(*s.relations[0], side_column_, s.num_iterations,
                                                      s.num_fact_rows, count, rows, node_ids, null_bits,
                                                      scan == kSequential);
    }
    const bool sequential = scan == kSequential && s.num_iterations == 1 && rows[count - 1] < first_delta;
    return ReadFactRows<W>(side_column_, count, rows, s.num_iterations, s.num_fact_rows, first_delta,
                           sequential ? kSequential : kRandom, node_ids, null_bits);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedColumn::BlockReadNodeID");
  }
}

#define TV_JOINED_BLOCK_READ_INSTANCES(W)                                              \
  template std::pair<const W*, const std::uint64_t*> JoinedColumn::BlockReadNodeID<W>( \
      std::uint64_t, const std::uint64_t*, ScanType, W*, std::uint64_t*) const;
TV_FOR_EACH_NODE_ID_WIDTH(TV_JOINED_BLOCK_READ_INSTANCES)
#undef TV_JOINED_BLOCK_READ_INSTANCES

}  // namespace qor::zo::engine
