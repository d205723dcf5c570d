#pragma once
// The benchmark queries over the generated table f as plan trees:
//   1. SELECT count(*) FROM f WHERE d = 5 AND v < 5000
//   2. SELECT k, sum(v), count(*) FROM f GROUP BY k
//   3. SELECT s, max(v) FROM f GROUP BY s
//   4. SELECT * FROM f ORDER BY v DESC LIMIT 10
//   5. SELECT count(DISTINCT s) FROM f
//   6. SELECT count(*) FROM f WHERE s LIKE 's12%'
//   7. SELECT dk.g, count(*), sum(dv.c) FROM f JOIN dk ON f.k = dk.k
//      JOIN dv ON f.v = dv.v GROUP BY dk.g
//   8. SELECT count(*), sum(dv.c) FROM f JOIN dv ON f.v = dv.v
//      WHERE f.d = 5 AND dv.c < 50
// and more joins (query_table.h: dks, dk2):
//  j1. SELECT dv.c, count(*), sum(f.v) FROM f JOIN dv ON f.v = dv.v
//      GROUP BY dv.c
//  j2. SELECT dk.g, count(*) FROM f JOIN dk ON f.k = dk.k
//      WHERE dk.g IN ('g1', 'g2', 'g3') GROUP BY dk.g
//  j3. SELECT dks.h, count(*) FROM f JOIN dks ON f.k = dks.k AND
//      f.s = dks.s GROUP BY dks.h
//  j4. SELECT dk2.g, sum(f.v) FROM f LEFT JOIN dk2 ON f.k = dk2.k
//      GROUP BY dk2.g
//   9. SELECT count(*) FROM (SELECT row_number() OVER (PARTITION BY k ORDER BY
//      v DESC) AS rn FROM f) WHERE rn <= 3
// --- queries q9b to q9d (q9's bound on other numberings) ---
//  q9b. q9 with rn = 1
//  q9c. SELECT count(*) FROM (SELECT row_number() OVER (PARTITION BY k, s
//       ORDER BY v) AS rn FROM f) WHERE rn <= 5
//  q9d. SELECT count(*) FROM (SELECT dense_rank() OVER (PARTITION BY k ORDER
//       BY v DESC) AS r FROM f) WHERE r <= 2
// --- end of queries q9b to q9d ---
//  10. SELECT count(*) FROM (SELECT rank() OVER (PARTITION BY d ORDER BY v)
//      AS r FROM f) WHERE r = 1
//  11. SELECT sum(rs) FROM (SELECT sum(v) OVER (PARTITION BY k ORDER BY v)
//      AS rs FROM f)
//  12. SELECT sum(lv) FROM (SELECT lag(v) OVER (PARTITION BY k ORDER BY v)
//      AS lv FROM f)
// A window query orders f by its partition column and then its ORDER BY
// column (an OrderBy node) and puts a WindowOrder node above it.
// --- queries w1 to w4 (window functions; their functions share one node) ---
//   w1. SELECT count(nl) FROM (SELECT lead(s) OVER (PARTITION BY k ORDER BY
//       dt, v) AS nl FROM f)
//   w2. SELECT max(r) FROM (SELECT dense_rank() OVER (ORDER BY w) AS r FROM f)
//   w3. SELECT sum(t) FROM (SELECT ntile(4) OVER (PARTITION BY d ORDER BY v)
//       AS t FROM f)
//   w4. SELECT sum(a), sum(b), sum(c) FROM (SELECT row_number() OVER p AS a,
//       lag(v) OVER p AS b, sum(v) OVER p AS c FROM f
//       WINDOW p AS (PARTITION BY k ORDER BY v))
//   w5. SELECT sum(rs) FROM (SELECT sum(z) OVER (ORDER BY g) AS rs FROM f)
//       (one partition; the rows of one g, N / 10^6, are peers)
//   w6. SELECT sum(rs) FROM (SELECT sum(y) OVER (ORDER BY g) AS rs FROM f)
// --- end of queries w1 to w4 ---
// and, over the high-cardinality columns w and x:
//   a1. SELECT sum(v), count(*) FROM f
//   a2. SELECT d, sum(v), min(v), max(v), count(*) FROM f GROUP BY d
//   a3. SELECT k, max(w) FROM f GROUP BY k
//   a4. SELECT count(DISTINCT w) FROM f
//   a5. SELECT k, v, s FROM f WHERE d = 1 ORDER BY v
//   a6. SELECT sum(x) FROM f
//   a7. SELECT s, count(DISTINCT k) FROM f GROUP BY s
//   a8. SELECT w, count(*) FROM f WHERE d < 20 GROUP BY w
//   a9. SELECT sum(v) FROM f
//  a10. SELECT k, sum(x) FROM f GROUP BY k
//  a12. SELECT sum(w) FROM f (10^7 distinct int64 values)
// --- queries r1 to r6 (range filters over the high-cardinality columns) ---
//   r1. SELECT count(*) FROM f WHERE w < 1000000
//   r2. SELECT sum(v) FROM f WHERE w BETWEEN 2500000 AND 4999999
//   r3. SELECT count(*) FROM f WHERE x >= 200000
//   r4. SELECT d, count(*) FROM f WHERE x < 50000 GROUP BY d
//   r5. SELECT count(*) FROM f WHERE e BETWEEN DATE '2500-01-01' AND
//       DATE '2999-12-31'
//   r6. SELECT k, sum(v) FROM f WHERE e >= DATE '4000-01-01' GROUP BY k
// --- end of queries r1 to r6 ---
// --- queries d1 to d5 (Decimal sums) and a11 ---
//   d1. SELECT sum(m) FROM f
//   d2. SELECT k, sum(m) FROM f GROUP BY k
//   d3. SELECT avg(m) FROM f WHERE w < 5000000 (as sum(m), count(m) and
//       their quotient)
//   d4. SELECT sum(m * v) FROM f
//   d5. SELECT sum(s) FROM (SELECT sum(m) OVER (PARTITION BY k ORDER BY v)
//       AS s FROM f)
//  a11. SELECT sum(y) FROM f
// --- end of queries d1 to d5 and a11 ---
// --- queries s1 to s5 (exact sums off the grid, over 10^6 groups) ---
//   s1. SELECT g, sum(y) FROM f GROUP BY g
//   s2. SELECT g, avg(y) FROM f GROUP BY g (as sum(y), count(y) and their
//       quotient)
//   s3. SELECT var_samp(y) FROM f (as sum(y), sumsq(y), count(y) and
//       (sumsq - sum * sum / count) / (count - 1) beside them)
//   s4. SELECT sum(z) FROM f
//   s5. SELECT g, sum(m) FROM f GROUP BY g
// and s1 to s3 over u instead of y (s1u to s3u), s4u: SELECT sum(u) FROM f
// (a11 over u), printed s1u to s4u (query numbers kSQueryBase + 6 to 9)
// --- end of queries s1 to s5 ---
// --- query v1 (a grouped variance off the grid, over 10^6 groups) ---
//   v1. SELECT g, var_samp(y) FROM f GROUP BY g, as the engine's plans
//       compute it: sum(y), sumsq(y) and count(y) by g (the quotient of
//       each group is the caller's; s3 shows it for one group)
// --- end of query v1 ---
// MakeQueryPlan returns an empty tree for a query whose plan nodes this
// build does not have.
#include <cstdint>
#include <memory>

