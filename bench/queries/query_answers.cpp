#include "bench/queries/query_answers.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <type_traits>

#include "bench/queries/query_plans.h"
#include "bench/queries/query_table.h"
#include "engine/storage/object.h"

namespace tv::queries {
namespace {

using qor::zo::engine::FetchResult;
using qor::zo::engine::Object;

std::string Text(const Object& o) { return o.IsNull() ? "NULL" : std::string(o.ToString().c_str()); }

// The rows i < n whose v is the given value: v = 7 i mod 100000, and
// 7 * 57143 = 1 (mod 100000).
std::vector<std::uint64_t> RowsOfV(std::int64_t v, std::uint64_t rows) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = static_cast<std::uint64_t>(v) * 57143 % 100000; i < rows; i += 100000) out.push_back(i);
  return out;
}

std::string Shape(const FetchResult& result, std::uint64_t rows, std::uint16_t columns) {
  // A result without rows may come without columns.
  if (rows == 0 && result.GetNumRows() == 0) return {};
  if (result.GetNumColumns() != columns)
    return std::to_string(result.GetNumColumns()) + " columns, expected " + std::to_string(columns);
  if (result.GetNumRows() != rows)
    return std::to_string(result.GetNumRows()) + " rows, expected " + std::to_string(rows);
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint16_t c = 0; c < columns; ++c) {
      if (result.Get(r, c).IsNull()) return "a null in row " + std::to_string(r);
    }
  }
  return {};
}

std::string One(const FetchResult& result, std::int64_t expected) {
  if (std::string wrong = Shape(result, 1, 1); !wrong.empty()) return wrong;
  const std::int64_t got = result.Get(0, 0).ToInt64();
  return got == expected ? std::string() : "count " + std::to_string(got) + ", expected " + std::to_string(expected);
}

// q7: one row per g, "g" followed by its number.
std::string CheckGroupsByG(const Answers& a, const FetchResult& result) {
  if (std::string wrong = Shape(result, a.q7_by_g.size(), 3); !wrong.empty()) return wrong;
  std::set<std::string> seen;
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    const std::string g = Text(result.Get(r, 0));
    const std::int64_t count = result.Get(r, 1).ToInt64();
    const std::int64_t sum = result.Get(r, 2).ToInt64();
    std::size_t j = a.q7_by_g.size();
    for (std::size_t n = 0; n < a.q7_by_g.size(); ++n) {
      if (G(n) == g) j = n;
    }
    if (j == a.q7_by_g.size() || !seen.insert(g).second || a.q7_by_g[j] != std::make_pair(count, sum))
      return "row " + std::to_string(r) + ": " + g + ", " + std::to_string(count) + ", " + std::to_string(sum);
  }
  return {};
}

// q8: the count and the sum (null when no row qualifies).
std::string CheckCountAndSum(const Answers& a, const FetchResult& result) {
  if (result.GetNumColumns() != 2 || result.GetNumRows() != 1) return "not one row of two columns";
  const std::int64_t count = result.Get(0, 0).ToInt64();
  const Object& sum = result.Get(0, 1);
  if (count != a.q8.first || (a.q8.first == 0 ? !sum.IsNull() : sum.IsNull() || sum.ToInt64() != a.q8.second))
    return "count " + std::to_string(count) + ", sum " + Text(sum) + ", expected " + std::to_string(a.q8.first) +
           ", " + std::to_string(a.q8.second);
  return {};
}

std::string CheckGroupsByK(const Answers& a, const FetchResult& result) {
  if (std::string wrong = Shape(result, a.q2_by_k.size(), 3); !wrong.empty()) return wrong;
  std::set<std::int64_t> seen;
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    const std::int64_t k = result.Get(r, 0).ToInt64();
    const std::int64_t sum = result.Get(r, 1).ToInt64();
    const std::int64_t count = result.Get(r, 2).ToInt64();
    if (k < 0 || static_cast<std::uint64_t>(k) >= a.q2_by_k.size() || !seen.insert(k).second ||
        a.q2_by_k[static_cast<std::size_t>(k)] != std::make_pair(sum, count))
      return "row " + std::to_string(r) + ": " + std::to_string(k) + ", " + std::to_string(sum) + ", " +
             std::to_string(count);
  }
  return {};
}

