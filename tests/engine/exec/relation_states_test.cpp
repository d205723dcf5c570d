// The block paths that move a relation's visible rows (Fetch, its large
// windows copied in parallel pieces, Materialize's node-id block copies,
// the column streams of SaveRelation and LoadRelation, BulkInsert of a
// fetched result) against the general path of reading one cell at a time
// (GetValue of each visible row), in the states of the edge table
// (edge_tables.h): values at their types' edges, nulls anywhere,
// visible-row bitmaps shorter than the rows, a selection and a join, keys
// with gaps and keys in value order, on one thread and on eight. Doubles
// compare by their bits (-0.0 is not 0.0), NaN equal to NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/exec/bulk_insert.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_fetch.h"
#include "engine/exec/relation_stream.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "host/host_context.h"
#include "tests/doubles/edge_tables.h"
#include "tests/engine/base/expect_error.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;
namespace e = edges;
using e::WithThreads;
using engine::Context;
using engine::NormalRelation;
using engine::Object;
using engine::Relation;
using Rows = std::vector<std::vector<Object>>;

bool SameCell(const Object& a, const Object& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.GetIndex() != b.GetIndex()) return false;
  if (a.GetIndex() == 2) {
    const double x = a.GetDouble();
    const double y = b.GetDouble();
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  return a == b;
}

std::string Show(const Object& o) {
  if (o.IsNull()) return "null";
  if (o.GetIndex() == 2) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", o.GetDouble());
    return text;
  }
  const auto text = o.ToString();
  return std::string(text.data(), text.size());
}

void ExpectSameRows(const Rows& got, const Rows& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t r = 0; r < got.size(); ++r) {
    ASSERT_EQ(got[r].size(), want[r].size()) << what << " row " << r;
    for (std::size_t c = 0; c < got[r].size(); ++c) {
      ASSERT_TRUE(SameCell(got[r][c], want[r][c]))
          << what << ": row " << r << " column " << c << " is " << Show(got[r][c]) << ", expected " << Show(want[r][c]);
    }
  }
}

// The model: the cells of the visible rows, read one at a time.
Rows CellByCell(const Relation& relation, const std::vector<int>& visible) {
  Rows rows;
  for (const int r : visible) {
    std::vector<Object> row;
    for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) {
      row.push_back(engine::GetValue(qor::allocator<void>(), relation, c, static_cast<std::uint64_t>(r)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Rows EveryRow(const Relation& relation) {
  std::vector<int> all;
  for (std::uint64_t r = 0; r < relation.GetNumAllocatedRows(); ++r) all.push_back(static_cast<int>(r));
  return CellByCell(relation, all);
}

Rows FetchedRows(const engine::FetchResult& result) {
  Rows rows;
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    std::vector<Object> row;
    for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) row.push_back(result.Get(r, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

Rows Slice(const Rows& rows, std::size_t offset, std::size_t count) {
  if (offset >= rows.size()) return {};
  return Rows(rows.begin() + static_cast<std::ptrdiff_t>(offset),
              rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), offset + count)));
}

// An empty table of the relation's columns.
std::shared_ptr<NormalRelation> EmptyLike(const Relation& relation) {
  return std::make_shared<NormalRelation>(e::DefinitionOf(relation, "copy"));
}

void ExpectFetchesGiveTheCells(const Relation& relation, const Rows& model, const Context& ctx,
                               const std::string& what) {
  for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{5}, model.size() - 3}) {
    for (const std::uint64_t count : {std::uint64_t{37}, ~std::uint64_t{0} >> 1}) {
      ExpectSameRows(FetchedRows(engine::Fetch(ctx, relation, offset, count)), Slice(model, offset, count),
                     what + ", fetch of " + std::to_string(count) + " from " + std::to_string(offset));
    }
  }
}

void ExpectEveryPathGivesTheCells(const e::Built& built, const std::string& name, bool gapped) {
  const Relation& relation = *built.relation;
  const Rows model = CellByCell(relation, built.visible);
  for (const std::uint32_t threads : {1u, 8u}) {
    const Context ctx = WithThreads(threads);
    const std::string what = name + ", threads " + std::to_string(threads);
    ExpectFetchesGiveTheCells(relation, model, ctx, what);
    const auto materialized = EmptyLike(relation);
    engine::Materialize(ctx, relation, materialized.get());
    ExpectSameRows(EveryRow(*materialized), model, what + ", materialized");

    qor::vector<std::shared_ptr<qor::zo::Stream>> streams;
    for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c)
      streams.push_back(std::make_shared<qor::zo::MemoryStream>());
    qor::vector<qor::zo::BaseDynamicBitmap> null_flags, used_ids;
    engine::SaveRelation(ctx, relation, streams, null_flags, used_ids);
    for (const auto& stream : streams) stream->seek(0);
    const auto loaded = EmptyLike(relation);
    qor::vector<qor::vector<std::uint64_t>> maps;
    engine::LoadRelation(ctx, streams, *loaded, maps);
    ExpectSameRows(EveryRow(*loaded), model, what + ", saved and loaded");
    // Node ids far above the values saved map through the sorted entries
    // (the column's map left empty), the others through a dense array.
    const bool sparse = std::any_of(maps.begin(), maps.end(), [](const auto& map) { return map.empty(); });
    EXPECT_EQ(sparse, gapped) << what;

    const auto inserted = EmptyLike(relation);
    engine::BulkInsert(ctx, engine::Fetch(ctx, relation, 0, ~std::uint64_t{0} >> 1), inserted.get());
    ExpectSameRows(EveryRow(*inserted), model, what + ", bulk-inserted");
  }
}

