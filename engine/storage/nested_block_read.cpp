// The block read of node ids through a view: the block's row ids are
// translated once per view level (not at all by views that keep rows) and
// handed to the column read of the sub-relation's kind, with the caller's
// buffers passed on unchanged, so the caller receives what the innermost
// column read returns.
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/base/trail.h"
#include "engine/storage/any_column.h"
#include "engine/storage/nested_relation.h"
#include "engine/storage/relation_dispatch.h"

namespace qor::zo::engine {
namespace {

template <class W>
const char* SubReadName() {
  static const std::string name = std::string("qor::zo::engine::<unnamed>::BlockReadSubNodeID<") +
                                  detail::WidthSpelling<W>() +
                                  ", lambda [](std::shared_ptr<const qor::zo::engine::Relation> *, unsigned short *, "
                                  "unsigned __int64 *)->std::pair<const unsigned __int64 *, "
                                  "qor::zo::engine::ScanType>>::Call";
  return name.c_str();
}

// The block read of the resolved sub column.
template <class W>
std::pair<const W*, const std::uint64_t*> ReadSubColumn(const NestedColumn::SubColumn& sub, std::uint64_t count,
                                                        const std::uint64_t* rows, ScanType scan, W* node_ids,
                                                        std::uint64_t* null_bits) {
  try {
    return AnyColumn(sub.kind, sub.object).BlockReadNodeID<W>(count, rows, scan, node_ids, null_bits);
  } catch (...) {
    RethrowWithTrail(SubReadName<W>());
  }
}

// Row ids of count > 64 translated rows: a zeroed vector on the singleton
// heap.
qor::vector<std::uint64_t> ScratchRows(std::uint64_t count) {
  try {
    qor::vector<std::uint64_t> rows;
    if (count > rows.max_size()) throw std::length_error("vector<T> too long");
    rows.assign(count, 0);
    return rows;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::Init");
  }
}

}  // namespace

template <class W>
std::pair<const W*, const std::uint64_t*> NestedColumn::BlockReadNodeID(std::uint64_t count, const std::uint64_t* rows,
                                                                        ScanType scan, W* node_ids,
                                                                        std::uint64_t* null_bits) const {
  try {
    if (count == 0 || rows == nullptr) return {node_ids, null_bits};
    if (sub_.keeps_rows) {
      try {
        return ReadSubColumn<W>(sub_, count, rows, scan, node_ids, null_bits);
      } catch (...) {
        RethrowWithTrail(SubReadName<W>());
      }
    }
    // Up to 64 rows translate into a local array; Translate writes every
    // entry it returns, so the array needs no clearing.
    std::uint64_t local[64];
    qor::vector<std::uint64_t> large;
    std::uint64_t* scratch = local;
    if (count > 64) {
      large = ScratchRows(count);
      scratch = large.data();
    }
    try {
      std::shared_ptr<const engine::Relation> sub;
      std::uint16_t sub_column = 0xFFFF;
      const auto [sub_rows, sub_scan] = relation_->Translate(column_id_, count, rows, scan, &sub, &sub_column, scratch);
      // The sub column was resolved when the handle was made; the mapping of
      // a view never changes.
      return ReadSubColumn<W>(sub_, count, sub_rows, sub_scan, node_ids, null_bits);
    } catch (...) {
      RethrowWithTrail(SubReadName<W>());
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NestedColumn::BlockReadNodeID");
  }
}

#define TV_NESTED_BLOCK_READ_INSTANCES(W)                                              \
  template std::pair<const W*, const std::uint64_t*> NestedColumn::BlockReadNodeID<W>( \
      std::uint64_t, const std::uint64_t*, ScanType, W*, std::uint64_t*) const;
TV_FOR_EACH_NODE_ID_WIDTH(TV_NESTED_BLOCK_READ_INSTANCES)
#undef TV_NESTED_BLOCK_READ_INSTANCES

}  // namespace qor::zo::engine