std::string CheckGroupsByS(const Answers& a, const FetchResult& result) {
  if (std::string wrong = Shape(result, a.q3_max_by_s.size(), 2); !wrong.empty()) return wrong;
  std::set<std::uint64_t> seen;
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    const std::string s = Text(result.Get(r, 0));
    const std::int64_t max = result.Get(r, 1).ToInt64();
    std::uint64_t number = 0;
    bool known = s.size() > 1 && s.size() <= 5 && s[0] == 's';
    for (std::size_t p = 1; known && p < s.size(); ++p) {
      known = s[p] >= '0' && s[p] <= '9' && !(p == 1 && s[p] == '0' && s.size() > 2);
      number = number * 10 + static_cast<std::uint64_t>(s[p] - '0');
    }
    if (!known || number >= a.q3_max_by_s.size() || !seen.insert(number).second || a.q3_max_by_s[number] != max)
      return "row " + std::to_string(r) + ": " + s + ", " + std::to_string(max);
  }
  return {};
}

std::string CheckTop(const Answers& a, const FetchResult& result) {
  if (std::string wrong = Shape(result, a.q4_top_v.size(), kColumnCount); !wrong.empty()) return wrong;
  std::set<std::uint64_t> seen;
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    const std::int64_t v = result.Get(r, kV).ToInt64();
    const std::string row = Text(result.Get(r, kK)) + ", " + std::to_string(v) + ", " + Text(result.Get(r, kD)) + ", " +
                            Text(result.Get(r, kS)) + ", " + Text(result.Get(r, kDt));
    if (v != a.q4_top_v[r])
      return "row " + std::to_string(r) + " (" + row + "): v is not the expected " + std::to_string(a.q4_top_v[r]);
    const Object dt = result.Get(r, kDt);
    bool found = false;
    for (const std::uint64_t i : RowsOfV(v, a.rows)) {
      if (seen.count(i) == 0 && result.Get(r, kK).ToInt64() == K(i) && result.Get(r, kD).ToInt64() == D(i) &&
          Text(result.Get(r, kS)) == S(i) && dt.GetIndex() == 4 && dt.GetDate().GetValue() == Dt(i).GetValue() &&
          result.Get(r, kW).ToInt64() == W(i) && result.Get(r, kX).GetIndex() == 2 &&
          result.Get(r, kX).GetDouble() == X(i) && result.Get(r, kE).GetIndex() == 4 &&
          result.Get(r, kE).GetDate().GetValue() == EDate(EDays(i)).GetValue() &&
          result.Get(r, kM).GetIndex() == 3 && result.Get(r, kM).GetDecimal() == M(i) &&
          result.Get(r, kY).GetIndex() == 2 && result.Get(r, kY).GetDouble() == Y(i) &&
          result.Get(r, kG).GetIndex() == 1 && result.Get(r, kG).ToInt64() == GKey(i) &&
          result.Get(r, kZ).GetIndex() == 2 && result.Get(r, kZ).GetDouble() == Z(i)) {
        seen.insert(i);
        found = true;
        break;
      }
    }
    if (!found) return "row " + std::to_string(r) + " (" + row + ") is not a row of the table";
  }
  return {};
}

// --- queries a1 to a10 ---
std::string CheckUngrouped(const FetchResult& result, std::int64_t sum, std::int64_t count) {
  if (std::string wrong = Shape(result, 1, 2); !wrong.empty()) return wrong;
  const std::int64_t got_sum = result.Get(0, 0).ToInt64();
  const std::int64_t got_count = result.Get(0, 1).ToInt64();
  if (got_sum == sum && got_count == count) return {};
  return "sum " + std::to_string(got_sum) + ", count " + std::to_string(got_count) + ", expected " +
         std::to_string(sum) + ", " + std::to_string(count);
}

std::string CheckExtremesByD(const Answers& a, const FetchResult& result) {
  if (std::string wrong = Shape(result, a.a2_by_d.size(), 5); !wrong.empty()) return wrong;
  std::set<std::int64_t> seen;
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    std::int64_t got[5];
    for (std::uint16_t c = 0; c < 5; ++c) got[c] = result.Get(r, c).ToInt64();
    const std::int64_t d = got[0];
    bool right = d >= 0 && static_cast<std::uint64_t>(d) < a.a2_by_d.size() && seen.insert(d).second;
    if (right) {
      const Answers::Extremes& e = a.a2_by_d[static_cast<std::size_t>(d)];
      right = got[1] == e.sum && got[2] == e.min && got[3] == e.max && got[4] == e.count;
    }
    if (!right)
      return "row " + std::to_string(r) + ": " + std::to_string(d) + ", " + std::to_string(got[1]) + ", " +
             std::to_string(got[2]) + ", " + std::to_string(got[3]) + ", " + std::to_string(got[4]);
  }
  return {};
}

