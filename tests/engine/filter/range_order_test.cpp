// The range predicates (<, <=, >, >=, BETWEEN) decided from the
// dictionary's order against the same predicates decided value by value
// (ScopedPerValueRanges): node-id outcomes (also as a run left unwritten
// for a caller that reads it alone), flags, unknown counts, row outcomes,
// errors and trails, over dense and gapped dictionaries with keys
// in and out of value order, special doubles, texts beyond ASCII, bounds
// on, between and outside the values, NULL bounds and rows, 1 and 8
// threads and canceled requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/memory_stream.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/filter/node_id_to_result.h"
#include "host/host_context.h"
#include "support/exception/exception.h"
#include "tests/engine/filter/filter_test_util.h"

namespace filter_test {
namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::MemoryStream;
using qor::zo::engine::Dictionary;
using qor::zo::engine::Expression;
using qor::zo::engine::ExpressionList;
using qor::zo::engine::filter::MakeNodeIdToResult;
using qor::zo::engine::filter::ScopedPerValueRanges;

std::uint64_t Add(Dictionary& d, const Object& o) {
  switch (d.GetValueType()) {
    case 0: return d.Set(o.GetString());
    case 1: return d.Set(o.GetInt64());
    case 2: return d.Set(o.GetDouble());
    case 3: return d.Set(o.GetDecimal());
    case 4: return d.Set(o.GetDate());
    case 6: return d.Set(o.GetTimestamp());
    default: return d.Set(o.GetTime());
  }
}

Object Text(const std::string& s) {
  Object o;
  o.SetString(Object::String(s.c_str(), s.size()));
  return o;
}
Object Dbl(double v) {
  Object o;
  o.SetDouble(v);
  return o;
}

// The distinct values of a column and the literals tried against them.
struct Domain {
  int type;
  std::vector<Object> values;
  std::vector<Object> literals;
};

// Values ValueOf(type, 2 i + 2) for i < count; literals every k from 0 to
// 2 count + 3: below, on and between the values and above them.
Domain Spaced(int type, int count) {
  Domain d{type, {}, {}};
  for (int i = 0; i < count; ++i) d.values.push_back(ValueOf(type, 2 * i + 2));
  for (int k = 0; k <= 2 * count + 3; ++k) d.literals.push_back(ValueOf(type, k));
  return d;
}

Domain Doubles() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Domain d{2, {}, {}};
  for (double v : {nan, -inf, -1e300, -2.5, -0.0, 1.5, 3.0, 1e300, inf}) d.values.push_back(Dbl(v));
  for (double v : {nan, -inf, -1e300, -3.0, -2.5, -0.0, 0.0, 1.0, 1.5, 3.0, 1e300, inf}) d.literals.push_back(Dbl(v));
  return d;
}

Domain Texts() {
  Domain d{0, {}, {}};
  for (const char* s : {"", "ab", "abc", "b", "ba", "s1", "\x7f", "\x80", "\xc3\xa9", "\xff\xff"}) {
    d.values.push_back(Text(s));
  }
  for (const char* s : {"", "a", "ab", "ab\x80", "abc", "abd", "b", "bz", "s1", "\x7f", "\x80", "\xc3", "\xc3\xa9",
                        "\xff", "\xff\xff\xff"}) {
    d.literals.push_back(Text(s));
  }
  return d;
}

enum class Shape { kDenseInOrder, kDenseShuffled, kGappedInOrder, kGappedShuffled };
const char* Name(Shape s) {
  switch (s) {
    case Shape::kDenseInOrder: return "dense in order";
    case Shape::kDenseShuffled: return "dense shuffled";
    case Shape::kGappedInOrder: return "gapped in order";
    default: return "gapped shuffled";
  }
}

