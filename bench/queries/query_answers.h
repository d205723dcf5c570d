#pragma once
// The answers of the benchmark queries over the generated table of n
// rows, computed directly from the generator, and the check of a fetched
// result against them. A check returns an empty text when the result is
// the answer, else what is wrong. Group order is free; for the ten rows of
// the largest v (many rows share a v), each row must be a distinct row of
// the table and the v values must be those expected, in order; the ordered
// rows of a5 must come in ascending v and be, as a multiset, the rows
// expected.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/exec/fetch_result.h"
#include "engine/storage/object.h"

namespace tv::queries {

struct Answers {
  std::uint64_t rows = 0;
  std::int64_t q1_count = 0;                                   // d = 5 AND v < 5000
  std::vector<std::pair<std::int64_t, std::int64_t>> q2_by_k;  // per k: sum(v), count(*)
  std::vector<std::int64_t> q3_max_by_s;                       // per s number: max(v)
  std::vector<std::int64_t> q4_top_v;                          // v of the ten rows, descending
  std::int64_t q5_distinct_s = 0;
  std::int64_t q6_count = 0;  // s LIKE 's12%'
  std::vector<std::pair<std::int64_t, std::int64_t>> q7_by_g;  // per g number (k % 25): count(*), sum(c)
  std::pair<std::int64_t, std::int64_t> q8 = {0, 0};           // d = 5 AND c < 50: count(*), sum(c)

  // --- queries j1 to j4 ---
  std::vector<std::pair<std::int64_t, std::int64_t>> j1_by_c;  // per c: count(*), sum(v)
  std::vector<std::int64_t> j2_by_g;                          // per g number 1 to 3 (at 0 to 2): count(*)
  std::vector<std::int64_t> j3_by_h;                          // per h: count(*)
  std::vector<std::int64_t> j4_by_g;                          // per g number of an even k: sum(v)
  std::int64_t j4_null = 0;                                   // the null group (odd k): sum(v)
  bool j4_has_null = false;
  // --- end of queries j1 to j4 ---