// Two integer columns: a group key below expected.size() (each once) and its
// value, which must be expected[key] (and not 0 when zero_absent: a key
// whose value is 0 has no group).
template <class Value>
std::string CheckKeyed(const std::vector<Value>& expected, std::uint64_t groups, bool zero_absent,
                       const FetchResult& result) {
  if (std::string wrong = Shape(result, groups, 2); !wrong.empty()) return wrong;
  std::vector<std::uint8_t> seen(expected.size());
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    const std::int64_t key = result.Get(r, 0).ToInt64();
    const Object got = result.Get(r, 1);
    // Doubles must be doubles; the other values are compared as int64.
    using Compared = std::conditional_t<std::is_same_v<Value, double>, double, std::int64_t>;
    Compared value = 0;
    if constexpr (std::is_same_v<Value, double>) {
      value = got.GetIndex() == 2 ? got.GetDouble() : std::numeric_limits<double>::quiet_NaN();
    } else {
      value = got.ToInt64();
    }
    if (key < 0 || static_cast<std::uint64_t>(key) >= expected.size() || seen[static_cast<std::size_t>(key)] != 0 ||
        static_cast<Compared>(expected[static_cast<std::size_t>(key)]) != value || (zero_absent && value == 0))
      return "row " + std::to_string(r) + ": " + std::to_string(key) + ", " + Text(got);
    seen[static_cast<std::size_t>(key)] = 1;
  }
  return {};
}

// The s number of a text "s<number>", or -1.
std::int64_t SNumberOf(const std::string& s) {
  if (s.size() < 2 || s.size() > 5 || s[0] != 's' || (s[1] == '0' && s.size() > 2)) return -1;
  std::int64_t number = 0;
  for (std::size_t p = 1; p < s.size(); ++p) {
    if (s[p] < '0' || s[p] > '9') return -1;
    number = number * 10 + (s[p] - '0');
  }
  return number;
}

std::string CheckOrdered(const Answers& a, const FetchResult& result) {
  if (std::string wrong = Shape(result, a.a5_rows.size(), 3); !wrong.empty()) return wrong;
  std::vector<std::array<std::int64_t, 3>> got(a.a5_rows.size());
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    got[r] = {result.Get(r, 1).ToInt64(), result.Get(r, 0).ToInt64(), SNumberOf(Text(result.Get(r, 2)))};
    if (got[r][0] != a.a5_rows[r][0])
      return "row " + std::to_string(r) + ": v " + std::to_string(got[r][0]) + ", expected " +
             std::to_string(a.a5_rows[r][0]);
  }
  std::sort(got.begin(), got.end());
  for (std::uint64_t r = 0; r < got.size(); ++r) {
    if (got[r] != a.a5_rows[r])
      return "the row (" + std::to_string(got[r][1]) + ", " + std::to_string(got[r][0]) + ", s" +
             std::to_string(got[r][2]) + ") is not one of the rows";
  }
  return {};
}

std::string CheckDistinctByS(const Answers& a, const FetchResult& result) {
  if (std::string wrong = Shape(result, a.a7_distinct_k_by_s.size(), 2); !wrong.empty()) return wrong;
  std::set<std::int64_t> seen;
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    const std::string s = Text(result.Get(r, 0));
    const std::int64_t count = result.Get(r, 1).ToInt64();
    const std::int64_t number = SNumberOf(s);
    if (number < 0 || static_cast<std::uint64_t>(number) >= a.a7_distinct_k_by_s.size() ||
        !seen.insert(number).second || a.a7_distinct_k_by_s[static_cast<std::size_t>(number)] != count)
      return "row " + std::to_string(r) + ": " + s + ", " + std::to_string(count);
  }
  return {};
}

std::string CheckSum(const FetchResult& result, double expected) {
  if (std::string wrong = Shape(result, 1, 1); !wrong.empty()) return wrong;
  const Object got = result.Get(0, 0);
  if (got.GetIndex() == 2 && got.GetDouble() == expected) return {};
  return "sum " + Text(got) + ", expected " + std::to_string(expected);
}

