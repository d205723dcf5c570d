/*
 * Checks the generated tables and the computed query answers against results worked out here by
 * plain loops, sorts and nested-loop joins. The table tests load relations with several threads
 * and compare their cells with the generator functions. The answer tests call ComputeAnswers for
 * several row counts, compare its fields with brute-force values and pass hand-built FetchResults
 * to Check, which returns an empty string for a result it accepts. The refusal tests hand over
 * altered results and expect a non-empty string; some of the alterations depend on the row order
 * in which the helpers build their results.
 */
#include "bench/queries/query_answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <numeric>
#include <vector>

#include "bench/queries/query_plans.h"
#include "bench/queries/query_table.h"
#include "engine/storage/normal_relation.h"

namespace tv::queries {
namespace {

namespace engine = qor::zo::engine;
using engine::FetchResult;

constexpr std::uint64_t kRows = 250007;  // not a multiple of any period of the generator

engine::Context Threads(std::uint32_t n) {
  engine::ContextParam param;
  param.SetNumThreads(n);
  return engine::Context(param);
}

// Every cell of the bulk-loaded table is the generator's, on 1 and on 7
// threads (the node ids of a column are stored by several threads at once).
TEST(QueryTableTest, BulkLoadHoldsEveryGeneratedRow) {
  for (const std::uint32_t threads : {1u, 7u}) {
    engine::NormalRelation table(TableDefinition());
    BulkLoadTable(Threads(threads), kRows, &table);
    // A wrong row count ends the test here, because the loop below reads every row up to kRows.
    ASSERT_EQ(table.GetNumAllocatedRows(), kRows);
    EXPECT_EQ(table.GetNumKeys(kK), 1000u);
    EXPECT_EQ(table.GetNumKeys(kV), 100000u);
    EXPECT_EQ(table.GetNumKeys(kS), 5000u);
    EXPECT_EQ(table.GetNumKeys(kDt), 1500u);
    EXPECT_EQ(table.GetNumKeys(kG), kRows);  // fewer rows than groups: each row a group of its own
    EXPECT_EQ(table.GetNumKeys(kZ), kRows);  // a z per w
    std::uint64_t wrong = 0;
    for (std::uint64_t i = 0; i < kRows; ++i) {
      // A row adds at most 1, however many of its cells differ. IsNull stands before the text read
      // of s, so a null cell counts as wrong without being read as a string.
      wrong += table.GetValue<std::int64_t>(kK, i) != K(i) || table.GetValue<std::int64_t>(kV, i) != V(i) ||
               table.GetValue<std::int64_t>(kD, i) != D(i) || table.IsNull(kS, i) ||
               std::string(table.GetValue<engine::String>(kS, i).c_str()) != S(i) ||
               table.GetValue<qor::zo::Date>(kDt, i).GetValue() != Dt(i).GetValue() ||
               table.GetValue<qor::zo::Date>(kE, i).GetValue() != EDate(EDays(i)).GetValue() ||
               table.GetValue<std::int64_t>(kG, i) != GKey(i) || table.GetValue<double>(kZ, i) != Z(i);
    }
    EXPECT_EQ(wrong, 0u) << threads << " threads";
  }
  // 2020 to 2023 take 366 + 3 * 365 = 1461 days, so 38 days remain after 2024-01-01, which is
  // February 8.
  EXPECT_EQ(Dt(1499).GetYear(), 2024);  // 2020-01-01 + 1499 days = 2024-02-08
  EXPECT_EQ(Dt(1499).GetMonth(), 2);
  EXPECT_EQ(Dt(1499).GetDay(), 8);
  // The 2737 years up to 4537-01-01 hold 664 leap days and make 999669 days; the 330 left lead to
  // November 27. The century rule matters here, as years such as 1900 are not leap years.
  EXPECT_EQ(EDate(999999).GetYear(), 4537);  // 1800-01-01 + 999999 days = 4537-11-27
  EXPECT_EQ(EDate(999999).GetMonth(), 11);
  EXPECT_EQ(EDate(999999).GetDay(), 27);
}

// Builds a result with one type code per column; the callers here pass 0 for columns they fill
// with engine::String and 1 for std::int64_t. A cell that is never set serves as a null, which the
// null count case and J4 use.
FetchResult Make(std::initializer_list<std::int32_t> types, std::uint64_t rows) {
  const std::vector<std::int32_t> list(types);
  FetchResult result(static_cast<std::uint16_t>(list.size()), list.data());
  result.ResizeRows(rows);
  return result;
}

FetchResult Count(std::int64_t n) {
  FetchResult result = Make({1}, 1);
  result.Set(0, 0, n);
  return result;
}

FetchResult GroupsByK(const Answers& a) {
  FetchResult result = Make({1, 1, 1}, a.q2_by_k.size());
  for (std::uint64_t r = 0; r < a.q2_by_k.size(); ++r) {
    // With 1000 groups row 0 holds k = 999 and row 3 holds k = 996. The refusal cases rely on this
    // when they change the sum in row 3 or write 999 into row 1 to repeat a group.
    const std::uint64_t k = a.q2_by_k.size() - 1 - r;  // any group order
    result.Set(r, 0, static_cast<std::int64_t>(k)).Set(r, 1, a.q2_by_k[k].first).Set(r, 2, a.q2_by_k[k].second);
  }
  return result;
}

FetchResult GroupsByG(const Answers& a) {
  FetchResult result = Make({0, 1, 1}, a.q7_by_g.size());
  for (std::uint64_t j = 0; j < a.q7_by_g.size(); ++j) {
    result.Set(j, 0, engine::String(G(j).c_str())).Set(j, 1, a.q7_by_g[j].first).Set(j, 2, a.q7_by_g[j].second);
  }
  return result;
}

FetchResult CountAndSum(std::int64_t count, std::int64_t sum) {
  FetchResult result = Make({1, 1}, 1);
  result.Set(0, 0, count).Set(0, 1, sum);
  return result;
}

FetchResult GroupsByS(const Answers& a) {
  FetchResult result = Make({0, 1}, a.q3_max_by_s.size());
  for (std::uint64_t j = 0; j < a.q3_max_by_s.size(); ++j) {
    result.Set(j, 0, engine::String(S(j).c_str())).Set(j, 1, a.q3_max_by_s[j]);
  }
  return result;
}

// Writes table row i into result row r. The table's column constants serve as result positions, so
// the result needs the full column list that Top passes to Make. U also takes the row count, so
// rows must be the size of the whole table, not of the result.
void SetRow(FetchResult& result, std::uint64_t r, std::uint64_t i, std::uint64_t rows) {
  result.Set(r, kK, K(i)).Set(r, kV, V(i)).Set(r, kD, D(i)).Set(r, kS, engine::String(S(i).c_str())).Set(r, kDt, Dt(i));
  result.Set(r, kW, W(i)).Set(r, kX, X(i)).Set(r, kE, EDate(EDays(i))).Set(r, kM, M(i)).Set(r, kY, Y(i));
  result.Set(r, kG, GKey(i)).Set(r, kZ, Z(i)).Set(r, kU, U(i, rows));
}

// The ten rows of the largest v, found by sorting every row.
FetchResult Top(std::uint64_t rows) {
  std::vector<std::uint64_t> order(rows);
  std::iota(order.begin(), order.end(), 0);
  // Rows of equal v stay in table order, so the lowest row number comes first and the ten rows are
  // the same on each run.
  std::stable_sort(order.begin(), order.end(), [](std::uint64_t a, std::uint64_t b) { return V(a) > V(b); });
  FetchResult result = Make({1, 1, 1, 0, 4, 1, 2, 4, 3, 2, 1, 2, 2}, std::min<std::uint64_t>(rows, 10));
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) SetRow(result, r, order[r], rows);
  return result;
}

// --- queries r1 to r6 ---
// One row per key whose expected value is not -1 (a group without rows).
FetchResult Keyed(const std::vector<std::int64_t>& by_key) {
  // The groups are counted first because Make needs the final number of rows. A value of 0 is
  // kept, since a group with rows can have that sum; only -1 marks an absent one.
  std::uint64_t groups = 0;
  for (const std::int64_t v : by_key) groups += v != -1;
  FetchResult result = Make({1, 1}, groups);
  std::uint64_t r = 0;
  for (std::size_t k = by_key.size(); k-- > 0;) {
    if (by_key[k] == -1) continue;
    result.Set(r, 0, static_cast<std::int64_t>(k)).Set(r, 1, by_key[k]);
    ++r;
  }
  return result;
}
// --- end of queries r1 to r6 ---

std::int64_t BruteCount(std::uint64_t rows, const std::function<bool(std::uint64_t)>& keep) {
  std::int64_t n = 0;
  for (std::uint64_t i = 0; i < rows; ++i) n += keep(i);
  return n;
}

TEST(QueryAnswersTest, AnswersMatchABruteForceCount) {
  // 7 rows are fewer than the ten top rows and the 25 g groups; 4321 lies between the 1000 keys of
  // k and the 5000 of s; kRows passes them all.
  for (const std::uint64_t rows : {std::uint64_t{7}, std::uint64_t{4321}, kRows}) {
    const Answers a = ComputeAnswers(rows);
    EXPECT_EQ(a.q1_count, BruteCount(rows, [](std::uint64_t i) { return D(i) == 5 && V(i) < 5000; })) << rows;
    EXPECT_EQ(a.q6_count, BruteCount(rows, [](std::uint64_t i) { return S(i).compare(0, 3, "s12") == 0; })) << rows;
    EXPECT_EQ(a.q5_distinct_s, static_cast<std::int64_t>(std::min<std::uint64_t>(rows, 5000)));
    EXPECT_EQ(a.q2_by_k.size(), std::min<std::uint64_t>(rows, 1000));
    EXPECT_EQ(a.q4_top_v.size(), std::min<std::uint64_t>(rows, 10));
    EXPECT_EQ(Check(4, a, Top(rows)), "") << rows;
    // The joins: every f row meets dk row k and dv row v.
    std::vector<std::pair<std::int64_t, std::int64_t>> by_g(std::min<std::uint64_t>(rows, 25), {0, 0});
    std::pair<std::int64_t, std::int64_t> q8 = {0, 0};
    for (std::uint64_t i = 0; i < rows; ++i) {
      const std::int64_t c = C(static_cast<std::uint64_t>(V(i)));
      by_g[static_cast<std::size_t>(K(i) % 25)].first += 1;
      by_g[static_cast<std::size_t>(K(i) % 25)].second += c;
      if (D(i) == 5 && c < 50) q8 = {q8.first + 1, q8.second + c};
    }
    EXPECT_EQ(a.q7_by_g, by_g) << rows;
    EXPECT_EQ(a.q8, q8) << rows;
    EXPECT_EQ(Check(7, a, GroupsByG(a)), "") << rows;
    // --- queries r1 to r6: the bounds compared as dates ---
    const qor::zo::Date r5_lo(2500, 1, 1), r5_hi(2999, 12, 31), r6_lo(4000, 1, 1);
    std::int64_t r2 = 0;
    std::vector<std::int64_t> r4(37, 0), r6(1000, 0), r6_rows(1000, 0);
    for (std::uint64_t i = 0; i < rows; ++i) {
      if (W(i) >= 2500000 && W(i) <= 4999999) r2 += V(i);
      if (X(i) < 50000) ++r4[static_cast<std::size_t>(D(i))];
      // The dates are compared with < alone: !(e < lo) stands for e >= lo, so 4000-01-01 itself is
      // included.
      if (!(EDate(EDays(i)) < r6_lo)) {
        r6[static_cast<std::size_t>(K(i))] += V(i);
        ++r6_rows[static_cast<std::size_t>(K(i))];
      }
    }
    for (std::int64_t& n : r4) n = n == 0 ? -1 : n;
    // A sum of 0 can also come from rows whose v is 0, so the separate row count decides whether
    // the group exists.
    for (std::size_t k = 0; k < r6.size(); ++k) r6[k] = r6_rows[k] == 0 ? -1 : r6[k];
    EXPECT_EQ(a.r1_count, BruteCount(rows, [](std::uint64_t i) { return W(i) < 1000000; })) << rows;
    EXPECT_EQ(a.r2_sum, r2) << rows;
    EXPECT_EQ(a.r3_count, BruteCount(rows, [](std::uint64_t i) { return X(i) >= 200000; })) << rows;
    EXPECT_EQ(a.r4_count_by_d, r4) << rows;
    EXPECT_EQ(a.r5_count, BruteCount(rows, [&](std::uint64_t i) {
                const qor::zo::Date e = EDate(EDays(i));
                return !(e < r5_lo) && !(r5_hi < e);
              }))
        << rows;
    EXPECT_EQ(a.r6_sum_by_k, r6) << rows;
    // --- end of queries r1 to r6 ---
  }
}

// --- queries w1 to w4 ---
// The window answers against the rows sorted and numbered one by one.
TEST(QueryAnswersTest, WindowAnswersMatchTheSortedRows) {
  for (const std::uint64_t rows : {std::uint64_t{7}, std::uint64_t{4321}, std::uint64_t{100003}}) {
    const Answers a = ComputeAnswers(rows);
    std::vector<std::uint64_t> by_d(rows);
    std::iota(by_d.begin(), by_d.end(), 0);
    // Sorting by d puts each partition in one run; the order inside it does not matter, as the sum
    // of the ntile values depends only on the size of the run.
    std::stable_sort(by_d.begin(), by_d.end(), [](std::uint64_t x, std::uint64_t y) { return D(x) < D(y); });
    std::int64_t ntiles = 0;
    // b is the start of a partition and e its end. Row b always matches itself, so each partition
    // has at least one row and the loop moves forward.
    for (std::uint64_t b = 0; b < rows;) {
      std::uint64_t e = b;
      while (e < rows && D(by_d[e]) == D(by_d[b])) ++e;
      // ntile(4) of position i of m rows: i * 4 / m + 1 when 4 divides m,
      // and the larger buckets first otherwise.
      const std::uint64_t m = e - b, q = m / 4, r = m % 4;
      for (std::uint64_t i = 0; i < m; ++i) {
        // For m = 10, q is 2 and r is 2: positions 0 to 5 fill buckets 1 and 2 with three rows
        // each, and 6 to 9 fill buckets 3 and 4 with two each. For m below 4, q is 0 and r equals
        // m, so the first branch takes each position and the division by q never runs.
        ntiles += static_cast<std::int64_t>(i < r * (q + 1) ? i / (q + 1) + 1 : r + (i - r * (q + 1)) / q + 1);
      }
      b = e;
    }
    std::vector<std::int64_t> numbers(1000, 0);
    std::int64_t row_numbers = 0;
    std::vector<std::uint8_t> seen_w(static_cast<std::size_t>(kWValues), 0);
    std::int64_t distinct_w = 0;
    for (std::uint64_t i = 0; i < rows; ++i) {
      // A partition of n rows adds 1 + 2 + ... + n, whichever of its rows comes first: three rows
      // add 6.
      row_numbers += ++numbers[static_cast<std::size_t>(K(i))];
      distinct_w += seen_w[static_cast<std::size_t>(W(i))]++ == 0;
    }
    // numbers has a slot for each k, so the slots without rows must not count as partitions. The
    // next check takes one row off the total for each real partition.
    const auto partitions = std::count_if(numbers.begin(), numbers.end(), [](std::int64_t n) { return n > 0; });
    EXPECT_EQ(a.w1_count, static_cast<std::int64_t>(rows) - partitions) << rows;
    EXPECT_EQ(a.w2_max, distinct_w) << rows;
    EXPECT_EQ(a.w3_sum, ntiles) << rows;
    EXPECT_EQ(a.w4_row_numbers, row_numbers) << rows;
  }
}
// --- end of queries w1 to w4 ---

// The dimension tables: keys 0 to n - 1, declared not null and unique.
TEST(QueryTableTest, DimensionTablesHoldTheirGeneratedRows) {
  engine::NormalRelation dk(DkDefinition());
  BulkLoadDk(Threads(3), &dk);
  engine::NormalRelation dv(DvDefinition());
  BulkLoadDv(Threads(3), &dv);
  ASSERT_EQ(dk.GetNumAllocatedRows(), kDkRows);
  ASSERT_EQ(dv.GetNumAllocatedRows(), kDvRows);
  EXPECT_TRUE(dk.HasNotNull(0) && dk.HasUnique(0) && dv.HasNotNull(0) && dv.HasUnique(0));
  std::uint64_t wrong = 0;
  for (std::uint64_t j = 0; j < kDkRows; ++j) {
    wrong += dk.GetValue<std::int64_t>(0, j) != static_cast<std::int64_t>(j) ||
             std::string(dk.GetValue<engine::String>(1, j).c_str()) != G(j);
  }
  for (std::uint64_t j = 0; j < kDvRows; ++j) {
    wrong += dv.GetValue<std::int64_t>(0, j) != static_cast<std::int64_t>(j) || dv.GetValue<std::int64_t>(1, j) != C(j);
  }
  EXPECT_EQ(wrong, 0u);
}

// The right result of each query is accepted and each kind of wrong result
// is refused.
TEST(QueryAnswersTest, CheckRefusesEveryWrongResult) {
  const Answers a = ComputeAnswers(kRows);
  // The unaltered results go first: a refusal further down proves something only if Check accepts
  // the same result before the change.
  EXPECT_EQ(Check(1, a, Count(a.q1_count)), "");
  EXPECT_EQ(Check(2, a, GroupsByK(a)), "");
  EXPECT_EQ(Check(3, a, GroupsByS(a)), "");
  EXPECT_EQ(Check(4, a, Top(kRows)), "");
  EXPECT_EQ(Check(5, a, Count(5000)), "");
  EXPECT_EQ(Check(6, a, Count(a.q6_count)), "");
  EXPECT_EQ(Check(7, a, GroupsByG(a)), "");
  EXPECT_EQ(Check(8, a, CountAndSum(a.q8.first, a.q8.second)), "");
  // --- queries r1 to r6 ---
  EXPECT_EQ(Check(kRQueryBase + 1, a, Count(a.r1_count)), "");
  EXPECT_EQ(Check(kRQueryBase + 2, a, Count(a.r2_sum)), "");
  EXPECT_EQ(Check(kRQueryBase + 3, a, Count(a.r3_count)), "");
  EXPECT_EQ(Check(kRQueryBase + 4, a, Keyed(a.r4_count_by_d)), "");
  EXPECT_EQ(Check(kRQueryBase + 5, a, Count(a.r5_count)), "");
  EXPECT_EQ(Check(kRQueryBase + 6, a, Keyed(a.r6_sum_by_k)), "");
  // --- end of queries r1 to r6 ---

  struct Case {
    const char* what;
    int query;
    // Called only when the case runs. The lambdas hold references to a and first_top, which
    // outlive the loop over the cases.
    std::function<FetchResult()> make;
  };
  // Each wrong result is a right one changed in one place (Set and
  // ResizeRows hand the result back for the move out of the temporary).
  const std::uint64_t first_top = std::uint64_t{99999} * 57143 % 100000;  // the first row of v = 99999
  const std::vector<Case> cases = {
      {"count off by one", 1, [&] { return Count(a.q1_count + 1); }},
      {"a null count", 6, [&] { return Make({1}, 1); }},
      {"two count rows", 5, [&] { return Make({1}, 2); }},
      {"a wrong sum", 2, [&] { return std::move(GroupsByK(a).Set(3, 1, a.q2_by_k[996].first + 1)); }},
      {"a group twice", 2, [&] { return std::move(GroupsByK(a).Set(1, 0, std::int64_t{999})); }},
      {"a group missing", 3, [&] { return std::move(GroupsByS(a).ResizeRows(4999)); }},
      {"an unknown group", 3, [&] { return std::move(GroupsByS(a).Set(7, 0, engine::String("s07"))); }},
      {"a wrong max", 3, [&] { return std::move(GroupsByS(a).Set(9, 1, std::int64_t{0})); }},
      {"a top row twice", 4,
       [&] {
         FetchResult r = Top(kRows);
         // Top puts the first row of the largest v into result row 0, so this writes the same
         // table row a second time. Each cell still agrees with the table, which leaves the
         // repetition as the error to be found.
         SetRow(r, 1, first_top, kRows);
         return r;
       }},
      {"a top row not in the table", 4, [&] { return std::move(Top(kRows).Set(2, kD, std::int64_t{36})); }},
      {"a smaller v among the top", 4,
       [&] {
         FetchResult r = Top(kRows);
         SetRow(r, 0, 0, kRows);
         return r;
       }},
      {"a wrong join count", 7, [&] { return std::move(GroupsByG(a).Set(3, 1, a.q7_by_g[3].first + 1)); }},
      {"a join group twice", 7, [&] { return std::move(GroupsByG(a).Set(1, 0, engine::String("g0"))); }},
      {"a join group missing", 7, [&] { return std::move(GroupsByG(a).ResizeRows(24)); }},
      {"a wrong join sum", 8, [&] { return CountAndSum(a.q8.first, a.q8.second - 1); }},
      {"a wrong join row count", 8, [&] { return CountAndSum(a.q8.first + 1, a.q8.second); }},
      // --- queries r1 to r6 ---
      {"a range count off by one", kRQueryBase + 5, [&] { return Count(a.r5_count - 1); }},
      {"a range sum off by one", kRQueryBase + 2, [&] { return Count(a.r2_sum + 1); }},
      {"a range group missing", kRQueryBase + 4, [&] { return std::move(Keyed(a.r4_count_by_d).ResizeRows(36)); }},
      {"a wrong range group sum", kRQueryBase + 6,
       [&] { return std::move(Keyed(a.r6_sum_by_k).Set(5, 1, std::int64_t{1})); }},
      // --- end of queries r1 to r6 ---
      {"a missing column", 4,
       [&] {
         return Make({1, 1, 1, 0}, 10);
       }},
  };
  for (const Case& c : cases) EXPECT_NE(Check(c.query, a, c.make()), "") << c.what;
}

// --- queries j1 to j4 ---
// The dimensions of the joins: dks keyed on (k, s), dk2 every even k.
TEST(QueryTableTest, JoinDimensionsHoldTheirGeneratedRows) {
  engine::NormalRelation dks(DksDefinition());
  BulkLoadDks(Threads(3), &dks);
  engine::NormalRelation dk2(Dk2Definition());
  BulkLoadDk2(Threads(3), &dk2);
  ASSERT_EQ(dks.GetNumAllocatedRows(), kDksRows);
  ASSERT_EQ(dk2.GetNumAllocatedRows(), kDk2Rows);
  // dks is keyed on the pair (k, s), so unlike dk2 it is not asked for a unique single column.
  EXPECT_TRUE(dks.HasNotNull(0) && dks.HasNotNull(1) && dk2.HasNotNull(0) && dk2.HasUnique(0));
  std::uint64_t wrong = 0;
  for (std::uint64_t j = 0; j < kDksRows; ++j) {
    wrong += dks.GetValue<std::int64_t>(0, j) != K(j) ||
             std::string(dks.GetValue<engine::String>(1, j).c_str()) != "s" + std::to_string(j) ||
             dks.GetValue<std::int64_t>(2, j) != H(j);
  }
  for (std::uint64_t j = 0; j < kDk2Rows; ++j) {
    wrong += dk2.GetValue<std::int64_t>(0, j) != static_cast<std::int64_t>(2 * j) ||
             std::string(dk2.GetValue<engine::String>(1, j).c_str()) != G(2 * j);
  }
  EXPECT_EQ(wrong, 0u);
}

// The results of j1 to j4 by a nested-loop join over the generated rows:
// per query its rows as (group text or null, values).
struct JoinResults {
  // The maps keep their keys in ascending order, and J1 to J4 write rows in that order. An empty
  // string sorts before any other, so the null group of j4 lands in row 0 when it exists, which
  // the refusal case for a textual null group relies on.
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> j1;  // c: count, sum(v)
  std::map<std::string, std::int64_t> j2;                             // g: count
  std::map<std::int64_t, std::int64_t> j3;                            // h: count
  std::map<std::string, std::int64_t> j4;                             // g ("" for null): sum(v)
};

JoinResults NestedLoopJoins(std::uint64_t rows) {
  // The work grows with rows times the dimension sizes, so the callers here stay at 12345 rows or
  // fewer.
  JoinResults r;
  for (std::uint64_t i = 0; i < rows; ++i) {
    for (std::uint64_t j = 0; j < kDvRows; j += 1) {
      if (static_cast<std::int64_t>(j) != V(i)) continue;
      // A new map entry starts as {0, 0}, so the first row of a group needs no special case.
      auto& c = r.j1[C(j)];
      c = {c.first + 1, c.second + V(i)};
      break;
    }
    if (const std::string g = G(static_cast<std::uint64_t>(K(i))); g == "g1" || g == "g2" || g == "g3") ++r.j2[g];
    for (std::uint64_t j = 0; j < kDksRows; ++j) {
      // Both parts of the key must match. The integer test comes first, so the text is built only
      // for rows of the same k.
      if (K(j) == K(i) && "s" + std::to_string(j) == S(i)) ++r.j3[H(j)];
    }
    // Stays empty for a row whose k is odd, as dk2 has only even keys. The row still adds its v,
    // so the join keeps unmatched rows under "" as a left join does.
    std::string g4;
    for (std::uint64_t j = 0; j < kDk2Rows; ++j) {
      if (static_cast<std::int64_t>(2 * j) == K(i)) g4 = G(2 * j);
    }
    r.j4[g4] += V(i);
  }
  return r;
}

FetchResult J1(const JoinResults& r) {
  FetchResult result = Make({1, 1, 1}, r.j1.size());
  std::uint64_t n = 0;
  for (const auto& [c, v] : r.j1) {
    result.Set(n, 0, c).Set(n, 1, v.first).Set(n, 2, v.second);
    ++n;
  }
  return result;
}
FetchResult J2(const JoinResults& r) {
  FetchResult result = Make({0, 1}, r.j2.size());
  std::uint64_t n = 0;
  for (const auto& [g, count] : r.j2) {
    result.Set(n, 0, engine::String(g.c_str())).Set(n, 1, count);
    ++n;
  }
  return result;
}
FetchResult J3(const JoinResults& r) {
  FetchResult result = Make({1, 1}, r.j3.size());
  std::uint64_t n = 0;
  for (const auto& [h, count] : r.j3) {
    result.Set(n, 0, h).Set(n, 1, count);
    ++n;
  }
  return result;
}
FetchResult J4(const JoinResults& r) {
  FetchResult result = Make({0, 1}, r.j4.size());
  std::uint64_t n = 0;
  // The null group: a row whose first cell is left unset.
  for (const auto& [g, sum] : r.j4) {
    if (!g.empty()) result.Set(n, 0, engine::String(g.c_str()));
    result.Set(n++, 1, sum);
  }
  return result;
}

TEST(QueryAnswersTest, JoinAnswersMatchANestedLoopJoin) {
  for (const std::uint64_t rows : {std::uint64_t{7}, std::uint64_t{12345}}) {
    const Answers a = ComputeAnswers(rows);
    const JoinResults r = NestedLoopJoins(rows);
    EXPECT_EQ(Check(kJQueryBase + 1, a, J1(r)), "") << rows;
    EXPECT_EQ(Check(kJQueryBase + 2, a, J2(r)), "") << rows;
    EXPECT_EQ(Check(kJQueryBase + 3, a, J3(r)), "") << rows;
    EXPECT_EQ(Check(kJQueryBase + 4, a, J4(r)), "") << rows;
  }
  const Answers a = ComputeAnswers(12345);
  const JoinResults r = NestedLoopJoins(12345);
  const struct {
    const char* what;
    int query;
    // Built in full before the loop, each from a fresh J1 to J4 call, so one alteration does not
    // carry over into the next.
    FetchResult result;
  } wrong[] = {
      {"a wrong count", 1, std::move(J1(r).Set(5, 1, std::int64_t{1}))},
      {"a group missing", 2, std::move(J2(r).ResizeRows(2))},
      {"an unknown group", 2, std::move(J2(r).Set(0, 0, engine::String("g4")))},
      {"a group twice", 3, std::move(J3(r).Set(1, 0, std::int64_t{0}))},
      {"a group missing", 4, std::move(J4(r).ResizeRows(25))},
      {"the null group as a text", 4, std::move(J4(r).Set(0, 0, engine::String("")))},
      {"a wrong sum", 4, std::move(J4(r).Set(3, 1, std::int64_t{-5}))},
  };
  for (const auto& w : wrong) EXPECT_NE(Check(kJQueryBase + w.query, a, w.result), "") << w.what;
}
// --- end of queries j1 to j4 ---

}  // namespace
}  // namespace tv::queries