// A one-column table over the domain's values in a dictionary of the
// shape: each value's rows, a NULL row every seventh. Gapped dictionaries
// keep every key but those of 3 j + 1 through a persistent save and load.
std::shared_ptr<NormalRelation> TableOf(const Domain& domain, Shape shape, std::uint32_t seed) {
  const int type = domain.type;
  // The values in value order, as a dictionary sorts them (key i of the
  // scratch dictionary holds values[i]).
  Dictionary scratch(type, nullptr);
  for (const Object& v : domain.values) Add(scratch, v);
  std::vector<Object> sorted;
  for (auto it = scratch.Begin(); it != scratch.End(); ++it) sorted.push_back(domain.values[*it.GetKey()]);
  std::vector<Object> order = sorted;
  const bool shuffled = shape == Shape::kDenseShuffled || shape == Shape::kGappedShuffled;
  if (shuffled) {
    std::mt19937 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    if (order.size() > 1 && order[0].ToString() == sorted[0].ToString()) std::swap(order[0], order[1]);
  }
  auto full = std::make_shared<Dictionary>(type, nullptr);
  std::vector<std::uint64_t> keys;
  for (const Object& v : order) keys.push_back(Add(*full, v));
  std::shared_ptr<Dictionary> dictionary = full;
  std::vector<std::uint64_t> live = keys;
  if (shape == Shape::kGappedInOrder || shape == Shape::kGappedShuffled) {
    BaseDynamicBitmap in_use(keys.size());
    live.clear();
    for (std::uint64_t k : keys) {
      if (k % 3 != 1) {
        in_use.set(k);
        live.push_back(k);
      }
    }
    auto stream = std::make_shared<MemoryStream>();
    full->PersistentSave(stream, in_use, *std::max_element(live.begin(), live.end()));
    dictionary = std::make_shared<Dictionary>(Dictionary::Base::PersistentLoad{}(type, stream.get()));
  }
  auto column = std::make_shared<Column>(type, false, false, 0, -1, nullptr);
  column->ReferDictionary(dictionary);
  std::uint64_t row = 0;
  for (std::size_t i = 0; i < live.size() * 2; ++i) {
    if (row % 7 == 3) column->SetNull(row++);
    column->SetNodeID(row++, live[(i * 5) % live.size()]);
  }
  return MakeTable({column});
}

// What one evaluation gave: the node-id outcome (or the error), the rows'.
struct Outcome {
  std::string node_ids;
  std::vector<bool> gaps;  // by key, for a dictionary with gaps
  std::string rows;
  std::string error;
  // The node-id outcome as written, and as found by a caller that reads a
  // run alone (LeaveRunUnwritten: the run's keys TRUE), or their errors.
  std::string written;
  std::string alone;
};

std::string Failure(const qor::zo::Exception& e) {
  return std::to_string(static_cast<std::uint32_t>(e.GetErrorCode())) + " " + e.what() + " " + e.GetStackTrace();
}

Outcome Evaluate(const std::shared_ptr<NormalRelation>& table, int op, const std::vector<Object>& literals,
                 std::uint32_t threads, bool per_value, bool canceled = false) {
  std::unique_ptr<ScopedPerValueRanges> reference;
  if (per_value) reference = std::make_unique<ScopedPerValueRanges>();
  const auto ctx = MakeContext(threads);
  if (canceled) tv::host::Cancel(*ctx);
  Outcome out;
  qor::vector<ObjectRef> refs;
  for (const Object& o : literals) refs.emplace_back(o);
  const qor::zo::engine::ResultFormat format;
  {
    qor::zo::StackContextInit scope;
    try {
      TriboolBitmap result;
      std::uint64_t unknown = 0;
      const MatcherFlag flag = MakeNodeIdToResult(*ctx, *table, 0, refs, op, format, &result, &unknown).Execute();
      out.node_ids = std::to_string(flag) + " " + std::to_string(unknown != 0) + " " + Show(result);
      out.written = out.node_ids;
      // Keys without a value (gaps) are compared apart (Agree).
      const Dictionary& d = *table->GetColumn(0)->GetDictionary();
      if (d.Size() != d.KeyBound()) {
        out.gaps.assign(d.KeyBound(), true);
        for (auto it = d.Begin(); it != d.End(); ++it) out.gaps[*it.GetKey()] = false;
        // Only zero or not matters to the row pass; a gap's default value
        // may make the value-by-value count nonzero alone.
        out.node_ids[2] = '-';
      }
    } catch (const qor::zo::Exception& e) {
      out.error = Failure(e);
      out.written = out.error;
    }
  }
  {
    qor::zo::StackContextInit scope;
    try {
      TriboolBitmap result;
      std::uint64_t unknown = 0;
      MakeNodeIdToResult by_values(*ctx, *table, 0, refs, op, format, &result, &unknown);
      by_values.LeaveRunUnwritten();
      const MatcherFlag flag = by_values.Execute();
      std::uint64_t lo = 0;
      std::uint64_t end = 0;
      if (by_values.TrueRun(&lo, &end)) {
        // A run left unwritten leaves the result as it came.
        if (result.size() != 0) throw std::logic_error("a run was written");
        result.resize(table->GetColumn(0)->GetDictionary()->KeyBound());
        for (std::uint64_t k = lo; k < end; ++k) result.Set(k, TriboolBitmap::kTrue);
      }
      out.alone = std::to_string(flag) + " " + std::to_string(unknown != 0) + " " + Show(result);
    } catch (const qor::zo::Exception& e) {
      out.alone = Failure(e);
    }
  }
  ExpressionList operands;
  operands.emplace_back(qor::zo::engine::ArgumentExpr(0));
  for (const Object& o : literals) operands.emplace_back(qor::zo::engine::LiteralExpr(o));
  const Expression filter = qor::zo::engine::CompositeExpr(op, std::move(operands));
  try {
    TriboolBitmap rows;
    filter.Filter(*ctx, table, {0}, nullptr, &rows);
    out.rows = Show(rows);
  } catch (const qor::zo::Exception& e) {
    out.error += " rows: " + Failure(e);
  }
  return out;
}