void ComputeAAnswers(std::uint64_t rows, Answers& a) {
  a.a2_by_d.assign(static_cast<std::size_t>(std::min<std::uint64_t>(rows, 37)),
                   {0, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0});
  a.a3_max_by_k.assign(static_cast<std::size_t>(std::min<std::uint64_t>(rows, 1000)), -1);
  a.a8_count_by_w.assign(static_cast<std::size_t>(kWValues), 0);
  const std::size_t s_count = static_cast<std::size_t>(std::min<std::uint64_t>(rows, 5000));
  std::vector<std::uint8_t> s_has_k(s_count * 1000);
  a.a7_distinct_k_by_s.assign(s_count, 0);
  a.a10_sum_by_k.assign(static_cast<std::size_t>(std::min<std::uint64_t>(rows, 1000)), 0);
  for (std::uint64_t i = 0; i < rows; ++i) {
    const std::int64_t v = V(i);
    const std::int64_t d = D(i);
    a.a1_sum += v;
    Answers::Extremes& e = a.a2_by_d[static_cast<std::size_t>(d)];
    e.sum += v;
    e.min = std::min(e.min, v);
    e.max = std::max(e.max, v);
    ++e.count;
    std::int64_t& max_w = a.a3_max_by_k[static_cast<std::size_t>(K(i))];
    max_w = std::max(max_w, W(i));
    if (d == 1) a.a5_rows.push_back({v, K(i), static_cast<std::int64_t>(SNumber(i))});
    a.a6_sum += X(i);
    a.a10_sum_by_k[static_cast<std::size_t>(K(i))] += X(i);
    std::uint8_t& has = s_has_k[SNumber(i) * 1000 + static_cast<std::uint64_t>(K(i))];
    a.a7_distinct_k_by_s[SNumber(i)] += has == 0;
    has = 1;
    if (d < 20) a.a8_groups += a.a8_count_by_w[static_cast<std::size_t>(W(i))]++ == 0;
  }
  // W is one to one on [0, 10^7).
  a.a4_distinct_w = static_cast<std::int64_t>(std::min<std::uint64_t>(rows, kWValues));
  std::sort(a.a5_rows.begin(), a.a5_rows.end());
}
// --- end of queries a1 to a10 ---
// --- queries j1 to j4 ---
// The number of a text "<prefix><number>" of at most five characters, or -1.
std::int64_t NumberAfter(char prefix, const std::string& s) {
  if (s.size() < 2 || s.size() > 5 || s[0] != prefix || (s[1] == '0' && s.size() > 2)) return -1;
  std::int64_t number = 0;
  for (std::size_t p = 1; p < s.size(); ++p) {
    if (s[p] < '0' || s[p] > '9') return -1;
    number = number * 10 + (s[p] - '0');
  }
  return number;
}

void JoinAnswers(std::uint64_t rows, Answers& a) {
  a.j1_by_c.assign(100, {0, 0});
  a.j2_by_g.assign(3, 0);
  a.j3_by_h.assign(7, 0);
  a.j4_by_g.assign(25, 0);
  std::vector<std::uint8_t> j4_seen(25);
  for (std::uint64_t i = 0; i < rows; ++i) {
    const std::int64_t v = V(i);
    // Every f row meets dv row v, and dks row i % 5000.
    auto& c = a.j1_by_c[static_cast<std::size_t>(C(static_cast<std::uint64_t>(v)))];
    ++c.first;
    c.second += v;
    const std::uint64_t k = static_cast<std::uint64_t>(K(i));
    if (k % 25 >= 1 && k % 25 <= 3) ++a.j2_by_g[k % 25 - 1];
    ++a.j3_by_h[static_cast<std::size_t>(H(SNumber(i)))];
    if (k % 2 == 0) {
      a.j4_by_g[k % 25] += v;
      j4_seen[k % 25] = 1;
    } else {
      a.j4_null += v;
      a.j4_has_null = true;
    }
  }
  // Groups without a row do not exist: marked by a negative count or sum.
  for (auto& c : a.j1_by_c) {
    if (c.first == 0) c = {-1, -1};
  }
  for (auto& g : a.j2_by_g) {
    if (g == 0) g = -1;
  }
  for (auto& h : a.j3_by_h) {
    if (h == 0) h = -1;
  }
  for (std::size_t g = 0; g < 25; ++g) {
    if (j4_seen[g] == 0) a.j4_by_g[g] = -1;
  }
}

