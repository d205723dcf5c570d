#include "bench/queries/query_answers.h"

#include <algorithm>
#include <set>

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
          Text(result.Get(r, kS)) == S(i) && dt.GetIndex() == 4 && dt.GetDate().GetValue() == Dt(i).GetValue()) {
        seen.insert(i);
        found = true;
        break;
      }
    }
    if (!found) return "row " + std::to_string(r) + " (" + row + ") is not a row of the table";
  }
  return {};
}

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

std::string SumOrNull(const FetchResult& result, std::int64_t expected, bool null) {
  if (!null) return One(result, expected);
  if (result.GetNumColumns() != 1 || result.GetNumRows() != 1 || !result.Get(0, 0).IsNull()) return "not one null";
  return {};
}

}  // namespace

Answers ComputeAnswers(std::uint64_t rows) {
  Answers a;
  a.rows = rows;
  a.q2_by_k.assign(static_cast<std::size_t>(std::min<std::uint64_t>(rows, 1000)), {0, 0});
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
  }
  for (std::int64_t v = 99999; v >= 0 && a.q4_top_v.size() < 10; --v) {
    const std::size_t n = RowsOfV(v, rows).size();
    for (std::size_t m = 0; m < n && a.q4_top_v.size() < 10; ++m) a.q4_top_v.push_back(v);
  }
  a.q5_distinct_s = static_cast<std::int64_t>(a.q3_max_by_s.size());
  WindowAnswers(rows, a);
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
    case 9: return One(result, a.q9_count);
    case 10: return One(result, a.q10_count);
    case 11: return One(result, a.q11_sum);
    case 12: return SumOrNull(result, a.q12_sum, a.q12_null);
    default: return "no such query";
  }
}

}  // namespace tv::queries
