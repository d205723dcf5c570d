#pragma once
// The generated table of the queries benchmark, f(k int, v bigint, d int,
// s varchar, dt date, w bigint, x double, e date, m decimal, y double,
// g bigint, z double, u double), and what its rows are: row i
// holds k = i % 1000, v = i * 7 % 100000, d = i % 37, s = "s" followed by
// i % 5000 in decimal, dt = 2020-01-01 plus i % 1500 days,
// w = i * 7919 % 10^7 (10^7 distinct values from 10^7 rows on) and
// x = (i * 3 % 10^6) / 4 (10^6 distinct values, every sum of them exact)
// and e = 1800-01-01 plus i * 7919 % 10^6 days (10^6 distinct dates from
// 10^6 rows on), m = (i * 7883 % 10^7 - 5,000,000) / 100 (two decimals,
// 10^7 distinct values from 10^7 rows on), y = 1.25 i + 0.1 rounded to a
// double (every row its own value), g = (i * 4099 + 12345) % 10^6 (10^6
// groups, each row 4,099 groups away from the one before, each group on
// N / 10^6 rows rounded down or up) and z of w (sign = -1 when w / 200 is odd) =
// sign * (1 + (w % 2^20) / 2^20) * 2^(w % 200 - 100): a double of about 200
// binary orders, 10^7 distinct values as w has, of which those of one order
// alternate in sign, so that a total cancels most of its largest terms (the
// total of z over a multiple of 10^7 rows is about 1 / 320,000 of the sum
// of their magnitudes), and u = 1.25 p + 0.1 with p = (i * 7919 + 12345) % N
// (N rows: every row a value of its own while 7919 does not divide N, as
// y, but in an order apart from the rows' order, so that a sum that reads
// it by node id reads the dictionary at random).
// Beside it the dimension tables dk(k int, g varchar) of 1,000 rows (row j:
// k = j, g = "g" followed by j % 25) and dv(v bigint, c int) of 100,000 rows
// (row j: v = j, c = j % 100), their keys declared not null and unique.
// For the queries j1 to j4 also dks(k int, s varchar, h int) of 10,000
// rows keyed on (k, s) (row j: k = j % 1000, s = "s" followed by j, h =
// j % 7; the rows of j below 5,000 meet the f rows whose i % 5000 is j) and
// dk2(k int, g varchar) of 500 rows, every other key of dk (row j: k = 2 j,
// g = "g" followed by 2 j % 25), keys declared not null (dk2's unique).
//
// BulkLoadTable fills an empty stored table with rows 0 to n - 1 a column
// at a time: the column's values of all rows go through the dictionary's
// parallel bulk load, which hands back every row's node id, and those are
// stored with a batch append split over the context's threads.
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/exec/context.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {
class NormalRelation;
}