// Groups keyed by a number (read from column 0 by key_of, -1: not a key),
// each once, whose values value_of reads from the row must be expected[key]
// (a negative value: the group does not exist); a null key is the group of
// null_value when has_null.
template <class Value, class KeyOf, class ValueOf>
std::string CheckNumbered(const FetchResult& result, std::uint16_t columns, const std::vector<Value>& expected,
                          const KeyOf& key_of, const ValueOf& value_of, bool has_null = false,
                          const Value& null_value = Value()) {
  std::uint64_t groups = has_null ? 1 : 0;
  for (const Value& e : expected) groups += e < Value() ? 0 : 1;
  if (result.GetNumColumns() != columns || result.GetNumRows() != groups)
    return std::to_string(result.GetNumRows()) + " rows, expected " + std::to_string(groups);
  std::vector<std::uint8_t> seen(expected.size() + 1);
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    const bool null = result.Get(r, 0).IsNull();
    const std::int64_t key = null ? static_cast<std::int64_t>(expected.size()) : key_of(result.Get(r, 0));
    const bool known = null ? has_null : key >= 0 && static_cast<std::uint64_t>(key) < expected.size();
    const auto k = static_cast<std::size_t>(key);
    if (!known || seen[k] != 0 || value_of(r) != (null ? null_value : expected[k]))
      return "row " + std::to_string(r) + ": " + Text(result.Get(r, 0));
    seen[k] = 1;
  }
  return {};
}

std::string CheckJoinQuery(int n, const Answers& a, const FetchResult& result) {
  const auto integer = [](const Object& o) { return o.ToInt64(); };
  const auto g_number = [](const Object& o) { return NumberAfter('g', Text(o)); };
  const auto column = [&result](std::uint16_t c) { return [&result, c](std::uint64_t r) { return result.Get(r, c).ToInt64(); }; };
  switch (n) {
    case 1:
      return CheckNumbered(result, 3, a.j1_by_c, integer, [&result](std::uint64_t r) {
        return std::make_pair(result.Get(r, 1).ToInt64(), result.Get(r, 2).ToInt64());
      });
    case 2:
      return CheckNumbered(result, 2, a.j2_by_g, [&](const Object& o) { return g_number(o) - 1; }, column(1));
    case 3: return CheckNumbered(result, 2, a.j3_by_h, integer, column(1));
    case 4: return CheckNumbered(result, 2, a.j4_by_g, g_number, column(1), a.j4_has_null, a.j4_null);
    default: return "no such query";
  }
}
// --- end of queries j1 to j4 ---

