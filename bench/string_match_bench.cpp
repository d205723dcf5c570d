// LIKE matching in MB/s over many short values with one prepared pattern
// shared by all threads, beside the plain byte search (memcmp or memmem)
// that bounds it; and a regular-expression replace through the operator
// table beside RE2's own global replace.
#include <benchmark/benchmark.h>

#include <re2/re2.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/exec/context.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/operator_table.h"
#include "engine/expr/select_match.h"
#include "engine/expr/thunk.h"

namespace {

// One pass over the corpus visits 16,384 values, so 2,048 of them carry the needle and another
// 2,048 the prefix and suffix.
constexpr int kValues = 16384;

// bytes is the sum of the final value sizes, which SetCounters turns into throughput.
struct Corpus {
  std::vector<std::string> values;
  std::size_t bytes = 0;
};

// Values of about 64 bytes; one in eight holds the needle in the middle,
// one in eight begins with the prefix and ends with the suffix.
Corpus MakeCorpus(bool multibyte) {
  // The fixed seed gives every run the same texts, so timings of different runs compare.
  std::mt19937 rng(42);
  Corpus c;
  const std::string prefix = multibyte ? "\xE3\x81\x82\xE3\x81\x84" : "ab";
  const std::string suffix = multibyte ? "\xE3\x82\x93\xE3\x82\x92" : "yz";
  const std::string needle = multibyte ? "\xE3\x81\xAD\xE3\x81\xA9\xE3\x82\x8B" : "needle";
  for (int i = 0; i < kValues; ++i) {
    std::string v;
    // Both alphabets stop at exactly 60 bytes: 60 letters, or 20 characters of three bytes.
    while (v.size() < 60) {
      if (multibyte) {
        // Code points 0x3041 to 0x3090 all take three UTF-8 bytes with lead byte 0xE3; 0x3042, for
        // example, becomes E3 81 82.
        const unsigned cp = 0x3041 + rng() % 0x50;
        v += static_cast<char>(0xE3);
        v += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        v += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        v += static_cast<char>('a' + rng() % 26);
      }
    }
    // Offset 30 is a multiple of three, so the needle never splits a multibyte character. The
    // remainders 0 and 1 keep the two kinds of planted value apart.
    if (i % 8 == 0) v = v.substr(0, 30) + needle + v.substr(30);
    if (i % 8 == 1) v = prefix + v + suffix;
    c.bytes += v.size();
    c.values.push_back(std::move(v));
  }
  return c;
}

// Built on first use and then shared read-only; initialization of a local static is thread-safe,
// so eight threads may arrive here together.
const Corpus& Ascii() {
  static const Corpus c = MakeCorpus(false);
  return c;
}
const Corpus& Multibyte() {
  static const Corpus c = MakeCorpus(true);
  return c;
}

// The values double as the first benchmark argument and as the first index of BM_Like's arrays, so
// a new shape also needs the bounds of 4 there and in LikeArgs raised.
enum Shape { kPrefix, kSuffix, kInfix, kUnderscore };

// The literals repeat those MakeCorpus plants; change them together, or only chance matches
// remain. In the default case one _ stands for the needle's middle character, which is three bytes
// long in the multibyte text.
std::string PatternFor(Shape shape, bool multibyte) {
  if (multibyte) {
    switch (shape) {
      case kPrefix: return "\xE3\x81\x82\xE3\x81\x84%";
      case kSuffix: return "%\xE3\x82\x93\xE3\x82\x92";
      case kInfix: return "%\xE3\x81\xAD\xE3\x81\xA9\xE3\x82\x8B%";
      default: return "%\xE3\x81\xAD_\xE3\x82\x8B%";
    }
  }
  switch (shape) {
    case kPrefix: return "ab%";
    case kSuffix: return "%yz";
    case kInfix: return "%needle%";
    default: return "%ne_dle%";
  }
}

// The plain search of the pattern's literal bytes.
std::string LiteralFor(Shape shape, bool multibyte) {
  // Stripping % would leave the _ in place, so this shape searches for the whole needle: 6 bytes
  // after the leading %, or 9 in multibyte.
  if (shape == kUnderscore) return PatternFor(kInfix, multibyte).substr(1, multibyte ? 9 : 6);
  std::string p = PatternFor(shape, multibyte);
  p.erase(p.find('%'), 1);
  if (p.find('%') != std::string::npos) p.erase(p.find('%'), 1);
  return p;
}

// Each thread reports its own iterations times the corpus size, and the library adds them up. The
// core count is averaged instead, since eight threads reporting 16 would otherwise show 128.
void SetCounters(benchmark::State& state, const Corpus& c) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(c.bytes));
  state.counters["cores"] = benchmark::Counter(std::thread::hardware_concurrency(), benchmark::Counter::kAvgThreads);
}

