#pragma once
// Plain-loop models of the simplest aggregate queries, run over the stored
// table of the queries benchmark in the same process as the queries, with
// the same thread pool and thread count: what the engine's query would cost
// if it did nothing but the loop named. Each model splits the rows into one
// range per thread (parallel_for) and reads the columns' node ids straight
// from their storage in ranges of 16,384 rows.
//   a1.read    the sum of v's node ids (a1 reads nothing else)
//   a1.count   per thread, a count per node id of v, then each count times
//              its value (the pages of v's dictionary) added up
//   a2.loop    per thread, per row of d's node id, v's value added into a
//              sum and v's node id into a min and a max and a count, in
//              plain arrays indexed by d's node id
//   a6.read    the sum of x's node ids
//   a6.gather  the sum of x's values through the pages of its dictionary,
//              each row's value read by its node id, in eight lanes
//   r1.read to r6.read
//              the sums of the node ids of each column the range query
//              reads, one column after the other: r1 w; r2 w and v; r3 x;
//              r4 x and d; r5 e; r6 e, k and v
//   w5.loop    z's node ids of every row (one range per thread), then on
//              one thread the rows in g order, each z read through the
//              pages of its dictionary by its node id into a plain double
//              running sum written per row (w6.loop: the same of y)
// Every model returns a checksum so that its loop is not dropped.
#include <cstdint>

#include "engine/storage/normal_relation.h"

namespace tv::queries {

enum class Model {
  kA1Read,
  kA1Count,
  kA2Loop,
  kA6Read,
  kA6Gather,
  kR1Read,
  kR2Read,
  kR3Read,
  kR4Read,
  kR5Read,
  kR6Read,
  kW5Loop,
  kW6Loop,
};

inline constexpr Model kModels[] = {Model::kA1Read, Model::kA1Count, Model::kA2Loop, Model::kA6Read,
                                    Model::kA6Gather, Model::kR1Read, Model::kR2Read, Model::kR3Read,
                                    Model::kR4Read, Model::kR5Read, Model::kR6Read, Model::kW5Loop,
                                    Model::kW6Loop};

// The printed name (as in the table above).
const char* ModelName(Model model);

// Runs the model over f (TableDefinition's columns) on threads threads.
std::uint64_t RunModel(Model model, const qor::zo::engine::NormalRelation& f, std::uint32_t threads);

}  // namespace tv::queries
