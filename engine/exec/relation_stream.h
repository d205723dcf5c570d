#pragma once
// Relations in motion: the relation stream that carries one column of a
// relation's visible rows between data nodes, and materialisation of any
// relation into a stored table.
//
// Column stream, little-endian, no header or padding:
//   0   u64 T (null-flag section)   8  u64 W (dictionary section)
//   16  u64 R (rows)                24 i32 M (node-id width 1, 2, 4, 8 bytes for 0..3)
//   28  R node ids (0 for a null row)
//   T   u64 R, u64 N = ceil(R / 64), N null words (bit j set: row j null)
//   W   u64 E, u64 D (largest node id of a non-null row, 0 if none),
//       E entries: the value in its type's form, then its u64 node id
// T = 28 + R * w and W = T + 16 + 8 * N. Only the entries that non-null
// rows use are written, in ascending value order. A rewritten stream is
// never shortened; readers find the sections through T and W.
//
// LoadRelation never trusts a stream: every section must lie inside the
// stream and follow the one before it, M must be 0 to 3, the null flags
// must cover exactly the rows, E must fit the bytes left, D must be the
// largest node id of an entry (0 without entries), every entry's value and
// node id must appear once, and every non-null row must carry a node id
// that has an entry. Every column is read and checked before the
// destination changes, so a refused stream (0x9020FFFF) leaves the
// destination as it was. What a load allocates is bounded by the stream's
// bytes: saved node ids are renumbered through a dense array of D + 1
// words only while D is below 4 E + 1024, else through the entries sorted
// by node id. An Interval entry is loaded as its raw microseconds without
// the 36,500-day check that stored files keep: the stream carries what a
// relation may hold between data nodes, a sum beyond that range among it
// (a data node's partial sum), in the same bytes either way.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/base/dynamic_bitmap.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {

class Context;
class Relation;
class NormalRelation;

// Writes the visible rows of columns 0 .. streams.size() - 1 of relation,
// one column per stream, in parallel. null_flags and used_ids are working
// storage of the caller, left with one entry per column: the saved rows'
// null flags and the node ids they use. More streams than columns are
// refused before anything is written.
void SaveRelation(const Context& ctx, const Relation& relation, const qor::vector<std::shared_ptr<Stream>>& streams,
                  qor::vector<BaseDynamicBitmap>& null_flags, qor::vector<BaseDynamicBitmap>& used_ids);

// Appends the rows of the column streams to relation, column i from stream
// i, merging the saved values into its dictionaries. maps (the caller's,
// reused between calls) is left with one map per column: entry k is the
// destination node id of saved node id k, all ones when k has no entry; a
// column whose saved node ids were sparse leaves its map empty. A stream
// count other than the column count (none excepted) is refused.
void LoadRelation(const Context& ctx, const qor::vector<std::shared_ptr<Stream>>& streams, NormalRelation& relation,
                  qor::vector<qor::vector<std::uint64_t>>& maps);

// Appends the visible rows of source to dest (same column count, equal
// column lengths), in source row order, merging per column only the values
// that visible rows use (the whole dictionary for a stored table without a
// visible-row bitmap). Rows dest already held keep their values.
void Materialize(const Context& ctx, const Relation& source, NormalRelation* dest);

}  // namespace qor::zo::engine