#include "engine/plan/plan_tree.h"
#include "engine/sort/order_param.h"

namespace tv::queries {

inline constexpr int kQueryCount = 12;

// --- queries a1 to a10: query number kAQueryBase + n is an ---
inline constexpr int kAQueryBase = 100;
inline constexpr int kAQueryCount = 12;
// --- end of queries a1 to a10 ---

// --- queries j1 to j4: query number kJQueryBase + n is jn ---
inline constexpr int kJQueryBase = 200;
inline constexpr int kJQueryCount = 4;
// --- end of queries j1 to j4 ---

// --- queries w1 to w4: query number kWQueryBase + n is wn ---
inline constexpr int kWQueryBase = 300;
inline constexpr int kWQueryCount = 6;
// --- end of queries w1 to w4 ---

// --- queries r1 to r6: query number kRQueryBase + n is rn ---
inline constexpr int kRQueryBase = 400;
inline constexpr int kRQueryCount = 6;
// --- end of queries r1 to r6 ---

// --- queries q9b to q9d: query number kQ9QueryBase + n is q9 followed by ---
// --- the letter n places after a ---
inline constexpr int kQ9QueryBase = 500;
inline constexpr int kQ9QueryCount = 3;
// --- end of queries q9b to q9d ---
// --- queries d1 to d5: query number kDQueryBase + n is dn ---
inline constexpr int kDQueryBase = 600;
inline constexpr int kDQueryCount = 5;
// --- end of queries d1 to d5 ---
// --- queries s1 to s5: query number kSQueryBase + n is sn ---
inline constexpr int kSQueryBase = 700;
inline constexpr int kSQueryCount = 9;
// --- end of queries s1 to s5 ---
// --- query v1: query number kVQueryBase + n is vn ---
inline constexpr int kVQueryBase = 800;
inline constexpr int kVQueryCount = 1;
// --- end of query v1 ---

// The relation ids of the generated tables.
struct TableIds {
  std::uint32_t f = 0;
  std::uint32_t dk = 0;
  std::uint32_t dv = 0;
  std::uint32_t dks = 0;
  std::uint32_t dk2 = 0;
};

// query: 1 to kQueryCount, kAQueryBase + 1 to kAQueryBase + kAQueryCount or
// kJQueryBase + 1 to kJQueryBase + kJQueryCount, kWQueryBase + 1 to
// kWQueryBase + kWQueryCount, kRQueryBase + 1 to kRQueryBase +
// kRQueryCount, kDQueryBase + 1 to kDQueryBase + kDQueryCount or
// kSQueryBase + 1 to kSQueryBase + kSQueryCount or kVQueryBase + 1.
std::unique_ptr<qor::zo::engine::PlanNode> MakeQueryPlan(int query, const TableIds& tables);

// Queries 1 to 8 in the shape a front end that does not rewrite gives
// (p1 to p8): for 1 to 6 a Projection of every column of f and a Rename
// between each filter or aggregate and the table (what a SELECT * subquery
// gives), q1's conjuncts as two stacked selections, q4's TOP over a
// Projection over the ORDER BY; q7's dimensions nested (f joined with dk,
// that joined with dv); q8 with its whole filter above the join. Empty for
// the other queries.
std::unique_ptr<qor::zo::engine::PlanNode> MakePoorQueryPlan(int query, const TableIds& tables);

// The sort model of a window query (q10 to q12, w1 to w6, d5): the items of
// the ORDER BY under its WindowOrder node (f's columns), which queries.cpp
// has the engine's ORDER BY make whole and reads nothing through, so that
// the query's time less the model's is the WindowOrder node's. Empty for
// the other queries.
qor::zo::engine::OrderParams SortModelOrder(int query);

}  // namespace tv::queries