  // --- queries a1 to a10 ---
  struct Extremes {
    std::int64_t sum = 0;
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t count = 0;
  };
  std::int64_t a1_sum = 0;
  std::vector<Extremes> a2_by_d;         // per d: sum, min, max and count of v
  std::vector<std::int64_t> a3_max_by_k;  // per k: max(w)
  std::int64_t a4_distinct_w = 0;
  // d = 1 rows ordered by v, then k, then s number: (v, k, s number).
  std::vector<std::array<std::int64_t, 3>> a5_rows;
  double a6_sum = 0;
  std::vector<std::int64_t> a7_distinct_k_by_s;  // per s number
  std::vector<std::uint8_t> a8_count_by_w;      // per w: rows with d < 20
  std::uint64_t a8_groups = 0;
  std::vector<double> a10_sum_by_k;             // per k: sum(x); a9 is a1's sum
  // --- end of queries a1 to a10 ---
  std::int64_t q9_count = 0;  // rows numbered 1 to 3 in their k partition by v descending
  std::int64_t q10_count = 0;  // rows of the least v of their d partition
  std::int64_t q11_sum = 0;    // running sums of v by k, through each row's peers
  std::int64_t q12_sum = 0;    // each k partition's total of v less its largest v
  bool q12_null = true;        // no partition holds two rows: every lag is null
  // --- queries q9b to q9d ---
  std::int64_t q9b_count = 0;  // k partitions (rows numbered 1)
  std::int64_t q9c_count = 0;  // rows numbered 1 to 5 in their (k, s) partition by v
  std::int64_t q9d_count = 0;  // rows of the two largest v of their k partition
  // --- end of queries q9b to q9d ---
  // --- queries w1 to w4 ---
  std::int64_t w1_count = 0;      // rows with a next row in their k partition
  std::int64_t w2_max = 0;        // distinct w
  std::int64_t w3_sum = 0;        // the quarter numbers of the rows of each d partition
  std::int64_t w4_row_numbers = 0;  // 1 + 2 + ... + M over the k partitions of M rows
  double w5_sum = 0;              // the running sums of z in g order, each rounded once
  double w6_sum = 0;              // the same of y
  // --- end of queries w1 to w4 ---
  // --- queries r1 to r6 (a group without rows: -1) ---
  std::int64_t r1_count = 0;
  std::int64_t r2_sum = 0;
  std::int64_t r3_count = 0;
  std::vector<std::int64_t> r4_count_by_d;
  std::uint64_t r4_groups = 0;
  std::int64_t r5_count = 0;
  std::vector<std::int64_t> r6_sum_by_k;
  std::uint64_t r6_groups = 0;
  // --- end of queries r1 to r6 ---
  // --- queries d1 to d5 (sums of m in hundredths) and a11 ---
  __int128 d1_cents = 0;
  std::vector<std::int64_t> d2_cents_by_k;
  __int128 d3_cents = 0;  // w < 5000000: sum(m) and count(m)
  std::int64_t d3_count = 0;
  __int128 d4_cents = 0;  // sum(m * v)
  __int128 d5_cents = 0;  // running sums of m by k in v order, through each row's peers
  double a11_sum = 0;     // the exact sum of y rounded once to a double
  // --- end of queries d1 to d5 and a11 ---
  // --- queries s1 to s5 (the double totals exact, rounded once) ---
  std::vector<double> s1_sum_by_g;          // per g: sum(y), 0 for a group without rows
  std::vector<std::int64_t> s2_count_by_g;  // per g: count(y), the group's rows
  std::uint64_t s_groups = 0;               // the groups of g with rows
  double s3_sum = 0;                        // sum(y), sumsq(y), count(y) and the variance
  double s3_sumsq = 0;                      // that the plan computes from them
  std::int64_t s3_count = 0;
  double s3_var = 0;
  double s4_sum = 0;                        // sum(z)
  std::vector<std::int64_t> s5_cents_by_g;  // per g: sum(m) in hundredths
  // The same over u (s1u to s4u), and a12's sum(w).
  std::vector<double> s1u_sum_by_g;
  double s3u_sum = 0;
  double s3u_sumsq = 0;
  double s3u_var = 0;
  std::int64_t a12_sum = 0;
  // --- end of queries s1 to s5 ---
  // --- query v1 (beside s1's sums and s2's counts by g) ---
  std::vector<double> v1_sumsq_by_g;  // per g: sumsq(y)
  // --- end of query v1 ---
};

Answers ComputeAnswers(std::uint64_t rows);

// --- queries d1 to d5 and a11 ---
void ComputeDAnswers(std::uint64_t rows, Answers& answers);
// query: 1 to 5 (dn).
std::string CheckDQuery(int query, const Answers& answers, const qor::zo::engine::FetchResult& result);
// Whether o is the Decimal of cents hundredths.
bool IsCents(const qor::zo::engine::Object& o, __int128 cents);
// --- end of queries d1 to d5 and a11 ---

// --- queries w5 and w6 ---
void ComputeRunningAnswers(std::uint64_t rows, Answers& answers);
// query: 5 or 6 (wn).
std::string CheckRunningQuery(int query, const Answers& answers, const qor::zo::engine::FetchResult& result);
// --- end of queries w5 and w6 ---

// --- queries s1 to s5 ---
void ComputeSAnswers(std::uint64_t rows, Answers& answers);
// query: 2, 3 or 5 (sn); s1 and s4 take the checks of a10 and a6.
std::string CheckSQuery(int query, const Answers& answers, const qor::zo::engine::FetchResult& result);
// --- end of queries s1 to s5 ---

// --- query v1 ---
// After ComputeSAnswers.
void ComputeVAnswers(std::uint64_t rows, Answers& answers);
std::string CheckVQuery(int query, const Answers& answers, const qor::zo::engine::FetchResult& result);
// --- end of query v1 ---

// query: 1 to 12, kAQueryBase + 1 to 11, kJQueryBase + 1 to 4, kWQueryBase
// + 1 to 4, kRQueryBase + 1 to 6, kDQueryBase + 1 to 5 or kSQueryBase + 1
// to 5, or kVQueryBase + 1.
std::string Check(int query, const Answers& answers, const qor::zo::engine::FetchResult& result);

}  // namespace tv::queries