// The window queries. Partition k holds rows k + 1000 m; their v is
// (7 k + 7000 m) mod 100000, which repeats with period 100 in m, so the
// partition holds the 100 values of m = 0 to 99 (fewer when it is short),
// value j (m = j mod 100) on (M - j + 99) / 100 of its M rows.
void WindowAnswers(std::uint64_t rows, Answers& a) {
  for (std::uint64_t k = 0; k < std::min<std::uint64_t>(rows, 1000); ++k) {
    const std::uint64_t m = (rows - k + 999) / 1000;
    a.q9_count += static_cast<std::int64_t>(std::min<std::uint64_t>(m, 3));
    std::vector<std::pair<std::int64_t, std::int64_t>> values;  // v, rows
    for (std::uint64_t j = 0; j < std::min<std::uint64_t>(m, 100); ++j) {
      values.emplace_back(V(k + 1000 * j), static_cast<std::int64_t>((m - j + 99) / 100));
    }
    std::sort(values.begin(), values.end());
    std::int64_t running = 0;
    std::int64_t total = 0;
    for (const auto& [v, n] : values) {
      running += v * n;
      a.q11_sum += running * n;
      total += v * n;
    }
    a.q12_sum += total - values.back().first;
    if (m > 1) a.q12_null = false;
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> least(37, {100000, 0});  // per d: v, rows
  for (std::uint64_t i = 0; i < rows; ++i) {
    auto& [v, n] = least[static_cast<std::size_t>(D(i))];
    if (V(i) < v) {
      v = V(i);
      n = 0;
    }
    n += V(i) == v;
  }
  for (const auto& entry : least) a.q10_count += entry.second;
}

// --- queries q9b to q9d ---
// q9b: one row per k partition; q9c: partition (k, s) is s's rows (s = i mod
// 5000 fixes k), (N - s + 4999) / 5000 of them; q9d: the rows of each k
// partition's two largest v (value j on (M - j + 99) / 100 of its M rows).
void Q9Answers(std::uint64_t rows, Answers& a) {
  a.q9b_count = static_cast<std::int64_t>(std::min<std::uint64_t>(rows, 1000));
  for (std::uint64_t s = 0; s < std::min<std::uint64_t>(rows, 5000); ++s) {
    a.q9c_count += static_cast<std::int64_t>(std::min<std::uint64_t>((rows - s + 4999) / 5000, 5));
  }
  for (std::uint64_t k = 0; k < std::min<std::uint64_t>(rows, 1000); ++k) {
    const std::uint64_t m = (rows - k + 999) / 1000;
    std::vector<std::pair<std::int64_t, std::int64_t>> values;  // v, rows
    for (std::uint64_t j = 0; j < std::min<std::uint64_t>(m, 100); ++j) {
      values.emplace_back(V(k + 1000 * j), static_cast<std::int64_t>((m - j + 99) / 100));
    }
    std::sort(values.begin(), values.end(), std::greater<>());
    for (std::size_t i = 0; i < std::min<std::size_t>(values.size(), 2); ++i) a.q9d_count += values[i].second;
  }
}
// --- end of queries q9b to q9d ---

std::string SumOrNull(const FetchResult& result, std::int64_t expected, bool null) {
  if (!null) return One(result, expected);
  if (result.GetNumColumns() != 1 || result.GetNumRows() != 1 || !result.Get(0, 0).IsNull()) return "not one null";
  return {};
}

// --- queries w1 to w4 ---
// Partition d holds (N - d + 36) / 37 rows; ntile(4) puts q + 1 of them in
// each of the first r quarters and q in the others (M = 4 q + r).
void WAnswers(std::uint64_t rows, Answers& a) {
  const auto partitions = static_cast<std::int64_t>(std::min<std::uint64_t>(rows, 1000));
  a.w1_count = static_cast<std::int64_t>(rows) - partitions;
  a.w2_max = static_cast<std::int64_t>(std::min<std::uint64_t>(rows, kWValues));
  for (std::uint64_t d = 0; d < std::min<std::uint64_t>(rows, 37); ++d) {
    const std::uint64_t m = (rows - d + 36) / 37;
    for (std::uint64_t t = 1; t <= 4; ++t) a.w3_sum += static_cast<std::int64_t>(t * (m / 4 + (t <= m % 4 ? 1 : 0)));
  }
  for (std::uint64_t k = 0; k < std::min<std::uint64_t>(rows, 1000); ++k) {
    const auto m = static_cast<std::int64_t>((rows - k + 999) / 1000);
    a.w4_row_numbers += m * (m + 1) / 2;
  }
}

// w4: sum(row_number), sum(lag(v)) (null when every lag is), sum of the
// running sums.
std::string CheckW4(const Answers& a, const FetchResult& result) {
  if (result.GetNumColumns() != 3 || result.GetNumRows() != 1) return "not one row of three columns";
  const Object& lag = result.Get(0, 1);
  const bool right = !result.Get(0, 0).IsNull() && result.Get(0, 0).ToInt64() == a.w4_row_numbers &&
                     (a.q12_null ? lag.IsNull() : !lag.IsNull() && lag.ToInt64() == a.q12_sum) &&
                     !result.Get(0, 2).IsNull() && result.Get(0, 2).ToInt64() == a.q11_sum;
  if (right) return {};
  return Text(result.Get(0, 0)) + ", " + Text(lag) + ", " + Text(result.Get(0, 2)) + ", expected " +
         std::to_string(a.w4_row_numbers) + ", " + (a.q12_null ? "NULL" : std::to_string(a.q12_sum)) + ", " +
         std::to_string(a.q11_sum);
}
// --- end of queries w1 to w4 ---

// --- queries r1 to r6 ---
// The first day number n (days after 1800-01-01) on or after date.
std::uint64_t FirstDayFrom(const qor::zo::Date& date) {
  std::uint64_t lo = 0;
  std::uint64_t hi = kEValues;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (EDate(mid) < date) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void RAnswers(std::uint64_t rows, Answers& a) {
  a.r4_count_by_d.assign(37, 0);
  a.r6_sum_by_k.assign(1000, 0);
  std::vector<std::int64_t> r6_count(1000);
  const std::uint64_t r5_lo = FirstDayFrom(qor::zo::Date(2500, 1, 1));
  const std::uint64_t r5_end = FirstDayFrom(qor::zo::Date(3000, 1, 1));
  const std::uint64_t r6_lo = FirstDayFrom(qor::zo::Date(4000, 1, 1));
  for (std::uint64_t i = 0; i < rows; ++i) {
    const std::int64_t w = W(i);
    a.r1_count += w < 1000000;
    if (w >= 2500000 && w <= 4999999) a.r2_sum += V(i);
    a.r3_count += XQuarters(i) >= 800000;
    if (XQuarters(i) < 200000) ++a.r4_count_by_d[static_cast<std::size_t>(D(i))];
    const std::uint64_t e = EDays(i);
    a.r5_count += e >= r5_lo && e < r5_end;
    if (e >= r6_lo) {
      a.r6_sum_by_k[static_cast<std::size_t>(K(i))] += V(i);
      ++r6_count[static_cast<std::size_t>(K(i))];
    }
  }
  for (std::int64_t& count : a.r4_count_by_d) {
    if (count == 0) count = -1;
    a.r4_groups += count > 0;
  }
  for (std::size_t k = 0; k < r6_count.size(); ++k) {
    if (r6_count[k] == 0) a.r6_sum_by_k[k] = -1;
    a.r6_groups += r6_count[k] > 0;
  }
}
// --- end of queries r1 to r6 ---

}  // namespace

Answers ComputeAnswers(std::uint64_t rows) {
  Answers a;
  a.rows = rows;
  a.q2_by_k.assign(static_cast<std::size_t>(std::min<std::uint64_t>(rows, 1000)), {0, 0});
  a.q7_by_g.assign(25, {0, 0});
  a.q3_max_by_s.assign(static_cast<std::size_t>(std::min<std::uint64_t>(rows, 5000)), -1);
  std::vector<std::uint8_t> like(5000);
  for (std::uint64_t j = 0; j < like.size(); ++j) like[j] = S(j).rfind("s12", 0) == 0;
  for (std::uint64_t i = 0; i < rows; ++i) {
    const std::int64_t v = V(i);
    a.q1_count += D(i) == 5 && v < 5000;
    auto& group = a.q2_by_k[static_cast<std::size_t>(K(i))];
    group.first += v;
    ++group.second;
    std::int64_t& max = a.q3_max_by_s[SNumber(i)];
    max = std::max(max, v);
    a.q6_count += like[SNumber(i)];
    // Every f row meets dk row k and dv row v.
    const std::int64_t c = C(static_cast<std::uint64_t>(v));
    auto& g = a.q7_by_g[static_cast<std::size_t>(K(i) % 25)];
    ++g.first;
    g.second += c;
    if (D(i) == 5 && c < 50) {
      ++a.q8.first;
      a.q8.second += c;
    }
  }
  // Groups without a row do not exist.
  while (!a.q7_by_g.empty() && a.q7_by_g.back().first == 0) a.q7_by_g.pop_back();
  for (std::int64_t v = 99999; v >= 0 && a.q4_top_v.size() < 10; --v) {
    const std::size_t n = RowsOfV(v, rows).size();
    for (std::size_t m = 0; m < n && a.q4_top_v.size() < 10; ++m) a.q4_top_v.push_back(v);
  }
  a.q5_distinct_s = static_cast<std::int64_t>(a.q3_max_by_s.size());
  ComputeAAnswers(rows, a);
  JoinAnswers(rows, a);
  WindowAnswers(rows, a);
  // --- queries q9b to q9d ---
  Q9Answers(rows, a);
  // --- end of queries q9b to q9d ---
  // --- queries w1 to w4 ---
  WAnswers(rows, a);
  ComputeRunningAnswers(rows, a);
  // --- end of queries w1 to w4 ---
  // --- queries r1 to r6 ---
  RAnswers(rows, a);
  // --- end of queries r1 to r6 ---
  // --- queries d1 to d5 and a11 ---
  ComputeDAnswers(rows, a);
  // --- end of queries d1 to d5 and a11 ---
  // --- queries s1 to s5 ---
  ComputeSAnswers(rows, a);
  // --- end of queries s1 to s5 ---
  // --- query v1 ---
  ComputeVAnswers(rows, a);
  // --- end of query v1 ---
  return a;
}

std::string Check(int query, const Answers& a, const FetchResult& result) {
  switch (query) {
    case 1: return One(result, a.q1_count);
    case 2: return CheckGroupsByK(a, result);
    case 3: return CheckGroupsByS(a, result);
    case 4: return CheckTop(a, result);
    case 5: return One(result, a.q5_distinct_s);
    case 6: return One(result, a.q6_count);
    case 7: return CheckGroupsByG(a, result);
    case 8: return CheckCountAndSum(a, result);
    // --- queries j1 to j4 ---
    case kJQueryBase + 1: case kJQueryBase + 2: case kJQueryBase + 3: case kJQueryBase + 4:
      return CheckJoinQuery(query - kJQueryBase, a, result);
    // --- end of queries j1 to j4 ---
    // --- queries a1 to a10 ---
    case kAQueryBase + 1: return CheckUngrouped(result, a.a1_sum, static_cast<std::int64_t>(a.rows));
    case kAQueryBase + 2: return CheckExtremesByD(a, result);
    case kAQueryBase + 3: return CheckKeyed(a.a3_max_by_k, a.a3_max_by_k.size(), false, result);
    case kAQueryBase + 4: return One(result, a.a4_distinct_w);
    case kAQueryBase + 5: return CheckOrdered(a, result);
    case kAQueryBase + 6: return CheckSum(result, a.a6_sum);
    case kAQueryBase + 7: return CheckDistinctByS(a, result);
    case kAQueryBase + 8: return CheckKeyed(a.a8_count_by_w, a.a8_groups, true, result);
    case kAQueryBase + 9: return One(result, a.a1_sum);
    case kAQueryBase + 10: return CheckKeyed(a.a10_sum_by_k, a.a10_sum_by_k.size(), false, result);
    case kAQueryBase + 11: return CheckSum(result, a.a11_sum);
    case kAQueryBase + 12: return One(result, a.a12_sum);
    // --- end of queries a1 to a10 ---
    case 9: return One(result, a.q9_count);
    // --- queries q9b to q9d ---
    case kQ9QueryBase + 1: return One(result, a.q9b_count);
    case kQ9QueryBase + 2: return One(result, a.q9c_count);
    case kQ9QueryBase + 3: return One(result, a.q9d_count);
    // --- end of queries q9b to q9d ---
    case 10: return One(result, a.q10_count);
    case 11: return One(result, a.q11_sum);
    case 12: return SumOrNull(result, a.q12_sum, a.q12_null);
    // --- queries w1 to w4 ---
    case kWQueryBase + 1: return One(result, a.w1_count);
    case kWQueryBase + 2: return One(result, a.w2_max);
    case kWQueryBase + 3: return One(result, a.w3_sum);
    case kWQueryBase + 4: return CheckW4(a, result);
    case kWQueryBase + 5: case kWQueryBase + 6: return CheckRunningQuery(query - kWQueryBase, a, result);
    // --- end of queries w1 to w4 ---
    // --- queries r1 to r6 ---
    case kRQueryBase + 1: return One(result, a.r1_count);
    case kRQueryBase + 2: return One(result, a.r2_sum);
    case kRQueryBase + 3: return One(result, a.r3_count);
    case kRQueryBase + 4: return CheckKeyed(a.r4_count_by_d, a.r4_groups, false, result);
    case kRQueryBase + 5: return One(result, a.r5_count);
    case kRQueryBase + 6: return CheckKeyed(a.r6_sum_by_k, a.r6_groups, false, result);
    // --- end of queries r1 to r6 ---
    // --- queries d1 to d5 ---
    case kDQueryBase + 1: case kDQueryBase + 2: case kDQueryBase + 3: case kDQueryBase + 4: case kDQueryBase + 5:
      return CheckDQuery(query - kDQueryBase, a, result);
    // --- end of queries d1 to d5 ---
    // --- queries s1 to s5 ---
    case kSQueryBase + 1: return CheckKeyed(a.s1_sum_by_g, a.s_groups, true, result);  // every y > 0
    case kSQueryBase + 4: return CheckSum(result, a.s4_sum);
    case kSQueryBase + 6: return CheckKeyed(a.s1u_sum_by_g, a.s_groups, true, result);  // every u > 0
    case kSQueryBase + 9: return CheckSum(result, a.s3u_sum);
    case kSQueryBase + 2: case kSQueryBase + 3: case kSQueryBase + 5: case kSQueryBase + 7: case kSQueryBase + 8:
      return CheckSQuery(query - kSQueryBase, a, result);
    // --- end of queries s1 to s5 ---
    // --- query v1 ---
    case kVQueryBase + 1: return CheckVQuery(1, a, result);
    // --- end of query v1 ---
    default: return "no such query";
  }
}

}  // namespace tv::queries