// The order's paths leave a gap FALSE where they serve, the value-by-value
// path decides the default value in its slot (and the order's paths fall
// back to it for wide ranges of a gapped dictionary); every other key and
// all else must be the same.
::testing::AssertionResult Agree(const Outcome& got, const Outcome& want) {
  if (got.error != want.error) return ::testing::AssertionFailure() << got.error << " vs " << want.error;
  if (got.rows != want.rows) return ::testing::AssertionFailure() << "rows " << got.rows << " vs " << want.rows;
  if (got.node_ids.size() != want.node_ids.size() || got.gaps != want.gaps) {
    return ::testing::AssertionFailure() << got.node_ids << " vs " << want.node_ids;
  }
  const std::size_t start = got.node_ids.size() - got.gaps.size();
  for (std::size_t i = 0; i < got.node_ids.size(); ++i) {
    const bool gap = i >= start && !got.gaps.empty() && got.gaps[i - start];
    if (got.node_ids[i] == want.node_ids[i] || (gap && got.node_ids[i] == 'F')) continue;
    return ::testing::AssertionFailure() << "at " << i << ": " << got.node_ids << " vs " << want.node_ids;
  }
  return ::testing::AssertionSuccess();
}

std::string Describe(const Object& o) { return o.IsNull() ? "NULL" : std::string(o.ToString().c_str()); }

// Every case of a domain over every shape, op and thread count: the two
// paths agree. Returns the number of cases.
int CompareAll(const Domain& domain, std::uint32_t seed) {
  int cases = 0;
  std::vector<Object> bounds = domain.literals;
  bounds.push_back(Object());
  for (Shape shape : {Shape::kDenseInOrder, Shape::kDenseShuffled, Shape::kGappedInOrder, Shape::kGappedShuffled}) {
    const auto table = TableOf(domain, shape, seed);
    for (std::uint32_t threads : {1u, 8u}) {
      const auto check = [&](int op, const std::vector<Object>& literals) {
        const Outcome want = Evaluate(table, op, literals, threads, true);
        const Outcome got = Evaluate(table, op, literals, threads, false);
        std::string what = std::string(Name(shape)) + " type " + std::to_string(domain.type) + " op " +
                           std::to_string(op) + " threads " + std::to_string(threads);
        for (const Object& o : literals) what += " " + Describe(o);
        EXPECT_TRUE(Agree(got, want)) << what;
        EXPECT_EQ(got.alone, got.written) << what;
        ++cases;
      };
      // Every case on one thread, a sample on eight.
      for (int op : {13, 16, 19, 22}) {
        for (std::size_t a = 0; a < bounds.size(); ++a) {
          if (threads == 1 || (a + op) % 3 == 0) check(op, {bounds[a]});
        }
      }
      for (std::size_t a = 0; a < bounds.size(); ++a) {
        for (std::size_t b = 0; b < bounds.size(); ++b) {
          if (threads == 1 ? (a + b) % 2 == 0 || a + 1 == bounds.size() : (a * 7 + b) % 11 == 0) {
            check(25, {bounds[a], bounds[b]});
          }
        }
      }
      // A canceled request fails alike, before and after any search.
      for (int op : {13, 22, 25}) {
        std::vector<Object> literals{domain.literals[domain.literals.size() / 2]};
        if (op == 25) literals.push_back(domain.literals.back());
        const Outcome want = Evaluate(table, op, literals, threads, true, true);
        const Outcome got = Evaluate(table, op, literals, threads, false, true);
        EXPECT_FALSE(want.error.empty());
        EXPECT_EQ(got.error, want.error) << Name(shape) << " canceled op " << op;
        EXPECT_EQ(got.alone, got.written) << Name(shape) << " canceled op " << op;
        ++cases;
      }
    }
  }
  return cases;
}

TEST(RangeByOrder, Int64AndDatesMatchTheValueByValueDecision) {
  ::testing::Test::RecordProperty("cases", CompareAll(Spaced(1, 24), 1) + CompareAll(Spaced(4, 10), 2));
}

TEST(RangeByOrder, DoublesWithNanInfinitiesAndSignedZeroMatch) {
  ::testing::Test::RecordProperty("cases", CompareAll(Doubles(), 3));
}

TEST(RangeByOrder, DecimalsTimestampsAndTextsMatch) {
  ::testing::Test::RecordProperty("cases",
                                  CompareAll(Spaced(3, 10), 4) + CompareAll(Spaced(6, 8), 5) + CompareAll(Texts(), 6));
}