void BM_Like(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const bool multibyte = state.range(1) != 0;
  const Corpus& c = multibyte ? Multibyte() : Ascii();
  static qor::zo::SelectMatch* shared[4][2] = {};
  static std::once_flag once[4][2];
  // The first thread to arrive prepares the matcher and the others wait. It stays allocated, so
  // the run on eight threads reuses what the run on one thread prepared, and preparation stays
  // outside the timed loop.
  std::call_once(once[shape][multibyte], [&] {
    shared[shape][multibyte] = new qor::zo::SelectMatch;
    shared[shape][multibyte]->Prepare(PatternFor(shape, multibyte));
  });
  const qor::zo::SelectMatch& m = *shared[shape][multibyte];
  const std::string pattern = PatternFor(shape, multibyte);
  for (auto _ : state) {
    int hits = 0;
    for (const std::string& v : c.values) hits += m.CompareBM_EQ_MM_VARCHAR(v, pattern, 6);
    benchmark::DoNotOptimize(hits);
  }
  SetCounters(state, c);
}

void BM_PlainSearch(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const bool multibyte = state.range(1) != 0;
  const Corpus& c = multibyte ? Multibyte() : Ascii();
  const std::string lit = LiteralFor(shape, multibyte);
  for (auto _ : state) {
    int hits = 0;
    for (const std::string& v : c.values) {
      if (shape == kPrefix) {
        // The size test must come first: it keeps memcmp within the value and, for the suffix,
        // keeps the subtraction from wrapping.
        hits += v.size() >= lit.size() && std::memcmp(v.data(), lit.data(), lit.size()) == 0;
      } else if (shape == kSuffix) {
        hits += v.size() >= lit.size() && std::memcmp(v.data() + v.size() - lit.size(), lit.data(), lit.size()) == 0;
      } else {
        hits += memmem(v.data(), v.size(), lit.data(), lit.size()) != nullptr;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  SetCounters(state, c);
}

// Four shapes by two alphabets by two thread counts make 16 runs per benchmark. Real time makes
// the rate that of all threads together.
void LikeArgs(benchmark::internal::Benchmark* b) {
  for (int shape = 0; shape < 4; ++shape) {
    for (int multibyte = 0; multibyte < 2; ++multibyte) b->Args({shape, multibyte});
  }
  b->ArgNames({"shape", "multibyte"})->Threads(1)->Threads(8)->UseRealTime();
}

BENCHMARK(BM_Like)->Apply(LikeArgs);
BENCHMARK(BM_PlainSearch)->Apply(LikeArgs);

// RegexpReplace over the corpus through the operator table (the pattern
// compiled once per thread), beside RE2::GlobalReplace on the same texts.
void BM_RegexpReplaceOperator(benchmark::State& state) {
  using namespace qor::zo::engine;
  const Corpus& c = Ascii();
  const Context ctx;
  // Swaps a vowel with the letter after it, without overlap: "cabe" becomes "cbae", and "aei"
  // becomes "eai".
  const Expression pattern = LiteralExpr([] {
    Object o;
    o.SetString(Object::String("([aeiou])([a-z])"));
    return o;
  }());
  const Expression replacement = LiteralExpr([] {
    Object o;
    o.SetString(Object::String("\\2\\1"));
    return o;
  }());
  std::vector<Expression> texts;
  for (const std::string& v : c.values) {
    Object o;
    o.SetString(Object::String(v.data(), v.size()));
    texts.push_back(LiteralExpr(o));
  }
  const ResultFormat format;
  for (auto _ : state) {
    std::size_t out = 0;
    for (const Expression& text : texts) {
      ThunkList operands;
      // The operands take addresses, so the context and expressions are built before the loop and
      // outlive each call. The order is text, pattern, replacement.
      operands.emplace_back(&ctx, &text, nullptr);
      operands.emplace_back(&ctx, &pattern, nullptr);
      operands.emplace_back(&ctx, &replacement, nullptr);
      out += expr::CallOperator(ctx, 51, operands, format).GetString().size();
    }
    benchmark::DoNotOptimize(out);
  }
  SetCounters(state, c);
}

void BM_RegexpReplaceRE2(benchmark::State& state) {
  const Corpus& c = Ascii();
  const RE2 re("([aeiou])([a-z])");
  for (auto _ : state) {
    std::size_t out = 0;
    for (const std::string& v : c.values) {
      // GlobalReplace edits its argument in place, so each value is copied first to keep the
      // shared corpus intact; the copy counts in the time.
      std::string s = v;
      RE2::GlobalReplace(&s, re, "\\2\\1");
      out += s.size();
    }
    benchmark::DoNotOptimize(out);
  }
  SetCounters(state, c);
}

BENCHMARK(BM_RegexpReplaceOperator)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_RegexpReplaceRE2)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