namespace tv::queries {

inline std::int64_t K(std::uint64_t i) { return static_cast<std::int64_t>(i % 1000); }
inline std::int64_t V(std::uint64_t i) { return static_cast<std::int64_t>(i * 7 % 100000); }
inline std::int64_t D(std::uint64_t i) { return static_cast<std::int64_t>(i % 37); }
// s of row i is "s" followed by this number.
inline std::uint64_t SNumber(std::uint64_t i) { return i % 5000; }
inline std::string S(std::uint64_t i) { return "s" + std::to_string(SNumber(i)); }
// dt of row i is 2020-01-01 plus this many days.
inline int DtDays(std::uint64_t i) { return static_cast<int>(i % 1500); }
qor::zo::Date Dt(std::uint64_t i);

// --- the high-cardinality columns (queries a1 to a8) ---
inline constexpr std::int64_t kWValues = 10000000;
inline std::int64_t W(std::uint64_t i) { return static_cast<std::int64_t>(i * 7919 % kWValues); }
inline constexpr std::uint64_t kXValues = 1000000;
// x of row i is this number divided by 4.
inline std::uint64_t XQuarters(std::uint64_t i) { return i * 3 % kXValues; }
inline double X(std::uint64_t i) { return static_cast<double>(XQuarters(i)) / 4; }
// --- end of the high-cardinality columns ---
// --- the high-cardinality date (queries r1 to r6) ---
inline constexpr std::uint64_t kEValues = 1000000;
// e of row i is 1800-01-01 plus this many days.
inline std::uint64_t EDays(std::uint64_t i) { return i * 7919 % kEValues; }
qor::zo::Date EDate(std::uint64_t days);
// --- end of the high-cardinality date ---
// --- the Decimal and the distinct double (queries d1 to d5, a11) ---
inline constexpr std::uint64_t kMValues = 10000000;
// m of row i in hundredths.
inline std::int64_t MCents(std::uint64_t i) { return static_cast<std::int64_t>(i * 7883 % kMValues) - 5000000; }
qor::zo::Decimal M(std::uint64_t i);
inline double Y(std::uint64_t i) { return static_cast<double>(i) * 1.25 + 0.1; }
// --- end of the Decimal and the distinct double ---
// --- the group column and the wide double (queries s1 to s5) ---
inline constexpr std::uint64_t kGValues = 1000000;
// g of row i (G is dk's g).
inline std::int64_t GKey(std::uint64_t i) { return static_cast<std::int64_t>((i * 4099 + 12345) % kGValues); }
inline double ZOfW(std::int64_t w) {
  const double magnitude =
      std::ldexp(1.0 + static_cast<double>(w % (1 << 20)) / (1 << 20), static_cast<int>(w % 200) - 100);
  return (w / 200) % 2 == 0 ? magnitude : -magnitude;
}
inline double Z(std::uint64_t i) { return ZOfW(W(i)); }
// --- end of the group column and the wide double ---
// --- the distinct double in random row order (queries s1u to s4u) ---
inline double U(std::uint64_t i, std::uint64_t rows) {
  return static_cast<double>((i * 7919 + 12345) % rows) * 1.25 + 0.1;
}
// --- end of the distinct double in random row order ---

// Column numbers of f.
enum Column : std::uint16_t { kK, kV, kD, kS, kDt, kW, kX, kE, kM, kY, kG, kZ, kU, kColumnCount };

inline constexpr std::uint64_t kDkRows = 1000;
inline constexpr std::uint64_t kDvRows = 100000;
inline std::string G(std::uint64_t j) { return "g" + std::to_string(j % 25); }
inline std::int64_t C(std::uint64_t j) { return static_cast<std::int64_t>(j % 100); }

qor::zo::engine::Definition TableDefinition();
qor::zo::engine::Definition DkDefinition();
qor::zo::engine::Definition DvDefinition();

// --- the dimensions of queries j1 to j4 ---
inline constexpr std::uint64_t kDksRows = 10000;
inline constexpr std::uint64_t kDk2Rows = 500;
inline std::int64_t H(std::uint64_t j) { return static_cast<std::int64_t>(j % 7); }
qor::zo::engine::Definition DksDefinition();
qor::zo::engine::Definition Dk2Definition();
void BulkLoadDks(const qor::zo::engine::Context& ctx, qor::zo::engine::NormalRelation* table);
void BulkLoadDk2(const qor::zo::engine::Context& ctx, qor::zo::engine::NormalRelation* table);
// --- end of the dimensions of queries j1 to j4 ---

void BulkLoadTable(const qor::zo::engine::Context& ctx, std::uint64_t rows, qor::zo::engine::NormalRelation* table);
// Fill empty stored tables of DkDefinition and DvDefinition.
void BulkLoadDk(const qor::zo::engine::Context& ctx, qor::zo::engine::NormalRelation* table);
void BulkLoadDv(const qor::zo::engine::Context& ctx, qor::zo::engine::NormalRelation* table);

}  // namespace tv::queries