TEST(RelationStates, BlockPathsGiveTheCellsOfTheVisibleRowsInEveryState) {
  for (const e::State& state : e::States()) {
    ExpectEveryPathGivesTheCells(e::Build(Context(), state, 700), state.Name(), state.layout == e::Layout::kGapped);
  }
}

// Above 2 x 16,384 visible rows a fetch copies in pieces on several
// threads, each finding its first row by counting bits of a bitmap (here
// one shorter than the rows).
TEST(RelationStates, ParallelFetchPiecesGiveTheCellsOfTheVisibleRows) {
  const e::Built built = e::Build(Context(), {e::Layout::kBulk, e::Visibility::kSelection}, 50000);
  ASSERT_GT(built.visible.size(), 2u * 16384);
  ExpectFetchesGiveTheCells(*built.relation, CellByCell(*built.relation, built.visible), WithThreads(8), "50,000 rows");
}

// Every step that checks the request's cancellation (the used-key check
// and the node-id block copy of a materialisation, the column streams'
// writes and loads) fails a cancelled request with its error, whatever the
// state of the relation.
TEST(RelationStates, ACancelledRequestFailsEveryStepThatChecksIt) {
  for (const e::Visibility v : {e::Visibility::kAll, e::Visibility::kShortSomeClear, e::Visibility::kFullJoin}) {
    const e::Built built = e::Build(Context(), {e::Layout::kDense, v}, 700);
    const Relation& relation = *built.relation;
    qor::vector<std::shared_ptr<qor::zo::Stream>> streams;
    for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) {
      streams.push_back(std::make_shared<qor::zo::MemoryStream>());
    }
    qor::vector<qor::zo::BaseDynamicBitmap> null_flags, used_ids;
    engine::SaveRelation(Context(), relation, streams, null_flags, used_ids);
    const std::function<void(const Context&)> steps[] = {
        [&](const Context& ctx) { engine::Materialize(ctx, relation, EmptyLike(relation).get()); },
        [&](const Context& ctx) {
          qor::vector<std::shared_ptr<qor::zo::Stream>> out;
          for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) {
            out.push_back(std::make_shared<qor::zo::MemoryStream>());
          }
          engine::SaveRelation(ctx, relation, out, null_flags, used_ids);
        },
        [&](const Context& ctx) {
          for (const auto& stream : streams) stream->seek(0);
          qor::vector<qor::vector<std::uint64_t>> maps;
          engine::LoadRelation(ctx, streams, *EmptyLike(relation), maps);
        },
    };
    for (std::size_t step = 0; step < std::size(steps); ++step) {
      Context ctx = WithThreads(8);
      tv::host::Cancel(ctx);
      const CaughtError error = Catch([&] { steps[step](ctx); });
      EXPECT_TRUE(error.raised) << "step " << step << ", visibility " << static_cast<int>(v);
      EXPECT_EQ(static_cast<std::uint32_t>(error.code), 0xA00A4001u) << error.text;
    }
  }
}

}  // namespace
}  // namespace tv_test