// Dictionaries large enough that a walk of the ordered index serves only
// narrow ranges (and, dense, nearly full ones by their complement), the
// others falling back to the scan: quantile bounds over shuffled keys, of
// int64 values and of doubles with a NaN (which no complement may keep).
TEST(RangeByOrder, WideAndNarrowRangesOverLargeShuffledDictionariesMatch) {
  const int count = 4000;
  for (int type : {1, 2}) {
    Domain domain = Spaced(type, count);
    if (type == 2) domain.values.push_back(Dbl(std::numeric_limits<double>::quiet_NaN()));
    domain.literals.clear();
    for (int q : {0, 1, 17, 61, 2000, 3939, 3999, 4000}) {
      domain.literals.push_back(ValueOf(type, 2 * q + 1));
      domain.literals.push_back(ValueOf(type, 2 * q + 2));
    }
    for (Shape shape : {Shape::kDenseShuffled, Shape::kGappedShuffled, Shape::kDenseInOrder}) {
      const auto table = TableOf(domain, shape, 9);
      for (std::uint32_t threads : {1u, 8u}) {
        if (threads == 8 && shape != Shape::kDenseShuffled) continue;
        const std::string what =
            std::string(Name(shape)) + " type " + std::to_string(type) + " threads " + std::to_string(threads);
        for (int op : {13, 16, 19, 22}) {
          for (const Object& literal : domain.literals) {
            const Outcome want = Evaluate(table, op, {literal}, threads, true);
            const Outcome got = Evaluate(table, op, {literal}, threads, false);
            EXPECT_TRUE(Agree(got, want)) << what << " op " << op << " " << Describe(literal);
          }
        }
        for (std::size_t a = 0; a < domain.literals.size(); a += 3) {
          for (std::size_t b = 1; b < domain.literals.size(); b += 4) {
            const std::vector<Object> literals{domain.literals[a], domain.literals[b]};
            const Outcome want = Evaluate(table, 25, literals, threads, true);
            const Outcome got = Evaluate(table, 25, literals, threads, false);
            EXPECT_TRUE(Agree(got, want)) << what << " between " << a << " " << b;
          }
        }
      }
    }
  }
}

// The value-by-value scan over many node ids, each thread taking steps of
// the shares not yet done once its own is: every node id is decided once,
// as its value gives, on any thread count and on both paths.
TEST(RangeByOrder, AScanInStepsDecidesEachNodeIdAsItsValueGives) {
  const Domain domain = Spaced(1, 150001);  // the values 2, 4, ..., 300002
  const auto table = TableOf(domain, Shape::kDenseShuffled, 3);
  const Dictionary& d = *table->GetColumn(0)->GetDictionary();
  std::vector<std::int64_t> value_of(d.KeyBound());
  for (auto it = d.Begin(); it != d.End(); ++it) {
    value_of[*it.GetKey()] = *static_cast<const std::int64_t*>(it.GetValue());
  }
  struct Range {
    int op;
    std::int64_t lower;
    std::int64_t upper;
  };
  for (const Range& r : {Range{13, 100001, 0}, Range{22, 37, 0}, Range{25, 5000, 290000}}) {
    std::vector<Object> literals{ValueOf(1, static_cast<int>(r.lower))};
    if (r.op == 25) literals.push_back(ValueOf(1, static_cast<int>(r.upper)));
    const std::int64_t lower = literals.front().GetInt64();
    const std::int64_t upper = literals.back().GetInt64();
    std::string expected;
    for (const std::int64_t v : value_of) {
      const bool in = r.op == 13 ? v < lower : r.op == 22 ? v >= lower : lower <= v && v <= upper;
      expected += in ? 'T' : 'F';
    }
    for (std::uint32_t threads : {1u, 3u, 8u}) {
      for (const bool per_value : {true, false}) {
        const Outcome got = Evaluate(table, r.op, literals, threads, per_value);
        ASSERT_TRUE(got.error.empty()) << got.error;
        ASSERT_GE(got.node_ids.size(), expected.size());
        EXPECT_TRUE(got.node_ids.compare(got.node_ids.size() - expected.size(), expected.size(), expected) == 0)
            << "op " << r.op << " threads " << threads << " per value " << per_value;
      }
    }
  }
}

// A literal that does not convert fails alike on both paths.
TEST(RangeByOrder, ALiteralThatDoesNotConvertFailsAlike) {
  const auto table = TableOf(Spaced(1, 10), Shape::kDenseInOrder, 1);
  for (int op : {13, 25}) {
    std::vector<Object> literals{Text("not a number")};
    if (op == 25) literals.push_back(ValueOf(1, 3));
    const Outcome want = Evaluate(table, op, literals, 1, true);
    const Outcome got = Evaluate(table, op, literals, 1, false);
    EXPECT_FALSE(want.error.empty());
    EXPECT_EQ(got.error, want.error);
  }
}

}  // namespace
}  // namespace filter_test
